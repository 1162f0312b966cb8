// The bounded queue and the thread behind every writer.
#include "bitacora/bitacora.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace qvl::bitacora {

namespace {
// How long a woken writer lets lines gather before writing them: far below what anyone reading
// a log notices, far above the time between the lines of a busy service.
constexpr auto kJuntar = std::chrono::milliseconds(2);

// Every writer alive, for VaciarTodo.
struct Escritores {
  std::mutex m;
  std::vector<Escritor*> todos;
};
Escritores& escritores() {
  static Escritores* e = new Escritores;  // used by writers that are never destroyed
  return *e;
}
}  // namespace

bool VaciarTodo(std::chrono::milliseconds plazo) {
  const auto fin = std::chrono::steady_clock::now() + plazo;
  Escritores& e = escritores();
  // Held throughout, so that no writer goes away while it is waited for.
  std::lock_guard l(e.m);
  bool todo = true;
  for (Escritor* w : e.todos) {
    auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(
        fin - std::chrono::steady_clock::now());
    todo = w->Vaciar(std::max(resto, std::chrono::milliseconds(0))) && todo;
  }
  return todo;
}

Escritor::Escritor(Destino destino, Limites limites, Aviso aviso)
    : destino_(std::move(destino)), limites_(limites), aviso_(std::move(aviso)),
      hilo_([this] { bucle(); }) {
  std::lock_guard l(escritores().m);
  escritores().todos.push_back(this);
}

Escritor::~Escritor() {
  {
    auto& e = escritores();
    std::lock_guard l(e.m);
    e.todos.erase(std::find(e.todos.begin(), e.todos.end(), this));
  }
  {
    std::lock_guard l(m_);
    parar_ = true;
  }
  hay_.notify_one();
  hilo_.join();
}

bool Escritor::Poner(std::string linea) {
  bool despertar;
  {
    std::lock_guard l(m_);
    const bool cabe = lineas_ < limites_.lineas && bytes_ + linea.size() <= limites_.bytes;
    if (!cabe && lineas_ > 0) {
      ++cuentas_.descartadas;
      return false;
    }
    // The writer waits only on an empty queue, so only that change needs a wake-up.
    despertar = cola_.empty();
    try {
      cola_.push_back(std::move(linea));
    } catch (...) {  // no memory for the queue's next block: as good as full
      ++cuentas_.descartadas;
      return false;
    }
    ++lineas_;
    bytes_ += cola_.back().size();
  }
  if (despertar) hay_.notify_one();
  return true;
}

bool Escritor::Vaciar(std::chrono::milliseconds plazo) {
  std::unique_lock l(m_);
  // Lines are written in order, so the ones queued before now are written once as many lines
  // as are pending now have been written.
  const uint64_t meta = cuentas_.escritas + lineas_;
  return vacio_.wait_for(l, plazo, [&] { return cuentas_.escritas >= meta; });
}

Cuentas Escritor::Contar() const {
  std::lock_guard l(m_);
  return cuentas_;
}

void Escritor::bucle() {
  std::unique_lock l(m_);
  for (;;) {
    hay_.wait(l, [&] { return parar_ || !cola_.empty(); });
    if (cola_.empty()) return;  // stopping, and everything written
    // Under a burst every request's line would wake this thread on its own, a switch of threads
    // per line on the services' cores; the lines that come within a moment go in one pass.
    hay_.wait_for(l, kJuntar, [&] { return parar_; });
    // Everything waiting is taken at once and written outside the lock, each line on its own;
    // its room in the queue is released only afterwards, so the bounds also cover what is being
    // written.
    std::deque<std::string> lote;
    lote.swap(cola_);
    l.unlock();
    size_t bytes = 0;
    for (const std::string& linea : lote) {
      try {
        destino_(linea);
      } catch (...) {
        // Only memory can run out here; the line is lost as a failed write would lose it.
      }
      bytes += linea.size();
    }
    const size_t n = lote.size();
    lote.clear();
    l.lock();
    lineas_ -= n;
    bytes_ -= bytes;
    cuentas_.escritas += n;
    const uint64_t nuevas = cuentas_.descartadas - avisadas_;
    avisadas_ = cuentas_.descartadas;
    vacio_.notify_all();
    if (nuevas > 0 && aviso_) {
      l.unlock();
      aviso_(nuevas);
      l.lock();
    }
  }
}

}  // namespace qvl::bitacora
