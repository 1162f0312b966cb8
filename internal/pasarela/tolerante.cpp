// Bodies that the strict reader refuses but the JSON readers of the AI tools' languages take,
// rewritten as strict JSON with the same content, so that no such body leaves uninspected.
//
// Python's json.loads on bytes finds the encoding from a byte-order mark or from where the
// first zero bytes fall (UTF-8, -16 or -32), takes NaN, Infinity and -Infinity, and reads a
// \u escape of a surrogate without its pair; Node's JSON.parse reads those escapes too. Here the
// text is brought to UTF-8 without its mark, those three words become null (the tools' text is
// never a number), and an unpaired surrogate escape becomes \ufffd, as the Unicode
// replacement character stands for it in the decoded text.
#include "pasarela/interno.h"

#include "comun/utf8.h"

namespace qvl::pasarela {

namespace {

enum class Codificacion { utf8, utf16le, utf16be, utf32le, utf32be };

// Python's choice (json.detect_encoding); a UTF-8 mark is left in place, to be skipped.
Codificacion codificacion(std::string_view b) {
  const auto empieza = [&](std::string_view m) { return b.substr(0, m.size()) == m; };
  if (empieza(std::string_view("\x00\x00\xFE\xFF", 4)) || empieza(std::string_view("\xFF\xFE\x00\x00", 4)))
    return empieza("\xFF\xFE") ? Codificacion::utf32le : Codificacion::utf32be;
  if (empieza("\xFE\xFF")) return Codificacion::utf16be;
  if (empieza("\xFF\xFE")) return Codificacion::utf16le;
  if (empieza(utf8::kMarcaOrden)) return Codificacion::utf8;
  if (b.size() >= 4) {
    if (b[0] == 0) return b[1] ? Codificacion::utf16be : Codificacion::utf32be;
    if (b[1] == 0) return b[2] || b[3] ? Codificacion::utf16le : Codificacion::utf32le;
  } else if (b.size() == 2) {
    if (b[0] == 0) return Codificacion::utf16be;
    if (b[1] == 0) return Codificacion::utf16le;
  }
  return Codificacion::utf8;
}

// UTF-16 or UTF-32 text as UTF-8, its byte-order mark dropped; a unit that is no character
// (an unpaired surrogate, a value past U+10FFFF, bytes left over at the end) as U+FFFD.
std::string aUTF8(std::string_view b, Codificacion c) {
  const bool es32 = c == Codificacion::utf32le || c == Codificacion::utf32be;
  const bool le = c == Codificacion::utf16le || c == Codificacion::utf32le;
  const size_t ancho = es32 ? 4 : 2;
  const auto unidad = [&](size_t i) {
    uint32_t v = 0;
    for (size_t k = 0; k < ancho; ++k) {
      const uint32_t byte = static_cast<unsigned char>(b[i + (le ? ancho - 1 - k : k)]);
      v = (v << 8) | byte;
    }
    return v;
  };
  std::string out;
  out.reserve(b.size());
  size_t i = 0;
  if (b.size() >= ancho && unidad(0) == 0xFEFF) i = ancho;
  for (; i + ancho <= b.size(); i += ancho) {
    uint32_t cp = unidad(i);
    if (!es32 && cp >= 0xD800 && cp <= 0xDBFF && i + 2 * ancho <= b.size()) {
      const uint32_t bajo = unidad(i + ancho);
      if (bajo >= 0xDC00 && bajo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (bajo - 0xDC00);
        i += ancho;
      }
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    utf8::Codificar(out, long(cp));
  }
  if (i < b.size()) utf8::Codificar(out, 0xFFFD);
  return out;
}

// The value of the \u escape at t[i] (its backslash), or -1.
long escapeU(std::string_view t, size_t i) {
  if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u') return -1;
  long v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int d = ValorHex(t[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Rewrites a string's unpaired surrogate escapes from t[i] (its opening quote) into `out`;
// returns where the string ends (past its closing quote, or the end of the text).
size_t cadena(std::string_view t, size_t i, std::string& out) {
  out.push_back(t[i++]);
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"') {
      out.push_back(c);
      return i + 1;
    }
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    const long v = escapeU(t, i);
    if (v < 0xD800 || v > 0xDFFF) {  // any other escape: copied whole
      out.append(t.substr(i, 2));
      i += 2;
      continue;
    }
    const long bajo = v <= 0xDBFF ? escapeU(t, i + 6) : -1;
    if (bajo >= 0xDC00 && bajo <= 0xDFFF) {
      out.append(t.substr(i, 12));
      i += 12;
    } else {
      out.append("\\ufffd");
      i += 6;
    }
  }
  return i;
}

// The rest of the body from t[i] as strict JSON would have it (see the file's head).
void reescribir(std::string_view t, size_t i, std::string& out) {
  static constexpr std::string_view kNoNumeros[] = {"-Infinity", "Infinity", "NaN"};
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"') {
      i = cadena(t, i, out);
      continue;
    }
    bool cambiado = false;
    for (std::string_view p : kNoNumeros) {
      if (t.substr(i, p.size()) == p) {
        out.append("null");
        i += p.size();
        cambiado = true;
        break;
      }
    }
    if (!cambiado) out.push_back(t[i++]);
  }
}

}  // namespace

std::optional<std::string> CuerpoTolerante(std::string_view cuerpo) {
  std::string utf8;
  bool cambiado = true;
  const Codificacion c = codificacion(cuerpo);
  if (c != Codificacion::utf8) {
    utf8 = aUTF8(cuerpo, c);
    cuerpo = utf8;
  } else if (cuerpo.starts_with(utf8::kMarcaOrden)) {
    cuerpo = utf8::SinMarcaOrden(cuerpo);
  } else {
    cambiado = false;
  }
  std::string out;
  out.reserve(cuerpo.size() + 16);
  reescribir(cuerpo, 0, out);
  if (!cambiado && out == cuerpo) return std::nullopt;
  return out;
}

}  // namespace qvl::pasarela
