// Inside the gateway: settings, the request record, the response writer the handler answers
// through, inspection of AI requests, the relay to the upstream and the activity log.
//
// Settings are built once at start from the program's local settings and then only read.
// A Manejador is shared by every connection thread; its client pools upstream connections
// under its own locks. Records are values owned by one request. anotar hands log lines to the
// log's writer, which alone writes the file.
#pragma once

#include "comun/comun.h"
#include "config/config.h"
#include "pasarela/cinta.h"
#include "pasarela/limites.h"
#include "reporte/reporte.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvl::pasarela {

// ---- settings -------------------------------------------------------------------------------

struct Ajustes {
  std::string upstreamAnthropic;
  std::string upstreamOpenAI;
  std::string puerto;
  config::ModoEscrito modo;  // the local mode
  std::string dirDatos;      // the data directory
  std::string rutaRegistro;  // the activity log in it
  Limites limites;           // the server's bounds
};

// The gateway's settings from the program's local ones, with the gateway's defaults for what
// is unset: the public Anthropic and OpenAI APIs, port 8788 and mode "avisar".
Ajustes AjustesDe(const config::Locales& l);
// "127.0.0.1:" + puerto.
std::string net(const Ajustes& a);

// ---- the request record ---------------------------------------------------------------------

// How an AI request ended: relayed clean, relayed with findings, refused for its findings, or
// not relayed at all; pendiente until one of those is known.
enum class Desenlace : uint8_t { pendiente, ok, avisado, bloqueado, error };
// The word of the log and the event: "ok", "avisado", "bloqueado", "error" ("" while pending).
std::string_view textoDesenlace(Desenlace d);

struct Registro {
  std::string Hora;
  std::string App;
  std::string Metodo;
  std::string Ruta;
  std::string Modelo;
  std::string Modo;  // the mode in force, as written
  Desenlace Final = Desenlace::pendiente;
  std::string Motivo;
  std::string Upstream;
  int64_t Mensajes = 0;
  int64_t Caracteres = 0;
  int64_t Estado = 0;
  int64_t TokensEntrada = 0;
  int64_t TokensSalida = 0;
  std::map<std::string, int> DatosSensibles;
};

// ---- requests and answers -------------------------------------------------------------------

// The body of one of our own error answers, in the shape of the Anthropic API's errors, which
// both providers' clients surface with the type and the message.
std::string CuerpoError(std::string_view tipo, std::string_view mensaje);

// Header fields as (name, value) pairs in the order received or set.
using Cabeceras = std::vector<std::pair<std::string, std::string>>;

// The first value of the field named `nombre` (any letter case), or "".
std::string_view Primera(const Cabeceras& c, std::string_view nombre);

// What the handler uses of a received AI request (its body is passed beside it).
struct Peticion {
  std::string metodo;
  std::string ruta;  // path and query as received
  Cabeceras cabeceras;
};

// The path and query of an origin-form request target, as received ("?" dropped when the query
// is empty). Any other form (absolute, authority, asterisk) or a broken percent escape is an
// error: an AI request names only a path on the configured upstream.
Resultado<std::string> RutaDe(std::string_view destino);

// The writer of one answer. Header fields are gathered first; escribirCabecera fixes the head,
// which may wait for the first body bytes to leave with them. A chunked answer may also hold the
// chunks of one read back, so that what arrived together leaves together (with the closing chunk
// when the answer ends there). A relay calls soltar() before it waits for more, so nothing waits
// for a flush, and terminar() once the answer is whole.
class Respuesta {
 public:
  virtual ~Respuesta() = default;
  Cabeceras& cabeceras() { return cab_; }
  // Adds a value under the canonical form of `nombre`.
  void anadir(std::string_view nombre, std::string_view valor);
  // Replaces every value of `nombre` by `valor`.
  void poner(std::string_view nombre, std::string_view valor);
  // Sends the status line and the header fields. `razon` empty: the usual text for `estado`.
  virtual void escribirCabecera(int estado, std::string_view razon = {}) = 0;
  // Sends body bytes (the head first, with 200, if not sent yet). False once the client is gone.
  virtual bool escribir(std::string_view datos) = 0;
  // The answer cannot be completed (the upstream broke off): the client must see it cut.
  virtual void cortar() {}
  // Sends at once whatever is held back (a head waiting for its body, chunks of the last read).
  virtual void soltar() {}
  // Ends the answer (nothing more will be written) and sends what is held back; calling it
  // again does nothing.
  virtual void terminar() {}
  // Whether the client has hung up; cheap enough to ask a few times a second.
  virtual bool clienteSeFue() { return false; }

 protected:
  Cabeceras cab_;
};

// ---- relay ----------------------------------------------------------------------------------

// The shared HTTP client for the upstream calls: its connection pool, DNS cache and TLS sessions
// are shared by every request under its own locks. Created once, when the server starts.
class Cliente {
 public:
  explicit Cliente(long plazoSegundos = 600);
  ~Cliente();
  Cliente(const Cliente&) = delete;
  Cliente& operator=(const Cliente&) = delete;
  void* compartido() const { return share_; }  // the CURLSH handle
  long plazo() const { return plazo_; }

