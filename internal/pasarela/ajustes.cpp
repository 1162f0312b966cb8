// The gateway's settings, fixed once at start.
#include "pasarela/interno.h"

namespace qvl::pasarela {

namespace {
// An empty setting counts as unset, so a blank `puerto` becomes "8788".
std::string oDefecto(const std::string& valor, std::string_view defecto) {
  return valor.empty() ? std::string(defecto) : valor;
}
}  // namespace

Ajustes AjustesDe(const config::Locales& l) {
  Ajustes a;
  a.upstreamAnthropic = oDefecto(l.upstreamAnthropic, "https://api.anthropic.com");
  a.upstreamOpenAI = oDefecto(l.upstreamOpenAI, "https://api.openai.com");
  a.puerto = oDefecto(l.puerto, "8788");
  // The default goes in before parsing, so `LeerModo` never receives an empty string.
  a.modo = config::LeerModo(oDefecto(l.modo, "avisar"));
  a.dirDatos = l.dirDatos;
  a.rutaRegistro = l.dirDatos + "/registro.jsonl";
  a.limites = LimitesDe(l);
  return a;
}

std::string net(const Ajustes& a) { return "127.0.0.1:" + a.puerto; }

}  // namespace qvl::pasarela
