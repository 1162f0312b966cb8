// Gathering matches. The sixteen patterns are searched independently: each yields successive
// non-overlapping leftmost matches, so a pattern's next match after position n is the leftmost
// match starting at or after n. That is the smallest position p >= n from which an anchored
// match of the pattern exists (leftmost-first: the anchored match at p is the one an unanchored
// search would report there), and the match found from p does not depend on where the search
// began, since patterns see the text before p as context.
//
// So a pattern's matches can be found by trying it, anchored, only where one of its matches can
// start, in order, skipping positions still inside its previous match. Each row of the rule
// table declares where that is (Comienzos in reglas.h), and one byte scan reads those places
// for all patterns at once, from tables built out of the rows:
//   - literal prefixes ("sk-", "AKIA", "-----BEGIN ", "+34") by their first byte;
//   - digit shapes around the start of each run of digits (two letters before an IBAN's check
//     digits, the NIE's initial, a phone number's [6789] after a blank);
//   - words that begin a label or a health term at a word boundary, as case folding reads them
//     ("ſ" is an "s" and "K", the Kelvin sign, a "k"; no other character folds to an ASCII
//     letter), each followed by what its label needs before the ":" or "=";
//   - a label written as code (DB_PASSWORD=, "api_key":) by its label word, which begins a part
//     of the key (after "_", "." or "-", or at the key's start): only a key followed by ":" or
//     "=" and holding a label part is tried, from its opening quote or its start;
//   - an e-mail address around its one "@", searched for in the runs of address characters on
//     either side.
// RE2 then decides every candidate, so the checks only have to let through every position where
// a match can start; letting through more costs time, never a different result.
//
// Cost: an anchored search reads on while a match from its start could still continue. In text
// whose runs of non-space, space, key-separator characters (and capitals after a PEM opening)
// are short, that is a few hundred bytes at most. Long runs (base64, minified code) could make
// every attempt near them read the whole run; such attempts are charged, and past a budget the
// sixteen plain passes take over.
#include "detectar/buscar.h"

#include "detectar/reglas.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <string>
#include <utility>

