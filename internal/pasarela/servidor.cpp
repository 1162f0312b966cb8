// The gateway's HTTP server. Concurrency model: I/O threads (one per core, and one more for every
// answer in work, within the bounds) run the accept loop and read every connection with
// asynchronous operations and deadlines, so that no connection holds a thread while it waits or
// sends; a complete request is answered on the I/O thread that read it, which relays it as it
// comes while the others serve the rest (conexion.h, limites.h). Requests under /qvl/ go to the
// document service; every other one is an AI request.
#include "pasarela/pasarela.h"

#include "comun/plataforma.h"
#include "detectar/detectar.h"
#include "pasarela/conexion.h"
#include "pasarela/interno.h"
#include "pasarela/limites.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/error.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>

namespace qvl::pasarela {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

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

// Accepts connections until the listener fails for good; then stops the I/O threads with the
// error in `fallo`.
class Aceptador {
 public:
  Aceptador(asio::io_context& ioc, tcp::acceptor& ac, Contexto& c, std::string dir)
      : ioc_(ioc), ac_(ac), c_(c), espera_(ioc), dir_(std::move(dir)) {}

  void aceptar() {
    ac_.async_accept(asio::make_strand(ioc_), [this](beast::error_code ec, tcp::socket s) {
      if (!ec) {
        c_.atender(std::move(s));
        return aceptar();
      }
      if (!aceptacionPasajera(ec)) {
        fallo = "accept tcp " + dir_ + ": " + ec.message();
        return ioc_.stop();
      }
      // Out of descriptors or memory for a moment: connections that end free them.
      espera_.expires_after(std::chrono::milliseconds(50));
      espera_.async_wait([this](beast::error_code) { aceptar(); });
    });
  }

  std::string fallo;

 private:
  asio::io_context& ioc_;
  tcp::acceptor& ac_;
  Contexto& c_;
  asio::steady_timer espera_;
  std::string dir_;
};

}  // namespace

Resultado<void> Servir(const config::Locales& locales) {
  const Ajustes a = AjustesDe(locales);
  plataforma::PrepararProceso();  // a client that goes away must never end the process
  (void)CrearDirectorio(a.dirDatos);  // anotar tries again for every line
  detectar::Preparar();
  // Shared by detached I/O threads until the process ends, so none of these is ever destroyed.
  static Manejador* man = new Manejador(a);
  static asio::io_context* ioc = new asio::io_context;
  // Reading and parsing is all the free I/O threads do; more of them than cores would only take
  // turns.
  static Contexto* contexto =
      new Contexto(*ioc, *man, man->ajustes().limites, std::max(2u, plataforma::Nucleos()));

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
  tcp::acceptor ac(*ioc);
  tcp::endpoint ep(asio::ip::address_v4::loopback(), *puerto);
  beast::error_code ec;
  ac.open(ep.protocol(), ec);
  if (!ec) ac.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) ac.bind(ep, ec);
  if (!ec) ac.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fallo("listen tcp " + dir + ": " + ec.message());

  Aceptador aceptador(*ioc, ac, *contexto, dir);
  aceptador.aceptar();
  contexto->servir();
  return Fallo(aceptador.fallo);
}

}  // namespace qvl::pasarela