  // An easy handle and the multi handle that drives it, for one exchange.
  struct Manejas {
    void* facil = nullptr;  // CURL*, reset to its defaults
    void* multi = nullptr;  // CURLM*, with no transfer in it
  };
  // A pair for one exchange, or nulls when libcurl has no memory. Pairs are kept between
  // exchanges: building them (and the wake-up socket pair of the multi handle) costs more than
  // a small request through a kept-alive connection.
  Manejas tomar();
  // Gives back a pair from `tomar`, ready for the next exchange.
  void devolver(Manejas m);

 private:
  void* share_;
  long plazo_;
  struct Cerrojos;
  std::unique_ptr<Cerrojos> cerrojos_;
  std::mutex muLibres_;
  std::vector<Manejas> libres_;
};

// Whether a header name, in any case, is hop-by-hop (never copied in either direction).
bool EsSalto(std::string_view nombre);
// The upstream base URL for a request's path and query.
const std::string& upstreamPara(std::string_view rutaYConsulta, const Ajustes& a);
// The upstream URL for an origin-form path and query: `base` with its path (trailing "/"
// removed) followed by the path of `ruta`, and the query of `ruta`. Bytes a path or a query
// cannot hold are percent-escaped, so `ruta` never reaches the authority. Fails for a base that
// is no absolute URL or a `ruta` that is not origin form.
Resultado<std::string> URLUpstream(std::string_view base, std::string_view ruta);
struct Tokens {
  int64_t entrada = 0;
  int64_t salida = 0;
};
// Largest input count and last output count found in `texto`.
Tokens tokensDe(std::string_view texto);
// The 502 answer for an upstream that gave no answer.
void errorUpstream(Respuesta& w, std::string_view error);

// ---- inspection -----------------------------------------------------------------------------

// The client tool's name from User-Agent and X-App.
std::string app(const Cabeceras& c);
// The text a request body (a parsed JSON object; anything else has none) would send to the model.
std::string textoDePeticion(const boost::json::value& cuerpo);
// The same from a body read as a tape (cinta.h).
std::string textoDePeticion(const Cinta& cuerpo);
// The text inside one JSON value (string, or list of blocks at any depth).
std::string textoDeContenido(const boost::json::value& v);

struct Inspeccion {
  std::string modelo = "?";
  int64_t mensajes = 0;
  int64_t caracteres = 0;
  std::map<std::string, int> resumen;  // finding name -> count
};
// Parses and inspects a body; anything that is not a JSON object is left uninspected. The body
// is read as a tape when it can be, else with the full parser: the result is the same.
Inspeccion inspeccionar(std::string_view cuerpo);
// The same, always with the full parser.
Inspeccion inspeccionarConArbol(std::string_view cuerpo);

// A body the strict reader refused, as strict JSON with the same content when the AI tools' JSON
// readers would have taken it: UTF-16 or UTF-32 as UTF-8, a byte-order mark skipped, NaN and
// Infinity as null, an unpaired surrogate escape as \ufffd. Nothing when there is nothing to
// rewrite.
std::optional<std::string> CuerpoTolerante(std::string_view cuerpo);

// The mode in force: the policy's when it sets one, else `local`.
config::ModoEscrito modoActual(const config::ModoEscrito& local);
// The 403 refusal naming the kinds found.
void bloquear(Respuesta& w, std::string_view motivo);
// AI request bodies are held in memory whole; above this they are refused unread.
inline constexpr uint64_t kLimiteCuerpo = 64ull << 20;
// The 413 answer for a body above kLimiteCuerpo.
void demasiadoGrande(Respuesta& w);
// The 400 answer for a request target that is not origin form.
void destinoNoValido(Respuesta& w);

// ---- activity log ---------------------------------------------------------------------------

std::string lineaRegistro(const Registro& r);  // the JSON line, without the line feed
std::string lineaConsola(const Registro& r);   // the summary line, without the line feed
// The upstream's host without port or brackets, or the text unchanged when it has none.
std::string sitioDe(std::string_view upstream);
reporte::Evento eventoDe(const Registro& r, const Ajustes& a);
// Hands the log line (to the file of `a`) and the summary to their writers and queues the
// event, waiting on none of them. Never fails.
void anotar(Registro r, const Ajustes& a);

// ---- the handler ----------------------------------------------------------------------------

class Manejador {
 public:
  using Anotador = std::function<void(Registro)>;
  // Without `anotador`, records go to anotar with these settings.
  explicit Manejador(Ajustes a, Anotador anotador = {}, long plazoSegundos = 600);

  // Answers one AI request whose body has been read whole.
  void ServeHTTP(Respuesta& w, const Peticion& pet, std::string_view cuerpo);
  // Why an AI request is refused before its body is read.
  enum class Rechazo { destino, tamano };
  // Answers such a request (400 for the target, 413 for the size) and records it as an error
  // with `motivo`: nothing goes upstream, and no event is queued.
  void rechazar(Respuesta& w, const Peticion& pet, Rechazo por, std::string_view motivo);
  // Relays one request upstream and its answer back, then records it. An error means no answer
  // came and nothing was written or recorded.
  Resultado<void> reenviar(Respuesta& w, const Peticion& pet, std::string_view cuerpo,
                           Desenlace desenlace, Registro reg);

  const Ajustes& ajustes() const { return aj_; }

 private:
  Ajustes aj_;
  Anotador anotar_;
  Cliente cli_;
};

}  // namespace qvl::pasarela
