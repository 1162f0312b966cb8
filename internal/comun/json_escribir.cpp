#include "comun/comun.h"

#include "comun/utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace qvl {

namespace {
const char kHex[] = "0123456789abcdef";

void escapeU(std::string& out, unsigned v) {
  out += "\\u";
  out.push_back(kHex[(v >> 12) & 0xF]);
  out.push_back(kHex[(v >> 8) & 0xF]);
  out.push_back(kHex[(v >> 4) & 0xF]);
  out.push_back(kHex[v & 0xF]);
}

// Printable ASCII that goes into a JSON string as it is.
constexpr bool llano(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}
}  // namespace

void EscribirCadenaJSON(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // Log lines are mostly plain text: a run that needs no escape goes in with one append.
    size_t j = i;
    while (j < s.size() && llano(static_cast<unsigned char>(s[j]))) ++j;
    out.append(s.data() + i, j - i);
    if ((i = j) == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&': escapeU(out, c); break;
        default:
          if (c < 0x20) escapeU(out, c);
          else out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    size_t largo;
    long cp = utf8::Decodificar(s, i, largo);
    if (cp < 0) out += "\xEF\xBF\xBD";
    else if (cp == 0x2028 || cp == 0x2029) escapeU(out, static_cast<unsigned>(cp));
    else out.append(s.substr(i, largo));
    i += largo;
  }
  out.push_back('"');
}

std::string CadenaJSON(std::string_view s) {
  std::string out;
  EscribirCadenaJSON(out, s);
  return out;
}

// Every request's text passes through here, so valid runs are copied whole and plain ASCII is
// checked sixteen bytes at a time.
std::string UTF8Valido(std::string_view s) {
  constexpr uint64_t kAltos = 0x8080808080808080ULL;
  std::string out;
  size_t i = 0;
  size_t tramo = 0;  // start of the valid bytes not yet copied to `out`
  while (i < s.size()) {
    if (s.size() - i >= 16) {
      uint64_t a, b;
      std::memcpy(&a, s.data() + i, 8);
      std::memcpy(&b, s.data() + i + 8, 8);
      if (((a | b) & kAltos) == 0) {
        i += 16;
        continue;
      }
      // Skips the ASCII bytes before the first other one (the lowest bytes on a little-endian
      // machine; elsewhere they are simply decoded one by one).
      if constexpr (std::endian::native == std::endian::little) {
        if (a & kAltos) i += size_t(std::countr_zero(a & kAltos)) / 8;
        else i += 8 + size_t(std::countr_zero(b & kAltos)) / 8;
      }
    }
    size_t largo;
    if (utf8::Decodificar(s, i, largo) < 0) {
      if (tramo == 0) out.reserve(s.size() + 2);
      out.append(s.substr(tramo, i - tramo));
      out += "\xEF\xBF\xBD";
      tramo = i + largo;
    }
    i += largo;
  }
  if (tramo == 0) return std::string(s);
  out.append(s.substr(tramo));
  return out;
}

void EscritorJSON::separar() {
  if (!primero_) out_.push_back(',');
  primero_ = false;
}

void EscritorJSON::abrirObjeto() { separar(); out_.push_back('{'); primero_ = true; }
void EscritorJSON::cerrarObjeto() { out_.push_back('}'); primero_ = false; }
void EscritorJSON::abrirLista() { separar(); out_.push_back('['); primero_ = true; }
void EscritorJSON::cerrarLista() { out_.push_back(']'); primero_ = false; }

void EscritorJSON::clave(std::string_view k) {
  separar();
  EscribirCadenaJSON(out_, k);
  out_.push_back(':');
  primero_ = true;  // the value follows without a comma
}

void EscritorJSON::cadena(std::string_view v) { separar(); EscribirCadenaJSON(out_, v); }
void EscritorJSON::entero(int64_t v) { separar(); out_ += std::to_string(v); }
void EscritorJSON::booleano(bool v) { separar(); out_ += v ? "true" : "false"; }

void EscritorJSON::mapaEnteros(const std::map<std::string, int>& m) {
  abrirObjeto();
  for (const auto& [k, v] : m) miembro(k, v);
  cerrarObjeto();
}

}  // namespace qvl
