// The activity log: one JSON line per AI request in registro.jsonl, one summary line on
// standard output, and one event for the console.
#include "pasarela/interno.h"

#include "bitacora/bitacora.h"

#include <boost/url/parse.hpp>

namespace qvl::pasarela {

namespace {

std::string_view etiqueta(Desenlace d) {
  switch (d) {
    case Desenlace::avisado: return "aviso";
    case Desenlace::bloqueado: return "BLOQUEADO";
    case Desenlace::pendiente: case Desenlace::ok: case Desenlace::error: break;
  }
  return "ok";
}

std::string textoHallazgos(const std::map<std::string, int>& m) {
  if (m.empty()) return "sin datos sensibles";
  std::string t;
  for (const auto& [nombre, n] : m) {
    if (!t.empty()) t += ", ";
    t += nombre + "x" + std::to_string(n);
  }
  return t;
}

// Trims blanks and middle dots (U+00B7) at both ends, as left by an empty model name.
std::string_view recortarPuntos(std::string_view s) {
  static constexpr std::string_view kPunto = "\xC2\xB7";
  for (bool cambio = true; cambio && !s.empty();) {
    cambio = false;
    if (s.front() == ' ') s.remove_prefix(1), cambio = true;
    else if (s.substr(0, 2) == kPunto) s.remove_prefix(2), cambio = true;
    if (s.empty()) break;
    if (s.back() == ' ') s.remove_suffix(1), cambio = true;
    else if (s.size() >= 2 && s.substr(s.size() - 2) == kPunto) s.remove_suffix(2), cambio = true;
  }
  return s;
}

}  // namespace

std::string_view textoDesenlace(Desenlace d) {
  switch (d) {
    case Desenlace::ok: return "ok";
    case Desenlace::avisado: return "avisado";
    case Desenlace::bloqueado: return "bloqueado";
    case Desenlace::error: return "error";
    case Desenlace::pendiente: break;
  }
  return "";
}

std::string lineaRegistro(const Registro& r) {
  EscritorJSON j;
  j.abrirObjeto();
  j.miembro("app", r.App);
  j.miembro("caracteres", r.Caracteres);
  j.clave("datosSensibles");
  j.mapaEnteros(r.DatosSensibles);
  j.miembro("estado", r.Estado);
  j.miembro("hora", r.Hora);
  j.miembro("mensajes", r.Mensajes);
  j.miembro("metodo", r.Metodo);
  j.miembro("modelo", r.Modelo);
  j.miembro("modo", r.Modo);
  j.miembro("motivo", r.Motivo);
  j.miembro("resultado", textoDesenlace(r.Final));
  j.miembro("ruta", r.Ruta);
  j.miembro("tokensEntrada", r.TokensEntrada);
  j.miembro("tokensSalida", r.TokensSalida);
  j.cerrarObjeto();
  return j.soltar();
}

std::string lineaConsola(const Registro& r) {
  // The tool's name comes from a header and the model's from the body: a line feed in either
  // must not start a forged line.
  return "[" + r.Hora + "] " + std::string(etiqueta(r.Final)) + "  " + bitacora::SinControles(r.App) +
         " \xE2\x86\x92 " + bitacora::SinControles(r.Modelo) +
         "  (" + std::to_string(r.Mensajes) + " msg, " + std::to_string(r.Caracteres) + " car)  " +
         textoHallazgos(r.DatosSensibles);
}

std::string sitioDe(std::string_view upstream) {
  auto u = boost::urls::parse_uri_reference(upstream);
  if (!u || !u->has_authority()) return std::string(upstream);
  std::string host = u->host_address();
  return host.empty() ? std::string(upstream) : host;
}

namespace {
// The upstream is one of two fixed settings, so a thread keeps the host of the last one it saw
// instead of parsing the same URL for every request.
const std::string& sitioGuardado(const std::string& upstream) {
  thread_local std::string ultimo, sitio;
  if (ultimo != upstream || sitio.empty()) {
    sitio = sitioDe(upstream);
    ultimo = upstream;
  }
  return sitio;
}
}  // namespace

reporte::Evento eventoDe(const Registro& r, const Ajustes& a) {
  reporte::Evento e;
  e.Fecha = r.Hora;
  e.Sitio = sitioGuardado(r.Upstream.empty() ? a.upstreamAnthropic : r.Upstream);
  e.Origen = "pasarela";
  e.Accion = textoDesenlace(r.Final);
  e.Hallazgos = r.DatosSensibles;
  e.Motivos = std::string(recortarPuntos(Recortar(r.App + " \xC2\xB7 " + r.Modelo)));
  return e;
}

void anotar(Registro r, const Ajustes& a) {
  // The file's own writer, made on the first request and never destroyed: its thread may be
  // blocked on the disk when the process ends. Each request hands its lines over and goes on;
  // that thread alone writes the file, so lines of concurrent requests never mix.
  static bitacora::Fichero* fichero = new bitacora::Fichero(a.rutaRegistro, a.dirDatos);
  fichero->Anotar(lineaRegistro(r));
  bitacora::Salida(lineaConsola(r));
  // Requests that reached no decision are no activity for the console.
  if (r.Final == Desenlace::ok || r.Final == Desenlace::avisado || r.Final == Desenlace::bloqueado)
    reporte::Encolar(eventoDe(r, a));
}

}  // namespace qvl::pasarela
