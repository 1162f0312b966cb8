// The values the company never wants reported: excepciones.txt in the data directory (re-read
// when it changes), QVL_EXCEPCIONES (read once at start) and the policy's "excepciones".
#include "config/config.h"

#include "config/interno.h"
#include "detectar/detectar.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace qvl::config {
namespace {

// A list of values, not a data set: a file beyond this is not read, and the values it gave
// before stay in force.
constexpr uintmax_t kMaxFichero = 4 * 1024 * 1024;

// What the file looked like when it was last read; a change of either reads it again.
struct Sello {
  bool existe = false;
  std::filesystem::file_time_type cuando{};
  uintmax_t bytes = 0;
  bool operator==(const Sello&) const = default;
};

Sello sellar(const std::string& ruta) {
  std::error_code ec;
  Sello s;
  s.bytes = std::filesystem::file_size(ruta, ec);
  if (ec) return {};
  s.cuando = std::filesystem::last_write_time(ruta, ec);
  if (ec) return {};
  s.existe = true;
  return s;
}

struct Fuente {
  std::mutex m;
  std::string ruta;
  std::vector<std::string> entorno;
  Sello sello;
  std::vector<std::string> delFichero;
  std::shared_ptr<const Politica> politica;
  std::shared_ptr<const detectar::Excepciones> vigentes;
};

Fuente& fuente() {
  static Fuente* f = new Fuente;  // used by every analysis until the process ends
  return *f;
}

std::shared_ptr<const detectar::Excepciones> vigentes() {
  Fuente& f = fuente();
  const Sello sello = sellar(f.ruta);
  std::shared_ptr<const Politica> politica = Vigente();
  std::lock_guard l(f.m);
  if (f.vigentes && sello == f.sello && politica == f.politica) return f.vigentes;
  if (!(sello == f.sello)) {
    if (!sello.existe) {
      f.delFichero.clear();
    } else if (sello.bytes <= kMaxFichero) {
      // A file that cannot be read now keeps the values read before; the next change retries.
      if (Resultado<std::string> texto = LeerFichero(f.ruta)) f.delFichero = lineasExcepciones(*texto);
    }
    f.sello = sello;
  }
  f.politica = politica;
  std::vector<std::string> todas = f.entorno;
  todas.insert(todas.end(), f.delFichero.begin(), f.delFichero.end());
  todas.insert(todas.end(), politica->Excepciones.begin(), politica->Excepciones.end());
  f.vigentes = std::make_shared<const detectar::Excepciones>(detectar::CrearExcepciones(todas));
  return f.vigentes;
}

// The values of `texto` split at `separador`, blanks trimmed, empty ones (and, for a file,
// comment lines) left out.
std::vector<std::string> valores(std::string_view texto, char separador, bool comentarios) {
  std::vector<std::string> r;
  while (!texto.empty()) {
    const size_t fin = texto.find(separador);
    std::string_view v = Recortar(texto.substr(0, fin));
    texto.remove_prefix(fin == std::string_view::npos ? texto.size() : fin + 1);
    if (!v.empty() && !(comentarios && v.front() == '#')) r.emplace_back(v);
  }
  return r;
}

}  // namespace

std::vector<std::string> lineasExcepciones(std::string_view texto) { return valores(texto, '\n', true); }

std::vector<std::string> listaExcepciones(std::string_view entorno) { return valores(entorno, ',', false); }

void usarExcepciones(const std::string& directorio, std::string_view entorno) {
  Fuente& f = fuente();
  {
    std::lock_guard l(f.m);
    f.ruta = directorio + "/excepciones.txt";
    f.entorno = listaExcepciones(entorno);
    f.sello = {};
    f.delFichero.clear();
    f.vigentes.reset();
  }
  detectar::UsarExcepciones(vigentes);
}

std::shared_ptr<const detectar::Excepciones> ExcepcionesVigentes() { return vigentes(); }

}  // namespace qvl::config
