// The document service: routing by exact path, the plain-text error answers, the calls into
// the documents unit and the header fields they fill. Every answer carries the cross-origin
// fields, errors included, so that browser code can read the status and the message.
#include "pasarela/qvl.h"

#include "comun/comun.h"
#include "comun/plataforma.h"
#include "documentos/documentos.h"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>

namespace qvl::pasarela {

namespace {

constexpr std::string_view kSalud = "/qvl/salud";
constexpr std::string_view kLeer = "/qvl/leer";
constexpr std::string_view kTapar = "/qvl/tapar";

// The decoded path of a request target (origin form or absolute form). A target whose path
// has a broken escape is compared as received: it then matches no route and gets 404.
std::string rutaDe(std::string_view destino) {
  std::string_view parte = destino.substr(0, destino.find('?'));
  if (!parte.empty() && parte.front() == '/') {
    auto pct = boost::urls::make_pct_string_view(parte);
    return pct ? pct->decode() : std::string(parte);
  }
  auto url = boost::urls::parse_absolute_uri(destino);
  return url ? std::string(url->path()) : std::string(parte);
}

// The first value of the query parameter "nombre", decoded as a form ('+' is a blank). The
// query is parsed as part of a relative reference: Boost.URL 1.81's parse_query on a bare
// query reads the last value past the end of its input.
std::string nombreEnConsulta(std::string_view destino) {
  auto q = destino.find('?');
  if (q == std::string_view::npos) return {};
  std::string consulta(destino.substr(q));
  auto ref = boost::urls::parse_relative_ref(consulta);
  if (!ref) return {};
  for (auto p : ref->params()) {
    if (p.key == "nombre") return p.value;
  }
  return {};
}

// The name only chooses the format; it is never used as a path.
std::string nombreFichero(const PeticionQVL& pet) {
  auto cabecera = pet["X-QVL-Filename"];
  if (!cabecera.empty()) return std::string(cabecera);
  return nombreEnConsulta(pet.target());
}

bool esPDF(std::string_view nombre) { return documentos::FormatoDe(nombre) == documentos::Formato::pdf; }

RespuestaQVL empezar(const PeticionQVL& pet, http::status estado) {
  RespuestaQVL res{estado, pet.version()};
  res.keep_alive(pet.keep_alive());
  corsQVL(res, pet);
  return res;
}

void terminar(RespuestaQVL& res, http::status estado, std::string_view tipo, std::string cuerpo) {
  res.result(estado);
  res.set(http::field::content_type, tipo);
  res.body() = std::move(cuerpo);
  res.prepare_payload();
}

// Plain-text error answer; fields set before it (cross-origin, X-Qvl-Soportado) stay.
void fallar(RespuestaQVL& res, http::status estado, std::string_view mensaje) {
  res.set("X-Content-Type-Options", "nosniff");
  std::string cuerpo(mensaje);
  cuerpo.push_back('\n');
  terminar(res, estado, "text/plain; charset=utf-8", std::move(cuerpo));
}

void salud(RespuestaQVL& res) {
  EscritorJSON j;
  j.abrirObjeto();
  j.miembro("ok", true);
  j.miembro("servicio", "quelvia-agente");
  j.cerrarObjeto();
  terminar(res, http::status::ok, "application/json", j.soltar());
}

void noProcesado(RespuestaQVL& res, bool pdf) {
  res.set(kCabSoportado, "false");
  fallar(res, http::status::unprocessable_entity,
         pdf ? "no se pudo procesar el PDF" : "no se pudo procesar el documento");
}

void leer(RespuestaQVL& res, const std::string& nombre, std::string_view datos) {
  if (!esPDF(nombre)) {
    res.set(kCabSoportado, "false");
    return fallar(res, http::status::unsupported_media_type, "solo PDF");
  }
  std::string texto;
  try {
    texto = documentos::LeerPDF(datos);
  } catch (const std::exception&) {
    // Reading never fails short of memory, which a hostile file may exhaust: that is this
    // document's failure, never the connection's.
    return noProcesado(res, true);
  }
  res.set(kCabSoportado, "true");
  terminar(res, http::status::ok, "text/plain; charset=utf-8", std::move(texto));
}

void tapar(RespuestaQVL& res, const std::string& nombre, std::string_view datos) {
  const bool pdf = esPDF(nombre);
  auto r = documentos::Tapar(nombre, datos);
  if (!r) return noProcesado(res, pdf);
  if (r->estado == documentos::Estado::noSoportado) {
    res.set(kCabSoportado, "false");
    return fallar(res, http::status::unsupported_media_type, "formato no soportado por el tapador");
  }
  res.set(kCabSoportado, "true");
  if (pdf) res.set(kCabLeido, r->estado == documentos::Estado::sinTexto ? "false" : "true");
  ponerDesglose(res, r->desglose);
  terminar(res, http::status::ok, pdf ? "application/pdf" : "application/octet-stream",
           std::move(r->datos));
}

void ilegible(RespuestaQVL& res) { fallar(res, http::status::bad_request, "no se pudo leer el fichero"); }

void demasiadoGrande(RespuestaQVL& res) {
  fallar(res, http::status::payload_too_large, "el fichero supera el límite de 25 MiB");
}

// As many documents in work as the machine has cores: more at once would only share the same
// processors, while each one holds its memory the whole time. A handful more may wait.
constexpr std::chrono::milliseconds kEsperaTurno{5000};

Turnos& turnos() {
  static Turnos* t = [] {
    const unsigned nucleos = std::max(2u, plataforma::Nucleos());
    return new Turnos(nucleos, 4 * nucleos);
  }();
  return *t;
}

// A place among the documents in work, given back when the work is done.
class Turno {
 public:
  Turno() : tomado_(turnos().tomar(kEsperaTurno)) {}
  ~Turno() {
    if (tomado_) turnos().soltar();
  }
  Turno(const Turno&) = delete;
  Turno& operator=(const Turno&) = delete;
  explicit operator bool() const { return tomado_; }

