// Placeholder so that the binary links while the server is being written.
#include "dns/dns.h"

namespace qvl::dns {

Resultado<void> Servir() { return Fallo("sin implementar"); }

}  // namespace qvl::dns
