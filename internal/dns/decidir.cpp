// What the filter does with a looked-up name: its class under the policy, and whether the
// mode in force and the allowed lists let it through.
#include "dns/interno.h"

#include "catalogo/catalogo.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

namespace qvl::dns {

using catalogo::EnLista;

std::string_view clasificarDominio(const config::Politica& pol, std::string_view nombre) {
  // The policy's exclusions override the catalogues; its additions only reach names that the
  // catalogues leave out.
  if (EnLista(nombre, pol.APIno) || EnLista(nombre, pol.NoIA)) return {};
  if (std::string_view clase = catalogo::Clasificar(nombre); !clase.empty()) return clase;
  if (EnLista(nombre, pol.APIia)) return catalogo::kClaseAPI;
  if (EnLista(nombre, pol.SitiosIA)) return catalogo::kClaseWeb;
  return {};
}

const config::ModoEscrito& modoActual(const config::Politica& pol, const Ajustes& a) {
  return pol.Modo.vacio() ? a.modoLocal : pol.Modo;
}

namespace {

// One line of permitidas.txt as a line reader with a 64 KiB buffer takes it: longer lines
// end the reading.
constexpr size_t kLineaMax = 65535;

void anadirLinea(std::string_view linea, std::vector<std::string>& lista) {
  if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
  linea = Recortar(linea);
  if (linea.empty() || linea.front() == '#') return;
  lista.emplace_back(linea);  // a comment after a pattern is part of it
}

struct Fichero {
  std::FILE* f;
  explicit Fichero(const std::string& ruta) : f(std::fopen(ruta.c_str(), "rb")) {}
  ~Fichero() {
    if (f) std::fclose(f);
  }
  Fichero(const Fichero&) = delete;
  Fichero& operator=(const Fichero&) = delete;
};

}  // namespace

bool leerPermitidas(std::string_view texto, std::vector<std::string>& lista) {
  while (!texto.empty()) {
    size_t fin = texto.find('\n');
    std::string_view linea = texto.substr(0, fin);
    if (linea.size() > kLineaMax) return false;
    anadirLinea(linea, lista);
    if (fin == std::string_view::npos) break;
    texto.remove_prefix(fin + 1);
  }
  return true;
}

std::vector<std::string> permitidasLocal(const std::vector<std::string>& base,
                                         const std::string& dir) {
  std::vector<std::string> lista = base;
  Fichero f(dir + "/permitidas.txt");
  if (!f.f) return lista;  // missing or unreadable: no local entries
  // Read in blocks and hand over whole lines: the file may be large, and what is held back is
  // never more than one line, itself capped.
  std::string pendiente;
  char bloque[16384];
  while (size_t n = std::fread(bloque, 1, sizeof bloque, f.f)) {
    pendiente.append(bloque, n);
    size_t fin = pendiente.rfind('\n');
    if (fin == std::string::npos) {
      if (pendiente.size() > kLineaMax) return lista;
      continue;
    }
    if (!leerPermitidas(std::string_view(pendiente).substr(0, fin + 1), lista)) return lista;
    pendiente.erase(0, fin + 1);
  }
  leerPermitidas(pendiente, lista);
  return lista;
}

namespace {

namespace fs = std::filesystem;

// What tells one version of the file from the next without reading it.
struct Huella {
  fs::file_time_type hora;
  uintmax_t tamano = 0;
  bool operator==(const Huella&) const = default;
};

// A file changed this shortly before it was read may change again within the same tick of the
// file system's clock and keep its time stamp; such a reading is not kept for the next lookup.
constexpr std::chrono::seconds kReciente{2};

struct UltimaLectura {
  std::mutex m;
  std::string dir;
  std::optional<Huella> huella;  // none: read again next time
  std::shared_ptr<const std::vector<std::string>> lista;
};

}  // namespace

std::shared_ptr<const std::vector<std::string>> permitidasFichero(const std::string& dir) {
  static UltimaLectura u;
  static const auto vacia = std::make_shared<const std::vector<std::string>>();
  // The data directory is UTF-8 text on every platform.
  const std::string ruta = dir + "/permitidas.txt";
  const fs::path p(std::u8string(ruta.begin(), ruta.end()));
  std::error_code ec;
  Huella h;
  h.hora = fs::last_write_time(p, ec);
  if (!ec) h.tamano = fs::file_size(p, ec);
  std::lock_guard l(u.m);
  if (ec) {  // missing or unreadable: no local entries
    u.lista.reset();
    return vacia;
  }
  if (u.lista && u.huella == h && u.dir == dir) return u.lista;
  u.lista = std::make_shared<const std::vector<std::string>>(permitidasLocal({}, dir));
  u.dir = dir;
  u.huella = h;
  if (fs::file_time_type::clock::now() - h.hora < kReciente) u.huella.reset();
  return u.lista;
}

Decision decidir(const config::Politica& pol, const Ajustes& a, std::string_view nombre) {
  std::string_view clase = clasificarDominio(pol, nombre);
  if (clase.empty()) return {clase, kIgnorar};
  // Only "bloquear", exactly, restrains anything; the allowed lists matter only then. The local
  // file is looked at now, so that an edit applies to the next lookup, but read again only
  // when it has changed. The lists held in memory are tried first.
  if (modoActual(pol, a).modo == config::Modo::bloquear && !EnLista(nombre, a.permitidas) &&
      !EnLista(nombre, pol.Permitidas) && !EnLista(nombre, *permitidasFichero(a.dirDatos)))
    return {clase, kBloqueado};
  return {clase, kPermitido};
}

}  // namespace qvl::dns
