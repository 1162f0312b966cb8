// The gateway's HTTP server. Concurrency model: the accept loop runs in the caller's thread and
// hands each connection to a thread of its own, which reads requests with synchronous calls,
// answers them one after the other (keep-alive) and relays the upstream's answer from the same
// thread. Requests under /qvl/ go to the document service; every other one is an AI request.
#include "pasarela/pasarela.h"

#include "comun/plataforma.h"
#include "detectar/detectar.h"
#include "pasarela/interno.h"
#include "pasarela/qvl.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <charconv>
#include <chrono>
#include <thread>

namespace qvl::pasarela {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// The whole head of a request, request line included. Beast's default of 8 KiB refuses the long
// tokens and cookies some tools send.
constexpr uint32_t kLimiteCabeceras = 1 << 20;
// Header fields of one request. The AI tools' SDKs send 10 to 30 (content type, key, version
// and beta flags, a dozen X-Stainless-* fields, user agent); 100, as Apache allows, leaves room
// for a few more without letting a head of tiny fields cost the relay time and memory.
constexpr size_t kCamposMax = 100;
// Before closing a connection whose request was not read to its end, the client gets this long
// to take the answer; closing at once could reset the connection and lose the answer with it.
constexpr int kEsperaCierreMs = 500;
constexpr size_t kDescarteMax = 8 << 20;
constexpr size_t kBufferLectura = 64 << 10;
// Chunks held back within one read of the upstream leave at once beyond this much, so that a
// fast upstream cannot make the held bytes grow with its answer.
constexpr size_t kRetenidoMax = 64 << 10;

// The answer of one AI request written straight to the client's socket: with the length the
// upstream gave, else chunked (HTTP/1.1) or delimited by closing the connection (HTTP/1.0).
class RespuestaSocket final : public Respuesta {
 public:
  RespuestaSocket(tcp::socket& s, unsigned version, bool head, bool keepAlive)
      : s_(s), version_(version), head_(head), keepAlive_(keepAlive) {}

  void escribirCabecera(int estado, std::string_view razon) override {
    if (enviada_) return;
    enviada_ = true;
    http::response<http::empty_body> r;
    r.version(version_);
    r.result(unsigned(estado));
    r.reason(razon.empty() ? textoEstado(estado) : razon);
    std::optional<uint64_t> largo = tomarLargo();
    for (const auto& [n, v] : cab_) r.insert(n, v);
    if (head_ || estado < 200 || estado == 204 || estado == 304) {
      modo_ = Modo::sinCuerpo;
      if (largo) r.content_length(*largo);
    } else if (largo) {
      modo_ = Modo::longitud;
      falta_ = *largo;
      r.content_length(*largo);
    } else if (version_ >= 11) {
      modo_ = Modo::troceado;
      r.chunked(true);
    } else {
      modo_ = Modo::hastaCierre;
      keepAlive_ = false;
    }
    // The head waits for the first body bytes, which usually arrive in the same read from the
    // upstream, and both leave in one segment: one send instead of two, and no half-empty
    // segment for the client to wake up for. Whoever relays calls soltar() as soon as it has
    // to wait for the upstream, so a stream's status is never held back.
    const bool retener = modo_ != Modo::sinCuerpo && !(modo_ == Modo::longitud && falta_ == 0);
    r.keep_alive(keepAlive_);
    beast::error_code ec;
    http::response_serializer<http::empty_body> sr{r};
    if (retener) {
      sr.split(true);
      sr.next(ec, [&](beast::error_code&, const auto& buffers) {
        for (auto b : beast::buffers_range_ref(buffers))
          pendiente_.append(static_cast<const char*>(b.data()), b.size());
      });
      return;
    }
    http::write_header(s_, sr, ec);
    if (ec) roto_ = true;
  }

