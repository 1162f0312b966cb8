// generarPDF: a plain-text A4 PDF. One page tree, one standard font, one uncompressed content
// stream per page and a classic cross-reference table; the layout is fixed so that the same
// text always gives the same bytes.
#include "documentos/documentos.h"
#include "documentos/pdf.h"

#include "comun/utf8.h"

#include <cstdio>

namespace qvl::documentos {
namespace {

constexpr int kAncho = 595, kAlto = 842;  // A4 in points
constexpr int kCuerpo = 11, kInterlineado = 14;
constexpr int kMargenX = 50, kPrimeraLinea = 792;
constexpr size_t kLineasPorPagina = 53;  // baselines from 792 down to 64
constexpr size_t kColumnas = 92;

// The code points of a line; invalid UTF-8 becomes U+FFFD.
std::vector<uint32_t> puntos(std::string_view s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t largo;
    const long cp = utf8::Decodificar(s, i, largo);
    out.push_back(cp < 0 ? 0xFFFD : static_cast<uint32_t>(cp));
    // An invalid sequence must also report a length of at least one byte, or this loop would never
    // advance.
    i += largo;
  }
  return out;
}

std::string aTexto(const std::vector<uint32_t>& p, size_t desde, size_t hasta) {
  std::string out;
  for (size_t i = desde; i < hasta; ++i) utf8::Codificar(out, static_cast<long>(p[i]));
  return out;
}

// Records where the object starts before appending it; the cross-reference table is later built
// from these positions, so nothing may be inserted into out ahead of them.
void escribirObjeto(std::string& out, std::vector<size_t>& offsets, int num, std::string_view cuerpo) {
  offsets[static_cast<size_t>(num)] = out.size();
  out += std::to_string(num);
  out += " 0 obj\n";
  out += cuerpo;
  out += "\nendobj\n";
}

}  // namespace

