#!/usr/bin/env python3
"""Precision and recall of the gateway's detection on code that nobody here wrote.

Takes source files from the machine (Debian's Python standard library, JavaScript from the npm
test clients' node_modules, C headers under /usr/include, configuration files, CMake modules),
and sends each one to a running gateway (mode "registrar", fake provider) twice: as the result of
a Read tool call inside a request shaped like a coding assistant's, with its system prompt, and
bare as the only message. Then the same files with secrets and identifiers planted in each
file's own syntax. The findings are read from registro.jsonl.

    python3 tests/corpus/medir.py [--binario RUTA ...] [--por-tipo N] [--json FICHERO]

With several binaries (an older build beside the current one) the tables are side by side.
Prints, per kind of file and request shape, the share of requests flagged at all, flagged
"Claves o contraseñas" and flagged "Correo electrónico", and for the planted files how many of
the planted items were found (a planted file must show, per kind of data, at least the
findings of the same file without them plus the items planted)."""
import argparse
import glob
import json
import os
import sys
import time

AQUI = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(AQUI, "..", "e2e"), os.path.join(AQUI, "..", "fakes")]

from arnes import Agente, BINARIO, puerto_libre  # noqa: E402
from upstream import UpstreamFalso  # noqa: E402

MAX_BYTES = 256 * 1024

# What a coding assistant sends with every request: its own instructions, with a commit
# attribution line and a list of skills, and a tool schema.
SISTEMA = """You are an interactive command-line coding assistant. Use the tools available to you
to help the user with software engineering tasks.

# Committing changes with git
When you create a commit, end the message with:
    Co-Authored-By: Assistant <noreply@anthropic.com>

# Skills
The following skills are available:
- claude-api: Reference for the Claude API and its SDKs
- pdf: Read, fill and merge PDF documents
- token-counting: Estimate how many tokens a prompt uses
Environment: working directory /home/usuario/proyecto, platform linux."""

HERRAMIENTAS = [{"name": "Read", "description": "Reads a file from the local filesystem.",
                 "input_schema": {"type": "object", "properties": {
                     "file_path": {"type": "string", "description": "The absolute path"}},
                     "required": ["file_path"]}}]


def peticion_herramienta(ruta, texto):
    return {"model": "claude-sonnet-4-5", "max_tokens": 1024, "stream": True,
            "system": [{"type": "text", "text": SISTEMA}], "tools": HERRAMIENTAS,
            "messages": [
                {"role": "user", "content": [{"type": "text", "text": "Resume el fichero %s" % ruta}]},
                {"role": "assistant", "content": [{"type": "tool_use", "id": "toolu_1", "name": "Read",
                                                   "input": {"file_path": ruta}}]},
                {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "toolu_1",
                                              "content": texto}]}]}


def peticion_suelta(texto):
    return {"model": "claude-sonnet-4-5", "max_tokens": 1024,
            "messages": [{"role": "user", "content": texto}]}


# ---- the files -------------------------------------------------------------------------------

def muestra(rutas, n):
    """`n` files spread evenly over the sorted list, each readable as UTF-8 and not too big."""
    rutas = sorted(set(r for r in rutas if os.path.isfile(r) and 0 < os.path.getsize(r) <= MAX_BYTES))
    if len(rutas) > n:
        paso = len(rutas) / n
        rutas = [rutas[int(i * paso)] for i in range(n)]
    r = []
    for ruta in rutas:
        try:
            with open(ruta, encoding="utf-8") as f:
                r.append((ruta, f.read()))
        except (OSError, UnicodeDecodeError):
            pass
    return r


