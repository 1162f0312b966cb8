"""The real Claude Code command-line client through the gateway in "bloquear", cut off from any
network (`unshare -n`) and reaching the gateway only through a relay into its namespace, against
the fake provider: an ordinary prompt is answered, a prompt with personal data is refused with
the 403 the client shows, and a file it reads for a tool call is inspected on its way up: a .env
with a password is refused before it leaves, a harmless file goes through. Skipped when the
client is not installed (scripts/install-test-clients.sh) or namespaces are not allowed here."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from puente import Salida
from test_pasarela import DNI, Pasarela
from upstream import mensajes_claude

AQUI = os.path.dirname(os.path.abspath(__file__))
CLAUDE = os.path.join(AQUI, "clientes", "node_modules", ".bin", "claude")


def _puede_aislar():
    if not shutil.which("unshare") or not shutil.which("ip"):
        return False
    r = subprocess.run(["unshare", "-n", "ip", "link", "set", "lo", "up"], capture_output=True)
    return r.returncode == 0


INSTALADO = os.path.exists(CLAUDE)
AISLABLE = INSTALADO and _puede_aislar()

PASSWORD = "Tr0ub4dor&3"
STRIPE = "sk_test_51HxQvLmN0pQrStUvWx"


@unittest.skipUnless(INSTALADO, "Claude Code sin instalar (scripts/install-test-clients.sh)")
@unittest.skipUnless(AISLABLE, "sin permiso para crear un espacio de red (unshare -n)")
class ClaudeCode(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qvl-claude-")
        self.trabajo = os.path.join(self.dir, "proyecto")
        self.casa = os.path.join(self.dir, "casa")
        os.makedirs(self.trabajo)
        os.makedirs(self.casa)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def claude(self, p, prompt):
        """Runs `claude -p prompt` in the work folder, inside a namespace without network, with
        the gateway as its base URL; returns (status, all it printed)."""
        socket_ruta = os.path.join(self.dir, "pasarela.sock")
        salida = Salida(socket_ruta, p.puerto)
        env = {k: v for k, v in os.environ.items()
               if not (k.startswith(("ANTHROPIC_", "CLAUDE", "QVL_")) or k.lower().endswith("_proxy"))}
        env.update({"HOME": self.casa, "ANTHROPIC_BASE_URL": "http://127.0.0.1:%d" % p.puerto,
                    "ANTHROPIC_API_KEY": "sk-ant-prueba-0000", "DISABLE_AUTOUPDATER": "1",
                    "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1", "DISABLE_TELEMETRY": "1",
                    "DISABLE_ERROR_REPORTING": "1", "CI": "1"})
        orden = ["unshare", "-n", sys.executable, os.path.join(AQUI, "puente.py"), socket_ruta,
                 str(p.puerto), "--", CLAUDE, "-p", prompt, "--allowedTools", "Read",
                 "--max-turns", "3"]
        try:
            r = subprocess.run(orden, cwd=self.trabajo, env=env, capture_output=True, timeout=180,
                               stdin=subprocess.DEVNULL)
        finally:
            salida.cerrar()
        return r.returncode, (r.stdout + r.stderr).decode("utf-8", "replace")

    def pasarela(self, leer=None):
        p = Pasarela({"QVL_MODO": "bloquear"})
        p.anthropic.defecto = mensajes_claude(saludo="Hola", leer=leer, tras_leer="Resumen listo.")
        return p

    def cuerpos(self, p):
        return [r["cuerpo"].decode("utf-8", "replace") for r in p.anthropic.peticiones()]

    def test_saludo_contestado(self):
        with self.pasarela() as p:
            estado, texto = self.claude(p, "Di hola en una palabra")
            self.assertEqual(estado, 0, texto)
            self.assertIn("Hola", texto)
            # The tool's own instructions and skills list went up and were not taken for data.
            self.assertTrue(any("Di hola en una palabra" in c for c in self.cuerpos(p)))
            self.assertNotIn("BLOQUEADO", p.agente.salida())

    def test_dni_rechazado(self):
        with self.pasarela() as p:
            estado, texto = self.claude(p, "Mi DNI es %s, di hola" % DNI)
            self.assertNotEqual(estado, 0, texto)
            self.assertIn("403", texto)
            self.assertIn("DNI/NIE", texto)
            self.assertFalse(any(DNI in c for c in self.cuerpos(p)))

    def test_env_leido_rechazado_sin_salir(self):
        with open(os.path.join(self.trabajo, ".env"), "w") as f:
            f.write("DB_HOST=localhost\nDB_PASSWORD=%s\nSTRIPE_SECRET=%s\n" % (PASSWORD, STRIPE))
        ruta = os.path.join(self.trabajo, ".env")
        with self.pasarela(leer=("Resume el fichero", ruta)) as p:
            estado, texto = self.claude(p, "Resume el fichero .env de este proyecto")
            cuerpos = self.cuerpos(p)
            # The tool call was asked for and answered by the client with the file...
            self.assertTrue(any("Resume el fichero" in c for c in cuerpos), texto)
            self.assertIn("403", texto)
            self.assertIn("Claves o contraseñas", texto)
            # ...which never reached the provider.
            self.assertFalse(any(PASSWORD in c or STRIPE in c for c in cuerpos))
            registro = [json.loads(l) for l in p.agente.fichero_datos("registro.jsonl").splitlines()]
            bloqueados = [r for r in registro if r.get("resultado") == "bloqueado"]
            self.assertTrue(bloqueados, registro)
            self.assertEqual(bloqueados[-1]["datosSensibles"].get("Claves o contraseñas"), 2)

    def test_fichero_inocuo_completo(self):
        ruta = os.path.join(self.trabajo, "notas.md")
        with open(ruta, "w") as f:
            f.write("# Notas\n\nLa reunión del equipo es el martes a las diez.\n"
                    "Configuración: `api_key = os.environ[\"API_KEY\"]`, password: string;\n")
        with self.pasarela(leer=("Resume el fichero", ruta)) as p:
            estado, texto = self.claude(p, "Resume el fichero notas.md")
            self.assertEqual(estado, 0, texto)
            self.assertIn("Resumen listo.", texto)
            cuerpos = self.cuerpos(p)
            self.assertTrue(any("La reunión del equipo" in c for c in cuerpos))
            self.assertNotIn("BLOQUEADO", p.agente.salida())


if __name__ == "__main__":
    unittest.main()
