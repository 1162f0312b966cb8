// PDF tokens: literal and hexadecimal strings, names, numbers, and whole objects (dictionaries,
// arrays, references) as the object structure is read.
#include "documentos/pdf.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace qvl::documentos {
namespace {

// Real dictionaries nest a handful of levels; the caps keep a hostile file from building a
// deep recursion or a tree of millions of nodes out of a few megabytes.
constexpr int kProfundidadMaxima = 32;
constexpr size_t kElementosPorObjeto = 1 << 20;

int valorHex(unsigned char c) { return kValorHex[c]; }

// What each byte is to the tokenizer, by one look-up: objects are read a byte at a time.
enum ClaseByte : uint8_t { kRegular = 0, kBlanco = 1, kDelimitador = 2 };
constexpr auto kClaseByte = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : {' ', '\n', '\r', '\t', '\f', '\0'}) t[c] = kBlanco;
  for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) t[c] = kDelimitador;
  return t;
}();

inline bool esRegular(unsigned char c) { return kClaseByte[c] == kRegular; }

// An unclosed dictionary or array must not swallow the objects after it: these keywords never
// stand inside one, so they end it.
bool finDeObjeto(std::string_view d, size_t pos) {
  const std::string_view r = d.substr(pos);
  return r.substr(0, 6) == "endobj" || r.substr(0, 6) == "stream" || r.substr(0, 9) == "endstream";
}

// Reads an integer made of digits only at `pos`; -1 when there is none.
int64_t leerEntero(std::string_view d, size_t& pos) {
  size_t i = pos;
  int64_t v = 0;
  while (i < d.size() && d[i] >= '0' && d[i] <= '9' && i - pos < 10) v = v * 10 + (d[i++] - '0');
  if (i == pos || (i < d.size() && esRegular(static_cast<unsigned char>(d[i])))) return -1;
  pos = i;
  return v;
}

struct Lector {
  std::string_view d;
  size_t limite;
  size_t elementos = 0;

  Valor valor(size_t& pos, int nivel);
  void nombre(size_t& pos, std::string& out);
};

void Lector::nombre(size_t& pos, std::string& out) {
  ++pos;  // "/"
  while (pos < d.size()) {
    // Runs of plain characters are appended whole: nearly every name has no "#" escape.
    size_t fin = pos;
    while (fin < d.size() && d[fin] != '#' && esRegular(static_cast<unsigned char>(d[fin]))) ++fin;
    out.append(d.data() + pos, fin - pos);
    pos = fin;
    if (pos >= d.size() || d[pos] != '#') break;
    if (pos + 2 < d.size() && valorHex(d[pos + 1]) >= 0 && valorHex(d[pos + 2]) >= 0) {
      out.push_back(static_cast<char>(valorHex(d[pos + 1]) << 4 | valorHex(d[pos + 2])));
      pos += 3;
    } else {
      out.push_back(d[pos++]);
    }
  }
}

