#!/usr/bin/python3
"""Load comparison of the DNS filter, side by side in one run, all on 127.0.0.1 (stops by
itself). Needs dnsperf and dnsmasq (Debian) and a built quelvia-agente:

    /usr/bin/python3 bench/dns/carga_dns.py [--binario build/bench/cmd/agente/quelvia-agente]
                                            [--segundos 10]

1. Throughput (dnsperf, 100 outstanding) of
   - the upstream alone: dnsmasq answering every name at once from local data;
   - dnsmasq as a forwarder in front of it without a cache, with a few address=/…/ blocks;
   - the filter in mode "bloquear" in front of it, logging on;
   with a mix of mostly ordinary names and some AI names. Ratios to the upstream alone.
2. Latency (average, p99) of each at a fixed 2000 queries per second.
3. A slow upstream: the filter in front of a fake resolver that never answers one name;
   latency of the other names with and without that name in the mix.
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

AQUI = os.path.dirname(os.path.abspath(__file__))
RAIZ = os.path.normpath(os.path.join(AQUI, "..", ".."))
sys.path.insert(0, os.path.join(RAIZ, "tests", "fakes"))
from resolutor import ResolutorFalso  # noqa: E402

NOMBRES_IA = ["api.openai.com", "api.anthropic.com", "chatgpt.com", "claude.ai",
              "generativelanguage.googleapis.com", "api.mistral.ai", "www.perplexity.ai",
              "copilot.microsoft.com"]


def puerto_libre():
    for _ in range(50):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
            u.bind(("127.0.0.1", 0))
            p = u.getsockname()[1]
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as t:
                t.bind(("127.0.0.1", p))
            return p
        except OSError:
            continue
    raise RuntimeError("sin puerto libre")


def mezcla(ruta, total=2000, cada_ia=10, lento=None, cada_lento=5):
    """One AI name every `cada_ia` lines (blocked by both filters), the rest ordinary."""
    with open(ruta, "w") as f:
        for i in range(total):
            if lento and i % cada_lento == 0:
                f.write("%s A\n" % lento)
            elif i % cada_ia == 0:
                f.write("%s %s\n" % (NOMBRES_IA[(i // cada_ia) % len(NOMBRES_IA)], "A" if i % 20 else "AAAA"))
            else:
                f.write("host%d.example.net A\n" % i)


def esperar_udp(puerto, segundos=10):
    q = b"\x00\x01\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x05sonda\x07example\x00\x00\x01\x00\x01"
    fin = time.time() + segundos
    while time.time() < fin:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(0.2)
            s.sendto(q, ("127.0.0.1", puerto))
            try:
                s.recv(512)
                return
            except OSError:
                time.sleep(0.1)
    raise TimeoutError("puerto %d sin respuesta" % puerto)


def dnsmasq(puerto, extra, tmp, nombre):
    args = ["dnsmasq", "-k", "--conf-file=/dev/null", "--port=%d" % puerto,
            "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
            "--cache-size=0", "--pid-file=", "--log-facility=" + os.path.join(tmp, nombre + ".log")]
    return subprocess.Popen(args + extra, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def dnsperf(puerto, datos, segundos, qps=None, detalle=False, en_vuelo=100):
    args = ["dnsperf", "-s", "127.0.0.1", "-p", str(puerto), "-d", datos, "-l", str(segundos),
            "-q", str(en_vuelo), "-t", "2"]
    if qps:
        args += ["-Q", str(qps)]
    if detalle:
        args.append("-v")
    out = subprocess.run(args, capture_output=True, text=True, timeout=segundos + 60).stdout
    r = {"qps": float(re.search(r"Queries per second:\s+([\d.]+)", out).group(1)),
         "perdidas": re.search(r"Queries lost:\s+(\d+)", out).group(1)}
    if detalle:
        filas = re.findall(r"^> \w+ (\S+) \S+ ([\d.]+)$", out, re.M)
        r["filas"] = [(n, float(s)) for n, s in filas]
    return r


def latencias(filas, excluir=None):
    v = sorted(s for n, s in filas if n != excluir)
    if not v:
        return "sin datos"
    p99 = v[min(len(v) - 1, int(len(v) * 0.99))]
    return "media %.3f ms, p99 %.3f ms (%d respuestas)" % (sum(v) / len(v) * 1000, p99 * 1000, len(v))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binario", default=os.path.join(RAIZ, "build", "bench", "cmd", "agente", "quelvia-agente"))
    ap.add_argument("--segundos", type=int, default=10)
    ap.add_argument("--partes", default="rendimiento,latencia,lento",
                    help="which of rendimiento, latencia, lento to run")
    a = ap.parse_args()
    partes = set(a.partes.split(","))
    tmp = tempfile.mkdtemp(prefix="qvl-bench-dns-")
    procesos = []
    try:
        datos = os.path.join(tmp, "mezcla.txt")
        mezcla(datos)
        p_up, p_fw, p_qvl = puerto_libre(), puerto_libre(), puerto_libre()
        procesos.append(dnsmasq(p_up, ["--address=/#/192.0.2.1"], tmp, "upstream"))
        bloqueos = []
        for n in ("openai.com", "anthropic.com", "chatgpt.com", "claude.ai", "googleapis.com",
                  "mistral.ai", "perplexity.ai", "copilot.microsoft.com"):
            bloqueos.append("--address=/%s/" % n)
        procesos.append(dnsmasq(p_fw, ["--server=127.0.0.1#%d" % p_up] + bloqueos, tmp, "reenviador"))
        env = dict(os.environ, QVL_DIR=os.path.join(tmp, "datos"), HOME=tmp, QVL_MODO="bloquear",
                   QVL_DNS_PUERTO=str(p_qvl), DNS_UPSTREAM="127.0.0.1", DNS_UPSTREAM_PUERTO=str(p_up))
        for k in [k for k in env if k.startswith("QVL_CONSOLA") or k == "QVL_CLAVE"]:
            env.pop(k)
        salida = open(os.path.join(tmp, "filtro.out"), "wb")
        procesos.append(subprocess.Popen([a.binario, "dns"], env=env, stdout=salida, stderr=salida))
        for p in (p_up, p_fw, p_qvl):
            esperar_udp(p)

        if "rendimiento" in partes:
            rendimiento(a, datos, p_up, p_fw, p_qvl)
        if "latencia" in partes:
            latencia(a, datos, p_up, p_fw, p_qvl)
        if "lento" in partes:
            lento(a, env, tmp, salida, procesos)
    finally:
        for p in procesos:
            p.kill()
            p.wait()
        shutil.rmtree(tmp, ignore_errors=True)


def rendimiento(a, datos, p_up, p_fw, p_qvl):
    print("== Rendimiento (%d s cada uno, 100 consultas en vuelo, 10%% nombres de IA)" % a.segundos)
    base = None
    for nombre, p in (("upstream solo (dnsmasq, datos locales)", p_up),
                      ("dnsmasq reenviador sin caché + address=/…/", p_fw),
                      ("filtro quelvia, modo bloquear, registro activo", p_qvl)):
        r = dnsperf(p, datos, a.segundos)
        base = base or r["qps"]
        print("  %-50s %9.0f q/s  x%.2f  (perdidas %s)" % (nombre, r["qps"], r["qps"] / base, r["perdidas"]))


def latencia(a, datos, p_up, p_fw, p_qvl):
    print("== Latencia a 2000 q/s (%d s)" % a.segundos)
    for nombre, p in (("upstream solo", p_up), ("dnsmasq reenviador", p_fw), ("filtro quelvia", p_qvl)):
        r = dnsperf(p, datos, a.segundos, qps=2000, detalle=True)
        print("  %-20s %s, perdidas %s" % (nombre, latencias(r["filas"]), r["perdidas"]))


def lento(a, env, tmp, salida, procesos):
    print("== Upstream que calla para un nombre (resolutor falso, 300 q/s, %d s)" % a.segundos)
    with ResolutorFalso(callar={"lento.example"}) as falso:
        p_lento = puerto_libre()
        env2 = dict(env, QVL_DNS_PUERTO=str(p_lento), DNS_UPSTREAM_PUERTO=str(falso.puerto),
                    QVL_MODO="registrar")
        procesos.append(subprocess.Popen([a.binario, "dns"], env=env2, stdout=salida, stderr=salida))
        esperar_udp(p_lento)
        sin, con = os.path.join(tmp, "sin.txt"), os.path.join(tmp, "con.txt")
        mezcla(sin)
        mezcla(con, lento="lento.example")
        # Room for every unanswered query in flight, so that dnsperf never holds back.
        r1 = dnsperf(p_lento, sin, a.segundos, qps=300, detalle=True, en_vuelo=2000)
        r2 = dnsperf(p_lento, con, a.segundos, qps=300, detalle=True, en_vuelo=2000)
        print("  sin el nombre mudo:            %s" % latencias(r1["filas"]))
        print("  con 20%% de consultas sin respuesta: %s, perdidas %s"
              % (latencias(r2["filas"], excluir="lento.example"), r2["perdidas"]))


if __name__ == "__main__":
    main()
