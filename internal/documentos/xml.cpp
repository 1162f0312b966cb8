// XML text handling without a parser: entities, the element scanner, and the rewrites of
// element contents and attribute values that anonymise authors and clear properties.
#include "documentos/oficina.h"

#include <re2/re2.h>

#include <array>
#include <map>
#include <memory>
#include <span>

#include "comun/utf8.h"

namespace qvl::documentos {

namespace {

// ---- entities ---------------------------------------------------------------------------

struct Entidad {
  std::string_view forma;
  char caracter;
};
constexpr std::array<Entidad, 5> kEntidades{{
    {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}}};

// Characters XML 1.0 allows; a reference to anything else is left as written, since writing
// it back as a raw character would make the part unreadable.
bool caracterXML(long cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

int valorDigito(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "&#NNN;" or "&#xHHH;" at s[i]: appends the character and returns the bytes consumed, or 0.
size_t referenciaNumerica(std::string_view s, size_t i, std::string& out) {
  size_t k = i + 2;
  int base = 10;
  if (k < s.size() && s[k] == 'x') {
    base = 16;
    ++k;
  }
  const size_t inicio = k;
  long cp = 0;
  for (; k < s.size() && s[k] != ';'; ++k) {
    int d = valorDigito(s[k], base);
    if (d < 0) return 0;
    cp = cp * base + d;
    if (cp > 0x10FFFF) return 0;  // also bounds the loop's arithmetic
  }
  if (k >= s.size() || k == inicio || !caracterXML(cp)) return 0;
  utf8::Codificar(out, cp);
  return k + 1 - i;
}

// The entity at s[i] (which is '&'): appends its character and returns its length, or 0.
size_t entidad(std::string_view s, size_t i, std::string& out) {
  std::string_view resto = s.substr(i);
  for (const auto& e : kEntidades) {
    if (resto.starts_with(e.forma)) {
      out.push_back(e.caracter);
      return e.forma.size();
    }
  }
  if (resto.starts_with("&#")) return referenciaNumerica(s, i, out);
  return 0;
}

// The white space of the patterns' \s: space, tab, line feed, form feed, carriage return.
bool blancoASCII(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// ---- compiled patterns ------------------------------------------------------------------

RE2::Options opcionesPatron() {
  // Byte-wise matching: the patterns are ASCII, so on valid UTF-8 the result is the same,
  // and a stray invalid byte in content cannot make an element invisible.
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

// The opening tag refuses "/" before ">", so a self-closing element with attributes
// (<w:t xml:space="preserve"/>) never pairs with the closing tag of a later element.
std::string fuenteElemento(std::string_view nombre) {
  const std::string n = RE2::QuoteMeta(std::string(nombre));
  return "(?s)<" + n + "(?:\\s(?:[^>]*[^>/])?)?>(.*?)</" + n + ">";
}

std::string fuenteAtributo(std::string_view nombre) {
  return "(\\s" + RE2::QuoteMeta(std::string(nombre)) + "=)(\"[^\"]*\"|'[^']*')";
}

constexpr std::array<std::string_view, 12> kPropiedadesDoc{
    "dc:creator",     "cp:lastModifiedBy", "dc:title",    "dc:subject",
    "dc:description", "cp:keywords",       "cp:category", "cp:contentStatus",
    "Company",        "Manager",           "HyperlinkBase", "vt:lpwstr"};

// Every name the package rules use is compiled once; any other name is compiled per call.
constexpr std::array<std::string_view, 5> kOtrosElementos{"w:t", "t", "text", "w:delText",
                                                          "author"};
constexpr std::array<std::string_view, 6> kAtributos{"w:author",    "w:initials", "w15:author",
                                                     "displayName", "userId",     "w15:userId"};

using Tabla = std::map<std::string, std::unique_ptr<const RE2>, std::less<>>;

void compilar(Tabla& t, std::span<const std::string_view> nombres,
              std::string (*fuente)(std::string_view)) {
  for (auto n : nombres)
    t.emplace(std::string(n), std::make_unique<const RE2>(fuente(n), opcionesPatron()));
}

// A fixed pattern from the table, or one compiled for this call.
class Patron {
 public:
  Patron(const Tabla& tabla, std::string_view nombre, std::string (*fuente)(std::string_view)) {
    if (auto it = tabla.find(nombre); it != tabla.end()) {
      re_ = it->second.get();
    } else {
      propio_ = std::make_unique<const RE2>(fuente(nombre), opcionesPatron());
      re_ = propio_.get();
    }
  }
  const RE2& operator*() const { return *re_; }

 private:
  const RE2* re_ = nullptr;
  std::unique_ptr<const RE2> propio_;
};

const Tabla& tablaElementos() {
  static const Tabla t = [] {
    Tabla t;
    compilar(t, kPropiedadesDoc, fuenteElemento);
    compilar(t, kOtrosElementos, fuenteElemento);
    return t;
  }();
  return t;
}
const Tabla& tablaAtributos() {
  static const Tabla t = [] {
    Tabla t;
    compilar(t, kAtributos, fuenteAtributo);
    return t;
  }();
  return t;
}

}  // namespace

size_t buscarTexto(std::string_view s, std::string_view aguja, size_t desde) {
  const size_t n = aguja.size();
  if (n == 0 || s.size() < n) return std::string_view::npos;
  const char* d = s.data();
  const char* t = aguja.data();
  for (size_t i = desde, ultimo = s.size() - n; i <= ultimo; ++i) {
    if (d[i] != t[0]) continue;
    size_t k = 1;
    while (k < n && d[i + k] == t[k]) ++k;
    if (k == n) return i;
  }
  return std::string_view::npos;
}

void desescaparXMLEn(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) amp = s.size();
    out.append(s.substr(i, amp - i));
    if (amp == s.size()) break;
    size_t n = entidad(s, amp, out);
    if (n == 0) {
      out.push_back('&');
      n = 1;
    }
    i = amp + n;
  }
}

std::string desescaparXML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  desescaparXMLEn(out, s);
  return out;
}

void escaparXMLEn(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t k = i;
    while (k < s.size() && s[k] != '&' && s[k] != '<' && s[k] != '>' && s[k] != '\r') ++k;
    if (k == s.size()) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, k - i));
    switch (s[k]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += "&#13;"; break;
    }
    i = k + 1;
  }
}

