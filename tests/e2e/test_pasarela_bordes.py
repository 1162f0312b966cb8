"""The gateway at its edges, end to end: request targets that are not a path, bodies that only
lenient JSON readers take, clients that leave before the answer, bodies over the cap and heads
with too many fields or bytes. The built binary runs between raw sockets or curl and fake AI
providers (one of them on another loopback address, where nothing must ever arrive)."""
import json
import socket
import threading
import time
import unittest

from consola import ConsolaFalsa
from test_pasarela import DNI, Pasarela, cuerpo_mensajes
from upstream import UpstreamFalso


def crudo(puerto, peticion, timeout=20):
    """Sends raw bytes and reads the answer until the gateway closes or goes quiet; returns the
    status code (0 when none) and the whole answer."""
    with socket.create_connection(("127.0.0.1", puerto), timeout=timeout) as s:
        s.sendall(peticion)
        respuesta = b""
        try:
            while True:
                d = s.recv(65536)
                if not d:
                    break
                respuesta += d
                cab, sep, cuerpo = respuesta.partition(b"\r\n\r\n")
                if sep and b"content-length:" in cab.lower():
                    largo = int(cab.lower().split(b"content-length:")[1].split(b"\r\n")[0])
                    if len(cuerpo) >= largo:
                        break
        except socket.timeout:
            pass
    linea = respuesta.split(b"\r\n", 1)[0].split()
    return (int(linea[1]) if len(linea) > 1 else 0), respuesta


def peticion(destino, cuerpo=b"{}", metodo=b"POST", extra=b""):
    return (b"%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nx-api-key: sk-ant-secreta\r\n"
            b"Content-Type: application/json\r\nContent-Length: %d\r\n%s\r\n%s"
            % (metodo, destino, len(cuerpo), extra, cuerpo))


class DestinoDeLaPeticion(unittest.TestCase):
    def test_solo_la_forma_de_origen_llega_y_siempre_al_upstream_configurado(self):
        otro = UpstreamFalso(direccion="127.0.0.2")
        try:
            with Pasarela() as p:
                ajeno = b"127.0.0.2:%d" % otro.puerto
                for destino, metodo in [
                        (b"@" + ajeno + b"/v1/messages", b"POST"),
                        (b"x:@" + ajeno + b"/v1/messages", b"POST"),
                        (b"http://" + ajeno + b"/v1/messages", b"POST"),
                        (b"https://" + ajeno + b"/v1/chat/completions", b"POST"),
                        (ajeno, b"CONNECT"),
                        (b"*", b"OPTIONS"),
                        (b"v1/messages", b"POST")]:
                    estado, respuesta = crudo(p.puerto, peticion(destino, metodo=metodo))
                    self.assertEqual(estado, 400, destino)
                    e = json.loads(respuesta.partition(b"\r\n\r\n")[2])
                    self.assertEqual((e["type"], e["error"]["type"]), ("error", "invalid_request_error"))
                # The issue's own reproduction, with curl.
                codigo, salida, err = p.curl("--request-target", "@%s/v1/messages" % ajeno.decode(),
                                             "-H", "x-api-key: sk-ant-secreta", "-d", "{}",
                                             p.url("/"))
                self.assertEqual(codigo, 0, err)
                self.assertTrue(salida.startswith(b"HTTP/1.1 400 "), salida)
                # Origin form that looks like an authority is only a path on the configured host.
                estado, _ = crudo(p.puerto, peticion(b"//" + ajeno + b"/v1/messages"))
                self.assertEqual(estado, 200)
                # (Python's HTTP server folds the leading slashes of the path it is given.)
                self.assertEqual([r["ruta"].lstrip("/") for r in p.anthropic.peticiones()],
                                 ["%s/v1/messages" % ajeno.decode()])
                lineas = p.lineas(9)
                self.assertEqual([l["resultado"] for l in lineas], ["error"] * 8 + ["ok"])
                self.assertEqual(lineas[0]["ruta"], "@%s/v1/messages" % ajeno.decode())
            self.assertEqual(otro.peticiones(), [])
        finally:
            otro.cerrar()


class CuerposTolerados(unittest.TestCase):
    def test_lo_que_un_lector_json_corriente_acepta_se_inspecciona(self):
        mensaje = {"role": "user", "content": "mi DNI es " + DNI}
        normal = cuerpo_mensajes("mi DNI es " + DNI)
        casos = [
            b'{"model":"m","metadata":{"user_id":"\\ud800"},"messages":[%s]}'
            % json.dumps(mensaje).encode(),
            b"\xef\xbb\xbf" + normal,
            normal.decode().encode("utf-16"),
            b'{"model":"m","temperature":NaN,"messages":[%s]}' % json.dumps(mensaje).encode(),
            json.dumps({"model": "m", "prompt": ["hola", "mi DNI es " + DNI]}).encode(),
            json.dumps({"model": "m", "messages": [{"role": "assistant", "content": [
                {"type": "tool_use", "id": "t", "name": "bash",
                 "input": {"command": "grep " + DNI + " clientes.csv"}}]}]}).encode(),
            json.dumps({"model": "m", "messages": [{"role": "assistant", "content": None,
                "tool_calls": [{"id": "c", "type": "function", "function": {
                    "name": "buscar", "arguments": json.dumps({"dni": DNI})}}]}]}).encode(),
        ]
        with Pasarela({"QVL_MODO": "bloquear"}) as p:
            for cuerpo in casos:
                # Python's own reader takes each of them (bytes, as a client's server would).
                json.loads(cuerpo)
                estado, _, _ = p.pedir("POST", "/v1/messages", cuerpo)
                self.assertEqual(estado, 403, cuerpo)
            self.assertEqual(p.anthropic.peticiones(), [])


