// Forwarding against fake upstreams on 127.0.0.1 that run in the same io_context.
#include "dns/interno.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <optional>

namespace qvl::dns {
namespace {

using asio::as_tuple;
using asio::use_awaitable;
using asio::ip::tcp;
using asio::ip::udp;
using namespace std::chrono_literals;

enum class Conducta { responde, calla, cortaPrefijo, cortaCuerpo };

// 12 bytes of header and 12 of question. The length 24 is explicit because the text holds NUL
// bytes, and the pieces are split so that \x03 does not swallow the hex letters of "abc".
const std::string kConsulta("\xAB\xCD\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                            "\x03" "abc" "\x02" "de" "\x00" "\x00\x01" "\x00\x01", 24);

// Neighbouring bytes differ and the pattern repeats only after 256, so a lost or shifted byte
// shows in a comparison. Byte 2 is 2 * 7 + 3 = 0x11, which has the TC bit 0x02 clear.
std::string respuestaDe(size_t n) {
  std::string r(n, '\0');
  for (size_t i = 0; i < n; ++i) r[i] = static_cast<char>(i * 7 + 3);
  return r;
}

// Serves a single forwarding: once run() has returned, the io_context is stopped. Sockets made on
// io must be declared after the Falso so that they are destroyed before it.
struct Falso {
  asio::io_context io;
  std::string recibida;
  // Stays empty until reenviar returns, which tells a forwarding that never ended from one that
  // ended in an error.
  std::optional<Resultado<std::string>> resultado;

  // Runs one forwarding to `destino` while `par` plays the upstream; both must end.
  void correr(asio::awaitable<void> par, bool tcp, Destino destino, std::chrono::milliseconds plazo) {
    asio::co_spawn(io, std::move(par), asio::detached);
    // Capturing by reference is sound only because io.run() below keeps the parameters of correr
    // alive until the coroutine has ended.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          resultado.emplace(co_await reenviar(kConsulta, tcp, destino, plazo));
        },
        asio::detached);
    // Returns when neither coroutine has work left. The fakes wait for their query without a
    // deadline, so a query that never arrives would hang the test here.
    io.run();
  }

  // The socket is the test's own and must outlive correr; the answer is taken by value so that it
  // lives in the coroutine frame.
  asio::awaitable<void> udpFalso(udp::socket& s, Conducta c, std::string respuesta) {
    std::string b(65536, '\0');
    udp::endpoint de;
    auto [ec, n] = co_await s.async_receive_from(asio::buffer(b), de, as_tuple(use_awaitable));
    recibida = b.substr(0, n);
    // When silent, the coroutine ends but the test still holds the socket open, so the client gets
    // no refusal and has to run into its own deadline.
    if (c == Conducta::responde)
      co_await s.async_send_to(asio::buffer(respuesta), de, as_tuple(use_awaitable));
  }

  asio::awaitable<void> tcpFalso(tcp::acceptor& acc, Conducta c, std::string respuesta) {
    auto [ec, s] = co_await acc.async_accept(as_tuple(use_awaitable));
    if (ec) co_return;
    std::string b(2 + kConsulta.size(), '\0');
    // Expects the two length bytes plus the 24 of the query. A short read leaves a short recibida,
    // which the test then reports.
    auto [n, e] = co_await leerN(s, asio::buffer(b));
    recibida = b.substr(0, n);
    std::string salida;
    // DNS over TCP puts the length first, high byte first: 9000 goes out as 0x23 0x28.
    salida.push_back(static_cast<char>(respuesta.size() >> 8));
    salida.push_back(static_cast<char>(respuesta.size() & 0xFF));
    salida += respuesta;
    if (c == Conducta::cortaPrefijo) salida.resize(1);
    // The prefix still promises 9000 bytes but 8999 follow; the connection then closes as the
    // coroutine ends.
    if (c == Conducta::cortaCuerpo) salida.resize(salida.size() - 1);
    if (c == Conducta::calla) {
      // Returning at once would destroy the socket, and the client would see a closed connection
      // instead of a timeout.
      asio::steady_timer t(s.get_executor());
      t.expires_after(1s);
      co_await t.async_wait(as_tuple(use_awaitable));
      co_return;
    }
    co_await asio::async_write(s, asio::buffer(salida), as_tuple(use_awaitable));
  }
};

std::string puerto(uint16_t p) { return std::to_string(p); }

TEST(ReenviarUDP, RespuestaSinCambios) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    Falso f;
    udp::socket s(f.io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::string resp = respuestaDe(300);
    f.correr(f.udpFalso(s, Conducta::responde, resp), false,
             {host, puerto(s.local_endpoint().port())}, 2000ms);
    ASSERT_TRUE(f.resultado && f.resultado->ok()) << host << " " << f.resultado->error();
    EXPECT_EQ(f.resultado->valor(), resp);
    EXPECT_EQ(f.recibida, kConsulta);
  }
}

