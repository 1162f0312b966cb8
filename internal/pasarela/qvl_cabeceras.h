// Header fields of the document service, kept apart from the routing so that they can be
// checked on their own: the cross-origin fields and the breakdown of what was hidden.
#pragma once

#include "pasarela/qvl.h"

#include <map>
#include <string>
#include <string_view>

namespace qvl::pasarela {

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
