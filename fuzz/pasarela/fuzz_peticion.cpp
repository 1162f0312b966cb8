// An AI request body as the gateway receives it: parsing, text gathering at any depth and
// detection; the same bytes as an upstream answer for the token counts and as a request target.
#include "pasarela/interno.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  std::string_view s(reinterpret_cast<const char*>(datos), n);
  qvl::pasarela::Inspeccion i = qvl::pasarela::inspeccionar(s);
  if (i.caracteres < 0 || i.mensajes < 0) __builtin_trap();
  qvl::pasarela::tokensDe(s);
  qvl::pasarela::RutaDe(s);
  qvl::pasarela::sitioDe(s);
  return 0;
}
