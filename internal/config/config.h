// config: the agent's console settings and identity, and the policy fetched from the console.
//
// Cargar reads the environment and the configuration file anew on each call. The current policy
// is process-wide, replaced whole by the refresher and handed out as an immutable shared copy;
// all functions are thread-safe.
#pragma once

#include "detectar/detectar.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::config {

// ---- modes ----

// What the mode in force asks of the services. Only the three words themselves, exactly as
// written, name a mode; any other word (another letter case, a blank beside it) names none and
// restrains nothing, as an empty one.
enum class Modo : uint8_t { ninguno, registrar, avisar, bloquear };

// A mode as it was written and the mode the word names. The word travels with it because the
// logs and the banners show it as written, also when it names no mode.
struct ModoEscrito {
  std::string palabra;
  Modo modo = Modo::ninguno;
  bool vacio() const { return palabra.empty(); }
};

// The mode `palabra` names, by exact match (the one reading of mode words, settings and policy
// alike).
ModoEscrito LeerModo(std::string_view palabra);

// ---- local settings ----

// The services' settings from the environment, read once by the program at start-up and
// handed to each service. A variable unset or empty reads as "": each service puts its own
// default in its place.
struct Locales {
  std::string modo;               // QVL_MODO
  std::string puerto;             // QVL_PUERTO (gateway)
  std::string upstreamAnthropic;  // ANTHROPIC_UPSTREAM
  std::string upstreamOpenAI;     // OPENAI_UPSTREAM
  std::string puertoDNS;          // QVL_DNS_PUERTO
  std::string permitidas;         // QVL_PERMITIDAS, comma-separated
  std::string dnsUpstream;        // DNS_UPSTREAM
  std::string dnsUpstreamPuerto;  // DNS_UPSTREAM_PUERTO
  std::string dirDatos;           // QVL_DIR, else the folder in the home directory
  bool sinDNS = false;            // QVL_SIN_DNS set to anything: the agent runs no DNS filter
  // The gateway's bounds, as written (the gateway keeps its own values for what is unset).
  struct {
    std::string conexiones;      // QVL_MAX_CONEXIONES
    std::string bytesMiB;        // QVL_MAX_BYTES, in MiB
    std::string respuestas;      // QVL_MAX_RESPUESTAS
    std::string cola;            // QVL_MAX_COLA
    std::string plazoLectura;    // QVL_PLAZO_LECTURA, in seconds
    std::string plazoInactiva;   // QVL_PLAZO_INACTIVA, in seconds
    std::string plazoEscritura;  // QVL_PLAZO_ESCRITURA, in seconds
  } limites;
};

// The settings as the environment gives them now.
Locales LeerLocales();

// ---- console settings and policy ----

// How to reach the console and how this machine names itself.
struct Agente {
  std::string URL;           // console base address, trailing "/" removed
  std::string Clave;         // customer key, as found
  std::string Equipo;        // machine identifier
  std::string NombreEquipo;  // machine display name
};

// The agent settings, or nothing when the console address or key is missing. Never fails. With
// `aviso`, a configuration file that exists but cannot be read as one leaves there a one-line
// warning naming the file and the reason (the file then contributes nothing).
std::optional<Agente> Cargar(std::string* aviso = nullptr);

// The console's policy. Empty until the first successful fetch.
struct Politica {
  ModoEscrito Modo;  // empty when the console sets none
  std::vector<std::string> Permitidas;
  std::vector<std::string> SitiosIA;
  std::vector<std::string> NoIA;
  std::vector<std::string> APIia;
  std::vector<std::string> APIno;
  // Values that detection never reports ("excepciones"; a malformed list is left out and the
  // rest of the policy still applies).
  std::vector<std::string> Excepciones;
};

// Loads the settings and, when configured, starts the background refresher; makes detection
// leave out the exceptions in force (ExcepcionesVigentes). Returns at once. A configuration file
// that is there but unreadable is reported on standard error.
void Iniciar();
// Whether Iniciar found complete settings.
bool Configurado();
// One fetch; true when a new policy was taken.
bool Refrescar();
// The current policy (never null; never changed after it is published).
std::shared_ptr<const Politica> Vigente();
// The current policy's mode (empty when the console sets none).
ModoEscrito ModoVigente();
// The values never reported: those of QVL_EXCEPCIONES, of excepciones.txt in the data directory
// (read again when it changes) and of the current policy. Never null.
std::shared_ptr<const detectar::Excepciones> ExcepcionesVigentes();

}  // namespace qvl::config