// Widths count code points, not bytes, and ancho must be at least 1, since the splitting of long
// words removes ancho points per turn. A line that already fits keeps its spacing, and an empty
// one yields one empty string, so blank lines survive.
std::vector<std::string> envolver(std::string_view linea, size_t ancho) {
  while (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
  const std::vector<uint32_t> p = puntos(linea);
  if (p.size() <= ancho) return {aTexto(p, 0, p.size())};
  std::vector<std::string> res;
  std::vector<uint32_t> actual;
  size_t i = 0;
  // The bound includes p.size() so that a trailing space still yields its final empty word; i then
  // becomes p.size() + 1 and the loop ends.
  while (i <= p.size()) {
    // One word: up to the next single space (two spaces in a row give an empty word).
    size_t f = i;
    while (f < p.size() && p[f] != ' ') ++f;
    std::vector<uint32_t> palabra(p.begin() + static_cast<long>(i), p.begin() + static_cast<long>(f));
    // The pending line goes out first to keep the text in order. With ancho 92, a word of 200
    // points gives two full lines and leaves 16, which following words can join.
    while (palabra.size() > ancho) {
      if (!actual.empty()) {
        res.push_back(aTexto(actual, 0, actual.size()));
        actual.clear();
      }
      res.push_back(aTexto(palabra, 0, ancho));
      palabra.erase(palabra.begin(), palabra.begin() + static_cast<long>(ancho));
    }
    if (!actual.empty()) {
      // The 1 is the joining space: at width 10, lengths 4 and 5 fit exactly, while 4 and 6 start
      // a new line and drop the space.
      if (actual.size() + 1 + palabra.size() > ancho) {
        res.push_back(aTexto(actual, 0, actual.size()));
      } else {
        actual.push_back(' ');
        actual.insert(actual.end(), palabra.begin(), palabra.end());
        // The joined line goes back through palabra so that the assignment below serves both
        // outcomes.
        palabra = std::move(actual);
      }
    }
    actual = std::move(palabra);
    i = f + 1;
  }
  if (!actual.empty()) res.push_back(aTexto(actual, 0, actual.size()));
  // Reached by an overlong line made only of spaces, which becomes one blank line.
  if (res.empty()) res.emplace_back();
  return res;
}

// Returns one WinAnsi byte per code point, matching the font's /Encoding, plus a backslash before
// the characters that would end or alter a literal string. Points without a WinAnsi byte become a
// question mark.
std::string escaparPDF(std::string_view linea) {
  std::string out;
  out.reserve(linea.size());
  for (uint32_t cp : puntos(linea)) {
    const auto b = aWinAnsi(cp);
    const char c = b ? static_cast<char>(*b) : '?';
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string generarPDF(std::string_view texto) {
  std::vector<std::string> lineas;
  size_t ini = 0;
  while (true) {
    const size_t nl = texto.find('\n', ini);
    const std::string_view fuente = texto.substr(ini, nl == std::string_view::npos ? std::string_view::npos : nl - ini);
    for (std::string& l : envolver(fuente, kColumnas)) lineas.push_back(std::move(l));
    if (nl == std::string_view::npos) break;
    ini = nl + 1;
  }
  // Rounds up: 53 lines take one page, 54 take two. Even empty text yields one line, hence one
  // page.
  const size_t paginas = (lineas.size() + kLineasPorPagina - 1) / kLineasPorPagina;
  // Objects 1 to 3 are the catalog, page tree and font; page k takes 4 + 2k and its content 5 +
  // 2k, so two pages end at 7.
  const int maximo = 3 + 2 * static_cast<int>(paginas);
  std::vector<size_t> offsets(static_cast<size_t>(maximo) + 1, 0);

  std::string out = "%PDF-1.4\n";
  escribirObjeto(out, offsets, 1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string cuerpo = "<< /Type /Pages /Kids [";
  for (size_t k = 0; k < paginas; ++k) {
    if (k) cuerpo.push_back(' ');
    cuerpo += std::to_string(4 + 2 * k);
    cuerpo += " 0 R";
  }
  cuerpo += "] /Count ";
  cuerpo += std::to_string(paginas);
  cuerpo += " >>";
  escribirObjeto(out, offsets, 2, cuerpo);
  escribirObjeto(out, offsets, 3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  char cabecera[64];
  std::snprintf(cabecera, sizeof cabecera, "BT\n/F1 %d Tf\n%d TL\n%d %d Td\n", kCuerpo, kInterlineado, kMargenX,
                kPrimeraLinea);
  for (size_t k = 0; k < paginas; ++k) {
    std::string contenido = cabecera;
    const size_t hasta = std::min(lineas.size(), (k + 1) * kLineasPorPagina);
    for (size_t i = k * kLineasPorPagina; i < hasta; ++i) {
      contenido.push_back('(');
      contenido += escaparPDF(lineas[i]);
      contenido += ") Tj T*\n";
    }
    contenido += "ET";
    const int pagina = 4 + 2 * static_cast<int>(k);
    char pag[200];
    std::snprintf(pag, sizeof pag,
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /Font << /F1 3 0 R >> >> "
                  "/Contents %d 0 R >>",
                  kAncho, kAlto, pagina + 1);
    escribirObjeto(out, offsets, pagina, pag);
    offsets[static_cast<size_t>(pagina + 1)] = out.size();
    char dic[64];
    // The length is that of the escaped content alone, without the newline before endstream.
    std::snprintf(dic, sizeof dic, "%d 0 obj\n<< /Length %zu >>\nstream\n", pagina + 1, contenido.size());
    out += dic;
    out += contenido;
    out += "\nendstream\nendobj\n";
  }
  const size_t xref = out.size();
  char entrada[64];
  std::snprintf(entrada, sizeof entrada, "xref\n0 %d\n0000000000 65535 f \n", maximo + 1);
  out += entrada;
  for (int n = 1; n <= maximo; ++n) {
    // Each entry must be exactly 20 bytes, including the space before the newline, because readers
    // locate entries by multiplication.
    std::snprintf(entrada, sizeof entrada, "%010zu 00000 n \n", offsets[static_cast<size_t>(n)]);
    out += entrada;
  }
  std::snprintf(entrada, sizeof entrada, "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%zu\n%%%%EOF", maximo + 1,
                xref);
  out += entrada;
  return out;
}

}  // namespace qvl::documentos
