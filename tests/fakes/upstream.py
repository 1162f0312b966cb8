"""A fake AI provider on 127.0.0.1 for the end-to-end tests of the gateway.

Every request is recorded as received (method, path, header fields in order, body) and answered
by the next queued script, or by the default one when none is queued:

    from upstream import UpstreamFalso, json_ok, sse
    with UpstreamFalso() as up:
        up.encolar(json_ok({"usage": {"input_tokens": 3}}))
        up.encolar(sse([b"event: a\\ndata: {}\\n\\n"], pausa=0.2))
        up.encolar({"estado": 529, "cuerpo": b"{}"})
        up.encolar({"mudo": True})            # read the request, close without answering
        ... env ANTHROPIC_UPSTREAM=up.url ...
        up.peticiones()[0]["cabeceras"]      # list of (name, value) as sent

A script may also be a function of the recorded request that returns the script to play, as
`mensajes_claude` does: an Anthropic Messages API that says hello, or asks for a Read tool call
when the prompt holds a given phrase, streamed when the request asks for a stream.

Scripts: {"estado", "cabeceras": [(n, v)], "cuerpo": bytes} answers with a Content-Length, after
waiting for the threading.Event under "retener" when one is given;
{"eventos": [bytes], "pausa": s, "soltar": threading.Event, "cortar_tras": n} streams
text/event-stream in chunks, waiting for `soltar` (when given) after the first event and closing
the connection without the last chunk after `cortar_tras` events.
"""
import json
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# A fake must not be made to hold gigabytes; the gateway's own cap is tested without sending more.
MAX_CUERPO = 80 * 1024 * 1024


def json_ok(obj, estado=200, cabeceras=None):
    return {"estado": estado, "cuerpo": json.dumps(obj).encode(),
            "cabeceras": [("Content-Type", "application/json")] + list(cabeceras or [])}


def sse(eventos, pausa=0.0, soltar=None, cortar_tras=None, antes=None):
    """An event stream; `soltar` holds back every event after the first until set, `antes` holds
    back the first one (the head has gone out) until set."""
    return {"eventos": list(eventos), "pausa": pausa, "soltar": soltar, "cortar_tras": cortar_tras,
            "antes": antes}


def _texto_usuario(mensaje):
    """The text and the tool results of one message of a Messages API request."""
    contenido = mensaje.get("content")
    if isinstance(contenido, str):
        return contenido, False
    textos, resultados = [], False
    for bloque in contenido or []:
        if isinstance(bloque, dict):
            if bloque.get("type") == "text":
                textos.append(bloque.get("text", ""))
            elif bloque.get("type") == "tool_result":
                resultados = True
    return "\n".join(textos), resultados


def _mensaje_claude(bloques, stream, modelo):
    """A Messages API answer with the given content blocks, as JSON or as an event stream."""
    parada = "tool_use" if any(b["type"] == "tool_use" for b in bloques) else "end_turn"
    uso = {"input_tokens": 12, "output_tokens": 5}
    if not stream:
        return json_ok({"id": "msg_falso", "type": "message", "role": "assistant", "model": modelo,
                        "content": bloques, "stop_reason": parada, "stop_sequence": None,
                        "usage": uso})

    def ev(nombre, datos):
        return ("event: %s\ndata: %s\n\n" % (nombre, json.dumps(datos))).encode()

    eventos = [ev("message_start", {"type": "message_start", "message": {
        "id": "msg_falso", "type": "message", "role": "assistant", "model": modelo, "content": [],
        "stop_reason": None, "stop_sequence": None,
        "usage": {"input_tokens": 12, "output_tokens": 1}}})]
    for i, b in enumerate(bloques):
        if b["type"] == "text":
            eventos.append(ev("content_block_start", {"type": "content_block_start", "index": i,
                                                      "content_block": {"type": "text", "text": ""}}))
            eventos.append(ev("content_block_delta", {"type": "content_block_delta", "index": i,
                                                      "delta": {"type": "text_delta", "text": b["text"]}}))
        else:
            inicio = dict(b, input={})
            eventos.append(ev("content_block_start", {"type": "content_block_start", "index": i,
                                                      "content_block": inicio}))
            eventos.append(ev("content_block_delta", {"type": "content_block_delta", "index": i, "delta": {
                "type": "input_json_delta", "partial_json": json.dumps(b["input"])}}))
        eventos.append(ev("content_block_stop", {"type": "content_block_stop", "index": i}))
    eventos.append(ev("message_delta", {"type": "message_delta",
                                        "delta": {"stop_reason": parada, "stop_sequence": None},
                                        "usage": {"output_tokens": 5}}))
    eventos.append(ev("message_stop", {"type": "message_stop"}))
    return sse(eventos)


