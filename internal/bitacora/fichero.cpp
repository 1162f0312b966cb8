// A log file's writer.
#include "bitacora/bitacora.h"

#include "comun/comun.h"
#include "comun/plataforma.h"

namespace qvl::bitacora {

Fichero::Fichero(std::string ruta, std::string dir, Limites limites, Rotacion rotacion)
    : ruta_(std::move(ruta)), dir_(std::move(dir)), rotacion_(rotacion),
      e_(
          [this](std::string_view linea) {
            if (rotacion_.bytes > 0 && rotacion_.copias > 0 &&
                plataforma::TamanoFichero(ruta_) >= int64_t(rotacion_.bytes))
              rotar();
            // Background bookkeeping: a line that cannot be written is lost, nothing else.
            (void)AnadirLinea(ruta_, linea, dir_);
          },
          limites,
          [this](uint64_t n) {
            Error("Aviso: " + std::to_string(n) + " l\xC3\xADneas de " + ruta_ +
                  " descartadas: el disco no las admit\xC3\xAD" "a a tiempo.");
          }) {}

void Fichero::rotar() const {
  auto copia = [&](unsigned n) { return ruta_ + "." + std::to_string(n); };
  // Oldest first, each rename replacing the one above it; a missing copy fails to move, which
  // is no matter.
  for (unsigned n = rotacion_.copias; n > 1; --n) (void)plataforma::Reemplazar(copia(n - 1), copia(n));
  (void)plataforma::Reemplazar(ruta_, copia(1));
}

}  // namespace qvl::bitacora
