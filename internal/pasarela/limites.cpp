// The gateway's bounds: their values, the shared byte count and the pool of answering threads.
#include "pasarela/limites.h"

#include "pasarela/interno.h"

#include <charconv>

namespace qvl::pasarela {

namespace {

// `v` replaced by the variable's value when that is a positive whole number.
void leer(const char* nombre, uint64_t& v, uint64_t escala = 1) {
  const std::string t = env(nombre, "");
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (!t.empty() && ec == std::errc() && p == t.data() + t.size() && n > 0) v = n * escala;
}

void leer(const char* nombre, std::chrono::seconds& v) {
  uint64_t n = uint64_t(v.count());
  leer(nombre, n);
  v = std::chrono::seconds(n);
}

}  // namespace

const Limites& limites() {
  static const Limites l = [] {
    Limites l;
    leer("QVL_MAX_CONEXIONES", l.conexiones);
    leer("QVL_MAX_BYTES", l.bytes, 1 << 20);
    leer("QVL_MAX_RESPUESTAS", l.respuestas);
    leer("QVL_MAX_COLA", l.cola);
    leer("QVL_PLAZO_LECTURA", l.lectura);
    leer("QVL_PLAZO_INACTIVA", l.inactiva);
    leer("QVL_PLAZO_ESCRITURA", l.escritura);
    return l;
  }();
  return l;
}

bool Presupuesto::tomar(uint64_t n) {
  uint64_t libre = libre_.load(std::memory_order_relaxed);
  do {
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
    if (cola_.empty()) {
      ++libres_;
      --ocupadas_;
      return;
    }
    siguiente = std::move(cola_.front());
    cola_.pop_front();
  }
  siguiente();
}

uint64_t Plazas::ocupadas() {
  std::lock_guard l(m_);
  return ocupadas_;
}

}  // namespace qvl::pasarela
