// LeerPDF over arbitrary bytes: never crashes, never reads outside its input, its text stays
// within the extraction limit, and the scanner's text and readability verdict are byte for byte
// those of the plain reference, over the input read as a PDF and as one content stream with
// fonts of every kind, with the output's bound far away and within reach.
#include "documentos/documentos.h"
#include "documentos/pdf.h"

#include "referencia_pdf.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

using namespace qvl::documentos;

namespace {

void comprobar(bool ok) {
  if (!ok) std::abort();
}

void comparar(const std::string& texto, bool ilegible, const referencia::Lectura& r) {
  comprobar(texto == r.texto);
  comprobar(ilegible == r.ilegible);
}

void comoContenido(std::string_view datos, const referencia::Fuentes& fuentes, size_t limite) {
  Extractor ex(limite);
  ex.procesar(datos, &fuentes);
  const std::string texto = ex.terminar();
  comparar(texto, ex.ilegible(), referencia::ExtraerTexto(datos, &fuentes, limite));
}

void comoDocumento(std::string_view datos, size_t limite) {
  Extractor ex(limite);
  leerContenidos(datos, ex);
  const std::string texto = ex.terminar();
  comparar(texto, ex.ilegible(), referencia::LeerPDF(datos, limite));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size heap copy, so that any read past the end is caught.
  std::unique_ptr<char[]> copia(new char[size ? size : 1]);
  if (size) std::memcpy(copia.get(), data, size);
  const std::string_view datos(copia.get(), size);

  const std::string texto = LeerPDF(datos);
  comprobar(texto.size() <= kLimitePDF + 4 * 1024 * 1024);
  comoDocumento(datos, kLimitePDF);

  static const referencia::Fuentes fuentes;
  comoContenido(datos, fuentes, kLimitePDF);
  // A bound somewhere inside the text, chosen by the input's last byte.
  const size_t corto = size == 0 ? 0 : static_cast<unsigned char>(datos.back()) * (size / 2 + 1) / 256;
  comoContenido(datos, fuentes, corto);
  if (!texto.empty()) comoDocumento(datos, static_cast<unsigned char>(datos.back()) * texto.size() / 256);
  return 0;
}
