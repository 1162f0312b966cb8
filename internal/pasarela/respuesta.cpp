// Header fields of requests and answers, and the request target as the record shows it.
#include "pasarela/interno.h"

namespace qvl::pasarela {

std::string_view Primera(const Cabeceras& c, std::string_view nombre) {
  for (const auto& [n, v] : c)
    if (IgualesSinCaso(n, nombre)) return v;
  return {};
}

void Respuesta::anadir(std::string_view nombre, std::string_view valor) {
  cab_.emplace_back(CanonizarCabecera(nombre), std::string(valor));
}

void Respuesta::poner(std::string_view nombre, std::string_view valor) {
  std::erase_if(cab_, [&](const auto& c) { return IgualesSinCaso(c.first, nombre); });
  anadir(nombre, valor);
}

Resultado<std::string> RutaDe(std::string_view destino) {
  // Only origin form names no host: absolute form ("http://h/..."), authority form ("h:443"),
  // the asterisk and anything else not starting with "/" would let the request line reach the
  // authority of the upstream's URL.
  if (destino.empty() || destino.front() != '/')
    return Fallo("destino de la petici\xC3\xB3n no v\xC3\xA1lido: " + Citar(destino));
  for (size_t i = destino.find('%'); i != std::string_view::npos; i = destino.find('%', i + 1))
    if (i + 2 >= destino.size() || ValorHex(destino[i + 1]) < 0 || ValorHex(destino[i + 2]) < 0)
      return Fallo("escape no v\xC3\xA1lido en el destino: " + Citar(destino));
  size_t q = destino.find('?');
  if (q != std::string_view::npos && q + 1 == destino.size()) destino.remove_suffix(1);
  return std::string(destino);
}

}  // namespace qvl::pasarela
