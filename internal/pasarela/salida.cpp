// What the gateway writes to its clients. The answers of requests are written by the threads
// that answer them, with plain writes on the non-blocking socket; only a client that leaves
// its answer unread makes a thread wait, and for a bounded time.
#include "pasarela/salida.h"

#include "comun/plataforma.h"
#include "pasarela/qvl.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <charconv>
#include <future>
#include <sstream>

namespace qvl::pasarela {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// Chunks held back within one read of the upstream leave at once beyond this much, so that a
// fast upstream cannot make the held bytes grow with its answer.
constexpr size_t kRetenidoMax = 64 << 10;

std::string textoEstado(int estado) {
  auto t = http::obsolete_reason(http::int_to_status(unsigned(estado)));
  return t == "<unknown-status>" ? "Status " + std::to_string(estado) : std::string(t);
}

template <class Mensaje>
std::string serializar(const Mensaje& m) {
  std::ostringstream os;
  os << m;
  return std::move(os).str();
}

}  // namespace

bool Salida::esperarSitio(beast::error_code& ec) {
  std::promise<beast::error_code> hecho;
  std::future<beast::error_code> f = hecho.get_future();
  s_.async_wait(tcp::socket::wait_write,
                asio::bind_executor(libre_, [&hecho](const beast::error_code& e) { hecho.set_value(e); }));
  if (f.wait_for(plazo_) == std::future_status::timeout) {
    // The wait ends at once, cancelled, and its end is awaited: `hecho` lives on this stack.
    beast::error_code x;
    s_.cancel(x);
    f.wait();
    ec = asio::error::timed_out;
    return false;
  }
  ec = f.get();
  return !ec;
}

// ---- the answer of an AI request ------------------------------------------------------------

void RespuestaSocket::escribirCabecera(int estado, std::string_view razon) {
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
  // An answer without a body is whole with its head, which is held as its end.
  completa_ = !retener;
  sr.split(true);
  sr.next(ec, [&](beast::error_code&, const auto& buffers) {
    for (auto b : beast::buffers_range_ref(buffers))
      pendiente_.append(static_cast<const char*>(b.data()), b.size());
  });
}

bool RespuestaSocket::escribir(std::string_view d) {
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
  }
  if (modo_ == Modo::longitud) {
    // Never more than announced: the surplus would be read as the next answer.
    if (d.size() > falta_) {
      d = d.substr(0, falta_);
      cortado_ = true;
    }
    falta_ -= d.size();
    if (falta_ == 0) {
      pendiente_.append(d);
      completa_ = true;
      return true;
    }
  }
  enviar(asio::const_buffer(d.data(), d.size()), ec);
  if (ec) roto_ = true;
  return !roto_;
}

bool RespuestaSocket::clienteSeFue() { return plataforma::PeerCerro(s_.socket().native_handle()); }

void RespuestaSocket::terminar() {
  if (terminada_) return;
  terminada_ = true;
  if (!enviada_) escribirCabecera(200, {});
  if (modo_ == Modo::longitud && falta_ > 0) cortado_ = true;
  if (!roto_ && !cortado_ && modo_ == Modo::troceado) pendiente_.append("0\r\n\r\n");
  completa_ = true;
}

// Sends `b`, behind the head if that is still held back.
template <class Buffers>
void RespuestaSocket::enviar(const Buffers& b, beast::error_code& ec) {
  if (pendiente_.empty()) {
    asio::write(s_, b, ec);
    return;
  }
  asio::write(s_, beast::buffers_cat(asio::buffer(pendiente_), b), ec);
  pendiente_.clear();
}

// Sends what is held back.
void RespuestaSocket::soltarPendiente() {
  if (pendiente_.empty() || roto_) return;
  beast::error_code ec;
  asio::write(s_, asio::buffer(pendiente_), ec);
  pendiente_.clear();
  if (ec) roto_ = true;
}

std::optional<uint64_t> RespuestaSocket::tomarLargo() {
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

// ---- the document service's answers and the server's own ------------------------------------

// Answers without content (1xx, 204, 304) carry no length at all; a HEAD answer carries the
// length of the body it leaves out, and only its head goes out, so the next answer on a
// kept-alive connection is not corrupted.
void escribirQVL(Salida& s, RespuestaQVL& r, bool head, beast::error_code& ec) {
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

std::string textoSimple(http::status st) {
  http::response<http::string_body> r{st, 11};
  r.set(http::field::content_type, "text/plain; charset=utf-8");
  r.keep_alive(false);
  r.body() = std::string(http::obsolete_reason(st)) + "\n";
  r.prepare_payload();
  return serializar(r);
}

std::string ocupado(const PeticionQVL* pet, std::string_view motivo) {
  http::response<http::string_body> r{http::status::service_unavailable, pet ? pet->version() : 11};
  // Every limit frees up as the requests in work end, which takes moments.
  r.set(http::field::retry_after, "1");
  if (pet && !EsRutaQVL(pet->target())) {
    r.set(http::field::content_type, "application/json");
    r.body() = CuerpoError("overloaded_error", motivo);
  } else {
    if (pet) corsQVL(r, *pet);
    r.set(http::field::content_type, "text/plain; charset=utf-8");
    r.body() = std::string(motivo) + "\n";
  }
  r.keep_alive(false);
  r.prepare_payload();
  if (pet && pet->method() == http::verb::head) return serializar(r.base());
  return serializar(r);
}

}  // namespace qvl::pasarela
