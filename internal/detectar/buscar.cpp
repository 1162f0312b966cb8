// Gathering matches. The sixteen patterns are searched independently: each yields successive
// non-overlapping leftmost matches, so a pattern's next match after position n is the leftmost
// match starting at or after n. That is the smallest position p >= n from which an anchored
// match of the pattern exists (leftmost-first: the anchored match at p is the one an unanchored
// search would report there), and the match found from p does not depend on where the search
// began, since patterns see the text before p as context.
//
// So a pattern's matches can be found by trying it, anchored, only where one of its matches can
// start, in order, skipping positions still inside its previous match. Those positions are cheap
// to tell from a few bytes, which one byte scan reads for all patterns at once:
//   - every rule that needs digits has a fixed shape around the start of a run of digits (the
//     card, social-security and DNI numbers begin a run at a word boundary; the IBAN's two
//     letters, the NIE's initial and the CIF's letter stand just before one; a phone number
//     begins at its [6789] digit, at the blank or hyphen before it, or at "+34" or "0034");
//   - keys begin with a fixed prefix ("sk-", "AKIA", ..., "-----BEGIN ");
//   - labels and health terms begin at a word boundary with one of a fixed set of words, as
//     case folding reads them ("ſ" is an "s" and "K", the Kelvin sign, a "k"; no other
//     character folds to an ASCII letter), and a label is followed by ":" or "=" after nothing
//     but letters, blanks, "_", "-" and ".";
//   - an e-mail address holds exactly one "@", with its parts in the runs of address
//     characters on either side, and is searched for in that window only;
//   - a label written as code (DB_PASSWORD=, "api_key":) ends just before its ":" or "=", after
//     blanks and a closing quote: from each ":" and "=" the scan reads back over the key, and
//     only a key that holds a label part is tried, from its opening quote or its start.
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
#include <cstdio>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <string>