TEST(ReenviarUDP, DatagramaLargoCortadoA4096) {
  // An answer longer than a datagram relayed is cut on a record boundary with TC set (the
  // cutting itself is tested with real records in mensaje_test); a datagram of exactly 4096
  // bytes goes as it came.
  for (size_t largo : {size_t{5000}, size_t{4097}, size_t{4096}}) {
    SCOPED_TRACE(largo);
    Falso f;
    udp::socket s(f.io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::string resp = respuestaDe(largo);
    f.correr(f.udpFalso(s, Conducta::responde, resp), false, {"127.0.0.1", puerto(s.local_endpoint().port())}, 2000ms);
    ASSERT_TRUE(f.resultado && f.resultado->ok());
    if (largo == 4096) {
      EXPECT_EQ(f.resultado->valor(), resp);
      continue;
    }
    // Both long cases expect the cut of the first 4097 bytes: one byte over the limit is enough to
    // tell a long answer from one of exactly 4096.
    EXPECT_EQ(f.resultado->valor(), cortarRespuesta(resp.substr(0, 4097), 4096));
    EXPECT_LE(f.resultado->valor().size(), 4096u);
    // The bit was clear in the answer sent (0x11), so only the cut can have set it.
    EXPECT_NE(static_cast<uint8_t>(f.resultado->valor()[2]) & 0x02, 0);
  }
}

TEST(ReenviarUDP, SinRespuestaEsError) {
  Falso f;
  udp::socket s(f.io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  f.correr(f.udpFalso(s, Conducta::calla, ""), false, {"127.0.0.1", puerto(s.local_endpoint().port())}, 200ms);
  ASSERT_TRUE(f.resultado);
  EXPECT_FALSE(f.resultado->ok());
  EXPECT_NE(f.resultado->error().find("tiempo agotado"), std::string::npos) << f.resultado->error();
  EXPECT_EQ(f.recibida, kConsulta);
}

TEST(ReenviarTCP, Conductas) {
  struct Caso {
    Conducta c;
    bool ok;
  };
  for (auto [c, ok] : {Caso{Conducta::responde, true}, Caso{Conducta::calla, false},
                       Caso{Conducta::cortaPrefijo, false}, Caso{Conducta::cortaCuerpo, false}}) {
    Falso f;
    tcp::acceptor acc(f.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // Longer than a datagram: over TCP the whole answer comes through.
    const std::string resp = respuestaDe(9000);
    f.correr(f.tcpFalso(acc, c, resp), true, {"127.0.0.1", puerto(acc.local_endpoint().port())}, 300ms);
    ASSERT_TRUE(f.resultado);
    EXPECT_EQ(f.resultado->ok(), ok) << static_cast<int>(c);
    if (ok) {
      EXPECT_EQ(f.resultado->valor(), resp);
    }
    // The silent peer hangs up after a second; the deadline must come first.
    if (c == Conducta::calla) {
      EXPECT_NE(f.resultado->error().find("timeout"), std::string::npos) << f.resultado->error();
    }
    // The query must arrive whole in every case, also when the answer fails: 0x0018 is its length,
    // 24.
    EXPECT_EQ(f.recibida, std::string("\x00\x18", 2) + kConsulta);
  }
}

TEST(ReenviarTCP, SinEscuchaEsError) {
  Falso f;
  uint16_t p;
  {
    // Borrows a port from the kernel and closes it at the end of the block, so that nobody listens
    // there when the forwarding connects.
    tcp::acceptor acc(f.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    p = acc.local_endpoint().port();
  }
  f.correr([]() -> asio::awaitable<void> { co_return; }(), true, {"127.0.0.1", puerto(p)}, 300ms);
  ASSERT_TRUE(f.resultado);
  EXPECT_FALSE(f.resultado->ok());
  EXPECT_NE(f.resultado->error().find("conectar tcp 127.0.0.1:"), std::string::npos);
}

// A free port for both UDP and TCP on 127.0.0.1.
uint16_t puertoLibre(asio::io_context& io) {
  // The kernel picks a UDP port and the same number is tried for TCP, up to 50 times. The port is
  // free on return but not reserved; 0 means that no try worked.
  for (int i = 0; i < 50; ++i) {
    udp::socket u(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    uint16_t p = u.local_endpoint().port();
    u.close();
    tcp::acceptor t(io);
    boost::system::error_code ec;
    t.open(tcp::v4(), ec);
    // This overwrites the error of open, which loses nothing: binding an acceptor that did not
    // open fails too.
    t.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), p), ec);
    if (!ec) return p;
  }
  return 0;
}

TEST(AbrirEscuchas, ErroresYPuertoLiberado) {
  asio::io_context io;
  const auto local = asio::ip::make_address("127.0.0.1");
  const uint16_t p = puertoLibre(io);
  ASSERT_NE(p, 0);
  {
    // The block ends the life of both sockets, which frees the port for the next block.
    auto e = abrirEscuchas(io, puerto(p));
    ASSERT_TRUE(e.ok()) << e.error();
    EXPECT_EQ(e->udp.local_endpoint().port(), p);
    EXPECT_EQ(e->tcp.local_endpoint().port(), p);
  }
  {
    // TCP taken: the error names it, and the UDP socket opened first is released.
    tcp::acceptor ocupado(io, tcp::endpoint(local, p));
    auto e = abrirEscuchas(io, puerto(p));
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().rfind("escuchar tcp 127.0.0.1:" + puerto(p) + ": ", 0), 0u) << e.error();
    // Binding the same UDP port while the failed result is still in scope shows that nothing kept
    // the first socket open.
    udp::socket u(io);
    u.open(udp::v4());
    boost::system::error_code ec;
    u.bind(udp::endpoint(local, p), ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  {
    udp::socket ocupado(io, udp::endpoint(local, p));
    auto e = abrirEscuchas(io, puerto(p));
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().rfind("escuchar udp 127.0.0.1:", 0), 0u) << e.error();
  }
  EXPECT_FALSE(abrirEscuchas(io, "no-es-un-puerto").ok());
}

// Only a decimal number from 1 to 65535 is a port: 70000 must not become 70000 mod 65536, and a
// service name is no number.
TEST(AbrirEscuchas, PuertoQueNoEsDe1a65535) {
  asio::io_context io;
  // 65536 would wrap to 0 in 16 bits and 4294967297 to 1 in 32. Lenient number parsers take the
  // sign and the leading space, and a resolver could turn "domain" into a port.
  for (const char* mal : {"70000", "65536", "4294967297", "0", "-1", "+53", "53 ", " 53", "5.3",
                          "0x35", "domain"}) {
    auto e = abrirEscuchas(io, mal);
    ASSERT_FALSE(e.ok()) << mal;
    EXPECT_EQ(e.error(), std::string("QVL_DNS_PUERTO no v\xC3\xA1lido: \"") + mal +
                             "\" (debe ser un n\xC3\xBAmero de 1 a 65535)")
        << mal;
  }
}

}  // namespace
}  // namespace qvl::dns
