// The mode words and the services' settings from the environment.
#include "config/config.h"

#include "comun/comun.h"

namespace qvl::config {

ModoEscrito LeerModo(std::string_view palabra) {
  ModoEscrito m{std::string(palabra), Modo::ninguno};
  if (palabra == "registrar") m.modo = Modo::registrar;
  else if (palabra == "avisar") m.modo = Modo::avisar;
  else if (palabra == "bloquear") m.modo = Modo::bloquear;
  return m;
}

Locales LeerLocales() {
  Locales l;
  l.modo = Entorno("QVL_MODO");
  l.puerto = Entorno("QVL_PUERTO");
  l.upstreamAnthropic = Entorno("ANTHROPIC_UPSTREAM");
  l.upstreamOpenAI = Entorno("OPENAI_UPSTREAM");
  l.puertoDNS = Entorno("QVL_DNS_PUERTO");
  l.permitidas = Entorno("QVL_PERMITIDAS");
  l.dnsUpstream = Entorno("DNS_UPSTREAM");
  l.dnsUpstreamPuerto = Entorno("DNS_UPSTREAM_PUERTO");
  l.dirDatos = DirectorioDatos();
  l.sinDNS = !Entorno("QVL_SIN_DNS").empty();
  return l;
}

}  // namespace qvl::config
