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

// One row of the rule table. Its position in the table is its priority.
struct Regla {
  std::string_view tipo;    // finding type, upper-cased in the marker
  std::string_view nombre;  // key of breakdowns and summaries
  const re2::RE2* re = nullptr;
  Validador valida = nullptr;  // absent for most rules
  bool recortar = false;       // shorten from the right until `valida` accepts
  bool esDNI = false;          // validate through the DNI/NIE capture groups
  int grupoValor = 0;          // >0: only this capture group is the finding; no validator
};

// The compiled table and the patterns that go with it.
struct Tabla {
  std::vector<Regla> reglas;       // the twelve rules, in priority order
  const re2::RE2* salud;           // each match is a health finding
  const re2::RE2* saludTerminos;   // counted
  const re2::RE2* saludExtra;      // counted together with saludTerminos
};

// The table, compiled on first use (a pattern that does not compile ends the process).
const Tabla& tabla();

// Minimum length of a candidate IBAN while it is being shortened from the right.
inline constexpr size_t kMinimoIBAN = 15;

// Validators: pure, never fail; anything they cannot read is simply not valid.
bool dniValido(std::string_view numero, std::string_view letra);
bool ibanValido(std::string_view candidato);
bool cifValido(std::string_view candidato);
bool nssValido(std::string_view candidato);
bool tarjetaValida(std::string_view candidato);
bool luhn(std::string_view digitos);

// True when the candidate ends in one space or hyphen (what a shortening step also drops).
inline bool colaSeparador(std::string_view s) {
  return !s.empty() && (s.back() == ' ' || s.back() == '-');
}

}  // namespace qvl::detectar
