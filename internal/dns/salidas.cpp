// Forwarding over UDP through a few long-lived sockets connected to the upstream. Every socket
// has one receive loop that hands each answer to the query waiting for it; the waiting task
// sleeps on a timer that is both its deadline and its wake-up. Everything runs on the filter's
// one io_context thread, so the waiting lists need no lock.
#include "dns/interno.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace qvl::dns {

struct Espera {
  uint16_t id;
  std::string_view pregunta;   // the query's bytes from offset 12 to the end of its question
  asio::steady_timer* aviso;   // cancelled when the answer is in
  std::string respuesta;
  bool hecha = false;
};

namespace {

using asio::as_tuple;
using asio::use_awaitable;
using asio::ip::udp;
using boost::system::error_code;

constexpr size_t kCabecera = 12;

uint16_t leer16(std::string_view m, size_t pos) {
  return static_cast<uint16_t>(static_cast<uint8_t>(m[pos]) << 8 | static_cast<uint8_t>(m[pos + 1]));
}

Error fallo(std::string_view que, const Destino& d, const std::string& por) {
  return Fallo(std::string(que) + " " + direccion(d.host, d.puerto) + ": " + por);
}

void cerrarSiLibre(Salida& s) {
  if (s.retirada && s.esperas.empty() && s.s.is_open()) {
    error_code ec;
    s.s.close(ec);  // ends its receive loop
  }
}

void retirar(std::shared_ptr<Salida>& actual) {
  actual->retirada = true;
  cerrarSiLibre(*actual);
  actual.reset();
}

// Hands an answer to the query waiting for it; anything else (a late answer to a query that
// timed out, a forged one) is dropped.
void entregar(Salida& s, std::string_view dato) {
  for (Espera* e : s.esperas) {
    if (e->hecha || !esRespuestaA(dato, e->id, e->pregunta)) continue;
    e->respuesta.assign(dato);
    e->hecha = true;
    e->aviso->cancel();
    return;
  }
}

// Errors that a connected UDP socket reports for an earlier datagram (an ICMP message): they
// belong to no waiting query in particular, which will time out if its answer never comes.
bool deOtroDatagrama(const error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::host_unreachable ||
         ec == asio::error::network_unreachable || ec == asio::error::connection_reset ||
         ec == asio::error::interrupted || ec == asio::error::would_block;
}

asio::awaitable<void> recibir(std::shared_ptr<Salida> s) {
  // Read into kDatagrama bytes: a longer datagram is cut, as with a socket per query.
  std::unique_ptr<char[]> buf(new char[kDatagrama]);
  for (;;) {
    auto [ec, n] = co_await s->s.async_receive(asio::buffer(buf.get(), kDatagrama),
                                               as_tuple(use_awaitable));
    if (!s->s.is_open() || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      if (deOtroDatagrama(ec)) continue;
      // The socket is unusable: new queries go to a new one, these wait out their deadline.
      s->retirada = true;
      co_return;
    }
    entregar(*s, std::string_view(buf.get(), n));
    // The answers that came with it, in one call.
    LoteUDP& lote = loteUDP();
    for (unsigned i = 0, k = lote.leer(s->s.native_handle()); i < k; ++i) entregar(*s, lote.dato(i));
  }
}

bool ocupado(const Salida& s, uint16_t id) {
  return std::any_of(s.esperas.begin(), s.esperas.end(), [id](const Espera* e) { return e->id == id; });
}

// The socket for the next query with this ID, opening one when needed.
Resultado<std::shared_ptr<Salida>> salidaPara(ReenvioUDP& r, const asio::any_io_executor& ex,
                                               uint16_t id) {
  const auto ahora = std::chrono::steady_clock::now();
  if (r.actual && (r.actual->retirada || r.actual->usos >= kUsosPorSalida ||
                   ahora - r.actual->desde >= kVidaSalida || ocupado(*r.actual, id)))
    retirar(r.actual);
  if (!r.actual) {
    auto s = std::make_shared<Salida>(ex);
    error_code ec;
    s->s.open(r.upstream.protocol(), ec);
    // connect() gives it a fresh ephemeral port and makes the kernel drop datagrams from
    // anyone but the upstream.
    if (!ec) s->s.connect(r.upstream, ec);
    if (ec) return fallo("conectar udp", r.destino, ec.message());
    s->desde = ahora;
    asio::co_spawn(ex, recibir(s), asio::detached);
    r.actual = std::move(s);
  }
  ++r.actual->usos;
  return r.actual;
}

// Puts a query on a socket's waiting list for as long as it lives.
class Apuntada {
 public:
  Apuntada(std::shared_ptr<Salida> s, Espera& e) : s_(std::move(s)), e_(e) {
    s_->esperas.push_back(&e_);
  }
  ~Apuntada() {
    auto& l = s_->esperas;
    l.erase(std::find(l.begin(), l.end(), &e_));
    cerrarSiLibre(*s_);
  }
  Apuntada(const Apuntada&) = delete;
  Apuntada& operator=(const Apuntada&) = delete;

