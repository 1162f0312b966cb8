// Character maps: a font's /ToUnicode CMap (codes to text) and the standard glyph names of
// simple fonts' /Differences.
#include "documentos/pdf.h"

#include "comun/utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace qvl::documentos {
namespace {

// A real map has at most a few thousand entries; these caps bound a hostile one. Ranges are
// kept as ranges and looked up at decode time, so <0000> <FFFF> costs one entry, not 65536.
constexpr size_t kEntradasMaximas = 1 << 17;
constexpr size_t kUnidadesDestino = 32;

uint32_t codigoDe(std::string_view b) {
  uint32_t v = 0;
  for (unsigned char c : b) v = v << 8 | c;
  return v;
}

std::u16string unidades(std::string_view b) {
  std::u16string u;
  for (size_t i = 0; i + 1 < b.size() && u.size() < kUnidadesDestino; i += 2)
    u.push_back(static_cast<char16_t>(static_cast<unsigned char>(b[i]) << 8 | static_cast<unsigned char>(b[i + 1])));
  // Some producers write one-byte targets; read such a byte as a code unit of its own.
  if (b.size() % 2 == 1 && u.size() < kUnidadesDestino) u.push_back(static_cast<unsigned char>(b.back()));
  return u;
}

// Ligatures come out as their letters, as a reader of the page sees them.
void emitir(std::string& out, uint32_t cp) {
  static constexpr const char* kLigaduras[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
  if (cp >= 0xFB00 && cp <= 0xFB06) {
    out += kLigaduras[cp - 0xFB00];
    return;
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  utf8::Codificar(out, static_cast<long>(cp));
}

void utf16AUTF8(const std::u16string& u, std::string& out) {
  for (size_t i = 0; i < u.size(); ++i) {
    uint32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    }
    emitir(out, c);
  }
}

std::string_view palabraEn(std::string_view d, size_t pos, size_t& fin) {
  fin = pos;
  while (fin < d.size() && !esBlancoPDF(static_cast<unsigned char>(d[fin])) &&
         !esDelimitadorPDF(static_cast<unsigned char>(d[fin])))
    ++fin;
  return d.substr(pos, fin - pos);
}

struct Glifo {
  std::string_view nombre;
  uint32_t punto;
};

// Standard names of the Latin glyphs that simple fonts' encodings use (sorted by name).
constexpr Glifo kGlifos[] = {
    {"A", 'A'}, {"AE", 0xC6}, {"Aacute", 0xC1}, {"Acircumflex", 0xC2}, {"Adieresis", 0xC4},
    {"Agrave", 0xC0}, {"Aring", 0xC5}, {"Atilde", 0xC3}, {"B", 'B'}, {"C", 'C'},
    {"Ccedilla", 0xC7}, {"D", 'D'}, {"E", 'E'}, {"Eacute", 0xC9}, {"Ecircumflex", 0xCA},
    {"Edieresis", 0xCB}, {"Egrave", 0xC8}, {"Eth", 0xD0}, {"Euro", 0x20AC}, {"F", 'F'},
    {"G", 'G'}, {"H", 'H'}, {"I", 'I'}, {"Iacute", 0xCD}, {"Icircumflex", 0xCE},
    {"Idieresis", 0xCF}, {"Igrave", 0xCC}, {"J", 'J'}, {"K", 'K'}, {"L", 'L'}, {"M", 'M'},
    {"N", 'N'}, {"Ntilde", 0xD1}, {"O", 'O'}, {"OE", 0x152}, {"Oacute", 0xD3},
    {"Ocircumflex", 0xD4}, {"Odieresis", 0xD6}, {"Ograve", 0xD2}, {"Oslash", 0xD8},
    {"Otilde", 0xD5}, {"P", 'P'}, {"Q", 'Q'}, {"R", 'R'}, {"S", 'S'}, {"Scaron", 0x160},
    {"T", 'T'}, {"Thorn", 0xDE}, {"U", 'U'}, {"Uacute", 0xDA}, {"Ucircumflex", 0xDB},
    {"Udieresis", 0xDC}, {"Ugrave", 0xD9}, {"V", 'V'}, {"W", 'W'}, {"X", 'X'}, {"Y", 'Y'},
    {"Yacute", 0xDD}, {"Ydieresis", 0x178}, {"Z", 'Z'}, {"Zcaron", 0x17D}, {"a", 'a'},
    {"aacute", 0xE1}, {"acircumflex", 0xE2}, {"acute", 0xB4}, {"adieresis", 0xE4},
    {"ae", 0xE6}, {"agrave", 0xE0}, {"ampersand", '&'}, {"aring", 0xE5}, {"asciicircum", '^'},
    {"asciitilde", '~'}, {"asterisk", '*'}, {"at", '@'}, {"atilde", 0xE3}, {"b", 'b'},
    {"backslash", '\\'}, {"bar", '|'}, {"braceleft", '{'}, {"braceright", '}'},
    {"bracketleft", '['}, {"bracketright", ']'}, {"brokenbar", 0xA6}, {"bullet", 0x2022},
    {"c", 'c'}, {"ccedilla", 0xE7}, {"cedilla", 0xB8}, {"cent", 0xA2}, {"circumflex", 0x2C6},
    {"colon", ':'}, {"comma", ','}, {"copyright", 0xA9}, {"currency", 0xA4}, {"d", 'd'},
    {"dagger", 0x2020}, {"daggerdbl", 0x2021}, {"degree", 0xB0}, {"dieresis", 0xA8},
    {"divide", 0xF7}, {"dollar", '$'}, {"dotlessi", 0x131}, {"e", 'e'}, {"eacute", 0xE9},
    {"ecircumflex", 0xEA}, {"edieresis", 0xEB}, {"egrave", 0xE8}, {"eight", '8'},
    {"ellipsis", 0x2026}, {"emdash", 0x2014}, {"endash", 0x2013}, {"equal", '='},
    {"eth", 0xF0}, {"exclam", '!'}, {"exclamdown", 0xA1}, {"f", 'f'}, {"ff", 0xFB00},
    {"ffi", 0xFB03}, {"ffl", 0xFB04}, {"fi", 0xFB01}, {"five", '5'}, {"fl", 0xFB02},
    {"florin", 0x192}, {"four", '4'}, {"g", 'g'}, {"germandbls", 0xDF}, {"grave", '`'},
    {"greater", '>'}, {"guillemotleft", 0xAB}, {"guillemotright", 0xBB},
    {"guilsinglleft", 0x2039}, {"guilsinglright", 0x203A}, {"h", 'h'}, {"hyphen", '-'},
    {"i", 'i'}, {"iacute", 0xED}, {"icircumflex", 0xEE}, {"idieresis", 0xEF},
    {"igrave", 0xEC}, {"j", 'j'}, {"k", 'k'}, {"l", 'l'}, {"less", '<'}, {"logicalnot", 0xAC},
    {"m", 'm'}, {"macron", 0xAF}, {"minus", 0x2212}, {"mu", 0xB5}, {"multiply", 0xD7},
    {"n", 'n'}, {"nbspace", 0xA0}, {"nine", '9'}, {"ntilde", 0xF1}, {"numbersign", '#'},
    {"o", 'o'}, {"oacute", 0xF3}, {"ocircumflex", 0xF4}, {"odieresis", 0xF6}, {"oe", 0x153},
    {"ograve", 0xF2}, {"one", '1'}, {"onehalf", 0xBD}, {"onequarter", 0xBC},
    {"onesuperior", 0xB9}, {"ordfeminine", 0xAA}, {"ordmasculine", 0xBA}, {"oslash", 0xF8},
    {"otilde", 0xF5}, {"p", 'p'}, {"paragraph", 0xB6}, {"parenleft", '('},
    {"parenright", ')'}, {"percent", '%'}, {"period", '.'}, {"periodcentered", 0xB7},
    {"perthousand", 0x2030}, {"plus", '+'}, {"plusminus", 0xB1}, {"q", 'q'},
    {"question", '?'}, {"questiondown", 0xBF}, {"quotedbl", '"'}, {"quotedblbase", 0x201E},
    {"quotedblleft", 0x201C}, {"quotedblright", 0x201D}, {"quoteleft", 0x2018},
    {"quoteright", 0x2019}, {"quotesinglbase", 0x201A}, {"quotesingle", '\''}, {"r", 'r'},
    {"registered", 0xAE}, {"s", 's'}, {"scaron", 0x161}, {"section", 0xA7},
    {"semicolon", ';'}, {"seven", '7'}, {"six", '6'}, {"slash", '/'}, {"space", ' '},
    {"sterling", 0xA3}, {"t", 't'}, {"thorn", 0xFE}, {"three", '3'},
    {"threequarters", 0xBE}, {"threesuperior", 0xB3}, {"tilde", 0x2DC}, {"trademark", 0x2122},
    {"two", '2'}, {"twosuperior", 0xB2}, {"u", 'u'}, {"uacute", 0xFA}, {"ucircumflex", 0xFB},
    {"udieresis", 0xFC}, {"ugrave", 0xF9}, {"underscore", '_'}, {"v", 'v'}, {"w", 'w'},
    {"x", 'x'}, {"y", 'y'}, {"yacute", 0xFD}, {"ydieresis", 0xFF}, {"yen", 0xA5}, {"z", 'z'},
    {"zcaron", 0x17E}, {"zero", '0'},
};

}  // namespace

uint32_t puntoDeGlifo(std::string_view nombre) {
  auto it = std::lower_bound(std::begin(kGlifos), std::end(kGlifos), nombre,
                             [](const Glifo& g, std::string_view n) { return g.nombre < n; });
  if (it != std::end(kGlifos) && it->nombre == nombre) return it->punto;
  // "uniXXXX" and "uXXXX[XX]" name their code point directly.
  std::string_view hex;
  if (nombre.size() == 7 && nombre.substr(0, 3) == "uni") hex = nombre.substr(3);
  else if (nombre.size() >= 5 && nombre.size() <= 7 && nombre[0] == 'u') hex = nombre.substr(1);
  if (hex.empty()) return 0;
  uint32_t v = 0;
  for (char c : hex) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return 0;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) ? 0 : v;
}

