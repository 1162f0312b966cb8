#include "pasarela/qvl_cabeceras.h"

#include "comun/comun.h"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>

#include <cstdint>

namespace qvl::pasarela {

namespace {

// Narrower than RFC 3986's pchar: the sub-delimiters ! ' ( ) * , ; are encoded too, so that
// the value survives any reader that splits header values on commas or semicolons.
constexpr boost::urls::grammar::lut_chars kSegmento(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~$&+:=@");

}  // namespace

void corsQVL(RespuestaQVL& res, const PeticionQVL& pet) {
  boost::beast::string_view origen = pet[http::field::origin];
  res.set("Access-Control-Allow-Origin", origen.empty() ? "*" : origen);
  res.set("Vary", "Origin");
  res.set("Access-Control-Allow-Methods", "POST, GET, OPTIONS");
  res.set("Access-Control-Allow-Headers", "Content-Type, X-QVL-Filename");
  res.set("Access-Control-Allow-Private-Network", "true");
  res.set("Access-Control-Expose-Headers",
          "X-QVL-Tapados, X-QVL-Soportado, X-QVL-Leido, X-QVL-Desglose");
}

std::string segmentoRuta(std::string_view texto) {
  // Default options: upper-case hexadecimal digits, blanks as %20.
  return boost::urls::encode(texto, kSegmento);
}

void ponerDesglose(RespuestaQVL& res, const std::map<std::string, int>& desglose) {
  int64_t total = 0;
  for (const auto& [nombre, cuenta] : desglose) total += cuenta;
  res.set(kCabTapados, std::to_string(total));
  if (total < 1) return;
  EscritorJSON j;
  j.mapaEnteros(desglose);
  res.set(kCabDesglose, segmentoRuta(j.texto()));
}

}  // namespace qvl::pasarela
