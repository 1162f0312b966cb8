// The filter's server. One io_context on the calling thread runs everything: the UDP receive
// loop and the TCP accept loop are coroutines, and every datagram and every connection gets a
// coroutine of its own, so a slow upstream holds up only the query waiting for it. Deadlines
// are timers: the stream's own for TCP, a timer raced against the receive for UDP.
#include "dns/dns.h"

#include "dns/interno.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>

namespace qvl::dns {

namespace {

using asio::as_tuple;
using asio::use_awaitable;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

constexpr std::chrono::seconds kPlazoCliente{10};

// Ends a spawned task. A task that throws (memory exhausted, say) loses only its own query;
// there is nobody to tell.
void ignorar(std::exception_ptr) {}

Destino upstream(const Ajustes& a) { return {a.upstreamHost, a.upstreamPuerto}; }

const config::Politica& sinPolitica() {
  static const config::Politica vacia;
  return vacia;
}

asio::awaitable<void> atenderUDP(udp::socket& s, std::string msg, udp::endpoint remitente,
                                 const Ajustes& a) {
  auto r = co_await manejar(std::move(msg), remitente.address(), false, a);
  if (!r) co_return;  // forwarding failed: the client's own time-out tells it
  // Sent at once when the socket can take it, which is nearly always; else when it can. A
  // lost answer is the client's to retry, as with any datagram.
  if (plataforma::EnviarDatagramaYa(s.native_handle(), r->data(), r->size(), remitente.data(),
                                    remitente.size()) == plataforma::Envio::ocupado)
    co_await s.async_send_to(asio::buffer(*r), remitente, as_tuple(use_awaitable));
}

asio::awaitable<void> servirUDP(udp::socket s, const Ajustes& a) {
  auto ex = co_await asio::this_coro::executor;
  std::unique_ptr<char[]> buf(new char[kRecepcion]);
  udp::endpoint remitente;
  for (;;) {
    auto [ec, n] = co_await s.async_receive_from(asio::buffer(buf.get(), kRecepcion), remitente,
                                                 as_tuple(use_awaitable));
    if (ec) {
      // One bad datagram must not stop the service; only a socket that is gone does.
      if (!s.is_open()) co_return;
      continue;
    }
    asio::co_spawn(ex, atenderUDP(s, std::string(buf.get(), std::min(n, kDatagrama)), remitente, a),
                   ignorar);
    // Whatever else is queued, in one call; the loop then yields to the tasks it started.
    LoteUDP& lote = loteUDP();
    for (unsigned i = 0, k = lote.leer(s.native_handle()); i < k; ++i)
      asio::co_spawn(ex, atenderUDP(s, std::string(lote.dato(i)), lote.remitente(i), a), ignorar);
  }
}

asio::awaitable<void> atenderTCP(tcp::socket sock, const Ajustes& a) {
  error_code ec;
  auto remoto = sock.remote_endpoint(ec);
  std::optional<asio::ip::address> cliente;
  if (!ec) cliente = remoto.address();

  // One deadline for everything on the connection, handling included: a client that sends
  // nothing, or too little, is dropped after it.
  boost::beast::tcp_stream flujo(std::move(sock));
  flujo.expires_after(kPlazoCliente);
  unsigned char prefijo[2];
  if (auto [n, e] = co_await leerN(flujo, asio::buffer(prefijo)); e) co_return;
  std::string msg(static_cast<size_t>(prefijo[0] << 8 | prefijo[1]), '\0');
  if (auto [n, e] = co_await leerN(flujo, asio::buffer(msg)); e) co_return;

  auto r = co_await manejar(std::move(msg), cliente, true, a);
  if (!r || r->size() > 0xFFFF) co_return;
  std::string salida;
  salida.reserve(2 + r->size());
  salida.push_back(static_cast<char>(r->size() >> 8));
  salida.push_back(static_cast<char>(r->size() & 0xFF));
  salida.append(*r);
  // One query per connection: whatever else the client sent is not read. The stream closes
  // the connection when it goes.
  co_await asio::async_write(flujo, asio::buffer(salida), as_tuple(use_awaitable));
}

// Accept errors that pass by themselves (descriptors or memory exhausted under a burst of
// connections, a client gone before it was accepted) are waited out; any other ends the TCP
// service, while UDP goes on.
bool pasajero(const error_code& ec) {
  switch (ec.value()) {
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED: case EPERM:
    case EPROTO: case EINTR: case EAGAIN:
      return ec.category() == boost::system::system_category();
    default:
      return false;
  }
}

asio::awaitable<void> servirTCP(tcp::acceptor acc, const Ajustes& a) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer pausa(ex);
  for (;;) {
    auto [ec, sock] = co_await acc.async_accept(as_tuple(use_awaitable));
    if (ec) {
      if (!pasajero(ec)) co_return;
      pausa.expires_after(std::chrono::milliseconds(100));
      co_await pausa.async_wait(as_tuple(use_awaitable));
      continue;
    }
    asio::co_spawn(ex, atenderTCP(std::move(sock), a), ignorar);
  }
}

// The port setting: a decimal number from 1 to 65535. Anything else (a service name, 0, a
// number that would wrap around 65536) is refused, so that the filter never listens on a port
// other than the one its banner shows.
Resultado<uint16_t> puertoEscucha(const std::string& puerto) {
  unsigned n = 0;
  const char* fin = puerto.data() + puerto.size();
  auto [p, err] = std::from_chars(puerto.data(), fin, n);
  if (puerto.empty() || err != std::errc() || p != fin || n < 1 || n > 65535)
    return Fallo("QVL_DNS_PUERTO no v\xC3\xA1lido: " + Citar(puerto) +
                 " (debe ser un n\xC3\xBAmero de 1 a 65535)");
  return static_cast<uint16_t>(n);
}

void imprimirCabecera(const Ajustes& a) {
  LineaSalida("Filtro DNS de Quelvia (asio)");
  LineaSalida("  escuchando : 127.0.0.1:" + a.puerto + " (UDP y TCP)");
  LineaSalida("  reenvía a  : " + a.upstreamHost + ":" + a.upstreamPuerto);
  LineaSalida("  modo       : " + a.modoLocal.palabra +
              "  (registrar | bloquear; el panel puede cambiarlo)");
  LineaSalida("  registro   : " + a.rutaDNS);
}

}  // namespace

