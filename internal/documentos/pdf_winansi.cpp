// WinAnsiEncoding: the byte reading of strings without a character map, and its inverse for
// the regenerated PDF.
#include "documentos/pdf.h"

#include "comun/utf8.h"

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

void anadirUTF8(std::string& out, std::string_view bytes) {
  for (unsigned char b : bytes) {
    if (b < 0x80) out.push_back(static_cast<char>(b));
    else utf8::Codificar(out, static_cast<long>(winAnsiPunto(b)));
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
