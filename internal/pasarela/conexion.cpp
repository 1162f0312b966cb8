// One connection of the gateway, from its first byte to its close (see conexion.h). Everything
// runs on the connection's strand, the answer included.
#include "pasarela/conexion.h"

#include "pasarela/qvl.h"
#include "pasarela/salida.h"

#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

namespace qvl::pasarela {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Reloj = std::chrono::steady_clock;

namespace {

// The whole head of a request, request line included. Beast's default of 8 KiB refuses the long
// tokens and cookies some tools send.
constexpr uint32_t kLimiteCabeceras = 1 << 20;
// Header fields of one request. The AI tools' SDKs send 10 to 30 (content type, key, version
// and beta flags, a dozen X-Stainless-* fields, user agent); 100, as Apache allows, leaves room
// for a few more without letting a head of tiny fields cost the relay time and memory.
constexpr size_t kCamposMax = 100;
// Before closing a connection whose request was not read to its end, the client gets this long
// to take the answer; closing at once could reset the connection and lose the answer with it.
constexpr auto kEsperaCierre = std::chrono::milliseconds(500);
constexpr size_t kDescarteMax = 8 << 20;
// Beast reads into the free room of the buffer; with its default start of 512 bytes a 10 KiB
// request took twenty reads. This much every connection has without counting against the
// bytes held; a larger head counts.
constexpr size_t kBufferLectura = 64 << 10;
// Refused connections being closed may go this far past the bound on connections; beyond it a
// new connection is closed at once, without an answer.
constexpr uint64_t kCierresMax = 64;

constexpr std::string_view kSigue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kSinConexiones =
    "la pasarela tiene demasiadas conexiones abiertas; int\xC3\xA9ntalo de nuevo";
constexpr std::string_view kSinBytes =
    "la pasarela tiene demasiados datos de peticiones en memoria; int\xC3\xA9ntalo de nuevo";
constexpr std::string_view kSinTurno =
    "la pasarela tiene demasiadas peticiones en curso; int\xC3\xA9ntalo de nuevo";

bool errorDeProtocolo(const beast::error_code& ec) {
  return ec.category() == beast::http::make_error_code(http::error::bad_method).category();
}

// Whether a head is past what the gateway reads: more bytes than kLimiteCabeceras, all of it
// counted (Beast's own limit leaves the request line out), or more fields than kCamposMax.
bool cabezaExcesiva(const http::request_parser<http::string_body>& p, size_t bytes) {
  if (bytes > kLimiteCabeceras) return true;
  size_t campos = 0;
  for (auto it = p.get().begin(); it != p.get().end(); ++it)
    if (++campos > kCamposMax) return true;
  return false;
}

}  // namespace

class Conexion : public std::enable_shared_from_this<Conexion> {
 public:
  Conexion(Contexto& c, tcp::socket s) : c_(c), s_(std::move(s)), t_(s_.get_executor()) {
    c_.abiertas_.fetch_add(1, std::memory_order_relaxed);
  }

  ~Conexion() {
    deslistar();
    c_.bytes.soltar(cargado_);
    c_.abiertas_.fetch_sub(1, std::memory_order_relaxed);
  }

  void empezar() {
    // Heads and chunks go out as separate small writes; Nagle's algorithm would hold each one
    // back until the client's delayed acknowledgement, some 40 ms per answer and streamed event.
    beast::error_code ec;
    s_.set_option(tcp::no_delay(true), ec);
    // The answering threads' writes must never block (Salida).
    s_.non_blocking(true, ec);
    if (ec) return fin();
    buf_.reserve(kBufferLectura);
    esperar();
  }

  // Answers `respuesta` (whole bytes that close the connection) before reading anything.
  void rechazar(std::string respuesta) { responderYCerrar(std::move(respuesta)); }

  // Closes the connection if it still waits for a request or reads its head.
  void reclamar() {
    if (fase_ != Fase::esperando && fase_ != Fase::cabeza) return;
    corte_ = Corte::reclamo;
    fin();
  }

 private:
  enum class Fase { esperando, cabeza, cuerpo, respondiendo, cerrando };
  enum class Corte { ninguno, plazo, reclamo };

  // ---- reading a request ----------------------------------------------------------------------

  void esperar() {
    p_.emplace();
    p_->header_limit(kLimiteCabeceras);
    // The limit depends on the target, known only after the head: Beast would otherwise refuse
    // a declared length above its default while reading the head.
    p_->body_limit(boost::none);
    cabeza_ = 0;
    leidos_ = 0;
    reserva_ = 0;
    grande_ = false;
    cortado_ = false;
    ruta_.reset();
    corte_ = Corte::ninguno;
    fase_ = Fase::esperando;
    inicio_ = Reloj::now();
    listar();
    if (buf_.size() > 0) {
      fase_ = Fase::cabeza;  // the next request came with the last one
      leidos_ = buf_.size();
    }
    seguir();
  }

