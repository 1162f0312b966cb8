// consola: the HTTP exchanges with the management console (policy fetch, credential test,
// event batches), over libcurl.
//
// Every exchange carries "Authorization: Bearer <key>" and has one overall time-out (15 s for
// the console), connection, answer and body included. TLS is verified against the system's
// trusted roots, proxies come from the environment (http_proxy, https_proxy, no_proxy), and only
// http and https are spoken. A ClienteConsola keeps its connection for the next exchange; one
// client belongs to one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace qvl::config {

// Overall time-out of every exchange with the console.
inline constexpr std::chrono::milliseconds kTiempoConsola{15000};

// Outcome of one exchange: an answer with its status, or the reason none came.
struct Intercambio {
  bool respondio = false;      // a status line arrived
  long estado = 0;             // HTTP status when respondio
  std::string cuerpo;          // the body, when asked for
  std::string error;           // why there was no answer
  bool tiempoAgotado = false;  // the failure was a time-out
  std::string redireccion;     // the target of a redirect to another origin, not followed
};

class ClienteConsola {
 public:
  explicit ClienteConsola(std::chrono::milliseconds limite = kTiempoConsola);
  ~ClienteConsola();
  ClienteConsola(const ClienteConsola&) = delete;
  ClienteConsola& operator=(const ClienteConsola&) = delete;

  // GET `url`. With `maxCuerpo` > 0 the body is kept, and a longer body is a failure; with 0
  // the body is not read (the status alone counts). Redirects within the URL's origin (scheme,
  // host and port) are followed with the key, up to 10; a redirect anywhere else ends the
  // exchange as one without an answer, naming the target in `redireccion`.
  Intercambio Obtener(const std::string& url, const std::string& clave, size_t maxCuerpo);
  // POST `cuerpo` as application/json; the answer's body is not read.
  Intercambio Publicar(const std::string& url, const std::string& clave,
                       const std::string& cuerpo);

 private:
  struct Manija;
  std::unique_ptr<Manija> h_;
  std::chrono::milliseconds limite_;
};

}  // namespace qvl::config