def mensajes_claude(saludo="Hola", leer=None, tras_leer="Hecho."):
    """A Messages API responder for a real client. `leer` = (phrase, absolute path): when the
    last user message holds the phrase and carries no tool result yet, the answer is a Read
    tool call for that path; once the result comes back, the answer is `tras_leer`."""
    def responder(peticion):
        if "count_tokens" in peticion["ruta"]:
            return json_ok({"input_tokens": 12})
        try:
            cuerpo = json.loads(peticion["cuerpo"] or b"{}")
        except ValueError:
            return json_ok({"type": "error", "error": {"type": "invalid_request_error",
                                                       "message": "JSON"}}, estado=400)
        # Clients may put other roles after the user's turn (instructions as "system").
        mensajes = [m for m in cuerpo.get("messages") or []
                    if isinstance(m, dict) and m.get("role") in ("user", "assistant")]
        ultimo = mensajes[-1] if mensajes and mensajes[-1].get("role") == "user" else {}
        texto, resultados = _texto_usuario(ultimo)
        pedido = leer is not None and any(leer[0] in _texto_usuario(m)[0]
                                          for m in mensajes if m.get("role") == "user")
        if pedido and resultados:
            bloques = [{"type": "text", "text": tras_leer}]
        elif pedido and leer[0] in texto:
            bloques = [{"type": "tool_use", "id": "toolu_falso_1", "name": "Read",
                        "input": {"file_path": leer[1]}}]
        else:
            bloques = [{"type": "text", "text": saludo}]
        return _mensaje_claude(bloques, bool(cuerpo.get("stream")), cuerpo.get("model") or "claude")
    return responder


class _Manejador(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _atender(self):
        up = self.server.upstream
        largo = int(self.headers.get("Content-Length") or 0)
        if largo < 0 or largo > MAX_CUERPO:
            self.close_connection = True
            return
        cuerpo = self.rfile.read(largo) if largo else b""
        guion = up._registrar({"metodo": self.command, "ruta": self.path,
                               "cabeceras": list(self.headers.items()), "cuerpo": cuerpo})
        try:
            if guion.get("mudo"):
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
            elif "eventos" in guion:
                self._flujo(guion)
            else:
                self._plano(guion)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def _plano(self, g):
        cuerpo = g.get("cuerpo", b"")
        if g.get("retener") is not None:
            g["retener"].wait(30)
        self.send_response(g.get("estado", 200))
        for n, v in g.get("cabeceras", []):
            self.send_header(n, v)
        self.send_header("Content-Length", str(len(cuerpo)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(cuerpo)

    def _flujo(self, g):
        self.send_response(g.get("estado", 200))
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        for i, ev in enumerate(g["eventos"]):
            if g.get("cortar_tras") is not None and i >= g["cortar_tras"]:
                self.close_connection = True
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if i == 0 and g.get("antes") is not None:
                g["antes"].wait(30)
            if i == 1 and g.get("soltar") is not None:
                g["soltar"].wait(30)
            elif i > 0 and g.get("pausa"):
                time.sleep(g["pausa"])
            self.wfile.write(b"%x\r\n%s\r\n" % (len(ev), ev))
            self.wfile.flush()
            self.server.upstream._enviado(i)
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    do_GET = _atender
    do_POST = _atender
    do_PUT = _atender
    do_DELETE = _atender
    do_HEAD = _atender
    do_PATCH = _atender
    do_OPTIONS = _atender


class UpstreamFalso:
    """HTTP/1.1 server on a free port of 127.0.0.1 (or another loopback address), one thread per
    connection."""

    def __init__(self, defecto=None, direccion="127.0.0.1"):
        self._cv = threading.Condition()
        self._peticiones = []
        self._guiones = []
        self._enviados = 0
        self.defecto = defecto or json_ok({"id": "msg_1", "usage": {"input_tokens": 1,
                                                                    "output_tokens": 1}})
        self._servidor = ThreadingHTTPServer((direccion, 0), _Manejador)
        self._servidor.daemon_threads = True
        self._servidor.upstream = self
        self.puerto = self._servidor.server_address[1]
        self.url = "http://%s:%d" % (direccion, self.puerto)
        self._hilo = threading.Thread(target=self._servidor.serve_forever, daemon=True)
        self._hilo.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cerrar()

    def cerrar(self):
        self._servidor.shutdown()
        self._servidor.server_close()

    def encolar(self, guion):
        with self._cv:
            self._guiones.append(guion)

    def _registrar(self, peticion):
        with self._cv:
            self._peticiones.append(peticion)
            self._cv.notify_all()
            guion = self._guiones.pop(0) if self._guiones else self.defecto
        return guion(peticion) if callable(guion) else guion

    def _enviado(self, i):
        with self._cv:
            self._enviados += 1
            self._cv.notify_all()

    def peticiones(self):
        with self._cv:
            return list(self._peticiones)

    def esperar_peticiones(self, n, segundos=10.0):
        fin = time.time() + segundos
        with self._cv:
            while len(self._peticiones) < n and time.time() < fin:
                self._cv.wait(0.05)
            return list(self._peticiones)

    def esperar_enviados(self, n, segundos=10.0):
        """Waits until `n` stream events have been written in all."""
        fin = time.time() + segundos
        with self._cv:
            while self._enviados < n and time.time() < fin:
                self._cv.wait(0.05)
            return self._enviados
