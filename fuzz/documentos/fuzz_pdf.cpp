// LeerPDF over arbitrary bytes: never crashes, never reads outside its input, and its text stays
// within the extraction limit.
#include "documentos/documentos.h"
#include "documentos/pdf.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view datos(reinterpret_cast<const char*>(data), size);
  const std::string texto = qvl::documentos::LeerPDF(datos);
  if (texto.size() > qvl::documentos::kLimitePDF + 4 * 1024 * 1024) std::abort();
  return 0;
}