// The value of a number token as strtod reads it, without a copy for the usual integer.
double numeroDe(std::string_view t) {
  // A sign and up to 15 digits: exactly the integer, as strtod gives it (negative zero too).
  size_t i = t.size() > 0 && (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (t.size() > i && t.size() - i <= 15) {
    uint64_t v = 0;
    size_t k = i;
    for (; k < t.size() && t[k] >= '0' && t[k] <= '9'; ++k) v = v * 10 + static_cast<uint64_t>(t[k] - '0');
    if (k == t.size()) {
      const double r = static_cast<double>(v);
      return t[0] == '-' ? -r : r;
    }
  }
  const std::string texto(t);
  return std::strtod(texto.c_str(), nullptr);
}

Valor Lector::valor(size_t& pos, int nivel) {
  Valor v;
  pos = saltarBlancos(d, pos);
  // Past the depth cap nothing is read: the caller steps over the byte.
  if (pos >= d.size() || nivel > kProfundidadMaxima || ++elementos > limite) return v;
  const unsigned char c = static_cast<unsigned char>(d[pos]);
  if (c == '/') {
    v.tipo = Valor::Tipo::nombre;
    nombre(pos, v.texto);
  } else if (c == '(') {
    Cadena s = leerLiteral(d, pos);
    v.tipo = Valor::Tipo::cadena;
    v.texto = std::move(s.bytes);
    pos = s.siguiente;
  } else if (c == '<' && pos + 1 < d.size() && d[pos + 1] == '<') {
    pos += 2;
    v.tipo = Valor::Tipo::dicc;
    while (true) {
      pos = saltarBlancos(d, pos);
      if (pos >= d.size()) break;
      if (d[pos] == '>') {
        pos += (pos + 1 < d.size() && d[pos + 1] == '>') ? 2 : 1;
        break;
      }
      if (finDeObjeto(d, pos)) break;
      if (d[pos] != '/') {
        // A stray token where a key should be: skip it rather than loop on it.
        size_t antes = pos;
        valor(pos, nivel + 1);
        if (pos == antes) ++pos;
        continue;
      }
      std::string clave;
      nombre(pos, clave);
      if (nivel >= kProfundidadMaxima || elementos > limite) break;
      // Read straight into its place: a value is a large object, and every move of one counts
      // when a file has thousands of dictionaries.
      Miembro& miembro = v.dicc.emplace_back();
      miembro.clave = std::move(clave);
      miembro.valor = valor(pos, nivel + 1);
    }
  } else if (c == '<') {
    Cadena s = leerHex(d, pos);
    v.tipo = Valor::Tipo::cadena;
    v.texto = std::move(s.bytes);
    pos = s.siguiente;
  } else if (c == '[') {
    ++pos;
    v.tipo = Valor::Tipo::lista;
    while (true) {
      pos = saltarBlancos(d, pos);
      if (pos >= d.size()) break;
      if (d[pos] == ']') {
        ++pos;
        break;
      }
      if (finDeObjeto(d, pos)) break;
      if (nivel >= kProfundidadMaxima || elementos > limite) break;
      size_t antes = pos;
      Valor e = valor(pos, nivel + 1);
      if (pos == antes) ++pos;  // an unexpected delimiter such as ")" or ">"
      v.lista.push_back(std::move(e));
    }
  } else if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
    // "N G R" is a reference; any other number stands alone.
    size_t q = pos;
    const int64_t n = leerEntero(d, q);
    if (n >= 0) {
      size_t r = saltarBlancos(d, q);
      const int64_t g = leerEntero(d, r);
      if (g >= 0) {
        r = saltarBlancos(d, r);
        if (r < d.size() && d[r] == 'R' && (r + 1 >= d.size() || !esRegular(static_cast<unsigned char>(d[r + 1])))) {
          v.tipo = Valor::Tipo::ref;
          v.ref = static_cast<int>(n);
          pos = r + 1;
          return v;
        }
      }
    }
    size_t fin = pos;
    while (fin < d.size() && esRegular(static_cast<unsigned char>(d[fin]))) ++fin;
    v.tipo = Valor::Tipo::numero;
    v.numero = numeroDe(d.substr(pos, fin - pos));
    pos = fin;
  } else if (esRegular(c)) {
    size_t fin = pos;
    while (fin < d.size() && esRegular(static_cast<unsigned char>(d[fin]))) ++fin;
    const std::string_view palabra = d.substr(pos, fin - pos);
    if (palabra == "true" || palabra == "false") {
      v.tipo = Valor::Tipo::booleano;
      v.numero = palabra == "true";
    }
    pos = fin;  // null, or a keyword: the caller decides what follows
  } else {
    // A closing delimiter without its opener: leave it to the caller.
  }
  return v;
}

}  // namespace

bool esBlancoPDF(unsigned char c) { return kClaseByte[c] == kBlanco; }

bool esDelimitadorPDF(unsigned char c) { return kClaseByte[c] == kDelimitador; }

size_t saltarBlancos(std::string_view d, size_t pos) {
  while (pos < d.size()) {
    const auto c = static_cast<unsigned char>(d[pos]);
    if (kClaseByte[c] == kBlanco) {
      ++pos;
    } else if (c == '%') {
      while (pos < d.size() && d[pos] != '\n' && d[pos] != '\r') ++pos;
    } else {
      break;
    }
  }
  return pos;
}