  bool escribir(std::string_view d) override {
    if (!enviada_) escribirCabecera(200, {});
    if (roto_) return false;
    if (d.empty() || modo_ == Modo::sinCuerpo) return true;
    beast::error_code ec;
    if (modo_ == Modo::troceado) {
      // Held until the relay waits again or the answer ends: the chunks of one read and the
      // closing chunk of an answer that ends with them leave in one send, and the client wakes
      // once for them.
      char tam[20];
      const auto [fin, _] = std::to_chars(tam, tam + sizeof tam, d.size(), 16);
      pendiente_.append(tam, fin).append("\r\n").append(d).append("\r\n");
      if (pendiente_.size() >= kRetenidoMax) soltarPendiente();
      return !roto_;
    } else {
      if (modo_ == Modo::longitud) {
        // Never more than announced: the surplus would be read as the next answer.
        if (d.size() > falta_) {
          d = d.substr(0, falta_);
          cortado_ = true;
        }
        falta_ -= d.size();
      }
      enviar(asio::const_buffer(d.data(), d.size()), ec);
    }
    if (ec) roto_ = true;
    return !roto_;
  }

  void cortar() override { cortado_ = true; }

  void soltar() override { soltarPendiente(); }

  bool clienteSeFue() override {
    return plataforma::PeerCerro(s_.native_handle());
  }

  // Ends the answer; a cut answer is left without its closing chunk so the client sees it cut.
  void terminar() override {
    if (terminada_) return;
    terminada_ = true;
    if (!enviada_) escribirCabecera(200, {});
    if (modo_ == Modo::longitud && falta_ > 0) cortado_ = true;
    if (!roto_ && !cortado_ && modo_ == Modo::troceado) pendiente_.append("0\r\n\r\n");
    soltarPendiente();
  }

  // Whether the connection can carry another request.
  bool reutilizable() const { return keepAlive_ && !roto_ && !cortado_; }

 private:
  enum class Modo { sinCuerpo, longitud, troceado, hastaCierre };

  // Sends `b`, behind the head if that is still held back.
  template <class Buffers>
  void enviar(const Buffers& b, beast::error_code& ec) {
    if (pendiente_.empty()) {
      asio::write(s_, b, ec);
      return;
    }
    asio::write(s_, beast::buffers_cat(asio::buffer(pendiente_), b), ec);
    pendiente_.clear();
  }

  // Sends what is held back.
  void soltarPendiente() {
    if (pendiente_.empty() || roto_) return;
    beast::error_code ec;
    asio::write(s_, asio::buffer(pendiente_), ec);
    pendiente_.clear();
    if (ec) roto_ = true;
  }

  std::optional<uint64_t> tomarLargo() {
    std::optional<uint64_t> largo;
    for (auto it = cab_.begin(); it != cab_.end();) {
      if (!IgualesSinCaso(it->first, "Content-Length")) {
        ++it;
        continue;
      }
      uint64_t n = 0;
      const std::string& v = it->second;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec == std::errc() && p == v.data() + v.size() && !v.empty()) largo = n;
      it = cab_.erase(it);
    }
    return largo;
  }

  static std::string textoEstado(int estado) {
    auto t = http::obsolete_reason(http::int_to_status(unsigned(estado)));
    return t == "<unknown-status>" ? "Status " + std::to_string(estado) : std::string(t);
  }

  tcp::socket& s_;
  unsigned version_;
  bool head_;
  bool keepAlive_;
  bool enviada_ = false;
  bool roto_ = false;
  bool cortado_ = false;
  bool terminada_ = false;
  Modo modo_ = Modo::sinCuerpo;
  uint64_t falta_ = 0;
  // Bytes held back: the serialized head while it waits for the first body bytes, and in a
  // chunked answer the chunks written since the relay last waited.
  std::string pendiente_;
};

// Closes after a last answer: our side first, then whatever the client still sends is read and
// dropped for a moment, so that the close does not reset the connection under the answer.
void cerrarConGracia(tcp::socket& s) {
  beast::error_code ec;
  s.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return;
  auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEsperaCierreMs);
  char tmp[16384];
  size_t leidos = 0;
  while (leidos < kDescarteMax) {
    auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(
        fin - std::chrono::steady_clock::now()).count();
    if (queda <= 0) break;
    long n = plataforma::RecibirConEspera(s.native_handle(), tmp, sizeof tmp, int(queda));
    if (n <= 0) break;
    leidos += size_t(n);
  }
}

