"""The AI gateway end to end: the built binary between real clients (curl, http.client, raw
sockets) and a fake AI provider, with its log file, its console lines and the events that reach a
fake console."""
import http.client
import json
import os
import socket
import subprocess
import threading
import time
import unittest

from arnes import Agente, leer_hasta_cierre, puerto_libre
from consola import ConsolaFalsa
from upstream import UpstreamFalso, json_ok, sse

DNI = "12345678Z"  # a valid DNI (check letter Z)
CLAVES = ["app", "caracteres", "datosSensibles", "estado", "hora", "mensajes", "metodo", "modelo",
          "modo", "motivo", "resultado", "ruta", "tokensEntrada", "tokensSalida"]
BLOQUEO = ('{"error":{"message":"Quelvia ha bloqueado este env\u00edo: %s. Quita los datos '
           'sensibles y vuelve a intentarlo.","type":"permission_error"},"type":"error"}')


def cuerpo_mensajes(texto, modelo="claude-x"):
    return json.dumps({"model": modelo, "max_tokens": 10,
                       "messages": [{"role": "user", "content": texto}]}).encode()


class Pasarela:
    """The gateway (`pasarela`) with a fake Anthropic and a fake OpenAI upstream."""

    def __init__(self, env=None, anthropic=None, palabra="pasarela"):
        self.anthropic = UpstreamFalso()
        self.openai = UpstreamFalso()
        self.puerto = puerto_libre()
        base = {"QVL_PUERTO": str(self.puerto), "QVL_SIN_DNS": "1",
                "ANTHROPIC_UPSTREAM": anthropic or self.anthropic.url,
                "OPENAI_UPSTREAM": self.openai.url}
        base.update(env or {})
        self.agente = Agente([palabra], base, esperar=self.puerto)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.agente.parar()
        self.anthropic.cerrar()
        self.openai.cerrar()

    def pedir(self, metodo, ruta, cuerpo=None, cabeceras=None, timeout=30):
        c = http.client.HTTPConnection("127.0.0.1", self.puerto, timeout=timeout)
        try:
            c.request(metodo, ruta, body=cuerpo, headers=cabeceras or {})
            r = c.getresponse()
            return r.status, r.getheaders(), r.read()
        finally:
            c.close()

    def curl(self, *args, cuerpo=None):
        r = subprocess.run(["curl", "-sS", "-i", "--no-buffer"] + list(args), input=cuerpo,
                           capture_output=True, timeout=60)
        return r.returncode, r.stdout, r.stderr.decode()

    def url(self, ruta):
        return "http://127.0.0.1:%d%s" % (self.puerto, ruta)

    def lineas(self, n, segundos=10):
        fin = time.time() + segundos
        while True:
            t = self.agente.fichero_datos("registro.jsonl")
            lineas = [json.loads(l) for l in t.splitlines() if l]
            if len(lineas) >= n or time.time() > fin:
                return lineas
            time.sleep(0.05)


def cabecera(cabs, nombre):
    return [v for n, v in cabs if n.lower() == nombre.lower()]


