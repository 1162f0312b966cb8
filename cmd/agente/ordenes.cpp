// The command words and the order in which the services start.
#include "ordenes.h"

#include <system_error>
#include <thread>

namespace qvl::agente {

namespace {

// The program's version; printed by the version words and used nowhere else.
constexpr std::string_view kVersion = QVL_VERSION;  // from the package manifest, by the build
constexpr std::string_view kPrograma = "quelvia-agente";

// The end of a foreground service: nothing on success, "error: <text>" and status 1 otherwise.
int fatal(const Resultado<void>& r, const Servicios& s) {
  if (r) return 0;
  s.error("error: " + r.error());
  return 1;
}

void avisarDNS(const std::string& motivo, const Servicios& s) {
  // One write for the three lines, so they stay together beside the gateway's output.
  s.error("Aviso: el filtro DNS no arrancó (" + motivo +
          ").\n"
          "       La pasarela sigue funcionando. Cambia el puerto con QVL_DNS_PUERTO=5354\n"
          "       o desactiva el DNS con QVL_SIN_DNS=1.");
}

// The DNS filter beside the gateway: its failure is a warning, never the end of the agent.
void dnsEnSegundoPlano(const Servicios& s) {
  auto dns = s.dns;
  Servicios copia = s;
  try {
    std::thread([dns, copia] {
      Resultado<void> r = dns();
      if (!r) avisarDNS(r.error(), copia);
    }).detach();
  } catch (const std::system_error& e) {
    avisarDNS(e.what(), s);
  }
}

int agente(const Servicios& s) {
  s.iniciar();
  if (!s.configurado())
    s.salida("Aviso: sin configuración de consola (QVL_CONSOLA_URL/QVL_CLAVE o ~/.quelvia-agente.json).");
  if (!s.sinDNS) dnsEnSegundoPlano(s);
  return fatal(s.pasarela(), s);
}

}  // namespace

int Ejecutar(const std::vector<std::string>& args, const Servicios& s) {
  const std::string palabra = args.empty() ? "agente" : args[0];
  if (palabra == "version" || palabra == "--version" || palabra == "-v") {
    s.salida(std::string(kPrograma) + " " + std::string(kVersion));
    return 0;
  }
  if (palabra == "configurar") return s.configurar({args.begin() + 1, args.end()});
  if (palabra == "agente" || palabra == "pasarela" || palabra == "dns") {
    s.preparar();
    if (palabra == "agente") return agente(s);
    s.iniciar();
    return fatal(palabra == "dns" ? s.dns() : s.pasarela(), s);
  }
  s.error("orden desconocida: " + Citar(palabra) + "\nUso: quelvia-agente [agente|pasarela|dns|configurar|version]");
  return 2;
}

}  // namespace qvl::agente
