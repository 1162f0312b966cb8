// %q quoting, header-name canonicalisation and small ASCII helpers.
#include "comun/comun.h"

#include "comun/utf8.h"

namespace qvl {

namespace {
const char kHex[] = "0123456789abcdef";

// Code points a terminal would not show as a glyph: controls, format characters, separators
// other than the ASCII blank, private use and noncharacters.
bool imprimible(long cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD) return false;
  if ((cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F)) return false;
  if ((cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF) return false;
  if ((cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xFFF9 && cp <= 0xFFFB)) return false;
  if ((cp & 0xFFFE) == 0xFFFE || (cp >= 0xFDD0 && cp <= 0xFDEF)) return false;
  if ((cp >= 0xE0000 && cp <= 0xE007F) || cp >= 0xF0000) return false;
  return true;
}

bool esToken(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
  }
  return false;
}
}  // namespace

std::string Citar(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    size_t largo;
    long cp = utf8::Decodificar(s, i, largo);
    if (cp < 0) {
      for (size_t k = 0; k < largo; ++k) {
        unsigned char b = static_cast<unsigned char>(s[i + k]);
        out += "\\x";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
      }
      i += largo;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (imprimible(cp)) {
          out.append(s.substr(i, largo));
        } else if (cp < 0x20 || cp == 0x7F) {
          out += "\\x";
          out.push_back(kHex[cp >> 4]);
          out.push_back(kHex[cp & 0xF]);
        } else if (cp < 0x10000) {
          out += "\\u";
          for (int sh = 12; sh >= 0; sh -= 4) out.push_back(kHex[(cp >> sh) & 0xF]);
        } else {
          out += "\\U";
          for (int sh = 28; sh >= 0; sh -= 4) out.push_back(kHex[(cp >> sh) & 0xF]);
        }
    }
    i += largo;
  }
  out.push_back('"');
  return out;
}

std::string CanonizarCabecera(std::string_view nombre) {
  for (unsigned char c : nombre)
    if (!esToken(c)) return std::string(nombre);
  std::string out(nombre);
  bool mayus = true;
  for (char& c : out) {
    if (mayus && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!mayus && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    mayus = c == '-';
  }
  return out;
}

std::string Minusculas(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool IgualesSinCaso(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view Recortar(std::string_view s) {
  const auto blanco = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && blanco(s.front())) s.remove_prefix(1);
  while (!s.empty() && blanco(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace qvl
