"""Command words: version, the usage error, configurar's hand-over, and what agente, pasarela
and dns print about the console settings."""
import os
import time
import unittest

from arnes import Agente, Carpeta, ejecutar, puerto_libre, salvo_wine

USO = "Uso: quelvia-agente [agente|pasarela|dns|configurar|version]\n"
AVISO = "Aviso: sin configuración de consola (QVL_CONSOLA_URL/QVL_CLAVE o ~/.quelvia-agente.json)."


class Version(unittest.TestCase):
    def test_palabras_de_version(self):
        for palabra in ("version", "--version", "-v"):
            estado, salida, errores = ejecutar([palabra])
            self.assertEqual((estado, salida, errores), (0, "quelvia-agente 0.8.4\n", ""), palabra)

    def test_version_no_lee_la_configuracion(self):
        # A FIFO as the configuration file: opening it to read would hang the program.
        carpeta = Carpeta()
        try:
            fifo = os.path.join(carpeta.casa, ".quelvia-agente.json")
            os.mkfifo(fifo)
            r = ejecutar(["version", "extra"], env={"QVL_AGENTE_CONF": fifo}, carpeta=carpeta, timeout=10)
            self.assertEqual(r, (0, "quelvia-agente 0.8.4\n", ""))
        finally:
            carpeta.borrar()


class Desconocidas(unittest.TestCase):
    def test_palabras_desconocidas(self):
        for palabra, citada in [("Agente", '"Agente"'), ("VERSION", '"VERSION"'), ("-h", '"-h"'),
                                ("", '""'), ("ayuda", '"ayuda"'), ("a\tb", '"a\\tb"')]:
            with self.subTest(palabra=palabra):
                self.assertEqual(ejecutar([palabra, "agente"]),
                                 (2, "", "orden desconocida: %s\n%s" % (citada, USO)))

    def test_configurar_sin_argumentos(self):
        self.assertEqual(ejecutar(["configurar"]), (2, "", "Falta -fichero.\n"))


class AvisoDeConsola(unittest.TestCase):
    def test_agente_sin_consola_avisa_y_sirve(self):
        p = puerto_libre()
        for args in ([], ["agente", "otra", "palabra"]):
            with self.subTest(args=args), Agente(args, {"QVL_PUERTO": str(p), "QVL_SIN_DNS": "1"},
                                                 esperar=p) as a:
                self.assertTrue(a.esperar_salida(AVISO))
                self.assertEqual(a.salida().splitlines()[0], AVISO)
                self.assertIsNone(a.proceso.poll())

    def test_agente_configurado_no_avisa(self):
        p = puerto_libre()
        env = {"QVL_PUERTO": str(p), "QVL_SIN_DNS": "1", "QVL_CONSOLA_URL": "http://127.0.0.1:9",
               "QVL_CLAVE": "k"}
        with Agente(["agente"], env, esperar=p) as a:
            self.assertNotIn("Aviso", a.salida())

    def test_servicios_solos_no_avisan(self):
        p, p_dns = puerto_libre(), puerto_libre()
        for palabra, puerto in (("pasarela", p), ("dns", p_dns)):
            with self.subTest(palabra=palabra), Agente([palabra], {"QVL_PUERTO": str(p),
                                                                   "QVL_DNS_PUERTO": str(p_dns)},
                                                       esperar=puerto) as a:
                self.assertNotIn("Aviso", a.salida())
                self.assertEqual(a.errores(), "")

    def test_servicio_que_no_puede_escuchar(self):
        p = puerto_libre()
        with Agente(["pasarela"], {"QVL_PUERTO": str(p)}, esperar=p):
            estado, salida, errores = ejecutar(["pasarela"], env={"QVL_PUERTO": str(p)}, timeout=20)
            self.assertEqual(estado, 1)
            self.assertTrue(errores.startswith("error: ") and errores.endswith("\n"), errores)
            self.assertEqual(len(errores.splitlines()), 1, errores)

    def test_puerto_dns_fuera_de_rango(self):
        # 70000 must not become port 4464 (70000 - 65536) under a banner that says 70000.
        for valor in ("70000", "0", "dominio"):
            with self.subTest(valor=valor):
                estado, salida, errores = ejecutar(["dns"], env={"QVL_DNS_PUERTO": valor}, timeout=10)
                self.assertEqual((estado, salida), (1, ""))
                self.assertEqual(errores, 'error: QVL_DNS_PUERTO no válido: "%s" (debe ser un número '
                                          'de 1 a 65535)\n' % valor)
        # Beside the gateway the filter's failure is the usual warning; the gateway serves on.
        p = puerto_libre()
        with Agente(["agente"], {"QVL_PUERTO": str(p), "QVL_DNS_PUERTO": "70000"}, esperar=p) as a:
            self.assertTrue(a.esperar_salida("Aviso: el filtro DNS no arrancó (QVL_DNS_PUERTO no válido",
                                             errores=True), a.errores())
            self.assertIsNone(a.proceso.poll())


class FicheroDeConfiguracion(unittest.TestCase):
    """A configuration file saved by a Windows editor (with a byte-order mark) is read; one that
    is there but unreadable is named on standard error, and the agent runs unconfigured."""

    def arrancar(self, contenido):
        carpeta = Carpeta()
        self.addCleanup(carpeta.borrar)
        ruta = os.path.join(carpeta.casa, ".quelvia-agente.json")
        if contenido is not None:
            with open(ruta, "wb") as f:
                f.write(contenido)
        p = puerto_libre()
        return Agente(["agente"], {"QVL_PUERTO": str(p), "QVL_SIN_DNS": "1"}, esperar=p,
                      carpeta=carpeta), ruta

    @salvo_wine("Wine sets USERPROFILE to its own profile folder whatever the parent's environment "
                "says, so the home's configuration file cannot be placed in the test's folder")
    def test_marca_bom_se_salta(self):
        a, _ = self.arrancar(b'\xef\xbb\xbf{\r\n  "url": "http://127.0.0.1:9",\r\n  "clave": "k"\r\n}')
        with a:
            time.sleep(0.5)
            self.assertNotIn("Aviso", a.salida())
            self.assertEqual(a.errores(), "")

    @salvo_wine("Wine sets USERPROFILE to its own profile folder whatever the parent's environment "
                "says, so the home's configuration file cannot be placed in the test's folder")
    def test_fichero_ilegible_avisa_una_vez(self):
        for nombre, contenido, motivo in (
                ("JSON roto", b'{"url": "http://c", "clave": ', "JSON no válido"),
                ("lista", b'["http://c", "k"]', "no es un objeto JSON"),
                ("dos marcas", b'\xef\xbb\xbf\xef\xbb\xbf{"url": "http://c", "clave": "k"}', "JSON no válido")):
            with self.subTest(nombre):
                a, ruta = self.arrancar(contenido)
                with a:
                    self.assertTrue(a.esperar_salida(AVISO))
                    lineas = a.errores().splitlines()
                    self.assertEqual(len(lineas), 1, lineas)
                    self.assertTrue(lineas[0].startswith(
                        "Aviso: se ignora el fichero de configuración %s (%s" % (ruta, motivo)), lineas[0])

    def test_fichero_ausente_no_avisa(self):
        a, _ = self.arrancar(None)
        with a:
            self.assertTrue(a.esperar_salida(AVISO))
            self.assertEqual(a.errores(), "")


if __name__ == "__main__":
    unittest.main()
