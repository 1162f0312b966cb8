// Placeholder so that the binary links while the server is being written.
#include "pasarela/pasarela.h"

namespace qvl::pasarela {

Resultado<void> Servir() { return Fallo("sin implementar"); }

}  // namespace qvl::pasarela
