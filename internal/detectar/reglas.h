// Inside the detectar unit: the rule table, its validators and the auxiliary patterns. The
// tests and the benchmark read these too; other units use only detectar.h.
//
// Everything here is built once (tabla() on first use, or Preparar() at start-up) and only read
// afterwards; RE2 allows concurrent searches on one compiled pattern, so no lock is needed.
#pragma once

#include <re2/re2.h>

#include <string>
#include <string_view>
#include <vector>

namespace qvl::detectar {

// Accepts or rejects a candidate's text.
using Validador = bool (*)(std::string_view);
// Accepts or rejects a labelled value: the analysed text, where the match (its label) begins,
// and the value's span.
using ValidaValor = bool (*)(std::string_view texto, size_t inicioEtiqueta, size_t inicioValor,
                             size_t finValor);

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
};

// The compiled table and the patterns that go with it.
struct Tabla {
  std::vector<Regla> reglas;       // the twelve rules, in priority order
  // The labelled-credential rule's labels as code and configuration write them: a whole part
  // of an identifier (DB_PASSWORD, smtp.password), a quoted key ("api_key": "..."). Its
  // candidates rank with that rule's own, right after them.
  Regla claveCodigo;
  const re2::RE2* salud;           // each match is a health finding
  const re2::RE2* saludTerminos;   // counted
  const re2::RE2* saludExtra;      // counted together with saludTerminos
};

// The table, compiled on first use (a pattern that does not compile ends the process).
const Tabla& tabla();

// The rule whose labels claveCodigo also finds.
inline constexpr size_t kReglaClaveEtiqueta = 9;
// The label words of claveCodigo, each a whole part of a key, and the parts that may follow
// one in the same key. Lower case; keys match them in any case.
inline constexpr std::string_view kEtiquetasCodigo[] = {
    "apikey", "api", "accesstoken", "token", "secreto", "secret", "clave", "contrasena",
    "password", "passwd", "pwd", "pin"};
inline constexpr std::string_view kPartesTrasEtiqueta[] = {"key", "base", "value", "access"};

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
// Anything it cannot place is a secret.
bool claveVerosimil(std::string_view texto, size_t inicioEtiqueta, size_t inicioValor,
                    size_t finValor);
// False for an address whose local part (without its "+tag") is a no-reply role.
bool correoPersonal(std::string_view direccion);

// True when the candidate ends in one space or hyphen (what a shortening step also drops).
inline bool colaSeparador(std::string_view s) {
  return !s.empty() && (s.back() == ' ' || s.back() == '-');
}

}  // namespace qvl::detectar
