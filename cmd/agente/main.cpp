// quelvia-agente: the entry. Wires the real services into the command dispatch.
#include "bitacora/bitacora.h"
#include "comun/comun.h"
#include "comun/plataforma.h"
#include "config/config.h"
#include "configurar.h"
#include "detectar/detectar.h"
#include "dns/dns.h"
#include "ordenes.h"
#include "pasarela/pasarela.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  // A client or a pipe that goes away must never kill the agent; on Windows Ctrl-C and closing
  // the console stop it cleanly, with the lines still queued for the logs written first (the
  // close event leaves a few seconds, hence the shorter wait).
  qvl::plataforma::PrepararProceso([] { qvl::bitacora::VaciarTodo(std::chrono::milliseconds(1500)); });
  // The services' settings, read once and shared by both.
  const qvl::config::Locales locales = qvl::config::LeerLocales();
  qvl::agente::Servicios s;
  s.sinDNS = locales.sinDNS;
  s.preparar = [] { qvl::detectar::Preparar(); };
  s.iniciar = [] { qvl::config::Iniciar(); };
  s.configurado = [] { return qvl::config::Configurado(); };
  s.dns = [&locales] { return qvl::dns::Servir(locales); };
  s.pasarela = [&locales] { return qvl::pasarela::Servir(locales); };
  s.configurar = [](const std::vector<std::string>& a) { return qvl::agente::configurar(a); };
  int estado = qvl::agente::Ejecutar(std::vector<std::string>(argv + 1, argv + argc), s);
  // The process ends here with every background task (DNS filter, refresher, delivery) still
  // running; ending without static destructors keeps them from using torn-down state. Log and
  // console lines still queued get a moment to be written, but a blocked console or disk does
  // not keep the process from ending.
  qvl::bitacora::VaciarTodo(std::chrono::seconds(2));
  std::fflush(nullptr);
  std::_Exit(estado);
}
