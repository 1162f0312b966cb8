// The mode words and the services' settings from the environment.
#include "config/config.h"

#include "comun/comun.h"

namespace qvl::config {

// The match is exact: case and surrounding blanks count, so "Avisar" or "avisar " gives
// Modo::ninguno. The word is kept as written either way, including the empty one that
// decodificarPolitica passes when the policy has no "modo".
ModoEscrito LeerModo(std::string_view palabra) {
  ModoEscrito m{std::string(palabra), Modo::ninguno};
  if (palabra == "registrar") m.modo = Modo::registrar;
  else if (palabra == "avisar") m.modo = Modo::avisar;
  else if (palabra == "bloquear") m.modo = Modo::bloquear;
  return m;
}

// Copies the settings without parsing or range checks: a malformed port or limit passes through
// here unreported.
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
  // Presence is what counts, not the value: QVL_SIN_DNS=0 sets this just as QVL_SIN_DNS=1 does.
  l.sinDNS = !Entorno("QVL_SIN_DNS").empty();
  l.limites.conexiones = Entorno("QVL_MAX_CONEXIONES");
  l.limites.bytesMiB = Entorno("QVL_MAX_BYTES");
  l.limites.respuestas = Entorno("QVL_MAX_RESPUESTAS");
  l.limites.cola = Entorno("QVL_MAX_COLA");
  l.limites.plazoLectura = Entorno("QVL_PLAZO_LECTURA");
  l.limites.plazoInactiva = Entorno("QVL_PLAZO_INACTIVA");
  l.limites.plazoEscritura = Entorno("QVL_PLAZO_ESCRITURA");
  return l;
}

}  // namespace qvl::config
