// pasarela: the loopback AI gateway and the local document service under /qvl/.
#pragma once

#include "comun/comun.h"
#include "config/config.h"

namespace qvl::pasarela {

// Serves with `locales` (the gateway's defaults where they are unset) until the listener fails;
// returns that error. Normally never returns.
Resultado<void> Servir(const config::Locales& locales);

}  // namespace qvl::pasarela
