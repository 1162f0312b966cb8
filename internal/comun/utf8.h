// UTF-8 decoding and encoding one code point at a time: part of comun's contract, for every unit
// that reads or writes text byte by byte (the JSON writer, %q quoting, document readers).
#pragma once
#include <cstddef>
#include <string_view>

namespace qvl::utf8 {

// The byte-order mark that Windows editors (Notepad) and some clients put before UTF-8 text.
inline constexpr std::string_view kMarcaOrden = "\xEF\xBB\xBF";

// `s` without a leading byte-order mark.
inline std::string_view SinMarcaOrden(std::string_view s) {
  if (s.starts_with(kMarcaOrden)) s.remove_prefix(kMarcaOrden.size());
  return s;
}

// Decodes the sequence at s[i]. Returns the code point and sets `largo` to its byte count;
// an invalid sequence returns -1 with `largo` the length of its maximal invalid subpart (>= 1).
inline long Decodificar(std::string_view s, size_t i, size_t& largo) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  largo = 1;
  if (c < 0x80) return c;
  size_t n;
  long cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3; cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4; cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) { largo = k; return -1; }
    unsigned char d = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) { largo = k; return -1; }
    cp = (cp << 6) | (d & 0x3F);
  }
  largo = n;
  return cp;
}

// Appends the UTF-8 encoding of `cp` to `out`.
template <class S>
inline void Codificar(S& out, long cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace qvl::utf8
