// Redaction of any document: the format chosen by the name, and the one place where a
// failure thrown inside (memory exhausted by a hostile file) becomes that document's error.
#include "documentos/documentos.h"

#include "documentos/oficina.h"
#include "documentos/pdf.h"

#include <exception>

namespace qvl::documentos {

namespace {

Resultado<Tapado> tapado(Resultado<Reescrito> r) {
  if (!r) return Fallo(r.error());
  return Tapado{std::move(r->datos), std::move(r->desglose), Estado::tapado};
}

}  // namespace

Formato FormatoDe(std::string_view nombre) {
  const size_t punto = nombre.rfind('.');
  if (punto == nombre.npos) return Formato::ninguno;
  const std::string_view ext = nombre.substr(punto);
  if (ext.find_first_of("/\\") != ext.npos) return Formato::ninguno;
  const std::string minusculas = Minusculas(ext);
  if (minusculas == ".pdf") return Formato::pdf;
  if (minusculas == ".docx") return Formato::docx;
  if (minusculas == ".xlsx") return Formato::xlsx;
  return Formato::ninguno;
}

Resultado<Tapado> Tapar(std::string_view nombre, std::string_view datos) {
  try {
    switch (FormatoDe(nombre)) {
      case Formato::pdf: return taparPDF(datos);
      case Formato::docx: return tapado(taparDocx(datos));
      case Formato::xlsx: return tapado(taparXlsx(datos));
      case Formato::ninguno: break;
    }
    return Tapado{std::string(datos), {}, Estado::noSoportado};
  } catch (const std::exception& e) {
    // Only memory can run out here (std::bad_alloc); the caller answers as for a bad document.
    return Fallo(std::string("no se pudo procesar el documento: ") + e.what());
  }
}

}  // namespace qvl::documentos
