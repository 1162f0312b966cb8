"""Command words that start nothing: version and the usage error."""
import unittest

from arnes import ejecutar


class Version(unittest.TestCase):
    def test_palabras_de_version(self):
        for palabra in ("version", "--version", "-v"):
            estado, salida, errores = ejecutar([palabra])
            self.assertEqual((estado, salida, errores), (0, "quelvia-agente 0.8.4\n", ""), palabra)


if __name__ == "__main__":
    unittest.main()
