// The content-stream scanner: strings shown inside text objects become lines of text; the
// positioning operators decide where lines end.
#include "documentos/pdf.h"

#include "comun/comun.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvl::documentos {
namespace {

// What a content-stream byte starts: one look-up instead of a chain of comparisons, since the
// scanner meets every byte of every page.
enum Clase : uint8_t { kOtra, kLetra, kNumero, kLiteral, kAngulo, kComilla, kNombre, kAbre, kCierra, kComentario };

constexpr auto kClases = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kLetra;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kLetra;
  for (int c = '0'; c <= '9'; ++c) t[c] = kNumero;
  t['-'] = t['+'] = t['.'] = kNumero;
  t['('] = kLiteral;
  t['<'] = kAngulo;
  t['\''] = t['"'] = kComilla;
  t['/'] = kNombre;
  t['['] = kAbre;
  t[']'] = kCierra;
  t['%'] = kComentario;
  return t;
}();

// Bytes that end a name: white space and delimiters.
constexpr auto kFinNombre = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\n', '\r', '\t', '\f', '\0', '(', ')', '<', '>', '[', ']', '{', '}', '/', '%'})
    t[c] = true;
  return t;
}();

// q/Q nest a few levels in real pages; deeper nesting is only remembered by count.
constexpr size_t kPilaMaxima = 64;

// An operator's name as one number: its one or two bytes (longer names act on nothing).
constexpr unsigned clave(std::string_view op) {
  if (op.size() == 1) return static_cast<unsigned char>(op[0]);
  if (op.size() == 2) return static_cast<unsigned char>(op[0]) << 8 | static_cast<unsigned char>(op[1]);
  return 0;
}

// Position of the "EI" that ends inline image data starting at `pos`, or the end.
size_t finImagen(std::string_view d, size_t pos) {
  while (pos + 1 < d.size()) {
    const size_t p = d.find("EI", pos);
    if (p == std::string_view::npos) break;
    const bool antes = p > 0 && esBlancoPDF(static_cast<unsigned char>(d[p - 1]));
    const bool despues = p + 2 >= d.size() || esBlancoPDF(static_cast<unsigned char>(d[p + 2]));
    if (antes && despues) return p + 2;
    pos = p + 1;
  }
  return d.size();
}

// Eight bytes at a time: a word holds a given byte exactly when the word xor that byte repeated
// has a zero byte, and the lowest flagged byte of the test below is where the first one stands
// (the borrow that can flag a byte wrongly only runs upwards from a true zero).
constexpr uint64_t kUnos = 0x0101010101010101ULL, kAltos = 0x8080808080808080ULL;
constexpr uint64_t ceros(uint64_t v) { return (v - kUnos) & ~v & kAltos; }
// The bytes that end a run of plain bytes inside a literal string: parentheses and backslash.
constexpr uint64_t especialesLiteral(uint64_t w) {
  return ceros(w ^ (kUnos * '(')) | ceros(w ^ (kUnos * ')')) | ceros(w ^ (kUnos * '\\'));
}
constexpr bool kPalabras = std::endian::native == std::endian::little;

inline unsigned char u8(char c) { return static_cast<unsigned char>(c); }

// Position just after the literal string starting at `p`, as leerLiteral finds it; `simple`
// tells whether its bytes are exactly those between the parentheses (no escape, no nesting).
const char* finLiteral(const char* p, const char* const fin, bool& simple) {
  int nivel = 1;
  simple = true;
  const char* i = p + 1;
  while (true) {
    if constexpr (kPalabras) {
      for (; fin - i >= 8; i += 8) {
        uint64_t w;
        std::memcpy(&w, i, 8);
        if (const uint64_t m = especialesLiteral(w); m != 0) {
          i += std::countr_zero(m) / 8;
          break;
        }
      }
    }
    for (; i < fin && *i != '(' && *i != ')' && *i != '\\'; ++i) {}
    if (i >= fin) break;
    const char c = *i;
    if (c == '\\') {
      simple = false;
      i += fin - i > 1 ? 2 : 1;  // the escaped byte never opens or closes
    } else if (c == '(') {
      simple = false;
      ++nivel;
      ++i;
    } else if (--nivel == 0) {
      return i + 1;
    } else {
      ++i;
    }
  }
  return fin;
}