def ficheros(n):
    clientes = os.path.join(AQUI, "..", "e2e", "clientes", "node_modules")
    config = []
    for patron in ("/etc/*.conf", "/etc/*/*.conf", "/etc/*/*/*.conf", "/etc/*.ini", "/etc/*/*.ini",
                   "/usr/lib/google-cloud-sdk/lib/googlecloudsdk/schemas/*/v1/*.yaml",
                   "/usr/lib/google-cloud-sdk/lib/surface/*/*/_partials/*.yaml",
                   "/usr/share/doc/*/examples/*.conf", "/usr/share/doc/*/examples/*.toml"):
        config += glob.glob(patron)
    json_ = glob.glob(os.path.join(clientes, "**", "package.json"), recursive=True)
    json_ += glob.glob("/usr/lib/google-cloud-sdk/.install/*.json")
    json_ += glob.glob("/usr/share/cmake-*/Templates/MSBuild/FlagTables/*.json")
    return {
        "python": muestra(glob.glob("/usr/lib/python3.11/**/*.py", recursive=True), n),
        "javascript": muestra(glob.glob(os.path.join(clientes, "**", "*.js"), recursive=True) +
                              glob.glob(os.path.join(clientes, "**", "*.mjs"), recursive=True), n),
        "c": muestra(glob.glob("/usr/include/**/*.h", recursive=True), n),
        "config": muestra([r for r in config if not r.startswith("/work")], n),
        "json": muestra(json_, n),
        "cmake": muestra(glob.glob("/usr/share/cmake-*/Modules/**/*.cmake", recursive=True), n),
    }


# ---- planted data ----------------------------------------------------------------------------

DATOS = ("Contacto: ana.garcia.lopez@gmail.com, DNI 12345678Z, IBAN ES91 2100 0418 4502 0005 1332, "
         "tarjeta 4111 1111 1111 1111")
PASSWORD = "Pl4nt-Verano2024!"
HEX = "a8f5f167f44f4964e6c998dee827110c"
# Per kind of file: the lines planted after the first line, and what each kind of data must
# gain. Labelled passwords, .env lines, JSON and YAML keys and a vendor key in every language.
PLANTAS = {
    "python": ["# " + DATOS, 'DB_PASSWORD = "%s"' % PASSWORD,
               'settings = {"api_key": "%s"}' % HEX, 'AWS_ACCESS_KEY_ID = "AKIAIOSFODNN7EXAMPLE"'],
    "javascript": ["// " + DATOS, 'const credenciales = { password: "%s", "api_key": "%s" };' % (PASSWORD, HEX),
                   'const token = "ghp_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789";'],
    "c": ["/* " + DATOS + " */", 'static const char *db_password = "%s";' % PASSWORD,
          'static const char *api_key = "%s";' % HEX,
          'static const char *slack = "xoxb-123456789012-abcdefghijkl";'],
    "config": ["# " + DATOS, "password = %s" % PASSWORD, "DB_PASSWORD=Tr0ub4dor&3",
               "  api_key: \"%s\"" % HEX],
    "json": None,  # a member inside the top object, see plantar
    "cmake": ["# " + DATOS, "# DB_PASSWORD=Tr0ub4dor&3",
              "execute_process(COMMAND herramienta -DSTRIPE_SECRET=sk_test_51HxQvLmN0pQrStUvWx)",
              'set(AWS_KEY "AKIAIOSFODNN7EXAMPLE")'],
}
ESPERADOS = {
    "python": {"Claves o contraseñas": 3},
    "javascript": {"Claves o contraseñas": 3},
    "c": {"Claves o contraseñas": 3},
    "config": {"Claves o contraseñas": 3},
    "json": {"Claves o contraseñas": 3},
    "cmake": {"Claves o contraseñas": 3},
}
for _e in ESPERADOS.values():
    _e.update({"Correo electrónico": 1, "DNI/NIE": 1, "IBAN": 1, "Tarjeta bancaria": 1})


def plantar(tipo, texto):
    if tipo == "json":
        i = texto.find("{")
        if i < 0:
            return None
        miembros = ('"contacto": "%s", "db_password": "%s", "api_key": "%s", '
                    '"aws": "AKIAIOSFODNN7EXAMPLE", ' % (DATOS, PASSWORD, HEX))
        return texto[:i + 1] + miembros + texto[i + 1:]
    primera, _, resto = texto.partition("\n")
    return primera + "\n" + "\n".join(PLANTAS[tipo]) + "\n" + resto


# ---- measuring -------------------------------------------------------------------------------

