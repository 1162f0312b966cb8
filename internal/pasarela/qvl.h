// The local document service under /qvl/ (internal to the gateway): health check, PDF text,
// redaction of PDF, DOCX and XLSX. Nothing of it is logged or reported.
#pragma once

#include <boost/beast/http.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace qvl::pasarela {

namespace http = boost::beast::http;
using PeticionQVL = http::request<http::string_body>;
using RespuestaQVL = http::response<http::string_body>;

// Uploads above this size are refused whole (413): a cut document must never be processed
// as if it were complete. The server reads at most this many bytes of a /qvl/ body.
inline constexpr std::uint64_t kLimiteSubida = 26214400;

// Documents in work at once. Each one may take memory in proportion to its size (see
// documentos::PresupuestoInflado), and any web page can send them, so their number is bounded;
// a request beyond the bound waits a moment for its turn, else gets 503.
class Turnos {
 public:
  // `plazas` documents at once, and at most `cola` more waiting for a place.
  Turnos(unsigned plazas, unsigned cola);
  // Takes a place, waiting up to `espera` for one; false when none came or the queue is full.
  bool tomar(std::chrono::milliseconds espera);
  void soltar();
  // How many wait for a place now.
  unsigned esperando();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  unsigned libres_;
  unsigned esperando_ = 0;
  const unsigned cola_;
};

// Whether a request target belongs to the document service (case-sensitive "/qvl/" prefix).
bool EsRutaQVL(std::string_view destino);

// One complete answer to a /qvl/ request whose body was read whole.
RespuestaQVL manejarQVL(const PeticionQVL& pet);

// The answer to a /qvl/ request whose body exceeded kLimiteSubida; `pet` holds the headers
// only. Nothing is processed.
RespuestaQVL qvlDemasiadoGrande(const PeticionQVL& pet);

// The answer to a /qvl/ request whose body ended before its declared length or broke off
// (the client half-closed, the chunked framing was bad); `pet` holds what was read. Nothing is
// processed.
RespuestaQVL qvlIlegible(const PeticionQVL& pet);

// ---- header fields: the cross-origin fields and the breakdown of what was hidden ----

// Header names in canonical form, as the gateway writes every name.
inline constexpr std::string_view kCabSoportado = "X-Qvl-Soportado";
inline constexpr std::string_view kCabLeido = "X-Qvl-Leido";
inline constexpr std::string_view kCabTapados = "X-Qvl-Tapados";
inline constexpr std::string_view kCabDesglose = "X-Qvl-Desglose";

// Sets the six cross-origin fields, replacing earlier values. Any origin is allowed (the
// browser side runs on arbitrary sites and reaches us on the loopback address); it is echoed
// back when the request names one, else "*".
void corsQVL(RespuestaQVL& res, const PeticionQVL& pet);

// Sets X-Qvl-Tapados to the total of the counts (also "0") and, when the total is at least 1,
// X-Qvl-Desglose to the breakdown as compact JSON percent-encoded as a path segment.
void ponerDesglose(RespuestaQVL& res, const std::map<std::string, int>& desglose);

// `texto` percent-encoded as a URL path segment: letters, digits and - _ . ~ $ & + : = @ stay,
// every other byte becomes %XX with upper-case digits (a blank is %20, never '+').
std::string segmentoRuta(std::string_view texto);

}  // namespace qvl::pasarela
