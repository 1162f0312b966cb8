// Inside the detectar unit: the rule table, its validators and the auxiliary patterns. The
// tests and the benchmark read these too; other units use only detectar.h.
//
// Everything here is built once (tabla() on first use, or Preparar() at start-up) and only read
// afterwards; RE2 allows concurrent searches on one compiled pattern, so no lock is needed.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::detectar {

// Accepts or rejects a candidate's text.
using Validador = bool (*)(std::string_view);
// Accepts or rejects a labelled value: the analysed text, where the match (its label) begins,
// and the value's span, which it may move to where the label's own value stands (the finding
// then covers that span).
using ValidaValor = bool (*)(std::string_view texto, size_t inicioEtiqueta, size_t& inicioValor,
                             size_t& finValor);

// Where a pattern's matches can start, declared with its row: the scanner that gathers every
// pattern's matches in one pass builds its tables from these and tries the pattern only there.
// Every match must begin at a place so described; describing more places costs time, never a
// different result.
//
// A word that begins a label or a health term, at a word boundary, as case folding reads it
// (lower case, with the accented letters the pattern names), and what must follow it.
enum class Sigue : uint8_t {
  kNada,      // nothing: the word may be the whole match (health terms)
  kAsigna,    // the word is the whole label: blanks, then ":" or "="
  kFrase,     // a few more words, letters, ".", "_" or "-" may stand before the ":" or "="
  kPalabras,  // ":" or "=", or blanks, an optional "de" and one of `tras` (clave de acceso)
  kJunta,     // ":" or "=", or blanks, "_" or "-" and one of `tras` (api_key, access token)
  kNumero,    // the number word (n, nº, no, núm., número) began here; then one of `tras`, where a
              // blank stands for any number of blanks (none included)
  kCodigo,    // a whole part of a key written as code (DB_PASSWORD, smtp.password, "api-key"),
              // which may also begin right after a "_"; only parts from `tras` or other label
              // words follow it in the key; a closing quote and blanks, then ":" or "="
};
struct Palabra {
  std::string_view texto;
  Sigue sigue = Sigue::kNada;
  std::vector<std::string_view> tras = {};  // lower case
};
// A literal text the match begins with, case-sensitive; `limite`: at a word boundary.
struct Prefijo {
  std::string_view texto;
  bool limite = true;
};
struct Comienzos {
  std::vector<Prefijo> prefijos;
  std::vector<Palabra> palabras;
  // Shapes around the start of a run of digits, one per way the match can begin. "^" stands
  // where the run begins; what comes before it is read backwards from there, what follows
  // forwards. "d" a digit, "a" an ASCII letter, "L" a letter under case folding (ASCII, ſ or
  // the Kelvin sign), "[...]" one byte of a set (ranges as in a pattern), "{...}" one byte of a
  // set when one stands there (the patterns' optional separators always stand before a digit
  // or a letter, so where one stands it must be taken), "\b" a word boundary. The match begins
  // where the shape does.
  std::vector<std::string_view> cifras;
  // An address around its one "@": the sets of the bytes on each side.
  std::string_view antesArroba, trasArroba;
};

// How the value group of a labelled rule can be read off its whole match, so that the scan can
// ask RE2 for the match alone (a search without submatches runs on RE2's fastest automaton).
enum class LecturaValor : uint8_t {
  kGrupos,     // only through the capture groups
  kTrasSigno,  // the label holds no ":" nor "=": the value follows the first of them and the
               // blanks after it, to the match's end
  kCodigo,     // a key (quoted or not) of label characters, blanks, ":" or "=", blanks, then a
               // value quoted (the text inside its quotes) or not (to the match's end); ":=" is
               // read through the groups, as it may also be ":" before a value "=..."
};

// One row of the rule table. Its position in the table is its priority.
struct Regla {
  std::string_view tipo;    // finding type, upper-cased in the marker
  std::string_view nombre;  // key of breakdowns and summaries
  const re2::RE2* re = nullptr;
  Validador valida = nullptr;  // absent for most rules
  bool recortar = false;       // shorten from the right until `valida` accepts
  bool esDNI = false;          // validate through the DNI/NIE capture groups
  int grupoValor = 0;          // >0: only this capture group is the finding; no validator
  int gruposValor = 1;         // groups from grupoValor on that may hold the value: the first set
  ValidaValor validaValor = nullptr;  // the check of a labelled value, when present
  LecturaValor lectura = LecturaValor::kGrupos;
  Comienzos comienzos;
};

// The compiled table and the patterns that go with it.
struct Tabla {
  std::vector<Regla> reglas;       // the twelve rules, in priority order
  // The labelled-credential rule's labels as code and configuration write them: a whole part
  // of an identifier (DB_PASSWORD, smtp.password), a quoted key ("api_key": "..."). Its
  // candidates rank with that rule's own, right after them.
  Regla claveCodigo;
  Regla salud;           // each match is a health finding
  Regla saludTerminos;   // counted
  Regla saludExtra;      // counted together with saludTerminos
};

// The table, compiled on first use (a pattern that does not compile ends the process).
const Tabla& tabla();

// The rule whose labels claveCodigo also finds.
inline constexpr size_t kReglaClaveEtiqueta = 9;

// Minimum length of a candidate IBAN while it is being shortened from the right.
inline constexpr size_t kMinimoIBAN = 15;

// Validators: pure, never fail; anything they cannot read is simply not valid.
bool dniValido(std::string_view numero, std::string_view letra);
bool ibanValido(std::string_view candidato);
bool cifValido(std::string_view candidato);
bool nssValido(std::string_view candidato);
bool tarjetaValida(std::string_view candidato);
bool luhn(std::string_view digitos);

// Whether a labelled credential's value can be a secret: false for code expressions, literals
// and type names, masks, variable and template references, URLs and paths without
// credentials, and a plain word followed by more words after a label that is also a prose word.
// Anything it cannot place is a secret. In a tuple assignment (a, password = b, c) the value
// is moved to the label's own place.
bool claveVerosimil(std::string_view texto, size_t inicioEtiqueta, size_t& inicioValor,
                    size_t& finValor);
// False for an address whose local part (without its "+tag") is a no-reply role.
bool correoPersonal(std::string_view direccion);

// True when the candidate ends in one space or hyphen (what a shortening step also drops).
inline bool colaSeparador(std::string_view s) {
  return !s.empty() && (s.back() == ' ' || s.back() == '-');
}

}  // namespace qvl::detectar