// The literal string starting at `p` in a font read as WinAnsiEncoding, when it has a byte of
// 0x80 or above but no escape and no nesting (accented letters, nearly all of those strings):
// its text is written to the block `datos` from mark `k` on, each high byte as its two or three
// bytes of UTF-8. Returns the position after the string with `k` moved past the text, or null
// (the mark unchanged) for a string with an escape or nesting, one not closed, or one whose text
// would not fit in the block: the general reading then shows it.
[[gnu::noinline]] const char* literalAlto(const char* p, const char* const fin, char* const datos, size_t& k) {
  char* out = datos + k;
  // Every byte writes at most four (a whole entry of the table): with that much room left.
  char* const tope = datos + BloqueTexto::kCapacidad - sizeof(UTF8Alto);
  for (const char* q = p + 1; q < fin && out <= tope; ++q) {
    const unsigned char c = u8(*q);
    if (c == ')') {
      k = static_cast<size_t>(out - datos);
      return q + 1;
    }
    if (c == '(' || c == '\\') return nullptr;
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
    } else {
      const UTF8Alto& e = kUTF8Altos[c - 0x80];
      std::memcpy(out, &e, sizeof e);
      out += e.largo;
    }
  }
  return nullptr;
}

// A literal string starting at `p` whose bytes are shown as they are: no escape, no nesting,
// closed, and short enough for the room left in the block `datos`, of which `k` bytes are used
// (at most half: a string of up to half a block is copied a word at a time with no check of
// room). Returns the position after the string, with the bytes added to the block, or null
// (the mark unchanged) for any other string. A byte of 0x80 or above, an opening parenthesis or a
// backslash ends the word scan: the string is plain exactly when the first of those bytes comes
// after its closing parenthesis, and any other goes to literalAlto, which writes the UTF-8 of
// the high bytes and gives up on the rest.
inline const char* literalLlano(const char* p, const char* const fin, char* const datos, size_t& k) {
  constexpr ptrdiff_t kMitad = BloqueTexto::kCapacidad / 2;
  const char* q = p + 1;
  char* out = datos + k;
  if constexpr (kPalabras) {
    const char* const finPalabras = fin - q > kMitad ? q + kMitad : fin;
    for (; finPalabras - q >= 8; q += 8, out += 8) {
      uint64_t w;
      std::memcpy(&w, q, 8);
      std::memcpy(out, &w, 8);  // bytes past the string are written but not counted
      const uint64_t cierres = ceros(w ^ (kUnos * ')'));
      const uint64_t otros = ceros(w ^ (kUnos * '(')) | ceros(w ^ (kUnos * '\\')) | (w & kAltos);
      if (cierres != 0) {
        // The lowest flag of each mask is exact (wrong flags only stand above a true one):
        // the string is plain when no other flag stands below its closing parenthesis.
        if ((otros & ((cierres & (0 - cierres)) - 1)) != 0) return literalAlto(p, fin, datos, k);
        const int n = std::countr_zero(cierres) / 8;
        k = static_cast<size_t>(out - datos) + static_cast<size_t>(n);
        return q + n + 1;
      }
      if (otros != 0) return literalAlto(p, fin, datos, k);
    }
  }
  char* const tope = datos + BloqueTexto::kCapacidad;
  for (; q < fin; ++q) {
    const char c = *q;
    if (c == ')') {
      k = static_cast<size_t>(out - datos);
      return q + 1;
    }
    if (c == '(' || c == '\\' || out == tope) return nullptr;
    if (u8(c) >= 0x80) return literalAlto(p, fin, datos, k);
    *out++ = c;
  }
  return nullptr;
}

