// The operating system's seam: what Windows and POSIX hosts do differently, behind one small set
// of calls, so that no other unit needs a platform test of its own. plataforma_posix.cpp and
// plataforma_windows.cpp hold the two sides; comun's files (home, host name, one-write appends,
// whole-file reads, console lines) are written on them as well.
//
// Sockets are the native handles of Asio's sockets (native_handle()). Every call here is safe
// from any thread; none throws.
#pragma once

#include "comun/comun.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::plataforma {

#ifdef _WIN32
using Socket = std::uintptr_t;  // SOCKET
inline constexpr char kSeparadorRuta = '\\';
// Windows has no logrotate: the agent rotates its own log files by size.
inline constexpr bool kRotacionPropia = true;
#else
using Socket = int;
inline constexpr char kSeparadorRuta = '/';
// logrotate renames the log files; each line opens the file anew, so nothing else is needed.
inline constexpr bool kRotacionPropia = false;
#endif

// Once, first thing in main, before any thread starts: a peer or pipe that goes away never ends
// the process (SIGPIPE). With `alTerminar` (the lines still queued for the logs), a request to
// stop runs it and flushes the standard streams before the process ends:
// - POSIX: SIGINT and SIGTERM (a service manager's stop) are taken by a thread of their own;
//   after the drain the signal is raised again with its default action, so the process still
//   ends "killed by SIGTERM" as its supervisor expects.
// - Windows: the console shows UTF-8; Ctrl-C, Ctrl-Break and closing the console end the
//   process with status 0. Started by the service control manager, the process reports itself
//   running as the service and a stop or a shutdown ends it the same way (status 0, the service
//   marked stopped).
void PrepararProceso(void (*alTerminar)() = nullptr);

// Size of the file at `ruta` in bytes, or -1 when it does not exist or cannot be read.
int64_t TamanoFichero(const std::string& ruta);

// Files that hold the machine's identifier, in the order to try them (none on Windows, whose
// agents fall back to the host name).
std::vector<std::string> RutasIdMaquina();

// Creates or truncates `ruta` readable and writable by its owner only (mode 0600; on Windows a
// protected ACL that grants the current user alone full control), writes `datos` whole and
// closes it. An existing file is narrowed to the owner as well.
Resultado<void> EscribirSoloDueno(const std::string& ruta, std::string_view datos);
// Renames `de` over `a`, replacing it in one step.
Resultado<void> Reemplazar(const std::string& de, const std::string& a);
// True when only the file's owner may read or write it (0600 or narrower; on Windows a DACL
// whose every allowing entry is the current user's).
bool SoloDueno(const std::string& ruta);

// The peer has closed its side (or the connection broke); data waiting to be read is not a
// hang-up. Never blocks.
bool PeerCerro(Socket s);
// The processors this process may run on (its affinity, where the system has one), at least 1:
// a service confined to two of sixteen processors sizes its thread pools for two.
unsigned Nucleos();
// Waits at most `esperaMs` for data, then reads what is there: bytes read, 0 at the peer's
// end, -1 when nothing came or the read failed.
long RecibirConEspera(Socket s, char* buf, size_t n, int esperaMs);

enum class Envio { hecho, ocupado, fallo };
// Sends one datagram without waiting: hecho, ocupado (the socket cannot take it now: send it
// asynchronously) or fallo. `destino` is a socket address of `largo` bytes.
Envio EnviarDatagramaYa(Socket s, const void* datos, size_t n, const void* destino, size_t largo);

// Datagrams already queued on a socket, taken in one call where the system has one
// (recvmmsg); elsewhere none are taken and each waits for the asynchronous receive.
class LoteDatagramas {
 public:
  static constexpr unsigned kLote = 32;
  explicit LoteDatagramas(size_t tamDatagrama);
  ~LoteDatagramas();
  LoteDatagramas(const LoteDatagramas&) = delete;
  LoteDatagramas& operator=(const LoteDatagramas&) = delete;
  // Reads into the batch; how many datagrams it holds now (0 when none were queued or the read
  // failed).
  unsigned leer(Socket s);
  // The i-th datagram, cut to the datagram size given at construction.
  std::string_view dato(unsigned i) const;
  // The i-th sender's socket address, as bytes.
  std::string_view remitente(unsigned i) const;

 private:
  struct Estado;
  std::unique_ptr<Estado> e_;
};

}  // namespace qvl::plataforma
