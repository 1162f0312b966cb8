// Analizar: every rule in table order, each match checked and kept unless it overlaps an
// earlier finding; then the health findings; then the health-term count.
//
// The result is defined by sixteen independent searches (twelve rules, the labelled-credential
// rule's code forms, the health findings, two counted patterns), each yielding successive
// non-overlapping leftmost matches. Running that many passes over a large request is what made
// this slow, so the matches are gathered in one pass instead (buscar.cpp), and the passes remain as the fallback for texts on which
// that pass could cost more than they do. Either way the per-rule match lists are the same;
// this file turns them into findings.
#include "detectar/detectar.h"

#include "detectar/buscar.h"
#include "detectar/reglas.h"

#include "comun/comun.h"

#include <algorithm>
#include <atomic>

namespace qvl::detectar {
namespace {

std::atomic<FuenteExcepciones> fuenteExcepciones{nullptr};

bool exceptuado(const Excepciones& ex, std::string_view valor, bool correo) {
  if (ex.valores.count(std::string(valor)) != 0) return true;
  if (correo && ex.correos.count(Minusculas(valor)) != 0) return true;
  // A labelled value may be reported with the quotes it was written in, and the comma or
  // semicolon after them.
  if (!valor.empty() && (valor.back() == ',' || valor.back() == ';'))
    return exceptuado(ex, valor.substr(0, valor.size() - 1), correo);
  if (valor.size() >= 2 && (valor.front() == '"' || valor.front() == '\'') && valor.back() == valor.front())
    return exceptuado(ex, valor.substr(1, valor.size() - 2), correo);
  return false;
}

Analisis analizarTodo(std::string_view texto) {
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
  for (size_t i = 0; i < t.reglas.size(); ++i) {
    for (const Tramo& tr : c.candidatos[i]) aceptar(t.reglas[i].tipo, t.reglas[i].nombre, tr);
    if (i == kReglaClaveEtiqueta)
      for (const Tramo& tr : c.candidatos[kClaveCodigo]) aceptar(t.claveCodigo.tipo, t.claveCodigo.nombre, tr);
  }
  for (const Tramo& tr : c.candidatos[kSalud]) aceptar("salud", "Datos de salud", tr);
  std::sort(a.hallazgos.begin(), a.hallazgos.end(),
            [](const Hallazgo& x, const Hallazgo& y) { return x.Inicio < y.Inicio; });
  a.terminosSalud = c.terminosSalud;
  return a;
}

}  // namespace

Excepciones CrearExcepciones(const std::vector<std::string>& valores) {
  Excepciones ex;
  for (const std::string& v : valores) {
    std::string_view s = Recortar(v);
    if (s.empty()) continue;
    ex.valores.emplace(s);
    if (s.find('@') != std::string_view::npos) ex.correos.insert(Minusculas(s));
  }
  return ex;
}

void UsarExcepciones(FuenteExcepciones fuente) { fuenteExcepciones.store(fuente); }

Analisis Analizar(std::string_view texto, const Excepciones& excepciones) {
  Analisis a = analizarTodo(texto);
  if (excepciones.empty()) return a;
  // Left out after the overlaps are settled: an excepted value hides nothing else, and no
  // other rule reports it in its place.
  std::erase_if(a.hallazgos, [&](const Hallazgo& h) {
    std::string_view valor = texto.substr(static_cast<size_t>(h.Inicio), static_cast<size_t>(h.Fin - h.Inicio));
    return exceptuado(excepciones, valor, h.Tipo == "email");
  });
  return a;
}

Analisis Analizar(std::string_view texto) {
  FuenteExcepciones fuente = fuenteExcepciones.load();
  std::shared_ptr<const Excepciones> ex = fuente ? fuente() : nullptr;
  return ex ? Analizar(texto, *ex) : analizarTodo(texto);
}

void Preparar() {
  (void)tabla();
  prepararBusqueda();
}

}  // namespace qvl::detectar