// A literal string starting at `p` in a font read as WinAnsi bytes, read in one pass: its escapes
// undone exactly as leerLiteralEn undoes them, and every resulting byte written to `out` as its
// UTF-8. PDF libraries write accented letters as octal escapes, so that strings with escapes are
// common; this saves unescaping them into a buffer and converting the buffer afterwards. `out`
// needs room for three bytes per byte of the string and eight more (a byte writes at most three,
// escapes write less than they take, and a store of a table entry or of a word of plain bytes
// reaches at most eight past the last byte counted). Returns the position after the string and
// sets `n` to the bytes written; returns null when the string has not closed by `tope` (which is
// `fin` or before it), so that a caller can size `out` for a bounded piece of content.
const char* escribirLiteralWinAnsi(const char* p, const char* const fin, const char* const tope, char* const out,
                                   size_t& n) {
  char* o = out;
  const auto escribir = [&o](unsigned char b) {
    if (b < 0x80) {
      *o++ = static_cast<char>(b);
    } else {
      const UTF8Alto& e = kUTF8Altos[b - 0x80];
      std::memcpy(o, &e, sizeof e);
      o += e.largo;
    }
  };
  int nivel = 1;
  const char* i = p + 1;
  while (true) {
    // Plain ASCII eight bytes at a time, each word stored whole (the bytes past the run are
    // overwritten next): text runs between escapes are a few dozen bytes.
    if constexpr (kPalabras) {
      for (; tope - i >= 8; i += 8, o += 8) {
        uint64_t w;
        std::memcpy(&w, i, 8);
        std::memcpy(o, &w, 8);
        if (const uint64_t m = especialesLiteral(w) | (w & kAltos); m != 0) {
          const int k = std::countr_zero(m) / 8;
          i += k;
          o += k;
          break;
        }
      }
    }
    if (i >= tope) break;
    const unsigned char c = u8(*i++);
    if (c != '\\' && c != '(' && c != ')') {
      escribir(c);
      continue;
    }
    if (c == '\\' && i < fin) {
      const unsigned char e = u8(*i++);
      switch (e) {
        case 'n': *o++ = '\n'; break;
        case 'r': *o++ = '\r'; break;
        case 't': *o++ = '\t'; break;
        case 'b': *o++ = '\b'; break;
        case 'f': *o++ = '\f'; break;
        default:
          if (e >= '0' && e <= '7') {
            unsigned v = e - '0';
            for (int k = 0; k < 2 && i < fin && *i >= '0' && *i <= '7'; ++k) v = v * 8 + static_cast<unsigned>(*i++ - '0');
            escribir(static_cast<unsigned char>(v & 0xFF));
          } else {
            escribir(e);
          }
      }
      continue;
    }
    if (c == '(') {
      ++nivel;
    } else if (c == ')' && --nivel == 0) {
      n = static_cast<size_t>(o - out);
      return i;
    }
    *o++ = static_cast<char>(c);  // a nested parenthesis, or a backslash that is the last byte
  }
  if (tope < fin) return nullptr;
  n = static_cast<size_t>(o - out);
  return fin;
}

#if defined(__SSE2__)
// A literal string at `p` that closes within the sixteen bytes after its "(" with no escape,
// nesting or byte of 0x80 or above before its ")": nearly every string of a TJ array, whose
// pieces between kerning numbers are a few letters long. Its bytes are written to `out` with one
// sixteen-byte store (the bytes past the string are written but not counted) and `n` is set to
// how many there are; the position after the string is returned, or null for any other string
// or when fewer than sixteen bytes follow the "(".
inline const char* literalCorto(const char* p, const char* const fin, char* const out, size_t& n) {
  if (fin - p <= 16) return nullptr;
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const unsigned cierres = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(')'))));
  const __m128i otros = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('(')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  // movemask of the bytes themselves flags those of 0x80 and above.
  const unsigned malos = static_cast<unsigned>(_mm_movemask_epi8(otros) | _mm_movemask_epi8(v));
  if (cierres == 0 || (malos & ((cierres & (0 - cierres)) - 1)) != 0) return nullptr;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  n = static_cast<size_t>(std::countr_zero(cierres));
  return p + n + 2;
}
#else
inline const char* literalCorto(const char*, const char*, char*, size_t&) { return nullptr; }
#endif

