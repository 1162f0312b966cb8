"""The gateway's bounds end to end: thousands of connections that never finish their head hold
no threads and keep no real request waiting; heads that come too slowly get 408 and idle
connections are closed; past the bounds on connections, answers in work and bytes of requests
held, a client gets 503 and its connection is closed; an answer nobody reads frees its thread.
Small bounds are set through the gateway's environment where the defaults would take too long
to reach."""
import http.client
import json
import os
import resource
import select
import socket
import threading
import time
import unittest

from arnes import EN_WINE, leer_hasta_cierre
from test_pasarela import Pasarela, cuerpo_mensajes
from upstream import UpstreamFalso

MIB = 1 << 20


def hilos(pid):
    with open("/proc/%d/status" % pid) as f:
        for linea in f:
            if linea.startswith("Threads:"):
                return int(linea.split()[1])
    raise AssertionError("sin Threads")


def abrir(puerto, datos=b""):
    s = socket.create_connection(("127.0.0.1", puerto), timeout=30)
    if datos:
        s.sendall(datos)
    return s


def cerrada(s):
    """Whether the gateway has closed socket s (without waiting)."""
    s.setblocking(False)
    try:
        return s.recv(1 << 16) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        s.setblocking(True)


def legibles(socks, segundos):
    """The sockets that have something to read (or are closed), waiting up to `segundos` for
    one; poll, since select cannot take the descriptors of thousands of sockets."""
    sondeo = select.poll()
    por_fd = {s.fileno(): s for s in socks}
    for fd in por_fd:
        sondeo.register(fd, select.POLLIN)
    return [por_fd[fd] for fd, _ in sondeo.poll(segundos * 1000)]


def cerradas(socks, n, segundos=30):
    """Waits until at least n of the sockets are closed by the gateway; returns how many are."""
    fin = time.time() + segundos
    hechas = set()
    while len(hechas) < n and time.time() < fin:
        for s in legibles([s for s in socks if s not in hechas], 0.2):
            if cerrada(s):
                hechas.add(s)
    return len(hechas)


def estado_y_cuerpo(respuesta):
    cab, _, cuerpo = respuesta.partition(b"\r\n\r\n")
    linea = cab.split(b"\r\n", 1)[0].split()
    return (int(linea[1]) if len(linea) > 1 else 0), cab.decode("latin-1").lower(), cuerpo


def post(ruta, cuerpo=b"{}", extra=b""):
    return (b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n%s\r\n%s"
            % (ruta, len(cuerpo), extra, cuerpo))


class MuchasConexiones(unittest.TestCase):
    def test_miles_de_conexiones_sin_cabeza_ni_hilos(self):
        blando, duro = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(duro, 8192), duro))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (blando, duro))
        n = 3000
        with Pasarela() as p:
            socks = []
            try:
                for i in range(n):
                    # Idle ones, and ones that began a head and never end it.
                    socks.append(abrir(p.puerto, b"POST /v1/messages HTTP/1.1\r\nHo" if i % 2 else b""))
                if not EN_WINE:
                    self.assertLess(hilos(p.agente.proceso.pid), 24)
                estado, _, _ = p.pedir("POST", "/v1/messages", cuerpo_mensajes("hola"))
                self.assertEqual(estado, 200)
                # The oldest are closed to stay within 512 connections.
                self.assertGreaterEqual(cerradas(socks, n - 512), n - 512)
                self.assertEqual(p.pedir("GET", "/qvl/salud")[0], 200)
            finally:
                for s in socks:
                    s.close()

    def test_tope_de_conexiones(self):
        with Pasarela({"QVL_MAX_CONEXIONES": "4"}) as p:
            ociosas = [abrir(p.puerto) for _ in range(4)]
            # A new client closes the oldest idle connection and is served. (The connection
            # that saw the port open may still count for a moment, and cost the second oldest.)
            self.assertEqual(p.pedir("POST", "/v1/messages", b"{}")[0], 200)
            self.assertEqual(cerradas(ociosas[:1], 1), 1)
            self.assertFalse(cerrada(ociosas[-1]))
            # With four requests in work no connection can be closed for a fifth: 503.
            soltar = threading.Event()
            for _ in range(4):
                p.anthropic.encolar({"estado": 200, "cuerpo": b"{}", "retener": soltar})
            ocupadas = []
            for i in range(4):
                ocupadas.append(abrir(p.puerto, post(b"/v1/messages")))
                self.assertEqual(len(p.anthropic.esperar_peticiones(2 + i)), 2 + i)
            quinta = abrir(p.puerto, post(b"/v1/messages"))
            estado, cab, cuerpo = estado_y_cuerpo(leer_hasta_cierre(quinta))
            self.assertEqual(estado, 503)
            self.assertIn("connection: close", cab)
            self.assertIn("retry-after: 1", cab)
            self.assertIn(b"demasiadas conexiones", cuerpo)
            soltar.set()
            for s in ocupadas:
                self.assertEqual(estado_y_cuerpo(s.recv(65536))[0], 200)
                s.close()
            for s in ociosas + [quinta]:
                s.close()