 private:
  std::shared_ptr<Salida> s_;
  Espera& e_;
};

// Sends without waiting when the socket can take the datagram at once, which is nearly always.
asio::awaitable<error_code> enviar(Salida& s, std::string_view consulta) {
  for (int intento = 0; intento < 2; ++intento) {
    ssize_t n = ::send(s.s.native_handle(), consulta.data(), consulta.size(),
                       MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) co_return error_code();
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      auto [ec, m] = co_await s.s.async_send(asio::buffer(consulta), as_tuple(use_awaitable));
      co_return ec;
    }
    // A refusal reported now may belong to an earlier datagram: one more try settles it.
    if (err == ECONNREFUSED || err == EINTR) continue;
    co_return error_code(err, boost::system::system_category());
  }
  co_return error_code(ECONNREFUSED, boost::system::system_category());
}

}  // namespace

bool esRespuestaA(std::string_view dato, uint16_t id, std::string_view pregunta) {
  if (dato.size() < 2 || leer16(dato, 0) != id) return false;
  // Some servers answer a query they cannot parse with a bare header.
  if (dato.size() < kCabecera || leer16(dato, 4) == 0) return true;
  return dato.substr(kCabecera, pregunta.size()) == pregunta;
}

ReenvioUDP::~ReenvioUDP() {
  if (actual) retirar(actual);
}

std::unique_ptr<ReenvioUDP> nuevoReenvioUDP(const Destino& d, std::chrono::milliseconds plazo) {
  error_code ec;
  auto ip = asio::ip::make_address(d.host, ec);
  uint16_t puerto = 0;
  const char* fin = d.puerto.data() + d.puerto.size();
  auto [p, err] = std::from_chars(d.puerto.data(), fin, puerto);
  if (ec || err != std::errc() || p != fin) return nullptr;
  auto r = std::make_unique<ReenvioUDP>();
  r->destino = d;
  r->upstream = udp::endpoint(ip, puerto);
  r->plazo = plazo;
  return r;
}

asio::awaitable<Resultado<std::string>> reenviarUDP(ReenvioUDP& r, std::string_view consulta,
                                                    size_t fin) {
  if (consulta.size() < kCabecera || fin < kCabecera || fin > consulta.size())
    co_return fallo("enviar udp", r.destino, "consulta sin pregunta");
  auto ex = co_await asio::this_coro::executor;
  const uint16_t id = leer16(consulta, 0);
  auto salida = salidaPara(r, ex, id);
  if (!salida) co_return Error{salida.error()};

  asio::steady_timer aviso(ex, r.plazo);
  Espera e{id, consulta.substr(kCabecera, fin - kCabecera), &aviso, {}, false};
  Apuntada apuntada(*salida, e);
  if (error_code ec = co_await enviar(**salida, consulta))
    co_return fallo("enviar udp", r.destino, ec.message());
  // The answer may already be in if the send had to wait.
  if (!e.hecha) co_await aviso.async_wait(as_tuple(use_awaitable));
  if (!e.hecha) co_return fallo("leer udp", r.destino, "tiempo agotado");
  co_return std::move(e.respuesta);
}

}  // namespace qvl::dns
