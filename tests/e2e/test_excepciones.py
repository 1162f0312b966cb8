"""The exceptions list through the gateway in "bloquear": values from QVL_EXCEPCIONES, from
excepciones.txt in the data directory (read again when it changes) and from the console's policy
are let through; any other value is still refused; a malformed list from the console leaves the
rest of its policy in force."""
import json
import os
import time
import unittest

from consola import ConsolaFalsa
from test_pasarela import Pasarela, cuerpo_mensajes


class Excepciones(unittest.TestCase):
    def estado(self, p, texto):
        estado, _, cuerpo = p.pedir("POST", "/v1/messages", cuerpo_mensajes(texto),
                                    {"Content-Type": "application/json"})
        return estado, cuerpo.decode("utf-8", "replace")

    def esperar_estado(self, p, texto, esperado, segundos=10):
        fin = time.time() + segundos
        while True:
            estado, cuerpo = self.estado(p, texto)
            if estado == esperado or time.time() > fin:
                return estado, cuerpo
            time.sleep(0.2)

    def test_tres_fuentes(self):
        with ConsolaFalsa(politica={"excepciones": ["Y1234567X"]}) as c:
            env = {"QVL_MODO": "bloquear", "QVL_EXCEPCIONES": "12345678Z, Soporte@Empresa.es",
                   "QVL_CONSOLA_URL": c.url, "QVL_CLAVE": "qvl_prueba"}
            with Pasarela(env) as p:
                os.makedirs(p.agente.carpeta.datos, exist_ok=True)
                fichero = os.path.join(p.agente.carpeta.datos, "excepciones.txt")
                # The setting, with addresses compared without regard to case.
                self.assertEqual(self.estado(p, "DNI 12345678Z, escribe a soporte@empresa.es")[0], 200)
                estado, cuerpo = self.estado(p, "DNI 87654321X")
                self.assertEqual(estado, 403)
                self.assertIn("DNI/NIE", cuerpo)
                # The console's list, once the policy has arrived.
                self.assertEqual(self.esperar_estado(p, "NIE Y1234567X", 200)[0], 200)
                # The file, read again when it changes.
                with open(fichero, "w") as f:
                    f.write("# pruebas\n\n87654321X\n")
                self.assertEqual(self.estado(p, "DNI 87654321X")[0], 200)
                with open(fichero, "w") as f:
                    f.write("# ninguna\n")
                self.assertEqual(self.estado(p, "DNI 87654321X")[0], 403)
                # The log and the event show only what remains.
                registro = [json.loads(l) for l in p.agente.fichero_datos("registro.jsonl").splitlines()]
                self.assertEqual(registro[0]["datosSensibles"], {})

    def test_lista_mal_formada_de_la_consola(self):
        with ConsolaFalsa(politica={"modo": "bloquear", "excepciones": "12345678Z"}) as c:
            env = {"QVL_CONSOLA_URL": c.url, "QVL_CLAVE": "qvl_prueba"}
            with Pasarela(env) as p:
                # The mode of the same answer applies: the DNI is refused, not excepted.
                estado, cuerpo = self.esperar_estado(p, "DNI 12345678Z", 403)
                self.assertEqual(estado, 403, cuerpo)


if __name__ == "__main__":
    unittest.main()