  // Parses what the buffer holds; reads more when the request is not complete yet.
  void seguir() {
    beast::error_code ec;
    while (buf_.size() > 0 && !p_->is_done()) {
      const bool enCabeza = !p_->is_header_done();
      const size_t n = p_->put(buf_.data(), ec);
      buf_.consume(n);
      if (enCabeza) cabeza_ += n;
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) return alFallar(ec);
      if (enCabeza && p_->is_header_done() && !alTenerCabeza()) return;
      if (n == 0) break;
    }
    if (p_->is_done()) return alTenerPeticion();
    if (!cargar()) return responderYCerrar(ocupado(p_->is_header_done() ? &p_->get() : nullptr, kSinBytes));
    leer();
  }

  void leer() {
    vigilar();
    const size_t n = beast::read_size(buf_, 65536);
    s_.async_read_some(buf_.prepare(n), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->alLeer(ec, n);
    });
  }

  void alLeer(beast::error_code ec, size_t n) {
    if (fase_ == Fase::cerrando) return fin();
    if (ec == asio::error::eof) return alFinDelFlujo();
    if (ec) return alFallar(ec);
    buf_.commit(n);
    leidos_ += n;
    if (fase_ == Fase::esperando) {
      fase_ = Fase::cabeza;
      inicio_ = Reloj::now();
    }
    seguir();
  }

  // The client closed its side: a request it had begun is complete only if its end was known.
  void alFinDelFlujo() {
    if (fase_ == Fase::esperando || !p_->got_some()) return cerrar();
    beast::error_code ec;
    p_->put_eof(ec);
    if (!ec && p_->is_done()) return alTenerPeticion();
    alFallar(ec ? ec : beast::error_code(http::error::partial_message));
  }

  void alFallar(const beast::error_code& ec) {
    if (fase_ == Fase::esperando || corte_ == Corte::reclamo) return cerrar();
    if (!p_->is_header_done()) {
      if (corte_ == Corte::plazo) return responderYCerrar(textoSimple(http::status::request_timeout));
      if (ec == http::error::header_limit)
        return responderYCerrar(textoSimple(http::status::request_header_fields_too_large));
      if (errorDeProtocolo(ec)) return responderYCerrar(textoSimple(http::status::bad_request));
      return cerrar();
    }
    // A body cut by a read error (a time-out among them) is still answered: an AI request is
    // inspected and forwarded as far as it came, an upload is refused.
    if (ec == http::error::body_limit) grande_ = true;
    else cortado_ = true;
    alTenerPeticion();
  }

  // The head is whole: refuse it, or go on to its body. False when reading stops here.
  bool alTenerCabeza() {
    deslistar();
    fase_ = Fase::cuerpo;
    if (cabezaExcesiva(*p_, cabeza_)) {
      responderYCerrar(textoSimple(http::status::request_header_fields_too_large));
      return false;
    }
    auto& req = p_->get();
    qvl_ = EsRutaQVL(req.target());
    ruta_.emplace(qvl_ ? Resultado<std::string>(std::string()) : RutaDe(req.target()));
    const uint64_t limite = qvl_ ? kLimiteSubida : kLimiteCuerpo;
    const auto largo = p_->content_length();
    grande_ = largo && *largo > limite;
    // A request refused on its head leaves its body unread.
    if (grande_ || !*ruta_) {
      alTenerPeticion();
      return false;
    }
    p_->body_limit(limite);
    // A declared length is held in full from the start (the body's room is taken at once).
    if (largo) reserva_ = *largo;
    if (!cargar()) {
      responderYCerrar(ocupado(&req, kSinBytes));
      return false;
    }
    if (req.version() >= 11 && !p_->is_done() &&
        beast::iequals(req[http::field::expect], "100-continue")) {
      asio::async_write(s_, asio::buffer(kSigue),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          if (ec) return self->cerrar();
                          self->seguir();
                        });
      return false;
    }
    return true;
  }

  // ---- answering ------------------------------------------------------------------------------

  void alTenerPeticion() {
    deslistar();
    fase_ = Fase::respondiendo;
    auto enTurno = [self = shared_from_this()] {
      asio::post(self->s_.get_executor(), [self] { self->responder(); });
    };
    switch (c_.plazas.pedir(std::move(enTurno))) {
      case Plazas::Turno::ahora:
        return responder();
      case Plazas::Turno::despues:
        return;
      case Plazas::Turno::nunca:
        return responderYCerrar(ocupado(&p_->get(), kSinTurno));
    }
  }

  // With a place taken: answers on this thread, leaves the place and reads on.
  void responder() {
    c_.asegurarHilos();
    bool seguir = false;
    try {
      seguir = responderPeticion();
    } catch (const std::exception&) {
      // Only allocation can throw here; the connection ends and the server goes on.
    }
    c_.plazas.dejar();
    trasResponder(seguir);
  }

  // Answers the request read; whether the connection can carry another.
  bool responderPeticion() {
    Salida out(s_, c_.lim.escritura, c_.ioc.get_executor());
    auto& req = p_->get();
    const bool completo = !cortado_ && !grande_ && *ruta_;
    if (qvl_) {
      RespuestaQVL r;
      if (grande_) r = qvlDemasiadoGrande(req);
      else if (completo) r = manejarQVL(req);
      else r = qvlIlegible(req);  // a cut document is never processed, but the client is told
      const bool seguir = completo && req.keep_alive() && r.keep_alive();
      r.version(req.version());
      r.keep_alive(seguir);
      beast::error_code ew;
      escribirQVL(out, r, req.method() == http::verb::head, ew);
      return seguir && !ew;
    }
    const Resultado<std::string>& ruta = *ruta_;
    Peticion pet{std::string(req.method_string()), ruta ? *ruta : std::string(req.target()), {}};
    for (const auto& f : req) pet.cabeceras.emplace_back(f.name_string(), f.value());
    RespuestaSocket w(out, req.version(), req.method() == http::verb::head,
                      completo && req.keep_alive());
    if (!ruta) {
      c_.man.rechazar(w, pet, Manejador::Rechazo::destino, ruta.error());
    } else if (grande_) {
      c_.man.rechazar(w, pet, Manejador::Rechazo::tamano,
                      "la petici\xC3\xB3n supera el l\xC3\xADmite de 64 MiB");
    } else {
      // A body cut by a read error is still inspected and forwarded as far as it came.
      std::string cuerpo = std::move(req.body());
      c_.man.ServeHTTP(w, pet, cuerpo);
    }
    w.terminar();
    w.despachar();
    return w.reutilizable();
  }

  void trasResponder(bool seguir) {
    p_.reset();
    reserva_ = 0;
    // A large head left the buffer large; the next request starts from the usual room.
    if (buf_.capacity() > kBufferLectura && buf_.size() == 0) {
      buf_ = beast::flat_buffer();
      buf_.reserve(kBufferLectura);
    }
    cargar();
    if (!seguir) return cerrar();
    // A request already here is read in a handler of its own, next on this thread: one after
    // the other in this one, requests sent ahead would stack a frame on the last for each.
    if (buf_.size() > 0) {
      asio::defer(s_.get_executor(), [self = shared_from_this()] { self->esperar(); });
      return;
    }
    esperar();
  }

  // ---- closing --------------------------------------------------------------------------------

  // Sends `respuesta` (whole bytes of an answer that closes the connection), then closes.
  void responderYCerrar(std::string respuesta) {
    deslistar();
    fase_ = Fase::cerrando;
    inicio_ = Reloj::now();
    vigilar();
    salida_ = std::move(respuesta);
    asio::async_write(s_, asio::buffer(salida_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->fin();
      self->cerrar();
    });
  }

  // Closes after a last answer: our side first, then whatever the client still sends is read and
  // dropped for a moment, so that the close does not reset the connection under the answer.
  void cerrar() {
    deslistar();
    fase_ = Fase::cerrando;
    inicio_ = Reloj::now();
    beast::error_code ec;
    s_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return fin();
    vigilar();
    descartados_ = 0;
    descartar();
  }

  void descartar() {
    s_.async_read_some(buf_.prepare(16384), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->descartados_ += n;
      if (ec || self->descartados_ >= kDescarteMax) return self->fin();
      self->descartar();
    });
  }

  void fin() {
    deslistar();
    fase_ = Fase::cerrando;
    beast::error_code ec;
    t_.cancel();
    s_.close(ec);
  }

  // ---- deadlines ------------------------------------------------------------------------------

  Reloj::time_point plazo() const {
    switch (fase_) {
      case Fase::esperando:
        return inicio_ + c_.lim.inactiva;
      case Fase::cabeza:
      case Fase::cuerpo:
        return inicio_ + c_.lim.lectura + std::chrono::seconds(leidos_ / kRitmoMinimo);
      case Fase::cerrando:
        return inicio_ + kEsperaCierre;
      case Fase::respondiendo:
        break;
    }
    return Reloj::time_point::max();
  }

  // Makes the timer fire by the current deadline. A later deadline leaves it as it is: it
  // fires early and looks again, which costs less than moving it on every request.
  void vigilar() {
    const Reloj::time_point d = plazo();
    if (armado_ && d >= vence_) return;
    armado_ = true;
    vence_ = d;
    t_.expires_at(d);
    t_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->alVencer();
    });
  }

  void alVencer() {
    armado_ = false;
    if (fase_ == Fase::respondiendo) return;
    if (Reloj::now() < plazo()) return vigilar();
    // The operation in progress ends with an error, and its handler decides.
    corte_ = Corte::plazo;
    beast::error_code ec;
    s_.cancel(ec);
  }

  // ---- the bounds -------------------------------------------------------------------------------

  // Takes or gives back bytes so that what this connection holds is counted: the read buffer
  // beyond its usual room and the body (all its declared length as soon as it is known).
  bool cargar() {
    uint64_t n = buf_.capacity() > kBufferLectura ? buf_.capacity() - kBufferLectura : 0;
    if (p_) n += std::max<uint64_t>(reserva_, p_->get().body().capacity());
    if (n > cargado_ && !c_.bytes.tomar(n - cargado_)) return false;
    if (n < cargado_) c_.bytes.soltar(cargado_ - n);
    cargado_ = n;
    return true;
  }

  void listar() {
    std::lock_guard l(c_.mu_);
    if (listada_) return;
    pos_ = c_.reclamables_.insert(c_.reclamables_.end(), weak_from_this());
    listada_ = true;
  }

  void deslistar() {
    std::lock_guard l(c_.mu_);
    if (!listada_) return;
    c_.reclamables_.erase(pos_);
    listada_ = false;
  }

  friend class Contexto;

  Contexto& c_;
  tcp::socket s_;
  asio::steady_timer t_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> p_;
  Fase fase_ = Fase::esperando;
  Corte corte_ = Corte::ninguno;
  Reloj::time_point inicio_;
  Reloj::time_point vence_;
  bool armado_ = false;
  uint64_t leidos_ = 0;    // bytes of this request read from the socket
  size_t cabeza_ = 0;      // bytes of its head
  uint64_t reserva_ = 0;   // its declared body length
  uint64_t cargado_ = 0;   // bytes counted against Contexto::bytes
  size_t descartados_ = 0;
  bool qvl_ = false;
  bool grande_ = false;    // body over its cap, left unread
  bool cortado_ = false;   // body cut by a read error
  std::optional<Resultado<std::string>> ruta_;
  std::string salida_;
  bool listada_ = false;   // in Contexto::reclamables_ (guarded by its mutex)
  std::list<std::weak_ptr<Conexion>>::iterator pos_;
};

