"""Harness for the end-to-end tests: runs the built quelvia-agente as a child process with HOME
and QVL_DIR in a temporary folder, on free ports, and collects what it prints."""
import os
import shlex
import shutil
import socket
import subprocess
import tempfile
import time

BINARIO = os.environ.get("QVL_BINARIO") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "default", "cmd", "agente", "quelvia-agente")
# The Windows .exe runs under Wine: QVL_EMULADOR is the command that starts it.
EMULADOR = shlex.split(os.environ.get("QVL_EMULADOR", ""))
EN_WINE = bool(EMULADOR)
ORDEN = EMULADOR + [BINARIO]


def salvo_wine(motivo):
    """Skips a test under Wine, where `motivo` says how Wine differs from Windows."""
    import unittest
    return unittest.skipIf(EN_WINE, "Wine: " + motivo)


def modo_solo_dueno(prueba, ruta):
    """The file is its owner's alone: mode 0600. The Windows .exe restricts it with an owner-only
    ACL instead, which Wine keeps to itself rather than in the file's mode bits; the seam's own
    unit test checks the ACL there."""
    if not EN_WINE:
        prueba.assertEqual(os.stat(ruta).st_mode & 0o777, 0o600)


def puerto_libre(tipo=socket.SOCK_STREAM):
    """A port that is free on 127.0.0.1 for TCP and for UDP (DNS uses both)."""
    for _ in range(50):
        with socket.socket(socket.AF_INET, tipo) as s:
            s.bind(("127.0.0.1", 0))
            p = s.getsockname()[1]
        otro = socket.SOCK_DGRAM if tipo == socket.SOCK_STREAM else socket.SOCK_STREAM
        try:
            with socket.socket(socket.AF_INET, otro) as s2:
                s2.bind(("127.0.0.1", p))
            return p
        except OSError:
            continue
    raise RuntimeError("sin puerto libre")


def leer_hasta_cierre(s):
    """Everything the peer sends on socket s until it closes its side."""
    recibido = b""
    while True:
        trozo = s.recv(65536)
        if not trozo:
            return recibido
        recibido += trozo


def esperar_puerto(puerto, segundos=10.0, proceso=None):
    fin = time.time() + segundos
    while time.time() < fin:
        if proceso is not None and proceso.poll() is not None:
            raise RuntimeError("el agente terminó con estado %s" % proceso.returncode)
        try:
            with socket.create_connection(("127.0.0.1", puerto), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise TimeoutError("el puerto %d no abrió" % puerto)


class Carpeta:
    """A temporary HOME / QVL_DIR pair, removed at the end."""

    def __init__(self):
        self.raiz = tempfile.mkdtemp(prefix="qvl-e2e-")
        self.casa = os.path.join(self.raiz, "casa")
        self.datos = os.path.join(self.raiz, "datos")
        os.makedirs(self.casa)

    def entorno(self, extra=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("QVL_") or k in ("QVL_BINARIO", "QVL_EMULADOR")}
        for k in ("ANTHROPIC_UPSTREAM", "OPENAI_UPSTREAM", "DNS_UPSTREAM", "DNS_UPSTREAM_PUERTO",
                  "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(k, None)
        env["HOME"] = self.casa
        env["QVL_DIR"] = self.datos
        env.update(extra or {})
        return env

    def borrar(self):
        shutil.rmtree(self.raiz, ignore_errors=True)


def ejecutar(args, env=None, carpeta=None, timeout=60, entrada=None):
    """Runs the binary to completion; returns (status, stdout, stderr) as text."""
    propia = carpeta is None
    carpeta = carpeta or Carpeta()
    try:
        r = subprocess.run(ORDEN + list(args), env=carpeta.entorno(env), capture_output=True,
                           timeout=timeout, input=entrada, stdin=None if entrada else subprocess.DEVNULL)
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")
    finally:
        if propia:
            carpeta.borrar()


class Agente:
    """A running quelvia-agente. Use as a context manager:

        with Agente(["pasarela"], {"QVL_PUERTO": str(p)}, esperar=p) as a:
            ...
            a.salida()  # what it printed so far
    """

    def __init__(self, args, env=None, esperar=None, carpeta=None):
        self.carpeta = carpeta or Carpeta()
        self._propia = carpeta is None
        self._out = open(os.path.join(self.carpeta.raiz, "stdout.txt"), "wb")
        self._err = open(os.path.join(self.carpeta.raiz, "stderr.txt"), "wb")
        self.proceso = subprocess.Popen(ORDEN + list(args), env=self.carpeta.entorno(env),
                                        stdout=self._out, stderr=self._err, stdin=subprocess.DEVNULL)
        if esperar is not None:
            try:
                esperar_puerto(esperar, proceso=self.proceso)
            except Exception:
                self.parar()
                raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.parar()

    def _leer(self, nombre):
        with open(os.path.join(self.carpeta.raiz, nombre), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def salida(self):
        return self._leer("stdout.txt")

    def errores(self):
        return self._leer("stderr.txt")

    def fichero_datos(self, nombre):
        ruta = os.path.join(self.carpeta.datos, nombre)
        if not os.path.exists(ruta):
            return ""
        with open(ruta, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def esperar_salida(self, texto, segundos=10.0, errores=False):
        fin = time.time() + segundos
        while time.time() < fin:
            if texto in (self.errores() if errores else self.salida()):
                return True
            time.sleep(0.05)
        return False

    def parar(self):
        if self.proceso.poll() is None:
            self.proceso.kill()
            self.proceso.wait(timeout=10)
        self._out.close()
        self._err.close()
        if self._propia:
            self.carpeta.borrar()
