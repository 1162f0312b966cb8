// The setup command: options, the configuration file, and the credential test.
#include "configurar.h"

#include "comun/plataforma.h"
#include "comun/utf8.h"
#include "config/consola.h"
#include "config/interno.h"
#include "opciones.h"

#include <boost/url.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace qvl::agente {

namespace {

// Customer keys are issued with this prefix; shown in the help text only, never checked.
constexpr const char* kPrefijoClave = "qvl_";

std::string sinBarrasFinales(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool empiezaPor(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The file as kept by -comprobar: every occurrence of the three keys must be text (or null).
Resultado<std::vector<std::string>> leerConf(const std::string& ruta) {
  Resultado<std::string> datos = LeerFichero(ruta);
  if (!datos) return Fallo(datos.error());
  Resultado<boost::json::value> json = LeerJSON(utf8::SinMarcaOrden(*datos));
  if (!json) return Fallo(json.error());
  std::vector<std::string> campos(3);
  if (json->is_null()) return campos;
  if (!json->is_object()) return Fallo("no es un objeto JSON");
  const char* claves[] = {"url", "clave", "nombreEquipo"};
  for (const auto& m : json->get_object())
    for (int k = 0; k < 3; ++k) {
      if (!IgualesSinCaso(m.key(), claves[k]) || m.value().is_null()) continue;
      if (!m.value().is_string()) return Fallo(std::string("tipo incorrecto en ") + claves[k]);
      campos[k] = TextoJSON(m.value().get_string());
    }
  return campos;
}

}  // namespace

std::string textoConf(const std::string& url, const std::string& clave, const std::string& nombre) {
  std::string t = "{\n  \"url\": " + CadenaJSON(url) + ",\n  \"clave\": " + CadenaJSON(clave);
  if (!nombre.empty()) t += ",\n  \"nombreEquipo\": " + CadenaJSON(nombre);
  t += "\n}";
  return t;
}

Resultado<void> escribirConf(const std::string& ruta, const std::string& url,
                             const std::string& clave, const std::string& nombre) {
  std::string carpeta = std::filesystem::path(ruta).parent_path().string();
  if (!carpeta.empty())
    if (Resultado<void> r = CrearDirectorio(carpeta); !r) return r;
  std::string tmp = ruta + ".tmp";
  if (Resultado<void> r = plataforma::EscribirSoloDueno(tmp, textoConf(url, clave, nombre)); !r)
    return r;
  if (Resultado<void> r = plataforma::Reemplazar(tmp, ruta); !r) return r;
  return {};
}

int comprobarClave(const std::string& url, const std::string& clave) {
  std::string destino = url + "/api/ingesta/config";
  boost::system::result<boost::urls::url_view> u = boost::urls::parse_uri_reference(destino);
  if (!u) {
    LineaError("Dirección de consola no válida: " + u.error().message());
    return 2;
  }
  auto noContacta = [&](const std::string& motivo) {
    LineaSalida("No se pudo contactar con la consola " + url + ": " + motivo);
    return 4;
  };
  std::string esquema = Minusculas(u->scheme());
  if (esquema != "http" && esquema != "https")
    return noContacta("esquema de protocolo no admitido " + Citar(u->scheme()));

  config::ClienteConsola cliente(config::kTiempoConsola);
  config::Intercambio r = cliente.Obtener(destino, clave, 0);
  if (!r.redireccion.empty())
    LineaError("La consola redirige a " + r.redireccion +
               ", otro origen: no se sigue la redirección y la clave no se comprueba allí.");
  if (!r.respondio) return noContacta(r.tiempoAgotado ? "no responde (tiempo agotado)" : r.error);
  if (r.estado == 200) {
    LineaSalida("Clave correcta: el equipo quedará vinculado a la consola.");
    return 0;
  }
  if (r.estado == 401 || r.estado == 403) {
    LineaSalida("La consola no reconoce la clave del cliente (¿está bien copiada?).");
    return 3;
  }
  LineaSalida("La consola respondió " + std::to_string(r.estado) + ".");
  return 4;
}

int configurar(const std::vector<std::string>& args) {
  std::string fichero, consola, clave, nombre;
  bool comprobar = false;
  const std::vector<Opcion> opciones = {
      {"fichero", "ruta del fichero de configuración (agente.json)", &fichero, nullptr},
      {"consola", "dirección de la consola (https://...)", &consola, nullptr},
      {"clave", std::string("clave del cliente (") + kPrefijoClave + "...)", &clave, nullptr},
      {"nombre", "nombre del equipo en el panel (opcional)", &nombre, nullptr},
      {"comprobar", "no escribe nada: comprueba la configuración guardada", nullptr, &comprobar},
  };
  std::vector<std::string> resto;  // arguments after the options are ignored
  if (!AnalizarOpciones("configurar", opciones, args, resto, LineaError)) return 2;
  if (fichero.empty()) {
    LineaError("Falta -fichero.");
    return 2;
  }

  std::string url, llave;
  if (comprobar) {
    Resultado<std::vector<std::string>> conf = leerConf(fichero);
    if (!conf) {
      LineaError("No se puede leer " + fichero);
      return 2;
    }
    url = (*conf)[0];
    llave = (*conf)[1];
  } else {
    url = sinBarrasFinales(std::string(Recortar(consola)));
    llave = std::string(Recortar(clave));
    std::string nombreEquipo(Recortar(nombre));
    if (!llave.empty() && url.empty()) {
      LineaError("Con clave hace falta también la dirección de la consola.");
      return 2;
    }
    if (!url.empty() && !empiezaPor(url, "http://") && !empiezaPor(url, "https://"))
      url = "https://" + url;
    if (Resultado<void> r = escribirConf(fichero, url, llave, nombreEquipo); !r) {
      LineaError("No se pudo guardar la configuración: " + r.error());
      return 2;
    }
    LineaSalida("Configuración guardada en " + fichero);
  }
  if (llave.empty()) return 0;
  return comprobarClave(url, llave);
}

}  // namespace qvl::agente
