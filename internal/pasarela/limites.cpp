// The gateway's bounds: their values, the shared byte count and the pool of answering threads.
#include "pasarela/limites.h"

#include "pasarela/interno.h"

#include <charconv>
#include <system_error>
#include <thread>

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

bool Respuestas::encargar(std::function<void()> tarea) {
  std::lock_guard l(m_);
  if (libres_ <= tareas_.size()) {
    bool nuevo = false;
    if (hilos_ < max_) {
      try {
        std::thread([this] { trabajar(); }).detach();
        ++hilos_;
        ++libres_;
        nuevo = true;
      } catch (const std::system_error&) {
        // No thread to be had now: the task waits for one of those running, if there is room.
      }
    }
    if (!nuevo && (hilos_ == 0 || tareas_.size() >= libres_ + colaMax_)) return false;
  }
  tareas_.push_back(std::move(tarea));
  cv_.notify_one();
  return true;
}

void Respuestas::trabajar() {
  std::unique_lock l(m_);
  for (;;) {
    cv_.wait(l, [&] { return !tareas_.empty(); });
    std::function<void()> t = std::move(tareas_.front());
    tareas_.pop_front();
    --libres_;
    l.unlock();
    try {
      t();
    } catch (const std::exception&) {
      // A task answers its own failures; anything thrown past it ends only that connection.
    }
    t = nullptr;
    l.lock();
    ++libres_;
  }
}

}  // namespace qvl::pasarela
