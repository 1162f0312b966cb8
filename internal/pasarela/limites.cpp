// The gateway's bounds: their values, the shared byte count and the pool of answering threads.
#include "pasarela/limites.h"

#include <charconv>
#include <string>

namespace qvl::pasarela {

namespace {

// `v` replaced by the setting's value when that is a positive whole number.
void leer(const std::string& t, uint64_t& v, uint64_t escala = 1) {
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // The whole text must be digits: "12x", "-3", "0", an empty text or a number past 64 bits leaves
  // the default in `v`.
  if (!t.empty() && ec == std::errc() && p == t.data() + t.size() && n > 0) v = n * escala;
}

void leer(const std::string& t, std::chrono::seconds& v) {
  uint64_t n = uint64_t(v.count());
  // `n` starts as the default, so a text the other overload rejects writes the same seconds back.
  leer(t, n);
  v = std::chrono::seconds(n);
}

}  // namespace

Limites LimitesDe(const config::Locales& locales) {
  const auto& e = locales.limites;
  Limites l;
  leer(e.conexiones, l.conexiones);
  leer(e.bytesMiB, l.bytes, 1 << 20);
  leer(e.respuestas, l.respuestas);
  leer(e.cola, l.cola);
  leer(e.plazoLectura, l.lectura);
  leer(e.plazoInactiva, l.inactiva);
  leer(e.plazoEscritura, l.escritura);
  return l;
}

bool Presupuesto::tomar(uint64_t n) {
  uint64_t libre = libre_.load(std::memory_order_relaxed);
  do {
    // A failed exchange reloads `libre`, so this check runs again on the fresh count and the
    // subtraction cannot wrap below zero.
    if (libre < n) return false;
  } while (!libre_.compare_exchange_weak(libre, libre - n, std::memory_order_relaxed));
  return true;
}

Plazas::Turno Plazas::pedir(std::function<void()> enTurno) {
  std::lock_guard l(m_);
  if (libres_ > 0) {
    --libres_;
    ++ocupadas_;
    return Turno::ahora;
  }
  if (cola_.size() >= colaMax_) return Turno::nunca;
  cola_.push_back(std::move(enTurno));
  return Turno::despues;
}

void Plazas::dejar() {
  std::function<void()> siguiente;
  {
    std::lock_guard l(m_);
    // With someone queued, neither count changes: the place passes on while `libres_` stays 0, so
    // a newcomer in `pedir` cannot overtake the queue.
    if (cola_.empty()) {
      ++libres_;
      --ocupadas_;
      return;
    }
    siguiente = std::move(cola_.front());
    cola_.pop_front();
  }
  // Called with `m_` released, since the callback may itself enter `pedir` or `dejar`, which lock
  // it.
  siguiente();
}

uint64_t Plazas::ocupadas() {
  std::lock_guard l(m_);
  return ocupadas_;
}

}  // namespace qvl::pasarela
