#!/usr/bin/python3
"""Throughput and latency of the gateway beside a direct upstream and nginx as a plain reverse
proxy, measured with wrk in one run on 127.0.0.1, plus the gateway's resident memory.

    bench/pasarela/carga.py [--binario build/bench/cmd/agente/quelvia-agente] [--segundos 10]
                            [--rondas 1]

An nginx on a free port answers a fixed 10 KiB JSON (or 10 KiB of SSE events) to any request; a
second nginx proxies to it; the gateway (mode avisar) relays to it. Each scenario is measured
against all three in turn, and the gateway's figures are quoted as ratios of the direct ones,
since absolute numbers on a shared machine mean little. With several rounds, every round measures
the three in turn again and the medians of the ratios close the report. A run during which the
host of a virtual machine took more than 2 % of the CPU time is measured again. Every load run
stops by itself."""
import argparse
import http.client
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

RAIZ = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PROSA = ("El informe trimestral del equipo de operaciones recoge las incidencias de la red, los "
         "cambios en los procesos de compra y las propuestas para mejorar la atención a los "
         "clientes de la zona norte. La reunión del jueves revisó el calendario de entregas, las "
         "dudas sobre el nuevo almacén y la formación que pidieron los técnicos de guardia. ")


def libre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def esperar(puerto, segundos=10):
    fin = time.time() + segundos
    while time.time() < fin:
        try:
            socket.create_connection(("127.0.0.1", puerto), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("el puerto %d no abrió" % puerto)


def cuerpo_peticion(tam):
    texto = (PROSA * (tam // len(PROSA) + 1))[:tam]
    return json.dumps({"model": "claude-prueba", "max_tokens": 64,
                       "messages": [{"role": "user", "content": texto}]}).encode()


def respuestas(tmp):
    usos = '"usage":{"input_tokens":2500,"output_tokens":300}'
    relleno = ("x" * 100 + " ") * 100
    plano = '{"id":"msg_1","type":"message","content":[{"type":"text","text":"%s"}],%s}' % (
        relleno[:10 * 1024 - 120], usos)
    ev = 'event: content_block_delta\ndata: {"delta":{"text":"%s"}}\n\n' % ("y" * 150)
    flujo = ('event: message_start\ndata: {%s}\n\n' % usos) + ev * (10 * 1024 // len(ev))
    for nombre, t in (("plano.json", plano), ("flujo.txt", flujo)):
        with open(os.path.join(tmp, nombre), "w") as f:
            f.write(t)


def nginx(tmp, nombre, servidor):
    conf = os.path.join(tmp, nombre + ".conf")
    with open(conf, "w") as f:
        f.write("""daemon off; worker_processes 1; pid %(t)s/%(n)s.pid; error_log %(t)s/%(n)s.err;
events { worker_connections 4096; }
http { access_log off; client_body_temp_path %(t)s/%(n)s_cuerpo; proxy_temp_path %(t)s/%(n)s_proxy;
  fastcgi_temp_path %(t)s/f; uwsgi_temp_path %(t)s/u; scgi_temp_path %(t)s/s;
  client_max_body_size 4m; client_body_buffer_size 4m; keepalive_requests 1000000;
  %(s)s }
""" % {"t": tmp, "n": nombre, "s": servidor})
    return subprocess.Popen(["nginx", "-c", conf, "-p", tmp], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


# Share of the run's CPU time that the host may take before the run is repeated.
ROBO_MAXIMO = 0.02


def robado():
    """Seconds of CPU time the hypervisor has taken from this machine since boot."""
    try:
        with open("/proc/stat") as f:
            campos = f.readline().split()
        return int(campos[8]) / float(os.sysconf("SC_CLK_TCK")) if len(campos) > 8 else 0.0
    except OSError:
        return 0.0


def wrk(url, cuerpo, segundos, conexiones, tmp):
    ruta = os.path.join(tmp, "cuerpo.bin")
    with open(ruta, "wb") as f:
        f.write(cuerpo)
    lua = os.path.join(tmp, "post.lua")
    with open(lua, "w") as f:
        f.write('wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\n'
                'wrk.headers["anthropic-version"] = "2023-06-01"\n'
                'local f = io.open("%s", "rb"); wrk.body = f:read("*a"); f:close()\n' % ruta)
    # On a virtual machine the host may take the CPUs away for part of a run ("steal" time),
    # which lowers that run alone and skews its ratio either way: such a run is measured again
    # (up to twice) and the report says so.
    for intento in range(3):
        antes = robado()
        r = subprocess.run(["wrk", "-t1", "-c%d" % conexiones, "-d%ds" % segundos, "--latency",
                            "-s", lua, url], capture_output=True, text=True, timeout=segundos + 60)
        perdido = (robado() - antes) / (segundos * (os.cpu_count() or 1))
        if perdido <= ROBO_MAXIMO:
            break
        print("  (%.0f %% del tiempo de CPU se lo llevó el anfitrión: se repite)" % (100 * perdido))
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", r.stdout).group(1))
    m = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", r.stdout)
    p99 = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
    errores = re.search(r"Non-2xx or 3xx responses: (\d+)", r.stdout)
    return rps, p99, int(errores.group(1)) if errores else 0


def comprobar_respuestas(puerto):
    """Each scenario must measure the answer it names: a JSON with its length, events chunked."""
    for ruta, tipo, troceada in (("/v1/messages", "application/json", False),
                                 ("/sse/v1/messages", "text/event-stream", True)):
        c = http.client.HTTPConnection("127.0.0.1", puerto, timeout=10)
        c.request("POST", ruta, body=b"{}", headers={"Content-Type": "application/json"})
        r = c.getresponse()
        r.read()
        c.close()
        if (r.status != 200 or r.getheader("Content-Type") != tipo or
                (r.getheader("Transfer-Encoding") == "chunked") != troceada):
            sys.exit("el upstream de prueba no da lo esperado en %s: %d %s" % (
                ruta, r.status, r.getheader("Content-Type")))


def memoria(pid, campo):
    with open("/proc/%d/status" % pid) as f:
        for l in f:
            if l.startswith(campo + ":"):
                return int(l.split()[1]) / 1024.0
    return 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binario", default=os.path.join(RAIZ, "build", "bench", "cmd", "agente",
                                                      "quelvia-agente"))
    ap.add_argument("--segundos", type=int, default=10)
    ap.add_argument("--conexiones", type=int, default=16)
    ap.add_argument("--rondas", type=int, default=1)
    a = ap.parse_args()
    for prog in ("wrk", "nginx"):
        if not shutil.which(prog):
            sys.exit("falta %s (scripts/install-deps.sh all)" % prog)
    tmp = tempfile.mkdtemp(prefix="qvl-carga-")
    # nginx started as root serves files as "nobody", which cannot read a 0700 folder: every
    # answer would be a 404 and the figures meaningless.
    os.chmod(tmp, 0o755)
    procesos = []
    try:
        respuestas(tmp)
        pa, pn, pg = libre(), libre(), libre()
        # A POST to a static file is a 405 in nginx; error_page turns it into a GET of the file
        # found, whose own location must give it the events' type (else location / would answer
        # the JSON). SSI processing leaves the length unknown, so the events come chunked, as
        # the AI APIs stream them.
        procesos.append(nginx(tmp, "arriba", """server { listen 127.0.0.1:%d; root %s;
            error_page 405 =200 $uri;
            location /sse/ { default_type text/event-stream; try_files /flujo.txt =404; }
            location = /flujo.txt { default_type text/event-stream; ssi on;
                                    ssi_types text/event-stream; }
            location / { default_type application/json; try_files /plano.json =404; } }"""
                              % (pa, tmp)))
        procesos.append(nginx(tmp, "proxy", """upstream arriba { server 127.0.0.1:%d; keepalive 64; }
            server { listen 127.0.0.1:%d; location / { proxy_pass http://arriba;
            proxy_http_version 1.1; proxy_set_header Connection ""; proxy_buffering off; } }"""
                              % (pa, pn)))
        env = dict(os.environ, QVL_PUERTO=str(pg), QVL_MODO="avisar", QVL_SIN_DNS="1",
                   QVL_DIR=os.path.join(tmp, "datos"), HOME=tmp,
                   ANTHROPIC_UPSTREAM="http://127.0.0.1:%d" % pa)
        for k in ("QVL_CONSOLA_URL", "QVL_CLAVE", "http_proxy", "HTTP_PROXY"):
            env.pop(k, None)
        g = subprocess.Popen([a.binario, "pasarela"], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        procesos.append(g)
        for p in (pa, pn, pg):
            esperar(p)
        comprobar_respuestas(pa)
        time.sleep(0.5)
        reposo = memoria(g.pid, "VmRSS")

        casos = [("JSON 10 KiB", "/v1/messages", 10 * 1024, a.conexiones),
                 ("SSE 10 KiB", "/sse/v1/messages", 10 * 1024, a.conexiones),
                 ("JSON 1 MiB", "/v1/messages", 1024 * 1024, 50)]
        print("%-12s %-8s %10s %9s %7s %6s" % ("caso", "via", "pet/s", "p99 ms", "ratio", "no2xx"))
        ratios, anadidos = {}, {}
        for _ in range(a.rondas):
            for nombre, ruta, tam, con in casos:
                cuerpo = cuerpo_peticion(tam)
                directo = None
                for via, puerto in (("directo", pa), ("nginx", pn), ("pasarela", pg)):
                    rps, p99, malos = wrk("http://127.0.0.1:%d%s" % (puerto, ruta), cuerpo,
                                          a.segundos, con, tmp)
                    directo = directo or (rps, p99)
                    print("%-12s %-8s %10.0f %9.2f %7.2f %6d" % (nombre, via, rps, p99,
                                                              rps / directo[0], malos))
                    if via == "pasarela":
                        ratios.setdefault(nombre, []).append(rps / directo[0])
                        if tam <= 10 * 1024:
                            anadidos.setdefault(nombre, []).append(p99 - directo[1])
                            print("%-12s %-8s p99 añadido: %.2f ms" % ("", "", p99 - directo[1]))
        if a.rondas > 1:
            for nombre, _, _, _ in casos:
                linea = "mediana de %d rondas, %-12s ratio %.2f" % (
                    a.rondas, nombre, statistics.median(ratios[nombre]))
                if nombre in anadidos:
                    linea += ", p99 añadido %.2f ms" % statistics.median(anadidos[nombre])
                print(linea)
        pico = memoria(g.pid, "VmHWM")
        en_vuelo = 50 * len(cuerpo_peticion(1024 * 1024)) / (1024.0 * 1024.0)
        print("memoria de la pasarela: reposo %.1f MiB; pico %.1f MiB con 50 peticiones de 1 MiB "
              "en vuelo (%.1f MiB): %.1fx" % (reposo, pico, en_vuelo, pico / en_vuelo))
    finally:
        for p in procesos:
            p.terminate()
        for p in procesos:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
