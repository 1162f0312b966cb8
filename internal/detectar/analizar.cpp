// Analizar: every rule in table order, each match checked and kept unless it overlaps an
// earlier finding; then the health findings; then the health-term count.
#include "detectar/detectar.h"

#include "detectar/reglas.h"

#include <algorithm>

namespace qvl::detectar {
namespace {

using re2::RE2;
using re2::StringPiece;

struct Tramo {
  int64_t inicio, fin;
};

bool solapa(const std::vector<Tramo>& ocupados, int64_t s, int64_t e) {
  for (const Tramo& t : ocupados)
    if (t.inicio < e && s < t.fin) return true;
  return false;
}

// Calls f(grupos) for each successive non-overlapping leftmost match of `re`.
template <class F>
void porCoincidencia(const RE2& re, std::string_view texto, int ngrupos, F&& f) {
  std::vector<StringPiece> g(static_cast<size_t>(ngrupos) + 1);
  StringPiece sp(texto.data(), texto.size());
  size_t pos = 0;
  while (pos <= texto.size() &&
         re.Match(sp, pos, texto.size(), RE2::UNANCHORED, g.data(), static_cast<int>(g.size()))) {
    size_t s = static_cast<size_t>(g[0].data() - texto.data());
    size_t e = s + g[0].size();
    f(g);
    // None of the patterns matches the empty text; the step only guards against looping.
    pos = e > s ? e : e + 1;
  }
}

int64_t desplazamiento(std::string_view texto, const StringPiece& p) { return p.data() - texto.data(); }

// The candidate span of one match, or false when the match is dropped.
bool candidato(const Regla& r, std::string_view texto, const std::vector<StringPiece>& g,
               int64_t& s, int64_t& e) {
  if (r.grupoValor > 0) {
    if (static_cast<size_t>(r.grupoValor) >= g.size()) return false;
    const StringPiece& v = g[static_cast<size_t>(r.grupoValor)];
    if (v.data() == nullptr || v.size() < 4) return false;
    s = desplazamiento(texto, v);
    e = s + static_cast<int64_t>(v.size());
    return true;
  }
  s = desplazamiento(texto, g[0]);
  e = s + static_cast<int64_t>(g[0].size());
  if (s < e && (texto[static_cast<size_t>(s)] == ' ' || texto[static_cast<size_t>(s)] == '-')) ++s;
  auto trozo = [&] { return texto.substr(static_cast<size_t>(s), static_cast<size_t>(e - s)); };
  if (r.recortar) {
    while (e - s >= static_cast<int64_t>(kMinimoIBAN) && !r.valida(trozo())) {
      --e;
      if (colaSeparador(trozo())) --e;
    }
    return e - s >= static_cast<int64_t>(kMinimoIBAN);
  }
  if (r.esDNI) {
    if (!g[1].empty()) return dniValido(std::string_view(g[1].data(), g[1].size()),
                                        std::string_view(g[2].data(), g[2].size()));
    if (g[3].empty()) return false;
    char inicial = static_cast<char>(g[3][0] & ~0x20);  // X, Y or Z in either case
    std::string numero(1, static_cast<char>('0' + (inicial - 'X')));
    numero.append(g[4].data(), g[4].size());
    return dniValido(numero, std::string_view(g[5].data(), g[5].size()));
  }
  if (r.valida) return r.valida(trozo());
  return true;
}

}  // namespace

Analisis Analizar(std::string_view texto) {
  const Tabla& t = tabla();
  Analisis a;
  std::vector<Tramo> ocupados;
  auto aceptar = [&](std::string_view tipo, std::string_view nombre, int64_t s, int64_t e) {
    if (solapa(ocupados, s, e)) return;
    ocupados.push_back({s, e});
    a.hallazgos.push_back({std::string(tipo), std::string(nombre), s, e});
  };
  for (const Regla& r : t.reglas) {
    porCoincidencia(*r.re, texto, r.re->NumberOfCapturingGroups(), [&](const auto& g) {
      int64_t s = 0, e = 0;
      if (candidato(r, texto, g, s, e)) aceptar(r.tipo, r.nombre, s, e);
    });
  }
  porCoincidencia(*t.salud, texto, 0, [&](const auto& g) {
    int64_t s = desplazamiento(texto, g[0]);
    aceptar("salud", "Datos de salud", s, s + static_cast<int64_t>(g[0].size()));
  });
  std::sort(a.hallazgos.begin(), a.hallazgos.end(),
            [](const Hallazgo& x, const Hallazgo& y) { return x.Inicio < y.Inicio; });
  porCoincidencia(*t.saludTerminos, texto, 0, [&](const auto&) { ++a.terminosSalud; });
  porCoincidencia(*t.saludExtra, texto, 0, [&](const auto&) { ++a.terminosSalud; });
  return a;
}

}  // namespace qvl::detectar
