// A log file's writer.
#include "bitacora/bitacora.h"

#include "comun/comun.h"

namespace qvl::bitacora {

Fichero::Fichero(std::string ruta, std::string dir, Limites limites)
    : ruta_(std::move(ruta)), dir_(std::move(dir)),
      e_(
          [this](std::string_view linea) {
            // Background bookkeeping: a line that cannot be written is lost, nothing else.
            (void)AnadirLinea(ruta_, linea, dir_);
          },
          limites,
          [this](uint64_t n) {
            Error("Aviso: " + std::to_string(n) + " l\xC3\xADneas de " + ruta_ +
                  " descartadas: el disco no las admit\xC3\xAD" "a a tiempo.");
          }) {}

}  // namespace qvl::bitacora
