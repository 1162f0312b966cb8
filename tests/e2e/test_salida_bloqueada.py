"""Standard output a pipe that nobody reads: the DNS filter goes on answering and the gateway on
serving, every log line reaches its file, and the console lines that did not fit are dropped,
counted and reported on standard error once the pipe is read again."""
import http.client
import json
import os
import re
import socket
import subprocess
import threading
import time
import unittest

from arnes import ORDEN, Carpeta, esperar_puerto, puerto_libre
from resolutor import ResolutorFalso
from test_dns import consulta, fin_pregunta, nxdomain
from upstream import UpstreamFalso

DNI = "12345678Z"
AVISO = re.compile(r"^Aviso: (\d+) l\u00edneas de la salida est\u00e1ndar descartadas: "
                   r"nadie las le\u00eda a tiempo\.$", re.M)


class SinLector:
    """The agent with its standard output a pipe left unread until `leer` is called."""

    def __init__(self, args, env, puerto):
        self.carpeta = Carpeta()
        self._err = open(os.path.join(self.carpeta.raiz, "stderr.txt"), "wb")
        self.proceso = subprocess.Popen(ORDEN + args, env=self.carpeta.entorno(env),
                                        stdout=subprocess.PIPE, stderr=self._err,
                                        stdin=subprocess.DEVNULL)
        self._leido = bytearray()
        self._lock = threading.Lock()
        try:
            esperar_puerto(puerto, proceso=self.proceso)
        except Exception:
            self.parar()
            raise

    def leer(self):
        """Starts draining standard output in the background."""
        def drenar():
            for trozo in iter(lambda: self.proceso.stdout.read1(65536), b""):
                with self._lock:
                    self._leido += trozo
        threading.Thread(target=drenar, daemon=True).start()

    def salida(self):
        with self._lock:
            return self._leido.decode("utf-8", "replace")

    def errores(self):
        with open(os.path.join(self.carpeta.raiz, "stderr.txt"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def lineas_fichero(self, nombre, n, segundos=60):
        ruta = os.path.join(self.carpeta.datos, nombre)
        fin = time.time() + segundos
        while True:
            lineas = []
            if os.path.exists(ruta):
                with open(ruta, "rb") as f:
                    lineas = f.read().decode("utf-8").splitlines()
            if len(lineas) >= n or time.time() > fin:
                return lineas
            time.sleep(0.1)

    def cuentas_consola(self, etiqueta, total, segundos=30):
        """(lines shown, lines reported dropped) once they add up to `total`, or as they stand."""
        fin = time.time() + segundos
        while True:
            vistas = sum(1 for l in self.salida().splitlines() if l.startswith("[") and etiqueta in l)
            perdidas = sum(int(n) for n in AVISO.findall(self.errores()))
            if vistas + perdidas >= total or time.time() > fin:
                return vistas, perdidas
            time.sleep(0.1)

    def parar(self):
        if self.proceso.poll() is None:
            self.proceso.kill()
            self.proceso.wait(timeout=10)
        self.proceso.stdout.close()
        self._err.close()
        self.carpeta.borrar()


class SalidaBloqueada(unittest.TestCase):
    def test_dns_sigue_respondiendo_y_el_fichero_lo_guarda_todo(self):
        r = ResolutorFalso()
        puerto = puerto_libre()
        a = SinLector(["dns"], {"QVL_DNS_PUERTO": str(puerto), "DNS_UPSTREAM": "127.0.0.1",
                                "DNS_UPSTREAM_PUERTO": str(r.puerto), "QVL_MODO": "bloquear"},
                      puerto)
        try:
            # Long names make long console lines: the pipe and the console's queue fill after a
            # few hundred lookups, well before the end.
            relleno = ".".join(["a" * 60] * 3)
            total = 2000
            nombres = []
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.settimeout(5)
                for i in range(total):
                    nombre = "%s.n%d.api.openai.com" % (relleno, i)
                    nombres.append(nombre)
                    q = consulta(nombre, ident=i & 0xFFFF)
                    s.sendto(q, ("127.0.0.1", puerto))
                    self.assertEqual(s.recv(65535), nxdomain(q, fin_pregunta(q)), i)
                    if i % 250 == 0:  # other names go on being relayed as well
                        q = consulta("example.org", ident=0x7777)
                        s.sendto(q, ("127.0.0.1", puerto))
                        self.assertEqual(s.recv(65535)[:2], b"\x77\x77")
            lineas = a.lineas_fichero("dns.jsonl", total)
            self.assertEqual([json.loads(l)["dominio"] for l in lineas], nombres)
            self.assertEqual(a.errores(), "")  # no file line was dropped

            a.leer()
            vistas, perdidas = a.cuentas_consola("BLOQUEADO", total)
            self.assertGreater(perdidas, 0)
            self.assertGreater(vistas, 0)
            self.assertEqual(vistas + perdidas, total)
        finally:
            a.parar()
            r.cerrar()

    def test_pasarela_sigue_sirviendo_y_el_fichero_lo_guarda_todo(self):
        up = UpstreamFalso()
        puerto = puerto_libre()
        a = SinLector(["pasarela"], {"QVL_PUERTO": str(puerto), "QVL_SIN_DNS": "1",
                                     "ANTHROPIC_UPSTREAM": up.url, "OPENAI_UPSTREAM": up.url,
                                     "QVL_MODO": "bloquear"}, puerto)
        try:
            total = 600
            # A long tool name makes each summary line about 4 KiB.
            app = "herramienta-" + "x" * 4000
            cuerpo = json.dumps({"model": "m", "messages": [
                {"role": "user", "content": "DNI " + DNI}]}).encode()
            c = http.client.HTTPConnection("127.0.0.1", puerto, timeout=30)
            try:
                for i in range(total):
                    c.request("POST", "/v1/messages?n=%d" % i, body=cuerpo,
                              headers={"Content-Type": "application/json", "X-App": app})
                    resp = c.getresponse()
                    resp.read()
                    self.assertEqual(resp.status, 403, i)
            finally:
                c.close()
            lineas = a.lineas_fichero("registro.jsonl", total)
            self.assertEqual([json.loads(l)["ruta"] for l in lineas],
                             ["/v1/messages?n=%d" % i for i in range(total)])
            self.assertEqual(a.errores(), "")

            a.leer()
            vistas, perdidas = a.cuentas_consola("BLOQUEADO  herramienta-", total)
            self.assertGreater(perdidas, 0)
            self.assertEqual(vistas + perdidas, total)
            self.assertEqual(up.peticiones(), [])
        finally:
            a.parar()
            up.cerrar()


if __name__ == "__main__":
    unittest.main()
