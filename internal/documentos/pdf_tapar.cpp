// The redaction of a PDF: one with findings comes back as a new plain-text PDF of its masked
// text.
#include "documentos/documentos.h"
#include "documentos/pdf.h"

#include "detectar/detectar.h"

#include <algorithm>
#include <vector>

namespace qvl::documentos {
namespace {

// The text as detection sees it: every run of white space that holds a line break becomes one
// space. Page layout breaks lines wherever the width ends, so an IBAN, a card number or a
// phone number is often split over two lines (browsers even put an empty line between every
// two); read line by line, the two halves match no rule and the number would stay visible in
// a document reported as redacted.
//
// `saltos` maps offsets back to the text read: one entry per joined run, (offset of its space
// in the result, offset of the run in the text), in order. A map per byte would take eight
// times the text.
struct Salto {
  size_t enAnalizado;  // the space that stands for the run
  size_t inicio, fin;  // the run in the text read
};

std::string paraAnalizar(std::string_view texto, std::vector<Salto>& saltos) {
  std::string out;
  out.reserve(texto.size());
  size_t i = 0;
  while (i < texto.size()) {
    size_t f = i;
    bool salto = false;
    while (f < texto.size() && (texto[f] == ' ' || texto[f] == '\t' || texto[f] == '\r' || texto[f] == '\n')) {
      salto = salto || texto[f] == '\n';
      ++f;
    }
    if (salto) {
      saltos.push_back({out.size(), i, f});
      out.push_back(' ');
      i = f;
      continue;
    }
    // Plain bytes up to the next white space are copied at once.
    if (f == i) {
      while (f < texto.size() && texto[f] != ' ' && texto[f] != '\t' && texto[f] != '\r' && texto[f] != '\n') ++f;
    }
    out.append(texto.substr(i, f - i));
    i = f;
  }
  return out;
}

// The offset in the text read of byte `pos` of the analysed text: the last joined run at or
// before it fixes the shift.
size_t enTexto(const std::vector<Salto>& saltos, size_t pos) {
  auto it = std::upper_bound(saltos.begin(), saltos.end(), pos,
                             [](size_t p, const Salto& s) { return p < s.enAnalizado; });
  if (it == saltos.begin()) return pos;
  --it;
  if (it->enAnalizado == pos) return it->inicio;
  return it->fin + (pos - it->enAnalizado - 1);
}

}  // namespace

Tapado taparPDF(std::string_view datos) {
  Tapado t;
  const std::string texto = LeerPDF(datos);
  if (Recortar(texto).empty()) {
    t.datos.assign(datos);
    t.estado = Estado::sinTexto;
    return t;
  }
  t.estado = Estado::tapado;
  std::vector<Salto> saltos;
  std::vector<detectar::Hallazgo> hallazgos = detectar::Analizar(paraAnalizar(texto, saltos)).hallazgos;
  if (hallazgos.empty()) {
    t.datos.assign(datos);
    return t;
  }
  for (detectar::Hallazgo& h : hallazgos) {
    // The last byte maps back, so that a finding ending at a joined break keeps the break.
    const auto inicio = static_cast<size_t>(h.Inicio), fin = static_cast<size_t>(h.Fin);
    h.Fin = static_cast<int64_t>(fin > inicio ? enTexto(saltos, fin - 1) + 1 : enTexto(saltos, inicio));
    h.Inicio = static_cast<int64_t>(enTexto(saltos, inicio));
  }
  t.datos = generarPDF(detectar::Tapar(texto, hallazgos));
  t.desglose = detectar::Desglose(hallazgos);
  return t;
}

}  // namespace qvl::documentos