const Valor* Valor::en(std::string_view clave) const {
  if (tipo != Tipo::dicc) return nullptr;
  // The last of repeated keys wins, as a reader that assigns them in turn.
  for (auto it = dicc.rbegin(); it != dicc.rend(); ++it)
    if (it->clave == clave) return &it->valor;
  return nullptr;
}

Valor leerValor(std::string_view d, size_t& pos) {
  Lector l{d, kElementosPorObjeto};
  return l.valor(pos, 0);
}

Valor leerValor(std::string_view d, size_t& pos, size_t& presupuesto) {
  Lector l{d, std::min(presupuesto, kElementosPorObjeto)};
  Valor v = l.valor(pos, 0);
  presupuesto -= std::min(presupuesto, l.elementos);
  return v;
}

namespace {

// The bytes that end a run of plain characters inside a literal string.
constexpr auto kEspecialLiteral = [] {
  std::array<bool, 256> t{};
  t['('] = t[')'] = t['\\'] = true;
  return t;
}();

}  // namespace

size_t leerLiteralEn(std::string_view d, size_t pos, std::string& out) {
  int nivel = 1;
  size_t i = pos + 1;
  const size_t n = d.size();
  while (i < n) {
    // Plain bytes are copied as a run: most strings have no escape at all.
    size_t j = i;
    while (j < n && !kEspecialLiteral[static_cast<unsigned char>(d[j])]) ++j;
    out.append(d.data() + i, j - i);
    if (j >= n) break;
    const char c = d[j];
    i = j + 1;
    if (c == '\\' && i < n) {
      const char e = d[i++];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        default:
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            for (int k = 0; k < 2 && i < n && d[i] >= '0' && d[i] <= '7'; ++k) v = v * 8 + (d[i++] - '0');
            out.push_back(static_cast<char>(v & 0xFF));
          } else {
            out.push_back(e);
          }
      }
      continue;
    }
    if (c == '(') {
      ++nivel;
    } else if (c == ')') {
      if (--nivel == 0) return i;
    }
    out.push_back(c);  // a nested parenthesis, or a backslash that is the last byte
  }
  return n;
}

size_t hexABytes(const char* ini, const char* fin, char* out) {
  char* p = out;
  int alto = -1;
  while (ini < fin) {
    if (alto < 0) {
      // Pairs of digits, as nearly every hexadecimal string is written: one byte per step.
      while (ini + 1 < fin) {
        const int a = kValorHex[static_cast<unsigned char>(ini[0])], b = kValorHex[static_cast<unsigned char>(ini[1])];
        if ((a | b) < 0) break;
        *p++ = static_cast<char>(a << 4 | b);
        ini += 2;
      }
      if (ini >= fin) break;
    }
    const int v = kValorHex[static_cast<unsigned char>(*ini++)];
    if (v < 0) continue;
    if (alto < 0) {
      alto = v;
    } else {
      *p++ = static_cast<char>(alto << 4 | v);
      alto = -1;
    }
  }
  if (alto >= 0) *p++ = static_cast<char>(alto << 4);
  return static_cast<size_t>(p - out);
}

size_t finHex(std::string_view d, size_t pos) {
  const size_t cierre = pos + 1 < d.size() ? d.find('>', pos + 1) : std::string_view::npos;
  return cierre == std::string_view::npos ? d.size() : cierre + 1;
}

size_t leerHexEn(std::string_view d, size_t pos, std::string& out) {
  const size_t sig = finHex(d, pos);
  const size_t fin = sig > pos + 1 && d[sig - 1] == '>' ? sig - 1 : sig;
  const size_t base = out.size();
  out.resize(base + (fin - pos - 1) / 2 + 1);
  out.resize(base + hexABytes(d.data() + pos + 1, d.data() + fin, out.data() + base));
  return sig;
}

Cadena leerLiteral(std::string_view d, size_t pos) {
  Cadena r;
  r.siguiente = leerLiteralEn(d, pos, r.bytes);
  return r;
}

Cadena leerHex(std::string_view d, size_t pos) {
  Cadena r;
  r.siguiente = leerHexEn(d, pos, r.bytes);
  return r;
}

}  // namespace qvl::documentos
