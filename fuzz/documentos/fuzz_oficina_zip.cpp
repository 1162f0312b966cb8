// Whole DOCX and XLSX packages from arbitrary bytes: damaged archives, hostile entry sizes
// and names must give an archive error or a package, never a crash. The first byte picks the
// format.
#include "documentos/documentos.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view datos(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto r = qvl::documentos::Tapar(data[0] & 1 ? "a.xlsx" : "a.docx", datos);
  if (r.ok() && (r->estado != qvl::documentos::Estado::tapado || r->datos.empty())) std::abort();
  return 0;
}
