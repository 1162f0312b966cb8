// detectar: finds Spanish personal data, secrets and health terms in UTF-8 text.
//
// The rule table, its validators and the compiled patterns are built once, on first use or by
// Preparar() at start-up, and are then only read: every function here is safe to call from any
// number of threads at once without a lock. Offsets are UTF-8 byte offsets into the text given.
// Nothing here fails: bad input only yields fewer findings.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::detectar {

// One finding.
struct Hallazgo {
  std::string Tipo;    // rule kind ("dni", "iban", ...) or "salud"
  std::string Nombre;  // rule name, or "Datos de salud"
  int64_t Inicio = 0;  // first byte
  int64_t Fin = 0;     // one past the last byte
  bool operator==(const Hallazgo&) const = default;
};

struct Analisis {
  std::vector<Hallazgo> hallazgos;  // sorted by Inicio, non-empty, never overlapping
  int terminosSalud = 0;            // health-term count, computed on its own
};

// Compiles every pattern now. A pattern that does not compile ends the process with a message
// on standard error (status 1): a broken table must never run.
void Preparar();

// The findings of `texto` and its health-term count.
Analisis Analizar(std::string_view texto);

// `texto` with each finding's bytes replaced by Marcador(Tipo); `hallazgos` as Analizar gave
// them for this same text.
std::string Tapar(std::string_view texto, const std::vector<Hallazgo>& hallazgos);

// "[" + Tipo in upper case + " OCULTO]".
std::string Marcador(std::string_view tipo);

// Nombre -> count.
std::map<std::string, int> Desglose(const std::vector<Hallazgo>& hallazgos);

// Desglose plus the health-term key when the count is above 0.
std::map<std::string, int> Resumen(const std::vector<Hallazgo>& hallazgos, int terminosSalud);

}  // namespace qvl::detectar
