// config: the agent's console settings and identity, and the policy fetched from the console.
//
// Cargar reads the environment and the configuration file anew on each call. The current policy
// is process-wide, replaced whole by the refresher and handed out as an immutable shared copy;
// all functions are thread-safe.
#pragma once

#include "detectar/detectar.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvl::config {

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
  std::string Modo;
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
// The current policy's mode ("" when the console sets none).
std::string Modo();
// The values never reported: those of QVL_EXCEPCIONES, of excepciones.txt in the data directory
// (read again when it changes) and of the current policy. Never null.
std::shared_ptr<const detectar::Excepciones> ExcepcionesVigentes();

}  // namespace qvl::config
