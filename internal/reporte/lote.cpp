// The JSON body of one batch of events.
#include "reporte/entrega.h"

#include "comun/comun.h"

namespace qvl::reporte {

namespace {
void escribirEvento(EscritorJSON& j, const Evento& e) {
  j.abrirObjeto();
  j.miembro("fecha", e.Fecha);
  j.miembro("sitio", e.Sitio);
  j.miembro("origen", e.Origen);
  j.miembro("accion", e.Accion);
  if (!e.Hallazgos.empty()) {
    j.clave("hallazgos");
    j.mapaEnteros(e.Hallazgos);
  }
  if (!e.Motivos.empty()) j.miembro("motivos", e.Motivos);
  j.cerrarObjeto();
}
}  // namespace

std::string escribirLote(const config::Agente& agente, const std::vector<Evento>& eventos) {
  EscritorJSON j;
  j.abrirObjeto();
  j.miembro("equipo", agente.Equipo);
  j.miembro("nombreEquipo", agente.NombreEquipo);
  j.miembro("tipoEquipo", "escritorio");
  j.clave("eventos");
  j.abrirLista();
  for (const Evento& e : eventos) escribirEvento(j, e);
  j.cerrarLista();
  j.cerrarObjeto();
  return j.soltar();
}

}  // namespace qvl::reporte
