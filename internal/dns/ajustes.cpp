// The filter's settings, fixed once when it starts.
#include "dns/interno.h"

namespace qvl::dns {

namespace {
std::string oDefecto(const std::string& valor, std::string defecto) {
  return valor.empty() ? defecto : valor;
}
}  // namespace

std::vector<std::string> partirPermitidas(std::string_view texto) {
  std::vector<std::string> lista;
  while (!texto.empty()) {
    size_t coma = texto.find(',');
    std::string_view pieza = Recortar(texto.substr(0, coma));
    if (!pieza.empty()) lista.emplace_back(pieza);
    // Without this exit, npos + 1 would wrap to 0, remove_prefix would drop nothing and the last
    // piece would be added forever.
    if (coma == std::string_view::npos) break;
    texto.remove_prefix(coma + 1);
  }
  return lista;
}

std::string direccion(std::string_view host, std::string_view puerto) {
  std::string d;
  // A colon marks an IPv6 literal: "::1" with "53" gives "[::1]:53", keeping the port's colon
  // distinct.
  if (host.find(':') != std::string_view::npos) {
    d.append("[").append(host).append("]");
  } else {
    d.append(host);
  }
  return d.append(":").append(puerto);
}

Ajustes ajustesDe(const config::Locales& l) {
  Ajustes a;
  // The member still holds its default from Ajustes here, so an empty setting leaves it unchanged.
  a.puerto = oDefecto(l.puertoDNS, a.puerto);
  if (!l.modo.empty()) a.modoLocal = config::LeerModo(l.modo);
  a.permitidas = partirPermitidas(l.permitidas);
  a.upstreamHost = oDefecto(l.dnsUpstream, a.upstreamHost);
  a.upstreamPuerto = oDefecto(l.dnsUpstreamPuerto, a.upstreamPuerto);
  a.dirDatos = l.dirDatos;
  // Built from a.dirDatos, so it must follow that assignment.
  a.rutaDNS = a.dirDatos + "/dns.jsonl";
  return a;
}

}  // namespace qvl::dns
