// An AI request body as the gateway receives it: parsing, text gathering at any depth and
// detection, the same through the quick tape reading as through the full parser; the same bytes
// as an upstream answer for the token counts and as a request target.
#include "pasarela/interno.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  std::string_view s(reinterpret_cast<const char*>(datos), n);
  qvl::pasarela::Inspeccion i = qvl::pasarela::inspeccionar(s);
  if (i.caracteres < 0 || i.mensajes < 0) __builtin_trap();
  qvl::pasarela::Inspeccion a = qvl::pasarela::inspeccionarConArbol(s);
  if (a.modelo != i.modelo || a.mensajes != i.mensajes || a.caracteres != i.caracteres || a.resumen != i.resumen)
    __builtin_trap();
  if (auto c = qvl::pasarela::LeerCinta(s)) {
    auto v = qvl::LeerJSON(s);
    if (!v.ok() || qvl::pasarela::textoDePeticion(*c) != qvl::pasarela::textoDePeticion(*v)) __builtin_trap();
  }
  qvl::pasarela::tokensDe(s);
  qvl::pasarela::RutaDe(s);
  qvl::pasarela::sitioDe(s);
  return 0;
}
