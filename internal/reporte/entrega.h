// Internal pieces of reporte: the bounded queue, the delivery state, the batch body and the
// sending with retries. Declared for the unit's own tests and benchmarks; the program uses
// only Encolar.
#pragma once

#include "config/config.h"
#include "config/consola.h"
#include "reporte/reporte.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace qvl::reporte {

inline constexpr size_t kCapacidad = 5000;
inline constexpr size_t kMaxLote = 200;

// First-in first-out, bounded; many producers that never wait, one consumer that does.
class Cola {
 public:
  explicit Cola(size_t capacidad = kCapacidad) : capacidad_(capacidad) {}
  // Puts without waiting; false (the event dropped) when the queue is full.
  bool poner(Evento&& e);
  // Waits for one event, then takes those already waiting, up to `max` in all.
  std::vector<Evento> tomar(size_t max);
  size_t tamano() const;

 private:
  const size_t capacidad_;
  mutable std::mutex m_;
  std::condition_variable hay_;
  std::deque<Evento> eventos_;
};

// The pauses of the delivery loop. The program always uses these values; tests shorten them.
struct Pausas {
  std::chrono::milliseconds entreLotes{200};
  std::chrono::milliseconds rechazo{30000};    // after a 401 or 403
  std::chrono::milliseconds unidad{1000};      // back-off: unidad * 2^attempt ...
  std::chrono::milliseconds maxEspera{60000};  // ... at most this
  int intentos = 5;
};

// Everything delivery keeps. One process-wide instance serves Encolar; tests make their own.
// Never destroyed while its delivery thread may run.
struct Entrega {
  std::once_flag arranque;
  bool activo = false;    // written once inside `arranque`
  config::Agente agente;  // likewise
  Cola cola;
  Pausas pausas;
  std::atomic<size_t> lotesTerminados{0};  // batches delivered or given up (for tests)
};

// Encolar against a given state.
void encolar(Entrega& en, Evento e);
// Starts delivery on the first call when the settings are complete.
void arrancarSiHaceFalta(Entrega& en);
// The batch body for `agente` and `eventos`.
std::string escribirLote(const config::Agente& agente, const std::vector<Evento>& eventos);
// One attempt: the HTTP status, or the reason there was none.
config::Intercambio enviar(config::ClienteConsola& cliente, const config::Agente& agente,
                           const std::vector<Evento>& eventos);
// Up to pausas.intentos attempts with back-off; gives up after a 401 or 403.
void enviarConReintentos(config::ClienteConsola& cliente, const Entrega& en,
                         const std::vector<Evento>& eventos);

}  // namespace qvl::reporte
