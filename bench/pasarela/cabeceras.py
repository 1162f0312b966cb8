#!/usr/bin/python3
"""CPU the gateway spends on one AI request with many small header fields: the request is sent
with N short fields of distinct names ("x<hex>:1") to the running gateway, which forwards it
(or refuses it) to a raw upstream on 127.0.0.1 that reads the head and answers 200. The figure is the gateway
process's user+system CPU time for that one request, read from /proc before and after, with the
status the client got.

    /usr/bin/python3 bench/pasarela/cabeceras.py [--binario PATH] [N ...]

Only 127.0.0.1 is used; the gateway is started on a free port and stopped at the end.
"""
import argparse
import os
import socket
import sys
import threading
import time

RAIZ = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(RAIZ, "tests", "e2e"))
import arnes  # noqa: E402


def cpu(pid):
    with open("/proc/%d/stat" % pid) as f:
        campos = f.read().rsplit(")", 1)[1].split()
    return (int(campos[11]) + int(campos[12])) / os.sysconf("SC_CLK_TCK")


class UpstreamCrudo:
    """Reads each request's head and body and answers 200, whatever the head holds."""

    def __init__(self):
        self.s = socket.socket()
        self.s.bind(("127.0.0.1", 0))
        self.s.listen(8)
        self.url = "http://127.0.0.1:%d" % self.s.getsockname()[1]
        threading.Thread(target=self._aceptar, daemon=True).start()

    def _aceptar(self):
        while True:
            try:
                c, _ = self.s.accept()
            except OSError:
                return
            threading.Thread(target=self._atender, args=(c,), daemon=True).start()

    @staticmethod
    def _atender(c):
        datos = b""
        with c:
            while b"\r\n\r\n" not in datos:
                d = c.recv(65536)
                if not d:
                    return
                datos += d
            cab, _, resto = datos.partition(b"\r\n\r\n")
            largo = 0
            for linea in cab.split(b"\r\n"):
                if linea.lower().startswith(b"content-length:"):
                    largo = int(linea.split(b":", 1)[1])
            while len(resto) < largo:
                d = c.recv(65536)
                if not d:
                    return
                resto += d
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}")


def pedir(puerto, n):
    cuerpo = b'{"model":"m","messages":[{"role":"user","content":"hola"}]}'
    cab = [b"POST /v1/messages HTTP/1.1", b"Host: 127.0.0.1", b"Content-Type: application/json",
           b"Content-Length: %d" % len(cuerpo)]
    cab += [b"x%x:1" % i for i in range(n)]  # distinct names, as short as they come
    peticion = b"\r\n".join(cab) + b"\r\n\r\n" + cuerpo
    with socket.create_connection(("127.0.0.1", puerto), timeout=120) as s:
        s.sendall(peticion)
        s.shutdown(socket.SHUT_WR)
        respuesta = arnes.leer_hasta_cierre(s)
    return respuesta.split(b"\r\n", 1)[0].decode(errors="replace"), len(peticion)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binario", default=arnes.BINARIO)
    ap.add_argument("n", nargs="*", type=int, default=[1000, 20000, 80000])
    args = ap.parse_args()
    arnes.BINARIO = args.binario
    up = UpstreamCrudo()
    puerto = arnes.puerto_libre()
    env = {"QVL_PUERTO": str(puerto), "QVL_SIN_DNS": "1", "ANTHROPIC_UPSTREAM": up.url}
    with arnes.Agente(["pasarela"], env, esperar=puerto) as a:
        pid = a.proceso.pid
        for n in args.n:
            antes = cpu(pid)
            t = time.time()
            estado, bytes_ = pedir(puerto, n)
            time.sleep(0.2)  # the record is written after the answer
            print("%6d campos  %8d bytes  cpu %6.2f s  reloj %6.2f s  %s"
                  % (n, bytes_, cpu(pid) - antes, time.time() - t, estado))


if __name__ == "__main__":
    main()
