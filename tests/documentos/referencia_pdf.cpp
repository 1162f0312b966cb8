/*
 * Reads PDF content one token at a time and judges the legibility of the resulting text one
 * character at a time, to give results that another scanner can be compared with. procesar only
 * splits the content into tokens: strings, numbers and operators go to the inherited mostrar,
 * operando and operador, which keep the state and build the output. ExtraerTexto and LeerPDF run a
 * scan, call terminar for the text and pass that text to Ilegible. Fuentes supplies the fonts and
 * a form whose content goes back through procesar on the same extractor.
 */
#include "referencia_pdf.h"

#include "comun/utf8.h"

#include <re2/re2.h>

namespace qvl::documentos::referencia {
namespace {

bool esLetra(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool esDigito(unsigned char c) { return c >= '0' && c <= '9'; }
bool iniciaNumero(unsigned char c) { return esDigito(c) || c == '-' || c == '+' || c == '.'; }

unsigned char en(std::string_view d, size_t i) { return static_cast<unsigned char>(d[i]); }

// Sign, digits, point, digits, each digit added in double precision; stray signs and points
// after the number belong to it.
double numero(std::string_view d, size_t& i) {
  // Only one leading sign counts. "--400" gives -0, since the second sign is eaten as a stray, and
  // the next call reads 400 as a number of its own. Likewise "1.2.3" reads as 1.2 and then 3.
  bool negativo = false;
  if (d[i] == '-' || d[i] == '+') negativo = d[i++] == '-';
  double v = 0;
  while (i < d.size() && esDigito(en(d, i))) v = v * 10 + (d[i++] - '0');
  if (i < d.size() && d[i] == '.') {
    double escala = 0.1;
    for (++i; i < d.size() && esDigito(en(d, i)); ++i, escala *= 0.1) v += (d[i] - '0') * escala;
  }
  while (i < d.size() && (d[i] == '.' || d[i] == '-' || d[i] == '+')) ++i;
  return negativo ? -v : v;
}

// The hexadecimal string at the "<" at `i`: digits in pairs, anything else between them left
// out, an odd last digit padded with 0; it ends after the first ">" or at the end.
std::string cadenaHex(std::string_view d, size_t& i) {
  std::string bytes;
  // The first digit of a pair waits here, with -1 for none. <414> gives the bytes 41 and 40.
  int alto = -1;
  for (++i; i < d.size() && d[i] != '>'; ++i) {
    const int v = kValorHex[en(d, i)];
    if (v < 0) continue;
    if (alto < 0) {
      alto = v;
    } else {
      bytes.push_back(static_cast<char>(alto << 4 | v));
      alto = -1;
    }
  }
  if (alto >= 0) bytes.push_back(static_cast<char>(alto << 4));
  // Without a closing ">" the bytes read so far still count, and the position stays at the end.
  if (i < d.size()) ++i;
  return bytes;
}

bool terminaNombre(unsigned char c) { return esBlancoPDF(c) || esDelimitadorPDF(c); }

// Past the "EI" that ends inline image data, with white space on both sides, or the end.
size_t trasImagen(std::string_view d, size_t i) {
  // The start may lie one past the end when "ID" closes the content. The loop then doesn't run and
  // the end is returned.
  for (size_t k = i; k + 1 < d.size(); ++k) {
    if (d[k] != 'E' || d[k + 1] != 'I') continue;
    if (k > 0 && esBlancoPDF(en(d, k - 1)) && (k + 2 >= d.size() || esBlancoPDF(en(d, k + 2)))) return k + 2;
  }
  return d.size();
}

}  // namespace

void Extractor::procesar(std::string_view d, const Recursos* recursos) {
  size_t i = 0;
  // Each branch must move i forward, or the loop would not end.
  while (i < d.size() && !lleno()) {
    const unsigned char c = en(d, i);
    if (c == '(') {
      const Cadena s = leerLiteral(d, i);
      // A string outside a text block is still consumed whole, so letters inside it are not read
      // as operators.
      if (dentro_) mostrar(s.bytes);
      i = s.siguiente;
    } else if (c == '<' && i + 1 < d.size() && d[i + 1] == '<') {
      size_t q = i;
      leerValor(d, q);
      // If leerValor doesn't advance, stepping over the "<<" keeps the scan moving.
      i = q > i ? q : i + 2;
    } else if (c == '<') {
      const std::string bytes = cadenaHex(d, i);
      if (dentro_) mostrar(bytes);
    } else if (esLetra(c)) {
      size_t f = i + 1;
      while (f < d.size() && esLetra(en(d, f))) ++f;
      if (f < d.size() && d[f] == '*') ++f;
      const std::string_view op = d.substr(i, f - i);
      i = f;
      if (op == "ID") {
        // Image data is binary and could look like any token, so it is jumped over. The + 1 passes
        // the single separator after "ID".
        i = trasImagen(d, i + 1);
        olvidarOperandos();
      } else {
        operador(op, recursos);
      }
    } else if (c == '\'' || c == '"') {
      operador(d.substr(i++, 1), recursos);
    } else if (c == '/') {
      size_t f = i + 1;
      while (f < d.size() && !terminaNombre(en(d, f))) ++f;
      nombre_.assign(d.substr(i + 1, f - i - 1));
      i = f;
    } else if (c == '[') {
      ++corchetes_;
      ++i;
    } else if (c == ']') {
      // A stray "]" is ignored, so the depth never falls below zero.
      if (corchetes_ > 0) --corchetes_;
      ++i;
    } else if (iniciaNumero(c)) {
      const double v = numero(d, i);
      operando(v);
      // Only a number inside brackets can open a gap between words. Elsewhere it is just an
      // operand.
      if (dentro_ && corchetes_ > 0 && v <= kHuecoPalabra) espacio();
    } else if (c == '%') {
      while (i < d.size() && d[i] != '\n' && d[i] != '\r') ++i;
    } else {
      ++i;
    }
  }
}

Fuentes::Fuentes() {
  diferencias_.conDiferencias = true;
  diferencias_.diferencias['a'] = 0xE9;
  diferencias_.diferencias['b'] = 0xFB01;  // a ligature, shown as its letters
  diferencias_.diferencias[0x80] = 0x41;
  // Targets of every length: one unit, a surrogate pair, and one longer than the scanner
  // remembers per code.
  uno_.mapa = MapaUnicode::Leer(
      "1 begincodespacerange <00> <FF> endcodespacerange\n"
      "4 beginbfchar <41> <0041> <42> <00E9> <43> <D83DDE00> <44> <00410042004300440045004600470048> endbfchar\n"
      "1 beginbfrange <61> <7A> <0061> endbfrange\n");
  dos_.mapa = MapaUnicode::Leer(
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "3 beginbfchar <0101> <00E9> <0102> <20AC> <0103> <00410042004300440045004600470048> endbfchar\n"
      "2 beginbfrange <0020> <007E> <0020> <0200> <0202> [<0058> <0059> <005A>] endbfrange\n");
  // The first byte decides the length of a code: 41 80 41 is the one-byte code 41 followed by the
  // two-byte code 8041, that is, "A" and U+00C1.
  mixta_.mapa = MapaUnicode::Leer(
      "2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange\n"
      "2 beginbfchar <8041> <00C1> <8042> <4E2D> endbfchar\n"
      "1 beginbfrange <20> <7E> <0020> endbfrange\n");
}

// The pointers lead to members of this object, which must outlive their use.
const Fuente* Fuentes::fuente(std::string_view nombre) const {
  if (nombre == "W") return &llana_;
  if (nombre == "D") return &diferencias_;
  if (nombre == "U1") return &uno_;
  if (nombre == "U2") return &dos_;
  if (nombre == "UM") return &mixta_;
  return nullptr;
}

bool Fuentes::formulario(std::string_view nombre, documentos::Extractor& ex) const {
  // The form's content ends by asking for the form itself, so this check is what stops the
  // recursion. Starting from 0, three levels run and the fourth request returns false.
  if (nombre != "X" || ex.profundidad >= 3) return false;
  ++ex.profundidad;
  ex.procesar("(f) Tj [(o) -400 <726D>] TJ /X Do", this);
  --ex.profundidad;
  return true;
}

Lectura ExtraerTexto(std::string_view contenido, const Recursos* recursos, size_t limite) {
  Extractor ex(limite);
  ex.procesar(contenido, recursos);
  Lectura l;
  l.texto = ex.terminar();
  l.ilegible = Ilegible(l.texto);
  return l;
}

Lectura LeerPDF(std::string_view datos, size_t limite) {
  Extractor ex(limite);
  // The file is taken apart by the same function the other scanner uses. Only the virtual procesar
  // differs, so a mismatch points to the scanning of content.
  leerContenidos(datos, ex);
  Lectura l;
  l.texto = ex.terminar();
  l.ilegible = Ilegible(l.texto);
  return l;
}

bool Ilegible(std::string_view texto) {
  static const RE2 blanco(R"(\p{Z})");
  static const RE2 legible(R"([\p{L}\p{M}\p{N}\p{P}])");
  enum Clase { kNoCuenta, kBueno, kMalo };
  const auto clase = [](long cp) {
    // Blanks must be tested before controls, because tab to carriage return also lie below 0x20.
    if (cp == ' ' || (cp >= '\t' && cp <= '\r') || cp == 0xA0) return kNoCuenta;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xFFFD) return kMalo;  // invalid UTF-8 too
    // Every printable ASCII character reads as text, symbols included, and so do Latin letters.
    if (cp < 0x7F || (cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7)) return kBueno;
    std::string c;
    utf8::Codificar(c, cp);
    if (RE2::FullMatch(c, blanco)) return kNoCuenta;
    return RE2::FullMatch(c, legible) ? kBueno : kMalo;
  };
  size_t visibles = 0, malos = 0;
  for (size_t i = 0; i < texto.size();) {
    size_t largo;
    const long cp = utf8::Decodificar(texto, i, largo);
    i += largo;
    const Clase k = clase(cp);
    visibles += k != kNoCuenta;
    malos += k == kMalo;
  }
  // The bad ones must be more than half: 2 of 4 is still legible, 3 of 5 is not. A text that is
  // empty or all blanks gives 0 > 0, so it counts as legible.
  return malos * 2 > visibles;
}

}  // namespace qvl::documentos::referencia
