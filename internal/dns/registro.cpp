// The filter's record of one AI lookup: the dns.jsonl line, the console line and the event.
#include "dns/interno.h"

#include <mutex>

namespace qvl::dns {

std::string ahora() { return MarcaTiempo(); }

std::string lineaRegistro(const Anotacion& a) {
  EscritorJSON j;
  j.abrirObjeto();
  // Keys in ascending byte order.
  j.miembro("categoria", a.categoria);
  j.miembro("cliente", a.cliente);
  j.miembro("decision", a.decision);
  j.miembro("dominio", a.dominio);
  j.miembro("hora", a.hora);
  j.miembro("modo", a.modo);
  j.miembro("tipo", a.tipo);
  j.cerrarObjeto();
  return j.soltar();
}

namespace {
// A name from the wire may hold any byte. Whoever supervises the agent reads its output line
// by line, so a line feed or another control byte inside a name must not start a forged line:
// those bytes are shown as \xNN.
std::string sinControles(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      out.append("\\x").push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xf]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}
}  // namespace

std::string lineaConsola(const Anotacion& a) {
  std::string l;
  l.append("[").append(a.hora).append("] ");
  l.append(a.decision == kBloqueado ? "BLOQUEADO" : "\u00b7 visto");
  l.append("  ").append(a.categoria).append("  ");
  l.append(sinControles(a.dominio)).append(" (").append(a.tipo).append(")");
  return l;
}

reporte::Evento evento(const Anotacion& a) {
  reporte::Evento e;
  e.Fecha = a.hora;
  e.Sitio = a.dominio;
  e.Origen = "dns";
  e.Accion = a.decision;
  e.Motivos = a.categoria;
  return e;
}

void anotar(const Anotacion& a) {
  static std::mutex muDNS;
  const Ajustes& aj = ajustes();
  // Built outside the lock, which covers only the file's open, write and close.
  const std::string linea = lineaRegistro(a);
  {
    // Background bookkeeping: a log that cannot be written loses the line, never the answer.
    std::lock_guard<std::mutex> l(muDNS);
    (void)AnadirLinea(aj.rutaDNS, linea, aj.dirDatos);
  }
  LineaSalida(lineaConsola(a));
  reporte::Encolar(evento(a));
}

}  // namespace qvl::dns