// Bytes that may go on a number after its digits: more digits, a point, a sign.
constexpr auto kSigueNumero = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  t['.'] = t['-'] = t['+'] = true;
  return t;
}();

// A kerning value or a coordinate as nearly all are written: a minus sign or none, one to three
// digits, then a byte that cannot continue a number. Reads without a loop the value and the
// position after it that leerNumero gives, or returns null (nothing read) for any other form;
// at least five bytes must follow `p`.
inline const char* numeroCorto(const char* p, double& v) {
  const bool menos = *p == '-';
  const char* const q = p + menos;
  const auto hecho = [&](unsigned entero, int n) {
    if (kSigueNumero[u8(q[n])]) return static_cast<const char*>(nullptr);
    const double valor = static_cast<double>(entero);
    v = menos ? -valor : valor;
    return q + n;
  };
  const unsigned d0 = u8(q[0]) - '0';
  if (d0 > 9) return nullptr;
  const unsigned d1 = u8(q[1]) - '0';
  if (d1 > 9) return hecho(d0, 1);
  const unsigned d2 = u8(q[2]) - '0';
  if (d2 > 9) return hecho(d0 * 10 + d1, 2);
  return hecho(d0 * 100 + d1 * 10 + d2, 3);
}

// A content-stream number (no exponents in PDF): sign, digits, point, digits.
inline double leerNumero(const char*& p, const char* const fin) {
  // Nearly every number is a sign and a few digits well inside the content: read without
  // bounds checks, and done when the byte after the digits cannot continue the number.
  // Anything else (a point, more than 15 digits, the end near) reads the general way below,
  // which gives the same value for the short form.
  if (fin - p > 17) {
    double v;
    if (const char* sig = numeroCorto(p, v)) {
      p = sig;
      return v;
    }
    const char* q = p;
    const bool menos = *q == '-';
    q += *q == '-' || *q == '+';
    const char* const tope = q + 15;
    uint64_t entero = 0;
    for (unsigned c; q < tope && (c = static_cast<unsigned>(u8(*q)) - '0') <= 9; ++q) entero = entero * 10 + c;
    if (!kSigueNumero[u8(*q)]) {
      p = q;
      const double v = static_cast<double>(entero);
      return menos ? -v : v;
    }
  }
  bool negativo = false;
  if (*p == '-' || *p == '+') negativo = *p++ == '-';
  // Up to 15 digits the value is an integer below 2^53: summed as an integer it is exactly the
  // value that adding digit by digit in double precision gives, without a chain of
  // floating-point steps. Longer runs go on in double precision.
  uint64_t entero = 0;
  for (const char* const tope = fin - p > 15 ? p + 15 : fin; p < tope && *p >= '0' && *p <= '9'; ++p)
    entero = entero * 10 + static_cast<uint64_t>(*p - '0');
  double v = static_cast<double>(entero);
  while (p < fin && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
  if (p < fin && *p == '.') {
    double escala = 0.1;
    for (++p; p < fin && *p >= '0' && *p <= '9'; ++p, escala *= 0.1) v += (*p - '0') * escala;
  }
  // "1.2.3" or "--5": the extra signs and points are malformed and end the number.
  while (p < fin && (*p == '.' || *p == '-' || *p == '+')) ++p;
  return negativo ? -v : v;
}

}  // namespace

