// dns: the loopback DNS filter over UDP and TCP.
#pragma once

#include "comun/comun.h"

namespace qvl::dns {

// Serves until a listener fails; returns that error. Normally never returns.
Resultado<void> Servir();

}  // namespace qvl::dns
