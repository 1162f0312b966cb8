// TaparPDFDesglose: a PDF with findings comes back as a new plain-text PDF of its masked text.
#include "documentos/documentos.h"
#include "documentos/pdf.h"

#include "detectar/detectar.h"

namespace qvl::documentos {

Resultado<Tapado> TaparPDFDesglose(std::string_view datos) {
  Tapado t;
  const std::string texto = LeerPDF(datos);
  if (Recortar(texto).empty()) {
    t.datos.assign(datos);
    return t;
  }
  t.leido = true;
  const detectar::Analisis a = detectar::Analizar(texto);
  if (a.hallazgos.empty()) {
    t.datos.assign(datos);
    return t;
  }
  t.datos = generarPDF(detectar::Tapar(texto, a.hallazgos));
  t.desglose = detectar::Desglose(a.hallazgos);
  return t;
}

}  // namespace qvl::documentos