void Extractor::terminarLinea() {
  if (comienzo_) [[unlikely]] {
    const auto blanco = [](char c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    // The output is scanned only while it holds nothing but blanks, and it is emptied each time:
    // every byte is looked at once.
    if (std::all_of(salida_.begin(), salida_.end(), blanco) && salida_.size() < limite_) {
      limite_ -= salida_.size() + 1;  // with the newline that is not written
      salida_.clear();
      inicioLinea_ = contado_ = 0;
      return;
    }
    comienzo_ = false;
  }
  salida_.push_back('\n');
  inicioLinea_ = salida_.size();
  // Counted for the unreadable-text check once a few kilobytes of finished lines gather: still
  // in the cache, and in pieces large enough for the counting's word-sized steps.
  if (inicioLinea_ - contado_ >= 4096) {
    legibilidad_.contar(std::string_view(salida_).substr(contado_, inicioLinea_ - contado_));
    contado_ = inicioLinea_;
  }
}

void Extractor::mostrar(std::string_view bytes) {
  if (fuente_) fuente_->decodificar(bytes, salida_);
  else anadirUTF8(salida_, bytes);
}

void Extractor::operando(double v) {
  if (nNumeros_ == kOperandosMaximos) {
    std::copy(numeros_ + 1, numeros_ + kOperandosMaximos, numeros_);
    --nNumeros_;
  }
  numeros_[nNumeros_++] = v;
}

const char* Extractor::literalWinAnsi(const char* p, const char* const fin, const char* const tope) {
  const size_t cabe = 3 * static_cast<size_t>(tope - p) + 8;
  if (cadena_.size() < cabe) cadena_.resize(cabe);
  size_t n;
  const char* const sig = escribirLiteralWinAnsi(p, fin, tope, cadena_.data(), n);
  if (sig) salida_.append(cadena_.data(), n);
  return sig;
}

const char* Extractor::literal(const char* p, const char* const fin) {
  const bool winAnsi = !fuente_ || fuente_->llana();
  if (dentro_ && winAnsi) {
    // In one pass when the string closes within a few kilobytes, so that the room it may need
    // is known beforehand; a longer one is found first.
    constexpr ptrdiff_t kTramo = 4096;
    if (const char* sig = literalWinAnsi(p, fin, fin - p > kTramo ? p + kTramo : fin)) return sig;
  }
  bool simple;
  const char* const sig = finLiteral(p, fin, simple);
  if (!dentro_) return sig;
  if (winAnsi) {
    literalWinAnsi(p, fin, sig);
  } else if (simple) {
    // No escape and no nesting: the font's reading of the bytes straight from the content.
    const char* const hasta = sig > p + 1 && sig[-1] == ')' ? sig - 1 : sig;
    mostrar(std::string_view(p + 1, static_cast<size_t>(hasta - p - 1)));
  } else {
    cadena_.clear();
    leerLiteralEn(std::string_view(p, static_cast<size_t>(fin - p)), 0, cadena_);
    mostrar(cadena_);
  }
  return sig;
}

const char* Extractor::hexadecimal(const char* p, const char* const fin) {
  const std::string_view d(p, static_cast<size_t>(fin - p));
  const char* const sig = p + finHex(d, 0);
  if (!dentro_) return sig;
  const char* const hasta = sig > p + 1 && sig[-1] == '>' ? sig - 1 : sig;
  if (fuente_ && fuente_->mapa) {
    fuente_->mapa->decodificarHex(p + 1, hasta, salida_);
    return sig;
  }
  // Strings of a few glyphs are decoded on the stack, longer ones in the scanner's buffer.
  char corta[128];
  const size_t cabe = static_cast<size_t>(hasta - p - 1) / 2 + 1;
  char* destino = corta;
  if (cabe > sizeof corta) {
    if (cadena_.size() < cabe) cadena_.resize(cabe);
    destino = cadena_.data();
  }
  mostrar(std::string_view(destino, hexABytes(p + 1, hasta, destino)));
  return sig;
}

const char* Extractor::arreglo(const char* p, const char* const fin) {
  // Only what the main loop would do with the same tokens, in the same order: the text goes to
  // the block instead of the output, and every check of the output's size counts the block.
  // The block's mark and the operand count are kept in locals, handed over around the calls
  // that use them; the room left only changes where the block is emptied or a string is read
  // the general way. Emptying the block early never changes what is written or where the
  // output fills up: the room is the output's and the block's bytes together.
  BloqueTexto b;
  char* const datos = b.datos;
  size_t k = 0;
  const bool llana = !fuente_ || fuente_->llana();
  const MapaUnicode* const mapa = fuente_ ? fuente_->mapa.get() : nullptr;
  const auto libre = [this] { return static_cast<ptrdiff_t>(limite_) - static_cast<ptrdiff_t>(salida_.size()); };
  ptrdiff_t hueco = libre();
  const auto vaciar = [&] {
    salida_.append(datos, k);
    k = 0;
    hueco = libre();
  };
  // The usual string of an array read without leaving the loop: a literal in a font read as
  // WinAnsi bytes that is plain (no escape, no nesting) and short, or a hexadecimal string in a
  // font with a map. Returns the position after it, or null with nothing read.
  const auto cadena = [&](const char* q) __attribute__((always_inline)) -> const char* {
    if (*q == '(') {
      if (!llana) return nullptr;
      if (k > BloqueTexto::kCapacidad - 16) vaciar();
      size_t n;
      if (const char* sig = literalCorto(q, fin, datos + k, n)) {
        k += n;
        return sig;
      }
      // A string longer than half a block is rare; the block is emptied first so that a
      // short one always finds room.
      if (k > BloqueTexto::kCapacidad / 2) vaciar();
      return literalLlano(q, fin, datos, k);
    }
    if (*q != '<' || !mapa || (fin - q > 1 && q[1] == '<')) return nullptr;
    // Emptied a little early: the codes already seen are copied only while the block has room
    // for them, and a string of a few dozen glyphs then fits whole.
    if (k > BloqueTexto::kCapacidad - 256) vaciar();
    q = mapa->hexRecordados(q + 1, fin, datos, k);
    if (q < fin && *q == '>') return q + 1;
    b.n = k;
    q = mapa->decodificarHexEn(q, fin, salida_, b);
    k = b.n;
    hueco = libre();
    return q;
  };
  size_t nn = nNumeros_;
  const auto apilar = [&](double v) __attribute__((always_inline)) {
    if (nn == kOperandosMaximos) [[unlikely]] {
      std::copy(numeros_ + 1, numeros_ + kOperandosMaximos, numeros_);
      --nn;
    }
    numeros_[nn++] = v;
  };
  // After a string read the quick way, the usual rest of the array: a single space, a short
  // kerning number, a single space and the next string, read in a loop of their own with the
  // checks the general loop below makes (the room before the number, nothing else: a number
  // that is no word gap writes nothing). Anything else goes on in the general loop. More than
  // eight bytes before the end leave room for the number and the byte after the space.
  const auto seguidas = [&](const char* q) __attribute__((always_inline)) {
    double v;
    const char* sig;
    while (fin - q > 8 && static_cast<ptrdiff_t>(k) <= hueco && *q == ' ' &&
           (sig = numeroCorto(q + 1, v)) != nullptr) {
      apilar(v);
      q = sig;
      if (v <= kHuecoPalabra) {
        if (k == BloqueTexto::kCapacidad) vaciar();
        datos[k++] = ' ';
        break;
      }
      if (*q != ' ' || (sig = cadena(q + 1)) == nullptr) break;
      q = sig;
    }
    return q;
  };
  while (p < fin && static_cast<ptrdiff_t>(k) <= hueco) {
    unsigned c = u8(*p);
    if (c == ' ') {  // one space between tokens, by far the most common separator
      if (++p == fin) break;
      c = u8(*p);
    }
    uint8_t clase = kClases[c];
    if (clase == kOtra) {
      do ++p;
      while (p < fin && kClases[u8(*p)] == kOtra);
      if (p == fin) break;
      clase = kClases[u8(*p)];
    }
    if (clase == kNumero) {
      const double v = leerNumero(p, fin);
      apilar(v);
      if (v <= kHuecoPalabra) {
        if (k == BloqueTexto::kCapacidad) vaciar();
        datos[k++] = ' ';
        continue;
      }
      // Nothing was written: the next token is checked against the same room, so the string
      // that usually follows after a single space is read right here.
      if (fin - p > 2 && *p == ' ')
        if (const char* sig = cadena(p + 1)) p = sig;
      continue;
    }
    nNumeros_ = nn;
    if (clase == kLiteral) {
      if (const char* sig = cadena(p)) {
        p = seguidas(sig);
        continue;
      }
      vaciar();
      p = literal(p, fin);
    } else if (clase == kAngulo && !(fin - p > 1 && p[1] == '<')) {
      if (const char* sig = cadena(p)) {
        p = seguidas(sig);
        continue;
      }
      vaciar();
      p = hexadecimal(p, fin);
    } else {
      if (clase == kCierra) {
        if (corchetes_ > 0) --corchetes_;
        ++p;
      }
      break;
    }
    hueco = libre();
  }
  nNumeros_ = nn;
  salida_.append(datos, k);
  return p;
}

void Extractor::procesar(std::string_view d, const Recursos* recursos) {
  const char* p = d.data();
  const char* const fin = p + d.size();
  while (p < fin && !lleno()) {
    // White space is passed over before the dispatch: it separates every token.
    if (*p == ' ' && ++p == fin) break;  // the most common separator, a single space
    if (kClases[u8(*p)] == kOtra) {
      do ++p;
      while (p < fin && kClases[u8(*p)] == kOtra);
      if (p == fin) break;
    }
    switch (kClases[u8(*p)]) {
      case kLiteral:
        p = literal(p, fin);
        break;
      case kAngulo:
        if (fin - p > 1 && p[1] == '<') {
          // An inline dictionary (marked-content properties): nothing in it is shown text.
          const size_t i = static_cast<size_t>(p - d.data());
          size_t q = i;
          leerValor(d, q);
          p = d.data() + (q > i ? q : i + 2);
        } else {
          p = hexadecimal(p, fin);
        }
        break;
      case kLetra: {
        const char* f = p + 1;
        while (f < fin && kClases[u8(*f)] == kLetra) ++f;
        if (f < fin && *f == '*') ++f;
        const std::string_view op(p, static_cast<size_t>(f - p));
        p = f;
        if (op == "ID") {
          const size_t i = static_cast<size_t>(p - d.data());
          p = d.data() + finImagen(d, i + 1);
          nNumeros_ = 0;
          break;
        }
        operador(op, recursos);
        break;
      }
      case kComilla:
        operador(std::string_view(p, 1), recursos);
        ++p;
        break;
      case kNombre: {
        const char* f = p + 1;
        while (f < fin && !kFinNombre[u8(*f)]) ++f;
        nombre_.assign(p + 1, f);
        p = f;
        break;
      }
      case kAbre:
        ++corchetes_;
        ++p;
        if (dentro_) p = arreglo(p, fin);
        break;
      case kCierra:
        if (corchetes_ > 0) --corchetes_;
        ++p;
        break;
      case kNumero:
        // Operands come in runs ("1 0 0 1 72 700 Tm"): a number after a single space is read
        // here, as the loop would read it; nothing was written, so the output's size is still
        // the one checked.
        for (const bool enTexto = dentro_ && corchetes_ > 0;;) {
          const double v = leerNumero(p, fin);
          operando(v);
          if (enTexto && v <= kHuecoPalabra) {
            salida_.push_back(' ');
            break;
          }
          if (fin - p < 2 || p[0] != ' ' || kClases[u8(p[1])] != kNumero) break;
          ++p;
        }
        break;
      case kComentario:
        while (p < fin && *p != '\n' && *p != '\r') ++p;
        break;
      default:
        ++p;
    }
  }
}

void Extractor::baseline(double nuevaF) {
  // A move along the same baseline continues the line: browsers and justified text position
  // every glyph run this way, and a break there would cut numbers into pieces.
  if (std::fabs(nuevaF - lm_[5]) > 1e-6) terminarLinea();
  lm_[5] = nuevaF;
}

void Extractor::operador(std::string_view op, const Recursos* recursos) {
  const size_t n = nNumeros_;
  const auto arg = [&](size_t desdeElFinal) { return numeros_[n - desdeElFinal]; };
  switch (clave(op)) {
    case clave("BT"):
      salida_.resize(inicioLinea_);  // the text of an unfinished line is dropped
      dentro_ = true;
      lm_[0] = lm_[3] = 1;
      lm_[1] = lm_[2] = lm_[4] = lm_[5] = 0;
      break;
    case clave("ET"):
      terminarLinea();
      dentro_ = false;
      break;
    case clave("Td"):
    case clave("TD"):
      if (dentro_) {
        if (n >= 2) {
          const double tx = arg(2), ty = arg(1);
          if (op[1] == 'D') interlineado_ = -ty;
          lm_[4] += tx * lm_[0] + ty * lm_[2];
          if (ty != 0) terminarLinea();
          lm_[5] += tx * lm_[1] + ty * lm_[3];
        } else {
          terminarLinea();
        }
      }
      break;
    case clave("Tm"):
      if (dentro_) {
        if (n >= 6) {
          for (int k = 0; k < 5; ++k) lm_[k] = arg(6 - k);
          baseline(arg(1));
        } else {
          terminarLinea();
        }
      }
      break;
    case clave("T*"):
    case clave("'"):
    case clave("\""):
      if (dentro_) {
        terminarLinea();
        lm_[4] -= interlineado_ * lm_[2];
        lm_[5] -= interlineado_ * lm_[3];
      }
      break;
    case clave("TL"):
      if (n >= 1) interlineado_ = arg(1);
      break;
    case clave("Tf"):
      fuente_ = recursos ? recursos->fuente(nombre_) : nullptr;
      break;
    case clave("q"):
      if (pila_.size() < kPilaMaxima) pila_.push_back(fuente_);
      else ++desbordes_;
      break;
    case clave("Q"):
      if (desbordes_ > 0) {
        --desbordes_;
      } else if (!pila_.empty()) {
        fuente_ = pila_.back();
        pila_.pop_back();
      }
      break;
    case clave("Do"):
      if (recursos && !nombre_.empty()) {
        // A form runs with its own graphics state: whatever font it selects ends with it.
        const Fuente* guardada = fuente_;
        const std::string nombre = nombre_;
        nNumeros_ = 0;
        recursos->formulario(nombre, *this);
        fuente_ = guardada;
      }
      break;
    default:
      break;
  }
  nNumeros_ = 0;
  nombre_.clear();
  corchetes_ = 0;
}

std::string Extractor::terminar() {
  terminarLinea();
  // The trim below removes only white space, which the count leaves out anyway.
  legibilidad_.contar(std::string_view(salida_).substr(contado_));
  contado_ = salida_.size();
  ilegible_ = legibilidad_.ilegible();
  // Trimmed in place: the output can be tens of megabytes, and it is handed over, not copied.
  const std::string_view recortada = Recortar(salida_);
  const size_t inicio = static_cast<size_t>(recortada.data() - salida_.data());
  salida_.resize(inicio + recortada.size());
  if (inicio > 0) salida_.erase(0, inicio);
  return std::move(salida_);
}

}  // namespace qvl::documentos
