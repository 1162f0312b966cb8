"""The document service under /qvl/ through the running gateway, talked to with curl. PDFs come
from reportlab and from hand-made files; redacted PDFs are checked with qpdf and pdftotext,
DOCX and XLSX are read back with python-docx and openpyxl."""
import io
import json
import os
import subprocess
import tempfile
import unittest
import urllib.parse
import zlib

import docx
import openpyxl
from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

from arnes import Agente, leer_hasta_cierre, puerto_libre

LIMITE = 26214400
CORS = {
    "access-control-allow-methods": "POST, GET, OPTIONS",
    "access-control-allow-headers": "Content-Type, X-QVL-Filename",
    "access-control-allow-private-network": "true",
    "access-control-expose-headers": "X-QVL-Tapados, X-QVL-Soportado, X-QVL-Leido, X-QVL-Desglose",
    "vary": "Origin",
}


class Respuesta:
    def __init__(self, estado, cabeceras, cuerpo):
        self.estado = estado
        self.cabeceras = cabeceras  # lower-case name -> list of values
        self.cuerpo = cuerpo

    def campo(self, nombre):
        valores = self.cabeceras.get(nombre.lower(), [])
        return valores[0] if len(valores) == 1 else (None if not valores else valores)


def pdf_reportlab(lineas, fuente="Helvetica"):
    """A PDF written by reportlab with compressed page content, one line of text per entry."""
    salida = io.BytesIO()
    c = canvas.Canvas(salida, pagesize=A4, pageCompression=1)
    c.setFont(fuente, 11)
    y = 800
    for linea in lineas:
        c.drawString(72, y, linea)
        y -= 16
    c.line(72, 100, 300, 100)
    c.showPage()
    c.save()
    return salida.getvalue()


def pdf_a_mano(contenidos, comprimir):
    """A PDF with one page per content stream, with a correct cross-reference table."""
    objetos = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
    hijos = []
    for contenido in contenidos:
        n = len(objetos) + 1
        hijos.append(b"%d 0 R" % n)
        objetos.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents %d 0 R "
                       b"/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
                       b"/BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> >> >>" % (n + 1))
        datos = zlib.compress(contenido) if comprimir else contenido
        filtro = b" /Filter /FlateDecode" if comprimir else b""
        objetos.append(b"<< /Length %d%s >>\nstream\n" % (len(datos), filtro) + datos + b"\nendstream")
    objetos[1] = b"<< /Type /Pages /Kids [" + b" ".join(hijos) + b"] /Count %d >>" % len(hijos)
    pdf = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"
    posiciones = []
    for i, obj in enumerate(objetos, 1):
        posiciones.append(len(pdf))
        pdf += b"%d 0 obj\n" % i + obj + b"\nendobj\n"
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objetos) + 1)
    pdf += b"".join(b"%010d 00000 n \n" % p for p in posiciones)
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objetos) + 1, xref)
    return pdf


