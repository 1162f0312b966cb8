// The gateway's settings, fixed once at start, and its data directory.
#include "pasarela/interno.h"

namespace qvl::pasarela {

std::string env(const char* nombre, std::string_view defecto) {
  std::string v = Entorno(nombre);
  return v.empty() ? std::string(defecto) : v;
}

Ajustes LeerAjustes() {
  Ajustes a;
  a.upstreamAnthropic = env("ANTHROPIC_UPSTREAM", "https://api.anthropic.com");
  a.upstreamOpenAI = env("OPENAI_UPSTREAM", "https://api.openai.com");
  a.puerto = env("QVL_PUERTO", "8788");
  a.modoEntorno = env("QVL_MODO", "avisar");
  return a;
}

const Ajustes& ajustes() {
  static const Ajustes a = LeerAjustes();
  return a;
}

std::string net(const Ajustes& a) { return "127.0.0.1:" + a.puerto; }

const std::string& dirDatos() {
  static const std::string d = DirectorioDatos();
  return d;
}

const std::string& rutaRegistro() {
  static const std::string r = dirDatos() + "/registro.jsonl";
  return r;
}

}  // namespace qvl::pasarela
