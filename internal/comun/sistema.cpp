// Time, environment, home directory, host name, files and console lines.
#include "comun/comun.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace qvl {

std::string MarcaTiempo(int64_t segundosUnix) {
  std::time_t t = static_cast<std::time_t>(segundosUnix);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string MarcaTiempo() {
  using namespace std::chrono;
  return MarcaTiempo(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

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
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir)
    return res->pw_dir;
  return "";
}

std::string NombreHost() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string DirectorioDatos() {
  std::string d = Entorno("QVL_DIR");
  if (!d.empty()) return d;
  std::string casa = DirectorioCasa();
  if (casa.empty()) return ".quelvia-pasarela";
  return casa + "/.quelvia-pasarela";
}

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
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fallo("mkdir " + dir + ": no es un directorio");
  return {};
}

namespace {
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
  if (fd < 0 && errno == ENOENT && !dir.empty() && CrearDirectorio(dir))
    fd = ::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fallo("open " + ruta + ": " + std::strerror(errno));
  std::string buf;
  buf.reserve(linea.size() + 1);
  buf.append(linea);
  buf.push_back('\n');
  bool ok = escribirTodo(fd, buf.data(), buf.size());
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