void Contexto::correr() {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception&) {
      // Only allocation can throw out of a handler: that connection is gone, the rest go on.
    }
  }
}

void Contexto::servir() {
  hilos_ = 1;
  for (uint64_t i = 1; i < reserva_; ++i) asegurarHilos();
  correr();
}

void Contexto::asegurarHilos() {
  const uint64_t quiere = plazas.ocupadas() + reserva_;
  uint64_t h = hilos_.load();
  while (h < quiere) {
    if (!hilos_.compare_exchange_weak(h, h + 1)) continue;
    try {
      std::thread([this] { correr(); }).detach();
    } catch (const std::system_error&) {
      --hilos_;  // no thread to be had now: the next answer tries again
    }
    return;
  }
}

bool Contexto::reclamarUna() {
  std::shared_ptr<Conexion> vieja;
  {
    std::lock_guard l(mu_);
    while (!vieja && !reclamables_.empty()) {
      vieja = reclamables_.front().lock();
      reclamables_.pop_front();
      if (vieja) vieja->listada_ = false;
    }
  }
  if (!vieja) return false;
  asio::post(vieja->s_.get_executor(), [vieja] { vieja->reclamar(); });
  return true;
}

void Contexto::atender(tcp::socket s) {
  const uint64_t abiertas = abiertas_.load(std::memory_order_relaxed);
  bool lleno = abiertas >= lim.conexiones && !reclamarUna();
  if (lleno && abiertas >= lim.conexiones + kCierresMax) {
    beast::error_code ec;
    s.close(ec);
    return;
  }
  auto c = std::make_shared<Conexion>(*this, std::move(s));
  asio::post(c->s_.get_executor(), [c, lleno] {
    if (lleno) c->rechazar(ocupado(nullptr, kSinConexiones));
    else c->empezar();
  });
}

}  // namespace qvl::pasarela