class Plazos(unittest.TestCase):
    def test_cabeza_lenta_conexion_ociosa_y_cliente_que_no_lee(self):
        env = {"QVL_PLAZO_LECTURA": "1", "QVL_PLAZO_INACTIVA": "1", "QVL_PLAZO_ESCRITURA": "1",
               "QVL_MAX_RESPUESTAS": "1"}
        with Pasarela(env) as p:
            # A head sent a field at a time: 408 once its time is up, then the close.
            s = abrir(p.puerto, b"POST /v1/messages HTTP/1.1\r\n")
            respuesta = b""
            for i in range(200):
                if legibles([s], 0.1):
                    respuesta = leer_hasta_cierre(s)
                    break
                s.sendall(b"X-Goteo-%d: v\r\n" % i)
            self.assertEqual(estado_y_cuerpo(respuesta)[0], 408)
            s.close()
            # A connection that sends nothing, before or after a request, is closed silently.
            for previa in (b"", post(b"/v1/messages")):
                s = abrir(p.puerto, previa)
                datos = leer_hasta_cierre(s)
                self.assertEqual(estado_y_cuerpo(datos)[0], 200 if previa else 0)
                s.close()
            # A client that never reads its 32 MiB answer holds the only answering thread no
            # longer than the write time-out: the next request is served.
            p.anthropic.encolar({"estado": 200, "cuerpo": b"x" * (32 * MIB)})
            lento = abrir(p.puerto, post(b"/v1/messages"))
            lento.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            self.assertEqual(len(p.anthropic.esperar_peticiones(2)), 2)
            self.assertEqual(p.pedir("POST", "/v1/messages", b"{}")[0], 200)
            self.assertEqual([l["estado"] for l in p.lineas(3)], [200, 200, 200])
            lento.close()


class Ocupada(unittest.TestCase):
    def test_cola_de_respuestas_llena(self):
        with Pasarela({"QVL_MAX_RESPUESTAS": "1", "QVL_MAX_COLA": "1"}) as p:
            soltar = threading.Event()
            p.anthropic.encolar({"estado": 200, "cuerpo": b"{}", "retener": soltar})
            primera = abrir(p.puerto, post(b"/v1/messages"))
            self.assertEqual(len(p.anthropic.esperar_peticiones(1)), 1)
            # One of the next two waits its turn, the other finds the queue full.
            dos = [abrir(p.puerto, post(b"/v1/messages")) for _ in range(2)]
            listas = legibles(dos, 30)
            self.assertEqual(len(listas), 1)
            estado, cab, cuerpo = estado_y_cuerpo(leer_hasta_cierre(listas[0]))
            self.assertEqual(estado, 503)
            self.assertIn("connection: close", cab)
            e = json.loads(cuerpo)
            self.assertEqual((e["type"], e["error"]["type"]), ("error", "overloaded_error"))
            # The document service's refusal keeps its cross-origin fields.
            c = http.client.HTTPConnection("127.0.0.1", p.puerto, timeout=30)
            c.request("GET", "/qvl/salud", headers={"Origin": "https://web.example"})
            r = c.getresponse()
            self.assertEqual((r.status, r.getheader("Access-Control-Allow-Origin")),
                             (503, "https://web.example"))
            c.close()
            soltar.set()
            espera = [s for s in dos if s is not listas[0]][0]
            for s in (primera, espera):
                self.assertEqual(estado_y_cuerpo(s.recv(65536))[0], 200)
            self.assertEqual(p.pedir("POST", "/v1/messages", b"{}")[0], 200)
            for s in [primera] + dos:
                s.close()


class BytesRetenidos(unittest.TestCase):
    def test_muchas_subidas_grandes_a_la_vez(self):
        # 64 MiB of requests at once: three 20 MiB uploads fit, the other nine get 503 at once.
        with Pasarela({"QVL_MAX_BYTES": "64"}) as p:
            largo = 20 * MIB
            cabeza = (b"POST /qvl/leer HTTP/1.1\r\nHost: x\r\nX-QVL-Filename: a.pdf\r\n"
                      b"Origin: https://web.example\r\nContent-Length: %d\r\n\r\n" % largo)
            socks = [abrir(p.puerto, cabeza + b"%" * MIB) for _ in range(12)]
            rechazadas = []
            fin = time.time() + 30
            while len(rechazadas) < 9 and time.time() < fin:
                listas = legibles([s for s in socks if s not in rechazadas], 0.5)
                rechazadas += listas
            self.assertEqual(len(rechazadas), 9)
            for s in rechazadas:
                estado, cab, _ = estado_y_cuerpo(leer_hasta_cierre(s))
                self.assertEqual(estado, 503)
                self.assertIn("access-control-allow-origin: https://web.example", cab)
            for s in socks:
                if s not in rechazadas:
                    s.sendall(b"%" * (largo - MIB))
                    self.assertEqual(estado_y_cuerpo(s.recv(65536))[0], 200)
            for s in socks:
                s.close()


class Canalizadas(unittest.TestCase):
    def test_mil_peticiones_seguidas_en_una_conexion(self):
        # Requests sent ahead of their answers are answered in order from the read buffer.
        with Pasarela() as p:
            una = b"GET /qvl/salud HTTP/1.1\r\nHost: x\r\n\r\n"
            s = abrir(p.puerto, una * 999 + post(b"/v1/messages", extra=b"Connection: close\r\n"))
            respuestas = leer_hasta_cierre(s).split(b"HTTP/1.1 ")[1:]
            s.close()
            self.assertEqual(len(respuestas), 1000)
            self.assertTrue(all(r.startswith(b"200 ") for r in respuestas))
            self.assertIn(b'"servicio":"quelvia-agente"', respuestas[998])
            self.assertEqual(len(p.anthropic.peticiones()), 1)


if __name__ == "__main__":
    unittest.main()