class ServicioDeDocumentos(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.puerto = puerto_libre()
        cls.agente = Agente(["pasarela"], {"QVL_PUERTO": str(cls.puerto)}, esperar=cls.puerto)
        cls.tmp = tempfile.mkdtemp(prefix="qvl-doc-", dir=cls.agente.carpeta.raiz)

    @classmethod
    def tearDownClass(cls):
        cls.agente.parar()

    def ruta(self, nombre):
        return os.path.join(self.tmp, nombre)

    def curl(self, metodo, ruta, datos=None, cabeceras=(), extra=()):
        """Runs curl against the gateway; the body goes through a file so that any size works."""
        cab, cue = self.ruta("cabeceras.txt"), self.ruta("cuerpo.bin")
        args = ["curl", "-sS", "-X", metodo, "-D", cab, "-o", cue, "-w", "%{http_code}",
                "--max-time", "120", "http://127.0.0.1:%d%s" % (self.puerto, ruta)]
        for c in cabeceras:
            args += ["-H", c]
        if datos is not None:
            entrada = self.ruta("entrada.bin")
            with open(entrada, "wb") as f:
                f.write(datos)
            args += ["--data-binary", "@" + entrada]
        args += list(extra)
        r = subprocess.run(args, capture_output=True, timeout=180)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        campos = {}
        with open(cab, "rb") as f:
            bloques = f.read().decode("latin-1").split("\r\n\r\n")
        # With Expect: 100-continue the interim answer comes first; keep the final one.
        final = [b for b in bloques if b.startswith("HTTP/")][-1]
        for linea in final.split("\r\n")[1:]:
            if ":" in linea:
                k, v = linea.split(":", 1)
                campos.setdefault(k.strip().lower(), []).append(v.strip())
        with open(cue, "rb") as f:
            cuerpo = f.read()
        return Respuesta(int(r.stdout), campos, cuerpo)

    def esperar_cors(self, r, origen="*"):
        self.assertEqual(r.campo("Access-Control-Allow-Origin"), origen)
        for k, v in CORS.items():
            self.assertEqual(r.campo(k), v, k)

    def esperar_error(self, r, estado, mensaje):
        self.assertEqual(r.estado, estado)
        self.assertEqual(r.cuerpo, (mensaje + "\n").encode())
        self.assertEqual(r.campo("Content-Type"), "text/plain; charset=utf-8")
        self.assertEqual(r.campo("X-Content-Type-Options"), "nosniff")
        self.esperar_cors(r)

    def desglose(self, r):
        return json.loads(urllib.parse.unquote(r.campo("X-QVL-Desglose")))

    def pdftotext(self, pdf):
        entrada = self.ruta("tapado.pdf")
        with open(entrada, "wb") as f:
            f.write(pdf)
        check = subprocess.run(["qpdf", "--check", entrada], capture_output=True, timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout.decode() + check.stderr.decode())
        r = subprocess.run(["pdftotext", "-enc", "UTF-8", entrada, "-"], capture_output=True,
                           timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return r.stdout.decode("utf-8")

    # ---- routing, cross-origin fields, health -------------------------------------------

    def test_salud_options_y_rutas(self):
        for metodo in ("GET", "POST"):
            r = self.curl(metodo, "/qvl/salud")
            self.assertEqual((r.estado, r.cuerpo), (200, b'{"ok":true,"servicio":"quelvia-agente"}'))
            self.assertEqual(r.campo("Content-Type"), "application/json")
            self.esperar_cors(r)
        for ruta in ("/qvl/tapar", "/qvl/no-existe"):
            r = self.curl("OPTIONS", ruta, cabeceras=["Origin: https://web.ejemplo.com"])
            self.assertEqual((r.estado, r.cuerpo), (204, b""))
            self.esperar_cors(r, "https://web.ejemplo.com")
            self.assertIsNone(r.campo("X-QVL-Soportado"))
        self.esperar_error(self.curl("GET", "/qvl/salud/"), 404, "404 page not found")
        self.esperar_error(self.curl("GET", "/qvl/leer"), 405, "usa POST")
        self.esperar_error(self.curl("PUT", "/qvl/tapar", b"x"), 405, "usa POST")

    def test_head_y_204_en_conexion_mantenida(self):
        # A HEAD answer must leave its body out and a 204 must carry no length, or the next
        # answer on the same connection is read from the wrong bytes.
        import http.client
        c = http.client.HTTPConnection("127.0.0.1", self.puerto, timeout=10)
        try:
            c.request("HEAD", "/qvl/salud")
            r = c.getresponse()
            self.assertEqual((r.status, r.read()), (200, b""))
            self.assertEqual(r.getheader("Content-Length"), "39")
            c.request("OPTIONS", "/qvl/tapar")
            r = c.getresponse()
            self.assertEqual((r.status, r.read(), r.getheader("Content-Length")), (204, b"", None))
            c.request("GET", "/qvl/salud")
            r = c.getresponse()
            self.assertEqual((r.status, r.read()), (200, b'{"ok":true,"servicio":"quelvia-agente"}'))
        finally:
            c.close()

    # ---- /qvl/leer ----------------------------------------------------------------------

    def test_leer_pdf_de_reportlab(self):
        pdf = pdf_reportlab(["Informe trimestral", "Señora Muñoz, 3 € por página"])
        for ruta, cab in (("/qvl/leer", ["X-QVL-Filename: INFORME.PDF"]),
                          ("/qvl/leer?nombre=informe%20final.pdf", [])):
            r = self.curl("POST", ruta, pdf, cab)
            self.assertEqual(r.estado, 200, r.cuerpo)
            self.assertEqual(r.campo("Content-Type"), "text/plain; charset=utf-8")
            self.assertEqual(r.campo("X-QVL-Soportado"), "true")
            self.esperar_cors(r)
            lineas = [l for l in r.cuerpo.decode("utf-8").split("\n") if l]
            self.assertEqual(lineas, ["Informe trimestral", "Señora Muñoz, 3 € por página"])
        r = self.curl("POST", "/qvl/leer", pdf)
        self.esperar_error(r, 415, "solo PDF")
        self.assertEqual(r.campo("X-QVL-Soportado"), "false")

    def test_leer_pdf_hecho_a_mano(self):
        casos = [
            # (content stream, expected text)
            (b"BT /F1 12 Tf 72 770 Td (Hola \\(mundo\\)) Tj ET", "Hola (mundo)"),
            (b"BT (l\\355nea) Tj T* (a\\\\b) Tj ET", "línea\na\\b"),
            (b"BT <48 6f6C61> Tj ET", "Hola"),
            (b"BT [(Esp) -250 (aciado) 120 (s)] TJ ET", "Espaciados"),
            (b"BT (\x80 y \xf1) Tj ET", "€ y ñ"),
        ]
        for comprimir in (False, True):
            for contenido, esperado in casos:
                with self.subTest(contenido=contenido, comprimir=comprimir):
                    pdf = pdf_a_mano([contenido], comprimir)
                    r = self.curl("POST", "/qvl/leer?nombre=a.pdf", pdf)
                    self.assertEqual(r.estado, 200)
                    self.assertEqual(r.cuerpo.decode("utf-8"), esperado)
        # Pages come out in the order of their streams.
        pdf = pdf_a_mano([b"BT (uno) Tj ET", b"BT (dos) Tj ET"], True)
        r = self.curl("POST", "/qvl/leer?nombre=a.pdf", pdf)
        self.assertEqual(r.cuerpo.decode("utf-8").split(), ["uno", "dos"])

    # ---- /qvl/tapar: PDF ----------------------------------------------------------------

    def test_tapar_pdf_con_datos(self):
        secretos = ["12345678Z", "ana.garcia@ejemplo.es", "ES9121000418450200051332"]
        for nombre, pdf in (
                ("carta.pdf", pdf_reportlab(["Estimada cliente:", "DNI 12345678Z y correo "
                                             "ana.garcia@ejemplo.es", "Cuenta ES9121000418450200051332"])),
                ("A MANO.PDF", pdf_a_mano([b"BT (DNI 12345678Z) Tj T* (ana.garcia@ejemplo.es) Tj ET",
                                           b"BT [(Cuenta ES91210004184502)(00051332)] TJ ET"], True))):
            with self.subTest(nombre=nombre):
                r = self.curl("POST", "/qvl/tapar", pdf, ["X-QVL-Filename: " + nombre,
                                                          "Origin: https://web.ejemplo.com"])
                self.assertEqual(r.estado, 200, r.cuerpo[:200])
                self.assertEqual(r.campo("Content-Type"), "application/pdf")
                self.assertEqual(r.campo("X-QVL-Soportado"), "true")
                self.assertEqual(r.campo("X-QVL-Leido"), "true")
                self.esperar_cors(r, "https://web.ejemplo.com")
                self.assertEqual(self.desglose(r),
                                 {"DNI/NIE": 1, "Correo electrónico": 1, "IBAN": 1})
                self.assertEqual(r.campo("X-QVL-Tapados"), "3")
                texto = self.pdftotext(r.cuerpo)
                for marca in ("[DNI OCULTO]", "[EMAIL OCULTO]", "[IBAN OCULTO]"):
                    self.assertIn(marca, texto)
                for secreto in secretos:
                    self.assertNotIn(secreto, texto.replace("\n", "").replace(" ", ""))
                self.assertNotIn(b"12345678Z", r.cuerpo)

    def test_tapar_pdf_exacto_del_desglose(self):
        pdf = pdf_reportlab(["DNI 12345678Z", "NIE X1234567L"])
        r = self.curl("POST", "/qvl/tapar?nombre=dos.pdf", pdf)
        self.assertEqual(r.estado, 200)
        self.assertEqual(r.campo("X-QVL-Desglose"), "%7B%22DNI%2FNIE%22:2%7D")
        self.assertEqual(r.campo("X-QVL-Tapados"), "2")

    def test_tapar_pdf_sin_texto_o_sin_datos(self):
        sin_texto = pdf_reportlab([])
        sin_datos = pdf_reportlab(["Nada que ocultar aquí"])
        for pdf, leido in ((sin_texto, "false"), (sin_datos, "true")):
            r = self.curl("POST", "/qvl/tapar?nombre=a.pdf", pdf)
            self.assertEqual(r.estado, 200)
            self.assertEqual(r.cuerpo, pdf, "the document comes back as sent")
            self.assertEqual(r.campo("X-QVL-Leido"), leido)
            self.assertEqual(r.campo("X-QVL-Tapados"), "0")
            self.assertIsNone(r.campo("X-QVL-Desglose"))

    # ---- /qvl/tapar: office documents ---------------------------------------------------

    def test_tapar_docx_con_dos_correos(self):
        d = docx.Document()
        d.core_properties.author = "Juan Pérez"
        d.add_paragraph("Escribe a ana@ejemplo.es o a luis@ejemplo.com cuando puedas.")
        d.add_paragraph("Sin datos aquí.")
        buf = io.BytesIO()
        d.save(buf)
        r = self.curl("POST", "/qvl/tapar?nombre=acta.docx", buf.getvalue())
        self.assertEqual(r.estado, 200, r.cuerpo[:200])
        self.assertEqual(r.campo("Content-Type"), "application/octet-stream")
        self.assertEqual(r.campo("X-QVL-Soportado"), "true")
        self.assertIsNone(r.campo("X-QVL-Leido"))
        self.assertEqual(r.campo("X-QVL-Tapados"), "2")
        self.assertEqual(r.campo("X-QVL-Desglose"), "%7B%22Correo%20electr%C3%B3nico%22:2%7D")
        leido = docx.Document(io.BytesIO(r.cuerpo))
        texto = "\n".join(p.text for p in leido.paragraphs)
        self.assertEqual(texto, "Escribe a [EMAIL OCULTO] o a [EMAIL OCULTO] cuando puedas.\n"
                                "Sin datos aquí.")
        self.assertEqual(leido.core_properties.author, "")

    def test_tapar_xlsx(self):
        libro = openpyxl.Workbook()
        hoja = libro.active
        hoja["A1"] = "Cliente"
        hoja["B1"] = "DNI 12345678Z"
        hoja["A2"] = 42
        buf = io.BytesIO()
        libro.save(buf)
        r = self.curl("POST", "/qvl/tapar", buf.getvalue(), ["X-QVL-Filename: Clientes.XLSX"])
        self.assertEqual(r.estado, 200, r.cuerpo[:200])
        self.assertEqual(r.campo("X-QVL-Tapados"), "1")
        self.assertEqual(self.desglose(r), {"DNI/NIE": 1})
        hoja = openpyxl.load_workbook(io.BytesIO(r.cuerpo)).active
        self.assertEqual((hoja["A1"].value, hoja["B1"].value, hoja["A2"].value),
                         ("Cliente", "DNI [DNI OCULTO]", 42))

    def test_tapar_formato_no_soportado_o_roto(self):
        r = self.curl("POST", "/qvl/tapar?nombre=notas.txt", b"DNI 12345678Z")
        self.esperar_error(r, 415, "formato no soportado por el tapador")
        self.assertEqual(r.campo("X-QVL-Soportado"), "false")
        r = self.curl("POST", "/qvl/tapar?nombre=roto.docx", b"PK\x03\x04 no es un zip")
        self.esperar_error(r, 422, "no se pudo procesar el documento")
        self.assertEqual(r.campo("X-QVL-Soportado"), "false")

    # ---- upload limit -------------------------------------------------------------------

    def test_subida_por_encima_del_limite_es_413(self):
        casos = [
            ("30 MiB", 30 * 1024 * 1024, []),
            ("one byte over, without Expect", LIMITE + 1, ["Expect:"]),
            ("chunked, no length", LIMITE + 1, ["Transfer-Encoding: chunked"]),
        ]
        for nombre, largo, cab in casos:
            with self.subTest(nombre):
                r = self.curl("POST", "/qvl/tapar?nombre=a.pdf", b"%PDF" + b"a" * (largo - 4), cab)
                self.esperar_error(r, 413, "el fichero supera el límite de 25 MiB")
                self.assertIsNone(r.campo("X-QVL-Soportado"))
        # Exactly the limit is processed (here: a name the redactor does not handle).
        r = self.curl("POST", "/qvl/tapar?nombre=a.txt", b"a" * LIMITE)
        self.esperar_error(r, 415, "formato no soportado por el tapador")
        # The gateway still serves afterwards.
        self.assertEqual(self.curl("GET", "/qvl/salud").estado, 200)

    def test_subida_cortada_es_400(self):
        # The client half-closes before the declared length (or ends a chunked body without its
        # last chunk): the document is not processed, and the page still gets an answer it can
        # read, not a silent close.
        import socket
        cabeza = ("POST /qvl/tapar?nombre=a.docx HTTP/1.1\r\nHost: x\r\n"
                  "Origin: https://web.ejemplo.com\r\n%s\r\n")
        for nombre, campo, cuerpo in (("Content-Length", "Content-Length: 1000\r\n", b"PK\x03\x04"),
                                      ("chunked", "Transfer-Encoding: chunked\r\n", b"4\r\nPK\x03\x04\r\n")):
            with self.subTest(nombre), socket.create_connection(("127.0.0.1", self.puerto), timeout=10) as s:
                s.sendall((cabeza % campo).encode() + cuerpo)
                s.shutdown(socket.SHUT_WR)
                recibido = leer_hasta_cierre(s)
                cabeceras, _, resto = recibido.partition(b"\r\n\r\n")
                lineas = cabeceras.decode("latin-1").split("\r\n")
                self.assertTrue(lineas[0].startswith("HTTP/1.1 400 "), lineas[0])
                campos = {k.strip().lower(): v.strip() for k, v in
                          (l.split(":", 1) for l in lineas[1:])}
                self.assertEqual(resto, b"no se pudo leer el fichero\n")
                self.assertEqual(campos["access-control-allow-origin"], "https://web.ejemplo.com")
                self.assertEqual(campos["access-control-allow-private-network"], "true")
                self.assertNotIn("x-qvl-soportado", campos)
        self.assertEqual(self.curl("GET", "/qvl/salud").estado, 200)

    # ---- nothing is logged --------------------------------------------------------------

    def test_nada_se_registra(self):
        self.curl("POST", "/qvl/tapar?nombre=a.pdf", pdf_reportlab(["DNI 12345678Z"]))
        self.curl("POST", "/qvl/leer?nombre=a.pdf", pdf_reportlab(["DNI 12345678Z"]))
        self.curl("GET", "/qvl/no-existe")
        self.assertEqual(self.agente.fichero_datos("registro.jsonl"), "")
        lineas = self.agente.salida().splitlines()
        self.assertEqual(len(lineas), 6, lineas)  # the banner only


if __name__ == "__main__":
    unittest.main()
