"""A fake management console on 127.0.0.1 for the end-to-end tests.

It answers the three requests an agent makes (policy fetch, credential test, event batches),
records every request as sent, and lets a test wait for what it expects:

    from consola import ConsolaFalsa
    with ConsolaFalsa(politica={"modo": "bloquear"}) as c:
        env = {"QVL_CONSOLA_URL": c.url, "QVL_CLAVE": "qvl_prueba"}
        ...
        c.esperar_peticion("/api/ingesta/config")
        eventos = c.esperar_eventos(3)

Beyond the shared API, `retraso` (seconds) holds every answer back, to provoke time-outs, and
`redirigir(destino, veces)` answers the next policy requests with a 302 to `destino`.
"""
import json
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RUTA_POLITICA = "/api/ingesta/config"
RUTA_EVENTOS = "/api/ingesta/eventos"
# Bodies larger than this are refused unread: a fake must not be made to hold gigabytes.
MAX_CUERPO = 64 * 1024 * 1024


class _Manejador(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, as the agent's client reuses connections

    def log_message(self, *args):
        pass

    def _atender(self):
        consola = self.server.consola
        largo = int(self.headers.get("Content-Length") or 0)
        if largo < 0 or largo > MAX_CUERPO:
            self._responder(413, b"")
            return
        cuerpo = self.rfile.read(largo) if largo else b""
        peticion = {
            "metodo": self.command,
            "ruta": self.path,
            "cabeceras": {k: v for k, v in self.headers.items()},
            "cuerpo": cuerpo,
        }
        estado, respuesta, destino = consola._registrar(peticion)
        if consola.retraso:
            time.sleep(consola.retraso)
        self._responder(estado, respuesta, destino)

    def _responder(self, estado, cuerpo, destino=None):
        try:
            self.send_response(estado)
            if destino:
                self.send_header("Location", destino)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(cuerpo)))
            self.end_headers()
            if cuerpo and self.command != "HEAD":
                self.wfile.write(cuerpo)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the agent gave up (time-out); nothing to tell it

    do_GET = _atender
    do_POST = _atender
    do_PUT = _atender
    do_DELETE = _atender
    do_HEAD = _atender


class ConsolaFalsa:
    """HTTP server on a free port of 127.0.0.1, served from its own thread."""

    def __init__(self, politica=None, estado=200, crudo=None):
        self._lock = threading.Condition()
        self._peticiones = []
        self._lotes = []
        self.estado_eventos = 200
        self.retraso = 0
        self._redireccion = None  # (target, how many more requests)
        self.poner_politica(politica if politica is not None else {}, estado=estado, crudo=crudo)
        self._servidor = ThreadingHTTPServer(("127.0.0.1", 0), _Manejador)
        self._servidor.daemon_threads = True
        self._servidor.consola = self
        self.puerto = self._servidor.server_address[1]
        self.url = "http://127.0.0.1:%d" % self.puerto
        self._hilo = threading.Thread(target=self._servidor.serve_forever, daemon=True)
        self._hilo.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cerrar()

    def cerrar(self):
        self._servidor.shutdown()
        self._servidor.server_close()
        self._hilo.join(timeout=5)

    def poner_politica(self, obj, estado=200, crudo=None):
        """What GET /api/ingesta/config answers from now on: `obj` as JSON, or `crudo` bytes."""
        cuerpo = crudo if crudo is not None else json.dumps(obj).encode("utf-8")
        with self._lock:
            self._politica = (estado, cuerpo)

    def redirigir(self, destino, veces=1000):
        """The next `veces` policy requests get a 302 with Location `destino`."""
        with self._lock:
            self._redireccion = (destino, veces)

    def _registrar(self, peticion):
        ruta = peticion["ruta"].split("?", 1)[0]
        with self._lock:
            self._peticiones.append(peticion)
            if ruta == RUTA_POLITICA and self._redireccion and self._redireccion[1] > 0:
                destino, veces = self._redireccion
                self._redireccion = (destino, veces - 1)
                self._lock.notify_all()
                return 302, b"{}", destino
            if ruta == RUTA_EVENTOS and peticion["metodo"] == "POST":
                estado = self.estado_eventos
                try:
                    self._lotes.append(json.loads(peticion["cuerpo"].decode("utf-8")))
                except (ValueError, UnicodeDecodeError):
                    self._lotes.append(None)  # kept, so a test sees that a bad batch came
                respuesta = b"{}"
            elif ruta == RUTA_POLITICA:
                estado, respuesta = self._politica
            else:
                estado, respuesta = 404, b'{"error":"no encontrado"}'
            self._lock.notify_all()
        return estado, respuesta, None

    def peticiones(self):
        with self._lock:
            return list(self._peticiones)

    def lotes(self):
        with self._lock:
            return list(self._lotes)

    def _eventos(self):
        return [e for l in self._lotes if isinstance(l, dict) for e in (l.get("eventos") or [])]

    def esperar_eventos(self, n, segundos=10):
        """Waits until at least n events arrived in all; returns them flat, in order."""
        fin = time.time() + segundos
        with self._lock:
            while len(self._eventos()) < n:
                quedan = fin - time.time()
                if quedan <= 0:
                    break
                self._lock.wait(quedan)
            return self._eventos()

    def esperar_peticion(self, ruta_prefijo, segundos=10):
        """Waits for a request whose path (with query) starts with the prefix; returns the first
        such request, or None when none came in time."""
        fin = time.time() + segundos
        with self._lock:
            while True:
                for p in self._peticiones:
                    if p["ruta"].startswith(ruta_prefijo):
                        return p
                quedan = fin - time.time()
                if quedan <= 0:
                    return None
                self._lock.wait(quedan)
