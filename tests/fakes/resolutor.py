"""A fake upstream DNS resolver on 127.0.0.1, UDP and TCP on the same port.

It records every message as received, with its transport, and answers by name:

    from resolutor import ResolutorFalso
    with ResolutorFalso(callar={"lento.example"}) as r:
        env = {"DNS_UPSTREAM": "127.0.0.1", "DNS_UPSTREAM_PUERTO": str(r.puerto)}
        ...
        r.recibidas()        # [("udp", b"..."), ("tcp", b"...")] (TCP without the length prefix)
        r.respuestas()       # the bytes it sent back, in the same way

Behaviours, chosen by the question's name (lower case, without the final dot):
- by default an A question gets one A record, 192.0.2.1, and any other type an empty answer;
- `callar`: no answer at all (UDP) / the connection held open and silent (TCP);
- `cortar`: over TCP, one byte of the length prefix and then the connection is closed;
- `retraso`: {name: seconds} before answering (UDP answers come from a thread of their own);
- `grande`: over UDP an empty answer with TC set, over TCP an answer with TXT records of
  about 6000 bytes (so a real client falls back to TCP);
- `enorme`: the same 6000-byte answer over both transports, without TC, as a resolver that
  trusts a large EDNS buffer sends it (longer than the 4096 bytes the filter relays by UDP);
- a message without a readable question is answered with the same bytes, QR set.
"""
import socket
import struct
import threading
import time

A_FIJA = bytes([192, 0, 2, 1])
# A fake must not be made to hold more than one DNS message per read.
MAX_MENSAJE = 65535


def leer_pregunta(msg):
    """(name, qtype, end of question) or None; same reading as the filter's."""
    if len(msg) < 12:
        return None
    pos, etiquetas = 12, []
    while pos < len(msg):
        b = msg[pos]
        if b == 0:
            pos += 1
            break
        if b & 0xC0:
            pos += 2
            break
        if pos + 1 + b > len(msg):
            break
        etiquetas.append(msg[pos + 1:pos + 1 + b])
        pos += 1 + b
    if len(msg) < pos + 4:
        return None
    return b".".join(etiquetas), struct.unpack(">H", msg[pos:pos + 2])[0], pos + 4


def respuesta(msg, registros=b"", cuantos=0, tc=False, rcode=0):
    """An answer to `msg`: its ID, QR and RD, the first question, `cuantos` records."""
    p = leer_pregunta(msg)
    fin = p[2] if p else 12
    banderas = 0x8000 | (0x0100 & struct.unpack(">H", msg[2:4])[0]) | 0x0080 | rcode
    if tc:
        banderas |= 0x0200
    return msg[:2] + struct.pack(">HHHHH", banderas, 1, cuantos, 0, 0) + msg[12:fin] + registros


def registro_a(ip=A_FIJA):
    return b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + ip


def registros_txt(total=6000):
    out, n = b"", 0
    while len(out) < total:
        texto = bytes([65 + n % 26]) * 200
        rdata = bytes([len(texto)]) + texto
        out += b"\xc0\x0c" + struct.pack(">HHIH", 16, 1, 60, len(rdata)) + rdata
        n += 1
    return out, n


class ResolutorFalso:
    def __init__(self, callar=(), cortar=(), retraso=None, grande=(), enorme=()):
        self.callar = {n.lower() for n in callar}
        self.cortar = {n.lower() for n in cortar}
        self.retraso = {k.lower(): v for k, v in (retraso or {}).items()}
        self.grande = {n.lower() for n in grande}
        self.enorme = {n.lower() for n in enorme}
        self._lock = threading.Lock()
        self._recibidas = []
        self._respuestas = []
        self._abiertas = []
        self._fin = False
        self.udp, self.tcp = self._abrir()
        self.puerto = self.udp.getsockname()[1]
        for destino in (self._servir_udp, self._servir_tcp):
            threading.Thread(target=destino, daemon=True).start()

    def _abrir(self):
        for _ in range(50):
            u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            u.bind(("127.0.0.1", 0))
            t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                t.bind(("127.0.0.1", u.getsockname()[1]))
            except OSError:
                u.close()
                t.close()
                continue
            t.listen(64)
            return u, t
        raise RuntimeError("sin puerto libre para el resolutor falso")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cerrar()

    def cerrar(self):
        self._fin = True
        for s in [self.udp, self.tcp] + self._abiertas:
            try:
                # A thread blocked in accept or recv keeps a closed socket alive; shutdown
                # wakes it, so the port is really gone when this returns.
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            try:
                s.close()
            except OSError:
                pass

    def recibidas(self):
        with self._lock:
            return list(self._recibidas)

    def respuestas(self):
        with self._lock:
            return list(self._respuestas)

    def _anotar(self, lista, transporte, msg):
        with self._lock:
            lista.append((transporte, msg))

    def _contestar(self, msg, transporte):
        """(what to do, answer bytes): what is 'responder', 'callar' or 'cortar'."""
        p = leer_pregunta(msg)
        if p is None:
            return "responder", msg[:2] + bytes([msg[2] | 0x80]) + msg[3:] if len(msg) >= 3 else msg
        nombre = p[0].decode("latin-1").lower()
        if nombre in self.callar:
            return "callar", b""
        if nombre in self.cortar and transporte == "tcp":
            return "cortar", b""
        if nombre in self.retraso:
            time.sleep(self.retraso[nombre])
        if nombre in self.grande:
            if transporte == "udp":
                return "responder", respuesta(msg, tc=True)
            regs, n = registros_txt()
            return "responder", respuesta(msg, regs, n)
        if nombre in self.enorme:
            regs, n = registros_txt()
            return "responder", respuesta(msg, regs, n)
        if p[1] == 1:
            return "responder", respuesta(msg, registro_a(), 1)
        return "responder", respuesta(msg)

    def _servir_udp(self):
        while not self._fin:
            try:
                msg, de = self.udp.recvfrom(MAX_MENSAJE)
            except OSError:
                return
            if self._fin or de is None:
                return  # woken by cerrar()
            self._anotar(self._recibidas, "udp", msg)
            threading.Thread(target=self._atender_udp, args=(msg, de), daemon=True).start()

    def _atender_udp(self, msg, de):
        que, r = self._contestar(msg, "udp")
        if que != "responder":
            return
        self._anotar(self._respuestas, "udp", r)
        try:
            self.udp.sendto(r, de)
        except OSError:
            pass  # closed while a delayed answer waited

    def _servir_tcp(self):
        while not self._fin:
            try:
                c, _ = self.tcp.accept()
            except OSError:
                return
            with self._lock:
                self._abiertas.append(c)
            threading.Thread(target=self._atender_tcp, args=(c,), daemon=True).start()

    @staticmethod
    def _leer_n(c, n):
        datos = b""
        while len(datos) < n:
            trozo = c.recv(n - len(datos))
            if not trozo:
                return None
            datos += trozo
        return datos

    def _atender_tcp(self, c):
        try:
            pre = self._leer_n(c, 2)
            if pre is None:
                return
            msg = self._leer_n(c, struct.unpack(">H", pre)[0])
            if msg is None:
                return
            self._anotar(self._recibidas, "tcp", msg)
            que, r = self._contestar(msg, "tcp")
            if que == "callar":
                time.sleep(30)  # held open; closed by cerrar() or when the test ends
                return
            if que == "cortar":
                c.sendall(b"\x00")
                return
            self._anotar(self._respuestas, "tcp", r)
            c.sendall(struct.pack(">H", len(r)) + r)
        except OSError:
            pass
        finally:
            c.close()
