// The PDF scanner against its plain reference: the same text and the same readability verdict
// for content that meets every shortcut at its edges, at every bound of the output, and for
// whole files (the fixtures and the fuzz target's seeds and findings).
#include "documentos/pdf.h"

#include "referencia_pdf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qvl::documentos {
namespace {

struct Lectura {
  std::string texto;
  bool ilegible;
};

Lectura escanear(std::string_view contenido, const Recursos* r, size_t limite) {
  Extractor ex(limite);
  ex.procesar(contenido, r);
  std::string texto = ex.terminar();
  return {std::move(texto), ex.ilegible()};
}

std::string repetir(std::string_view s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Content that reaches each shortcut of the scanner and the edges where it hands over to the
// general reading: string lengths around a word, a sixteen-byte load and half a block; escapes,
// nesting and high bytes on either side of those; numbers of every short and long form; fonts
// with and without maps; the end of the content inside a token.
std::vector<std::string> contenidos() {
  std::vector<std::string> c = {
      "BT /F1 12 Tf 72 712 Td (Hola) Tj 0 -14 Td [(Hel) -333 (lo)] TJ <48656C6C6F> Tj ET",
      "BT [(abcdefg)(abcdefgh) (abcdefghi)(a)()] TJ ET",
      "BT [(ab) (c\\)d) (e\xE9) (f(g)h) <69> (jk)] TJ ET",
      "BT [(abcdefghijklmno) -12 (abcdefghijklmnop) -12 (abcdefghijklmnopq)] TJ ET",
      "BT [(\xE9\\)a) -12 (\xF1(b)) (c\xFA)(\xE1)] TJ ET (\\101\\7x\\501) Tj",
      "BT [(a) -299.99 (b) -300.0 (c) --400 (d) -1234567890123456 (e) 1.2.3 (f) -.5 (g) +5 (h) -0 (i)] TJ ET",
      "BT [(a) -300 (b) -299 (c) -1000 (d) 7 (e) -12(f) -12\n(g) 1234567890123456789 (h) .5.5 (i)] TJ ET",
      "BT 0 700 Td (a) Tj [(x) -5 (y) 0 -9] Td (b) Tj [(c) [(d)] (e) /N 3 Tf (f)] TJ ET",
      "BT (a) ' (b) \" (c) T* (d) Tj BT (e) Tj ET 1 0 0 1 5 5 Tm (g) Tj 2 0 0 2 9 5 Tm (h) Tj ET",
      "BT /P <</MCID 0>> BDC (x) Tj EMC %comment (y) Tj\r(z) Tj ET BI /W 1 ID \x01\x02 EI (after) Tj",
      "BT /U1 9 Tf [<414243> -400 <44 61 62 7a> (ABCD) <4> <41>] TJ (abcD) Tj ET",
      "BT /U2 9 Tf [<010101020103> -500 <0041 0042> <020002010202> <01>] TJ <0048006F006C0061> Tj ET",
      "BT /U2 9 Tf [" + repetir("<0101> -12 <01020048> ", 200) + "] TJ ET",
      "BT /UM 9 Tf [<41804180428> (A\x80\x41) <7E> -800 <80>] TJ ET",
      "BT /D 9 Tf [(ab\x80) -400 (ab)] TJ (b) Tj /W 9 Tf [(\xE9\xE9)] TJ /Z 9 Tf (\xE9) Tj ET",
      "BT /X Do [(a) /X Do (b)] TJ ET",
      "BT [(" + std::string(700, 'x') + ") (b) (" + std::string(500, '\x80') + ") (c)] TJ ET",
      "BT [" + repetir("(abc) ", 300) + repetir("(\x80\xE9" "a\x81) -12 ", 300) + "] TJ ET",
      "BT (" + std::string(5000, 'y') + "\\) " + std::string(5000, '\xE9') + ") Tj ET",
      "BT [(a) (bcdefghijklm",
      "BT [(a) -400 (b) -400",
      "BT [(a) (b\xE9",
      "BT [<4142",
      "BT (a\\",
      "BT [(a) 12",
      "BT [(a) -",
      "BT 1 2 3",
  };
  // Blank lines before the first visible one are dropped; the bound counts them as kept.
  c.push_back("BT ( ) Tj T* (\t) Tj T* () Tj T* (a) Tj T* ( ) Tj T* (b) Tj ET");
  return c;
}

TEST(ReferenciaPDF, ContenidoEnCadaLimite) {
  const referencia::Fuentes fuentes;
  for (const std::string& c : contenidos()) {
    const Lectura entero = escanear(c, &fuentes, kLimitePDF);
    const referencia::Lectura r = referencia::ExtraerTexto(c, &fuentes);
    ASSERT_EQ(entero.texto, r.texto) << c.substr(0, 80);
    EXPECT_EQ(entero.ilegible, r.ilegible) << c.substr(0, 80);
    // Every bound up to past the whole text: where the output fills up must not move.
    for (size_t limite = 0; limite <= entero.texto.size() + 2; limite += 1 + limite / 64) {
      const Lectura l = escanear(c, &fuentes, limite);
      ASSERT_EQ(l.texto, referencia::ExtraerTexto(c, &fuentes, limite).texto) << limite << " " << c.substr(0, 80);
    }
  }
}

std::string leer(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(ReferenciaPDF, FicherosEnterosYCortados) {
  const std::filesystem::path raiz = QVL_FUENTES;
  std::vector<std::filesystem::path> ficheros;
  for (const auto& carpeta : {raiz / "tests/documentos/fixtures/pdf", raiz / "fuzz/documentos/corpus_pdf"})
    for (const auto& e : std::filesystem::directory_iterator(carpeta)) ficheros.push_back(e.path());
  ASSERT_GT(ficheros.size(), 8u);
  for (const auto& p : ficheros) {
    const std::string datos = leer(p);
    Extractor ex;
    leerContenidos(datos, ex);
    const std::string texto = ex.terminar();
    const referencia::Lectura r = referencia::LeerPDF(datos);
    ASSERT_EQ(texto, r.texto) << p;
    EXPECT_EQ(ex.ilegible(), r.ilegible) << p;
    for (const size_t limite : {size_t{0}, texto.size() / 3, texto.size() / 2 + 1, texto.size()}) {
      Extractor corto(limite);
      leerContenidos(datos, corto);
      EXPECT_EQ(corto.terminar(), referencia::LeerPDF(datos, limite).texto) << p << " " << limite;
    }
  }
}

TEST(ReferenciaPDF, LegibilidadComoCaracterACaracter) {
  // Long enough for the counting by sixteen bytes, with every class of character on either
  // side of a block's edge: ASCII symbols (no punctuation for RE2, text all the same), Latin
  // letters and the two signs among them, other scripts, other spaces, controls, broken UTF-8.
  const std::vector<std::string> piezas = {
      "abc", "$+<=>^`|~", "\u00E1\u00D1", "\u00D7", "\u00F7", "\u0100\u024F", "\u0250", "\u00A9", "\u00A1",
      "\u4E2D", "\u3000", "\u2028", "\u00A0", " \t\n", "\x01", "\x7F", "\u0085", "\uFFFD", "\xC3", "\xC3(",
      "\xE2\x82", "\xF0\x9F\x98\x80", "\xED\xA0\x80", "\u0301", "\u0663",
  };
  for (size_t i = 0; i < piezas.size(); ++i) {
    for (size_t j = 0; j < piezas.size(); ++j) {
      for (const int n : {1, 7, 23}) {
        const std::string texto = repetir(piezas[i], n) + repetir(piezas[j], 30 - n);
        EXPECT_EQ(ilegible(texto), referencia::Ilegible(texto)) << i << " " << j << " " << n;
      }
    }
  }
}

}  // namespace
}  // namespace qvl::documentos
