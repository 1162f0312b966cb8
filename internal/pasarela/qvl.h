// The local document service under /qvl/ (internal to the gateway): health check, PDF text,
// redaction of PDF, DOCX and XLSX. Nothing of it is logged or reported.
#pragma once

#include <boost/beast/http.hpp>

#include <cstdint>
#include <string_view>

namespace qvl::pasarela {

namespace http = boost::beast::http;
using PeticionQVL = http::request<http::string_body>;
using RespuestaQVL = http::response<http::string_body>;

// Uploads above this size are refused whole (413): a cut document must never be processed
// as if it were complete. The server reads at most this many bytes of a /qvl/ body.
inline constexpr std::uint64_t kLimiteSubida = 26214400;

// Whether a request target belongs to the document service (case-sensitive "/qvl/" prefix).
bool EsRutaQVL(std::string_view destino);

// One complete answer to a /qvl/ request whose body was read whole.
RespuestaQVL manejarQVL(const PeticionQVL& pet);

// The answer to a /qvl/ request whose body exceeded kLimiteSubida; `pet` holds the headers
// only. Nothing is processed.
RespuestaQVL qvlDemasiadoGrande(const PeticionQVL& pet);

}  // namespace qvl::pasarela
