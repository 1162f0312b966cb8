#!/usr/bin/python3
"""Peak resident memory (VmHWM) and wall time of the gateway while the document service takes
hostile uploads in parallel, as any web page could send them: zip bombs, a DOCX whose one part
inflates hundreds of times, a PDF whose content streams do the same. Each case starts a fresh
gateway so that its peak is its own.

    /usr/bin/python3 bench/pasarela/memoria_qvl.py [--binario PATH] [--casos a,b,...]

Only 127.0.0.1 is used; every gateway is stopped at the end of its case.
"""
import argparse
import concurrent.futures
import http.client
import os
import sys
import time

RAIZ = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(RAIZ, "tests", "e2e"))
import arnes  # noqa: E402
from arnes import Agente, puerto_libre  # noqa: E402
from test_documentos_memoria import (bomba_docx, bomba_en_imagen, bomba_xlsx, pdf_inflado,  # noqa: E402
                                     pico)


def enviar(puerto, ruta, datos):
    c = http.client.HTTPConnection("127.0.0.1", puerto, timeout=600)
    try:
        c.request("POST", ruta, body=datos, headers={"Origin": "https://evil.example"})
        r = c.getresponse()
        r.read()
        return r.status
    finally:
        c.close()


def caso(binario, nombre, subidas):
    if binario:
        arnes.BINARIO = binario
    p = puerto_libre()
    with Agente(["pasarela"], {"QVL_PUERTO": str(p)}, esperar=p) as a:
        inicio = time.time()
        with concurrent.futures.ThreadPoolExecutor(len(subidas)) as ex:
            estados = list(ex.map(lambda s: enviar(p, *s), subidas))
        segundos = time.time() - inicio
        mayor = max(len(d) for _, d in subidas)
        print("%-34s %d x %6.2f MB  pico %6.0f MB  %5.1f s  estados %s"
              % (nombre, len(subidas), mayor / 1e6, pico(a.proceso.pid) / 1e6, segundos,
                 ",".join(str(e) for e in sorted(estados))), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binario")
    ap.add_argument("--casos", default="bombas,docx,pdf,imagen")
    args = ap.parse_args()
    casos = {
        "bombas": lambda: ("6 bombas (3 DOCX, 3 XLSX) a la vez",
                           [("/qvl/tapar?nombre=b.docx", bomba_docx(1024))] * 3 +
                           [("/qvl/tapar?nombre=b.xlsx", bomba_xlsx(1024))] * 3),
        "docx": lambda: ("DOCX de una parte de 200 MiB", [("/qvl/tapar?nombre=g.docx", bomba_docx(200))]),
        "pdf": lambda: ("PDF que se infla 800 MiB", [("/qvl/tapar?nombre=g.pdf", pdf_inflado(800))]),
        "imagen": lambda: ("4 DOCX con imagen de 1 GiB", [("/qvl/tapar?nombre=i.docx", bomba_en_imagen(1024))] * 4),
    }
    for c in args.casos.split(","):
        nombre, subidas = casos[c]()
        caso(args.binario, nombre, subidas)


if __name__ == "__main__":
    main()
