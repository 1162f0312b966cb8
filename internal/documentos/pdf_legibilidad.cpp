// The readability count: whether an extracted text is mostly glyph codes read without a map
// rather than letters, digits and punctuation.
#include "documentos/pdf.h"

#include "comun/utf8.h"

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace qvl::documentos {

// Sixteen bytes handled as one value (the compiler's vector extension, SIMD where the machine
// has it), for counting classes of bytes in a long text.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

void Legibilidad::contar(std::string_view texto) {
  // Latin text is classified here sixteen bytes at a time; only the rare other characters go
  // through RE2's Unicode classes, in one batch, so that a long document costs one pass. An
  // ASCII byte is white space (not counted), visible, or a control character (visible and bad),
  // exactly as the table below says for the bytes taken one by one.
  static constexpr uint64_t kVisible = 1, kMalo = kVisible | uint64_t{1} << 32;
  static constexpr auto kASCII = [] {
    std::array<uint64_t, 128> t{};
    for (int c = 0; c < 128; ++c) t[c] = c > 0x20 && c < 0x7F ? kVisible : kMalo;
    for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = 0;
    return t;
  }();
  constexpr uint64_t kAltos = 0x8080808080808080ULL;
  // Per-byte counters summed into a total: each lane stays below 256 because they are summed
  // at least every 255 blocks.
  const auto sumaCarriles = [](Bytes16 c) {
    uint64_t mitades[2];
    std::memcpy(mitades, &c, 16);
    size_t total = 0;
    for (const uint64_t m : mitades) {
      const uint64_t pares = (m & 0x00FF00FF00FF00FFULL) + ((m >> 8) & 0x00FF00FF00FF00FFULL);
      total += static_cast<size_t>((pares * 0x0001000100010001ULL) >> 48);
    }
    return total;
  };
  uint64_t suma = 0;
  size_t visibles = 0, malos = 0;
  std::string& otros = otros_;
  const size_t n = texto.size();
  for (size_t i = 0; i < n;) {
    // Sixteen bytes at a time while they are ASCII or accented Latin letters: the white space
    // is a space or 0x09-0x0D, a control character any other byte below 0x21, or 0x7F. The
    // comparisons give 0 or -1 in each byte, so subtracting them counts in per-byte lanes.
    while (i + 16 <= n) {
      Bytes16 noVisibles{}, controles{};
      size_t bloques = 0;
      for (; bloques < 255 && i + 16 <= n; ++bloques, i += 16) {
        uint64_t mitades[2];
        std::memcpy(mitades, texto.data() + i, 16);
        Bytes16 w;
        std::memcpy(&w, texto.data() + i, 16);
        const Bytes16 blanco = reinterpret_cast<Bytes16>(w == ' ') | reinterpret_cast<Bytes16>(static_cast<Bytes16>(w - 9) < 5);
        Bytes16 sinContar = blanco;  // lanes that add nothing to the visible count
        if ((mitades[0] | mitades[1]) & kAltos) {
          // Accented Latin letters, U+00C0-U+00FF but for the signs x and / (bytes C3 80-BF
          // but 97 and B7), stay in the block: the lead byte counts as one visible character,
          // the second as nothing, as the one-by-one reading counts them. Any other byte of
          // 0x80 or above, or a pair cut at the block's edge, goes the one-by-one way.
          if (i == 0 || texto[i + 15] == '\xC3') break;
          Bytes16 previo;
          std::memcpy(&previo, texto.data() + i - 1, 16);
          const Bytes16 tras = reinterpret_cast<Bytes16>(previo == 0xC3);
          const Bytes16 segundo = tras & reinterpret_cast<Bytes16>(w >= 0x80) & reinterpret_cast<Bytes16>(w < 0xC0) &
                                  reinterpret_cast<Bytes16>(w != 0x97) & reinterpret_cast<Bytes16>(w != 0xB7);
          // Flagged: a high byte that is neither a lead nor its second byte, and a lead whose
          // next byte is not one of those second bytes.
          const Bytes16 otro = (reinterpret_cast<Bytes16>(w >= 0x80) & ~(reinterpret_cast<Bytes16>(w == 0xC3) | segundo)) |
                               (tras & ~segundo);
          uint64_t resto[2];
          std::memcpy(resto, &otro, 16);
          if (resto[0] | resto[1]) break;
          sinContar |= segundo;
        }
        const Bytes16 control =
            (reinterpret_cast<Bytes16>(w < 0x21) & ~blanco) | reinterpret_cast<Bytes16>(w == 0x7F);
        noVisibles -= sinContar;
        controles -= control;
      }
      if (bloques > 0) {
        visibles += 16 * bloques - sumaCarriles(noVisibles);
        malos += sumaCarriles(controles);
      }
      if (bloques < 255) break;
    }
    // One by one up to the next byte >= 0x80 (within the sixteen just looked at) or the end.
    for (unsigned char b; i < n && (b = static_cast<unsigned char>(texto[i])) < 0x80; ++i) suma += kASCII[b];
    if (i >= n) break;
    size_t largo;
    const long cp = utf8::Decodificar(texto, i, largo);
    i += largo;
    if (cp == ' ' || (cp >= '\t' && cp <= '\r') || cp == 0xA0) continue;
    ++visibles;
    if ((cp > 0x20 && cp < 0x7F) || (cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7)) continue;
    if (cp < 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xFFFD) {
      ++malos;
      continue;
    }
    utf8::Codificar(otros, cp);
  }
  visibles_ += visibles + static_cast<uint32_t>(suma);
  malos_ += malos + (suma >> 32);
}

bool Legibilidad::ilegible() {
  size_t visibles = visibles_, malos = malos_;
  std::string& otros = otros_;
  if (!otros.empty()) {
    static const RE2 blancos(R"(\p{Z}+)");
    static const RE2 legibles(R"([\p{L}\p{M}\p{N}\p{P}]+)");
    const auto puntos = [](const std::string& s) {
      size_t n = 0;
      for (unsigned char c : s) n += (c & 0xC0) != 0x80;
      return n;
    };
    const size_t antes = puntos(otros);
    RE2::GlobalReplace(&otros, blancos, "");
    visibles -= antes - puntos(otros);
    RE2::GlobalReplace(&otros, legibles, "");
    malos += puntos(otros);
  }
  return malos * 2 > visibles;
}

bool ilegible(std::string_view texto) {
  Legibilidad l;
  l.contar(texto);
  return l.ilegible();
}

}  // namespace qvl::documentos
