// Forwarding over the shared upstream sockets, against a fake upstream in the same io_context:
// each answer must reach the query it belongs to, whatever the order, and nothing else may.
#include "dns/interno.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <functional>
#include <map>
#include <optional>
#include <set>

namespace qvl::dns {
namespace {

using asio::as_tuple;
using asio::use_awaitable;
using asio::ip::udp;
using namespace std::chrono_literals;

std::string consulta(uint16_t id, const std::string& nombre, uint16_t tipo = 1) {
  std::string q{static_cast<char>(id >> 8), static_cast<char>(id & 0xFF), 0x01, 0x00, 0x00, 0x01,
                0, 0, 0, 0, 0, 0};
  size_t i = 0;
  while (i <= nombre.size()) {
    size_t punto = std::min(nombre.find('.', i), nombre.size());
    q.push_back(static_cast<char>(punto - i));
    q.append(nombre, i, punto - i);
    i = punto + 1;
  }
  q.push_back('\0');
  q.append({static_cast<char>(tipo >> 8), static_cast<char>(tipo & 0xFF), 0x00, 0x01});
  return q;
}

// An answer to `q`: its bytes with QR set and a marker appended, so each answer is unique.
std::string respuesta(const std::string& q, const std::string& marca) {
  std::string r = q;
  r[2] = static_cast<char>(r[2] | 0x80);
  return r + marca;
}

size_t fin(const std::string& q) { return pregunta(q).fin; }

struct Recibida {
  std::string msg;
  udp::endpoint de;
};

struct Banco {
  asio::io_context io;
  udp::socket upstream{io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::unique_ptr<ReenvioUDP> r;
  std::map<std::string, std::optional<Resultado<std::string>>> resultados;
  std::vector<std::string> orden;  // keys in the order their results came
  int pendientes = 0;              // tasks of the test still running

  explicit Banco(std::chrono::milliseconds plazo = 2000ms) {
    r = nuevoReenvioUDP({"127.0.0.1", std::to_string(upstream.local_endpoint().port())}, plazo);
  }

  // Forwards `q` and keeps its result under `clave`; `q` lives in the task's frame.
  void lanzar(std::string clave, std::string q) {
    ++pendientes;
    asio::co_spawn(
        io,
        [this, clave, q]() -> asio::awaitable<void> {
          resultados[clave].emplace(co_await reenviarUDP(*r, q, fin(q)));
          orden.push_back(clave);
          --pendientes;
        },
        asio::detached);
  }

  asio::awaitable<std::vector<Recibida>> recibir(size_t n) {
    std::vector<Recibida> v;
    std::string b(65536, '\0');
    while (v.size() < n) {
      udp::endpoint de;
      auto [ec, m] = co_await upstream.async_receive_from(asio::buffer(b), de, as_tuple(use_awaitable));
      if (ec) break;
      v.push_back({b.substr(0, m), de});
    }
    co_return v;
  }

  // Runs the fake upstream beside the forwardings until all have ended (or ten seconds have
  // passed), then closes the shared sockets and lets their receive loops end.
  void correr(std::function<asio::awaitable<void>()> falso) {
    ++pendientes;
    asio::co_spawn(
        io,
        [this, &falso]() -> asio::awaitable<void> {
          co_await falso();
          --pendientes;
        },
        asio::detached);
    const auto limite = std::chrono::steady_clock::now() + 10s;
    while (pendientes > 0 && std::chrono::steady_clock::now() < limite) io.run_one_for(100ms);
    r.reset();
    io.run_for(2s);
  }

  const Resultado<std::string>& de(const std::string& clave) {
    static const Resultado<std::string> ninguno{Fallo("sin resultado")};
    auto& o = resultados[clave];
    return o ? *o : ninguno;
  }
};

TEST(ReenvioUDP, CadaRespuestaASuConsultaEnCualquierOrden) {
  Banco b;
  const std::map<std::string, std::string> qs = {{"a", consulta(0x1111, "uno.example")},
                                                 {"b", consulta(0x2222, "dos.example", 28)},
                                                 {"c", consulta(0x3333, "tres.example")}};
  for (const auto& [k, q] : qs) b.lanzar(k, q);
  std::vector<Recibida> llegadas;
  b.correr([&]() -> asio::awaitable<void> {
    llegadas = co_await b.recibir(3);
    // Answered last first.
    for (auto it = llegadas.rbegin(); it != llegadas.rend(); ++it)
      co_await b.upstream.async_send_to(asio::buffer(respuesta(it->msg, "+")), it->de,
                                        as_tuple(use_awaitable));
  });
  ASSERT_EQ(llegadas.size(), 3u);
  std::set<std::string> enviadas;
  for (const auto& l : llegadas) enviadas.insert(l.msg);
  for (const auto& [k, q] : qs) {
    EXPECT_TRUE(enviadas.count(q)) << k << ": the query goes out unchanged";
    ASSERT_TRUE(b.de(k).ok()) << k << " " << b.de(k).error();
    EXPECT_EQ(b.de(k).valor(), respuesta(q, "+")) << k;
  }
}

TEST(ReenvioUDP, DescartaRespuestasAjenas) {
  Banco b;
  const std::string q = consulta(0xBEEF, "api.example.com");
  b.lanzar("q", q);
  b.correr([&]() -> asio::awaitable<void> {
    auto l = co_await b.recibir(1);
    if (l.empty()) co_return;
    const udp::endpoint filtro = l[0].de;
    // From another port: a connected socket never sees it.
    udp::socket intruso(b.io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    co_await intruso.async_send_to(asio::buffer(respuesta(q, "forjada")), filtro, as_tuple(use_awaitable));
    // From the upstream, but another ID, or the same ID with another question.
    std::string otroId = respuesta(q, "id");
    otroId[1] = 0x00;
    const std::string otraPregunta = respuesta(consulta(0xBEEF, "evil.example.com"), "pregunta");
    for (const auto& falsa : {otroId, otraPregunta})
      co_await b.upstream.async_send_to(asio::buffer(falsa), filtro, as_tuple(use_awaitable));
    co_await b.upstream.async_send_to(asio::buffer(respuesta(q, "buena")), filtro, as_tuple(use_awaitable));
  });
  ASSERT_TRUE(b.de("q").ok()) << b.de("q").error();
  EXPECT_EQ(b.de("q").valor(), respuesta(q, "buena"));
}

TEST(ReenvioUDP, MismoIDDeDosClientesYRespuestaSinPregunta) {
  Banco b;
  // Two clients chose the same ID at the same time; each must get its own answer.
  const std::string q1 = consulta(0x0707, "uno.example"), q2 = consulta(0x0707, "dos.example");
  b.lanzar("1", q1);
  b.lanzar("2", q2);
  b.correr([&]() -> asio::awaitable<void> {
    auto l = co_await b.recibir(2);
    // The second query gets an error answer without a question, which some servers send: it
    // must not go to the first, which waits with the same ID.
    for (const auto& r : l) {
      std::string a = r.msg == q1 ? respuesta(q1, "uno") : r.msg.substr(0, 12);
      if (r.msg == q2) a[2] = static_cast<char>(0x81), a[3] = 0x01, a[5] = 0;  // FORMERR, QDCOUNT 0
      co_await b.upstream.async_send_to(asio::buffer(a), r.de, as_tuple(use_awaitable));
    }
  });
  ASSERT_TRUE(b.de("1").ok() && b.de("2").ok());
  EXPECT_EQ(b.de("1").valor(), respuesta(q1, "uno"));
  EXPECT_EQ(b.de("2").valor(), std::string("\x07\x07\x81\x01\x00\x00\x00\x00\x00\x00\x00\x00", 12));
}

TEST(ReenvioUDP, PlazoSinRetenerALosDemasYDatagramaCortado) {
  Banco b(300ms);
  const std::string muda = consulta(1, "mudo.example"), larga = consulta(2, "largo.example");
  b.lanzar("muda", muda);
  b.lanzar("larga", larga);
  b.correr([&]() -> asio::awaitable<void> {
    for (const auto& r : co_await b.recibir(2)) {
      if (r.msg == larga)
        co_await b.upstream.async_send_to(asio::buffer(respuesta(larga, std::string(5000, 'x'))),
                                          r.de, as_tuple(use_awaitable));
    }
  });
  ASSERT_FALSE(b.de("muda").ok());
  EXPECT_NE(b.de("muda").error().find("tiempo agotado"), std::string::npos) << b.de("muda").error();
  ASSERT_TRUE(b.de("larga").ok());
  EXPECT_EQ(b.de("larga").valor(), respuesta(larga, std::string(5000, 'x')).substr(0, kDatagrama));
  // The answered query did not wait for the silent one.
  EXPECT_EQ(b.orden, (std::vector<std::string>{"larga", "muda"}));
}

TEST(ReenvioUDP, UnPuertoSirvePocasConsultas) {
  Banco b;
  const unsigned total = 2 * kUsosPorSalida + 1;
  std::set<unsigned short> puertos;
  unsigned respondidas = 0;
  // One after another, as a client that waits for each answer.
  ++b.pendientes;
  asio::co_spawn(
      b.io,
      [&]() -> asio::awaitable<void> {
        for (unsigned i = 0; i < total; ++i) {
          const std::string q = consulta(static_cast<uint16_t>(i), "n" + std::to_string(i) + ".example");
          auto r = co_await reenviarUDP(*b.r, q, fin(q));
          if (r && *r == respuesta(q, "")) ++respondidas;
        }
        --b.pendientes;
      },
      asio::detached);
  b.correr([&]() -> asio::awaitable<void> {
    for (unsigned i = 0; i < total; ++i) {
      auto l = co_await b.recibir(1);
      if (l.empty()) co_return;
      puertos.insert(l[0].de.port());
      co_await b.upstream.async_send_to(asio::buffer(respuesta(l[0].msg, "")), l[0].de,
                                        as_tuple(use_awaitable));
    }
  });
  EXPECT_EQ(respondidas, total);
  EXPECT_EQ(puertos.size(), 3u);
}

TEST(LoteUDP, TodoLoEncoladoConSuRemitenteYCortado) {
  asio::io_context io;
  const auto local = asio::ip::make_address("127.0.0.1");
  udp::socket destino(io, udp::endpoint(local, 0)), a(io, udp::endpoint(local, 0)),
      b(io, udp::endpoint(local, 0));
  LoteUDP& lote = loteUDP();
  EXPECT_EQ(lote.leer(destino.native_handle()), 0u);  // nothing queued: no wait

  const std::string largo(5000, 'L');
  a.send_to(asio::buffer(std::string("uno")), destino.local_endpoint());
  b.send_to(asio::buffer(largo), destino.local_endpoint());
  a.send_to(asio::buffer(std::string("tres")), destino.local_endpoint());
  ASSERT_EQ(lote.leer(destino.native_handle()), 3u);
  EXPECT_EQ(lote.dato(0), "uno");
  EXPECT_EQ(lote.dato(1), largo.substr(0, kDatagrama));
  EXPECT_EQ(lote.dato(2), "tres");
  EXPECT_EQ(lote.remitente(0), a.local_endpoint());
  EXPECT_EQ(lote.remitente(1), b.local_endpoint());
  EXPECT_EQ(lote.remitente(2), a.local_endpoint());

  // More than one batch holds: the rest stays queued for the next read.
  for (unsigned i = 0; i < LoteUDP::kLote + 3; ++i)
    a.send_to(asio::buffer(std::to_string(i)), destino.local_endpoint());
  ASSERT_EQ(lote.leer(destino.native_handle()), LoteUDP::kLote);
  EXPECT_EQ(lote.dato(0), "0");
  ASSERT_EQ(lote.leer(destino.native_handle()), 3u);
  EXPECT_EQ(lote.dato(2), std::to_string(LoteUDP::kLote + 2));
}

}  // namespace
}  // namespace qvl::dns
