#!/usr/bin/python3
"""Reading a PDF through the running gateway (/qvl/leer, with curl) against pdftotext on the
same file, side by side in one run on PDFs of 1, 50 and 500 pages with compressed content
streams (written by reportlab). Runs are interleaved so that both sides see the same load on a
shared machine; the figure to quote is the ratio of the medians.

    /usr/bin/python3 bench/pasarela/bench_qvl_leer.py [--binario PATH] [--rondas N]

Only 127.0.0.1 is used; the gateway is started on a free port and stopped at the end.
"""
import argparse
import io
import os
import statistics
import subprocess
import sys
import tempfile
import time

from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

RAIZ = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(RAIZ, "tests", "e2e"))
from arnes import Agente, puerto_libre  # noqa: E402

PAGINAS = (1, 50, 500)
LINEAS_POR_PAGINA = 45


def generar_pdf(paginas):
    salida = io.BytesIO()
    c = canvas.Canvas(salida, pagesize=A4, pageCompression=1)
    for p in range(paginas):
        c.setFont("Helvetica", 10)
        y = 800
        for l in range(LINEAS_POR_PAGINA):
            c.drawString(50, y, "Página %d, línea %d: el cliente con DNI 12345678Z pidió el "
                                "informe de cuentas del trimestre." % (p + 1, l + 1))
            y -= 16
        c.showPage()
    c.save()
    return salida.getvalue()


def cronometrar(args):
    t0 = time.perf_counter()
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    dt = time.perf_counter() - t0
    if r.returncode != 0:
        raise RuntimeError("%s: %s" % (args[0], r.stderr.decode(errors="replace")))
    return dt, r.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binario", default=os.environ.get("QVL_BINARIO") or os.path.join(
        RAIZ, "build", "bench", "cmd", "agente", "quelvia-agente"))
    ap.add_argument("--rondas", type=int, default=15)
    op = ap.parse_args()
    os.environ["QVL_BINARIO"] = op.binario
    import arnes
    arnes.BINARIO = op.binario

    puerto = puerto_libre()
    with tempfile.TemporaryDirectory(prefix="qvl-bench-") as tmp, \
            Agente(["pasarela"], {"QVL_PUERTO": str(puerto)}, esperar=puerto):
        url = "http://127.0.0.1:%d/qvl/leer" % puerto
        print("%-8s %10s %14s %14s %8s" % ("páginas", "bytes", "/qvl/leer ms", "pdftotext ms",
                                            "ratio"))
        for paginas in PAGINAS:
            ruta = os.path.join(tmp, "doc%d.pdf" % paginas)
            with open(ruta, "wb") as f:
                f.write(generar_pdf(paginas))
            curl = ["curl", "-sS", "--fail", "--data-binary", "@" + ruta,
                    "-H", "X-QVL-Filename: doc.pdf", "-H", "Expect:", url]
            pdftotext = ["pdftotext", "-enc", "UTF-8", ruta, "-"]
            # One untimed run of each, and a check that both read the same lines.
            _, nuestro = cronometrar(curl)
            _, suyo = cronometrar(pdftotext)
            lineas = lambda b: [l for l in b.decode("utf-8").split("\n") if l.strip()]
            if len(lineas(nuestro)) != paginas * LINEAS_POR_PAGINA or \
                    len(lineas(suyo)) != paginas * LINEAS_POR_PAGINA:
                raise RuntimeError("texto distinto del esperado en %d páginas" % paginas)
            t_qvl, t_pdf = [], []
            for _ in range(op.rondas):
                t_qvl.append(cronometrar(curl)[0])
                t_pdf.append(cronometrar(pdftotext)[0])
            mq, mp = statistics.median(t_qvl), statistics.median(t_pdf)
            print("%-8d %10d %14.2f %14.2f %7.1fx" % (paginas, os.path.getsize(ruta), mq * 1000,
                                                      mp * 1000, mp / mq))


if __name__ == "__main__":
    main()
