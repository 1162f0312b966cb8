// Reading the datagrams already queued on a socket in one call: each with its sender, in
// order, cut as a single receive would cut it, and never waiting when nothing is queued.
#include "dns/interno.h"

#include <gtest/gtest.h>

namespace qvl::dns {
namespace {

using asio::ip::udp;

TEST(LoteUDP, TodoLoEncoladoConSuRemitenteYCortado) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no call that reads several datagrams at once";
#endif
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
