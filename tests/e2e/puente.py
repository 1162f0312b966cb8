"""A way into a network namespace without a network: a client started with `unshare -n` sees
only its own loopback, so it cannot reach the internet, nor the gateway on the host's
127.0.0.1. A Unix socket on the file system crosses that boundary: outside, `Salida` accepts on
a socket file and connects each client to a TCP port of 127.0.0.1; inside, this script (run as
`unshare -n python3 puente.py SOCKET PUERTO -- command ...`) brings up the loopback, accepts on
127.0.0.1:PUERTO, relays each connection to the socket file, runs the command and exits with
its status."""
import os
import socket
import subprocess
import sys
import threading


def _copiar(origen, destino):
    try:
        while True:
            datos = origen.recv(65536)
            if not datos:
                break
            destino.sendall(datos)
    except OSError:
        pass
    finally:
        for s in (destino, origen):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def _unir(a, b):
    for x, y in ((a, b), (b, a)):
        threading.Thread(target=_copiar, args=(x, y), daemon=True).start()


def _aceptar(servidor, conectar):
    while True:
        try:
            cliente, _ = servidor.accept()
        except OSError:
            return
        try:
            otro = conectar()
        except OSError:
            cliente.close()
            continue
        _unir(cliente, otro)


class Salida:
    """Outside the namespace: a socket file whose connections go to 127.0.0.1:puerto."""

    def __init__(self, ruta, puerto):
        self.ruta = ruta
        self._s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._s.bind(ruta)
        self._s.listen(16)
        threading.Thread(target=_aceptar, daemon=True, args=(
            self._s, lambda: socket.create_connection(("127.0.0.1", puerto)))).start()

    def cerrar(self):
        self._s.close()
        try:
            os.unlink(self.ruta)
        except OSError:
            pass


def _dentro(ruta, puerto, orden):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", puerto))
    s.listen(16)

    def conectar():
        u = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        u.connect(ruta)
        return u

    threading.Thread(target=_aceptar, args=(s, conectar), daemon=True).start()
    return subprocess.run(orden).returncode


if __name__ == "__main__":
    corte = sys.argv.index("--")
    sys.exit(_dentro(sys.argv[1], int(sys.argv[2]), sys.argv[corte + 1:]))
