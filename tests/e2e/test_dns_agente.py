"""The DNS filter under `agente`: started beside the gateway, and when its port is taken the
agent warns and the gateway keeps serving."""
import socket
import time
import unittest

from arnes import Agente, esperar_puerto, puerto_libre

AVISO = ["       La pasarela sigue funcionando. Cambia el puerto con QVL_DNS_PUERTO=5354",
         "       o desactiva el DNS con QVL_SIN_DNS=1."]


def responde_http(puerto):
    """True when something on the port answers an HTTP request with an HTTP status line."""
    with socket.create_connection(("127.0.0.1", puerto), timeout=10) as s:
        s.sendall(b"GET /qvl/salud HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        return s.recv(16).startswith(b"HTTP/1.1 ")


class Agente_(unittest.TestCase):
    def test_puerto_dns_ocupado(self):
        p_dns, p_http = puerto_libre(), puerto_libre()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as ocupado:
            ocupado.bind(("127.0.0.1", p_dns))
            env = {"QVL_DNS_PUERTO": str(p_dns), "QVL_PUERTO": str(p_http)}
            with Agente(["agente"], env) as a:
                self.assertTrue(a.esperar_salida("QVL_SIN_DNS=1.", errores=True), a.errores())
                lineas = a.errores().splitlines()
                self.assertEqual(len(lineas), 3, lineas)
                self.assertRegex(lineas[0], r"^Aviso: el filtro DNS no arrancó \(escuchar udp "
                                            r"127\.0\.0\.1:%d: .+\)\.$" % p_dns)
                self.assertEqual(lineas[1:], AVISO)
                self.assertIsNone(a.proceso.poll())  # still running
                esperar_puerto(p_http, proceso=a.proceso)
                self.assertTrue(responde_http(p_http))

    def test_filtro_junto_a_la_pasarela(self):
        p_dns, p_http = puerto_libre(), puerto_libre()
        env = {"QVL_DNS_PUERTO": str(p_dns), "QVL_PUERTO": str(p_http), "DNS_UPSTREAM": "127.0.0.1",
               "DNS_UPSTREAM_PUERTO": "9", "QVL_MODO": "bloquear"}
        with Agente(["agente"], env, esperar=p_dns) as a:
            # The filter answers a blocked name itself (no upstream needed).
            q = (b"\x00\x07\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                 b"\x03api\x06openai\x03com\x00\x00\x01\x00\x01")
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.settimeout(5)
                s.sendto(q, ("127.0.0.1", p_dns))
                r = s.recv(512)
            self.assertEqual(r[:4], b"\x00\x07\x81\x03")
            self.assertTrue(a.esperar_salida("BLOQUEADO  ia-api  api.openai.com (A)"))
            self.assertNotIn("Aviso: el filtro DNS", a.errores())

    def test_sin_dns(self):
        p_dns, p_http = puerto_libre(), puerto_libre()
        env = {"QVL_DNS_PUERTO": str(p_dns), "QVL_PUERTO": str(p_http), "QVL_SIN_DNS": "0"}
        with Agente(["agente"], env, esperar=p_http) as a:
            time.sleep(0.5)
            self.assertNotIn("Filtro DNS de Quelvia", a.salida())
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", p_dns), timeout=2).close()


if __name__ == "__main__":
    unittest.main()