void respuestaSimple(tcp::socket& s, http::status st, unsigned version) {
  http::response<http::string_body> r{st, version};
  r.set(http::field::content_type, "text/plain; charset=utf-8");
  r.keep_alive(false);
  r.body() = std::string(http::obsolete_reason(st)) + "\n";
  r.prepare_payload();
  beast::error_code ec;
  http::write(s, r, ec);
}

// Writes a document-service answer. Answers without content (1xx, 204, 304) carry no length
// at all; a HEAD answer carries the length of the body it leaves out, and only its head goes
// out, so the next answer on a kept-alive connection is not corrupted.
void escribirQVL(tcp::socket& s, RespuestaQVL& r, bool head, beast::error_code& ec) {
  const unsigned cod = r.result_int();
  if (cod < 200 || cod == 204 || cod == 304) {
    r.body().clear();
    r.erase(http::field::content_length);
  } else {
    r.prepare_payload();
  }
  if (!head) {
    http::write(s, r, ec);
    return;
  }
  http::response_serializer<http::string_body> sr{r};
  http::write_header(s, sr, ec);
}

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

// One request of the connection; false when the connection must end.
bool atenderUna(Manejador& m, tcp::socket& s, beast::flat_buffer& buf) {
  http::request_parser<http::string_body> p;
  p.header_limit(kLimiteCabeceras);
  // The limit depends on the target, known only after the head: Beast would otherwise refuse a
  // declared length above its default while reading the head.
  p.body_limit(boost::none);
  beast::error_code ec;
  const size_t cabeza = http::read_header(s, buf, p, ec);
  if (ec == http::error::end_of_stream) return false;
  if (ec == http::error::header_limit || (!ec && cabezaExcesiva(p, cabeza))) {
    respuestaSimple(s, http::status::request_header_fields_too_large, 11);
    return false;
  }
  if (ec) {
    if (errorDeProtocolo(ec)) respuestaSimple(s, http::status::bad_request, 11);
    return false;
  }
  auto& req = p.get();
  const bool qvl = EsRutaQVL(req.target());
  auto ruta = qvl ? Resultado<std::string>(std::string()) : RutaDe(req.target());
  const uint64_t limite = qvl ? kLimiteSubida : kLimiteCuerpo;
  auto largo = p.content_length();
  bool grande = largo && *largo > limite;
  // A request refused on its head leaves its body unread.
  if (!grande && ruta) {
    p.body_limit(limite);
    if (req.version() >= 11 && !p.is_done() &&
        beast::iequals(req[http::field::expect], "100-continue")) {
      http::response<http::empty_body> sigue{http::status::continue_, req.version()};
      http::write(s, sigue, ec);
      if (ec) return false;
    }
    http::read(s, buf, p, ec);
    grande = ec == http::error::body_limit;
  }
  // An oversized body is left unread on the connection, which therefore ends after the answer.
  const bool completo = !ec && !grande && ruta;

  if (qvl) {
    RespuestaQVL r;
    if (grande) r = qvlDemasiadoGrande(req);
    else if (completo) r = manejarQVL(req);
    else r = qvlIlegible(req);  // a cut document is never processed, but the client is told
    bool seguir = completo && !grande && req.keep_alive() && r.keep_alive();
    r.version(req.version());
    r.keep_alive(seguir);
    beast::error_code ew;
    escribirQVL(s, r, req.method() == http::verb::head, ew);
    return seguir && !ew;
  }

  Peticion pet{std::string(req.method_string()), ruta ? *ruta : std::string(req.target()), {}};
  for (const auto& f : req) pet.cabeceras.emplace_back(f.name_string(), f.value());
  RespuestaSocket w(s, req.version(), req.method() == http::verb::head,
                    completo && req.keep_alive());
  if (!ruta) {
    m.rechazar(w, pet, Manejador::Rechazo::destino, ruta.error());
  } else if (grande) {
    m.rechazar(w, pet, Manejador::Rechazo::tamano, "la petici\xC3\xB3n supera el l\xC3\xADmite de 64 MiB");
  } else {
    // A body cut by a read error is still inspected and forwarded as far as it came.
    std::string cuerpo = std::move(req.body());
    m.ServeHTTP(w, pet, cuerpo);
  }
  w.terminar();
  return w.reutilizable();
}