 private:
  bool tomado_;
};

void ocupado(RespuestaQVL& res) {
  res.set(http::field::retry_after, "1");
  fallar(res, http::status::service_unavailable, "demasiados documentos a la vez; int\xC3\xA9ntalo de nuevo");
}

// Runs the document work, one of a bounded number at once.
void procesar(RespuestaQVL& res, std::string_view ruta, const PeticionQVL& pet) {
  const std::string& datos = pet.body();
  if (datos.size() > kLimiteSubida) return demasiadoGrande(res);
  Turno turno;
  if (!turno) return ocupado(res);
  std::string nombre = nombreFichero(pet);
  if (ruta == kLeer) leer(res, nombre, datos);
  else tapar(res, nombre, datos);
}

bool esSubida(std::string_view ruta) { return ruta == kLeer || ruta == kTapar; }

}  // namespace

Turnos::Turnos(unsigned plazas, unsigned cola) : libres_(plazas), cola_(cola) {}

bool Turnos::tomar(std::chrono::milliseconds espera) {
  std::unique_lock l(m_);
  if (libres_ == 0) {
    if (esperando_ >= cola_) return false;
    ++esperando_;
    const bool llego = cv_.wait_for(l, espera, [&] { return libres_ > 0; });
    --esperando_;
    if (!llego) return false;
  }
  --libres_;
  return true;
}

void Turnos::soltar() {
  {
    std::lock_guard l(m_);
    ++libres_;
  }
  cv_.notify_one();
}

unsigned Turnos::esperando() {
  std::lock_guard l(m_);
  return esperando_;
}

bool EsRutaQVL(std::string_view destino) { return rutaDe(destino).starts_with("/qvl/"); }

RespuestaQVL manejarQVL(const PeticionQVL& pet) {
  RespuestaQVL res = empezar(pet, http::status::no_content);
  // A 204 carries neither a body nor a Content-Length field.
  if (pet.method_string() == "OPTIONS") return res;
  std::string ruta = rutaDe(pet.target());
  if (ruta == kSalud) {
    salud(res);
  } else if (!esSubida(ruta)) {
    fallar(res, http::status::not_found, "404 page not found");
  } else if (pet.method_string() != "POST") {
    fallar(res, http::status::method_not_allowed, "usa POST");
  } else {
    procesar(res, ruta, pet);
  }
  return res;
}

namespace {

// The answer to a request whose body was not read whole: an upload gets `fallo`; routes that
// take no document answer as usual, since their body is never looked at. Either way what is
// left of the body cannot be found on the connection, so it carries no other request.
RespuestaQVL cuerpoSinLeer(const PeticionQVL& pet, http::status estado, void (*fallo)(RespuestaQVL&)) {
  std::string ruta = rutaDe(pet.target());
  bool subida = pet.method_string() == "POST" && esSubida(ruta);
  RespuestaQVL res = subida ? empezar(pet, estado) : manejarQVL(pet);
  if (subida) fallo(res);
  res.keep_alive(false);
  return res;
}

}  // namespace

RespuestaQVL qvlDemasiadoGrande(const PeticionQVL& pet) {
  return cuerpoSinLeer(pet, http::status::payload_too_large, demasiadoGrande);
}

RespuestaQVL qvlIlegible(const PeticionQVL& pet) {
  return cuerpoSinLeer(pet, http::status::bad_request, ilegible);
}

// ---- header fields ----

namespace {

// Narrower than RFC 3986's pchar: the sub-delimiters ! ' ( ) * , ; are encoded too, so that
// the value survives any reader that splits header values on commas or semicolons.
constexpr boost::urls::grammar::lut_chars kSegmento(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~$&+:=@");

}  // namespace

void corsQVL(RespuestaQVL& res, const PeticionQVL& pet) {
  boost::beast::string_view origen = pet[http::field::origin];
  res.set("Access-Control-Allow-Origin", origen.empty() ? "*" : origen);
  res.set("Vary", "Origin");
  res.set("Access-Control-Allow-Methods", "POST, GET, OPTIONS");
  res.set("Access-Control-Allow-Headers", "Content-Type, X-QVL-Filename");
  res.set("Access-Control-Allow-Private-Network", "true");
  res.set("Access-Control-Expose-Headers",
          "X-QVL-Tapados, X-QVL-Soportado, X-QVL-Leido, X-QVL-Desglose");
}

std::string segmentoRuta(std::string_view texto) {
  // Default options: upper-case hexadecimal digits, blanks as %20.
  return boost::urls::encode(texto, kSegmento);
}

void ponerDesglose(RespuestaQVL& res, const std::map<std::string, int>& desglose) {
  int64_t total = 0;
  for (const auto& [nombre, cuenta] : desglose) total += cuenta;
  res.set(kCabTapados, std::to_string(total));
  if (total < 1) return;
  EscritorJSON j;
  j.mapaEnteros(desglose);
  res.set(kCabDesglose, segmentoRuta(j.texto()));
}

}  // namespace qvl::pasarela
