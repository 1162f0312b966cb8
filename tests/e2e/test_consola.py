"""The agent against a fake console: the policy request, a policy that blocks, one that gives
the local mode back, and the event batches that recorded lookups become."""
import json
import socket
import time
import unittest

from arnes import Agente, puerto_libre
from consola import ConsolaFalsa
from resolutor import ResolutorFalso

PREGUNTA_OPENAI = (b"\x00\x07\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                   b"\x03api\x06openai\x03com\x00\x00\x01\x00\x01")


def preguntar(puerto, q=PREGUNTA_OPENAI):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(5)
        s.sendto(q, ("127.0.0.1", puerto))
        return s.recv(4096)


def rcode(r):
    return r[3] & 0x0F


class Consola(unittest.TestCase):
    def setUp(self):
        self.resolutor = ResolutorFalso()
        self.addCleanup(self.resolutor.cerrar)

    def filtro(self, consola, extra=None):
        """The DNS filter alone, pointed at the console and the fake resolver; local mode left to
        its default ("registrar") so that only the policy can block."""
        p = puerto_libre()
        env = {"QVL_CONSOLA_URL": consola.url + "/", "QVL_CLAVE": "qvl_prueba",
               "QVL_EQUIPO": "PC-01", "QVL_NOMBRE_EQUIPO": "Sala 2 & Co",
               "QVL_DNS_PUERTO": str(p), "DNS_UPSTREAM": "127.0.0.1",
               "DNS_UPSTREAM_PUERTO": str(self.resolutor.puerto)}
        env.update(extra or {})
        return Agente(["dns"], env, esperar=p), p

    def esperar_politica(self, consola):
        pet = consola.esperar_peticion("/api/ingesta/config")
        self.assertIsNotNone(pet, "el agente no pidió la política")
        time.sleep(0.3)  # the answer is decoded and published just after the request
        return pet

    def test_peticion_de_politica(self):
        with ConsolaFalsa(politica={}) as c:
            a, _ = self.filtro(c)
            with a:
                pet = self.esperar_politica(c)
                self.assertEqual(pet["metodo"], "GET")
                self.assertEqual(pet["ruta"],
                                 "/api/ingesta/config?equipo=PC-01&nombre=Sala+2+%26+Co&tipo=escritorio")
                self.assertEqual(pet["cabeceras"].get("Authorization"), "Bearer qvl_prueba")
                self.assertEqual(pet["cuerpo"], b"")
                self.assertNotIn("Aviso: sin configuración", a.salida())

    def test_politica_que_bloquea_y_las_que_no(self):
        casos = [
            ("bloquear", {"politica": {"modo": "bloquear", "otra": 1}}, 3),
            ("vacia", {"politica": {}}, 0),
            ("error 500", {"politica": {"modo": "bloquear"}, "estado": 500}, 0),
            ("modo numerico", {"politica": {"modo": 3}}, 0),
            ("basura", {"crudo": b"<html>no</html>"}, 0),
        ]
        for nombre, consola, esperado in casos:
            with self.subTest(nombre), ConsolaFalsa(**consola) as c:
                a, p = self.filtro(c)
                with a:
                    self.esperar_politica(c)
                    self.assertEqual(rcode(preguntar(p)), esperado, a.salida())
                    self.assertIsNone(a.proceso.poll())

    def test_lotes_de_eventos(self):
        with ConsolaFalsa(politica={"modo": "bloquear"}) as c:
            a, p = self.filtro(c)
            with a:
                self.esperar_politica(c)
                for _ in range(3):
                    preguntar(p)
                eventos = c.esperar_eventos(3)
                self.assertEqual(len(eventos), 3, c.lotes())
                pet = [x for x in c.peticiones() if x["ruta"] == "/api/ingesta/eventos"][0]
                self.assertEqual(pet["metodo"], "POST")
                self.assertEqual(pet["cabeceras"].get("Authorization"), "Bearer qvl_prueba")
                self.assertEqual(pet["cabeceras"].get("Content-Type"), "application/json")
                # Compact, with the keys in their fixed order.
                cuerpo = pet["cuerpo"].decode("utf-8")
                self.assertIn('"nombreEquipo":"Sala 2 \\u0026 Co"', cuerpo)
                self.assertNotIn(" ", cuerpo.replace("Sala 2 \\u0026 Co", ""))
                lote = json.loads(cuerpo, object_pairs_hook=list)
                self.assertEqual([k for k, _ in lote], ["equipo", "nombreEquipo", "tipoEquipo", "eventos"])
                self.assertEqual(lote[:3], [("equipo", "PC-01"), ("nombreEquipo", "Sala 2 & Co"),
                                            ("tipoEquipo", "escritorio")])
                ev = lote[3][1][0]
                claves = [k for k, _ in ev]
                self.assertEqual(claves[:4], ["fecha", "sitio", "origen", "accion"])
                self.assertNotIn("hallazgos", claves)
                ev = dict(ev)
                self.assertRegex(ev["fecha"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
                self.assertEqual((ev["sitio"], ev["origen"]), ("api.openai.com", "dns"))

    def test_sin_consola_no_hay_peticiones(self):
        with ConsolaFalsa() as c:
            p = puerto_libre()
            env = {"QVL_DNS_PUERTO": str(p), "DNS_UPSTREAM": "127.0.0.1",
                   "DNS_UPSTREAM_PUERTO": str(self.resolutor.puerto)}
            with Agente(["dns"], env, esperar=p) as a:
                preguntar(p)
                time.sleep(1)
                self.assertEqual(c.peticiones(), [])
                self.assertNotIn("Aviso: sin configuración", a.salida())


    def test_politica_de_otro_origen_no_se_toma(self):
        # The console redirects the policy request to another host, which would answer
        # "bloquear": the agent follows no such redirect, says so, and blocks nothing.
        with ConsolaFalsa(politica={}) as c, ConsolaFalsa(politica={"modo": "bloquear"}) as otra:
            c.redirigir(otra.url + "/api/ingesta/config")
            a, p = self.filtro(c)
            with a:
                self.esperar_politica(c)
                self.assertTrue(a.esperar_salida("Aviso: la consola redirige a %s/api/ingesta/config, otro origen"
                                                 % otra.url, errores=True), a.errores())
                self.assertEqual(rcode(preguntar(p)), 0)
                self.assertEqual(otra.peticiones(), [])


if __name__ == "__main__":
    unittest.main()