namespace qvl::detectar {
namespace {

using re2::RE2;
using re2::StringPiece;

// Most capture slots any rule needs (the DNI/NIE pattern: the match and five groups).
constexpr int kMaxGrupos = 6;

// Pattern numbers of the rules whose starts the scan proposes.
constexpr size_t kClave = 0, kIBAN = 1, kTarjeta = 2, kNSS = 3, kDNI = 4, kCIF = 5, kEmail = 6,
                 kTelefono = 7, kIBANEtiqueta = 8, kClaveEtiqueta = 9, kTarjetaEtiqueta = 10,
                 kPasaporte = 11;

constexpr uint16_t bit(size_t i) { return static_cast<uint16_t>(1u << i); }

// The words a label or a health term can begin with, written as case folding reads them: lower
// case, with the accented letters the patterns name. A position is a candidate for the patterns
// of every word that begins there. The words are the patterns' own alternatives cut before
// their first optional or repeated part, so every match begins with one of them.
// How a label goes on after its first word: kPalabra, the word is the whole label and only
// blanks stand before the ":" or "="; kFrase, more words may follow (see antesDeAsignar).
enum Cola : uint8_t { kNinguna, kPalabra, kFrase };
struct Raiz {
  std::string_view palabra;
  uint16_t patrones;
  Cola cola = kNinguna;
};
constexpr uint16_t kS = bit(kSalud), kT = bit(kTerminos), kX = bit(kExtra);
constexpr uint16_t kEI = bit(kIBANEtiqueta), kEC = bit(kClaveEtiqueta),
                   kET = bit(kTarjetaEtiqueta), kEP = bit(kPasaporte);
constexpr Raiz kRaices[] = {
    // Health findings, counted terms, counted extra terms.
    {"vih", kS | kT}, {"sida", kS | kX}, {"cancer", kS | kT}, {"cáncer", kS | kT},
    {"tumor", kS | kX}, {"leucemia", kS | kX}, {"oncol", kS | kT}, {"quimioterapia", kS | kX},
    {"psiqui", kS | kT}, {"esquizofreni", kS | kX}, {"bipolar", kS | kX}, {"depresi", kS | kT},
    {"ansiedad", kS | kT}, {"diabetes", kS | kX}, {"epilepsia", kS | kX}, {"alzh", kS | kX},
    {"parkinson", kS | kX}, {"hepatitis", kS | kX}, {"discapacidad", kS | kT},
    {"minusval", kS | kT}, {"embaraz", kS | kT}, {"alergia", kS | kT}, {"adicci", kS | kX},
    {"diagn", kT}, {"baja m", kT}, {"historia", kT}, {"informe m", kT}, {"enfermedad", kT},
    {"tratamiento m", kT}, {"medicaci", kT}, {"anal", kT}, {"patolog", kT},
    // Labels ("n" followed by a number word is checked on its own, see formaN).
    {"iban", kEI, kPalabra}, {"cuenta", kEI, kFrase}, {"cc", kEI, kFrase}, {"c.c", kEI, kFrase},
    {"api", kEC, kFrase}, {"access", kEC, kFrase}, {"token", kEC, kPalabra},
    {"secreto", kEC, kPalabra}, {"secret", kEC, kPalabra}, {"clave", kEC, kFrase},
    {"contraseña", kEC, kPalabra}, {"contrasena", kEC, kPalabra}, {"password", kEC, kPalabra},
    {"passwd", kEC, kPalabra}, {"pwd", kEC, kPalabra}, {"pin", kEC, kPalabra},
    {"tarjeta", kET, kFrase}, {"cvv", kET, kPalabra}, {"cvc", kET, kPalabra},
    {"pasaporte", kEP, kPalabra}, {"passport", kEP, kPalabra},
};

// A folded letter 0-25, or kOtro for anything else.
constexpr int kOtro = 26;

struct Motor {
  std::array<const RE2*, kPatrones> patrones{};
  std::array<int, kPatrones> grupos{};  // submatches to ask for at a match
  // The words by their first two folded characters.
  std::array<std::vector<Raiz>, 26 * 27> raices;
};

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
    return i + s.size() <= n && std::memcmp(b + i, s.data(), s.size()) == 0;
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
  // Whether `palabra` (folded, as in kRaices) is read at i under case folding; `fin` after it.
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

// The labels of more than one word, after their first word (ending at fin): blanks and ":" or
// "=" straight away, or the words the pattern lets follow. Past kMirar blanks it lets RE2
// decide.
bool fraseEtiqueta(const Texto& t, std::string_view palabra, size_t fin) {
  if (asigna(t, fin)) return true;
  size_t j = fin, f;
  // Blanks (and "_" and "-" when `guiones`) at j: 0 none, 1 some, 2 too many to tell.
  auto saltar = [&](bool guiones) {
    const size_t hasta = std::min(t.n, j + kMirar);
    size_t k = j;
    while (k < hasta && (esEspacio(t.b[k]) || (guiones && (t.b[k] == '_' || t.b[k] == '-')))) ++k;
    if (k == hasta && hasta < t.n) return 2;
    const int alguno = k > j;
    j = k;
    return alguno;
  };
  if (palabra == "cuenta") {  // cuenta(?:\s+bancaria)?
    const int b = saltar(false);
    return b == 2 || (b == 1 && t.empieza(j, "bancaria", f) && asigna(t, f));
  }
  if (palabra == "clave" || palabra == "tarjeta") {
    // clave(?:\s+(?:de\s+)?(?:api|acceso))?, tarjeta(?:\s+(?:de\s+)?cr[eé]dito)?
    int b = saltar(false);
    if (b != 1) return b == 2;
    if (t.empieza(j, "de", f)) {
      const size_t antes = j;
      j = f;
      b = saltar(false);
      if (b == 2) return true;
      if (b == 0) j = antes;
    }
    static constexpr std::string_view kClave[] = {"api", "acceso"};
    static constexpr std::string_view kTarjeta[] = {"credito", "crédito"};
    for (std::string_view w : palabra == "clave" ? kClave : kTarjeta)
      if (t.empieza(j, w, f) && asigna(t, f)) return true;
    return false;
  }
  // api[\s_-]*key, access[\s_-]*token
  const int b = saltar(true);
  return b == 2 || (t.empieza(j, palabra == "api" ? "key" : "token", f) && asigna(t, f));
}

// The characters of a key written as code: letters, digits and the joiners "_", "." and "-".
constexpr bool esClaveCodigo(unsigned char c) { return esPalabra(c) || c == '.' || c == '-'; }

// Whether the key [s, e) can hold a label as the code forms take it: a label word as a whole
// part, followed only by parts that name a secret. Case-insensitive.
bool etiquetaDeCodigo(const Texto& t, size_t s, size_t e) {
  auto es = [&](size_t i, size_t f, auto& lista) {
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
    if (es(i, f, kEtiquetasCodigo)) return true;
    if (!es(i, f, kPartesTrasEtiqueta) || i == s) return false;
    f = i - 1;
  }
  return false;
}

// Blanks from j on; false when they run to the end of the text. Past kMirar of them it stops
// there and lets RE2 decide (`lejos`).
bool saltarBlancos(const Texto& t, size_t& j, bool& lejos) {
  const size_t hasta = std::min(t.n, j + kMirar);
  while (j < hasta && esEspacio(t.b[j])) ++j;
  lejos = j == hasta && hasta < t.n;
  return j < hasta || lejos;
}

// The number word of the labels, n(?:[.ºo]|[uú]m(?:ero)?)?\.?\s*, and what the three labels
// that begin with it say next: de\s*cuenta, de\s*pasaporte, de\s+tarjeta or tarjeta. The noun
// is checked too because Spanish text is full of "-ión de", whose "n" stands at a word
// boundary (\b and \w are ASCII): stopping at "de" sent every one of them on to the slower
// look for a ":" after the label.
bool formaN(const Texto& t, size_t i) {
  // After the part that follows "n", at j: an optional ".", blanks, then the rest of a label.
  auto sigue = [&](size_t j) {
    if (t[j] == '.') ++j;
    bool lejos;
    if (!saltarBlancos(t, j, lejos)) return false;
    if (lejos) return true;
    // No letter of these words has a case fold outside ASCII in first place (the "s" of
    // "pasaporte" is third), so one byte tells which word can follow before it is read.
    size_t fin;
    const auto letra = [&](size_t k) { return t[k] | 0x20; };
    if (letra(j) == 't') return t.empieza(j, "tarjeta", fin);
    if (letra(j) != 'd' || letra(j + 1) != 'e') return false;
    const size_t trasDe = j += 2;
    if (!saltarBlancos(t, j, lejos)) return false;
    if (lejos) return true;
    switch (letra(j)) {
      case 'c': return t.empieza(j, "cuenta", fin);
      case 'p': return t.empieza(j, "pasaporte", fin);
      case 't': return j > trasDe && t.empieza(j, "tarjeta", fin);
      default: return false;
    }
  };
  if (sigue(i + 1)) return true;
  const unsigned c = t[i + 1];
  if (c == '.' || (c | 0x20) == 'o') return sigue(i + 2);
  if (c == 0xC2 && t[i + 2] == 0xBA) return sigue(i + 3);  // º
  size_t j;
  if ((c | 0x20) == 'u')
    j = i + 2;
  else if (c == 0xC3 && (t[i + 2] | 0x20) == 0xBA)  // ú Ú
    j = i + 3;
  else
    return false;
  if ((t[j] | 0x20) != 'm') return false;
  size_t fin;
  return sigue(j + 1) || (t.empieza(j + 1, "ero", fin) && sigue(fin));
}

Motor construir() {
  const Tabla& t = tabla();
  Motor m;
  auto grupos = [](const Regla& r) {
    return r.grupoValor > 0 ? r.grupoValor + r.gruposValor : r.esDNI ? kMaxGrupos : 1;
  };
  if (t.reglas.size() != kReglas) fallar("la tabla no tiene doce reglas");
  for (size_t i = 0; i < t.reglas.size(); ++i) {
    m.patrones[i] = t.reglas[i].re;
    m.grupos[i] = grupos(t.reglas[i]);
  }
  m.patrones[kClaveCodigo] = t.claveCodigo.re;
  m.grupos[kClaveCodigo] = grupos(t.claveCodigo);
  m.patrones[kSalud] = t.salud;
  m.patrones[kTerminos] = t.saludTerminos;
  m.patrones[kExtra] = t.saludExtra;
  for (size_t i = kSalud; i < kPatrones; ++i) m.grupos[i] = 1;
  for (int g : m.grupos)
    if (g > kMaxGrupos) fallar("demasiados grupos");
  for (const Raiz& r : kRaices) {
    auto a = static_cast<unsigned char>(r.palabra[0]);
    auto b = static_cast<unsigned char>(r.palabra[1]);
    if (a < 'a' || a > 'z') fallar(std::string(r.palabra));
    int segunda = b >= 'a' && b <= 'z' ? b - 'a' : kOtro;
    m.raices[static_cast<size_t>((a - 'a') * 27 + segunda)].push_back(r);
  }
  return m;
}

const Motor& motor() {
  static const Motor m = construir();
  return m;
}

int64_t desplazamiento(std::string_view texto, const StringPiece& p) {
  return p.data() - texto.data();
}
// The candidate span of one match of rule `r` (g[0] the match, then its groups), or false when
// the match is dropped.
bool candidato(const Regla& r, std::string_view texto, const StringPiece* g, int ng, Tramo& c) {
  if (r.grupoValor > 0) {
    // The value is the first of its alternative groups that took part in the match.
    int k = r.grupoValor;
    while (k < r.grupoValor + r.gruposValor && k < ng && g[k].data() == nullptr) ++k;
    if (k >= ng || k >= r.grupoValor + r.gruposValor) return false;
    const StringPiece& v = g[k];
    if (v.data() == nullptr || v.size() < 4) return false;
    c.inicio = desplazamiento(texto, v);
    c.fin = c.inicio + static_cast<int64_t>(v.size());
    return !r.validaValor || r.validaValor(texto, static_cast<size_t>(desplazamiento(texto, g[0])),
                                           static_cast<size_t>(c.inicio), static_cast<size_t>(c.fin));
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

// Files one match of pattern `i` into `c`.
void anotar(size_t i, std::string_view texto, const StringPiece* g, int ng, Coincidencias& c) {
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
  const Regla& r = i == kClaveCodigo ? tabla().claveCodigo : tabla().reglas[i];
  if (candidato(r, texto, g, ng, tr)) c.candidatos[i].push_back(tr);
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

// What the scan looks at, by the byte before and the byte itself: the start of a word with a
// letter, the start of a run of digits, every "0" ("0034" may stand inside a run), every "@",
// "-" and "+", and the first byte of ſ or K after a word character. A word's start is then only
// looked into when its first four bytes can begin a key prefix, a label or a health term.
enum : uint8_t { kNada, kLetra, kCifra, kCero, kArroba, kGuion, kMas, kPlegable, kAsigna };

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

// A word that begins with an ASCII letter and then a byte of 0x80 or above: ſ or K (folding
// reads a letter there), "cá" of "cáncer", "nú" or "nº" of the number word. No word the scan
// looks for has any other such character in second place.
constexpr bool dudosa(unsigned a, unsigned b1, unsigned b2) {
  if (b1 == 0xC5 || b1 == 0xE2) return true;
  a |= 0x20;
  if (a == 'c') return b1 == 0xC3 && (b2 | 0x20) == 0xA1;                                  // á Á
  if (a == 'n') return (b1 == 0xC3 && (b2 | 0x20) == 0xBA) || (b1 == 0xC2 && b2 == 0xBA);  // ú Ú º
  return false;
}

struct Sucesos {
  std::array<uint8_t, 1 << 16> tras{};   // [byte << 8 | byte before]
  std::array<uint64_t, (1 << 16) / 64> comienzo{};  // bit cuatrigrama of a word's first four bytes
  std::array<uint8_t, 256> porByte{};  // what a place the vector scan marked is, by its byte
  bool empiezaAlgo(unsigned h) const { return (comienzo[h >> 6] >> (h & 63)) & 1u; }
  void marcarComienzo(unsigned h) { comienzo[h >> 6] |= uint64_t{1} << (h & 63); }
  // cuatrigrama as a sum of one term per place, each looked up by byte.
  std::array<std::array<uint16_t, 256>, 4> sumando{};
  unsigned hash(const unsigned char* p) const {
    return (sumando[0][p[0]] + sumando[1][p[1]] + sumando[2][p[2]] + sumando[3][p[3]]) & 0xFFFFu;
  }
};

const Sucesos& sucesos() {
  static const Sucesos* s = [] {
    auto* s = new Sucesos;
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) {
        auto x = static_cast<unsigned char>(a), y = static_cast<unsigned char>(b);
        uint8_t e = kNada;
        if (esLetra(y)) {
          if (!esPalabra(x)) e = kLetra;
        } else if (y == '0') {
          e = kCero;
        } else if (esDigito(y)) {
          if (!esDigito(x)) e = kCifra;
        } else if (y == '@') {
          e = kArroba;
        } else if (y == '-') {
          e = kGuion;
        } else if (y == '+') {
          e = kMas;
        } else if (y == ':' || y == '=') {
          e = kAsigna;
        } else if (y == 0xC5 || y == 0xE2) {
          if (esPalabra(x)) e = kPlegable;
        }
        s->tras[static_cast<size_t>(b << 8 | a)] = e;
      }
    // A marked place's kind follows from its byte once the marks hold (a "0" is looked at
    // everywhere, and checks the byte before itself).
    for (int y = 0; y < 256; ++y) s->porByte[static_cast<size_t>(y)] = s->tras[static_cast<size_t>(y << 8 | ' ')];
    s->porByte[0xC5] = s->porByte[0xE2] = kPlegable;
    for (unsigned x = 0; x < 256; ++x) {
      unsigned f = plegarByte(x);
      s->sumando[3][x] = static_cast<uint16_t>(f);
      s->sumando[2][x] = static_cast<uint16_t>(f * 131u);
      s->sumando[1][x] = static_cast<uint16_t>(f * 131u * 131u);
      s->sumando[0][x] = static_cast<uint16_t>(f * 131u * 131u * 131u);
    }
    // The first four bytes of every text a word may begin with, as sets of bytes per place.
    using Lugar = std::vector<unsigned>;
    auto marcar = [&](const std::array<Lugar, 4>& l) {
      for (unsigned a : l[0])
        for (unsigned b : l[1])
          for (unsigned c : l[2])
            for (unsigned d : l[3]) s->marcarComienzo(cuatrigrama(a, b, c, d));
    };
    Lugar cualquiera;
    for (unsigned x = 0; x <= 0x80; ++x) cualquiera.push_back(x);
    const Lugar asignacion = {' ', '\t', '\n', '\f', '\r', ':', '='};
    // `texto` (folded) and then, for the places it leaves, `resto`. An "s" or "k" may be ſ or K:
    // from there on every place may also hold a byte of 0x80 or above.
    auto palabra = [&](std::string_view texto, const Lugar& resto) {
      std::array<Lugar, 4> l;
      bool multibyte = false;
      for (size_t k = 0; k < 4; ++k) {
        if (k < texto.size()) {
          auto x = static_cast<unsigned char>(texto[k]);
          l[k] = {plegarByte(x)};
          if (k > 0 && (x == 's' || x == 'k')) multibyte = true;
          if (multibyte && x < 0x80) l[k].push_back(0x80);
        } else {
          l[k] = resto;
        }
      }
      marcar(l);
    };
    for (const Raiz& r : kRaices)
      if (r.palabra.size() >= 2 && r.palabra[1] != '.' && r.palabra != "cc")
        palabra(r.palabra, r.cola == kPalabra ? asignacion : cualquiera);
    // c\.?c\.?c\.? and then blanks, ":" or "=".
    for (std::string_view c : {"c.c.", "c.cc", "cc.c", "ccc."}) palabra(c, cualquiera);
    palabra("ccc", asignacion);
    // The number word (see formaN) with a plain ASCII second byte: n, then nothing, ".", "o",
    // "um" or "umero", an optional ".", blanks, and "de" or "tarjeta".
    for (std::string_view x : {"", ".", "o", "um", "umero"})
      for (std::string_view punto : {"", "."})
        for (std::string_view blancos : {"", " ", "  ", "   "})
          for (std::string_view tras : {"de", "tarjeta"}) {
            std::string t = "n" + std::string(x) + std::string(punto) + std::string(blancos) + std::string(tras);
            std::array<Lugar, 4> l;
            for (size_t k = 0; k < 4; ++k) {
              if (k >= t.size()) {
                l[k] = cualquiera;
              } else if (t[k] == ' ') {
                l[k] = {' ', '\t', '\n', '\f', '\r'};
              } else {
                l[k] = {plegarByte(static_cast<unsigned char>(t[k]))};
              }
            }
            marcar(l);
          }
    // Key prefixes (case-sensitive; the filter only has to let them through).
    for (std::string_view k : {"sk-", "akia", "aiza", "ghp_", "gho_", "ghu_", "ghs_", "ghr_", "xoxb", "xoxp", "xoxa", "xoxr"})
      palabra(k, cualquiera);
    return s;
  }();
  return *s;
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
        presupuesto_(32 * static_cast<int64_t>(texto.size()) + (int64_t{1} << 20)),
        su_(sucesos()) {}

  // False when the attempts near long runs went over the budget.
  bool recorrer() {
    const size_t n = t_.n;
    const unsigned char* b = t_.b;
    if (n == 0) return true;
    size_t i = 1;
    suceso(0, su_.tras[static_cast<size_t>(b[0]) << 8]);
#if defined(__SSE2__)
    // Sixteen bytes at a time: only the places that the byte table would mark go on to it.
    const __m128i k20 = _mm_set1_epi8(0x20), kA = _mm_set1_epi8('a'), k0 = _mm_set1_epi8('0');
    const __m128i kSigno = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i k26 = _mm_set1_epi8(static_cast<char>(26 ^ 0x80)),
                  k10 = _mm_set1_epi8(static_cast<char>(10 ^ 0x80));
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
      otra = _mm_or_si128(otra, _mm_or_si128(igual(c, '0'), igual(c, '@')));
      otra = _mm_or_si128(otra, _mm_or_si128(igual(c, '-'), igual(c, '+')));
      otra = _mm_or_si128(otra, _mm_or_si128(igual(c, ':'), igual(c, '=')));
      otra = _mm_or_si128(otra, _mm_and_si128(palabraAntes, _mm_or_si128(igual(c, static_cast<char>(0xC5)),
                                                                       igual(c, static_cast<char>(0xE2)))));
      // Words: the filter first, for all of them, so that only the few that pass branch off.
      unsigned pasan = 0;
      for (auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(palabraAntes, letra))); m != 0;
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
          suceso(i + k, su_.porByte[b[i + k]]);
      }
    }
#endif
    for (; i < n && !agotado_; ++i) suceso(i, su_.tras[static_cast<size_t>(b[i]) << 8 | b[i - 1]]);
    return !agotado_;
  }

