// The ToUnicode map parser and decoder over arbitrary bytes: the first half is the map, the
// second the shown string. Hostile ranges must neither expand nor loop.
#include "documentos/pdf.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view todo(reinterpret_cast<const char*>(data), size);
  const size_t corte = todo.find('\xFF');
  const std::string_view mapa = todo.substr(0, corte);
  const std::string_view cadena = corte == std::string_view::npos ? std::string_view() : todo.substr(corte + 1);
  for (int ancho : {0, 1, 2}) {
    if (auto m = qvl::documentos::MapaUnicode::Leer(mapa, ancho)) {
      std::string s;
      m->decodificar(cadena, s);
    }
  }
  return 0;
}
