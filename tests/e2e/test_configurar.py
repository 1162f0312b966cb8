"""The setup command: options, the file it writes byte for byte, and the credential test
against a fake console with its statuses 0, 2, 3 and 4."""
import json
import os
import socket
import unittest

from arnes import Carpeta, ejecutar, modo_solo_dueno
from consola import ConsolaFalsa

CORRECTA = "Clave correcta: el equipo quedará vinculado a la consola.\n"
RECHAZADA = "La consola no reconoce la clave del cliente (¿está bien copiada?).\n"


def puerto_cerrado():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Configurar(unittest.TestCase):
    def setUp(self):
        self.carpeta = Carpeta()
        self.addCleanup(self.carpeta.borrar)
        self.fichero = os.path.join(self.carpeta.raiz, "conf", "agente.json")

    def configurar(self, *args):
        return ejecutar(["configurar"] + list(args), carpeta=self.carpeta)

    def leer(self, ruta=None):
        with open(ruta or self.fichero, "rb") as f:
            return f.read()

    def test_errores_de_opciones(self):
        casos = [
            ([], "Falta -fichero.\n"),
            (["-consola", "https://c"], "Falta -fichero.\n"),
            (["-comprobar"], "Falta -fichero.\n"),
            (["-fichero", "x", "-clave", "qvl_k"],
             "Con clave hace falta también la dirección de la consola.\n"),
        ]
        for args, error in casos:
            with self.subTest(args=args):
                self.assertEqual(self.configurar(*args), (2, "", error))
        self.assertFalse(os.path.exists(os.path.join(self.carpeta.raiz, "x")))
        for args, primera in [(["-h"], "Uso de configurar:"), (["--help"], "Uso de configurar:"),
                              (["-otra"], "opción no definida: -otra"),
                              (["-fichero"], "falta el valor de la opción: -fichero")]:
            with self.subTest(args=args):
                estado, salida, errores = self.configurar(*args)
                self.assertEqual((estado, salida), (2, ""))
                lineas = errores.splitlines()
                self.assertEqual(lineas[0], primera)
                self.assertIn("  -clave texto", lineas)
                self.assertIn("    \tclave del cliente (qvl_...)", lineas)
                self.assertIn("  -comprobar", lineas)

    def test_fichero_byte_a_byte(self):
        casos = [
            ([" ejemplo.com/consola// ", "", ""], b'{\n  "url": "https://ejemplo.com/consola",\n  "clave": ""\n}'),
            (["HTTPS://c.es", "", "  Sala <2>  "],
             b'{\n  "url": "https://HTTPS://c.es",\n  "clave": "",\n  "nombreEquipo": "Sala \\u003c2\\u003e"\n}'),
            (["http://c.es/", "", "   "], b'{\n  "url": "http://c.es",\n  "clave": ""\n}'),
            (["", "", ""], b'{\n  "url": "",\n  "clave": ""\n}'),
        ]
        for (consola, clave, nombre), bytes_ in casos:
            with self.subTest(consola=consola):
                r = self.configurar("-fichero", self.fichero, "-consola", consola, "-clave=" + clave,
                                    "--nombre", nombre)
                self.assertEqual(r, (0, "Configuración guardada en %s\n" % self.fichero, ""))
                self.assertEqual(self.leer(), bytes_)
                modo_solo_dueno(self, self.fichero)
                self.assertFalse(os.path.exists(self.fichero + ".tmp"))

    def test_clave_contra_la_consola(self):
        casos = [(200, 0, CORRECTA), (401, 3, RECHAZADA), (403, 3, RECHAZADA),
                 (500, 4, "La consola respondió 500.\n"), (404, 4, "La consola respondió 404.\n")]
        for estado, salida, linea in casos:
            with self.subTest(estado=estado), ConsolaFalsa(estado=estado) as c:
                r = self.configurar("-fichero", self.fichero, "-consola", c.url + "/", "-clave", " qvl_k ")
                guardada = "Configuración guardada en %s\n" % self.fichero
                self.assertEqual(r, (salida, guardada + linea, ""))
                [pet] = c.peticiones()
                self.assertEqual((pet["metodo"], pet["ruta"]), ("GET", "/api/ingesta/config"))
                self.assertEqual(pet["cabeceras"].get("Authorization"), "Bearer qvl_k")
                self.assertEqual(json.loads(self.leer()), {"url": c.url, "clave": "qvl_k"})

    def test_sin_clave_no_hay_peticion(self):
        with ConsolaFalsa() as c:
            r = self.configurar("-fichero", self.fichero, "-consola", c.url)
            self.assertEqual(r[0], 0)
            self.assertEqual(c.peticiones(), [])

    def test_consola_inalcanzable_y_direccion_no_valida(self):
        url = "http://127.0.0.1:%d" % puerto_cerrado()
        estado, salida, errores = self.configurar("-fichero", self.fichero, "-consola", url, "-clave", "k")
        self.assertEqual((estado, errores), (4, ""))
        self.assertTrue(salida.splitlines()[1].startswith("No se pudo contactar con la consola %s: " % url),
                        salida)
        estado, salida, errores = self.configurar("-fichero", self.fichero, "-consola", "exa mple.com",
                                                  "-clave", "k")
        self.assertEqual(estado, 2)
        self.assertTrue(errores.startswith("Dirección de consola no válida: "), errores)

    def test_no_se_puede_guardar(self):
        bloqueo = os.path.join(self.carpeta.raiz, "fichero-normal")
        with open(bloqueo, "w") as f:
            f.write("x")
        estado, salida, errores = self.configurar("-fichero", os.path.join(bloqueo, "agente.json"))
        self.assertEqual((estado, salida), (2, ""))
        self.assertTrue(errores.startswith("No se pudo guardar la configuración: "), errores)

    def test_reescribir_quita_equipo(self):
        os.makedirs(os.path.dirname(self.fichero))
        with open(self.fichero, "w") as f:
            f.write('{"url":"https://viejo","clave":"","equipo":"A MANO"}')
        self.assertEqual(self.configurar("-fichero", self.fichero, "-consola", "nuevo.es")[0], 0)
        self.assertEqual(json.loads(self.leer()), {"url": "https://nuevo.es", "clave": ""})

    def test_comprobar(self):
        os.makedirs(os.path.dirname(self.fichero))

        def guardar(texto):
            with open(self.fichero, "w") as f:
                f.write(texto)

        ausente = os.path.join(self.carpeta.raiz, "no-existe.json")
        self.assertEqual(self.configurar("-fichero", ausente, "-comprobar"),
                         (2, "", "No se puede leer %s\n" % ausente))
        for malo in ['{"url":"https://c","clave":5}', '{"nombreEquipo":["x"]}', "{roto", "[1]"]:
            with self.subTest(malo=malo):
                guardar(malo)
                self.assertEqual(self.configurar("-comprobar", "-fichero", self.fichero),
                                 (2, "", "No se puede leer %s\n" % self.fichero))
        # A key with no address: the request cannot even be sent.
        guardar('{"url":"","clave":"k"}')
        estado, salida, _ = self.configurar("-fichero", self.fichero, "-comprobar")
        self.assertEqual(estado, 4)
        self.assertTrue(salida.startswith("No se pudo contactar con la consola : "), salida)
        # No key: nothing to test.
        guardar('{"url":"https://c"}')
        self.assertEqual(self.configurar("-fichero", self.fichero, "-comprobar"), (0, "", ""))

        with ConsolaFalsa(estado=401) as c:
            texto = '{"URL":"%s","Clave":"qvl_guardada","equipo":5}' % c.url
            guardar(texto)
            r = self.configurar("-fichero", self.fichero, "-comprobar=true", "-consola", "otra",
                                "-clave", "otra")
            self.assertEqual(r, (3, RECHAZADA, ""))
            self.assertEqual(c.peticiones()[0]["cabeceras"].get("Authorization"), "Bearer qvl_guardada")
            self.assertEqual(self.leer(), texto.encode())  # nothing written

    def test_tiempo_agotado(self):
        with ConsolaFalsa() as c:
            c.retraso = 20
            estado, salida, _ = self.configurar("-fichero", self.fichero, "-consola", c.url, "-clave", "k")
            self.assertEqual(estado, 4)
            self.assertEqual(salida.splitlines()[1],
                             "No se pudo contactar con la consola %s: no responde (tiempo agotado)" % c.url)



