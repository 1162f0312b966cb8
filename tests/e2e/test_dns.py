"""The DNS filter (`quelvia-agente dns`) against a fake upstream resolver, with dig and raw
sockets as clients: relayed bytes, locally built name errors, the log, modes and allow lists."""
import json
import os
import re
import socket
import struct
import subprocess
import threading
import time
import unittest

from arnes import Agente, Carpeta, ejecutar, modo_solo_dueno, puerto_libre
from consola import ConsolaFalsa
from resolutor import A_FIJA, ResolutorFalso, registros_txt

OPT_EDNS = b"\x00" + struct.pack(">HHIH", 41, 4096, 0, 0)  # root, OPT, 4096, no options


def consulta(nombre, tipo=1, ident=0x1234, banderas=0x0100, edns=False):
    q = struct.pack(">HHHHHH", ident, banderas, 1, 0, 0, 1 if edns else 0)
    for etiqueta in nombre.encode("latin-1").split(b"."):
        if etiqueta:
            q += bytes([len(etiqueta)]) + etiqueta
    q += b"\x00" + struct.pack(">HH", tipo, 1)
    return q + (OPT_EDNS if edns else b"")


def nxdomain(q, fin):
    """The name-error answer the filter must build for q."""
    return q[:2] + bytes([0x80 | (q[2] & 1), 0x03]) + struct.pack(">HHHH", 1, 0, 0, 0) + q[12:fin]


def fin_pregunta(q):
    pos = 12
    while q[pos]:
        pos += 1 + q[pos]
    return pos + 5


def por_udp(puerto, q, espera=3.0):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(espera)
        s.sendto(q, ("127.0.0.1", puerto))
        try:
            return s.recv(65535)
        except socket.timeout:
            return None


def leer_n(s, n):
    datos = b""
    while len(datos) < n:
        trozo = s.recv(n - len(datos))
        if not trozo:
            return None
        datos += trozo
    return datos


def por_tcp(puerto, q, espera=15.0):
    """The answer without its prefix, or None when the filter closed without answering."""
    with socket.create_connection(("127.0.0.1", puerto), timeout=espera) as s:
        s.sendall(struct.pack(">H", len(q)) + q)
        pre = leer_n(s, 2)
        return None if pre is None else leer_n(s, struct.unpack(">H", pre)[0])


def dig(puerto, nombre, tipo="A", tcp=False):
    args = ["dig", "@127.0.0.1", "-p", str(puerto), nombre, tipo, "+time=3", "+tries=1"]
    if tcp:
        args.append("+tcp")
    return subprocess.run(args, capture_output=True, text=True, timeout=30).stdout


def estado_dig(salida):
    m = re.search(r"status: (\w+)", salida)
    return m.group(1) if m else None


class Filtro:
    """A resolver and a `dns` agent pointed at it, with the settings given."""

    def __init__(self, env=None, resolutor=None, carpeta=None):
        self.r = resolutor or ResolutorFalso()
        self.puerto = puerto_libre()
        base = {"QVL_DNS_PUERTO": str(self.puerto), "DNS_UPSTREAM": "127.0.0.1",
                "DNS_UPSTREAM_PUERTO": str(self.r.puerto)}
        base.update(env or {})
        self.a = Agente(["dns"], base, esperar=self.puerto, carpeta=carpeta)
        if not self.a.esperar_salida("  registro   : "):
            self.cerrar()
            raise AssertionError("sin cabecera: " + self.a.salida())

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cerrar()

    def cerrar(self):
        self.a.parar()
        self.r.cerrar()

    def registro(self):
        return [json.loads(l) for l in self.a.fichero_datos("dns.jsonl").splitlines()]

    def esperar_lineas(self, n, segundos=5.0, cuales=lambda l: True):
        """The log's lines that `cuales` keeps, once there are n of them or the time is up: a
        line reaches the file a moment after its answer has left."""
        fin = time.time() + segundos
        while True:
            lineas = [l for l in self.registro() if cuales(l)]
            if len(lineas) >= n or time.time() >= fin:
                return lineas
            time.sleep(0.05)


HORA = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")


