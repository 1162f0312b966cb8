// The filter's settings, taken from the environment once when it starts.
#include "dns/interno.h"

namespace qvl::dns {

namespace {
std::string oDefecto(const char* variable, std::string defecto) {
  std::string v = Entorno(variable);
  return v.empty() ? defecto : v;
}
}  // namespace

std::vector<std::string> partirPermitidas(std::string_view texto) {
  std::vector<std::string> lista;
  while (!texto.empty()) {
    size_t coma = texto.find(',');
    std::string_view pieza = Recortar(texto.substr(0, coma));
    if (!pieza.empty()) lista.emplace_back(pieza);
    if (coma == std::string_view::npos) break;
    texto.remove_prefix(coma + 1);
  }
  return lista;
}

std::string direccion(std::string_view host, std::string_view puerto) {
  std::string d;
  if (host.find(':') != std::string_view::npos) {
    d.append("[").append(host).append("]");
  } else {
    d.append(host);
  }
  return d.append(":").append(puerto);
}

Ajustes leerAjustes() {
  Ajustes a;
  a.puerto = oDefecto("QVL_DNS_PUERTO", a.puerto);
  a.modoLocal = oDefecto("QVL_MODO", a.modoLocal);
  a.permitidas = partirPermitidas(Entorno("QVL_PERMITIDAS"));
  a.upstreamHost = oDefecto("DNS_UPSTREAM", a.upstreamHost);
  a.upstreamPuerto = oDefecto("DNS_UPSTREAM_PUERTO", a.upstreamPuerto);
  a.dirDatos = DirectorioDatos();
  a.rutaDNS = a.dirDatos + "/dns.jsonl";
  return a;
}

const Ajustes& ajustes() {
  static const Ajustes a = leerAjustes();
  return a;
}

}  // namespace qvl::dns
