// The regenerated PDF: exact bytes of the plain-text layout, wrapping, WinAnsi escaping, and
// redaction of whole files.
#include "documentos/documentos.h"
#include "documentos/pdf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace qvl::documentos {
namespace {

// Objects 1 to 3 are the catalog, the page tree and the font; each page then takes two, the page
// itself and its content stream.
TEST(GenerarPDF, HolaByteAByte) {
  const std::string pdf = generarPDF("Hola");
  // These 44 bytes are what /Length must state. The line feed written before endstream is not part
  // of them.
  const std::string contenido = "BT\n/F1 11 Tf\n14 TL\n50 792 Td\n(Hola) Tj T*\nET";
  // The offsets depend on every byte before them: object 1 starts at 9, just after the header
  // line, and object 5 at 338 takes 94 bytes, which puts the xref table at 432. Any change in the
  // layout means working them out again.
  const std::string esperado =
      "%PDF-1.4\n"
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [4 0 R] /Count 1 >>\nendobj\n"
      "3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>\nendobj\n"
      "4 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
      "/Contents 5 0 R >>\nendobj\n"
      "5 0 obj\n<< /Length 44 >>\nstream\n" + contenido + "\nendstream\nendobj\n"
      "xref\n0 6\n0000000000 65535 f \n0000000009 00000 n \n0000000058 00000 n \n0000000115 00000 n \n"
      "0000000212 00000 n \n0000000338 00000 n \n"
      "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n432\n%%EOF";
  EXPECT_EQ(contenido.size(), 44u);
  EXPECT_EQ(pdf.size(), 614u);
  EXPECT_EQ(pdf, esperado);
}

TEST(GenerarPDF, PaginasDe53Lineas) {
  std::string t53, t54;
  for (int i = 0; i < 53; ++i) t53 += (i ? "\n" : "") + std::to_string(i);
  t54 = t53 + "\nultima";
  const std::string una = generarPDF(t53), dos = generarPDF(t54);
  EXPECT_NE(una.find("/Kids [4 0 R] /Count 1"), std::string::npos);
  // The second page takes objects 6 and 7, so the page numbers in /Kids go up in steps of two.
  // /Size is 8: seven objects plus the free entry 0.
  EXPECT_NE(dos.find("/Kids [4 0 R 6 0 R] /Count 2"), std::string::npos);
  EXPECT_NE(dos.find("/Size 8 "), std::string::npos);
  EXPECT_NE(dos.find("xref\n0 8\n"), std::string::npos);
  // The second page starts again at the top with only the 54th line. Its length is 46 because
  // "ultima" is two bytes longer than "Hola".
  EXPECT_NE(dos.find("7 0 obj\n<< /Length 46 >>\nstream\nBT\n/F1 11 Tf\n14 TL\n50 792 Td\n(ultima) Tj T*\nET"),
            std::string::npos);
  // Every xref entry points at its object's header.
  const size_t x = dos.find("xref\n");
  // Each xref entry is 20 bytes long. Entry 0 is the free one and points at no object, so the loop
  // starts at 1.
  for (int n = 1; n <= 7; ++n) {
    const size_t off = std::stoul(dos.substr(x + 10 + 20 * n, 10));
    EXPECT_EQ(dos.compare(off, std::to_string(n).size() + 6, std::to_string(n) + " 0 obj"), 0) << n;
  }
  // A final line feed gives a final empty line; an empty text one empty line.
  EXPECT_NE(generarPDF("a\n").find("(a) Tj T*\n() Tj T*\nET"), std::string::npos);
  EXPECT_NE(generarPDF("").find("50 792 Td\n() Tj T*\nET"), std::string::npos);
  // The carriage return of a CRLF line end must not reach the page.
  EXPECT_NE(generarPDF("a\r\nb").find("(a) Tj T*\n(b) Tj T*\n"), std::string::npos);
}

TEST(Envolver, Casos) {
  // 92 characters but 184 bytes: it has to stay on one line, which shows that the width is counted
  // in characters.
  const std::string n92 = [] {
    std::string s;
    for (int i = 0; i < 92; ++i) s += "\u00F1";
    return s;
  }();
  const std::string a93(93, 'a');
  struct C {
    std::string linea;
    std::vector<std::string> esperado;
  };
  // A line breaks at a blank when the next word would pass 92: 90 x plus " yy" would be 93. Runs
  // of blanks inside a line are kept up to the width, here 4 + 88 = 92, and the rest are dropped
  // at the break. A word longer than the width starts on its own line and is cut, 200 into 92 + 92
  // + 16.
  const std::vector<C> casos = {
      {"", {""}},
      {"corta\r\r", {"corta"}},
      {n92, {n92}},
      {a93, {std::string(92, 'a'), "a"}},
      {std::string(90, 'x') + " yy zz", {std::string(90, 'x'), "yy zz"}},
      {"a  b" + std::string(90, ' ') + "c", {"a  b" + std::string(88, ' '), "c"}},
      {"ab " + std::string(200, 'q'), {"ab", std::string(92, 'q'), std::string(92, 'q'), std::string(16, 'q')}},
      {std::string(93, ' '), {""}},  // only empty words: one empty line
  };
  for (const C& c : casos) EXPECT_EQ(envolver(c.linea, 92), c.esperado) << c.linea;
  // An invalid byte becomes one replacement character and takes one column, so only 91 of the 92 b
  // fit beside it.
  EXPECT_EQ(envolver("\xFF" + std::string(92, 'b'), 92).front(), "\uFFFD" + std::string(91, 'b'));
}

TEST(EscaparPDF, WinAnsiYSignos) {
  // The euro sign and ñ become the single bytes 0x80 and 0xF1. Parentheses and the backslash are
  // escaped because they delimit or escape a PDF string.
  EXPECT_EQ(escaparPDF("\u20AC\u00F1(a)\\"), "\x80\xF1\\(a\\)\\\\");
  // What has no WinAnsi code, here an arrow, a C1 control and an invalid byte, becomes one
  // question mark each. The tab passes through.
  EXPECT_EQ(escaparPDF("\u2192\u0085\xFF\t\u0178"), "???\t\x9F");
}

// A tool of the test peers (qpdf, pdftotext) on a file; "" when it is not installed.
std::string ejecutar(const std::string& orden) {
  std::string out;
  // If popen fails the result stays empty.
  if (FILE* p = popen(orden.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // A non-zero exit status is marked with a prefix, and the output is kept behind it so that a
    // failure message can show it.
    if (pclose(p) != 0) out = "FALLO:" + out;
  }
  return out;
}

TEST(GenerarPDF, LoLeenLectoresReales) {
  if (std::system("command -v qpdf >/dev/null && command -v pdftotext >/dev/null") != 0)
    GTEST_SKIP() << "qpdf y pdftotext no instalados";
  std::string texto;
  // With the final empty line this makes 121 lines, so three pages of 53, 53 and 15.
  for (int i = 0; i < 120; ++i) texto += "L\u00EDnea " + std::to_string(i) + " con (par\u00E9ntesis) \\ y \u20AC\n";
  const std::string ruta = testing::TempDir() + "/generado.pdf";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the tools open it.
  std::ofstream(ruta, std::ios::binary) << generarPDF(texto);
  EXPECT_EQ(ejecutar("qpdf --check " + ruta + " 2>&1").rfind("FALLO", 0), std::string::npos);
  const std::string leido = ejecutar("pdftotext -enc UTF-8 " + ruta + " - 2>&1");
  EXPECT_NE(leido.find("L\u00EDnea 119 con (par\u00E9ntesis) \\ y \u20AC"), std::string::npos) << leido.substr(0, 300);
  // And our own reader gives the lines back.
  EXPECT_NE(LeerPDF(generarPDF(texto)).find("L\u00EDnea 0 con (par\u00E9ntesis) \\ y \u20AC\nL\u00EDnea 1 "),
            std::string::npos);
}

TEST(TaparPDF, HallazgoSinHallazgoYSinTexto) {
  const std::string conDNI = generarPDF("Paciente con diabetes, DNI 12345678Z.");
  auto r = Tapar("documento.pdf", conDNI);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->estado, Estado::tapado);
  EXPECT_NE(r->datos, conDNI);
  const std::string leido = LeerPDF(r->datos);
  EXPECT_EQ(leido.find("12345678Z"), std::string::npos) << leido;
  EXPECT_NE(leido.find("[DNI OCULTO]"), std::string::npos) << leido;
  EXPECT_NE(leido.find("[SALUD OCULTO]"), std::string::npos) << leido;
  EXPECT_FALSE(r->desglose.empty());
  int total = 0;
  for (const auto& [nombre, n] : r->desglose) total += n;
  // One health term and one identity number.
  EXPECT_EQ(total, 2);

  const std::string limpio = generarPDF("Nada que ocultar aqui.");
  auto s = Tapar("documento.pdf", limpio);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->estado, Estado::tapado);
  // Without findings the input comes back byte for byte; the PDF is not laid out again.
  EXPECT_EQ(s->datos, limpio);
  EXPECT_TRUE(s->desglose.empty());