 private:
  // Whether the word that begins at w (with four bytes readable) may be one the scan looks for.
  bool empiezaAlgo(const unsigned char* w) const {
    return w[1] >= 0x80 ? dudosa(w[0], w[1], w[2]) : su_.empiezaAlgo(su_.hash(w));
  }

  void suceso(size_t i, uint8_t e) {
    const unsigned char* b = t_.b;
    switch (e) {
      case kCero:
        if (t_.literal(i, "0034")) intentar(kTelefono, i);
        if (i == 0 || !esDigito(b[i - 1])) inicioDeCifras(i);
        break;
      case kCifra:
        inicioDeCifras(i);
        break;
      case kLetra: {
        bool mirar;
        if (i + 4 <= t_.n)
          mirar = empiezaAlgo(b + i);
        else if (t_[i + 1] >= 0x80)
          mirar = dudosa(b[i], t_[i + 1], t_[i + 2]);
        else
          mirar = su_.empiezaAlgo(cuatrigrama(b[i], t_[i + 1], t_[i + 2], t_[i + 3]));
        if (mirar) inicioDePalabra(i);
        break;
      }
      case kPlegable:
        raices(i);
        break;
      case kArroba:
        correo(i);
        break;
      case kGuion:
        if (t_.literal(i, "-----BEGIN ")) intentar(kClave, i);
        break;
      case kMas:
        if (t_.literal(i + 1, "34")) intentar(kTelefono, i);
        break;
      case kAsigna:
        asignacion(i);
        break;
      default:
        break;
    }
  }