Resultado<Escuchas> abrirEscuchas(asio::io_context& io, const std::string& puerto) {
  auto p = puertoEscucha(puerto);
  if (!p) return Error{p.error()};
  const auto ip = asio::ip::make_address_v4("127.0.0.1");
  const std::string donde = "127.0.0.1:" + puerto;
  error_code ec;

  // No address reuse on UDP: with it a second filter could bind the same port and steal half
  // of the queries.
  udp::socket u(io);
  u.open(udp::v4(), ec);
  if (!ec) u.bind(udp::endpoint(ip, *p), ec);
  if (ec) return Fallo("escuchar udp " + donde + ": " + ec.message());

  tcp::acceptor t(io);
  t.open(tcp::v4(), ec);
  if (!ec) t.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) t.bind(tcp::endpoint(ip, *p), ec);
  if (!ec) t.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fallo("escuchar tcp " + donde + ": " + ec.message());  // u closes as it goes
  return Escuchas{std::move(u), std::move(t)};
}

asio::awaitable<Resultado<std::string>> manejar(std::string msg,
                                                std::optional<asio::ip::address> cliente,
                                                bool porTCP, const Ajustes& a) {
  Pregunta p = pregunta(msg);
  if (!p.ok) co_return co_await reenviar(std::move(msg), porTCP, upstream(a));

  // One copy of the policy for the whole decision, so that a refresh in between cannot mix
  // the lists of one policy with the mode of another.
  const auto vigente = config::Vigente();
  const config::Politica& pol = vigente ? *vigente : sinPolitica();
  const Decision d = decidir(pol, a, p.nombre);
  if (!d.clase.empty()) {
    anotar({ahora(), p.nombre, nombreTipo(p.tipo), std::string(d.clase),
            std::string(d.decision), modoActual(pol, a).palabra,
            cliente ? cliente->to_string() : std::string()},
           a);
  }
  if (d.decision == kBloqueado) co_return respuestaNXDOMAIN(msg, p.fin);
  co_return co_await reenviar(std::move(msg), porTCP, upstream(a));
}

Resultado<void> Servir(const config::Locales& locales) {
  try {
    // Every task below holds on to these; they outlive the io_context, which is made after.
    const Ajustes a = ajustesDe(locales);
    (void)CrearDirectorio(a.dirDatos);  // the log creates it again if it goes missing

    asio::io_context io(1);
    auto e = abrirEscuchas(io, a.puerto);
    if (!e) return Error{e.error()};
    asio::co_spawn(io, servirTCP(std::move(e->tcp), a), ignorar);
    imprimirCabecera(a);
    asio::co_spawn(io, servirUDP(std::move(e->udp), a), ignorar);
    for (;;) {
      try {
        io.run();
        return {};
      } catch (...) {
        // A handler outside any task failed; the loops are still there, so serve on.
      }
    }
  } catch (const std::exception& ex) {
    return Fallo(std::string("filtro DNS: ") + ex.what());
  }
}

}  // namespace qvl::dns
