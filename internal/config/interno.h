// Internal pieces of config, declared for the unit's own tests (the program needs only
// config.h and consola.h).
#pragma once

#include "comun/comun.h"
#include "config/config.h"

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::config {


// The first non-empty text, or "".
std::string primero(std::initializer_list<std::string_view> candidatos);
// The host name, or "equipo" when unavailable.
std::string hostname();
// The first readable, non-blank file of `rutas` (trimmed, cut to 40 bytes), else `host`.
std::string machineIDDe(const std::vector<std::string>& rutas, const std::string& host);
// machineIDDe of the two machine-id files and hostname().
std::string machineID();
// QVL_AGENTE_CONF, else the default file in the home directory, else "" (no file).
std::string rutaConf();

// The keys of the agent configuration file; a key that is not text reads as empty. A leading
// byte-order mark is skipped. `problema` says why a file that exists gave nothing (unreadable,
// not JSON, not an object); it stays empty for a missing file.
struct FicheroConf {
  std::string url, clave, equipo, nombreEquipo;
  std::string problema;
};
FicheroConf leerFicheroConf(const std::string& ruta);

// Pause between two policy fetches: QVL_CONFIG_INTERVALO seconds when an integer >= 30, else
// 300 seconds.
std::chrono::seconds intervalo();

// The console's answer decoded as a policy; null gives the empty policy.
Resultado<Politica> decodificarPolitica(std::string_view cuerpo);
// The policy request's URL for `a`.
std::string urlPolitica(const Agente& a);
// One policy exchange: a policy, nothing (no settings, or a status other than 200), or the error.
Resultado<std::optional<Politica>> traer();

// Sets the fetcher's settings as Iniciar does, without starting the refresher.
void fijarAgente(const Agente& a);
// The values of an excepciones.txt text: one a line, trimmed; blank lines and lines that begin
// with "#" left out.
std::vector<std::string> lineasExcepciones(std::string_view texto);
// The values of QVL_EXCEPCIONES: comma-separated, trimmed, empty ones left out.
std::vector<std::string> listaExcepciones(std::string_view entorno);
// Makes detection take its exceptions from `directorio`/excepciones.txt, the `entorno` list and
// the current policy (Iniciar does this with the data directory and QVL_EXCEPCIONES).
void usarExcepciones(const std::string& directorio, std::string_view entorno);

// Tests only: the refresher's pause, instead of intervalo() (0 restores it).
void fijarPausaPruebas(std::chrono::milliseconds pausa);

}  // namespace qvl::config
