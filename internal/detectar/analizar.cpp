// Analizar: every rule in table order, each match checked and kept unless it overlaps an
// earlier finding; then the health findings; then the health-term count.
//
// The result is defined by fifteen independent searches (twelve rules, the health findings,
// two counted patterns), each yielding successive non-overlapping leftmost matches. Running
// fifteen passes over a large request is what made this slow, so the matches are gathered in
// one pass instead (buscar.cpp), and the passes remain as the fallback for texts on which
// that pass could cost more than they do. Either way the per-rule match lists are the same;
// this file turns them into findings.
#include "detectar/detectar.h"

#include "detectar/buscar.h"
#include "detectar/reglas.h"

#include <algorithm>

namespace qvl::detectar {

Analisis Analizar(std::string_view texto) {
  const Tabla& t = tabla();
  Coincidencias c = buscarTodas(texto);
  Analisis a;
  Ocupados ocupados;
  auto aceptar = [&](std::string_view tipo, std::string_view nombre, const Tramo& tr) {
    // Candidates are never empty (every pattern needs at least one character, and shortening
    // stops at 15 bytes); the guard keeps the ordered index sound regardless.
    if (tr.fin <= tr.inicio || ocupados.solapa(tr.inicio, tr.fin)) return;
    ocupados.ocupar(tr.inicio, tr.fin);
    a.hallazgos.push_back({std::string(tipo), std::string(nombre), tr.inicio, tr.fin});
  };
  for (size_t i = 0; i < t.reglas.size(); ++i)
    for (const Tramo& tr : c.candidatos[i]) aceptar(t.reglas[i].tipo, t.reglas[i].nombre, tr);
  for (const Tramo& tr : c.candidatos[kSalud]) aceptar("salud", "Datos de salud", tr);
  std::sort(a.hallazgos.begin(), a.hallazgos.end(),
            [](const Hallazgo& x, const Hallazgo& y) { return x.Inicio < y.Inicio; });
  a.terminosSalud = c.terminosSalud;
  return a;
}

void Preparar() {
  (void)tabla();
  prepararBusqueda();
}

}  // namespace qvl::detectar
