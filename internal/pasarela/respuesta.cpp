// Header fields of requests and answers, and the request target as the record shows it.
#include "pasarela/interno.h"

#include <boost/url/parse.hpp>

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

std::string RutaDe(std::string_view destino) {
  if (!destino.empty() && destino.front() != '/') {
    // Absolute form (a client that takes the gateway for a proxy): keep its path and query.
    auto u = boost::urls::parse_absolute_uri(destino);
    if (u) {
      std::string r = u->encoded_path().empty() ? "/" : std::string(u->encoded_path());
      if (!u->encoded_query().empty()) r += "?" + std::string(u->encoded_query());
      return r;
    }
    return std::string(destino);
  }
  size_t q = destino.find('?');
  if (q != std::string_view::npos && q + 1 == destino.size()) destino.remove_suffix(1);
  return std::string(destino);
}

}  // namespace qvl::pasarela
