// Forwarding to the upstream resolver: a new socket or connection per query, over the
// transport the query came on, with fixed time-outs. The answer is relayed as it comes.
#include "dns/interno.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <charconv>
#include <memory>
#include <optional>

namespace qvl::dns {

namespace {

using asio::as_tuple;
using asio::use_awaitable;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

Error fallo(std::string_view que, const Destino& d, const std::string& por) {
  return Fallo(std::string(que) + " " + direccion(d.host, d.puerto) + ": " + por);
}

// Where the upstream is. An address with a numeric port needs no lookup, which keeps the
// common case off the resolver's thread; a host name or a service name is looked up for each
// forwarding, as the system resolver may change its answer.
template <class Protocolo>
std::optional<typename Protocolo::endpoint> extremoFijo(const Destino& d) {
  error_code ec;
  auto ip = asio::ip::make_address(d.host, ec);
  uint16_t puerto = 0;
  const char* fin = d.puerto.data() + d.puerto.size();
  auto [p, err] = std::from_chars(d.puerto.data(), fin, puerto);
  if (ec || err != std::errc() || p != fin) return std::nullopt;
  return typename Protocolo::endpoint(ip, puerto);
}

template <class Protocolo>
asio::awaitable<Resultado<std::vector<typename Protocolo::endpoint>>> extremos(const Destino& d) {
  using Extremo = typename Protocolo::endpoint;
  if (auto fijo = extremoFijo<Protocolo>(d)) co_return std::vector<Extremo>{*fijo};
  typename Protocolo::resolver r(co_await asio::this_coro::executor);
  auto [ecr, res] = co_await r.async_resolve(d.host, d.puerto, as_tuple(use_awaitable));
  if (ecr) co_return fallo("resolver", d, ecr.message());
  std::vector<Extremo> lista;
  for (const auto& e : res) lista.push_back(e.endpoint());
  if (lista.empty()) co_return fallo("resolver", d, "sin direcciones");
  co_return lista;
}

asio::awaitable<Resultado<std::string>> porUDP(const std::string& consulta, const Destino& d,
                                               std::chrono::milliseconds plazo) {
  auto ex = co_await asio::this_coro::executor;
  udp::endpoint destino;
  if (auto fijo = extremoFijo<udp>(d)) {
    destino = *fijo;
  } else {
    auto ext = co_await extremos<udp>(d);
    if (!ext) co_return Error{ext.error()};
    destino = ext->front();
  }

  // A connected socket: only the upstream's datagrams reach it. It is shared with the timer's
  // handler, which may run after this task has ended; the filter's io_context runs on one
  // thread, so the handler and the task never touch the socket at the same time.
  auto s = std::make_shared<udp::socket>(ex);
  error_code ec;
  s->open(destino.protocol(), ec);
  if (!ec) s->connect(destino, ec);
  if (ec) co_return fallo("conectar udp", d, ec.message());

  // The deadline cancels the receive; a timer cancelled first (the answer came) does nothing.
  asio::steady_timer reloj(ex, plazo);
  reloj.async_wait([s](const error_code& e) {
    if (!e) s->cancel();
  });
  // A datagram on a fresh socket goes out at once (a connected UDP socket has no peer window to
  // wait for), so it is sent directly instead of through the reactor.
  s->send(asio::buffer(consulta), 0, ec);
  if (ec) co_return fallo("enviar udp", d, ec.message());

  // An answer longer than a datagram may carry is cut at a record boundary with TC set, never
  // mid-record.
  std::unique_ptr<char[]> buf(new char[kRecepcion]);  // no need to clear it first
  auto [ecr, n] = co_await s->async_receive(asio::buffer(buf.get(), kRecepcion),
                                            as_tuple(use_awaitable));
  reloj.cancel();
  // Only the deadline cancels the receive.
  if (ecr == asio::error::operation_aborted) co_return fallo("leer udp", d, "tiempo agotado");
  if (ecr) co_return fallo("leer udp", d, ecr.message());
  if (n > kDatagrama) co_return cortarRespuesta(std::string_view(buf.get(), n), kDatagrama);
  co_return std::string(buf.get(), n);
}

asio::awaitable<Resultado<std::string>> porTCP(const std::string& consulta, const Destino& d,
                                               std::chrono::milliseconds plazo) {
  // The length prefix has 16 bits; only a query that came over TCP is forwarded over TCP, so
  // this holds, but the prefix must never wrap.
  if (consulta.size() > 0xFFFF) co_return fallo("escribir tcp", d, "consulta demasiado larga");
  auto ext = co_await extremos<tcp>(d);
  if (!ext) co_return Error{ext.error()};

  // The stream closes itself on every path; its timer makes the deadlines.
  boost::beast::tcp_stream flujo(co_await asio::this_coro::executor);
  flujo.expires_after(plazo);
  auto [ecc, conectado] = co_await flujo.async_connect(*ext, as_tuple(use_awaitable));
  if (ecc) co_return fallo("conectar tcp", d, ecc.message());

  flujo.expires_after(plazo);
  std::string salida;
  salida.reserve(2 + consulta.size());
  salida.push_back(static_cast<char>(consulta.size() >> 8));
  salida.push_back(static_cast<char>(consulta.size() & 0xFF));
  salida.append(consulta);
  auto [ecw, nw] = co_await asio::async_write(flujo, asio::buffer(salida), as_tuple(use_awaitable));
  if (ecw) co_return fallo("escribir tcp", d, ecw.message());

  unsigned char prefijo[2];
  auto [n1, ec1] = co_await leerN(flujo, asio::buffer(prefijo));
  if (ec1) co_return fallo("leer tcp", d, ec1.message());
  std::string respuesta(static_cast<size_t>(prefijo[0] << 8 | prefijo[1]), '\0');
  auto [n2, ec2] = co_await leerN(flujo, asio::buffer(respuesta));
  if (ec2) co_return fallo("leer tcp", d, ec2.message());
  co_return respuesta;
}

}  // namespace

asio::awaitable<Resultado<std::string>> reenviar(std::string consulta, bool tcp,
                                                 Destino destino,
                                                 std::chrono::milliseconds plazo) {
  if (tcp) co_return co_await porTCP(consulta, destino, plazo);
  co_return co_await porUDP(consulta, destino, plazo);
}

}  // namespace qvl::dns
