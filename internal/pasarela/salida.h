// What the gateway writes to its clients: the answer of an AI request straight to the socket
// (RespuestaSocket), a document-service answer, and the short answers of the server itself
// (400, 408, 431, 503), kept whole as bytes for an asynchronous write.
#pragma once

#include "pasarela/interno.h"
#include "pasarela/qvl.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qvl::pasarela {

using tcp = boost::asio::ip::tcp;

// The client's socket as a thread that answers a request writes to it (a SyncWriteStream). The
// socket is in non-blocking mode: a write returns as soon as the system takes bytes, and only
// while the client leaves them unread does the thread wait for room, at most `plazo` (the wait
// is completed on `libre`, whose threads are not the one waiting); past it the write fails with
// timed_out. No other operation may be in progress on the socket meanwhile.
class Salida {
 public:
  Salida(tcp::socket& s, std::chrono::seconds plazo, boost::asio::io_context::executor_type libre)
      : s_(s), plazo_(plazo), libre_(libre) {}

  template <class Buffers>
  size_t write_some(const Buffers& b, boost::beast::error_code& ec) {
    for (;;) {
      const size_t n = s_.write_some(b, ec);
      if (ec != boost::asio::error::would_block) return n;
      if (!esperarSitio(ec)) return 0;
    }
  }

  template <class Buffers>
  size_t write_some(const Buffers& b) {
    boost::beast::error_code ec;
    const size_t n = write_some(b, ec);
    if (ec) throw std::system_error(ec);
    return n;
  }

  tcp::socket& socket() { return s_; }

 private:
  // Waits until the socket takes bytes again; false (with `ec`) when it failed or timed out.
  bool esperarSitio(boost::beast::error_code& ec);

  tcp::socket& s_;
  std::chrono::seconds plazo_;
  boost::asio::io_context::executor_type libre_;
};

// The answer of one AI request written straight to the client's socket: with the length the
// upstream gave, else chunked (HTTP/1.1) or delimited by closing the connection (HTTP/1.0).
// What completes the answer (its last bytes, or the closing chunk) is held until despachar(),
// which the server calls once the handler is done and has handed the request's record to the
// log: a client that sends its next request as soon as it has an answer finds the records in
// the order of its requests. Everything before it leaves as it comes.
class RespuestaSocket final : public Respuesta {
 public:
  RespuestaSocket(Salida& s, unsigned version, bool head, bool keepAlive)
      : s_(s), version_(version), head_(head), keepAlive_(keepAlive) {}

  void escribirCabecera(int estado, std::string_view razon) override;
  bool escribir(std::string_view d) override;
  void cortar() override { cortado_ = true; }
  void soltar() override {
    if (!completa_) soltarPendiente();
  }
  bool clienteSeFue() override;
  // Ends the answer; a cut answer is left without its closing chunk so the client sees it cut.
  void terminar() override;
  // Sends what is held back, the end of the answer included.
  void despachar() { soltarPendiente(); }
  // Whether the connection can carry another request.
  bool reutilizable() const { return keepAlive_ && !roto_ && !cortado_; }

 private:
  enum class Modo { sinCuerpo, longitud, troceado, hastaCierre };

  template <class Buffers>
  void enviar(const Buffers& b, boost::beast::error_code& ec);
  void soltarPendiente();
  std::optional<uint64_t> tomarLargo();

  Salida& s_;
  unsigned version_;
  bool head_;
  bool keepAlive_;
  bool enviada_ = false;
  bool roto_ = false;
  bool cortado_ = false;
  bool terminada_ = false;
  bool completa_ = false;  // what is held back ends the answer: it waits for despachar()
  Modo modo_ = Modo::sinCuerpo;
  uint64_t falta_ = 0;
  // Bytes held back: the serialized head while it waits for the first body bytes, and in a
  // chunked answer the chunks written since the relay last waited.
  std::string pendiente_;
};

// Writes a document-service answer for a request that was (or was not) HEAD.
void escribirQVL(Salida& s, RespuestaQVL& r, bool head, boost::beast::error_code& ec);

// The whole bytes of a plain-text answer with the status's usual text as its body, closing the
// connection (the server's own refusals: 400, 408, 431).
std::string textoSimple(http::status st);

// The whole bytes of the 503 for a request past the gateway's bounds, closing the connection:
// in the AI APIs' error format for an AI request, as plain text with the cross-origin fields for
// the document service, as plain text when no request was read. `motivo` is the message.
std::string ocupado(const PeticionQVL* pet, std::string_view motivo);

}  // namespace qvl::pasarela
