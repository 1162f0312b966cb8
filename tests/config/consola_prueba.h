// A small HTTP/1.1 console for unit tests on 127.0.0.1, port chosen by the system. It records
// every request and answers through a function that the test sets (default: 200 and "{}").
// Connections are kept alive, one thread each; everything stops in the destructor.
#pragma once

#include "comun/plataforma.h"

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvl::prueba {

struct PeticionRecibida {
  std::string metodo, ruta, cuerpo;
  std::map<std::string, std::string> cabeceras;  // names in lower case
};

struct RespuestaPrueba {
  int estado = 200;
  std::string cuerpo = "{}";
  std::chrono::milliseconds retraso{0};  // held back this long before answering
  std::map<std::string, std::string> cabeceras = {};  // further fields (Location, ...)
};

class ConsolaPrueba {
 public:
  using Responder = std::function<RespuestaPrueba(const PeticionRecibida&)>;

  ConsolaPrueba() : s_(std::make_shared<Compartido>()) {
    namespace ip = boost::asio::ip;
    s_->aceptador.open(ip::tcp::v4());
    s_->aceptador.bind({ip::make_address("127.0.0.1"), 0});
    s_->aceptador.listen();
    puerto_ = s_->aceptador.local_endpoint().port();
    aceptar_ = std::thread([s = s_] { aceptar(s); });
  }

  ~ConsolaPrueba() {
    s_->parar = true;
    {
      // Wake the accept call with one last connection.
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket t(io);
      boost::system::error_code ec;
      t.connect({boost::asio::ip::make_address("127.0.0.1"), puerto_}, ec);
    }
    aceptar_.join();
    std::vector<std::thread> hilos;
    {
      std::lock_guard l(s_->m);
      for (auto& c : s_->conexiones) {
        boost::system::error_code ec;
        c->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
      }
      s_->cv.notify_all();
      hilos.swap(s_->hilos);
    }
    for (auto& h : hilos) h.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(puerto_); }
  unsigned short puerto() const { return puerto_; }

  void responder(Responder r) {
    std::lock_guard l(s_->m);
    s_->responder = std::move(r);
  }
  void estado(int e, std::string cuerpo = "{}") {
    responder([e, cuerpo](const PeticionRecibida&) { return RespuestaPrueba{e, cuerpo}; });
  }

  std::vector<PeticionRecibida> peticiones() const {
    std::lock_guard l(s_->m);
    return s_->peticiones;
  }
  // Waits until at least n requests arrived; returns them all.
  std::vector<PeticionRecibida> esperar(size_t n, std::chrono::milliseconds limite = std::chrono::seconds(10)) const {
    std::unique_lock l(s_->m);
    s_->cv.wait_for(l, limite, [&] { return s_->peticiones.size() >= n; });
    return s_->peticiones;
  }

 private:
  struct Compartido {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor aceptador{io};
    std::atomic<bool> parar{false};
    mutable std::mutex m;
    std::condition_variable cv;
    std::vector<PeticionRecibida> peticiones;
    Responder responder = [](const PeticionRecibida&) { return RespuestaPrueba{}; };
    std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> conexiones;
    std::vector<std::thread> hilos;
  };

  static void aceptar(std::shared_ptr<Compartido> s) {
    while (!s->parar) {
      auto sock = std::make_shared<boost::asio::ip::tcp::socket>(s->io);
      boost::system::error_code ec;
      s->aceptador.accept(*sock, ec);
      if (ec || s->parar) return;
      std::lock_guard l(s->m);
      s->conexiones.push_back(sock);
      s->hilos.emplace_back([s, sock] { atender(s, *sock); });
    }
  }

  // Waits for the first bytes of the next request in short slices and puts them in `buf`;
  // false when the peer closed or the console stops. Shutting a socket down does not wake a
  // read blocked on it everywhere (Wine), so an idle kept-alive connection must not block.
  static bool esperarDatos(Compartido& s, boost::asio::ip::tcp::socket& sock,
                           boost::beast::flat_buffer& buf) {
    if (buf.size() > 0) return true;
    char trozo[4096];
    while (!s.parar) {
      const long n = plataforma::RecibirConEspera(sock.native_handle(), trozo, sizeof trozo, 100);
      if (n == 0 || (n < 0 && plataforma::PeerCerro(sock.native_handle()))) return false;
      if (n > 0) {
        buf.commit(boost::asio::buffer_copy(buf.prepare(size_t(n)), boost::asio::buffer(trozo, size_t(n))));
        return true;
      }
    }
    return false;
  }

  static void atender(std::shared_ptr<Compartido> s, boost::asio::ip::tcp::socket& sock) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buf;
    for (;;) {
      if (!esperarDatos(*s, sock, buf)) return;
      http::request<http::string_body> pet;
      boost::system::error_code ec;
      http::read(sock, buf, pet, ec);
      if (ec) return;
      PeticionRecibida r{std::string(pet.method_string()), std::string(pet.target()), pet.body(), {}};
      for (const auto& c : pet) {
        std::string n(c.name_string());
        for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        r.cabeceras[n] = std::string(c.value());
      }
      Responder responder;
      {
        std::lock_guard l(s->m);
        s->peticiones.push_back(r);
        responder = s->responder;
        s->cv.notify_all();
      }
      RespuestaPrueba resp = responder(r);
      if (resp.retraso.count() > 0) {
        std::unique_lock l(s->m);
        s->cv.wait_for(l, resp.retraso, [&] { return s->parar.load(); });
      }
      http::response<http::string_body> res{static_cast<http::status>(resp.estado), 11};
      res.set(http::field::content_type, "application/json");
      for (const auto& [n, v] : resp.cabeceras) res.set(n, v);
      // Statuses that carry no body by definition get none.
      if (resp.estado >= 200 && resp.estado != 204 && resp.estado != 304) res.body() = resp.cuerpo;
      res.keep_alive(pet.keep_alive());
      res.prepare_payload();
      http::write(sock, res, ec);
      if (ec || !pet.keep_alive()) return;
    }
  }

  std::shared_ptr<Compartido> s_;
  unsigned short puerto_ = 0;
  std::thread aceptar_;
};

// Sets an environment variable for one scope, restoring the old value after.
class VariableTemporal {
 public:
  VariableTemporal(const char* nombre, const char* valor) : nombre_(nombre) {
    if (const char* v = std::getenv(nombre)) antes_ = v;
    if (valor) ::setenv(nombre, valor, 1); else ::unsetenv(nombre);
  }
  ~VariableTemporal() {
    if (antes_) ::setenv(nombre_, antes_->c_str(), 1); else ::unsetenv(nombre_);
  }

 private:
  const char* nombre_;
  std::optional<std::string> antes_;
};

}  // namespace qvl::prueba
