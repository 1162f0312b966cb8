// Inside the DNS filter: settings, wire format, forwarding, decisions and the activity log.
// Only the filter's own files and its tests include this header.
#pragma once

#include "comun/comun.h"
#include "comun/plataforma.h"
#include "config/config.h"
#include "reporte/reporte.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvl::dns {

namespace asio = boost::asio;

// Datagrams, from clients and from the upstream, are kept up to this much; a longer one is cut.
inline constexpr size_t kDatagrama = 4096;
// Every receive has room for the largest datagram there is, whatever is kept of it. A datagram
// longer than the receive's buffer fails it on Windows with "message too long", and under Wine
// the completion port then reports that operation a second time, which ended the process:
// one oversized datagram from any client stopped the filter.
inline constexpr size_t kRecepcion = 65536;

// ---- settings: fixed once at start-up ------------------------------------------------------

struct Ajustes {
  std::string puerto = "5353";           // QVL_DNS_PUERTO, used as written
  config::ModoEscrito modoLocal = config::LeerModo("registrar");  // QVL_MODO
  std::vector<std::string> permitidas;   // QVL_PERMITIDAS, comma-separated
  std::string upstreamHost = "1.1.1.1";  // DNS_UPSTREAM
  std::string upstreamPuerto = "53";     // DNS_UPSTREAM_PUERTO
  std::string dirDatos;                  // data directory
  std::string rutaDNS;                   // dirDatos + "/dns.jsonl"
};

// The filter's settings from the program's local ones, the defaults above where they are unset.
Ajustes ajustesDe(const config::Locales& l);
// QVL_PERMITIDAS split on commas, each piece trimmed, empty pieces dropped.
std::vector<std::string> partirPermitidas(std::string_view texto);
// "host:port", with an IPv6 host in brackets.
std::string direccion(std::string_view host, std::string_view puerto);

// ---- wire format ---------------------------------------------------------------------------

struct NombreLeido {
  std::string nombre;  // labels joined with ".", bytes unchanged, no trailing dot
  size_t pos = 0;      // just after the name as read
};
// Reads a name from `pos`; never reads outside `msg` and never follows a compression pointer.
NombreLeido leerNombre(std::string_view msg, size_t pos);

struct Pregunta {
  std::string nombre;
  uint16_t tipo = 0;
  size_t fin = 0;   // just after QCLASS of the first question
  bool ok = false;  // false: no question could be read
};
// The first question of a message, whatever its header says.
Pregunta pregunta(std::string_view msg);

// "A", "AAAA", "HTTPS"... or the number in decimal.
std::string nombreTipo(uint16_t tipo);

// A name-error answer to `consulta`: its ID and RD bit, one question (copied from offset 12 to
// `fin`, the end given by `pregunta`), nothing else.
std::string respuestaNXDOMAIN(std::string_view consulta, size_t fin);

// `msg` when it fits in `limite` bytes; otherwise cut after the last whole question or record
// that ends within the limit, with the header's counts set to what is left and the TC bit
// set, so that the client asks again over TCP (RFC 1035, 4.2.1). A message too short for a
// header is returned unchanged.
std::string cortarRespuesta(std::string_view msg, size_t limite);

// ---- forwarding ----------------------------------------------------------------------------

struct Destino {
  std::string host;
  std::string puerto;
};

// Fills `buf` from a stream; gives the bytes read and the error that stopped it, if any.
template <class Flujo>
asio::awaitable<std::pair<size_t, boost::system::error_code>> leerN(Flujo& flujo,
                                                                    asio::mutable_buffer buf) {
  auto [ec, n] = co_await asio::async_read(flujo, buf, asio::as_tuple(asio::use_awaitable));
  co_return std::pair{n, ec};
}

inline constexpr std::chrono::milliseconds kPlazoUpstream{5000};

// Sends `consulta` to the upstream resolver over the transport it arrived on and gives its
// answer unchanged (over TCP without the length prefix); a network failure or time-out is an
// error. The connect and the exchange each have `plazo`.
asio::awaitable<Resultado<std::string>> reenviar(std::string consulta, bool porTCP,
                                                 Destino destino,
                                                 std::chrono::milliseconds plazo = kPlazoUpstream);

