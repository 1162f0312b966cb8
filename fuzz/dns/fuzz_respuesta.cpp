// Any datagram from the upstream against a waiting query: the match must read only inside
// both messages, and accept only an answer with the query's ID that carries its question or
// none at all.
#include "dns/interno.h"

#include <cstdint>
#include <cstdlib>

using namespace qvl::dns;

namespace {
void exigir(bool c) {
  if (!c) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte splits the input into a query and an answer.
  if (size < 1) return 0;
  const size_t corte = std::min<size_t>(data[0], size - 1);
  const std::string_view resto(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view consulta = resto.substr(0, corte), dato = resto.substr(corte);

  const Pregunta p = pregunta(consulta);
  if (!p.ok) return 0;
  const uint16_t id = static_cast<uint16_t>(static_cast<uint8_t>(consulta[0]) << 8 |
                                            static_cast<uint8_t>(consulta[1]));
  const std::string_view suya = consulta.substr(12, p.fin - 12);
  if (!esRespuestaA(dato, id, suya)) return 0;

  exigir(dato.size() >= 2 && dato.substr(0, 2) == consulta.substr(0, 2));
  const bool sinPregunta = dato.size() < 12 || (dato[4] == 0 && dato[5] == 0);
  exigir(sinPregunta || dato.substr(12, suya.size()) == suya);
  // Its own answer always matches.
  exigir(esRespuestaA(consulta, id, suya));
  return 0;
}