std::shared_ptr<const MapaUnicode> MapaUnicode::Leer(std::string_view d, int anchoDefecto) {
  auto m = std::make_shared<MapaUnicode>();
  m->anchoDefecto_ = anchoDefecto;
  enum class Seccion { ninguna, espacios, caracteres, rangos } sec = Seccion::ninguna;
  std::vector<Valor> ops;  // operands of the current section entry
  size_t entradas = 0, pos = 0;
  int anchos[5] = {};
  while (pos < d.size() && entradas < kEntradasMaximas) {
    pos = saltarBlancos(d, pos);
    if (pos >= d.size()) break;
    const auto c = static_cast<unsigned char>(d[pos]);
    if (c == '<' || c == '[' || c == '(' || c == '/' || (c == '<' && pos + 1 < d.size())) {
      size_t antes = pos;
      Valor v = leerValor(d, pos);
      if (pos == antes) ++pos;
      if (sec == Seccion::ninguna) continue;
      ops.push_back(std::move(v));
    } else if (esDelimitadorPDF(c)) {
      ++pos;
      continue;
    } else {
      size_t fin;
      const std::string_view w = palabraEn(d, pos, fin);
      pos = fin > pos ? fin : pos + 1;
      if (w == "begincodespacerange") sec = Seccion::espacios;
      else if (w == "beginbfchar") sec = Seccion::caracteres;
      else if (w == "beginbfrange") sec = Seccion::rangos;
      else if (w.substr(0, 3) == "end") sec = Seccion::ninguna;
      ops.clear();
      continue;
    }
    const auto src = [](const Valor& v) {
      return v.tipo == Valor::Tipo::cadena && !v.texto.empty() && v.texto.size() <= 4;
    };
    if (sec == Seccion::espacios && ops.size() == 2) {
      if (src(ops[0]) && src(ops[1]) && ops[0].texto.size() == ops[1].texto.size()) {
        const int n = static_cast<int>(ops[0].texto.size());
        m->espacios_.push_back({n, codigoDe(ops[0].texto), codigoDe(ops[1].texto)});
        ++entradas;
      }
      ops.clear();
    } else if (sec == Seccion::caracteres && ops.size() == 2) {
      if (src(ops[0])) {
        std::u16string u;
        if (ops[1].tipo == Valor::Tipo::cadena) u = unidades(ops[1].texto);
        else if (ops[1].tipo == Valor::Tipo::nombre) {
          if (uint32_t p = puntoDeGlifo(ops[1].texto); p && p < 0x10000) u.push_back(static_cast<char16_t>(p));
        }
        if (!u.empty()) {
          const auto n = ops[0].texto.size();
          m->caracteres_.emplace_back(uint64_t{n} << 32 | codigoDe(ops[0].texto), std::move(u));
          ++anchos[n];
          ++entradas;
        }
      }
      ops.clear();
    } else if (sec == Seccion::rangos && ops.size() == 3) {
      if (src(ops[0]) && src(ops[1]) && ops[0].texto.size() == ops[1].texto.size()) {
        Rango r;
        r.n = static_cast<int>(ops[0].texto.size());
        r.lo = codigoDe(ops[0].texto);
        r.hi = codigoDe(ops[1].texto);
        if (ops[2].tipo == Valor::Tipo::cadena) {
          r.base = unidades(ops[2].texto);
        } else if (ops[2].tipo == Valor::Tipo::lista) {
          for (const Valor& e : ops[2].lista) {
            if (r.lista.size() > uint64_t{r.hi} - r.lo) break;
            r.lista.push_back(e.tipo == Valor::Tipo::cadena ? unidades(e.texto) : std::u16string());
          }
        }
        if (r.lo <= r.hi && (!r.base.empty() || !r.lista.empty())) {
          ++anchos[r.n];
          m->rangos_.push_back(std::move(r));
          ++entradas;
        }
      }
      ops.clear();
    } else if (ops.size() > 3) {
      ops.clear();
    }
  }
  if (m->caracteres_.empty() && m->rangos_.empty()) return nullptr;
  std::stable_sort(m->caracteres_.begin(), m->caracteres_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::stable_sort(m->rangos_.begin(), m->rangos_.end(), [](const Rango& a, const Rango& b) {
    return a.n != b.n ? a.n < b.n : a.lo < b.lo;
  });
  std::sort(m->espacios_.begin(), m->espacios_.end(),
            [](const Espacio& a, const Espacio& b) { return a.n < b.n; });
  m->anchoEntradas_ = static_cast<int>(std::max_element(anchos + 1, anchos + 5) - anchos);
  if (m->espacios_.empty()) m->anchoFijo_ = m->anchoDefecto_ > 0 ? m->anchoDefecto_ : m->anchoEntradas_;
  else if (m->espacios_.front().n == m->espacios_.back().n) m->anchoFijo_ = m->espacios_.front().n;
  return m;
}

int MapaUnicode::anchoDe(std::string_view b, size_t i) const {
  if (!espacios_.empty()) {
    for (const Espacio& e : espacios_) {
      if (i + e.n > b.size()) continue;
      const uint32_t c = codigoDe(b.substr(i, e.n));
      if (c >= e.lo && c <= e.hi) return e.n;
    }
    return espacios_.front().n;
  }
  return anchoDefecto_ > 0 ? anchoDefecto_ : anchoEntradas_;
}

const std::u16string* MapaUnicode::buscar(int n, uint32_t codigo, std::u16string& tmp) const {
  const uint64_t clave = uint64_t(n) << 32 | codigo;
  auto it = std::upper_bound(caracteres_.begin(), caracteres_.end(), clave,
                             [](uint64_t k, const auto& e) { return k < e.first; });
  if (it != caracteres_.begin() && std::prev(it)->first == clave) return &std::prev(it)->second;
  auto r = std::upper_bound(rangos_.begin(), rangos_.end(), std::pair{n, codigo},
                            [](const std::pair<int, uint32_t>& k, const Rango& x) {
                              return k.first != x.n ? k.first < x.n : k.second < x.lo;
                            });
  // Ranges may overlap; the nearest few before the code are enough for real maps.
  for (int k = 0; k < 8 && r != rangos_.begin(); ++k) {
    --r;
    if (r->n != n) break;
    if (codigo < r->lo || codigo > r->hi) continue;
    const uint32_t off = codigo - r->lo;
    if (!r->lista.empty()) return off < r->lista.size() ? &r->lista[off] : nullptr;
    tmp = r->base;
    tmp.back() = static_cast<char16_t>(tmp.back() + off);
    return &tmp;
  }
  return nullptr;
}

bool MapaUnicode::aprender(int n, uint32_t codigo, Recordado& r, std::string& uno) const {
  std::u16string tmp;
  uno.clear();
  if (const std::u16string* u = buscar(n, codigo, tmp)) utf16AUTF8(*u, uno);
  if (uno.size() > sizeof r.utf8) return false;
  r.codigo = codigo;
  r.n = static_cast<uint8_t>(n);
  r.largo = static_cast<uint8_t>(uno.size());
  std::copy(uno.begin(), uno.end(), r.utf8);
  return true;
}

template <int N, bool Hex>
[[gnu::always_inline]] inline const char* MapaUnicode::decodificarFijo(const char* p, const char* fin, std::string& salida,
                                         BloqueTexto& bloque) const {
  // The text is gathered in the caller's block and appended a block at a time: most strings
  // are a handful of glyphs, and growing the line for each glyph would cost more than finding
  // it. Every remembered text is copied whole and the block advances by its length.
  // Hexadecimal digits are read a code at a time, up to the first code that is not written as
  // plain digits.
  constexpr size_t kUno = sizeof(Recordado::utf8);
  constexpr ptrdiff_t kPaso = Hex ? 2 * N : N;
  Recordado* const tabla = recordados_->data();
  char* const datos = bloque.datos;
  size_t k = bloque.n;
  const auto u = [](char c) { return static_cast<unsigned char>(c); };
  RecordadoHex* tablaHex = nullptr;
  if constexpr (Hex) {
    if (!recordadosHex_) recordadosHex_ = std::make_unique<std::array<RecordadoHex, 256>>();
    tablaHex = recordadosHex_->data();
  }
  while (fin - p >= kPaso) {  // a truncated last code shows nothing
    uint32_t codigo;
    RecordadoHex* h = nullptr;
    if constexpr (Hex) {
      // Codes seen before, in a run: the block's room is checked once for the whole run, and
      // each entry is copied whole (sixteen bytes, the text first).
      constexpr int kRacha = 16;
      static_assert(sizeof(RecordadoHex) == 16 && offsetof(RecordadoHex, utf8) == 0);
      if (k > BloqueTexto::kCapacidad - kRacha * sizeof(RecordadoHex)) [[unlikely]] {
        bloque.n = k;
        bloque.vaciarEn(salida);
        k = 0;
      }
      uint32_t digitos = 0;
      int i = 0;
      for (; i < kRacha && fin - p >= kPaso; ++i, p += kPaso) {
        std::memcpy(&digitos, p, kPaso);
        h = &tablaHex[ranuraHex(digitos)];
        if (h->digitos != digitos) break;
        std::memcpy(datos + k, h, sizeof *h);
        k += h->largo;
      }
      if (i == kRacha || fin - p < kPaso) continue;
      // The slot is filled below only when the code is valid and its text fits.
      const int a = kValorHex[u(p[0])], b = kValorHex[u(p[1])];
      if constexpr (N == 2) {
        const int c = kValorHex[u(p[2])], d = kValorHex[u(p[3])];
        if ((a | b | c | d) < 0) break;
        codigo = static_cast<uint32_t>(a << 12 | b << 8 | c << 4 | d);
      } else {
        if ((a | b) < 0) break;
        codigo = static_cast<uint32_t>(a << 4 | b);
      }
    } else {
      codigo = N == 2 ? uint32_t{u(p[0])} << 8 | u(p[1]) : u(p[0]);
    }
    Recordado& r = tabla[(codigo ^ (codigo >> 8)) & 0xFF];
    if (r.n != N || r.codigo != codigo) [[unlikely]] {
      std::string uno;
      if (!aprender(N, codigo, r, uno)) {  // too long to remember: appended as it is
        bloque.n = k;
        bloque.vaciarEn(salida);
        salida += uno;
        k = 0;
        p += kPaso;
        continue;
      }
    }
    if constexpr (Hex) {
      std::memcpy(&h->digitos, p, kPaso);
      h->largo = r.largo;
      std::memcpy(h->utf8, r.utf8, kUno);
    }
    if (k > BloqueTexto::kCapacidad - kUno) [[unlikely]] {
      bloque.n = k;
      bloque.vaciarEn(salida);
      k = 0;
    }
    std::memcpy(datos + k, r.utf8, kUno);
    k += r.largo;
    p += kPaso;
  }
  bloque.n = k;
  return p;
}

void MapaUnicode::decodificar(std::string_view b, std::string& salida) const {
  if (!recordados_) recordados_ = std::make_unique<std::array<Recordado, 256>>();
  // One code width, as nearly every font has.
  if (anchoFijo_ == 1 || anchoFijo_ == 2) {
    BloqueTexto bloque;
    if (anchoFijo_ == 2) decodificarFijo<2, false>(b.data(), b.data() + b.size(), salida, bloque);
    else decodificarFijo<1, false>(b.data(), b.data() + b.size(), salida, bloque);
    bloque.vaciarEn(salida);
    return;
  }
  std::string uno;
  size_t i = 0;
  while (i < b.size()) {
    const int n = anchoFijo_ > 0 ? anchoFijo_ : std::max(1, anchoDe(b, i));
    if (i + n > b.size()) break;  // a truncated last code shows nothing
    const uint32_t codigo = codigoDe(b.substr(i, n));
    i += n;
    Recordado& r = (*recordados_)[(codigo ^ (codigo >> 8)) & 0xFF];
    if (r.n == n && r.codigo == codigo) {
      salida.append(r.utf8, r.largo);
    } else if (aprender(n, codigo, r, uno)) {
      salida.append(r.utf8, r.largo);
    } else {
      salida += uno;
    }
  }
}

void MapaUnicode::decodificarHex(const char* ini, const char* fin, std::string& salida) const {
  if (!recordados_) recordados_ = std::make_unique<std::array<Recordado, 256>>();
  // Whole codes written as plain digits are decoded straight from the content; they leave the
  // reading at a code boundary, so what remains (white space among the digits, an odd last
  // digit) reads on as bytes exactly as if the whole string had been.
  BloqueTexto bloque;
  const char* p = ini;
  if (anchoFijo_ == 2) p = decodificarFijo<2, true>(ini, fin, salida, bloque);
  else if (anchoFijo_ == 1) p = decodificarFijo<1, true>(ini, fin, salida, bloque);
  bloque.vaciarEn(salida);
  if (p == fin) return;
  std::string bytes(static_cast<size_t>(fin - p) / 2 + 1, '\0');
  bytes.resize(hexABytes(p, fin, bytes.data()));
  decodificar(bytes, salida);
}

const char* MapaUnicode::decodificarHexEn(const char* ini, const char* fin, std::string& salida,
                                          BloqueTexto& bloque) const {
  if (!recordados_) recordados_ = std::make_unique<std::array<Recordado, 256>>();
  // The codes are read up to the first group of digits that is not a whole code; ">" is never
  // a digit, so that is where the string ends when it holds nothing else. The bound is the
  // content's end: a group that would run past the ">" stops at it as it stops at the string's
  // end.
  const char* p = ini;
  if (anchoFijo_ == 2) p = decodificarFijo<2, true>(ini, fin, salida, bloque);
  else if (anchoFijo_ == 1) p = decodificarFijo<1, true>(ini, fin, salida, bloque);
  if (p < fin && *p == '>') return p + 1;
  // No ">" stands before `p`: searching from there finds the one finHex finds.
  const void* cierre = p < fin ? std::memchr(p, '>', static_cast<size_t>(fin - p)) : nullptr;
  const char* const hasta = cierre ? static_cast<const char*>(cierre) : fin;
  const char* const sig = cierre ? hasta + 1 : fin;
  if (p == hasta) return sig;
  bloque.vaciarEn(salida);
  std::string bytes(static_cast<size_t>(hasta - p) / 2 + 1, '\0');
  bytes.resize(hexABytes(p, hasta, bytes.data()));
  decodificar(bytes, salida);
  return sig;
}

void Fuente::decodificar(std::string_view bytes, std::string& salida) const {
  if (mapa) {
    mapa->decodificar(bytes, salida);
    return;
  }
  if (!conDiferencias) {
    anadirUTF8(salida, bytes);
    return;
  }
  for (unsigned char b : bytes) {
    const uint32_t p = conDiferencias && diferencias[b] ? diferencias[b] : winAnsiPunto(b);
    emitir(salida, p);
  }
}

}  // namespace qvl::documentos