  // Tries pattern k anchored at p, unless p lies inside its previous match or was tried.
  // `hasta` bounds what RE2 is given when no match from p can reach past it.
  void intentar(size_t k, size_t p, size_t hasta = SIZE_MAX) {
    if (p < libre_[k] || agotado_) return;
    if (cercaDeRacha(p)) {
      gasto_ += costeCerca_;
      if (gasto_ > presupuesto_) {
        agotado_ = true;
        return;
      }
    }
    std::array<StringPiece, kMaxGrupos> g;
    if (!m_.patrones[k]->Match(sp_, p, std::min(hasta, t_.n), RE2::ANCHOR_START, g.data(), m_.grupos[k])) {
      libre_[k] = p + 1;
      return;
    }
    anotar(k, texto_, g.data(), m_.grupos[k], c_);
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

  // q begins a run of digits. Each rule's start is listed in the order of the text.
  void inicioDeCifras(size_t q) {
    const Texto& t = t_;
    const bool limite = !t.palabraAntes(q);  // \b before the first digit
    const bool dos = esDigito(t[q + 1]);
    // Skips one of the separators `seps` at j, if there is one: a pattern's optional separator
    // is always followed by a digit or a letter, so where one stands it must be taken.
    auto sep = [&](size_t j, std::string_view seps) {
      return t[j] != 0 && seps.find(static_cast<char>(t[j])) != std::string_view::npos ? j + 1 : j;
    };
    // IBAN: two letters just before at least two digits, the first at a word boundary.
    if (dos) {
      if (size_t l2 = t.letraAntes(q)) {
        if (size_t l1 = t.letraAntes(q - l2)) {
          size_t p = q - l2 - l1;
          if (l1 == 1 ? !t.palabraAntes(p) : t.palabraAntes(p)) intentar(kIBAN, p);
        }
      }
    }
    // NIE: [XYZxyz], an optional blank or hyphen, seven digits, an optional blank or hyphen, a
    // letter.
    if (t.digitos(q, 7)) {
      if (esLetra(t[sep(q + 7, " -")])) {
        auto nie = [&](size_t p) {
          unsigned char x = t[p];
          return (x | 0x20) >= 'x' && (x | 0x20) <= 'z' && !t.palabraAntes(p);
        };
        if (q >= 2 && (t[q - 1] == ' ' || t[q - 1] == '-') && nie(q - 2)) intentar(kDNI, q - 2);
        if (q >= 1 && nie(q - 1)) intentar(kDNI, q - 1);
      }
      // CIF: its letter, seven digits, a digit or A-J.
      const unsigned char control = t[q + 7];
      if (q >= 1 && (esDigito(control) || (control >= 'A' && control <= 'J')) &&
          std::string_view("ABCDEFGHJNPQRSUVW").find(static_cast<char>(t[q - 1])) !=
              std::string_view::npos &&
          !t.palabraAntes(q - 1))
        intentar(kCIF, q - 1);
    }
    // Phone: [6789]\d{2}[ -]?\d{3}[ -]?\d{3}, from the blank or hyphen before it or from the
    // digit itself at a boundary (the other form needs a prefix, found by its "+" or "0").
    if (t[q] >= '6' && t[q] <= '9' && t.digitos(q + 1, 2)) {
      size_t j = sep(q + 3, " -");
      if (t.digitos(j, 3) && t.digitos(sep(j + 3, " -"), 3)) {
        if (q >= 1 && (t[q - 1] == ' ' || t[q - 1] == '-')) intentar(kTelefono, q - 1);
        if (limite) intentar(kTelefono, q);
      }
    }
    if (!limite || !dos) return;
    // Card: [3-6]\d{3}(?:[ -]?\d{4}){2}[ -]?\d{1,7}.
    if (t[q] >= '3' && t[q] <= '6' && t.digitos(q + 2, 2)) {
      size_t j = sep(q + 4, " -");
      if (t.digitos(j, 4)) {
        j = sep(j + 4, " -");
        if (t.digitos(j, 4) && esDigito(t[sep(j + 4, " -")])) intentar(kTarjeta, q);
      }
    }
    // Social security: \d{2}[ /-]?\d{8}[ /-]?\d{2}.
    {
      size_t j = sep(q + 2, " /-");
      if (t.digitos(j, 8) && t.digitos(sep(j + 8, " /-"), 2)) intentar(kNSS, q);
    }
    // DNI: \d{8}[ -]?[A-Za-z].
    if (t.digitos(q + 2, 6) && esLetra(t[sep(q + 8, " -")])) intentar(kDNI, q);
  }

  // i begins a word with an ASCII letter.
  void inicioDePalabra(size_t i) {
    const Texto& t = t_;
    switch (t[i]) {
      case 's':
        if (t.literal(i, "sk-")) intentar(kClave, i);
        break;
      case 'A':
        if (t.literal(i, "AKIA") || t.literal(i, "AIza")) intentar(kClave, i);
        break;
      case 'g':
        if (t[i + 1] == 'h' && std::strchr("pousr", t[i + 2]) && t[i + 2] && t[i + 3] == '_')
          intentar(kClave, i);
        break;
      case 'x':
        if (t.literal(i, "xox") && std::strchr("bpar", t[i + 3]) && t[i + 3] && t[i + 4] == '-')
          intentar(kClave, i);
        break;
      default:
        break;
    }
    raices(i);
  }

  // The label and health words that case folding reads at i, a word boundary.
  void raices(size_t i) {
    const Texto& t = t_;
    size_t l1, l2;
    int a = t.plegada(i, l1);
    if (a == kOtro) return;
    int b = t.plegada(i + l1, l2);
    uint16_t patrones = 0, frase = 0;
    size_t fin;
    for (const Raiz& r : m_.raices[static_cast<size_t>(a * 27 + b)]) {
      if (!t.empieza(i, r.palabra, fin)) continue;
      if (r.cola == kNinguna)
        patrones |= r.patrones;
      else if (r.cola == kFrase && r.palabra[1] != '.' && r.palabra != "cc")
        patrones |= fraseEtiqueta(t, r.palabra, fin) ? r.patrones : 0;
      else if (r.cola == kFrase)
        frase |= r.patrones;
      else if (asigna(t, fin))
        patrones |= r.patrones;
    }
    if (a == 'n' - 'a' && formaN(t, i)) frase |= kEI | kET | kEP;
    if (frase && antesDeAsignar(t, i)) patrones |= frase;
    for (size_t k = 0; patrones; ++k, patrones >>= 1)
      if (patrones & 1) intentar(k, i);
  }

  // A ":" or "=" at a: the key written as code that may stand before it, after blanks and a
  // quote. Every match of the code forms ends its key there, so its start lies in that key.
  void asignacion(size_t a) {
    const unsigned char* b = t_.b;
    size_t j = a;
    while (j > 0 && (b[j - 1] == ' ' || b[j - 1] == '\t')) --j;
    unsigned char comilla = 0;
    if (j > 0 && (b[j - 1] == '"' || b[j - 1] == '\'')) comilla = b[--j];
    const size_t fin = j;
    while (j > 0 && esClaveCodigo(b[j - 1])) --j;
    if (j == fin || !etiquetaDeCodigo(t_, j, fin)) return;
    // No match of the code forms holds a line break and none looks past its end, so RE2 is
    // given the line only: with capture groups it may clear state in proportion to the text.
    const void* salto = std::memchr(b + a, '\n', t_.n - a);
    const size_t hasta = salto ? static_cast<size_t>(static_cast<const unsigned char*>(salto) - b) : t_.n;
    if (comilla) {
      if (j > 0 && b[j - 1] == comilla) intentar(kClaveCodigo, j - 1, hasta);
      return;
    }
    // Its start is at a word boundary: the key's own start, or one after a "." or "-" in it.
    for (size_t p = j; p < fin; ++p)
      if (esPalabra(b[p]) != (p > 0 && esPalabra(b[p - 1]))) intentar(kClaveCodigo, p, hasta);
  }

  // An "@" at a: the address around it lies in the runs of address characters on each side.
  void correo(size_t a) {
    const unsigned char* b = t_.b;
    auto local = [](unsigned char c) {
      return esLetra(c) || esDigito(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
    };
    auto dominio = [](unsigned char c) { return esLetra(c) || esDigito(c) || c == '.' || c == '-'; };
    size_t r = a;
    while (r > 0 && local(b[r - 1])) --r;
    size_t e = a + 1;
    while (e < t_.n && dominio(b[e])) ++e;
    size_t desde = std::max(r, libre_[kEmail]);
    if (desde >= a) return;
    StringPiece g;
    // The window ends where the address characters do; the byte after it is still read as
    // context for the closing \b.
    if (!m_.patrones[kEmail]->Match(sp_, desde, e, RE2::UNANCHORED, &g, 1)) return;
    anotar(kEmail, texto_, &g, 1, c_);
    libre_[kEmail] = static_cast<size_t>(desplazamiento(texto_, g)) + g.size();
  }

  const Motor& m_;
  std::string_view texto_;
  StringPiece sp_;
  Texto t_;
  Coincidencias& c_;
  std::array<size_t, kPatrones> libre_{};  // where each pattern's next match may start
  const Rachas rachas_;
  const int64_t costeCerca_;
  const int64_t presupuesto_;
  int64_t gasto_ = 0;
  bool agotado_ = false;
  const Sucesos& su_;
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
