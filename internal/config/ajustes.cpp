// Agent settings: console address and key, machine identifier and display name, from the
// environment and the agent configuration file.
#include "config/config.h"

#include "config/interno.h"

#include "comun/plataforma.h"
#include "comun/utf8.h"

#include <filesystem>
#include <system_error>

namespace qvl::config {

std::string primero(std::initializer_list<std::string_view> candidatos) {
  for (std::string_view c : candidatos)
    if (!c.empty()) return std::string(c);
  return "";
}

std::string hostname() { return primero({NombreHost(), "equipo"}); }

std::string machineIDDe(const std::vector<std::string>& rutas, const std::string& host) {
  for (const std::string& ruta : rutas) {
    Resultado<std::string> datos = LeerFichero(ruta);
    if (!datos) continue;
    std::string_view id = Recortar(*datos);
    if (!id.empty()) return std::string(id.substr(0, 40));
  }
  return host;
}

std::string machineID() {
  return machineIDDe(plataforma::RutasIdMaquina(), hostname());
}

std::string rutaConf() {
  std::string ruta = Entorno("QVL_AGENTE_CONF");
  if (!ruta.empty()) return ruta;
  std::string casa = DirectorioCasa();
  if (casa.empty()) return "";
  return casa + plataforma::kSeparadorRuta + ".quelvia-agente.json";
}

namespace {
// A text member, or "" when absent, null or of another type (the agent keeps using the other
// keys of a file that someone edited by hand).
std::string textoOVacio(const boost::json::object& o, std::string_view k) {
  const boost::json::value* v = BuscarClave(o, k);
  return v && v->is_string() ? TextoJSON(v->get_string()) : std::string();
}
}  // namespace

FicheroConf leerFicheroConf(const std::string& ruta) {
  FicheroConf f;
  if (ruta.empty()) return f;
  Resultado<std::string> datos = LeerFichero(ruta);
  if (!datos) {
    // A missing file is the ordinary unconfigured machine; one that is there but cannot be
    // opened (permissions, a directory) is worth telling about.
    std::error_code ec;
    if (std::filesystem::exists(ruta, ec) || ec) f.problema = datos.error();
    return f;
  }
  Resultado<boost::json::value> json = LeerJSON(utf8::SinMarcaOrden(*datos));
  if (!json) {
    f.problema = json.error();
    return f;
  }
  // null decodes as an empty record, as a record decoder takes it.
  if (!json->is_object()) {
    if (!json->is_null()) f.problema = "no es un objeto JSON";
    return f;
  }
  const boost::json::object& o = json->get_object();
  f.url = textoOVacio(o, "url");
  f.clave = textoOVacio(o, "clave");
  f.equipo = textoOVacio(o, "equipo");
  f.nombreEquipo = textoOVacio(o, "nombreEquipo");
  return f;
}

std::optional<Agente> Cargar(std::string* aviso) {
  std::string url = Entorno("QVL_CONSOLA_URL");
  std::string clave = Entorno("QVL_CLAVE");
  FicheroConf f;
  // With both variables set the file is not even opened.
  if (url.empty() || clave.empty()) {
    const std::string ruta = rutaConf();
    f = leerFicheroConf(ruta);
    if (aviso && !f.problema.empty())
      *aviso = "Aviso: se ignora el fichero de configuraci\xC3\xB3n " + ruta + " (" + f.problema + ").";
  }
  if (url.empty()) url = f.url;
  if (clave.empty()) clave = f.clave;
  if (url.empty() || clave.empty()) return std::nullopt;

  Agente a;
  a.Equipo = primero({Entorno("QVL_EQUIPO"), f.equipo});
  if (a.Equipo.empty()) a.Equipo = machineID();
  a.NombreEquipo = primero({Entorno("QVL_NOMBRE_EQUIPO"), f.nombreEquipo});
  if (a.NombreEquipo.empty()) a.NombreEquipo = hostname();
  while (!url.empty() && url.back() == '/') url.pop_back();
  a.URL = url;
  a.Clave = clave;
  return a;
}

}  // namespace qvl::config