namespace qvl::detectar {
namespace {

using re2::RE2;
using re2::StringPiece;

// Most capture slots any rule needs (the DNI/NIE pattern: the match and five groups).
constexpr int kMaxGrupos = 6;

static_assert(kPatrones <= 16, "pattern sets are 16-bit masks");
constexpr uint16_t bit(size_t i) { return static_cast<uint16_t>(1u << i); }

// A folded letter 0-25, or kOtro for anything else.
constexpr int kOtro = 26;

[[noreturn]] void fallar(const std::string& que) {
  std::fprintf(stderr, "error: tabla de búsqueda no válida: %s\n", que.c_str());
  std::fflush(stderr);
  std::exit(1);
}

// ---- bytes ----------------------------------------------------------------------------------

constexpr bool esDigito(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool esLetra(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
// \w and \b are ASCII: a byte of a multi-byte character is never a word character.
constexpr bool esPalabra(unsigned char c) { return esLetra(c) || esDigito(c) || c == '_'; }
// A function object rather than a function, so that the run scans below inline it.
constexpr auto esEspacio = [](unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
};

struct Texto {
  const unsigned char* b;
  size_t n;
  unsigned char operator[](size_t i) const { return i < n ? b[i] : 0; }
  bool palabraAntes(size_t i) const { return i > 0 && esPalabra(b[i - 1]); }
  bool digitos(size_t i, size_t k) const {
    if (i + k > n) return false;
    for (size_t j = i; j < i + k; ++j)
      if (!esDigito(b[j])) return false;
    return true;
  }
  bool literal(size_t i, std::string_view s) const {
    // Most places differ by the second byte: only the others pay for the call.
    if (i + s.size() > n || (s.size() >= 2 && b[i + 1] != static_cast<unsigned char>(s[1]))) return false;
    return std::memcmp(b + i, s.data(), s.size()) == 0;
  }
  // The character at i as case folding reads it: a letter 0-25 and its length in bytes, or
  // kOtro (length 1).
  int plegada(size_t i, size_t& largo) const {
    unsigned char c = (*this)[i];
    largo = 1;
    if (esLetra(c)) return (c | 0x20) - 'a';
    if (c == 0xC5 && (*this)[i + 1] == 0xBF) {  // ſ, LATIN SMALL LETTER LONG S
      largo = 2;
      return 's' - 'a';
    }
    if (c == 0xE2 && (*this)[i + 1] == 0x84 && (*this)[i + 2] == 0xAA) {  // K, KELVIN SIGN
      largo = 3;
      return 'k' - 'a';
    }
    return kOtro;
  }
  // Length of the letter that ends just before i ((?i)[A-Z]: ASCII letters, ſ and K), or 0.
  size_t letraAntes(size_t i) const {
    if (i >= 1 && esLetra(b[i - 1])) return 1;
    if (i >= 2 && b[i - 2] == 0xC5 && b[i - 1] == 0xBF) return 2;
    if (i >= 3 && b[i - 3] == 0xE2 && b[i - 2] == 0x84 && b[i - 1] == 0xAA) return 3;
    return 0;
  }
  // Whether `palabra` (folded, as the rows write their words) is read at i under case
  // folding; `fin` after it.
  bool empieza(size_t i, std::string_view palabra, size_t& fin) const {
    for (size_t k = 0; k < palabra.size();) {
      auto r = static_cast<unsigned char>(palabra[k]);
      if (i >= n) return false;
      const unsigned char x = b[i];
      if (r >= 'a' && r <= 'z') {
        if ((x | 0x20) == r && esLetra(x)) {
          ++i;
        } else {
          size_t largo;
          if (x < 0x80 || plegada(i, largo) != r - 'a') return false;
          i += largo;
        }
        ++k;
      } else if (r >= 0x80) {
        // A two-byte lower-case letter of Latin-1 (á, é, ñ, ...): its capital differs in bit 5
        // of the second byte.
        auto r2 = static_cast<unsigned char>(palabra[k + 1]);
        if (x != r || ((*this)[i + 1] | 0x20) != r2) return false;
        i += 2;
        k += 2;
      } else {
        if (x != r) return false;
        ++i;
        ++k;
      }
    }
    fin = i;
    return true;
  }
};

// A label is followed by ":" or "=" after nothing but its words: letters (ASCII, or bytes of
// the few others the labels hold: ñ, é, ú, º, ſ, K), ".", blanks, "_" and "-". None holds more
// than about 25 bytes that are not blanks, "_" or "-", nor more than three words between them. False only when no label can start at i;
// past kMirar bytes (long runs of blanks) it lets RE2 decide.
constexpr size_t kLetrasEtiqueta = 48;
constexpr size_t kPalabrasEtiqueta = 4;  // "número de tarjeta", "clave de acceso": three
constexpr size_t kMirar = 512;
bool antesDeAsignar(const Texto& t, size_t i) {
  size_t letras = 0, palabras = 0;
  bool separado = true;
  const size_t hasta = std::min(t.n, i + kMirar);
  for (size_t j = i; j < hasta; ++j) {
    unsigned char c = t.b[j];
    if (c == ':' || c == '=') return true;
    if (esEspacio(c) || c == '_' || c == '-') {
      separado = true;
      continue;
    }
    if (!(esLetra(c) || c == '.' || c >= 0x80) || ++letras > kLetrasEtiqueta) return false;
    if (separado && ++palabras > kPalabrasEtiqueta) return false;
    separado = false;
  }
  return hasta < t.n;
}

// Blanks, then ":" or "=", at i (the end of a one-word label). Past kMirar blanks it lets RE2
// decide.
bool asigna(const Texto& t, size_t i) {
  const size_t hasta = std::min(t.n, i + kMirar);
  while (i < hasta && esEspacio(t.b[i])) ++i;
  if (i == hasta) return hasta < t.n;
  return t.b[i] == ':' || t.b[i] == '=';
}

// Blanks from j on; false when they run to the end of the text. Past kMirar of them it stops
// there and lets RE2 decide (`lejos`).
bool saltarBlancos(const Texto& t, size_t& j, bool& lejos) {
  const size_t hasta = std::min(t.n, j + kMirar);
  while (j < hasta && esEspacio(t.b[j])) ++j;
  lejos = j == hasta && hasta < t.n;
  return j < hasta || lejos;
}

// A word or phrase that may follow a label's first word, and the patterns for which it does.
// A phrase of two words ("de cuenta") is kept split at its blank.
struct Siguiente {
  std::string_view primera, segunda;
  uint16_t patrones;
  bool repetida = false;  // the same first word as the entry before it
  Siguiente(std::string_view w, uint16_t p) : primera(w.substr(0, w.find(' '))), patrones(p) {
    if (primera.size() < w.size()) segunda = w.substr(primera.size() + 1);
    if (primera.empty() || segunda.find(' ') != std::string_view::npos)
      fallar("frase de etiqueta: " + std::string(w));
  }
};

// A label's first word, as the scan looks it up: the rows' words merged by text and way of
// going on.
struct Raiz {
  std::string_view palabra;
  Sigue sigue = Sigue::kNada;
  uint16_t patrones = 0;
  std::vector<Siguiente> tras;
  // On the first of the entries of one word, which stand together: how many they are.
  uint8_t mismas = 1;
  // The folded first letters of the words of `tras`, one bit each; all ones when one of them
  // can begin otherwise (with "s" or "k", which have folds outside ASCII, or no letter).
  uint32_t primeras = 0;
  // False when no word of `tras` can begin with the byte c.
  bool puedeSeguir(unsigned char c) const { return esLetra(c) ? (primeras >> ((c | 0x20) - 'a')) & 1u : primeras == ~0u; }
};

// What follows the first word of a kPalabras or kJunta label (ending at fin): ":" or "=" after
// blanks, or the words its row lets follow. The patterns whose label can go on so. Past kMirar
// blanks it lets RE2 decide.
uint16_t siguenPalabras(const Texto& t, const Raiz& r, size_t fin) {
  if (asigna(t, fin)) return r.patrones;
  size_t j = fin, f;
  const bool guiones = r.sigue == Sigue::kJunta;
  // Blanks (and "_" and "-" when `guiones`) at j: 0 none, 1 some, 2 too many to tell.
  auto saltar = [&] {
    const size_t hasta = std::min(t.n, j + kMirar);
    size_t k = j;
    while (k < hasta && (esEspacio(t.b[k]) || (guiones && (t.b[k] == '_' || t.b[k] == '-')))) ++k;
    if (k == hasta && hasta < t.n) return 2;
    const int alguno = k > j;
    j = k;
    return alguno;
  };
  int b = saltar();
  if (b == 2) return r.patrones;
  if (!guiones) {
    if (b == 0) return 0;
    if (t.empieza(j, "de", f)) {
      const size_t antes = j;
      j = f;
      b = saltar();
      if (b == 2) return r.patrones;
      if (b == 0) j = antes;
    }
  }
  uint16_t p = 0;
  for (const Siguiente& w : r.tras)
    if (t.empieza(j, w.primera, f) && asigna(t, f)) p |= w.patrones;
  return p;
}

// False when `palabra` cannot be read at j, by its first letter: most places are told apart so,
// without the call (only "s" and "k" have a fold outside ASCII).
inline bool puedeEmpezar(const Texto& t, size_t j, std::string_view palabra) {
  const auto c0 = static_cast<unsigned char>(palabra[0]);
  return !(esLetra(c0) && c0 != 's' && c0 != 'k' && (t[j] | 0x20) != c0);
}

// The phrases of `r.tras` at j, after the number word and its blanks. Out of line: few places
// get this far.
[[gnu::noinline]] uint16_t frasesTrasNumero(const Texto& t, size_t j, const Raiz& r) {
  uint16_t p = 0;
  bool esta = false, blancos = false, lejos = false;
  size_t fin = 0;
  for (const Siguiente& w : r.tras) {
    if (!w.repetida) {
      esta = puedeEmpezar(t, j, w.primera) && t.empieza(j, w.primera, fin);
      blancos = esta && saltarBlancos(t, fin, lejos);
    }
    if (!esta) continue;
    size_t f;
    // A blank of the phrase stands for any number of blanks (RE2 decides past too many).
    if (w.segunda.empty() || (blancos && (lejos || (puedeEmpezar(t, fin, w.segunda) && t.empieza(fin, w.segunda, f)))))
      p |= w.patrones;
  }
  return p;
}

// The number word, n(?:[.ºo]|[uú]m(?:ero)?)?\.?\s*, at i, and what its labels say next (the
// phrases of `r.tras`: "de cuenta", "tarjeta"). The noun is checked too because Spanish text
// is full of "-ión de", whose "n" stands at a word boundary (\b and \w are ASCII): stopping at
// "de" sent every one of them on to the slower look for a ":" after the label. The patterns
// whose phrase follows.
uint16_t formaN(const Texto& t, size_t i, const Raiz& r) {
  // Where the part that follows "n" may end: after "n" itself; after n. no nº; after num núm,
  // and after numero número.
  std::array<size_t, 3> finales;
  size_t k = 0;
  finales[k++] = i + 1;
  const unsigned c = t[i + 1];
  if (c == '.' || (c | 0x20) == 'o') {
    finales[k++] = i + 2;
  } else if (c == 0xC2 && t[i + 2] == 0xBA) {  // º
    finales[k++] = i + 3;
  } else {
    size_t j = 0, fin;
    if ((c | 0x20) == 'u')
      j = i + 2;
    else if (c == 0xC3 && (t[i + 2] | 0x20) == 0xBA)  // ú Ú
      j = i + 3;
    if (j != 0 && (t[j] | 0x20) == 'm') {
      finales[k++] = j + 1;
      if (t.empieza(j + 1, "ero", fin)) finales[k++] = fin;
    }
  }
  // From each: an optional ".", blanks, then the rest of a label, which one bit tells most
  // places cannot begin.
  uint16_t p = 0;
  for (size_t x = 0; x < k; ++x) {
    size_t j = finales[x];
    if (t[j] == '.') ++j;
    bool lejos;
    if (!saltarBlancos(t, j, lejos)) continue;
    if (lejos)
      p |= r.patrones;
    else if (r.puedeSeguir(t[j]))
      p |= frasesTrasNumero(t, j, r);
  }
  return p;
}

// What may follow a label word of the code forms, which is a whole part of its key: a joiner
// and the next part, the key's closing quote, blanks before the sign, or the sign.
constexpr bool sigueAParteDeClave(unsigned char c) {
  return c == ' ' || c == '\t' || c == '_' || c == '.' || c == '-' || c == '"' || c == '\'' || c == ':' || c == '=';
}

// The characters of a key written as code: letters, digits and the joiners "_", "." and "-".
constexpr bool esClaveCodigo(unsigned char c) { return esPalabra(c) || c == '.' || c == '-'; }
constexpr bool esAlfanumerico(unsigned char c) { return esLetra(c) || esDigito(c); }

// The label words of a pattern's code forms and the parts that may follow one in a key.
struct Codigo {
  std::vector<std::string_view> etiquetas, partes;
};

// Whether the key [s, e) can hold a label as the code forms take it: a label word as a whole
// part, followed only by parts that name a secret. Case-insensitive.
bool etiquetaDeCodigo(const Texto& t, const Codigo& c, size_t s, size_t e) {
  auto es = [&](size_t i, size_t f, const std::vector<std::string_view>& lista) {
    for (std::string_view w : lista) {
      if (w.size() != f - i) continue;
      size_t k = 0;
      while (k < w.size() && (t.b[i + k] | 0x20) == w[k]) ++k;
      if (k == w.size()) return true;
    }
    return false;
  };
  // Parts from the last one back, while they can follow a label; one of them must be a label.
  size_t f = e;
  while (f > s) {
    size_t i = f;
    while (i > s && esPalabra(t.b[i - 1]) && t.b[i - 1] != '_') --i;
    if (i == f) return false;
    if (es(i, f, c.etiquetas)) return true;
    if (!es(i, f, c.partes) || i == s) return false;
    f = i - 1;
  }
  return false;
}

// ---- digit shapes -----------------------------------------------------------------------------

using Bytes = std::bitset<256>;

// One step of a digit shape (see Comienzos::cifras).
struct Paso {
  enum Tipo : uint8_t { kByte, kOpcional, kLimite, kLetraPlegada, kCifras } tipo;
  Bytes bytes;
  size_t cifras = 0;  // kCifras: this many digits in a row
};
struct Forma {
  std::vector<Paso> antes;  // read backwards: the nearest to the digits first
  std::vector<Paso> tras;
  size_t cifras = 0;  // the digits its first steps need, read before anything else
  Bytes primera;      // the first digit's set
  size_t patron = 0;
};

// A set "[...]" or "{...}" at s[i] (on its opening bracket); i then after its closing one.
Bytes leerBytes(std::string_view s, size_t& i, char cierre) {
  Bytes r;
  const size_t desde = ++i;
  while (i < s.size() && s[i] != cierre) {
    auto a = static_cast<unsigned char>(s[i]);
    if (i + 2 < s.size() && s[i + 1] == '-' && s[i + 2] != cierre) {
      auto b = static_cast<unsigned char>(s[i + 2]);
      for (unsigned x = a; x <= b; ++x) r.set(x);
      i += 3;
    } else {
      r.set(a);
      ++i;
    }
  }
  if (i >= s.size() || i == desde) fallar("conjunto sin cerrar: " + std::string(s));
  ++i;
  return r;
}

Bytes clase(bool (*f)(unsigned char)) {
  Bytes r;
  for (unsigned x = 0; x < 256; ++x)
    if (f(static_cast<unsigned char>(x))) r.set(x);
  return r;
}

Forma leerForma(std::string_view s, size_t patron) {
  Forma f;
  f.patron = patron;
  bool antes = true, visto = false;
  for (size_t i = 0; i < s.size();) {
    Paso p{Paso::kByte, {}};
    switch (s[i]) {
      case '^':
        if (visto) fallar("dos comienzos de cifras: " + std::string(s));
        visto = true;
        antes = false;
        ++i;
        continue;
      case 'd': p.bytes = clase([](unsigned char c) { return esDigito(c); }), ++i; break;
      case 'a': p.bytes = clase([](unsigned char c) { return esLetra(c); }), ++i; break;
      case 'L': p.tipo = Paso::kLetraPlegada, ++i; break;
      case '[': p.bytes = leerBytes(s, i, ']'); break;
      case '{': p.tipo = Paso::kOpcional, p.bytes = leerBytes(s, i, '}'); break;
      case '\\':
        if (i + 1 >= s.size() || s[i + 1] != 'b') fallar("forma: " + std::string(s));
        p.tipo = Paso::kLimite, i += 2;
        break;
      default: fallar("forma: " + std::string(s));
    }
    (antes ? f.antes : f.tras).push_back(p);
  }
  // The scan proposes only the starts of runs of digits.
  if (!visto || f.tras.empty() || f.tras[0].tipo != Paso::kByte ||
      (f.tras[0].bytes & ~clase([](unsigned char c) { return esDigito(c); })).any())
    fallar("una forma empieza por cifras tras \"^\": " + std::string(s));
  std::reverse(f.antes.begin(), f.antes.end());
  const Bytes digitos = clase([](unsigned char c) { return esDigito(c); });
  auto soloCifras = [&](const Paso& p) { return p.tipo == Paso::kByte && (p.bytes & ~digitos).none(); };
  // The first digit is told apart by its own set (formasPrimera, "[6-9]" of a phone number);
  // past it, only steps of any digit are taken as read, so that a narrower set is still checked.
  f.primera = f.tras[0].bytes;
  while (f.cifras < f.tras.size() && soloCifras(f.tras[f.cifras]) &&
         (f.cifras == 0 || f.tras[f.cifras].bytes == digitos))
    ++f.cifras;
  // The scan has read those digits already; runs of plain digits after them are one step.
  std::vector<Paso> resto;
  for (size_t k = f.cifras; k < f.tras.size(); ++k) {
    const Paso& p = f.tras[k];
    if (p.tipo == Paso::kByte && p.bytes == digitos) {
      if (resto.empty() || resto.back().tipo != Paso::kCifras) resto.push_back({Paso::kCifras, {}, 0});
      ++resto.back().cifras;
    } else {
      resto.push_back(p);
    }
  }
  f.tras = std::move(resto);
  return f;
}

// Where the shape, with its run of digits at q (of which it needs f.cifras, already seen),
// begins; false when the text does not fit it. What stands before the digits tells most shapes
// apart, so it is read first.
bool encaja(const Texto& t, const Forma& f, size_t q, size_t& inicio) {
  auto limite = [&](size_t j) { return t.palabraAntes(j) != esPalabra(t[j]); };
  size_t j = q;
  for (const Paso& p : f.antes) {
    // One kind after another rather than a switch, whose single indirect jump serves every
    // step of every shape: on sparse text this measured faster.
    if (p.tipo == Paso::kByte) {
      if (j == 0 || !p.bytes[t.b[j - 1]]) return false;
      --j;
    } else if (p.tipo == Paso::kOpcional) {
      if (j > 0 && p.bytes[t.b[j - 1]]) --j;
    } else if (p.tipo == Paso::kLimite) {
      if (!limite(j)) return false;
    } else if (p.tipo == Paso::kLetraPlegada) {
      const size_t l = t.letraAntes(j);
      if (l == 0) return false;
      j -= l;
    }
  }
  inicio = j;
  j = q + f.cifras;
  for (const Paso& p : f.tras) {
    if (p.tipo == Paso::kCifras) {
      if (!t.digitos(j, p.cifras)) return false;
      j += p.cifras;
    } else if (p.tipo == Paso::kByte) {
      if (j >= t.n || !p.bytes[t.b[j]]) return false;
      ++j;
    } else if (p.tipo == Paso::kOpcional) {
      if (j < t.n && p.bytes[t.b[j]]) ++j;
    } else if (p.tipo == Paso::kLimite) {
      if (!limite(j)) return false;
    } else if (p.tipo == Paso::kLetraPlegada) {
      size_t l;
      if (t.plegada(j, l) == kOtro) return false;
      j += l;
    }
  }
  return true;
}

// ---- the tables ---------------------------------------------------------------------------

struct Literal {
  std::string_view texto;
  size_t patron;
};

// What the scan looks at, by the byte before and the byte itself.
enum : uint8_t {
  kLetra = 1,         // a letter that begins a word, or a part of a key after "_"
  kCifras = 2,        // the start of a run of digits
  kPrefijo = 4,       // the first byte of a prefix that needs no word boundary
  kArroba = 8,        // "@"
  kPlegable = 16,     // the first byte of ſ or K after a word character
};

// The bytes the vector scan compares against, besides letters and digits: the first bytes of
// prefixes without a word boundary, and "@". Each is one more comparison in every block of
// sixteen bytes, so there is room for the four the rows need ("-", "+", "0", "@") and no more;
// a row that needs another makes the table fail to build, and this must grow with it.
constexpr size_t kEspeciales = 4;

struct Motor {
  std::array<const Regla*, kPatrones> reglas{};
  // Each row's compiled pattern, also held here: the motor is never destroyed, so the patterns
  // stay reachable until the process ends, after the table itself is gone.
  std::array<const RE2*, kPatrones> patrones{};
  std::array<int, kPatrones> grupos{};  // submatches to ask for at a match
  // The words by their first two folded characters (a one-letter word under every second).
  std::array<std::vector<Raiz>, 26 * 27> raices;
  // The same, one slot after another in one block (read at every word that passes the filter).
  std::vector<Raiz> seguidas;
  std::array<std::pair<uint16_t, uint16_t>, 26 * 27> hueco{};  // [first, last) in `seguidas`
  std::array<Codigo, kPatrones> codigo;
  std::vector<Forma> formas;                        // by pattern, in table order
  size_t maxCifras = 0;                             // the most digits any shape needs first
  // The shapes that may fit, by the byte before the run, its first byte and its length (up to
  // maxCifras): a quick sieve before any shape is read.
  std::array<uint32_t, 256> formasAntes{}, formasPrimera{};
  std::vector<uint32_t> formasLargo;
  std::array<std::vector<Literal>, 256> prefijos;   // at a word boundary, by first byte
  std::array<std::vector<Literal>, 256> sueltos;    // anywhere, by first byte
  struct Correo {
    Bytes antes, tras;
    size_t patron;
  };
  std::vector<Correo> correos;
  bool trasGuionBajo = false;  // some label word may begin right after "_"
  // What the scan looks at a byte for is sucesos[byte] & antes[byte before]: two tables of
  // 256 bytes rather than one of 64 KiB for every pair, checked against the pairs when built.
  std::array<uint8_t, 256> sucesos{}, antes{};
  uint8_t suceso(unsigned char byte, unsigned char anterior) const { return sucesos[byte] & antes[anterior]; }
  std::array<char, kEspeciales> especiales{};
  std::array<uint64_t, (1 << 16) / 64> comienzo{};  // bit cuatrigrama of a word's first four bytes
  // The second bytes (after a first of 0xC2 or 0xC3, folded with | 0x20) that may follow each
  // first ASCII letter of a word, beside ſ and K.
  std::array<std::vector<std::pair<uint8_t, uint8_t>>, 26> dudosas;
  // cuatrigrama as a sum of one term per place, each looked up by byte.
  std::array<std::array<uint16_t, 256>, 4> sumando{};

  bool empiezaAlgo(unsigned h) const { return (comienzo[h >> 6] >> (h & 63)) & 1u; }
  void marcarComienzo(unsigned h) { comienzo[h >> 6] |= uint64_t{1} << (h & 63); }
  unsigned hash(const unsigned char* p) const {
    return (sumando[0][p[0]] + sumando[1][p[1]] + sumando[2][p[2]] + sumando[3][p[3]]) & 0xFFFFu;
  }
  // A word that begins with an ASCII letter and then a byte of 0x80 or above: ſ or K (folding
  // reads a letter there), or an accented letter that some word has in second place.
  bool dudosa(unsigned a, unsigned b1, unsigned b2) const {
    if (b1 == 0xC5 || b1 == 0xE2) return true;
    for (auto [x, y] : dudosas[(a | 0x20) - 'a'])
      if (b1 == x && (b2 | 0x20) == y) return true;
    return false;
  }
};

const Motor& motor();

int64_t desplazamiento(std::string_view texto, const StringPiece& p) {
  return p.data() - texto.data();
}
// The last answer of a rule's value check. The prose form and the code form of one label
// ("token: x") often give the same label start and value span; the check, a pure function of
// the text and those offsets, then runs once.
struct UltimoValor {
  ValidaValor cual = nullptr;
  size_t etiqueta = 0, inicio = 0, fin = 0;
  size_t inicioFinal = 0, finFinal = 0;  // the span as the check left it
  bool si = false;
};

bool validarValor(ValidaValor f, std::string_view texto, size_t etiqueta, size_t& inicio, size_t& fin,
                  UltimoValor* u) {
  if (u == nullptr) return f(texto, etiqueta, inicio, fin);
  if (u->cual == f && u->etiqueta == etiqueta && u->inicio == inicio && u->fin == fin) {
    inicio = u->inicioFinal;
    fin = u->finFinal;
    return u->si;
  }
  *u = {f, etiqueta, inicio, fin};
  u->si = f(texto, etiqueta, inicio, fin);
  u->inicioFinal = inicio;
  u->finFinal = fin;
  return u->si;
}

// The candidate span of one match of rule `r` (g[0] the match, then its groups), or false when
// the match is dropped.
bool candidato(const Regla& r, std::string_view texto, const StringPiece* g, int ng, Tramo& c,
               UltimoValor* ultimo) {
  if (r.grupoValor > 0) {
    // The value is the first of its alternative groups that took part in the match.
    int k = r.grupoValor;
    while (k < r.grupoValor + r.gruposValor && k < ng && g[k].data() == nullptr) ++k;
    if (k >= ng || k >= r.grupoValor + r.gruposValor) return false;
    const StringPiece& v = g[k];
    if (v.data() == nullptr || v.size() < 4) return false;
    c.inicio = desplazamiento(texto, v);
    c.fin = c.inicio + static_cast<int64_t>(v.size());
    if (!r.validaValor) return true;
    size_t inicio = static_cast<size_t>(c.inicio), fin = static_cast<size_t>(c.fin);
    const bool si = validarValor(r.validaValor, texto, static_cast<size_t>(desplazamiento(texto, g[0])),
                                 inicio, fin, ultimo);
    c.inicio = static_cast<int64_t>(inicio);
    c.fin = static_cast<int64_t>(fin);
    return si;
  }
  int64_t s = desplazamiento(texto, g[0]);
  int64_t e = s + static_cast<int64_t>(g[0].size());
  // A match may take the blank or hyphen before a number; the finding starts after it.
  if (s < e && (texto[static_cast<size_t>(s)] == ' ' || texto[static_cast<size_t>(s)] == '-')) ++s;
  auto trozo = [&] { return texto.substr(static_cast<size_t>(s), static_cast<size_t>(e - s)); };
  c = {s, e};
  if (r.recortar) {
    // The pattern may run on into the next word ("... 1332 y"); shorten until the check
    // digits hold, dropping a separator left at the end with each step.
    while (e - s >= static_cast<int64_t>(kMinimoIBAN) && !r.valida(trozo())) {
      --e;
      if (colaSeparador(trozo())) --e;
    }
    c.fin = e;
    return e - s >= static_cast<int64_t>(kMinimoIBAN);
  }
  if (r.esDNI) {
    if (ng < kMaxGrupos) return false;
    auto vista = [](const StringPiece& p) { return std::string_view(p.data(), p.size()); };
    if (!g[1].empty()) return dniValido(vista(g[1]), vista(g[2]));
    if (g[3].empty()) return false;
    // NIE: the initial X, Y or Z stands for the digit 0, 1 or 2.
    char inicial = static_cast<char>(g[3][0] & ~0x20);
    std::string numero(1, static_cast<char>('0' + (inicial - 'X')));
    numero.append(g[4].data(), g[4].size());
    return dniValido(numero, vista(g[5]));
  }
  if (r.valida) return r.valida(trozo());
  return true;
}

// The value group of a match [p, e) of a rule read as `l`, set in g (all groups cleared first);
// false when only RE2's groups can tell it.
bool leerValor(LecturaValor l, const Regla& r, const Texto& t, size_t p, size_t e, StringPiece* g, int ng) {
  if (l == LecturaValor::kGrupos) return false;
  for (int k = 1; k < ng; ++k) g[k] = StringPiece();
  auto vista = [&](size_t a, size_t b) {
    return StringPiece(reinterpret_cast<const char*>(t.b + a), b - a);
  };
  size_t o = p;
  if (l == LecturaValor::kTrasSigno) {
    while (o < e && t.b[o] != ':' && t.b[o] != '=') ++o;
    size_t v = o + 1;
    while (v < e && esEspacio(t.b[v])) ++v;
    if (v >= e) return false;
    g[r.grupoValor] = vista(v, e);
    return true;
  }
  // kCodigo: the key, quoted or not, then blanks and the sign.
  const unsigned char q = t.b[p];
  if (q == '"' || q == '\'') {
    ++o;
    while (o < e && t.b[o] != q) ++o;
    ++o;
  } else {
    while (o < e && (esPalabra(t.b[o]) || t.b[o] == '.' || t.b[o] == '-')) ++o;
  }
  while (o < e && (t.b[o] == ' ' || t.b[o] == '\t')) ++o;
  if (o + 1 >= e || (t.b[o] != ':' && t.b[o] != '=') || (t.b[o] == ':' && t.b[o + 1] == '=')) return false;
  size_t v = o + 1;
  while (v < e && (t.b[v] == ' ' || t.b[v] == '\t')) ++v;
  if (v >= e) return false;
  const unsigned char c = t.b[v];
  // Quoted: the text inside the quotes, group 1 or 2; else the rest, group 3.
  if (c == '"' || c == '\'') {
    if (e < v + 2 || t.b[e - 1] != c) return false;
    g[r.grupoValor + (c == '"' ? 0 : 1)] = vista(v + 1, e - 1);
  } else {
    g[r.grupoValor + 2] = vista(v, e);
  }
  return r.grupoValor + 2 < ng;
}

// Files one match of pattern `i` into `c`.
void anotar(size_t i, std::string_view texto, const StringPiece* g, int ng, Coincidencias& c,
            UltimoValor* ultimo = nullptr) {
  if (i >= kTerminos) {
    ++c.terminosSalud;
    return;
  }
  if (i == kSalud) {
    int64_t s = desplazamiento(texto, g[0]);
    c.candidatos[i].push_back({s, s + static_cast<int64_t>(g[0].size())});
    return;
  }
  Tramo tr{};
  const Regla& r = *motor().reglas[i];
  if (candidato(r, texto, g, ng, tr, ultimo)) c.candidatos[i].push_back(tr);
}


// ---- long runs ----------------------------------------------------------------------------

// A pattern's unbounded repetitions all range over one of these kinds of character, and no
// pattern has more than five of them in a row nor more than this many other bytes: a match,
// or a partial match that a search must follow, lies within kFijo + 5 runs of these kinds.
constexpr int64_t kFijo = 96;
constexpr int64_t kRepeticiones = 5;
constexpr int64_t kLarga = 64;  // a run this long is "long"
// How far a partial match can reach when every run it meets is short.
constexpr int64_t kAlcance = kFijo + kRepeticiones * (kLarga - 1);

// Function objects rather than function pointers, so that each scan inlines its test.
constexpr auto esSeparadorClave = [](unsigned char c) { return esEspacio(c) || c == '_' || c == '-'; };
constexpr auto esMayusculaOBlanco = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || c == ' '; };

struct Rachas {
  std::vector<Tramo> largas;  // merged, ordered, disjoint
  int64_t maxima = kLarga - 1;
};

// Every run of kLarga or more bytes holds two bytes kPaso apart at multiples of kPaso, and the
// byte halfway between them, so only those bytes are looked at, and a run is walked only where
// all three belong to the class: a small fraction of reading every byte.
constexpr size_t kPaso = kLarga / 2;

template <class Clase>
void rachasDe(std::string_view texto, Clase clase, std::vector<Tramo>& out) {
  const size_t n = texto.size();
  auto en = [&](size_t i) { return clase(static_cast<unsigned char>(texto[i])); };
  size_t visto = 0;  // end of the last run walked
  for (size_t j = 0; j + kPaso < n; j += kPaso) {
    if (j < visto || !en(j) || !en(j + kPaso) || !en(j + kPaso / 2)) continue;
    size_t s = j, e = j + kPaso;
    while (s > visto && en(s - 1)) --s;
    while (e < n && en(e)) ++e;
    if (e - s >= static_cast<size_t>(kLarga))
      out.push_back({static_cast<int64_t>(s), static_cast<int64_t>(e)});
    visto = e;
  }
}

Rachas rachasLargas(std::string_view texto) {
  std::vector<Tramo> v;
  // Runs of blanks need no pass of their own: each lies inside a run of key separators at
  // least as long, which this finds.
  rachasDe(texto, [](unsigned char c) { return !esEspacio(c); }, v);
  rachasDe(texto, esSeparadorClave, v);
  // Capitals and blanks matter only inside a PEM opening line.
  constexpr std::string_view kPEM = "-----BEGIN ";
  for (size_t p = texto.find(kPEM); p != std::string_view::npos; p = texto.find(kPEM, p + 1)) {
    size_t j = p + kPEM.size();
    while (j < texto.size() && esMayusculaOBlanco(static_cast<unsigned char>(texto[j]))) ++j;
    if (j - p >= static_cast<size_t>(kLarga))
      v.push_back({static_cast<int64_t>(p), static_cast<int64_t>(j)});
  }
  std::sort(v.begin(), v.end(), [](const Tramo& a, const Tramo& b) { return a.inicio < b.inicio; });
  Rachas r;
  for (const Tramo& t : v) {
    if (!r.largas.empty() && t.inicio <= r.largas.back().fin)
      r.largas.back().fin = std::max(r.largas.back().fin, t.fin);
    else
      r.largas.push_back(t);
  }
  for (const Tramo& t : r.largas) r.maxima = std::max(r.maxima, t.fin - t.inicio);
  return r;
}
// A byte as the four-byte filter reads it: letters in lower case, every byte of 0x80 or above
// as 0x80 (a multi-byte character, which may be ſ or K, read by folding as "s" or "k").
constexpr unsigned plegarByte(unsigned x) {
  return x >= 0x80 ? 0x80u : esLetra(static_cast<unsigned char>(x)) ? (x | 0x20) : x;
}
// Four bytes so read, hashed into 16 bits. A collision only lets through a word that is then
// looked into for nothing.
constexpr unsigned cuatrigrama(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (((plegarByte(a) * 131u + plegarByte(b)) * 131u + plegarByte(c)) * 131u + plegarByte(d)) &
         0xFFFFu;
}


// ---- building the tables --------------------------------------------------------------------

// An attempt's bound: no match of the code forms holds a line break, and none looks past it.
constexpr size_t kHastaLinea = SIZE_MAX - 1;

// Most attempts one place can propose: every digit shape and every prefix of one first byte.
constexpr size_t kMaxPendientes = 32;

// Large: built on the heap, and kept for the life of the process.
const Motor* construir() {
  const Tabla& t = tabla();
  auto* mp = new Motor;
  Motor& m = *mp;
  if (t.reglas.size() != kReglas) fallar("la tabla no tiene doce reglas");
  for (size_t i = 0; i < kReglas; ++i) m.reglas[i] = &t.reglas[i];
  m.reglas[kClaveCodigo] = &t.claveCodigo;
  m.reglas[kSalud] = &t.salud;
  m.reglas[kTerminos] = &t.saludTerminos;
  m.reglas[kExtra] = &t.saludExtra;
  for (size_t k = 0; k < kPatrones; ++k) {
    const Regla& r = *m.reglas[k];
    m.patrones[k] = r.re;
    m.grupos[k] = r.grupoValor > 0 ? r.grupoValor + r.gruposValor : r.esDNI ? kMaxGrupos : 1;
    if (m.grupos[k] > kMaxGrupos) fallar("demasiados grupos");
  }

  // Every pattern's starts, from its row.
  for (size_t k = 0; k < kPatrones; ++k) {
    const Comienzos& c = m.reglas[k]->comienzos;
    for (const Prefijo& p : c.prefijos) {
      if (p.texto.empty()) fallar("prefijo vacío");
      auto b0 = static_cast<unsigned char>(p.texto[0]);
      // A word's start is looked at through its letters; a prefix found anywhere is looked at
      // through its first byte, which must then be rare enough to compare every byte with.
      if (p.limite != esLetra(b0)) fallar("prefijo: " + std::string(p.texto));
      (p.limite ? m.prefijos : m.sueltos)[b0].push_back({p.texto, k});
    }
    for (std::string_view f : c.cifras) m.formas.push_back(leerForma(f, k));
    if (!c.antesArroba.empty() || !c.trasArroba.empty()) {
      size_t i = 0, j = 0;
      m.correos.push_back({leerBytes(c.antesArroba, i, ']'), leerBytes(c.trasArroba, j, ']'), k});
    }
    for (const Palabra& p : c.palabras) {
      auto a = static_cast<unsigned char>(p.texto.empty() ? 0 : p.texto[0]);
      if (a < 'a' || a > 'z') fallar("palabra: " + std::string(p.texto));
      if (p.sigue == Sigue::kCodigo) {
        m.trasGuionBajo = true;
        m.codigo[k].etiquetas.push_back(p.texto);
        for (std::string_view w : p.tras) m.codigo[k].partes.push_back(w);
      }
      auto poner = [&](size_t hueco) {
        for (Raiz& r : m.raices[hueco])
          if (r.palabra == p.texto && r.sigue == p.sigue) {
            r.patrones |= bit(k);
            for (std::string_view w : p.tras) r.tras.emplace_back(w, bit(k));
            return;
          }
        Raiz r{p.texto, p.sigue, bit(k), {}};
        for (std::string_view w : p.tras) r.tras.emplace_back(w, bit(k));
        m.raices[hueco].push_back(std::move(r));
      };
      const size_t base = static_cast<size_t>(a - 'a') * 27;
      if (p.texto.size() == 1) {
        for (size_t s = 0; s < 27; ++s) poner(base + s);
      } else {
        auto b = static_cast<unsigned char>(p.texto[1]);
        poner(base + (b >= 'a' && b <= 'z' ? static_cast<size_t>(b - 'a') : kOtro));
      }
    }
  }
  for (auto& hueco : m.raices) {
    std::stable_sort(hueco.begin(), hueco.end(),
                     [](const Raiz& x, const Raiz& y) { return x.palabra < y.palabra; });
    // Phrases that begin with the same word stand together, so that it is read once.
    for (Raiz& r : hueco) {
      std::stable_sort(r.tras.begin(), r.tras.end(),
                       [](const Siguiente& x, const Siguiente& y) { return x.primera < y.primera; });
      for (size_t k = 1; k < r.tras.size(); ++k) r.tras[k].repetida = r.tras[k].primera == r.tras[k - 1].primera;
      for (const Siguiente& w : r.tras) {
        const auto c0 = static_cast<unsigned char>(w.primera[0]);
        r.primeras |= esLetra(c0) && c0 != 's' && c0 != 'k' ? uint32_t{1} << (c0 - 'a') : ~0u;
      }
    }
    for (size_t k = hueco.size(); k-- > 1;)
      if (hueco[k].palabra == hueco[k - 1].palabra) {
        if (hueco[k].mismas == UINT8_MAX) fallar("demasiadas entradas de una palabra");
        hueco[k - 1].mismas = static_cast<uint8_t>(hueco[k].mismas + 1);
      }
  }
  for (size_t h = 0; h < m.raices.size(); ++h) {
    m.hueco[h].first = static_cast<uint16_t>(m.seguidas.size());
    m.seguidas.insert(m.seguidas.end(), m.raices[h].begin(), m.raices[h].end());
    m.hueco[h].second = static_cast<uint16_t>(m.seguidas.size());
  }
  if (m.formas.size() > 32) fallar("demasiadas formas");
  for (const Forma& f : m.formas) m.maxCifras = std::max(m.maxCifras, f.cifras);
  m.formasLargo.assign(m.maxCifras + 1, 0);
  for (size_t k = 0; k < m.formas.size(); ++k) {
    const Forma& f = m.formas[k];
    const uint32_t b = uint32_t{1} << k;
    for (size_t l = f.cifras; l <= m.maxCifras; ++l) m.formasLargo[l] |= b;
    // The byte before a run of digits (0 at the text's start, which reads as no word byte).
    auto acepta = [&](const Paso& p, unsigned x) {
      switch (p.tipo) {
        case Paso::kByte: return static_cast<bool>(p.bytes[x]);
        case Paso::kLimite: return !esPalabra(static_cast<unsigned char>(x));  // a digit follows
        case Paso::kLetraPlegada: return esLetra(static_cast<unsigned char>(x)) || x >= 0x80;
        default: return true;
      }
    };
    for (unsigned x = 0; x < 256; ++x) {
      bool si = f.antes.empty() || acepta(f.antes[0], x);
      // An optional byte may be missing: then the next step reads this one.
      if (!f.antes.empty() && f.antes[0].tipo == Paso::kOpcional)
        si = f.antes[0].bytes[x] || f.antes.size() == 1 || acepta(f.antes[1], x);
      if (si) m.formasAntes[x] |= b;
      const bool primera = f.cifras > 0 ? static_cast<bool>(f.primera[x])
                                        : f.tras.empty() || acepta(f.tras[0], x);
      if (primera) m.formasPrimera[x] |= b;
    }
  }
  size_t maxSueltos = 0;
  for (const auto& v : m.sueltos) maxSueltos = std::max(maxSueltos, v.size());
  if (m.formas.size() + maxSueltos > kMaxPendientes) fallar("demasiadas formas");

  // The marks of the scan.
  size_t nEspeciales = 0;
  for (int y = 0; y < 256; ++y) {
    const bool especial = !m.sueltos[static_cast<size_t>(y)].empty() || (y == '@' && !m.correos.empty());
    if (!especial) continue;
    if (nEspeciales == kEspeciales) fallar("demasiados primeros bytes de prefijos");
    m.especiales[nEspeciales++] = static_cast<char>(y);
  }
  for (size_t k = nEspeciales; k < kEspeciales; ++k) m.especiales[k] = nEspeciales ? m.especiales[0] : '\0';
  for (unsigned z = 0; z < 256; ++z) {
    const auto c = static_cast<unsigned char>(z);
    uint8_t e = 0;
    if (esLetra(c)) e |= kLetra;
    if (esDigito(c) && !m.formas.empty()) e |= kCifras;
    if (!m.sueltos[c].empty()) e |= kPrefijo;
    if (c == '@' && !m.correos.empty()) e |= kArroba;
    if (c == 0xC5 || c == 0xE2) e |= kPlegable;
    m.sucesos[z] = e;
    // As the byte before: a word goes on after a word byte (a part of a key begins after "_"),
    // a run of digits after a digit, and ſ or K count only after a word byte.
    uint8_t quita = 0;
    if (esPalabra(c) && !(m.trasGuionBajo && c == '_')) quita |= kLetra;
    if (esDigito(c)) quita |= kCifras;
    if (!esPalabra(c)) quita |= kPlegable;
    m.antes[z] = static_cast<uint8_t>(~quita);
  }
  // The two tables against what each pair of bytes means.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      auto x = static_cast<unsigned char>(a), y = static_cast<unsigned char>(b);
      uint8_t e = 0;
      if (esLetra(y) && (!esPalabra(x) || (m.trasGuionBajo && x == '_'))) e |= kLetra;
      if (esDigito(y) && !esDigito(x) && !m.formas.empty()) e |= kCifras;
      if (!m.sueltos[y].empty()) e |= kPrefijo;
      if (y == '@' && !m.correos.empty()) e |= kArroba;
      if ((y == 0xC5 || y == 0xE2) && esPalabra(x)) e |= kPlegable;
      if (m.suceso(y, x) != e) fallar("tabla de sucesos");
    }

  // The four-byte filter of word starts.
  for (unsigned x = 0; x < 256; ++x) {
    unsigned f = plegarByte(x);
    m.sumando[3][x] = static_cast<uint16_t>(f);
    m.sumando[2][x] = static_cast<uint16_t>(f * 131u);
    m.sumando[1][x] = static_cast<uint16_t>(f * 131u * 131u);
    m.sumando[0][x] = static_cast<uint16_t>(f * 131u * 131u * 131u);
  }
  // The first four bytes of every text a word may begin with, as sets of bytes per place.
  using Lugar = std::vector<unsigned>;
  auto marcar = [&](const std::array<Lugar, 4>& l) {
    for (unsigned a : l[0])
      for (unsigned b : l[1])
        for (unsigned c : l[2])
          for (unsigned d : l[3]) m.marcarComienzo(cuatrigrama(a, b, c, d));
  };
  Lugar cualquiera;
  for (unsigned x = 0; x <= 0x80; ++x) cualquiera.push_back(x);
  const Lugar blanco = {' ', '\t', '\n', '\f', '\r'};
  const Lugar asignacion = {' ', '\t', '\n', '\f', '\r', ':', '='};
  // `texto` (folded) and then, for the places it leaves, `resto`. An "s" or "k" may be ſ or K:
  // from there on every place may also hold a byte of 0x80 or above. A blank may be any blank.
  auto palabra = [&](std::string_view texto, const Lugar& resto) {
    std::array<Lugar, 4> l;
    bool multibyte = false;
    for (size_t k = 0; k < 4; ++k) {
      if (k < texto.size()) {
        auto x = static_cast<unsigned char>(texto[k]);
        l[k] = x == ' ' ? blanco : Lugar{plegarByte(x)};
        if (k > 0 && (x == 's' || x == 'k')) multibyte = true;
        if (multibyte && x < 0x80) l[k].push_back(0x80);
      } else {
        l[k] = resto;
      }
    }
    marcar(l);
  };
  // What may stand right after a word, by the way its label goes on.
  Lugar trasClave;  // the end of a label word of a key
  for (unsigned x = 0; x < 0x80; ++x)
    if (sigueAParteDeClave(static_cast<unsigned char>(x))) trasClave.push_back(x);
  auto resto = [&](const Raiz& r) {
    switch (r.sigue) {
      case Sigue::kAsigna:
      case Sigue::kPalabras: return asignacion;
      case Sigue::kJunta: {
        Lugar l = asignacion;
        l.push_back('_');
        l.push_back('-');
        for (const Siguiente& w : r.tras) l.push_back(plegarByte(static_cast<unsigned char>(w.primera[0])));
        return l;
      }
      case Sigue::kCodigo: return trasClave;
      default: return cualquiera;
    }
  };
  auto dudosa = [&](unsigned char a, unsigned char b1, unsigned char b2) {
    m.dudosas[a - 'a'].emplace_back(b1, static_cast<uint8_t>(b2 | 0x20));
  };
  for (size_t h = 0; h < m.raices.size(); ++h)
    for (const Raiz& r : m.raices[h]) {
      // A one-letter word stands in every slot of its letter: marked from the first.
      if (r.palabra.size() == 1 && h % 27 != 0) continue;
      const auto a = static_cast<unsigned char>(r.palabra[0]);
      if (r.sigue == Sigue::kNumero) {
        // n, then nothing, ".", "o", "um" or "umero" (or º, ú: a byte of 0x80 or above, told by
        // `dudosas`), an optional ".", blanks, and what follows.
        dudosa(a, 0xC2, 0xBA);
        dudosa(a, 0xC3, 0xBA);
        // Each phrase up to its first blank, then anything.
        std::vector<std::string_view> siguen;
        for (const Siguiente& w : r.tras) siguen.push_back(w.primera);
        for (std::string_view x : {"", ".", "o", "um", "umero"})
          for (std::string_view punto : {"", "."})
            for (std::string_view blancos : {"", " ", "  ", "   "})
              for (std::string_view w : siguen) {
                std::string s(r.palabra);
                s.append(x).append(punto).append(blancos).append(w);
                palabra(s, cualquiera);
              }
      } else if (r.palabra.size() >= 2 && static_cast<unsigned char>(r.palabra[1]) >= 0x80) {
        // Looked at through `dudosas`, not the filter.
        dudosa(a, static_cast<unsigned char>(r.palabra[1]), static_cast<unsigned char>(r.palabra[2]));
      } else {
        palabra(r.palabra, resto(r));
      }
    }
  for (const auto& v : m.prefijos)
    for (const Literal& p : v) {
      std::array<Lugar, 4> l;
      for (size_t k = 0; k < 4; ++k)
        l[k] = k < p.texto.size() ? Lugar{plegarByte(static_cast<unsigned char>(p.texto[k]))} : cualquiera;
      marcar(l);
    }
  return mp;
}

const Motor& motor() {
  static const Motor* m = construir();
  return *m;
}

// One gathering: the scan proposes starts, pattern by pattern in increasing order, and RE2
// decides each one.
class Recogida {
 public:
  Recogida(const Motor& m, std::string_view texto, Coincidencias& c)
      : m_(m), texto_(texto), sp_(texto.data(), texto.size()),
        t_{reinterpret_cast<const unsigned char*>(texto.data()), texto.size()}, c_(c),
        rachas_(rachasLargas(texto)),
        costeCerca_(kFijo + kRepeticiones * rachas_.maxima),
        presupuesto_(32 * static_cast<int64_t>(texto.size()) + (int64_t{1} << 20)) {}

