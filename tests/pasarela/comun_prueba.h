// Helpers of the gateway's unit tests: a response writer that keeps what it is given, and a
// one-shot upstream on 127.0.0.1 that records the request it received and answers canned bytes.
#pragma once

#include "pasarela/interno.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qvl::pasarela::prueba {

class RespuestaMemoria : public Respuesta {
 public:
  void escribirCabecera(int e, std::string_view) override {
    if (estado == 0) estado = e;
  }
  bool escribir(std::string_view d) override {
    if (estado == 0) estado = 200;
    if (cerrarTras >= 0 && int(trozos.size()) >= cerrarTras) return false;
    trozos.emplace_back(d);
    cuerpo.append(d);
    return true;
  }
  void cortar() override { cortada = true; }
  std::vector<std::string> valores(std::string_view nombre) const {
    std::vector<std::string> v;
    for (const auto& [n, x] : cab_)
      if (n == nombre) v.push_back(x);
    return v;
  }
  int estado = 0;
  std::string cuerpo;
  std::vector<std::string> trozos;
  bool cortada = false;
  int cerrarTras = -1;  // the client "goes away" after this many chunks
};

// Accepts one connection, reads one request (headers and Content-Length body), sends `respuesta`
// in the given pieces with a pause between them, and closes.
class UpstreamFalso {
 public:
  explicit UpstreamFalso(std::vector<std::string> piezas, int pausaMs = 0)
      : piezas_(std::move(piezas)), pausa_(pausaMs),
        aceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    puerto_ = aceptor_.local_endpoint().port();
    hilo_ = std::thread([this] { servir(); });
  }
  ~UpstreamFalso() {
    // A test that never connected leaves the thread waiting to accept: a connection of our own,
    // closed at once, lets it finish.
    if (!aceptada_) {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket s(io_);
      s.connect(aceptor_.local_endpoint(), ec);
    }
    hilo_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(puerto_); }
  // The request as received (after the exchange has ended).
  std::string peticion() {
    hilo_.join();
    hilo_ = std::thread([] {});
    return recibida_;
  }

 private:
  void servir() {
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket c(io_);
    aceptor_.accept(c, ec);
    aceptada_ = true;
    if (ec) return;
    char buf[65536];
    auto recibir = [&] {
      size_t n = c.read_some(boost::asio::buffer(buf), ec);
      if (ec || n == 0) return false;
      recibida_.append(buf, n);
      return true;
    };
    size_t fin = std::string::npos;
    while (fin == std::string::npos) {
      if (!recibir()) break;
      fin = recibida_.find("\r\n\r\n");
    }
    size_t largo = 0;
    std::string bajo = Minusculas(recibida_.substr(0, fin));
    if (auto p = bajo.find("\r\ncontent-length:"); p != std::string::npos)
      largo = std::stoul(bajo.substr(p + 17));
    while (fin != std::string::npos && recibida_.size() < fin + 4 + largo)
      if (!recibir()) break;
    for (size_t i = 0; i < piezas_.size(); ++i) {
      if (i > 0 && pausa_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pausa_));
      boost::asio::write(c, boost::asio::buffer(piezas_[i]), ec);
      if (ec) break;
    }
  }

  std::vector<std::string> piezas_;
  int pausa_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor aceptor_;
  int puerto_ = 0;
  std::atomic<bool> aceptada_{false};
  std::string recibida_;
  std::thread hilo_;
};

}  // namespace qvl::pasarela::prueba
