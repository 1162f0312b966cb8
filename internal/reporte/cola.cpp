// The bounded event queue.
#include "reporte/entrega.h"

namespace qvl::reporte {

bool Cola::poner(Evento&& e) {
  bool estabaVacia;
  {
    std::lock_guard l(m_);
    if (eventos_.size() >= capacidad_) return false;
    estabaVacia = eventos_.empty();
    eventos_.push_back(std::move(e));
  }
  // The consumer only ever waits on an empty queue, so only that change needs a wake-up.
  if (estabaVacia) hay_.notify_one();
  return true;
}

std::vector<Evento> Cola::tomar(size_t max) {
  std::unique_lock l(m_);
  hay_.wait(l, [&] { return !eventos_.empty(); });
  std::vector<Evento> lote;
  size_t n = std::min(max, eventos_.size());
  lote.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    lote.push_back(std::move(eventos_.front()));
    eventos_.pop_front();
  }
  return lote;
}

size_t Cola::tamano() const {
  std::lock_guard l(m_);
  return eventos_.size();
}

}  // namespace qvl::reporte
