// The matching rule shared by the built-in catalogues, the policy's lists and the allow lists.
#include "catalogo/catalogo.h"

#include "comun/comun.h"

namespace qvl::catalogo {

namespace {

bool empiezaPorWww(std::string_view s) {
  return s.size() >= 4 && IgualesSinCaso(s.substr(0, 4), "www.");
}

std::string_view quitarWww(std::string_view s) {
  return empiezaPorWww(s) ? s.substr(4) : s;
}

}  // namespace

std::string sinWww(std::string_view nombre) { return Minusculas(quitarWww(nombre)); }

bool Coincide(std::string_view dominio, std::string_view patron) {
  // A fully qualified name from the wire ends in "."; every trailing dot goes.
  while (!dominio.empty() && dominio.back() == '.') dominio.remove_suffix(1);
  // Patterns are often pasted from a browser's address bar: the path is not part of the name.
  if (size_t barra = patron.find('/'); barra != std::string_view::npos)
    patron = patron.substr(0, barra);
  if (!patron.empty() && patron.front() == '=') return IgualesSinCaso(dominio, patron.substr(1));

  dominio = quitarWww(dominio);
  patron = quitarWww(patron);
  if (IgualesSinCaso(dominio, patron)) return true;
  // Below the pattern, on a label boundary: "eu.api.example.com" yes, "notexample.com" no.
  if (dominio.size() <= patron.size()) return false;
  size_t corte = dominio.size() - patron.size();
  return dominio[corte - 1] == '.' && IgualesSinCaso(dominio.substr(corte), patron);
}

bool EnLista(std::string_view dominio, std::span<const std::string> lista) {
  for (const auto& patron : lista)
    if (Coincide(dominio, patron)) return true;
  return false;
}

}  // namespace qvl::catalogo