std::string escaparXML(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  escaparXMLEn(out, s);
  return out;
}

// The same search as the element pattern, written out: a part of several MiB holds a hundred
// thousand runs, and a regular-expression match with a capture per run costs several times the
// detection itself. buscarElementosPatron keeps the pattern as the reference.
std::vector<Elemento> buscarElementos(std::string_view xml, std::string_view nombre) {
  std::vector<Elemento> v;
  if (nombre.empty()) return v;
  const std::string abre = "<" + std::string(nombre);
  const std::string cierra = "</" + std::string(nombre) + ">";
  size_t pos = 0;
  for (;;) {
    const size_t p = buscarTexto(xml, abre, pos);
    const size_t k = p + abre.size();
    if (p == xml.npos || k >= xml.size()) break;
    size_t fin;  // the '>' that ends the opening tag
    if (xml[k] == '>') {
      fin = k;
    } else if (blancoASCII(xml[k])) {
      fin = xml.find('>', k + 1);
      if (fin == xml.npos) break;  // no later opening tag can end either
      if (fin > k + 1 && xml[fin - 1] == '/') {  // self-closing: pairs with nothing
        pos = p + 1;
        continue;
      }
    } else {  // a longer name (<w:tab>, <tableParts>)
      pos = p + 1;
      continue;
    }
    const size_t cierre = buscarTexto(xml, cierra, fin + 1);
    if (cierre == xml.npos) break;  // nor can any later element close
    v.push_back({static_cast<int64_t>(fin + 1), static_cast<int64_t>(cierre)});
    pos = cierre + cierra.size();
  }
  return v;
}

std::vector<Elemento> buscarElementosPatron(std::string_view xml, std::string_view nombre) {
  std::vector<Elemento> v;
  if (nombre.empty()) return v;
  Patron re(tablaElementos(), nombre, fuenteElemento);
  const re2::StringPiece entrada(xml.data(), xml.size());
  re2::StringPiece m[2];
  size_t pos = 0;
  while (pos < xml.size() && (*re).Match(entrada, pos, xml.size(), RE2::UNANCHORED, m, 2)) {
    const int64_t a = m[1].data() - xml.data();
    v.push_back({a, a + static_cast<int64_t>(m[1].size())});
    pos = static_cast<size_t>(m[0].data() - xml.data()) + m[0].size();  // a match is never empty
  }
  return v;
}

std::string vaciarNodosCon(std::string_view xml, std::string_view nombre,
                           std::string_view contenido) {
  const auto elementos = buscarElementos(xml, nombre);
  if (elementos.empty()) return std::string(xml);
  std::string out;
  out.reserve(xml.size());
  size_t copia = 0;
  for (const auto& e : elementos) {
    out.append(xml.substr(copia, static_cast<size_t>(e.a) - copia));
    out.append(contenido);
    copia = static_cast<size_t>(e.b);
  }
  out.append(xml.substr(copia));
  return out;
}

std::string vaciarNodos(std::string_view xml, std::string_view nombre) {
  return vaciarNodosCon(xml, nombre, "");
}

std::string anonimizarAtributo(std::string_view xml, std::string_view nombre,
                               std::string_view valor) {
  // Most parts hold no such attribute: a plain search spares the pattern's pass over them.
  if (nombre.empty() || buscarTexto(xml, std::string(nombre) + "=") == xml.npos)
    return std::string(xml);
  Patron re(tablaAtributos(), nombre, fuenteAtributo);
  const re2::StringPiece entrada(xml.data(), xml.size());
  re2::StringPiece m[2];
  std::string out;
  size_t copia = 0;
  size_t pos = 0;
  while (pos < xml.size() && (*re).Match(entrada, pos, xml.size(), RE2::UNANCHORED, m, 2)) {
    const size_t inicio = static_cast<size_t>(m[1].data() - xml.data());
    if (out.empty()) out.reserve(xml.size());
    out.append(xml.substr(copia, inicio - copia));
    out.append(m[1].data(), m[1].size());  // white space, name and "=" as found
    out.push_back('"');
    out.append(valor);
    out.push_back('"');
    copia = pos = static_cast<size_t>(m[0].data() - xml.data()) + m[0].size();
  }
  if (copia == 0) return std::string(xml);
  out.append(xml.substr(copia));
  return out;
}

std::string anonimizarAutores(std::string_view xml) {
  std::string s = anonimizarAtributo(xml, "w:author", "Autor");
  s = anonimizarAtributo(s, "w:initials", "A");
  return anonimizarAtributo(s, "w15:author", "Autor");
}

std::string limpiarPropiedades(std::string_view xml) {
  std::string s(xml);
  for (auto nombre : kPropiedadesDoc) s = vaciarNodos(s, nombre);
  return s;
}

}  // namespace qvl::documentos