  // A number that the layout split over two lines (with an empty line between, as browsers
  // write) is still found and hidden; the text around it stays as it was.
  auto v = Tapar("documento.pdf", generarPDF("Primera linea\nCuenta ES91 2100 0418\n\n4502 0005 1332 y fin\nOtra"));
  ASSERT_TRUE(v.ok());
  const std::string partido = LeerPDF(v->datos);
  EXPECT_EQ(partido.find("4502"), std::string::npos) << partido;
  EXPECT_EQ(partido.find("0418"), std::string::npos) << partido;
  // The marker must start in the second line, right after "Cuenta ", with the first line
  // unchanged. The type named in the marker is left open.
  EXPECT_EQ(partido.rfind("Primera linea\nCuenta [", 0), 0u) << partido;
  // The rest of the number's last line follows the marker directly, so the line breaks inside the
  // number are gone while the one before "Otra" stays.
  EXPECT_NE(partido.find(" OCULTO] y fin\nOtra"), std::string::npos) << partido;

  // A file with just an image stream has no text to check. It must be reported as sinTexto and not
  // as tapado, so that the caller can tell it from a file that was read and had no findings.
  const std::string escaneado = "%PDF-1.4\n1 0 obj << /Subtype /Image /Filter /DCTDecode /Length 4 >>\nstream\n\xFF\xD8\xFF\xE0\nendstream endobj";
  auto u = Tapar("documento.pdf", escaneado);
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->estado, Estado::sinTexto);
  EXPECT_EQ(u->datos, escaneado);
  EXPECT_TRUE(u->desglose.empty());
}

}  // namespace
}  // namespace qvl::documentos
