// TaparPDFDesglose: a PDF with findings comes back as a new plain-text PDF of its masked text.
#include "documentos/documentos.h"
#include "documentos/pdf.h"

#include "detectar/detectar.h"

namespace qvl::documentos {
namespace {

// The text as detection sees it: every run of white space that holds a line break becomes one
// space. Page layout breaks lines wherever the width ends, so an IBAN, a card number or a
// phone number is often split over two lines (browsers even put an empty line between every
// two); read line by line, the two halves match no rule and the number would stay visible in
// a document reported as redacted. `origen` maps each byte back to the text read.
std::string paraAnalizar(std::string_view texto, std::vector<int64_t>& origen) {
  std::string out;
  out.reserve(texto.size());
  origen.reserve(texto.size() + 1);
  size_t i = 0;
  while (i < texto.size()) {
    size_t f = i;
    bool salto = false;
    while (f < texto.size() && (texto[f] == ' ' || texto[f] == '\t' || texto[f] == '\r' || texto[f] == '\n')) {
      salto = salto || texto[f] == '\n';
      ++f;
    }
    if (salto) {
      out.push_back(' ');
      origen.push_back(static_cast<int64_t>(i));
      i = f;
      continue;
    }
    out.push_back(texto[i]);
    origen.push_back(static_cast<int64_t>(i));
    ++i;
  }
  origen.push_back(static_cast<int64_t>(texto.size()));
  return out;
}

}  // namespace

Resultado<Tapado> TaparPDFDesglose(std::string_view datos) {
  Tapado t;
  const std::string texto = LeerPDF(datos);
  if (Recortar(texto).empty()) {
    t.datos.assign(datos);
    return t;
  }
  t.leido = true;
  std::vector<int64_t> origen;
  const std::string analizado = paraAnalizar(texto, origen);
  std::vector<detectar::Hallazgo> hallazgos = detectar::Analizar(analizado).hallazgos;
  if (hallazgos.empty()) {
    t.datos.assign(datos);
    return t;
  }
  for (detectar::Hallazgo& h : hallazgos) {
    // The last byte maps back, so that a finding ending at a joined break keeps the break.
    const int64_t fin = h.Fin > h.Inicio ? origen[static_cast<size_t>(h.Fin - 1)] + 1 : origen[static_cast<size_t>(h.Inicio)];
    h.Inicio = origen[static_cast<size_t>(h.Inicio)];
    h.Fin = fin;
  }
  t.datos = generarPDF(detectar::Tapar(texto, hallazgos));
  t.desglose = detectar::Desglose(hallazgos);
  return t;
}

}  // namespace qvl::documentos