class Registrar(unittest.TestCase):
    def test_cabecera(self):
        with Filtro() as f:
            datos = f.a.carpeta.datos
            self.assertEqual(f.a.salida().splitlines()[1:5], [
                "  escuchando : 127.0.0.1:%d (UDP y TCP)" % f.puerto,
                "  reenvía a  : 127.0.0.1:%d" % f.r.puerto,
                "  modo       : registrar  (registrar | bloquear; el panel puede cambiarlo)",
                "  registro   : %s/dns.jsonl" % datos,
            ])
            self.assertTrue(f.a.salida().startswith("Filtro DNS de Quelvia"))

    def test_ia_se_reenvia_y_registra_lo_demas_solo_se_reenvia(self):
        with Filtro() as f:
            for nombre in ("api.openai.com", "example.org"):
                q = consulta(nombre, edns=True)
                r = por_udp(f.puerto, q)
                # Bytes unchanged both ways, EDNS record included.
                self.assertEqual(f.r.recibidas()[-1], ("udp", q))
                self.assertEqual(r, f.r.respuestas()[-1][1])
            salida = dig(f.puerto, "API.OpenAI.com")
            self.assertEqual(estado_dig(salida), "NOERROR")
            self.assertIn("192.0.2.1", salida)
            lineas = f.esperar_lineas(2)
            self.assertEqual(len(lineas), 2, lineas)
            for linea, dominio in zip(lineas, ("api.openai.com", "API.OpenAI.com")):
                self.assertTrue(HORA.match(linea.pop("hora")))
                self.assertEqual(linea, {"categoria": "ia-api", "cliente": "127.0.0.1",
                                         "decision": "permitido", "dominio": dominio,
                                         "modo": "registrar", "tipo": "A"})
            f.a.esperar_salida("API.OpenAI.com (A)\n")  # console lines have a writer of their own
            consola = [l for l in f.a.salida().splitlines() if l.startswith("[")]
            self.assertEqual(len(consola), 2, consola)
            self.assertRegex(consola[0], r"^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] · visto  ia-api  api\.openai\.com \(A\)$")
            # The file line is exactly the compact, sorted form (the file has a writer of its own).
            f.esperar_lineas(1)
            primera = f.a.fichero_datos("dns.jsonl").splitlines()[0]
            self.assertRegex(primera, r'^\{"categoria":"ia-api","cliente":"127\.0\.0\.1","decision":"permitido",'
                                      r'"dominio":"api\.openai\.com","hora":"[0-9TZ:-]{20}","modo":"registrar","tipo":"A"\}$')

    def test_tipos_y_una_linea_por_consulta(self):
        with Filtro({"QVL_MODO": "avisar"}) as f:
            for tipo in (1, 28, 65, 12):
                self.assertIsNotNone(por_udp(f.puerto, consulta("chatgpt.com", tipo)))
            lineas = f.esperar_lineas(4)
            self.assertEqual([l["tipo"] for l in lineas], ["A", "AAAA", "HTTPS", "12"])
            self.assertEqual({(l["categoria"], l["decision"], l["modo"]) for l in lineas},
                             {("ia-web", "permitido", "avisar")})

    def test_respuesta_truncada_y_reintento_por_tcp(self):
        with Filtro(resolutor=ResolutorFalso(grande={"grande.example"})) as f:
            salida = dig(f.puerto, "grande.example", "TXT")
            self.assertIn("Truncated, retrying in TCP mode", salida)
            self.assertEqual(estado_dig(salida), "NOERROR")
            self.assertEqual([t for t, _ in f.r.recibidas()], ["udp", "tcp"])
            # The TCP answer, larger than any datagram, relayed whole.
            q = consulta("grande.example", 16)
            self.assertEqual(por_tcp(f.puerto, q), f.r.respuestas()[-1][1])
            self.assertGreater(len(f.r.respuestas()[-1][1]), 4096)
            self.assertEqual(f.registro(), [])

    def test_respuesta_udp_mayor_que_el_datagrama(self):
        # An upstream datagram longer than the 4096 bytes relayed is cut after a whole record,
        # with TC set, so the client asks again over TCP and gets everything.
        regs, n = registros_txt()
        with Filtro(resolutor=ResolutorFalso(enorme={"enorme.example"})) as f:
            q = consulta("enorme.example", 16)
            r = por_udp(f.puerto, q)
            self.assertIsNotNone(r)
            self.assertLessEqual(len(r), 4096)
            self.assertTrue(r[2] & 0x02, "TC")
            qd, an, ns, ar = struct.unpack(">HHHH", r[4:12])
            entero = len(q) + (len(regs) // n) * an  # header, question, whole records
            self.assertEqual((qd, ns, ar), (1, 0, 0))
            self.assertGreater(an, 0)
            self.assertEqual(len(r), entero)
            self.assertEqual(r[12:], f.r.respuestas()[0][1][12:len(r)])
            salida = dig(f.puerto, "enorme.example", "TXT")
            self.assertIn("Truncated, retrying in TCP mode", salida)
            self.assertNotIn("extra bytes", salida)
            self.assertEqual(estado_dig(salida), "NOERROR")
            self.assertIn("ANSWER: %d," % n, salida)

    def test_directorio_de_datos_creado(self):
        carpeta = Carpeta()
        profundo = os.path.join(carpeta.raiz, "no", "existe")
        try:
            with Filtro({"QVL_DIR": profundo}, carpeta=carpeta) as f:
                por_udp(f.puerto, consulta("claude.ai"))
                # The file is made before its line is written: wait for the whole line.
                fin = time.time() + 5
                ruta = os.path.join(profundo, "dns.jsonl")
                while time.time() < fin and not (os.path.exists(ruta) and "\n" in open(ruta).read()):
                    time.sleep(0.05)
                with open(ruta) as fh:
                    self.assertEqual(json.loads(fh.readline())["dominio"], "claude.ai")
                modo_solo_dueno(self, ruta)
        finally:
            carpeta.borrar()


    def test_fichero_que_no_se_puede_escribir_no_detiene_las_respuestas(self):
        # dns.jsonl a FIFO nobody reads: opening it for writing never returns. The log's writer
        # waits there; lookups are answered and printed all the same.
        carpeta = Carpeta()
        try:
            os.makedirs(carpeta.datos)
            os.mkfifo(os.path.join(carpeta.datos, "dns.jsonl"))
            with Filtro({"QVL_MODO": "bloquear"}, carpeta=carpeta) as f:
                for i in range(50):
                    q = consulta("n%d.api.openai.com" % i, ident=i)
                    self.assertEqual(por_udp(f.puerto, q), nxdomain(q, fin_pregunta(q)), i)
                self.assertTrue(f.a.esperar_salida("n49.api.openai.com (A)\n"))
        finally:
            carpeta.borrar()


class Bloquear(unittest.TestCase):
    def test_nxdomain_local_exacto_por_udp_y_tcp(self):
        with Filtro({"QVL_MODO": "bloquear"}) as f:
            for banderas in (0x0100, 0x0000):
                q = consulta("api.anthropic.com", ident=0xBEEF, banderas=banderas, edns=True)
                self.assertEqual(por_udp(f.puerto, q), nxdomain(q, fin_pregunta(q)))
            q = consulta("www.claude.ai", 28)
            self.assertEqual(por_tcp(f.puerto, q), nxdomain(q, fin_pregunta(q)))
            self.assertEqual(estado_dig(dig(f.puerto, "claude.ai", tcp=True)), "NXDOMAIN")
            self.assertEqual(estado_dig(dig(f.puerto, "claude.ai")), "NXDOMAIN")
            self.assertEqual(f.r.recibidas(), [])  # nothing of it reached the upstream
            # Ordinary names still pass.
            self.assertEqual(estado_dig(dig(f.puerto, "example.org")), "NOERROR")
            lineas = f.esperar_lineas(5)
            self.assertEqual([(l["decision"], l["modo"]) for l in lineas], [("bloqueado", "bloquear")] * 5)
            self.assertEqual(lineas[2]["tipo"], "AAAA")
            self.assertEqual(lineas[2]["dominio"], "www.claude.ai")
            f.a.esperar_salida("api.anthropic.com (A)\n")
            consola = [l for l in f.a.salida().splitlines() if l.startswith("[")]
            self.assertRegex(consola[0], r"^\[[0-9TZ:-]{20}\] BLOQUEADO  ia-api  api\.anthropic\.com \(A\)$")

    def test_permitidas_txt_sin_reiniciar(self):
        with Filtro({"QVL_MODO": "bloquear", "QVL_PERMITIDAS": " =api.mistral.ai , "}) as f:
            ruta = os.path.join(f.a.carpeta.datos, "permitidas.txt")
            self.assertEqual(estado_dig(dig(f.puerto, "api.openai.com")), "NXDOMAIN")
            with open(ruta, "w") as fh:
                fh.write("# permitidos\n\n   \tapi.openai.com  \r\nclaude.ai # nota\n")
            self.assertEqual(estado_dig(dig(f.puerto, "api.openai.com")), "NOERROR")
            self.assertEqual(estado_dig(dig(f.puerto, "claude.ai")), "NXDOMAIN")  # comment taken whole
            self.assertEqual(estado_dig(dig(f.puerto, "api.mistral.ai")), "NOERROR")  # QVL_PERMITIDAS
            self.assertEqual(estado_dig(dig(f.puerto, "eu.api.mistral.ai")), "NXDOMAIN")
            os.remove(ruta)
            self.assertEqual(estado_dig(dig(f.puerto, "api.openai.com")), "NXDOMAIN")
            self.assertEqual([l["decision"] for l in f.esperar_lineas(6)],
                             ["bloqueado", "permitido", "bloqueado", "permitido", "bloqueado", "bloqueado"])

    def test_upstream_caido(self):
        # Nothing listens on the upstream's port: blocked names are still answered, the rest
        # get no answer at all (UDP) or a closed connection (TCP); no SERVFAIL is made up.
        r = ResolutorFalso()
        r.cerrar()
        with Filtro({"QVL_MODO": "bloquear"}, resolutor=r) as f:
            q = consulta("api.openai.com")
            self.assertEqual(por_udp(f.puerto, q), nxdomain(q, fin_pregunta(q)))
            self.assertIsNone(por_udp(f.puerto, consulta("example.org"), espera=2))
            self.assertIsNone(por_tcp(f.puerto, consulta("example.org")))


class Politica(unittest.TestCase):
    def test_listas_y_modo_de_la_consola(self):
        politica = {"modo": "bloquear", "noIA": ["claude.ai"], "apiNoIA": ["=api.openai.com"],
                    "apiIA": ["interna.example"], "sitiosIA": ["sitio.example", "chatgpt.com"],
                    "permitidas": ["api.anthropic.com"]}
        with ConsolaFalsa(politica=politica) as c:
            env = {"QVL_CONSOLA_URL": c.url, "QVL_CLAVE": "qvl_prueba", "QVL_MODO": "registrar"}
            with Filtro(env) as f:
                # The policy arrives in the background: wait until it is in force.
                fin = time.time() + 10
                while time.time() < fin and estado_dig(dig(f.puerto, "sonda.interna.example")) != "NXDOMAIN":
                    time.sleep(0.1)
                casos = [("claude.ai", "NOERROR"), ("api.openai.com", "NOERROR"),
                         ("eu.api.openai.com", "NXDOMAIN"), ("sitio.example", "NXDOMAIN"),
                         ("api.anthropic.com", "NOERROR"), ("chatgpt.com", "NXDOMAIN")]
                for nombre, estado in casos:
                    self.assertEqual(estado_dig(dig(f.puerto, nombre)), estado, nombre)
                # claude.ai and api.openai.com are no AI under this policy: they leave no line.
                lineas = f.esperar_lineas(4, 10, lambda l: not l["dominio"].startswith("sonda."))
                self.assertEqual([(l["dominio"], l["categoria"], l["decision"], l["modo"]) for l in lineas], [
                    ("eu.api.openai.com", "ia-api", "bloqueado", "bloquear"),
                    ("sitio.example", "ia-web", "bloqueado", "bloquear"),
                    ("api.anthropic.com", "ia-api", "permitido", "bloquear"),
                    ("chatgpt.com", "ia-web", "bloqueado", "bloquear"),  # stays a web site
                ])
                eventos = [e for e in c.esperar_eventos(len(lineas) + 1, 15)
                           if not e.get("sitio", "").startswith("sonda.")]
                self.assertEqual([(e.get("sitio"), e.get("origen"), e.get("accion"), e.get("motivos"))
                                  for e in eventos], [
                    ("eu.api.openai.com", "dns", "bloqueado", "ia-api"),
                    ("sitio.example", "dns", "bloqueado", "ia-web"),
                    ("api.anthropic.com", "dns", "permitido", "ia-api"),
                    ("chatgpt.com", "dns", "bloqueado", "ia-web"),
                ])
                self.assertNotIn("hallazgos", eventos[0])


class Transporte(unittest.TestCase):
    def test_una_consulta_por_conexion_tcp(self):
        with Filtro() as f:
            q1, q2 = consulta("uno.example", ident=1), consulta("dos.example", ident=2)
            with socket.create_connection(("127.0.0.1", f.puerto), timeout=15) as s:
                s.sendall(struct.pack(">H", len(q1)) + q1 + struct.pack(">H", len(q2)) + q2)
                pre = leer_n(s, 2)
                r = leer_n(s, struct.unpack(">H", pre)[0])
                self.assertEqual(r[:2], b"\x00\x01")
                try:
                    self.assertIn(s.recv(100), (b"",))  # closed, no second answer
                except ConnectionResetError:
                    pass  # closed with the second query unread
            self.assertEqual([m for _, m in f.r.recibidas()], [q1])

    def test_datagramas_mayores_que_una_consulta(self):
        # Datagrams longer than the 4096 bytes kept of a query, sent in a burst so that some wait
        # in the socket before the filter reads them: each is cut and forwarded, and the filter
        # goes on answering.
        with Filtro() as f:
            largo = consulta("largo.example") + b"\x00" * 6000
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.settimeout(10)
                for _ in range(5):
                    s.sendto(largo, ("127.0.0.1", f.puerto))
                self.assertEqual(s.recv(65535)[:2], b"\x12\x34")
            self.assertIsNotNone(por_udp(f.puerto, consulta("example.org")))
            self.assertIn(("udp", largo[:4096]), f.r.recibidas())

    def test_upstream_lento_no_retiene_a_los_demas(self):
        with Filtro(resolutor=ResolutorFalso(retraso={"lento.example": 2})) as f:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.settimeout(10)
                s.sendto(consulta("lento.example", ident=1), ("127.0.0.1", f.puerto))
                time.sleep(0.2)
                s.sendto(consulta("rapido.example", ident=2), ("127.0.0.1", f.puerto))
                orden = [s.recv(4096)[:2], s.recv(4096)[:2]]
            self.assertEqual(orden, [b"\x00\x02", b"\x00\x01"])

    def test_plazos(self):
        # Slow by nature (5 and 10 second deadlines): all waited for at once.
        r = ResolutorFalso(callar={"mudo.example"}, cortar={"corta.example"})
        with Filtro(resolutor=r) as f:
            resultados = {}

            def udp_mudo():
                resultados["udp"] = por_udp(f.puerto, consulta("mudo.example"), espera=8)

            def tcp_mudo():
                inicio = time.time()
                resultados["tcp"] = por_tcp(f.puerto, consulta("mudo.example"), espera=20)
                resultados["tcp_s"] = time.time() - inicio

            def tcp_corta():
                resultados["corta"] = por_tcp(f.puerto, consulta("corta.example"), espera=20)

            def cliente_callado():
                with socket.create_connection(("127.0.0.1", f.puerto), timeout=20) as s:
                    s.sendall(b"\x00")  # half a prefix, then nothing
                    inicio = time.time()
                    resultados["callado"] = s.recv(10)
                    resultados["callado_s"] = time.time() - inicio

            hilos = [threading.Thread(target=t) for t in (udp_mudo, tcp_mudo, tcp_corta, cliente_callado)]
            for h in hilos:
                h.start()
            for h in hilos:
                h.join(30)
            self.assertIsNone(resultados["udp"])
            self.assertIsNone(resultados["tcp"])
            self.assertIsNone(resultados["corta"])
            self.assertEqual(resultados["callado"], b"")
            # Closed by the deadlines, not by the fake hanging up (it holds on for 30 s).
            self.assertLess(resultados["tcp_s"], 20)
            self.assertGreaterEqual(resultados["callado_s"], 5)


class Arranque(unittest.TestCase):
    def test_puerto_ocupado(self):
        for tipo, nombre in ((socket.SOCK_DGRAM, "udp"), (socket.SOCK_STREAM, "tcp")):
            p = puerto_libre()
            with socket.socket(socket.AF_INET, tipo) as s:
                s.bind(("127.0.0.1", p))
                if tipo == socket.SOCK_STREAM:
                    s.listen(1)
                estado, salida, errores = ejecutar(["dns"], {"QVL_DNS_PUERTO": str(p)}, timeout=20)
            self.assertEqual(estado, 1, errores)
            self.assertEqual(salida, "")
            self.assertRegex(errores, r"^error: escuchar %s 127\.0\.0\.1:%d: .+\n$" % (nombre, p))


if __name__ == "__main__":
    unittest.main()
