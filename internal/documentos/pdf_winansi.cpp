// WinAnsiEncoding: the byte reading of strings without a character map, and its inverse for
// the regenerated PDF.
#include "documentos/pdf.h"

#include <array>

namespace qvl::documentos {
namespace {

// 0x80-0x9F as code page 1252 defines them; 0 where it defines nothing (0x81, 0x8D, 0x8F,
// 0x90, 0x9D), which then read as the code point of the same value.
constexpr uint16_t kAltos[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

uint32_t winAnsiPunto(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F && kAltos[b - 0x80] != 0) return kAltos[b - 0x80];
  return b;
}

constinit const std::array<UTF8Alto, 128> kUTF8Altos = [] {
  std::array<UTF8Alto, 128> t{};
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    const uint32_t p = b <= 0x9F && kAltos[b - 0x80] != 0 ? kAltos[b - 0x80] : b;
    UTF8Alto& e = t[b - 0x80];
    if (p < 0x800) {
      e.bytes[0] = static_cast<char>(0xC0 | (p >> 6));
      e.bytes[1] = static_cast<char>(0x80 | (p & 0x3F));
      e.largo = 2;
    } else {
      e.bytes[0] = static_cast<char>(0xE0 | (p >> 12));
      e.bytes[1] = static_cast<char>(0x80 | ((p >> 6) & 0x3F));
      e.bytes[2] = static_cast<char>(0x80 | (p & 0x3F));
      e.largo = 3;
    }
  }
  return t;
}();

void anadirUTF8(std::string& out, std::string_view bytes) {
  // ASCII runs, nearly all of a Latin text, are copied whole.
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j < n && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
    out.append(bytes.data() + i, j - i);
    for (; j < n && static_cast<unsigned char>(bytes[j]) >= 0x80; ++j) {
      const UTF8Alto& e = kUTF8Altos[static_cast<unsigned char>(bytes[j]) - 0x80];
      out.append(e.bytes, e.largo);
    }
    i = j;
  }
}

std::string aUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  anadirUTF8(out, bytes);
  return out;
}

std::optional<unsigned char> aWinAnsi(uint32_t punto) {
  if (punto <= 127 || (punto >= 160 && punto <= 255)) return static_cast<unsigned char>(punto);
  for (int i = 0; i < 32; ++i)
    if (kAltos[i] != 0 && kAltos[i] == punto) return static_cast<unsigned char>(0x80 + i);
  return std::nullopt;
}

}  // namespace qvl::documentos