class Arranque(unittest.TestCase):
    def test_banner_de_seis_lineas(self):
        with Pasarela({"QVL_MODO": "Bloquear"}) as p:
            self.assertTrue(p.agente.esperar_salida("apunta tu app"))
            lineas = p.agente.salida().splitlines()[:6]
            d = "127.0.0.1:%d" % p.puerto
            self.assertRegex(lineas[0], r"^Pasarela de IA de Quelvia \(.+\)$")
            self.assertEqual(lineas[1:], [
                "  escuchando : http://" + d,
                "  reenv\u00eda a  : %s (Anthropic) \u00b7 %s (OpenAI)" % (p.anthropic.url, p.openai.url),
                "  modo       : Bloquear  (registrar | avisar | bloquear; el panel puede cambiarlo)",
                "  registro   : " + os.path.join(p.agente.carpeta.datos, "registro.jsonl"),
                "  apunta tu app:  ANTHROPIC_BASE_URL=http://%s  o  OPENAI_BASE_URL=http://%s/v1" % (d, d),
            ])

    def test_puerto_ocupado(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            s.listen(1)
            puerto = s.getsockname()[1]
            a = Agente(["pasarela"], {"QVL_PUERTO": str(puerto)})
            try:
                self.assertEqual(a.proceso.wait(timeout=20), 1)
                self.assertIn("escuchando : http://127.0.0.1:%d" % puerto, a.salida())
                self.assertTrue(a.errores().startswith("error: "), a.errores())
            finally:
                a.parar()


class Reenvio(unittest.TestCase):
    def test_rutas_y_prefijo_sin_barra_doble(self):
        up = UpstreamFalso()
        try:
            with Pasarela(anthropic=up.url + "/proxy/") as p:
                for ruta in ("/v1/messages", "/v1/chat/completions", "/V1/COMPLETIONS",
                             "/v1/models?after=/responses", "/v1/models"):
                    estado, _, _ = p.pedir("POST", ruta, b"{}")
                    self.assertEqual(estado, 200, ruta)
                rutas_a = [r["ruta"] for r in up.peticiones()]
                rutas_o = [r["ruta"] for r in p.openai.peticiones()]
                self.assertEqual(rutas_a, ["/proxy/v1/messages", "/proxy/v1/models"])
                self.assertEqual(rutas_o, ["/v1/chat/completions", "/V1/COMPLETIONS",
                                           "/v1/models?after=/responses"])
        finally:
            up.cerrar()

    def test_cabeceras_hacia_arriba(self):
        with Pasarela() as p:
            codigo, salida, err = p.curl(
                p.url("/v1/messages"), "-d", "{}",
                "-H", "Accept-Encoding: gzip, br", "-H", "Connection: keep-alive, X-Propia",
                "-H", "Keep-Alive: timeout=5", "-H", "TE: trailers", "-H", "Trailers: x",
                "-H", "Upgrade: h2c", "-H", "Proxy-Authorization: Basic eA==",
                "-H", "x-api-key: sk-ant-prueba", "-H", "anthropic-version: 2023-06-01",
                "-H", "X-Propia: sigue", "-H", "x-doble: 1", "-H", "X-DOBLE: 2",
                "-H", "Content-Type: application/json", "-H", "Expect: 100-continue")
            self.assertEqual(codigo, 0, err)
            cabs = p.anthropic.peticiones()[0]["cabeceras"]
            nombres = [n.lower() for n, _ in cabs]
            for no in ("keep-alive", "te", "trailers", "upgrade", "proxy-authorization", "expect"):
                self.assertNotIn(no, nombres)
            self.assertEqual(cabecera(cabs, "Accept-Encoding"), ["identity"])
            self.assertEqual(cabecera(cabs, "X-Api-Key"), ["sk-ant-prueba"])
            self.assertEqual(cabecera(cabs, "Anthropic-Version"), ["2023-06-01"])
            self.assertEqual(cabecera(cabs, "X-Propia"), ["sigue"])
            self.assertEqual(cabecera(cabs, "X-Doble"), ["1", "2"])
            self.assertEqual(cabecera(cabs, "Content-Length"), ["2"])
            self.assertEqual(cabecera(cabs, "Host"), ["127.0.0.1:%d" % p.anthropic.puerto])
            self.assertEqual(p.anthropic.peticiones()[0]["cuerpo"], b"{}")

    def test_respuesta_plana_conserva_longitud_y_cabeceras(self):
        with Pasarela() as p:
            cuerpo = {"id": "m", "usage": {"input_tokens": 10, "output_tokens": 7}}
            p.anthropic.encolar(json_ok(cuerpo, estado=201, cabeceras=[("Request-Id", "r-1")]))
            estado, cabs, datos = p.pedir("POST", "/v1/messages", cuerpo_mensajes("hola"))
            self.assertEqual(estado, 201)
            self.assertEqual(json.loads(datos), cuerpo)
            self.assertEqual(cabecera(cabs, "Content-Length"), [str(len(datos))])
            self.assertEqual(cabecera(cabs, "Request-Id"), ["r-1"])
            self.assertEqual(cabecera(cabs, "X-Quelvia"), [])
            [l] = p.lineas(1)
            self.assertEqual(l["estado"], 201)
            self.assertEqual((l["tokensEntrada"], l["tokensSalida"]), (10, 7))

    def test_errores_del_upstream_pasan_igual(self):
        with Pasarela() as p:
            for estado in (429, 529):
                p.anthropic.encolar({"estado": estado, "cabeceras": [("Retry-After", "7")],
                                     "cuerpo": b'{"type":"error"}'})
                e, cabs, datos = p.pedir("POST", "/v1/messages", b"{}")
                self.assertEqual((e, datos, cabecera(cabs, "Retry-After")),
                                 (estado, b'{"type":"error"}', ["7"]))
            self.assertEqual([l["estado"] for l in p.lineas(2)], [429, 529])

    def test_redireccion_se_pasa_sin_seguirla(self):
        with Pasarela() as p:
            p.anthropic.encolar({"estado": 307, "cabeceras": [("Location", p.openai.url + "/x")]})
            e, cabs, _ = p.pedir("POST", "/v1/messages", b"{}", {"X-Api-Key": "secreta"})
            self.assertEqual(e, 307)
            self.assertEqual(cabecera(cabs, "Location"), [p.openai.url + "/x"])
            self.assertEqual(p.openai.peticiones(), [])

    def test_upstream_inalcanzable(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            muerto = "http://127.0.0.1:%d" % s.getsockname()[1]
        with ConsolaFalsa() as c, Pasarela({"QVL_CONSOLA_URL": c.url, "QVL_CLAVE": "k"},
                                           anthropic=muerto) as p:
            estado, cabs, datos = p.pedir("POST", "/v1/messages", cuerpo_mensajes("hola"))
            self.assertEqual(estado, 502)
            self.assertEqual(cabecera(cabs, "Content-Type"), ["application/json"])
            cuerpo = json.loads(datos)
            self.assertEqual(cuerpo["type"], "error")
            self.assertEqual(cuerpo["error"]["type"], "api_error")
            self.assertTrue(cuerpo["error"]["message"].startswith(
                "La pasarela no pudo contactar con la IA: "))
            self.assertEqual(list(datos.decode()), list(json.dumps(cuerpo, separators=(",", ":"),
                                                                   sort_keys=True, ensure_ascii=False)))
            [l] = p.lineas(1)
            self.assertEqual((l["resultado"], l["estado"]), ("error", 0))
            self.assertTrue(l["motivo"])
            p.agente.esperar_salida("] ok  ")  # console lines have a writer of their own
            self.assertIn("] ok  ", p.agente.salida())
            # An ok request afterwards proves the event channel works; the error sent none.
            time.sleep(0.5)
            self.assertEqual(c.esperar_eventos(1, 1.5), [])

    def test_upstream_que_no_responde(self):
        with Pasarela() as p:
            p.anthropic.encolar({"mudo": True})
            estado, _, datos = p.pedir("POST", "/v1/messages", b"{}")
            self.assertEqual(estado, 502)
            self.assertEqual(p.lineas(1)[0]["resultado"], "error")


class Flujo(unittest.TestCase):
    EVENTOS = [b'event: message_start\ndata: {"message":{"usage":{"input_tokens":25,"output_tokens":1}}}\n\n',
               b'event: content_block_delta\ndata: {"delta":{"text":"Hola"}}\n\n',
               b'event: message_delta\ndata: {"usage":{"output_tokens":15}}\n\n',
               b'event: message_stop\ndata: {}\n\n']

    @staticmethod
    def pedir_flujo(p):
        """Sends a streamed request through the gateway; gives the connection and its answer."""
        c = http.client.HTTPConnection("127.0.0.1", p.puerto, timeout=20)
        c.request("POST", "/v1/messages", body=cuerpo_mensajes("hola"),
                  headers={"Accept": "text/event-stream"})
        return c, c.getresponse()

    def test_primer_evento_llega_mientras_el_resto_espera(self):
        with Pasarela() as p:
            soltar = threading.Event()
            p.anthropic.encolar(sse(self.EVENTOS, soltar=soltar))
            c, r = self.pedir_flujo(p)
            self.assertEqual(r.status, 200)
            self.assertIsNone(r.getheader("Content-Length"))
            self.assertEqual(r.getheader("Transfer-Encoding"), "chunked")
            primero = r.read1(65536)
            while not primero.endswith(b"\n\n"):
                primero += r.read1(65536)
            # The upstream is still holding back events 2..4 at this point.
            self.assertFalse(soltar.is_set())
            self.assertEqual(primero, self.EVENTOS[0])
            soltar.set()
            self.assertEqual(primero + r.read(), b"".join(self.EVENTOS))
            c.close()
            [l] = p.lineas(1)
            self.assertEqual((l["tokensEntrada"], l["tokensSalida"]), (25, 15))

    def test_estado_llega_antes_del_primer_evento(self):
        # The gateway may hold a head back to send it with the first body bytes; a stream whose
        # upstream is still thinking must show its status all the same.
        with Pasarela() as p:
            antes = threading.Event()
            p.anthropic.encolar(sse(self.EVENTOS, antes=antes))
            c, r = self.pedir_flujo(p)
            self.assertFalse(antes.is_set())
            self.assertEqual(r.status, 200)
            self.assertEqual(r.getheader("Content-Type"), "text/event-stream")
            antes.set()
            self.assertEqual(r.read(), b"".join(self.EVENTOS))
            c.close()

    def test_corte_a_mitad_del_flujo(self):
        with Pasarela() as p:
            p.anthropic.encolar(sse(self.EVENTOS, cortar_tras=2))
            codigo, salida, err = p.curl(p.url("/v1/messages"), "-d", "{}")
            self.assertEqual(codigo, 18, err)  # curl: transfer closed with outstanding read data
            self.assertIn(self.EVENTOS[1], salida)
            [l] = p.lineas(1)
            self.assertEqual((l["estado"], l["resultado"], l["tokensEntrada"]), (200, "ok", 25))

    def test_cliente_que_cuelga_para_la_transferencia(self):
        with Pasarela() as p:
            eventos = [self.EVENTOS[0]] + [b"data: x\n\n"] * 200
            p.anthropic.encolar(sse(eventos, pausa=0.1))
            s = socket.create_connection(("127.0.0.1", p.puerto))
            s.sendall(b"POST /v1/messages HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}")
            # The head and the first event may arrive in separate segments: read until the
            # event shows or the stream stops giving bytes.
            s.settimeout(10)
            recibido = b""
            while b"message_start" not in recibido:
                parte = s.recv(65536)
                if not parte:
                    break
                recibido += parte
            self.assertIn(b"message_start", recibido)
            s.close()
            # The record is written when the relay stops, long before the 20 s stream would end.
            [l] = p.lineas(1, segundos=10)
            self.assertEqual(l["tokensEntrada"], 25)
            self.assertLess(p.anthropic.esperar_enviados(1000, 1), 150)


class Inspeccion(unittest.TestCase):
    def test_aviso_con_datos_y_linea_de_registro(self):
        with ConsolaFalsa() as c, Pasarela({"QVL_CONSOLA_URL": c.url, "QVL_CLAVE": "k",
                                            "QVL_MODO": "registrar"}) as p:
            cuerpo = json.dumps({"model": "claude-x", "system": [{"type": "text", "text": "sys"}],
                                 "messages": [{"role": "user", "content": "DNI %s y %s" % (DNI, DNI)},
                                              {"role": "user", "content": [{"type": "tool_result",
                                               "content": [{"type": "text", "text": "ok"}]}]}]})
            estado, cabs, _ = p.pedir("POST", "/v1/messages?beta=true", cuerpo.encode(),
                                      {"User-Agent": "claude-cli/1.0.0 (external, cli)"})
            self.assertEqual(estado, 200)
            self.assertEqual(cabecera(cabs, "X-Quelvia"), ["aviso-datos-sensibles"])
            [l] = p.lineas(1)
            self.assertEqual(list(l.keys()), CLAVES)
            texto = "sys\nDNI %s y %s\nok" % (DNI, DNI)
            [nombre] = l["datosSensibles"].keys()
            self.assertEqual(l, {"app": "Claude Code", "caracteres": len(texto),
                                 "datosSensibles": {nombre: 2}, "estado": 200, "hora": l["hora"],
                                 "mensajes": 2, "metodo": "POST", "modelo": "claude-x",
                                 "modo": "registrar", "motivo": "", "resultado": "avisado",
                                 "ruta": "/v1/messages?beta=true", "tokensEntrada": 1,
                                 "tokensSalida": 1})
            self.assertRegex(l["hora"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
            consola = ("[%s] aviso  Claude Code \u2192 claude-x  (2 msg, %d car)  %sx2\n"
                       % (l["hora"], len(texto), nombre))
            p.agente.esperar_salida(consola)
            self.assertIn(consola, p.agente.salida())
            [e] = c.esperar_eventos(1)
            self.assertEqual(e, {"fecha": l["hora"], "sitio": "127.0.0.1", "origen": "pasarela",
                                 "accion": "avisado", "hallazgos": {nombre: 2},
                                 "motivos": "Claude Code \u00b7 claude-x"})

    def test_bloqueo_local(self):
        with ConsolaFalsa() as c, Pasarela({"QVL_CONSOLA_URL": c.url, "QVL_CLAVE": "k",
                                            "QVL_MODO": "bloquear"}) as p:
            estado, cabs, datos = p.pedir("POST", "/v1/messages", cuerpo_mensajes("DNI " + DNI))
            self.assertEqual(estado, 403)
            self.assertEqual(cabecera(cabs, "X-Quelvia"), ["bloqueado"])
            self.assertEqual(cabecera(cabs, "Content-Type"), ["application/json"])
            [l] = p.lineas(1)
            [nombre] = l["datosSensibles"]
            self.assertEqual(datos.decode(), BLOQUEO % nombre)
            self.assertEqual((l["resultado"], l["motivo"], l["estado"], l["tokensEntrada"],
                              l["tokensSalida"]), ("bloqueado", nombre, 0, 0, 0))
            self.assertEqual(p.anthropic.peticiones(), [])
            p.agente.esperar_salida("] BLOQUEADO  ")
            self.assertIn("] BLOQUEADO  ", p.agente.salida())
            [e] = c.esperar_eventos(1)
            self.assertEqual((e["accion"], e["hallazgos"]), ("bloqueado", {nombre: 1}))
            # Without findings it goes through, and a body that is not JSON is never inspected.
            self.assertEqual(p.pedir("POST", "/v1/messages", cuerpo_mensajes("hola"))[0], 200)
            self.assertEqual(p.pedir("POST", "/v1/messages", b"DNI " + DNI.encode())[0], 200)
            self.assertEqual(p.anthropic.peticiones()[1]["cuerpo"], b"DNI " + DNI.encode())

    def test_solo_salud_bloquea_y_la_nombra(self):
        with Pasarela({"QVL_MODO": "bloquear"}) as p:
            estado, _, datos = p.pedir("POST", "/v1/messages",
                                       cuerpo_mensajes("tengo diabetes y c\u00e1ncer"))
            self.assertEqual(estado, 403)
            self.assertIn("Posibles datos de salud", json.loads(datos)["error"]["message"])

    def test_modo_de_la_politica(self):
        casos = [({"modo": "bloquear"}, "avisar", 403),
                 ({"modo": "BLOQUEAR"}, "bloquear", 200),
                 ({"modo": ""}, "bloquear", 403),
                 ({"modo": "registrar"}, "bloquear", 200)]
        for politica, local, esperado in casos:
            with ConsolaFalsa(politica=politica) as c, Pasarela(
                    {"QVL_CONSOLA_URL": c.url, "QVL_CLAVE": "k", "QVL_MODO": local}) as p:
                self.assertIsNotNone(c.esperar_peticion("/api/ingesta/config"))
                # The console has been asked; the agent applies its answer a moment later, later
                # still on a busy machine: ask until the answer expected comes, within a limit.
                fin = time.time() + 10
                while True:
                    estado, _, _ = p.pedir("POST", "/v1/messages", cuerpo_mensajes("DNI " + DNI))
                    if estado == esperado or time.time() > fin:
                        break
                    time.sleep(0.1)
                # Where the answer expected is also the local mode's own (an empty mode), the
                # first one proves nothing about the policy: once more after it has been applied.
                time.sleep(0.5)
                estado, _, _ = p.pedir("POST", "/v1/messages", cuerpo_mensajes("DNI " + DNI))
                self.assertEqual(estado, esperado, (politica, local))

    def test_api_de_respuestas_se_inspecciona(self):
        with Pasarela({"QVL_MODO": "bloquear"}) as p:
            for cuerpo in ({"model": "gpt", "input": "mi DNI es " + DNI},
                           {"model": "gpt", "instructions": "DNI " + DNI, "input": "hola"},
                           {"model": "gpt", "input": [{"type": "function_call_output",
                                                       "call_id": "c", "output": "DNI " + DNI}]}):
                estado, _, _ = p.pedir("POST", "/v1/responses", json.dumps(cuerpo).encode())
                self.assertEqual(estado, 403, cuerpo)
            self.assertEqual(p.openai.peticiones(), [])

    def test_get_sin_cuerpo_y_qvl(self):
        with Pasarela() as p:
            estado, _, _ = p.pedir("GET", "/v1/models", None, {"X-App": "Mi App"})
            self.assertEqual(estado, 200)
            self.assertEqual(p.pedir("GET", "/qvl/salud")[0], 200)
            self.assertEqual(p.pedir("GET", "/QVL/salud")[0], 200)
            lineas = p.lineas(2)
            self.assertEqual([(l["metodo"], l["ruta"], l["modelo"], l["mensajes"], l["caracteres"],
                               l["app"], l["resultado"]) for l in lineas],
                             [("GET", "/v1/models", "?", 0, 0, "Mi App", "ok"),
                              ("GET", "/QVL/salud", "?", 0, 0, "desconocida", "ok")])
            self.assertEqual([r["ruta"] for r in p.anthropic.peticiones()],
                             ["/v1/models", "/QVL/salud"])

    def test_concurrentes_dan_lineas_enteras(self):
        with Pasarela() as p:
            n = 24
            hilos = [threading.Thread(target=p.pedir, args=("POST", "/v1/messages",
                                                            cuerpo_mensajes("x" * 5000 + str(i))))
                     for i in range(n)]
            for h in hilos:
                h.start()
            for h in hilos:
                h.join()
            lineas = p.lineas(n)
            self.assertEqual(len(lineas), n)
            self.assertEqual(sorted(l["caracteres"] for l in lineas),
                             sorted(5000 + len(str(i)) for i in range(n)))


class Limites(unittest.TestCase):
    def test_cuerpo_de_mas_de_64_mib(self):
        with Pasarela() as p:
            s = socket.create_connection(("127.0.0.1", p.puerto), timeout=20)
            s.sendall(b"POST /v1/messages HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                      b"Content-Length: %d\r\n\r\n{\"model\":" % (64 * 1024 * 1024 + 1))
            respuesta = leer_hasta_cierre(s)
            s.close()
            cab, _, cuerpo = respuesta.partition(b"\r\n\r\n")
            self.assertTrue(cab.startswith(b"HTTP/1.1 413 "), cab)
            e = json.loads(cuerpo)
            self.assertEqual((e["type"], e["error"]["type"]), ("error", "request_too_large"))
            self.assertEqual(p.anthropic.peticiones(), [])
            # Exactly at the cap it is read and forwarded.
            relleno = b" " * (64 * 1024 * 1024 - 2)
            self.assertEqual(p.pedir("POST", "/v1/messages", b"{" + relleno + b"}")[0], 200)
            self.assertEqual(len(p.anthropic.peticiones()[0]["cuerpo"]), 64 * 1024 * 1024)

    def test_expect_100_continue_y_keep_alive(self):
        with Pasarela() as p:
            codigo, salida, err = p.curl(p.url("/v1/messages"), "-H", "Expect: 100-continue",
                                         "-d", "{}", p.url("/v1/messages"), "-d", "{}")
            self.assertEqual(codigo, 0, err)
            self.assertEqual(salida.count(b"HTTP/1.1 100 Continue"), 2)
            self.assertEqual(salida.count(b"HTTP/1.1 200 OK"), 2)
            self.assertEqual(len(p.anthropic.peticiones()), 2)


if __name__ == "__main__":
    unittest.main()
