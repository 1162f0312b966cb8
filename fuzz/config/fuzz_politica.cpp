// The console's policy answer and the agent configuration file are read from outside: neither
// may crash the agent, and a policy that decodes must hold only what the answer said.
#include "config/interno.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t tam) {
  std::string_view texto(reinterpret_cast<const char*>(datos), tam);
  qvl::Resultado<qvl::config::Politica> p = qvl::config::decodificarPolitica(texto);
  if (p) {
    // Every decoded text came from a JSON string of the answer, so it is never longer.
    size_t total = p->Modo.palabra.size();
    for (const auto* l : {&p->Permitidas, &p->SitiosIA, &p->NoIA, &p->APIia, &p->APIno})
      for (const auto& s : *l) total += s.size();
    // U+FFFD replaces at most one byte with three; escapes only shrink.
    if (total > 3 * tam) std::abort();
  }
  return 0;
}
