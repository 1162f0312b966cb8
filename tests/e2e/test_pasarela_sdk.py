"""The official AI SDKs from npm (Anthropic's and OpenAI's) talking to a fake provider through the
gateway: a plain and a streamed call each go through unchanged, and a blocked call surfaces in
the SDK as a permission error. Skipped when the clients are not installed
(scripts/install-test-clients.sh)."""
import json
import os
import shutil
import subprocess
import unittest

from test_pasarela import DNI, Pasarela
from upstream import json_ok, sse

CLIENTES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clientes")
NODE = shutil.which("node")
INSTALADOS = NODE and os.path.isdir(os.path.join(CLIENTES, "node_modules", "openai"))


def sse_anthropic(partes):
    ev = [("message_start", {"type": "message_start", "message": {
              "id": "msg_1", "type": "message", "role": "assistant", "model": "claude-prueba",
              "content": [], "stop_reason": None, "stop_sequence": None,
              "usage": {"input_tokens": 12, "output_tokens": 1}}}),
          ("content_block_start", {"type": "content_block_start", "index": 0,
                                   "content_block": {"type": "text", "text": ""}})]
    ev += [("content_block_delta", {"type": "content_block_delta", "index": 0,
                                    "delta": {"type": "text_delta", "text": t}}) for t in partes]
    ev += [("content_block_stop", {"type": "content_block_stop", "index": 0}),
           ("message_delta", {"type": "message_delta", "delta": {"stop_reason": "end_turn",
                                                                 "stop_sequence": None},
                              "usage": {"output_tokens": 9}}),
           ("message_stop", {"type": "message_stop"})]
    return [("event: %s\ndata: %s\n\n" % (n, json.dumps(d))).encode() for n, d in ev]


def sse_openai(partes):
    trozos = [{"id": "c1", "object": "chat.completion.chunk", "created": 1, "model": "gpt-prueba",
               "choices": [{"index": 0, "delta": {"content": t}, "finish_reason": None}]}
              for t in partes]
    return [("data: %s\n\n" % json.dumps(t)).encode() for t in trozos] + [b"data: [DONE]\n\n"]


MENSAJE = {"id": "msg_1", "type": "message", "role": "assistant", "model": "claude-prueba",
           "content": [{"type": "text", "text": "Hola desde arriba"}], "stop_reason": "end_turn",
           "stop_sequence": None, "usage": {"input_tokens": 12, "output_tokens": 4}}
COMPLETADO = {"id": "c1", "object": "chat.completion", "created": 1, "model": "gpt-prueba",
              "choices": [{"index": 0, "message": {"role": "assistant", "content": "Hola desde arriba"},
                           "finish_reason": "stop"}],
              "usage": {"prompt_tokens": 12, "completion_tokens": 4, "total_tokens": 16}}


@unittest.skipUnless(INSTALADOS, "clientes npm sin instalar")
class SDK(unittest.TestCase):
    def llamar(self, p, sdk, modo, texto):
        base = p.url("") if sdk == "anthropic" else p.url("/v1")
        r = subprocess.run([NODE, os.path.join(CLIENTES, "cliente.mjs"), sdk, modo, base, texto],
                           capture_output=True, timeout=60, cwd=CLIENTES)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return json.loads(r.stdout.decode().strip().splitlines()[-1])

    def test_llamadas_plana_y_en_flujo(self):
        with Pasarela() as p:
            p.anthropic.encolar(json_ok(MENSAJE))
            p.anthropic.encolar(sse(sse_anthropic(["Hola ", "desde ", "arriba"]), pausa=0.05))
            p.openai.encolar(json_ok(COMPLETADO))
            p.openai.encolar(sse(sse_openai(["Hola ", "desde ", "arriba"]), pausa=0.05))
            for sdk in ("anthropic", "openai"):
                for modo in ("plano", "flujo"):
                    r = self.llamar(p, sdk, modo, "hola")
                    self.assertEqual(r.get("texto"), "Hola desde arriba", (sdk, modo, r))
            rutas = [x["ruta"] for x in p.anthropic.peticiones()] + \
                    [x["ruta"] for x in p.openai.peticiones()]
            self.assertEqual(rutas, ["/v1/messages"] * 2 + ["/v1/chat/completions"] * 2)
            lineas = p.lineas(4)
            # The OpenAI stream of the fake carries no usage, so it counts nothing.
            self.assertEqual([(l["resultado"], l["estado"], l["tokensEntrada"], l["tokensSalida"])
                              for l in lineas],
                             [("ok", 200, 12, 4), ("ok", 200, 12, 9), ("ok", 200, 12, 4),
                              ("ok", 200, 0, 0)])

    def test_bloqueo_como_error_de_permiso(self):
        with Pasarela({"QVL_MODO": "bloquear"}) as p:
            for sdk in ("anthropic", "openai"):
                r = self.llamar(p, sdk, "plano", "mi DNI es " + DNI)
                self.assertTrue(r.get("permiso"), r)
                self.assertEqual(r["status"], 403)
                self.assertTrue(r["mensaje"].startswith("Quelvia ha bloqueado este env\u00edo: "), r)
            self.assertEqual(p.anthropic.peticiones() + p.openai.peticiones(), [])


if __name__ == "__main__":
    unittest.main()
