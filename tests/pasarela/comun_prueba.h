// Helpers of the gateway's unit tests: a response writer that keeps what it is given, and a
// one-shot upstream on 127.0.0.1 that records the request it received and answers canned bytes.
#pragma once

#include "pasarela/interno.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
      : piezas_(std::move(piezas)), pausa_(pausaMs) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t l = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    puerto_ = ntohs(a.sin_port);
    hilo_ = std::thread([this] { servir(); });
  }
  ~UpstreamFalso() {
    ::shutdown(fd_, SHUT_RDWR);
    hilo_.join();
    ::close(fd_);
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
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char buf[65536];
    size_t fin = std::string::npos;
    while (fin == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      recibida_.append(buf, size_t(n));
      fin = recibida_.find("\r\n\r\n");
    }
    size_t largo = 0;
    std::string bajo = Minusculas(recibida_.substr(0, fin));
    if (auto p = bajo.find("\r\ncontent-length:"); p != std::string::npos)
      largo = std::stoul(bajo.substr(p + 17));
    while (fin != std::string::npos && recibida_.size() < fin + 4 + largo) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      recibida_.append(buf, size_t(n));
    }
    for (size_t i = 0; i < piezas_.size(); ++i) {
      if (i > 0 && pausa_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pausa_));
      if (::send(c, piezas_[i].data(), piezas_[i].size(), MSG_NOSIGNAL) < 0) break;
    }
    ::close(c);
  }

  std::vector<std::string> piezas_;
  int pausa_;
  int fd_;
  int puerto_ = 0;
  std::string recibida_;
  std::thread hilo_;
};

}  // namespace qvl::pasarela::prueba