  // False when the attempts near long runs went over the budget.
  bool recorrer() {
    const size_t n = t_.n;
    const unsigned char* b = t_.b;
    if (n == 0) return true;
    size_t i = 1;
    suceso(0, m_.suceso(b[0], 0));
#if defined(__SSE2__)
    // Sixteen bytes at a time: only the places that the byte table would mark go on to it.
    const __m128i k20 = _mm_set1_epi8(0x20), kA = _mm_set1_epi8('a'), k0 = _mm_set1_epi8('0');
    const __m128i kSigno = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i k26 = _mm_set1_epi8(static_cast<char>(26 ^ 0x80)),
                  k10 = _mm_set1_epi8(static_cast<char>(10 ^ 0x80));
    const __m128i guionBajo = _mm_set1_epi8(m_.trasGuionBajo ? '_' : '\0');
    __m128i especiales[kEspeciales];
    for (size_t k = 0; k < kEspeciales; ++k) especiales[k] = _mm_set1_epi8(m_.especiales[k]);
    auto menorSinSigno = [&](__m128i x, __m128i limiteConSigno) {
      return _mm_cmplt_epi8(_mm_xor_si128(x, kSigno), limiteConSigno);
    };
    auto igual = [](__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    // Three bytes of room after the block: the four-byte filter reads them without a check.
    for (; i + 16 + 3 <= n && !agotado_; i += 16) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i - 1));
      const __m128i letra = menorSinSigno(_mm_sub_epi8(_mm_or_si128(c, k20), kA), k26);
      const __m128i cifra = menorSinSigno(_mm_sub_epi8(c, k0), k10);
      const __m128i letraAntes = menorSinSigno(_mm_sub_epi8(_mm_or_si128(p, k20), kA), k26);
      const __m128i cifraAntes = menorSinSigno(_mm_sub_epi8(p, k0), k10);
      const __m128i palabraAntes = _mm_or_si128(_mm_or_si128(letraAntes, cifraAntes), igual(p, '_'));
      __m128i otra = _mm_andnot_si128(cifraAntes, cifra);
      for (const __m128i& e : especiales) otra = _mm_or_si128(otra, _mm_cmpeq_epi8(c, e));
      otra = _mm_or_si128(otra, _mm_and_si128(palabraAntes, _mm_or_si128(igual(c, static_cast<char>(0xC5)),
                                                                       igual(c, static_cast<char>(0xE2)))));
      // Words (and parts of keys after "_"): the filter first, for all of them, so that only
      // the few that pass branch off.
      const __m128i unida = _mm_andnot_si128(_mm_cmpeq_epi8(p, guionBajo), palabraAntes);
      unsigned pasan = 0;
      for (auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(unida, letra))); m != 0;
           m &= m - 1) {
        const unsigned k = static_cast<unsigned>(__builtin_ctz(m));
        pasan |= static_cast<unsigned>(empiezaAlgo(b + i + k)) << k;
      }
      // Everything marked, in the order of the text.
      for (unsigned m = pasan | static_cast<unsigned>(_mm_movemask_epi8(otra)); m != 0; m &= m - 1) {
        const unsigned k = static_cast<unsigned>(__builtin_ctz(m));
        if ((pasan >> k) & 1u)
          inicioDePalabra(i + k);
        else
          suceso(i + k, m_.suceso(b[i + k], b[i + k - 1]));
      }
    }