// ---- reading datagrams in batches ----------------------------------------------------------

// The datagrams already queued on a UDP socket, taken with one system call and without
// waiting: up to kLote, each cut to kDatagrama bytes as a single receive would cut it. The
// receive loops take one datagram the ordinary way (which waits) and then whatever came with
// it, so a busy socket costs far fewer calls than datagrams.
class LoteUDP {
 public:
  static constexpr unsigned kLote = 32;
  LoteUDP();
  // Reads into the batch; gives how many datagrams it holds now (0 when none were queued or
  // the read failed).
  unsigned leer(plataforma::Socket s) { return lote_.leer(s); }
  std::string_view dato(unsigned i) const { return lote_.dato(i); }
  asio::ip::udp::endpoint remitente(unsigned i) const;

 private:
  plataforma::LoteDatagramas lote_;
};

// One batch for each thread; it is refilled by the next read, so take what it holds first.
LoteUDP& loteUDP();

// ---- decisions -----------------------------------------------------------------------------

inline constexpr std::string_view kIgnorar = "ignorar";
inline constexpr std::string_view kPermitido = "permitido";
inline constexpr std::string_view kBloqueado = "bloqueado";

struct Decision {
  std::string_view clase;     // "ia-api", "ia-web" or "" (static text)
  std::string_view decision;  // kIgnorar, kPermitido or kBloqueado
};

// The class of `nombre` under `pol`: its exclusions first, then the catalogues, then its
// additions.
std::string_view clasificarDominio(const config::Politica& pol, std::string_view nombre);
// The policy's mode, else the local one.
const config::ModoEscrito& modoActual(const config::Politica& pol, const Ajustes& a);
// The allowed patterns of `base` followed by those of dir/permitidas.txt, read now.
std::vector<std::string> permitidasLocal(const std::vector<std::string>& base,
                                         const std::string& dir);
// The patterns of dir/permitidas.txt, read again only when the file's modification time or
// size has changed since the last reading (or the file was too fresh to trust then).
std::shared_ptr<const std::vector<std::string>> permitidasFichero(const std::string& dir);
// Appends the patterns of a permitidas.txt text to `lista`; false when a line longer than
// 65535 bytes ended the reading (the patterns before it count).
bool leerPermitidas(std::string_view texto, std::vector<std::string>& lista);
// Class and decision for `nombre` under `pol` and the settings.
Decision decidir(const config::Politica& pol, const Ajustes& a, std::string_view nombre);

// ---- activity log --------------------------------------------------------------------------

struct Anotacion {
  std::string hora;
  std::string dominio;
  std::string tipo;
  std::string categoria;
  std::string decision;
  std::string modo;
  std::string cliente;
};

// The time stamp of a lookup.
std::string ahora();
// The dns.jsonl line (without the line feed).
std::string lineaRegistro(const Anotacion& a);
// The console line (without the line feed).
std::string lineaConsola(const Anotacion& a);
// The console event.
reporte::Evento evento(const Anotacion& a);
// Hands the log line (to the file of `aj`) and the console line to their writers and queues
// the event, waiting on none of them. Never fails towards the caller.
void anotar(const Anotacion& a, const Ajustes& aj);

// ---- serving -------------------------------------------------------------------------------

// The UDP socket and the TCP listener on 127.0.0.1:`puerto`. When the listener cannot be
// opened the UDP socket is released and the error given.
struct Escuchas {
  asio::ip::udp::socket udp;
  asio::ip::tcp::acceptor tcp;
};
Resultado<Escuchas> abrirEscuchas(asio::io_context& io, const std::string& puerto);

// The answer to one query under the settings `a`, or an error when nothing is to be sent.
// `cliente` is the sender's address (none when it could not be known: logged as ""). Every
// forwarding gets a socket or connection of its own.
asio::awaitable<Resultado<std::string>> manejar(std::string msg,
                                                std::optional<asio::ip::address> cliente,
                                                bool porTCP, const Ajustes& a);

}  // namespace qvl::dns
