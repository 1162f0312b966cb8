"""Steady requests to a running gateway while logrotate rotates its log with the installed rule;
then every request must be in exactly one of the log files, each line whole JSON.

    rotar.py PORT DATA_DIR LOGROTATE_RULE STATE_FILE
"""
import glob
import gzip
import http.client
import json
import os
import subprocess
import sys
import threading
import time

DNI = "12345678Z"
TOTAL = 3000
ROTACIONES = 5  # below the rule's "rotate 8": no copy is dropped during the test


def main():
    puerto, datos, regla, estado = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    fin = time.time() + 20
    while True:
        try:
            http.client.HTTPConnection("127.0.0.1", puerto, timeout=2).connect()
            break
        except OSError:
            if time.time() > fin:
                sys.exit("el agente no abrió el puerto %d" % puerto)
            time.sleep(0.1)

    hechas = []

    def pedir():
        c = http.client.HTTPConnection("127.0.0.1", puerto, timeout=30)
        cuerpo = json.dumps({"model": "m", "messages": [{"role": "user", "content": DNI}]})
        for i in range(TOTAL):
            c.request("POST", "/v1/messages?n=%d" % i, body=cuerpo)
            r = c.getresponse()
            r.read()
            assert r.status == 403, r.status
            hechas.append(i)

    hilo = threading.Thread(target=pedir)
    hilo.start()
    rotaciones = 0
    # Rotations spread over the run, each while requests keep coming.
    for paso in range(1, ROTACIONES + 1):
        while hilo.is_alive() and len(hechas) < paso * TOTAL // (ROTACIONES + 1):
            time.sleep(0.01)
        subprocess.run(["logrotate", "-f", "-s", estado, regla], check=True)
        rotaciones += 1
    hilo.join()
    if len(hechas) != TOTAL:
        sys.exit("solo %d de %d peticiones respondidas" % (len(hechas), TOTAL))

    def leer():
        lineas = []
        for ruta in glob.glob(os.path.join(datos, "registro.jsonl*")):
            abrir = gzip.open if ruta.endswith(".gz") else open
            with abrir(ruta, "rb") as f:
                texto = f.read().decode("utf-8")
            if texto and not texto.endswith("\n"):
                sys.exit("%s acaba a media línea" % ruta)
            lineas += texto.splitlines()
        return lineas

    fin = time.time() + 30
    while len(leer()) < TOTAL and time.time() < fin:  # the writer may still hold a few
        time.sleep(0.1)
    lineas = leer()
    vistas = sorted(int(json.loads(l)["ruta"].split("=")[1]) for l in lineas)
    copias = glob.glob(os.path.join(datos, "registro.jsonl.*"))
    if vistas != list(range(TOTAL)):
        sys.exit("líneas perdidas o repetidas: %d de %d" % (len(vistas), TOTAL))
    if len(copias) != rotaciones:
        sys.exit("se esperaban %d copias rotadas y hay %d" % (rotaciones, len(copias)))
    print("logrotate: %d líneas en %d ficheros tras %d rotaciones, ninguna perdida ni cortada"
          % (TOTAL, len(copias) + 1, rotaciones))


if __name__ == "__main__":
    main()
