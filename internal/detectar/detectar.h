// detectar: finds Spanish personal data, secrets and health terms in UTF-8 text.
//
// The rule table, its validators and the compiled patterns are built once, on first use or by
// Preparar() at start-up, and are then only read: every function here is safe to call from any
// number of threads at once without a lock. Offsets are UTF-8 byte offsets into the text given.
// Nothing here fails: bad input only yields fewer findings.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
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

// Values the company never wants reported, whatever rule finds them: a finding whose text is
// one of them (inside its quotes, for a quoted value) is left out. E-mail addresses compare
// without regard to case.
struct Excepciones {
  std::unordered_set<std::string> valores;  // as written
  std::unordered_set<std::string> correos;  // addresses, in lower case
  bool empty() const { return valores.empty() && correos.empty(); }
};

// The exceptions of a list of values: each trimmed of blanks, empty ones left out.
Excepciones CrearExcepciones(const std::vector<std::string>& valores);

// Where Analizar(texto) takes the exceptions in force. Installed once at start-up, before any
// text is analysed; the function must be thread-safe and never fail (null: none).
using FuenteExcepciones = std::shared_ptr<const Excepciones> (*)();
void UsarExcepciones(FuenteExcepciones fuente);

// The findings of `texto` and its health-term count, without the exceptions in force.
Analisis Analizar(std::string_view texto);
// The same with the exceptions given instead of those in force.
Analisis Analizar(std::string_view texto, const Excepciones& excepciones);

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
