// The filter's record of one AI lookup: the dns.jsonl line, the console line and the event.
#include "dns/interno.h"

#include "bitacora/bitacora.h"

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

std::string lineaConsola(const Anotacion& a) {
  std::string l;
  l.append("[").append(a.hora).append("] ");
  l.append(a.decision == kBloqueado ? "BLOQUEADO" : "\u00b7 visto");
  l.append("  ").append(a.categoria).append("  ");
  // A name from the wire may hold any byte; a line feed in it must not start a forged line.
  l.append(bitacora::SinControles(a.dominio)).append(" (").append(a.tipo).append(")");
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

void anotar(const Anotacion& a, const Ajustes& aj) {
  // The file's own writer, made on the first lookup and never destroyed: its thread may be
  // blocked on the disk when the process ends.
  static bitacora::Fichero* fichero = new bitacora::Fichero(aj.rutaDNS, aj.dirDatos);
  // Handed over without waiting: the answer goes out whatever the disk or the console do.
  fichero->Anotar(lineaRegistro(a));
  bitacora::Salida(lineaConsola(a));
  reporte::Encolar(evento(a));
}

}  // namespace qvl::dns