#endif
    for (; i < n && !agotado_; ++i) suceso(i, m_.suceso(b[i], b[i - 1]));
    return !agotado_;
  }

 private:
  // Whether the word that begins at w (with four bytes readable) may be one the scan looks for.
  bool empiezaAlgo(const unsigned char* w) const {
    return w[1] >= 0x80 ? m_.dudosa(w[0], w[1], w[2]) : m_.empiezaAlgo(m_.hash(w));
  }

  void suceso(size_t i, uint8_t e) {
    if (e == 0) return;
    const unsigned char* b = t_.b;
    if (e & kLetra) {
      bool mirar;
      if (i + 4 <= t_.n)
        mirar = empiezaAlgo(b + i);
      else if (t_[i + 1] >= 0x80)
        mirar = m_.dudosa(b[i], t_[i + 1], t_[i + 2]);
      else
        mirar = m_.empiezaAlgo(cuatrigrama(b[i], t_[i + 1], t_[i + 2], t_[i + 3]));
      if (mirar) inicioDePalabra(i);
      return;
    }
    if (e & kPlegable) raices(i, false);
    if (e & kArroba)
      for (const Motor::Correo& c : m_.correos) correo(i, c);
    if (e & kCifras) {
      cifrasYPrefijos(i, e);
    } else if (e & kPrefijo) {
      // A prefix's first byte alone (the "-" of a dash, a "+"): most begin none of them, as
      // is told here, without the call.
      for (const Literal& l : m_.sueltos[t_.b[i]])
        if (t_.literal(i, l.texto)) {
          cifrasYPrefijos(i, e);
          break;
        }
    }
  }

  // Tries pattern k anchored at p, unless p lies inside its previous match or was tried.
  // `hasta` bounds what RE2 is given when no match from p can reach past it; kHastaLinea: the
  // end of p's line.
  // Kept out of line: the scan's own functions stay small, and RE2 costs far more than the call.
  // `leido`, when past p: the caller has read the match to end there.
  [[gnu::noinline]] void intentar(size_t k, size_t p, size_t hasta = SIZE_MAX, size_t leido = 0) {
    if (p < libre_[k] || agotado_) return;
    if (cercaDeRacha(p)) {
      gasto_ += costeCerca_;
      if (gasto_ > presupuesto_) {
        agotado_ = true;
        return;
      }
    }
    std::array<StringPiece, kMaxGrupos> g;
    const LecturaValor l = m_.reglas[k]->lectura;
    const RE2& re = *m_.patrones[k];
    // A search for the match alone reads no further than the match can go, however long the
    // text; one with capture groups may clear state in proportion to the text it is given.
    auto finConGrupos = [&] {
      if (hasta != kHastaLinea) return std::min(hasta, t_.n);
      const void* salto = std::memchr(t_.b + p, '\n', t_.n - p);
      return salto ? static_cast<size_t>(static_cast<const unsigned char*>(salto) - t_.b) : t_.n;
    };
    const bool grupos = l == LecturaValor::kGrupos;
    if (leido > p && !grupos) {
      g[0] = StringPiece(texto_.data() + p, leido - p);
    } else if (!re.Match(sp_, p, grupos ? finConGrupos() : std::min(hasta, t_.n), RE2::ANCHOR_START, g.data(),
                         grupos ? m_.grupos[k] : 1)) {
      libre_[k] = p + 1;
      return;
    }
    if (!grupos && !leerValor(l, *m_.reglas[k], t_, p, p + g[0].size(), g.data(), m_.grupos[k]))
      re.Match(sp_, p, finConGrupos(), RE2::ANCHOR_START, g.data(), m_.grupos[k]);
    anotar(k, texto_, g.data(), m_.grupos[k], c_, &ultimo_);
    size_t e = p + g[0].size();
    libre_[k] = e > p ? e : p + 1;
  }

  // Whether an attempt at p could read into a long run.
  bool cercaDeRacha(size_t p) const {
    const auto& v = rachas_.largas;
    auto it = std::upper_bound(v.begin(), v.end(), static_cast<int64_t>(p),
                               [](int64_t x, const Tramo& r) { return x < r.fin; });
    return it != v.end() && it->inicio < static_cast<int64_t>(p) + kAlcance;
  }

  // q may begin a run of digits and a prefix found anywhere: the digit shapes and prefixes that
  // fit, tried in the order of the text (a shape may begin before q).
  void cifrasYPrefijos(size_t q, uint8_t e) {
    // Start and pattern; left uninitialised, as only the first n are read (this runs at every
    // run of digits).
    struct Pendiente {
      size_t inicio, patron;
    } v[kMaxPendientes];
    size_t n = 0;
    if (e & kPrefijo)
      for (const Literal& l : m_.sueltos[t_.b[q]])
        if (t_.literal(q, l.texto)) v[n++] = {q, l.patron};
    if (e & kCifras) {
      // The run's length, as far as any shape looks: most runs are too short for every shape.
      size_t largo = 0;
      while (largo < m_.maxCifras && esDigito(t_[q + largo])) ++largo;
      const unsigned char antes = q > 0 ? t_.b[q - 1] : 0;
      for (uint32_t cuales = m_.formasLargo[largo] & m_.formasAntes[antes] & m_.formasPrimera[t_.b[q]];
           cuales != 0; cuales &= cuales - 1) {
        const Forma& f = m_.formas[static_cast<size_t>(__builtin_ctz(cuales))];
        size_t p;
        if (!encaja(t_, f, q, p)) continue;
        // In order of start, the earlier proposal first at equal starts.
        size_t k = n++;
        for (; k > 0 && v[k - 1].inicio > p; --k) v[k] = v[k - 1];
        v[k] = {p, f.patron};
      }
    }
    for (size_t k = 0; k < n; ++k) intentar(v[k].patron, v[k].inicio);
  }

  // i begins a word with an ASCII letter, or a part of a key after "_".
  [[gnu::always_inline]] void inicioDePalabra(size_t i) {
    const bool trasGuion = i > 0 && t_.b[i - 1] == '_';
    if (!trasGuion)
      for (const Literal& l : m_.prefijos[t_.b[i]])
        if (t_.literal(i, l.texto)) intentar(l.patron, i);
    raices(i, trasGuion);
  }

  // The label and health words that case folding reads at i, a word boundary (or, for the
  // labels of the code forms only, after "_").
  [[gnu::always_inline]] void raices(size_t i, bool soloCodigo) {
    const Texto& t = t_;
    size_t l1, l2;
    int a = t.plegada(i, l1);
    if (a == kOtro) return;
    int b = t.plegada(i + l1, l2);
    uint16_t patrones = 0, frase = 0;
    size_t fin;
    // Entries of one word stand together (a word may begin labels of several kinds): it is
    // read once, and when it is not there its entries are passed over at once.
    const auto [desde, hasta] = m_.hueco[static_cast<size_t>(a * 27 + b)];
    const Raiz* const ultima = m_.seguidas.data() + hasta;
    for (const Raiz* pr = m_.seguidas.data() + desde; pr != ultima;) {
      const Raiz* const siguiente = pr + pr->mismas;
      if (!t.empieza(i, pr->palabra, fin)) {
        pr = siguiente;
        continue;
      }
      for (; pr != siguiente; ++pr) {
        const Raiz& r = *pr;
        if (soloCodigo && r.sigue != Sigue::kCodigo) continue;
        switch (r.sigue) {
          case Sigue::kNada: patrones |= r.patrones; break;
          case Sigue::kAsigna: patrones |= asigna(t, fin) ? r.patrones : 0; break;
          case Sigue::kPalabras:
          case Sigue::kJunta: patrones |= siguenPalabras(t, r, fin); break;
          case Sigue::kFrase: frase |= r.patrones; break;
          case Sigue::kNumero: frase |= formaN(t, i, r); break;
          case Sigue::kCodigo:
            if (!puedeSeguirClave(fin)) break;
            for (unsigned p = r.patrones; p != 0; p &= p - 1)
              claveDeCodigo(static_cast<size_t>(__builtin_ctz(p)), i, fin);
            break;
        }
      }
    }
    if (frase && antesDeAsignar(t, i)) patrones |= frase;
    for (size_t k = 0; patrones; ++k, patrones >>= 1)
      if (patrones & 1) intentar(k, i);
  }

  // False when the label word ending at fin is not followed as a key needs: a letter or digit
  // goes on with the word, and a key followed by a blank needs the sign after its blanks. The
  // usual prose ("token de", "clave,") stops here, before the out-of-line look.
  bool puedeSeguirClave(size_t fin) const {
    const unsigned char x = t_[fin];
    if (x == ' ' || x == '\t') {
      const unsigned char y = t_[fin + 1];
      return y == ' ' || y == '\t' || y == ':' || y == '=';
    }
    return sigueAParteDeClave(x);
  }

  // "ñ" or "Ñ" at i: a key is read across it, as the label word "contraseña" holds it.
  bool enie(size_t i) const {
    return i + 1 < t_.n && t_.b[i] == 0xC3 && (t_.b[i + 1] == 0xB1 || t_.b[i + 1] == 0x91);
  }
  // Bytes of the key character that begins at i, or that ends just before i: 1 for the ASCII
  // ones, 2 for an "ñ", 0 where the key ends.
  size_t claveEn(size_t i) const { return i < t_.n && esClaveCodigo(t_.b[i]) ? 1 : enie(i) ? 2 : 0; }
  size_t claveAntes(size_t i) const {
    return i > 0 && esClaveCodigo(t_.b[i - 1]) ? 1 : i >= 2 && enie(i - 2) ? 2 : 0;
  }

  // A label word of pattern k's code forms at [i, finPalabra). When it is a whole part of a key
  // followed by ":" or "=" (after a closing quote and blanks), the key's starts are tried: its
  // opening quote, or its own start and each start of a word in it. Every match begins there.
  // A key is looked into once, however many label words it holds.
  [[gnu::noinline]] void claveDeCodigo(size_t k, size_t i, size_t finPalabra) {
    const unsigned char* b = t_.b;
    const size_t n = t_.n;
    if (i < claveVista_[k] || (finPalabra < n && esAlfanumerico(b[finPalabra]))) return;
    size_t fin = finPalabra;
    for (size_t paso; (paso = claveEn(fin)) != 0;) fin += paso;
    claveVista_[k] = fin;
    size_t a = fin;
    unsigned char comilla = 0;
    if (a < n && (b[a] == '"' || b[a] == '\'')) comilla = b[a++];
    while (a < n && (b[a] == ' ' || b[a] == '\t')) ++a;
    if (a >= n || (b[a] != ':' && b[a] != '=')) return;
    size_t j = i;
    for (size_t paso; (paso = claveAntes(j)) != 0;) j -= paso;
    // A key that holds an "ñ" is left to RE2 at each of its starts: only the label word
    // "contraseña" may hold one, so where it is a part the match does not read as that label,
    // the match begins after the "ñ" (contraseña__TOKEN=, XÑTOKEN_KEY=).
    const bool conEnie = std::any_of(b + j, b + fin, [](unsigned char c) { return c >= 0x80; });
    if (!conEnie && !etiquetaDeCodigo(t_, m_.codigo[k], j, fin)) return;
    if (comilla) {
      if (j > 0 && b[j - 1] == comilla) intentar(k, j - 1, kHastaLinea);
      return;
    }
    // The usual key, from a word character: the match is read here when its value is plain
    // ASCII after ":" or "=".
    const size_t leido = esPalabra(b[j]) && !conEnie ? valorSencillo(a) : 0;
    for (size_t p = j; p < fin; ++p)
      if (esPalabra(b[p]) != (p > 0 && esPalabra(b[p - 1]))) intentar(k, p, kHastaLinea, p == j ? leido : 0);
  }

  // Where the code forms' match ends when the sign at a is followed by a plain value: after a
  // key from a word character (the whole key: no key character follows it), an unquoted value
  // of ASCII bytes other than blanks ([^\s"'][^\s]*) is taken to its end. 0 when RE2 must read
  // it: ":=" (also ":" before a value "=..."), a quote, a byte of a longer character.
  size_t valorSencillo(size_t a) const {
    const unsigned char* b = t_.b;
    const size_t n = t_.n;
    if (a + 1 >= n || (b[a] == ':' && b[a + 1] == '=')) return 0;
    size_t v = a + 1;
    while (v < n && (b[v] == ' ' || b[v] == '\t')) ++v;
    if (v >= n || esEspacio(b[v]) || b[v] == '"' || b[v] == '\'') return 0;
    size_t e = v;
    for (; e < n && !esEspacio(b[e]); ++e)
      if (b[e] >= 0x80) return 0;
    return e;
  }

  // An "@" at a: the address around it lies in the runs of address characters on each side.
  void correo(size_t a, const Motor::Correo& c) {
    const unsigned char* b = t_.b;
    size_t r = a;
    while (r > 0 && c.antes[b[r - 1]]) --r;
    size_t e = a + 1;
    while (e < t_.n && c.tras[b[e]]) ++e;
    size_t desde = std::max(r, libre_[c.patron]);
    if (desde >= a) return;
    StringPiece g;
    // The window ends where the address characters do; the byte after it is still read as
    // context for the closing \b.
    if (!m_.patrones[c.patron]->Match(sp_, desde, e, RE2::UNANCHORED, &g, 1)) return;
    anotar(c.patron, texto_, &g, 1, c_);
    libre_[c.patron] = static_cast<size_t>(desplazamiento(texto_, g)) + g.size();
  }

  const Motor& m_;
  std::string_view texto_;
  StringPiece sp_;
  Texto t_;
  Coincidencias& c_;
  std::array<size_t, kPatrones> libre_{};        // where each pattern's next match may start
  std::array<size_t, kPatrones> claveVista_{};   // end of the last key looked into
  const Rachas rachas_;
  const int64_t costeCerca_;
  const int64_t presupuesto_;
  int64_t gasto_ = 0;
  bool agotado_ = false;
  UltimoValor ultimo_;
};

}  // namespace

void prepararBusqueda() { (void)motor(); }

Coincidencias buscarPorPasadas(std::string_view texto) {
  const Motor& m = motor();
  Coincidencias c;
  StringPiece sp(texto.data(), texto.size());
  for (size_t i = 0; i < kPatrones; ++i) {
    std::array<StringPiece, kMaxGrupos> g;
    size_t pos = 0;
    while (pos <= texto.size() &&
           m.patrones[i]->Match(sp, pos, texto.size(), RE2::UNANCHORED, g.data(), m.grupos[i])) {
      anotar(i, texto, g.data(), m.grupos[i], c);
      size_t s = static_cast<size_t>(desplazamiento(texto, g[0]));
      size_t e = s + g[0].size();
      pos = e > s ? e : e + 1;  // no pattern matches the empty text; this only guards the loop
    }
  }
  return c;
}

bool buscarJuntas(std::string_view texto, Coincidencias& c) {
  return Recogida(motor(), texto, c).recorrer();
}

Coincidencias buscarTodas(std::string_view texto) {
  Coincidencias c;
  if (buscarJuntas(texto, c)) return c;
  return buscarPorPasadas(texto);
}

}  // namespace qvl::detectar
