// dns: the loopback DNS filter over UDP and TCP.
#pragma once

#include "comun/comun.h"
#include "config/config.h"

namespace qvl::dns {

// Serves with `locales` (the filter's defaults where they are unset) until a listener fails;
// returns that error. Normally never returns.
Resultado<void> Servir(const config::Locales& locales);

}  // namespace qvl::dns