void atender(Manejador& m, tcp::socket s) {
  // Heads and chunks go out as separate small writes; Nagle's algorithm would hold each one back
  // until the client's delayed acknowledgement, some 40 ms per answer and per streamed event.
  beast::error_code sinRetraso;
  s.set_option(tcp::no_delay(true), sinRetraso);
  try {
    beast::flat_buffer buf;
    // Beast reads into the free room of the buffer; with its default start of 512 bytes a 10 KiB
    // request took twenty reads.
    buf.reserve(kBufferLectura);
    while (atenderUna(m, s, buf)) {
    }
  } catch (const std::exception&) {
    // Only allocation can throw here; the connection ends and the server goes on.
  }
  cerrarConGracia(s);
}

Resultado<uint16_t> puertoDe(const std::string& texto) {
  unsigned n = 0;
  auto [p, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
  if (texto.empty() || ec != std::errc() || p != texto.data() + texto.size() || n > 65535)
    return Fallo("puerto no v\xC3\xA1lido: " + Citar(texto));
  return uint16_t(n);
}

bool aceptacionPasajera(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::interrupted || ec == asio::error::try_again ||
         ec == asio::error::would_block || ec.value() == ENFILE || ec.value() == EPROTO;
}

}  // namespace

Resultado<void> Servir(const config::Locales& locales) {
  const Ajustes a = AjustesDe(locales);
  plataforma::PrepararProceso();  // a client that goes away must never end the process
  (void)CrearDirectorio(a.dirDatos);  // anotar tries again for every line
  detectar::Preparar();
  // Shared by detached connection threads until the process ends, so it is never destroyed.
  static Manejador* man = new Manejador(a);

  const std::string dir = net(a);
  LineaSalida("Pasarela de IA de Quelvia (c++20)");
  LineaSalida("  escuchando : http://" + dir);
  LineaSalida("  reenv\xC3\xAD" "a a  : " + a.upstreamAnthropic + " (Anthropic) \xC2\xB7 " +
              a.upstreamOpenAI + " (OpenAI)");
  LineaSalida("  modo       : " + a.modo.palabra +
              "  (registrar | avisar | bloquear; el panel puede cambiarlo)");
  LineaSalida("  registro   : " + a.rutaRegistro);
  LineaSalida("  apunta tu app:  ANTHROPIC_BASE_URL=http://" + dir + "  o  OPENAI_BASE_URL=http://" +
              dir + "/v1");

  auto puerto = puertoDe(a.puerto);
  if (!puerto) return Fallo("listen tcp " + dir + ": " + puerto.error());
  asio::io_context ioc;
  tcp::acceptor ac(ioc);
  tcp::endpoint ep(asio::ip::address_v4::loopback(), *puerto);
  beast::error_code ec;
  ac.open(ep.protocol(), ec);
  if (!ec) ac.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) ac.bind(ep, ec);
  if (!ec) ac.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fallo("listen tcp " + dir + ": " + ec.message());

  for (;;) {
    tcp::socket s(ioc);
    ac.accept(s, ec);
    if (ec) {
      if (!aceptacionPasajera(ec)) return Fallo("accept tcp " + dir + ": " + ec.message());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    try {
      std::thread([s = std::move(s)]() mutable { atender(*man, std::move(s)); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: this connection is closed (with the lambda) and the next is tried.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

}  // namespace qvl::pasarela
