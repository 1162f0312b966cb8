"""Stopping the agent the way a service manager does (SIGTERM, or Ctrl-C's SIGINT): the lines it
still holds for the log file and the console are written before the process ends, and it ends
as killed by that signal."""
import http.client
import json
import os
import signal
import unittest

from arnes import EN_WINE, puerto_libre
from test_salida_bloqueada import DNI, SinLector


@unittest.skipIf(EN_WINE, "Wine: sin se\u00f1ales POSIX")
class Parada(unittest.TestCase):
    def test_cada_peticion_respondida_tiene_sus_lineas(self):
        for senal in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(senal=senal.name):
                self._parar_con(senal)

    def _parar_con(self, senal):
        puerto = puerto_libre()
        a = SinLector(["pasarela"], {"QVL_PUERTO": str(puerto), "QVL_SIN_DNS": "1",
                                     "ANTHROPIC_UPSTREAM": "http://127.0.0.1:9",
                                     "QVL_MODO": "bloquear"}, puerto)
        try:
            # Blocked requests need no upstream. Standard output is left unread, so with summary
            # lines of about 1 KiB the pipe fills and the rest wait in the console's queue: they
            # are what a stop without the drain would lose.
            total = 600
            app = "herramienta-" + "x" * 1000
            c = http.client.HTTPConnection("127.0.0.1", puerto, timeout=30)
            try:
                for i in range(total):
                    cuerpo = json.dumps({"model": "m%d" % i, "messages": [
                        {"role": "user", "content": "DNI " + DNI}]}).encode()
                    c.request("POST", "/v1/messages?n=%d" % i, body=cuerpo,
                              headers={"X-App": app})
                    r = c.getresponse()
                    r.read()
                    self.assertEqual(r.status, 403, i)
            finally:
                c.close()
            os.kill(a.proceso.pid, senal)
            a.leer()
            self.assertEqual(a.proceso.wait(timeout=30), -senal)

            rutas = [json.loads(l)["ruta"] for l in a.lineas_fichero("registro.jsonl", total, 0)]
            self.assertEqual(rutas, ["/v1/messages?n=%d" % i for i in range(total)])
            self.assertEqual(a.cuentas_consola("BLOQUEADO", total), (total, 0))
            resumen = [l for l in a.salida().splitlines() if l.startswith("[")]
            for i, l in enumerate(resumen):
                self.assertIn(" \u2192 m%d  " % i, l)
        finally:
            a.parar()


if __name__ == "__main__":
    unittest.main()
