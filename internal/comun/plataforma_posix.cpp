// The POSIX side of the platform seam, and comun's files and console lines on it.
#ifndef _WIN32
#include "comun/plataforma.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace qvl {

// An unset variable and one set to nothing both come back as "", so callers can't tell them apart.
// The value is copied because getenv's pointer stays tied to the environment.
std::string Entorno(const char* nombre) {
  const char* v = std::getenv(nombre);
  return v ? std::string(v) : std::string();
}

std::string DirectorioCasa() {
  std::string h = Entorno("HOME");
  if (!h.empty()) return h;
  struct passwd pw;
  struct passwd* res = nullptr;
  char buf[4096];
  // getpwuid_r returns 0 even when the user has no entry and signals that by leaving res null, so
  // both are tested. pw_dir points into buf and is copied into the returned string before buf goes
  // away.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir)
    return res->pw_dir;
  return "";
}

std::string NombreHost() {
  // The zeroed buffer and the size passed one short keep the name terminated even when gethostname
  // cuts it.
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

// Creates each prefix in turn: "/var/log/x" gives "" (skipped), "/var", "/var/log" and
// "/var/log/x". An empty `dir` counts as success.
Resultado<void> CrearDirectorio(const std::string& dir) {
  if (dir.empty()) return {};
  std::string parcial;
  size_t i = 0;
  while (i <= dir.size()) {
    size_t j = dir.find('/', i);
    if (j == std::string::npos) j = dir.size();
    parcial = dir.substr(0, j);
    if (!parcial.empty() && ::mkdir(parcial.c_str(), 0755) != 0 && errno != EEXIST)
      return Fallo("mkdir " + parcial + ": " + std::strerror(errno));
    i = j + 1;
  }
  // EEXIST is also what mkdir gives for a plain file of that name, so only this check proves that
  // the path ends in a directory.
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fallo("mkdir " + dir + ": no es un directorio");
  return {};
}

namespace {
// write may take only part of the buffer: of 100 bytes it may accept 60, and the loop then goes on
// with the last 40. On false, errno still holds the cause, which callers must read before another
// call changes it.
bool escribirTodo(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
}  // namespace

Resultado<void> AnadirLinea(const std::string& ruta, std::string_view linea,
                            const std::string& dir) {
  int fd = ::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  // The directory is made only after the open fails for lack of it, so the usual append costs no
  // extra calls.
  if (fd < 0 && errno == ENOENT && !dir.empty() && CrearDirectorio(dir))
    fd = ::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fallo("open " + ruta + ": " + std::strerror(errno));
  // Text and newline go out from one buffer: with O_APPEND, a line taken by a single write is not
  // split by another process appending to the same file.
  std::string buf;
  buf.reserve(linea.size() + 1);
  buf.append(linea);
  buf.push_back('\n');
  bool ok = escribirTodo(fd, buf.data(), buf.size());
  // Saved before close, which may set errno itself.
  int err = errno;
  ::close(fd);
  if (!ok) return Fallo("write " + ruta + ": " + std::strerror(err));
  return {};
}

Resultado<std::string> LeerFichero(const std::string& ruta) {
  int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fallo("open " + ruta + ": " + std::strerror(errno));
  std::string datos;
  char buf[65536];
  // Reads until the end instead of trusting a size taken beforehand, so files that grow or report
  // size 0, as those in /proc do, are read too.
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fallo("read " + ruta + ": " + std::strerror(err));
    }
    if (r == 0) break;
    datos.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  return datos;
}

// Goes straight to the descriptor, past stdio's buffer, so text still held by printf can appear
// after it. A failed write is dropped.
void LineaSalida(std::string_view linea) {
  std::string buf(linea);
  buf.push_back('\n');
  escribirTodo(1, buf.data(), buf.size());
}

void LineaError(std::string_view linea) {
  std::string buf(linea);
  buf.push_back('\n');
  escribirTodo(2, buf.data(), buf.size());
}

}  // namespace qvl

namespace qvl::plataforma {

void PrepararProceso(void (*alTerminar)()) {
  std::signal(SIGPIPE, SIG_IGN);
  if (!alTerminar) return;
  // Blocked here, before any other thread exists, so that every thread inherits the mask and
  // only the waiting thread below ever takes these signals.
  sigset_t parar;
  sigemptyset(&parar);
  sigaddset(&parar, SIGINT);
  sigaddset(&parar, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &parar, nullptr) != 0) return;
  try {
    // The thread is detached and outlives this call, so it captures the signal set by value.
    std::thread([parar, alTerminar] {
      int senal = 0;
      while (sigwait(&parar, &senal) != 0) {
      }
      alTerminar();
      std::fflush(nullptr);
      // The default action again, delivered to this thread alone: the process ends as the
      // signal ends it, which is what a shell or systemd reads as a stop on request.
      std::signal(senal, SIG_DFL);
      sigset_t una;
      sigemptyset(&una);
      sigaddset(&una, senal);
      // The thread inherited the blocked mask; without unblocking, raise would only leave the
      // signal pending.
      pthread_sigmask(SIG_UNBLOCK, &una, nullptr);
      raise(senal);
      std::_Exit(128 + senal);  // not reached: the signal has ended the process
    }).detach();
  } catch (...) {
    // No thread to wait with: the signals keep their default action, as before.
    pthread_sigmask(SIG_UNBLOCK, &parar, nullptr);
  }
}

