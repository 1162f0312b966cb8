"""The document service under hostile uploads that any web page could send: zip bombs in
parallel, an office file that inflates far beyond any real one, a PDF whose streams do the same.
Each gets a clear answer, the gateway keeps serving, and its peak resident memory stays bounded
(read from /proc; the figure is printed so that a run shows it)."""
import concurrent.futures
import http.client
import io
import os
import sys
import unittest
import zipfile
import zlib

from arnes import Agente, puerto_libre

# Far above what the uploads below may take once the service bounds them (a few hundred MB),
# far below what they took unbounded (gigabytes).
PICO_MAXIMO = 768 << 20
ORIGEN = "https://evil.example"


def _entrada_inflada(z, nombre, trozo, veces):
    """Writes entry `nombre` as `trozo` repeated `veces` times, deflated as it is written."""
    info = zipfile.ZipInfo(nombre)
    info.compress_type = zipfile.ZIP_DEFLATED
    with z.open(info, "w", force_zip64=True) as f:
        for _ in range(veces):
            f.write(trozo)


def _minimos_docx(z):
    z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.'
               'openxmlformats.org/package/2006/content-types"/>')
    z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships/>')


def bomba_docx(megas=512):
    """A DOCX whose document.xml inflates to `megas` MiB of paragraphs with a DNI in each."""
    salida = io.BytesIO()
    with zipfile.ZipFile(salida, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        _minimos_docx(z)
        parrafo = b"<w:p><w:r><w:t>DNI 12345678Z</w:t></w:r></w:p>"
        trozo = parrafo * ((1 << 20) // len(parrafo))
        _entrada_inflada(z, "word/document.xml", trozo, megas)
    return salida.getvalue()


def bomba_en_imagen(megas=1024):
    """A DOCX with a text part that is fine and a media entry that inflates to `megas` MiB:
    an entry no rule reads is copied as stored, never inflated."""
    salida = io.BytesIO()
    with zipfile.ZipFile(salida, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        _minimos_docx(z)
        z.writestr("word/document.xml", "<w:document><w:body><w:p><w:r><w:t>correo ana@ejemplo.es"
                   "</w:t></w:r></w:p></w:body></w:document>")
        _entrada_inflada(z, "word/media/image1.png", b"\0" * (1 << 20), megas)
    return salida.getvalue()


def bomba_xlsx(megas=512):
    salida = io.BytesIO()
    with zipfile.ZipFile(salida, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("[Content_Types].xml", "<Types/>")
        fila = b'<row><c t="inlineStr"><is><t>ES9121000418450200051332</t></is></c></row>'
        _entrada_inflada(z, "xl/worksheets/sheet1.xml", fila * ((1 << 20) // len(fila)), megas)
    return salida.getvalue()


def pdf_inflado(megas=512, flujos=8):
    """A PDF of `flujos` pages whose content streams each inflate to megas/flujos MiB of shown
    strings full of DNI numbers."""
    linea = b"BT /F1 9 Tf 40 800 Td (12345678Z 87654321X 11111111H) Tj ET\n"
    pagina = linea * ((1 << 20) // len(linea))
    objetos = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
    hijos = []
    for _ in range(flujos):
        n = len(objetos) + 1
        hijos.append(b"%d 0 R" % n)
        objetos.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents %d 0 R "
                       b"/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
                       b"/BaseFont /Helvetica >> >> >> >>" % (n + 1))
        c = zlib.compressobj(9)
        datos = b"".join(c.compress(pagina) for _ in range(megas // flujos)) + c.flush()
        objetos.append(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(datos) + datos +
                       b"\nendstream")
    objetos[1] = b"<< /Type /Pages /Kids [" + b" ".join(hijos) + b"] /Count %d >>" % len(hijos)
    pdf = b"%PDF-1.4\n"
    for i, obj in enumerate(objetos, 1):
        pdf += b"%d 0 obj\n" % i + obj + b"\nendobj\n"
    return pdf + b"trailer\n<< /Root 1 0 R >>\n%%EOF\n"


def pico(pid):
    """Peak resident memory of a process, in bytes (VmHWM)."""
    with open("/proc/%d/status" % pid) as f:
        for linea in f:
            if linea.startswith("VmHWM:"):
                return int(linea.split()[1]) * 1024
    raise AssertionError("sin VmHWM")


class MemoriaDelServicio(unittest.TestCase):
    def setUp(self):
        self.puerto = puerto_libre()
        self.agente = Agente(["pasarela"], {"QVL_PUERTO": str(self.puerto)}, esperar=self.puerto)
        self.addCleanup(self.agente.parar)

    def enviar(self, ruta, datos):
        c = http.client.HTTPConnection("127.0.0.1", self.puerto, timeout=300)
        try:
            c.request("POST", ruta, body=datos, headers={"Origin": ORIGEN})
            r = c.getresponse()
            return r.status, dict((k.lower(), v) for k, v in r.getheaders()), r.read()
        finally:
            c.close()

    def en_paralelo(self, envios):
        with concurrent.futures.ThreadPoolExecutor(len(envios)) as ex:
            return list(ex.map(lambda e: self.enviar(*e), envios))

    def informar(self, que, subidas):
        p = pico(self.agente.proceso.pid)
        mayor = max(len(d) for _, d in subidas)
        print("\n[memoria] %s: %d subidas de hasta %.2f MB, pico %.0f MB"
              % (que, len(subidas), mayor / 1e6, p / 1e6), file=sys.stderr)
        self.assertLess(p, PICO_MAXIMO, que)
        r = self.enviar("/qvl/tapar?nombre=a.txt", b"x")
        self.assertEqual(r[0], 415, "the gateway still serves")

    def test_bombas_en_paralelo(self):
        docx, xlsx = bomba_docx(), bomba_xlsx()
        subidas = [("/qvl/tapar?nombre=b%d.docx" % i, docx) for i in range(3)]
        subidas += [("/qvl/tapar?nombre=b%d.xlsx" % i, xlsx) for i in range(3)]
        for estado, cab, cuerpo in self.en_paralelo(subidas):
            self.assertEqual(cab.get("access-control-allow-origin"), ORIGEN)
            if estado == 503:  # waited its turn too long: told so, with the same headers
                self.assertEqual(cuerpo, "demasiados documentos a la vez; inténtalo de nuevo\n".encode())
                continue
            self.assertEqual((estado, cuerpo), (422, b"no se pudo procesar el documento\n"))
            self.assertEqual(cab.get("x-qvl-soportado"), "false")
        self.informar("bombas DOCX y XLSX", subidas)

    def test_entrada_no_leida_se_copia_sin_inflar(self):
        datos = bomba_en_imagen()
        subidas = [("/qvl/tapar?nombre=foto%d.docx" % i, datos) for i in range(4)]
        for estado, cab, cuerpo in self.en_paralelo(subidas):
            self.assertEqual(estado, 200, cuerpo[:200])
            self.assertEqual(cab.get("x-qvl-tapados"), "1")
            with zipfile.ZipFile(io.BytesIO(cuerpo)) as z:
                info = z.getinfo("word/media/image1.png")
                self.assertEqual(info.file_size, 1 << 30)
                self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED)
                self.assertIn(b"[EMAIL OCULTO]", z.read("word/document.xml"))
        self.informar("entrada de 1 GiB que no se lee", subidas)

    def test_pdf_que_se_infla(self):
        pdf = pdf_inflado()
        subidas = [("/qvl/tapar?nombre=p%d.pdf" % i, pdf) for i in range(3)]
        subidas.append(("/qvl/leer?nombre=p.pdf", pdf))
        for estado, cab, cuerpo in self.en_paralelo(subidas):
            self.assertEqual(cab.get("access-control-allow-origin"), ORIGEN)
            self.assertIn(estado, (200, 503))
            if estado == 200 and cab.get("content-type") == "application/pdf":
                self.assertEqual(cab.get("x-qvl-leido"), "true")
                self.assertGreater(int(cab.get("x-qvl-tapados")), 0)
        self.informar("PDF que se infla", subidas)


if __name__ == "__main__":
    unittest.main()
