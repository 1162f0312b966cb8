// Masking and the two count maps.
#include "detectar/detectar.h"

namespace qvl::detectar {

std::string Marcador(std::string_view tipo) {
  std::string m = "[";
  for (char c : tipo) m.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  m += " OCULTO]";
  return m;
}

std::string Tapar(std::string_view texto, const std::vector<Hallazgo>& hallazgos) {
  std::string out;
  out.reserve(texto.size());
  int64_t cursor = 0;
  const auto largo = static_cast<int64_t>(texto.size());
  for (const Hallazgo& h : hallazgos) {
    // Findings from another text, or out of order, are left out rather than trusted: the text
    // there stays as it is and nothing outside it is ever read.
    if (h.Inicio < cursor || h.Fin < h.Inicio || h.Fin > largo) continue;
    out.append(texto.substr(static_cast<size_t>(cursor), static_cast<size_t>(h.Inicio - cursor)));
    out += Marcador(h.Tipo);
    cursor = h.Fin;
  }
  out.append(texto.substr(static_cast<size_t>(cursor)));
  return out;
}

std::map<std::string, int> Desglose(const std::vector<Hallazgo>& hallazgos) {
  std::map<std::string, int> m;
  for (const Hallazgo& h : hallazgos) ++m[h.Nombre];
  return m;
}

std::map<std::string, int> Resumen(const std::vector<Hallazgo>& hallazgos, int terminosSalud) {
  std::map<std::string, int> m;
  for (const Hallazgo& h : hallazgos)
    if (h.Tipo != "salud") ++m[h.Nombre];
  if (terminosSalud > 0) m["Posibles datos de salud"] = terminosSalud;
  return m;
}

}  // namespace qvl::detectar
