// Stream filters: zlib with an output limit, ASCII85 and ASCIIHex, and the keyword search.
#include "documentos/pdf.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace qvl::documentos {

int64_t indiceDesde(std::string_view datos, std::string_view patron, int64_t desde) {
  if (desde < 0) desde = 0;
  if (static_cast<uint64_t>(desde) >= datos.size()) return -1;
  size_t p = datos.find(patron, static_cast<size_t>(desde));
  return p == std::string_view::npos ? -1 : static_cast<int64_t>(p);
}

// A z_stream from inflateInit to inflateEnd.
struct Inflador::Estado {
  z_stream z{};
  ~Estado() { inflateEnd(&z); }
};

Inflador::Inflador(size_t presupuesto) : queda_(presupuesto) {}
Inflador::~Inflador() = default;

std::optional<std::string_view> Inflador::inflar(std::string_view datos, std::string& bufer) {
  // Checked by hand so that a raw body is refused before zlib allocates anything, and so that
  // a preset dictionary (which zlib would ask for mid-stream) is refused as the format says.
  if (datos.size() < 2 || queda_ == 0) return std::nullopt;
  const auto cmf = static_cast<unsigned char>(datos[0]), flg = static_cast<unsigned char>(datos[1]);
  if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20))
    return std::nullopt;
  // With the header checked here, zlib reads the deflate data after it as raw data: the Adler-32
  // check at the end would cost a pass over every output byte, and its verdict changes nothing,
  // since the output before a bad checksum is kept anyway. The window is the largest (15 bits),
  // which is what zlib uses for any window size the header declares.
  if (!z_) {
    auto e = std::make_unique<Estado>();
    if (inflateInit2(&e->z, -15) != Z_OK) return std::nullopt;
    z_ = std::move(e);
  } else if (inflateReset(&z_->z) != Z_OK) {
    return std::nullopt;
  }
  z_stream& z = z_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(datos.data() + 2));
  z.avail_in = static_cast<uInt>(std::min<size_t>(datos.size() - 2, UINT32_MAX));
  // The buffer doubles as needed; its bytes past the output are left as they were, so a buffer
  // kept across streams is neither cleared nor reallocated once it is large enough.
  constexpr size_t kInicial = 64 * 1024;
  if (bufer.size() < kInicial) bufer.resize(kInicial);
  const size_t tope = std::min(kLimitePDF, queda_);
  size_t n = 0;
  while (n < tope) {
    if (n == bufer.size()) bufer.resize(std::min(bufer.size() * 2, tope));
    const size_t hueco = std::min({bufer.size() - n, tope - n, size_t{UINT32_MAX}});
    z.next_out = reinterpret_cast<Bytef*>(bufer.data() + n);
    z.avail_out = static_cast<uInt>(hueco);
    // Z_FINISH: a stream that ends within this call is not copied into zlib's window, a copy
    // of every output byte that only a further call for the same stream would need. zlib then
    // answers Z_BUF_ERROR instead of Z_OK; with the output full that asks for more room.
    const int r = inflate(&z, Z_FINISH);
    n = static_cast<size_t>(reinterpret_cast<char*>(z.next_out) - bufer.data());
    if (r == Z_BUF_ERROR && z.avail_out == 0) continue;
    // Truncated data or a corrupt block ends the reading here; what came out before stays,
    // since a partly damaged page still holds readable text.
    if (r != Z_OK) break;
    if (z.avail_in == 0 && z.avail_out != 0) break;
  }
  queda_ -= n;
  if (n == 0) return std::nullopt;
  return std::string_view(bufer.data(), n);
}

std::optional<std::string> inflar(std::string_view datos) {
  Inflador inf;
  std::string out;
  const auto v = inf.inflar(datos, out);
  if (!v) return std::nullopt;
  out.resize(v->size());
  return out;
}

std::optional<std::string> decodificarASCII85(std::string_view d) {
  std::string out;
  out.reserve(d.size() * 4 / 5 + 4);
  uint32_t grupo[5];
  int n = 0;
  size_t i = 0;
  if (d.size() >= 2 && d[0] == '<' && d[1] == '~') i = 2;
  for (; i < d.size(); ++i) {
    // Whole groups of five digits between line breaks, nearly all of the data: decoded at once,
    // four bytes appended together. Anything else (a blank, "z", the end, a bad byte) is left
    // to the reading byte by byte below.
    while (n == 0 && d.size() - i >= 5) {
      uint64_t v = 0;
      int k = 0;
      for (unsigned c; k < 5 && (c = static_cast<unsigned char>(d[i + k]) - '!') <= 84u; ++k) v = v * 85 + c;
      if (k < 5) break;
      if (v > UINT32_MAX) return std::nullopt;
      const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
      out.append(b, 4);
      i += 5;
    }
    if (i >= d.size()) break;
    const auto c = static_cast<unsigned char>(d[i]);
    if (esBlancoPDF(c)) continue;
    if (c == '~') break;  // "~>" ends the data
    if (c == 'z' && n == 0) {
      out.append(4, '\0');
      continue;
    }
    if (c < '!' || c > 'u') return std::nullopt;
    grupo[n++] = c - '!';
    if (n == 5) {
      uint64_t v = 0;
      for (int k = 0; k < 5; ++k) v = v * 85 + grupo[k];
      if (v > UINT32_MAX) return std::nullopt;
      for (int k = 3; k >= 0; --k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
      n = 0;
    }
  }
  if (n == 1) return std::nullopt;
  if (n > 1) {
    // A final partial group is padded with "u" and gives n - 1 bytes.
    uint64_t v = 0;
    for (int k = 0; k < 5; ++k) v = v * 85 + (k < n ? grupo[k] : 84);
    if (v > UINT32_MAX) return std::nullopt;
    for (int k = 0; k < n - 1; ++k) out.push_back(static_cast<char>((v >> (8 * (3 - k))) & 0xFF));
  }
  return out;
}

std::optional<std::string> decodificarASCIIHex(std::string_view d) {
  std::string out;
  out.reserve(d.size() / 2 + 1);
  int alto = -1;
  for (unsigned char c : d) {
    if (c == '>') break;
    if (esBlancoPDF(c)) continue;
    const int v = kValorHex[c];
    if (v < 0) return std::nullopt;
    if (alto < 0) {
      alto = v;
    } else {
      out.push_back(static_cast<char>(alto << 4 | v));
      alto = -1;
    }
  }
  if (alto >= 0) out.push_back(static_cast<char>(alto << 4));
  return out;
}

}  // namespace qvl::documentos
