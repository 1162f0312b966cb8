// Analizar on arbitrary bytes: findings sorted, non-empty, inside the text, never overlapping,
// and the same as the plain reference; Tapar on those findings and on findings made up from the
// input never reads outside the text and leaves what lies between findings untouched.
#include "detectar/detectar.h"

#include "referencia.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace qvl::detectar;

namespace {

void comprobar(bool ok) {
  if (!ok) std::abort();
}

// The masked text rebuilt by hand from sorted, non-overlapping findings.
void tapadoComoSeEspera(std::string_view texto, const std::vector<Hallazgo>& hs) {
  std::string esperado;
  int64_t cursor = 0;
  for (const Hallazgo& h : hs) {
    esperado.append(texto.substr(static_cast<size_t>(cursor), static_cast<size_t>(h.Inicio - cursor)));
    esperado += Marcador(h.Tipo);
    cursor = h.Fin;
  }
  esperado.append(texto.substr(static_cast<size_t>(cursor)));
  comprobar(Tapar(texto, hs) == esperado);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  // An exact-size heap copy, so that any read past the end is caught.
  std::unique_ptr<char[]> copia(new char[n ? n : 1]);
  if (n) std::memcpy(copia.get(), datos, n);
  std::string_view texto(copia.get(), n);

  Analisis a = Analizar(texto);
  int64_t fin = -1;
  for (const Hallazgo& h : a.hallazgos) {
    comprobar(h.Inicio >= 0 && h.Inicio < h.Fin && h.Fin <= static_cast<int64_t>(n));
    comprobar(h.Inicio >= fin);  // sorted and never overlapping
    fin = h.Fin;
  }
  comprobar(a.terminosSalud >= 0);
  // The reference makes sixteen passes and scans linearly; keep its inputs small.
  if (n <= 4096) {
    Analisis r = referencia::Analizar(texto);
    comprobar(r.hallazgos == a.hallazgos && r.terminosSalud == a.terminosSalud);
  }
  tapadoComoSeEspera(texto, a.hallazgos);

  // Findings that do not belong to the text: out of order, reversed, past its end.
  std::vector<Hallazgo> inventados;
  for (size_t i = 0; i + 2 < n && inventados.size() < 16; i += 3) {
    int64_t ini = static_cast<int64_t>(static_cast<uint8_t>(texto[i])) - 8;
    int64_t f = ini + static_cast<int64_t>(static_cast<uint8_t>(texto[i + 1]) % 64) - 8;
    inventados.push_back({"dni", "DNI/NIE", ini, f});
  }
  std::string tapado = Tapar(texto, inventados);
  comprobar(tapado.size() <= n + inventados.size() * Marcador("dni").size());
  (void)Desglose(inventados);
  (void)Resumen(a.hallazgos, a.terminosSalud);
  return 0;
}