class ComprobarFicheroDeWindows(unittest.TestCase):
    def test_marca_bom_se_salta(self):
        carpeta = Carpeta()
        self.addCleanup(carpeta.borrar)
        fichero = os.path.join(carpeta.raiz, "agente.json")
        with ConsolaFalsa() as consola:
            with open(fichero, "wb") as f:
                f.write(b'\xef\xbb\xbf{\r\n  "url": "%s",\r\n  "clave": "qvl_k"\r\n}' % consola.url.encode())
            self.assertEqual(ejecutar(["configurar", "-fichero", fichero, "-comprobar"], carpeta=carpeta),
                             (0, CORRECTA, ""))


class Redirecciones(unittest.TestCase):
    """The key is tested only where it was sent: a console that redirects to another origin is
    no answer; within its own origin the redirect is followed, with the key."""

    def setUp(self):
        self.carpeta = Carpeta()
        self.addCleanup(self.carpeta.borrar)
        self.fichero = os.path.join(self.carpeta.raiz, "agente.json")

    def test_otro_origen_no_cuenta_como_clave_correcta(self):
        with ConsolaFalsa() as consola, ConsolaFalsa() as otra:
            for destino in (otra.url + "/api/ingesta/config", "http://localhost:%d/api/ingesta/config" % consola.puerto):
                with self.subTest(destino=destino):
                    consola.redirigir(destino)
                    estado, salida, errores = ejecutar(
                        ["configurar", "-fichero", self.fichero, "-consola", consola.url, "-clave", "qvl_k"],
                        carpeta=self.carpeta)
                    self.assertEqual(estado, 4)
                    self.assertEqual(salida.splitlines()[-1],
                                     "No se pudo contactar con la consola %s: redirige a otro origen (%s), "
                                     "que no se sigue" % (consola.url, destino))
                    self.assertIn("La consola redirige a %s, otro origen" % destino, errores)
                    self.assertEqual(len(errores.splitlines()), 1, errores)
            self.assertEqual(otra.peticiones(), [])

    def test_mismo_origen_se_sigue_con_la_clave(self):
        with ConsolaFalsa() as consola:
            consola.redirigir("/api/ingesta/config?movida=1", veces=2)
            estado, salida, errores = ejecutar(
                ["configurar", "-fichero", self.fichero, "-consola", consola.url, "-clave", "qvl_k"],
                carpeta=self.carpeta)
            self.assertEqual((estado, errores), (0, ""))
            self.assertTrue(salida.endswith(CORRECTA), salida)
            peticiones = consola.peticiones()
            self.assertEqual(len(peticiones), 3)
            self.assertEqual({p["cabeceras"].get("Authorization") for p in peticiones}, {"Bearer qvl_k"})


if __name__ == "__main__":
    unittest.main()
