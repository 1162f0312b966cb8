// configurar: writes the agent configuration file and tests the customer key against the
// console. Statuses: 0 done (key accepted, or no key to test), 2 input or file error,
// 3 key refused, 4 console unreachable or unexpected answer.
#pragma once

#include "comun/comun.h"

#include <string>
#include <vector>

namespace qvl::agente {

// The setup command with the arguments after its word; returns the exit status.
int configurar(const std::vector<std::string>& args);

// Writes {"url","clave"[,"nombreEquipo"]} indented by two blanks, through `ruta`.tmp (0600)
// renamed over `ruta`; creates the folder first.
Resultado<void> escribirConf(const std::string& ruta, const std::string& url,
                             const std::string& clave, const std::string& nombre);

// The file's text as escribirConf writes it.
std::string textoConf(const std::string& url, const std::string& clave, const std::string& nombre);

// Tests the key with GET <url>/api/ingesta/config; prints the outcome; returns the status.
int comprobarClave(const std::string& url, const std::string& clave);

}  // namespace qvl::agente
