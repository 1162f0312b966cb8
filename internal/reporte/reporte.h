// reporte: events for the console, queued without waiting and delivered in batches.
//
// Encolar is safe from any thread and never blocks on the network or on a full queue (capacity
// 5000; the newest event is dropped when full). Delivery starts on the first event, only when
// the console settings are complete at that moment.
#pragma once

#include <map>
#include <string>

namespace qvl::reporte {

struct Evento {
  std::string Fecha;                     // YYYY-MM-DDTHH:MM:SSZ
  std::string Sitio;                     // domain looked up, or upstream host
  std::string Origen;                    // "dns" or "pasarela"
  std::string Accion;                    // outcome word
  std::map<std::string, int> Hallazgos;  // left out of the JSON when empty
  std::string Motivos;                   // left out of the JSON when empty
};

void Encolar(Evento e);

}  // namespace qvl::reporte
