// Command dispatch: reads the command word and runs what it names, in the start-up order.
// The services are handed in, so that the order and the messages can be tested on their own.
#pragma once

#include "comun/comun.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::agente {

struct Servicios {
  std::function<void()> preparar;     // builds the fixed tables (fails hard on a broken one)
  std::function<void()> iniciar;      // settings and policy refresher
  std::function<bool()> configurado;  // after iniciar: console settings found
  std::function<Resultado<void>()> dns;
  std::function<Resultado<void>()> pasarela;
  std::function<int(const std::vector<std::string>&)> configurar;
  std::function<void(std::string_view)> salida = LineaSalida;
  std::function<void(std::string_view)> error = LineaError;
  bool sinDNS = false;  // the agent runs without the DNS filter
};

// Runs the command of `args` (the arguments after the program name); returns the exit status.
// Under "agente" the DNS filter runs on a detached thread that outlives this call.
int Ejecutar(const std::vector<std::string>& args, const Servicios& s);

}  // namespace qvl::agente