int64_t TamanoFichero(const std::string& ruta) {
  struct stat st;
  return ::stat(ruta.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

std::vector<std::string> RutasIdMaquina() { return {"/etc/machine-id", "/var/lib/dbus/machine-id"}; }

// O_TRUNC empties an existing file first, so a failed write leaves it cut short, not with its old
// contents.
Resultado<void> EscribirSoloDueno(const std::string& ruta, std::string_view datos) {
  int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fallo("open " + ruta + ": " + std::strerror(errno));
  // A file left by an earlier run may have wider permissions than the mode given at creation.
  ::fchmod(fd, 0600);
  bool ok = escribirTodo(fd, datos.data(), datos.size());
  int err = errno;
  // Some file systems report a delayed write error only at close, so that counts as a failure too.
  // An earlier write error keeps precedence.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return Fallo("write " + ruta + ": " + std::strerror(err));
  return {};
}

Resultado<void> Reemplazar(const std::string& de, const std::string& a) {
  if (std::rename(de.c_str(), a.c_str()) != 0)
    return Fallo("rename " + de + " " + a + ": " + std::strerror(errno));
  return {};
}

bool SoloDueno(const std::string& ruta) {
  struct stat st;
  // 077 covers the group and other bits: 0600 leaves 0 and passes, 0640 leaves 040 and fails. A
  // file that can't be examined gives false.
  return ::stat(ruta.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
}

bool PeerCerro(Socket s) {
  // Only POLLRDHUP is requested, so waiting data does not wake the poll; POLLHUP and POLLERR are
  // reported unasked.
  pollfd p{s, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

long RecibirConEspera(Socket s, char* buf, size_t n, int esperaMs) {
  pollfd p{s, POLLIN, 0};
  if (::poll(&p, 1, esperaMs) <= 0) return -1;
  // MSG_DONTWAIT keeps the call within its time limit if the data poll announced is gone by now.
  ssize_t r = ::recv(s, buf, n, MSG_DONTWAIT);
  return r < 0 ? -1 : long(r);
}

unsigned Nucleos() {
#ifdef __linux__
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
    return unsigned(CPU_COUNT(&cpus));
#endif
  // hardware_concurrency may return 0 when it can't tell, hence the floor of 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

Envio EnviarDatagramaYa(Socket s, const void* datos, size_t n, const void* destino, size_t largo) {
  for (;;) {
    ssize_t r = ::sendto(s, datos, n, MSG_DONTWAIT | MSG_NOSIGNAL,
                         static_cast<const sockaddr*>(destino), static_cast<socklen_t>(largo));
    if (r >= 0) return Envio::hecho;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Envio::ocupado : Envio::fallo;
  }
}

// One block holds all the datagrams, `tam` bytes apart: with tam 1500 it takes 48000 bytes and
// datagram 2 starts at 3000.
struct LoteDatagramas::Estado {
  explicit Estado(size_t tam)
      : tam(tam), datos(new char[kLote * tam]), cabeceras(new mmsghdr[kLote]),
        vectores(new iovec[kLote]), remitentes(new sockaddr_storage[kLote]) {}
  size_t tam;
  std::unique_ptr<char[]> datos;
  std::unique_ptr<mmsghdr[]> cabeceras;
  std::unique_ptr<iovec[]> vectores;
  std::unique_ptr<sockaddr_storage[]> remitentes;
};

LoteDatagramas::LoteDatagramas(size_t tamDatagrama) : e_(new Estado(tamDatagrama)) {}
// Defined here because unique_ptr needs the complete Estado to delete it, and the header only
// declares it.
LoteDatagramas::~LoteDatagramas() = default;

// Each call overwrites the same buffers, so views from dato and remitente last only until the next
// one, and their index must be below the count returned here.
unsigned LoteDatagramas::leer(Socket s) {
  Estado& e = *e_;
  for (unsigned i = 0; i < kLote; ++i) {
    e.vectores[i] = {e.datos.get() + i * e.tam, e.tam};
    std::memset(&e.cabeceras[i], 0, sizeof e.cabeceras[i]);
    e.cabeceras[i].msg_hdr.msg_iov = &e.vectores[i];
    e.cabeceras[i].msg_hdr.msg_iovlen = 1;
    e.cabeceras[i].msg_hdr.msg_name = &e.remitentes[i];
    // The kernel replaces this with the real address length, so it must be restored to full size
    // before every read.
    e.cabeceras[i].msg_hdr.msg_namelen = sizeof e.remitentes[i];
  }
  for (;;) {
    int n = ::recvmmsg(s, e.cabeceras.get(), kLote, MSG_DONTWAIT, nullptr);
    if (n >= 0) return static_cast<unsigned>(n);
    if (errno != EINTR) return 0;  // nothing queued, or an error the next ordinary read reports
  }
}

std::string_view LoteDatagramas::dato(unsigned i) const {
  // A datagram longer than the buffer is cut: msg_len is then what was copied.
  return {e_->datos.get() + i * e_->tam, std::min<size_t>(e_->cabeceras[i].msg_len, e_->tam)};
}

std::string_view LoteDatagramas::remitente(unsigned i) const {
  return {reinterpret_cast<const char*>(&e_->remitentes[i]), e_->cabeceras[i].msg_hdr.msg_namelen};
}

}  // namespace qvl::plataforma
#endif