class ClienteQueSeVa(unittest.TestCase):
    def test_antes_de_la_cabecera_se_registra_lo_que_paso_arriba(self):
        with ConsolaFalsa() as c, Pasarela({"QVL_CONSOLA_URL": c.url, "QVL_CLAVE": "k"}) as p:
            soltar = threading.Event()
            p.anthropic.encolar({"estado": 201, "cuerpo": b'{"usage":{"input_tokens":9}}',
                                 "retener": soltar})
            s = socket.create_connection(("127.0.0.1", p.puerto), timeout=20)
            s.sendall(peticion(b"/v1/messages", cuerpo_mensajes("DNI " + DNI)))
            self.assertEqual(len(p.anthropic.esperar_peticiones(1)), 1)
            s.close()
            time.sleep(0.3)  # the gateway notices the client is gone before the upstream answers
            soltar.set()
            [l] = p.lineas(1)
            self.assertEqual((l["resultado"], l["estado"], l["motivo"]), ("avisado", 201, ""))
            [e] = c.esperar_eventos(1)
            self.assertEqual(e["accion"], "avisado")
            self.assertEqual(list(e["hallazgos"].values()), [1])
            self.assertIn(DNI, p.anthropic.peticiones()[0]["cuerpo"].decode())


class Limites(unittest.TestCase):
    def test_cuerpo_de_mas_de_64_mib_deja_su_linea_sin_evento(self):
        with ConsolaFalsa() as c, Pasarela({"QVL_CONSOLA_URL": c.url, "QVL_CLAVE": "k"}) as p:
            estado, _ = crudo(p.puerto, b"POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\n"
                              b"User-Agent: claude-cli/2\r\nContent-Length: %d\r\n\r\n{"
                              % (64 * 1024 * 1024 + 1))
            self.assertEqual(estado, 413)
            [l] = p.lineas(1)
            self.assertEqual((l["resultado"], l["estado"], l["metodo"], l["ruta"], l["app"]),
                             ("error", 0, "POST", "/v1/chat/completions", "Claude Code"))
            self.assertIn("64 MiB", l["motivo"])
            # An ok request afterwards proves the event channel works; the 413 sent none.
            self.assertEqual(p.pedir("POST", "/v1/messages", b"{}")[0], 200)
            [e] = c.esperar_eventos(1)
            self.assertEqual(e["accion"], "ok")
            time.sleep(0.5)
            self.assertEqual(len(c.esperar_eventos(2, 0.5)), 1)

    def test_campos_de_la_cabecera(self):
        with Pasarela() as p:
            def con_campos(n):
                # Host, Content-Type, Content-Length and three hop-by-hop fields, then X- fields.
                extra = b"Connection: keep-alive\r\nKeep-Alive: timeout=5\r\nTE: trailers\r\n"
                extra += b"".join(b"X-Campo-%d: v\r\n" % i for i in range(n - 7))
                return crudo(p.puerto, peticion(b"/v1/messages", extra=extra))[0]
            self.assertEqual(con_campos(100), 200)
            self.assertEqual(con_campos(101), 431)
            self.assertEqual(con_campos(20000), 431)
            recibidos = [n for n, _ in p.anthropic.peticiones()[0]["cabeceras"]]
            self.assertEqual(len([n for n in recibidos if n.startswith("X-Campo-")]), 93)

    def test_bytes_de_la_cabecera_exactos(self):
        # The whole head counts, request line included; the document service's health check
        # answers here without any upstream.
        with Pasarela() as p:
            def con_bytes(total):
                inicio = b"GET /qvl/salud HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                resto = total - len(inicio) - 2
                k = -(-resto // 60000)
                tamanos = [resto // k + (1 if i < resto % k else 0) for i in range(k)]
                campos = [b"X-Relleno-%06d: " % i + b"a" * (t - 20) + b"\r\n"
                          for i, t in enumerate(tamanos)]
                cabeza = inicio + b"".join(campos) + b"\r\n"
                self.assertEqual(len(cabeza), total)
                return crudo(p.puerto, cabeza)[0]
            self.assertEqual(con_bytes(1 << 20), 200)
            self.assertEqual(con_bytes((1 << 20) + 1), 431)

if __name__ == "__main__":
    unittest.main()
