#include "referencia.h"

#include "detectar/reglas.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace qvl::detectar::referencia {
namespace {

using re2::RE2;
using re2::StringPiece;

struct Tramo {
  int64_t inicio, fin;
};

// Calls f with each successive non-overlapping leftmost match and all its groups.
template <class F>
void porCada(const RE2& re, std::string_view texto, F&& f) {
  std::vector<StringPiece> g(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1);
  StringPiece sp(texto.data(), texto.size());
  size_t pos = 0;
  while (pos <= texto.size() &&
         re.Match(sp, pos, texto.size(), RE2::UNANCHORED, g.data(), static_cast<int>(g.size()))) {
    f(g);
    size_t s = static_cast<size_t>(g[0].data() - texto.data());
    size_t e = s + g[0].size();
    pos = e > s ? e : e + 1;
  }
}

std::string_view vista(const StringPiece& p) { return {p.data(), p.size()}; }

}  // namespace

Analisis Analizar(std::string_view texto) {
  const Tabla& t = tabla();
  Analisis a;
  std::vector<Tramo> ocupados;
  auto off = [&](const StringPiece& p) { return static_cast<int64_t>(p.data() - texto.data()); };
  auto aceptar = [&](std::string_view tipo, std::string_view nombre, int64_t s, int64_t e) {
    for (const Tramo& o : ocupados)
      if (o.inicio < e && s < o.fin) return;
    ocupados.push_back({s, e});
    a.hallazgos.push_back({std::string(tipo), std::string(nombre), s, e});
  };
  std::vector<const Regla*> orden;
  for (size_t i = 0; i < t.reglas.size(); ++i) {
    orden.push_back(&t.reglas[i]);
    // The code forms of the labelled credentials rank right after that rule.
    if (i == kReglaClaveEtiqueta) orden.push_back(&t.claveCodigo);
  }
  for (const Regla* pr : orden) {
    const Regla& r = *pr;
    porCada(*r.re, texto, [&](const std::vector<StringPiece>& g) {
      int64_t s, e;
      if (r.grupoValor >= 1) {
        // The first of the value's alternative groups that took part.
        const StringPiece* v = nullptr;
        for (int k = r.grupoValor; k < r.grupoValor + r.gruposValor; ++k)
          if (static_cast<size_t>(k) < g.size() && g[static_cast<size_t>(k)].data() != nullptr) {
            v = &g[static_cast<size_t>(k)];
            break;
          }
        if (v == nullptr || v->size() < 4) return;
        s = off(*v);
        e = s + static_cast<int64_t>(v->size());
        if (r.validaValor) {
          size_t inicio = static_cast<size_t>(s), fin = static_cast<size_t>(e);
          if (!r.validaValor(texto, static_cast<size_t>(off(g[0])), inicio, fin)) return;
          s = static_cast<int64_t>(inicio);
          e = static_cast<int64_t>(fin);
        }
      } else {
        s = off(g[0]);
        e = s + static_cast<int64_t>(g[0].size());
        if (texto[static_cast<size_t>(s)] == ' ' || texto[static_cast<size_t>(s)] == '-') s += 1;
        if (r.recortar) {
          while (e - s >= 15 && !r.valida(texto.substr(static_cast<size_t>(s), static_cast<size_t>(e - s)))) {
            e -= 1;
            char ultimo = texto[static_cast<size_t>(e - 1)];
            if (ultimo == ' ' || ultimo == '-') e -= 1;
          }
          if (e - s < 15) return;
        } else if (r.esDNI) {
          bool valido;
          if (!g[1].empty()) {
            valido = dniValido(vista(g[1]), vista(g[2]));
          } else {
            std::string letra(vista(g[3]));
            size_t indice = std::string_view("XYZ").find(static_cast<char>(std::toupper(letra[0])));
            std::string numero = std::to_string(indice) + std::string(vista(g[4]));
            valido = dniValido(numero, vista(g[5]));
          }
          if (!valido) return;
        } else if (r.valida) {
          if (!r.valida(texto.substr(static_cast<size_t>(s), static_cast<size_t>(e - s)))) return;
        }
      }
      aceptar(r.tipo, r.nombre, s, e);
    });
  }
  porCada(*t.salud.re, texto, [&](const std::vector<StringPiece>& g) {
    aceptar("salud", "Datos de salud", off(g[0]), off(g[0]) + static_cast<int64_t>(g[0].size()));
  });
  std::sort(a.hallazgos.begin(), a.hallazgos.end(),
            [](const Hallazgo& x, const Hallazgo& y) { return x.Inicio < y.Inicio; });
  porCada(*t.saludTerminos.re, texto, [&](const auto&) { ++a.terminosSalud; });
  porCada(*t.saludExtra.re, texto, [&](const auto&) { ++a.terminosSalud; });
  return a;
}

}  // namespace qvl::detectar::referencia
