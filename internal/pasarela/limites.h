// The gateway's bounds, whatever its clients do: connections open, bytes of requests held,
// requests answered at once and waiting, and the time a client gets to send a request.
//
// The limits are fixed with the gateway's other settings at start, and then only read.
// Presupuesto and Plazas are safe from any thread.
#pragma once

#include "config/config.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace qvl::pasarela {

struct Limites {
  // Connections open at once. Clients that wait for or still send a request head are closed,
  // oldest first, to make room for a new one; past the bound with none of those, a new
  // connection gets 503. Far above what the tools of one workstation open, far below the
  // descriptors a process gets.
  uint64_t conexiones = 512;
  // Bytes of requests held at once, from a body's first byte until its answer ends (and heads
  // beyond the read buffer every connection has): four AI requests at their 64 MiB cap, or ten
  // uploads at theirs. A request that does not fit gets 503.
  uint64_t bytes = 256ull << 20;
  // Requests answered at once, each on a thread for as long as its answer lasts (a streamed
  // one can take minutes): far more than the agents one person runs side by side.
  uint64_t respuestas = 64;
  // Complete requests waiting for a place among those; past them, 503.
  uint64_t cola = 256;
  // A request's head and body must arrive within this time from their first byte, plus a
  // second for every kRitmoMinimo bytes that came: a client that stalls or dribbles is cut off,
  // a large upload at any real speed is not.
  std::chrono::seconds lectura{20};
  // A connection waits this long for the first byte of a request (after connecting, or between
  // the requests of a kept-alive connection) before it is closed.
  std::chrono::seconds inactiva{60};
  // An answer whose client takes none of its bytes for this long is abandoned: its thread is
  // needed by others.
  std::chrono::seconds escritura{60};
};

// Bytes per second a slow request must keep up to go on past Limites::lectura.
inline constexpr uint64_t kRitmoMinimo = 64 << 10;

// The limits above, each replaced by its setting when that holds a positive whole number (the
// tests set small ones): QVL_MAX_CONEXIONES, QVL_MAX_BYTES (in MiB), QVL_MAX_RESPUESTAS,
// QVL_MAX_COLA, QVL_PLAZO_LECTURA, QVL_PLAZO_INACTIVA and QVL_PLAZO_ESCRITURA (in seconds).
Limites LimitesDe(const config::Locales& l);

// A number of bytes shared by every connection.
class Presupuesto {
 public:
  explicit Presupuesto(uint64_t total) : libre_(total) {}
  // Takes `n` bytes; false, taking nothing, when fewer are left.
  bool tomar(uint64_t n);
  // Gives back bytes taken.
  void soltar(uint64_t n) { libre_.fetch_add(n, std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> libre_;
};

// Places for the requests answered at once. A complete request takes a place or, when all are
// taken, waits its turn in a queue of `cola`; a place that is left passes to the first in it.
class Plazas {
 public:
  Plazas(uint64_t plazas, uint64_t cola) : libres_(plazas), colaMax_(cola) {}
  enum class Turno { ahora, despues, nunca };
  // ahora: a place is taken, for the caller to answer now. despues: `enTurno` is queued, and is
  // called with the place when one is left. nunca: the queue is full; nothing is kept.
  Turno pedir(std::function<void()> enTurno);
  // Leaves a place: the first request in the queue is handed it (its `enTurno` called here).
  void dejar();
  // Places taken now.
  uint64_t ocupadas();

 private:
  std::mutex m_;
  uint64_t libres_;
  uint64_t ocupadas_ = 0;
  std::deque<std::function<void()>> cola_;
  const uint64_t colaMax_;
};

}  // namespace qvl::pasarela
