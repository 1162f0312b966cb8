// bitacora: the writers of the agent's log files and console lines. A service hands over whole
// lines and goes on at once: each destination has one thread of its own, fed through a bounded
// queue, so a slow disk or a console nobody reads never holds up a DNS answer or a request.
//
// - Fichero writes one log file. Each line is appended with one write, the file opened and
//   closed for it, so a log moved away while the agent runs (logrotate's rename) is created
//   again by the next line. Its thread is the only writer of that file, so the rotation by size
//   that it does itself where nothing else rotates logs (Windows) renames the file between two
//   lines without any lock.
// - Salida and Error write standard output and standard error, each line one write.
// - When a queue is full, the line handed over is dropped whole and counted; the caller never
//   waits and a line is never cut. Once the writer has written again it says on standard error
//   how many lines it dropped.
//
// Every function here is safe from any thread and never throws. The process-wide writers live
// until the process ends; what is still queued then is lost, at most the queue's bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "comun/plataforma.h"

namespace qvl::bitacora {

// How much a writer holds at most, the lines it is writing included. A line is taken when both
// bounds allow it, or whatever its size when the writer holds nothing at all (a single long line
// is never refused for its size alone), so memory stays below `bytes` plus one line.
struct Limites {
  size_t lineas;
  size_t bytes;
};
// A log file: a few seconds of a disk that stalls under a burst of lookups.
inline constexpr Limites kLimitesFichero{16384, 16u << 20};
// A console: a terminal that scrolls slowly or a reader that lags for a moment; lines past this
// are dropped rather than held for a console that may never be read.
inline constexpr Limites kLimitesConsola{1024, 1u << 20};

// Rotation by size: before a line is appended, a file of `bytes` or more becomes `ruta.1`, the
// older copies move one number up, and the one past `copias` is gone. A file thus ends at most
// one line past `bytes`, and a log takes at most (copias + 1) files. A zero in either: never
// rotated.
struct Rotacion {
  uint64_t bytes = 0;
  unsigned copias = 0;
};
// 10 MiB holds some tens of thousands of lines; six files of it bound a log to about 60 MiB.
inline constexpr Rotacion kRotacionFichero =
    plataforma::kRotacionPropia ? Rotacion{10u << 20, 5} : Rotacion{};

struct Cuentas {
  uint64_t escritas = 0;     // handed to the destination (also when it failed to write them)
  uint64_t descartadas = 0;  // refused because the queue was full
};

// One destination fed by one thread through a bounded queue.
class Escritor {
 public:
  // Writes one line (without its line feed). Runs on the writer's thread only.
  using Destino = std::function<void(std::string_view linea)>;
  // Told how many lines were dropped since it was last told, after the writer has written
  // again. Runs on the writer's thread.
  using Aviso = std::function<void(uint64_t descartadas)>;

  Escritor(Destino destino, Limites limites, Aviso aviso = {});
  // Writes what is queued, then stops. Waits for the destination: never destroy a writer whose
  // destination may block for good (the process-wide ones are never destroyed).
  ~Escritor();
  Escritor(const Escritor&) = delete;
  Escritor& operator=(const Escritor&) = delete;

  // Queues `linea` without waiting; false when the queue is full (the line dropped, counted).
  bool Poner(std::string linea);
  // Waits at most `plazo` until every line queued before the call has been written; false when
  // the time ran out first.
  bool Vaciar(std::chrono::milliseconds plazo);
  Cuentas Contar() const;

 private:
  void bucle();

  const Destino destino_;
  const Limites limites_;
  const Aviso aviso_;
  mutable std::mutex m_;
  std::condition_variable hay_;     // lines were queued, or the writer is stopping
  std::condition_variable vacio_;   // every line queued so far has been written
  std::deque<std::string> cola_;
  size_t lineas_ = 0;  // queued plus being written
  size_t bytes_ = 0;   // likewise
  Cuentas cuentas_;
  uint64_t avisadas_ = 0;
  bool parar_ = false;
  std::thread hilo_;  // last: starts once everything above is built
};

// A log file's writer: lines appended to `ruta`; when its folder is missing (removed while the
// agent runs), `dir` is made again first. A line that cannot be written is lost silently, as
// the log is background bookkeeping; so is a rotation that fails (a reader holding the file
// open on Windows): the line goes to the file as it is and the next line tries again. Dropped
// lines are reported on standard error.
class Fichero {
 public:
  Fichero(std::string ruta, std::string dir, Limites limites = kLimitesFichero,
          Rotacion rotacion = kRotacionFichero);
  // Queues one line (without its line feed); false when dropped.
  bool Anotar(std::string linea) { return e_.Poner(std::move(linea)); }
  bool Vaciar(std::chrono::milliseconds plazo) { return e_.Vaciar(plazo); }
  Cuentas Contar() const { return e_.Contar(); }

 private:
  void rotar() const;

  const std::string ruta_;
  const std::string dir_;
  const Rotacion rotacion_;
  Escritor e_;
};

// Queues one line (without its line feed) for standard output / standard error; false when
// dropped. Lines dropped on either are reported on standard error.
bool Salida(std::string linea);
bool Error(std::string linea);
Cuentas ContarSalida();
Cuentas ContarError();
// Waits at most `plazo` for both console writers to write what they hold.
bool VaciarConsola(std::chrono::milliseconds plazo);
// Waits at most `plazo` for every writer of the process to write what it holds (before the
// process ends on purpose); false when one had not finished by then.
bool VaciarTodo(std::chrono::milliseconds plazo);

// `s` with every control byte (below 0x20, and 0x7f) shown as \xNN: a value from outside
// printed on a console line cannot start a forged line of its own.
std::string SinControles(std::string_view s);

}  // namespace qvl::bitacora
