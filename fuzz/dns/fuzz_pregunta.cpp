// Any datagram or TCP message through the question reader and the name-error builder: nothing
// may be read outside the message, and the answer must be exactly header + first question.
#include "dns/interno.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace qvl::dns;

namespace {
void exigir(bool c) {
  if (!c) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view msg(reinterpret_cast<const char*>(data), size);

  // The name reader from any starting point stays within one byte past the end (a pointer
  // in the last byte), and its name is never longer than the bytes it passed.
  const size_t inicio = size ? data[0] % (size + 2) : 0;
  const NombreLeido n = leerNombre(msg, inicio);
  exigir(n.pos >= inicio && n.pos <= std::max(size + 1, inicio));
  exigir(n.nombre.size() <= size);

  const Pregunta p = pregunta(msg);
  if (!p.ok) {
    exigir(p.nombre.empty() && p.tipo == 0 && p.fin == 0);
    return 0;
  }
  exigir(size >= 12 && p.fin >= 16 && p.fin <= size);
  (void)nombreTipo(p.tipo);

  const std::string r = respuestaNXDOMAIN(msg, p.fin);
  exigir(r.size() == p.fin);
  exigir(std::memcmp(r.data(), data, 2) == 0);
  exigir(static_cast<uint8_t>(r[2]) == (0x80 | (data[2] & 0x01)) && r[3] == 0x03);
  exigir(std::memcmp(r.data() + 4, "\x00\x01\x00\x00\x00\x00\x00\x00", 8) == 0);
  exigir(std::memcmp(r.data() + 12, data + 12, p.fin - 12) == 0);

  // The answer carries the same question.
  const Pregunta otra = pregunta(r);
  exigir(otra.ok && otra.nombre == p.nombre && otra.tipo == p.tipo && otra.fin == p.fin);
  return 0;
}