class Medidor:
    def __init__(self, binario):
        import arnes
        # Agente starts arnes.ORDEN, built from the default binary when arnes was imported.
        arnes.ORDEN = arnes.EMULADOR + [binario]
        self.up = UpstreamFalso()
        self.puerto = puerto_libre()
        self.agente = Agente(["pasarela"], {"QVL_PUERTO": str(self.puerto), "QVL_SIN_DNS": "1",
                                            "QVL_MODO": "registrar", "ANTHROPIC_UPSTREAM": self.up.url},
                             esperar=self.puerto)
        self.leidas = 0

    def cerrar(self):
        self.agente.parar()
        self.up.cerrar()

    def hallazgos(self, cuerpo):
        """The datosSensibles of the request, from its log line."""
        import http.client
        c = http.client.HTTPConnection("127.0.0.1", self.puerto, timeout=60)
        c.request("POST", "/v1/messages", body=json.dumps(cuerpo).encode(),
                  headers={"Content-Type": "application/json", "User-Agent": "claude-cli/2.1 (external, cli)"})
        c.getresponse().read()
        c.close()
        fin = time.time() + 10
        while time.time() < fin:
            lineas = self.agente.fichero_datos("registro.jsonl").splitlines()
            if len(lineas) > self.leidas:
                self.leidas += 1
                return json.loads(lineas[self.leidas - 1]).get("datosSensibles") or {}
            time.sleep(0.01)
        raise TimeoutError("sin línea de registro")


def medir(binario, grupos):
    m = Medidor(binario)
    try:
        r = {}
        for tipo, lista in grupos.items():
            filas = r.setdefault(tipo, {"n": 0, "herramienta": [], "suelta": [], "plantados": 0,
                                        "encontrados": 0, "fallos": []})
            for ruta, texto in lista:
                filas["n"] += 1
                base = m.hallazgos(peticion_herramienta(ruta, texto))
                filas["herramienta"].append(base)
                filas["suelta"].append(m.hallazgos(peticion_suelta(texto)))
                plantado = plantar(tipo, texto)
                if plantado is None:
                    continue
                con = m.hallazgos(peticion_herramienta(ruta, plantado))
                for nombre, n in ESPERADOS[tipo].items():
                    hallados = max(0, min(n, con.get(nombre, 0) - base.get(nombre, 0)))
                    filas["plantados"] += n
                    filas["encontrados"] += hallados
                    if hallados < n:
                        filas["fallos"].append("%s: %s %d/%d" % (ruta, nombre, hallados, n))
        return r
    finally:
        m.cerrar()


def porcentaje(lista, clave=None):
    if not lista:
        return "-"
    n = sum(1 for h in lista if (h if clave is None else h.get(clave)))
    return "%5.1f%%" % (100.0 * n / len(lista))


def imprimir(resultados):
    nombres = list(resultados)
    print("Share of requests flagged (any / Claves o contraseñas / Correo electrónico):")
    for forma in ("herramienta", "suelta"):
        print("\n  %s" % ("tool_result in a coding-assistant request" if forma == "herramienta" else "bare"))
        print("  %-11s %4s  %s" % ("kind", "n", "  ".join("%-30s" % os.path.basename(b) for b in nombres)))
        for tipo in resultados[nombres[0]]:
            celdas = []
            for b in nombres:
                f = resultados[b][tipo]
                celdas.append("%-30s" % "/".join(porcentaje(f[forma], c) for c in
                                                  (None, "Claves o contraseñas", "Correo electrónico")))
            print("  %-11s %4d  %s" % (tipo, resultados[nombres[0]][tipo]["n"], "  ".join(celdas)))
    print("\nPlanted items found:")
    for tipo in resultados[nombres[0]]:
        print("  %-11s %s" % (tipo, "  ".join(
            "%-30s" % ("%d/%d" % (resultados[b][tipo]["encontrados"], resultados[b][tipo]["plantados"]))
            for b in nombres)))
    for b in nombres:
        fallos = [x for t in resultados[b].values() for x in t["fallos"]]
        if fallos:
            print("\nMissed with %s (first 15 of %d):" % (b, len(fallos)))
            for x in fallos[:15]:
                print("  " + x)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binario", action="append")
    ap.add_argument("--por-tipo", type=int, default=60)
    ap.add_argument("--json")
    ap.add_argument("--mostrar", help="print the files of this kind flagged as credentials")
    a = ap.parse_args()
    grupos = ficheros(a.por_tipo)
    resultados = {}
    for b in a.binario or [BINARIO]:
        resultados[b] = medir(os.path.abspath(b), grupos)
    imprimir(resultados)
    if a.mostrar:
        for b in resultados:
            f = resultados[b][a.mostrar]
            for (ruta, _), h in zip(grupos[a.mostrar], f["herramienta"]):
                if h.get("Claves o contraseñas"):
                    print(b, ruta, h)
    if a.json:
        with open(a.json, "w") as f:
            json.dump(resultados, f, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
