#include "pasarela/cinta.h"

#include "comun/comun.h"
#include "comun/utf8.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvl::pasarela {

namespace {

// Zero bytes after the body: the string scan reads sixteen bytes at a time without checking
// the end, and a zero (a control character) stops it there.
constexpr size_t kRelleno = 16;
// A number with more digits than this is left to the full parser, which rounds it its own way
// (the tape never needs a number's value, only that the full parser takes it).
constexpr size_t kCifrasMax = 100;

class Lector {
 public:
  explicit Lector(Cinta& c) : c_(c), p_(c.datos.data()), fin_(p_ + c.datos.size() - kRelleno) {}

  bool documento() {
    blancos();
    if (!valor(0)) return false;
    blancos();
    return p_ == fin_;
  }

 private:
  void blancos() {
    while (p_ < fin_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool valor(int nivel) {
    if (p_ >= fin_) return false;
    switch (*p_) {
      case '{': return objeto(nivel + 1);
      case '[': return lista(nivel + 1);
      case '"': return cadena();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return numero();
    }
  }

  bool literal(std::string_view l) {
    if (static_cast<size_t>(fin_ - p_) < l.size() || std::memcmp(p_, l.data(), l.size()) != 0) return false;
    p_ += l.size();
    c_.nodos.push_back({Cinta::Tipo::otro, 1, 0, 0});
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, with an exponent of at most four digits.
  bool numero() {
    char* q = p_;
    auto cifras = [&] {
      const char* a = q;
      while (q < fin_ && *q >= '0' && *q <= '9') ++q;
      return static_cast<size_t>(q - a);
    };
    if (q < fin_ && *q == '-') ++q;
    if (q < fin_ && *q == '0') {
      ++q;
    } else {
      const size_t n = cifras();
      if (n == 0 || n > kCifrasMax) return false;
    }
    if (q < fin_ && *q == '.') {
      ++q;
      const size_t n = cifras();
      if (n == 0 || n > kCifrasMax) return false;
    }
    if (q < fin_ && (*q == 'e' || *q == 'E')) {
      ++q;
      if (q < fin_ && (*q == '+' || *q == '-')) ++q;
      const size_t n = cifras();
      if (n == 0 || n > 4) return false;
    }
    p_ = q;
    c_.nodos.push_back({Cinta::Tipo::otro, 1, 0, 0});
    return true;
  }

  bool objeto(int nivel) {
    return elementos(Cinta::Tipo::objeto, '}', nivel, [&] {
      if (p_ >= fin_ || *p_ != '"' || !cadena()) return false;
      blancos();
      if (p_ >= fin_ || *p_ != ':') return false;
      ++p_;
      blancos();
      return valor(nivel);
    });
  }

  bool lista(int nivel) {
    return elementos(Cinta::Tipo::lista, ']', nivel, [&] { return valor(nivel); });
  }

  // The members or elements of the container at p_, separated by commas up to `cierre`, each
  // read by `elemento` and counted in the container's node.
  template <class Elemento>
  bool elementos(Cinta::Tipo tipo, char cierre, int nivel, Elemento elemento) {
    if (nivel > kProfundidadCinta) return false;
    const size_t yo = abrir(tipo);
    blancos();
    if (p_ < fin_ && *p_ == cierre) return cerrar(yo);
    while (true) {
      blancos();
      if (!elemento()) return false;
      ++c_.nodos[yo].n;
      blancos();
      if (p_ >= fin_) return false;
      if (*p_ == cierre) return cerrar(yo);
      if (*p_++ != ',') return false;
    }
  }

  size_t abrir(Cinta::Tipo t) {
    ++p_;
    c_.nodos.push_back({t, 0, 0, 0});
    return c_.nodos.size() - 1;
  }
  bool cerrar(size_t yo) {
    ++p_;
    c_.nodos[yo].salto = static_cast<uint32_t>(c_.nodos.size() - yo);
    return true;
  }

  // The string at p_ (its opening quote), unescaped where it stands: what it writes never
  // passes what it has read, since no escape is shorter than the UTF-8 it stands for.
  bool cadena() {
    char* w = ++p_;
    const char* inicio = w;
    while (true) {
      char* q = p_;
      unsigned k = 0;
#if defined(__SSE2__)
      // Sixteen bytes at a time up to a quote, a backslash or a control character.
      const __m128i comilla = _mm_set1_epi8('"'), barra = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
      while (true) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i especial = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(x, comilla), _mm_cmpeq_epi8(x, barra)),
            _mm_cmpeq_epi8(_mm_max_epu8(x, control), control));
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(especial));
        if (m != 0) {
          k = static_cast<unsigned>(__builtin_ctz(m));
          break;
        }
        q += 16;
      }
      q += k;
#else
      while (*q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20) ++q;
#endif
      // The run up to there moves down by what the escapes before it saved.
      const size_t largo = static_cast<size_t>(q - p_);
      if (w != p_) std::memmove(w, p_, largo);
      w += largo;
      p_ = q;
      if (p_ >= fin_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      if (*p_ == '"') break;
      if (!escape(w)) return false;
    }
    ++p_;
    c_.nodos.push_back({Cinta::Tipo::cadena, 1, static_cast<uint32_t>(w - inicio),
                        static_cast<uint32_t>(inicio - c_.datos.data())});
    return true;
  }

  // The escape at p_ (its backslash), written at w as UTF-8.
  bool escape(char*& w) {
    if (fin_ - p_ < 2) return false;
    const char e = p_[1];
    p_ += 2;
    switch (e) {
      case '"': case '\\': case '/': *w++ = e; return true;
      case 'b': *w++ = '\b'; return true;
      case 'f': *w++ = '\f'; return true;
      case 'n': *w++ = '\n'; return true;
      case 'r': *w++ = '\r'; return true;
      case 't': *w++ = '\t'; return true;
      case 'u': break;
      default: return false;
    }
    long cp = hex4();
    if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;  // a low surrogate alone
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // The full parser takes a high surrogate only with its low one right after it.
      if (fin_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      const long bajo = hex4();
      if (bajo < 0xDC00 || bajo > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (bajo - 0xDC00);
    }
    struct EnSitio {
      char*& w;
      void push_back(char x) { *w++ = x; }
    } enSitio{w};
    utf8::Codificar(enSitio, cp);
    return true;
  }

  // Four hexadecimal digits at p_, or -1.
  long hex4() {
    if (fin_ - p_ < 4) return -1;
    long v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = ValorHex(p_[i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    p_ += 4;
    return v;
  }

  Cinta& c_;
  char* p_;
  const char* fin_;
};

}  // namespace

std::optional<Cinta> LeerCinta(std::string_view cuerpo) {
  // A NUL byte is left to the full parser, as is a body the offsets cannot address.
  if (cuerpo.size() > UINT32_MAX - kRelleno || std::memchr(cuerpo.data(), '\0', cuerpo.size()))
    return std::nullopt;
  Cinta c;
  c.datos.reserve(cuerpo.size() + kRelleno);
  c.datos.append(cuerpo).append(kRelleno, '\0');
  c.nodos.reserve(64);
  if (!Lector(c).documento()) return std::nullopt;
  return c;
}

}  // namespace qvl::pasarela
