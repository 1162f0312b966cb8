// pasarela: the loopback AI gateway and the local document service under /qvl/.
#pragma once

#include "comun/comun.h"

namespace qvl::pasarela {

// Serves until the listener fails; returns that error. Normally never returns.
Resultado<void> Servir();

}  // namespace qvl::pasarela
