// Text redaction of one office part on arbitrary XML-ish input. The first byte picks the
// element name and the separator rule, the second whether the real detection runs or a
// synthetic one that places findings across element boundaries. Checked: no crash, the
// element scanner agrees with the element pattern, and the part comes back byte for byte
// whenever nothing is found.
#include "documentos/oficina.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace qvl::documentos;

struct Modo {
  std::string_view elemento;
  Separador sep;
};
constexpr Modo kModos[] = {{"w:t", sepDocx}, {"t", sepXlsx}, {"t", sepCelda}, {"text", sepComentario}};

// Findings every `paso` bytes, `largo` bytes long, plus a few out of range: the mapping must
// cope with any offsets detection could hand back.
std::vector<qvl::detectar::Hallazgo> sinteticos(std::string_view t, size_t paso, size_t largo) {
  std::vector<qvl::detectar::Hallazgo> v;
  for (size_t i = 0; i < t.size() && v.size() < 1000; i += paso + largo)
    v.push_back({"dni", "DNI/NIE", static_cast<int64_t>(i), static_cast<int64_t>(i + largo)});
  if (!t.empty()) v.push_back({"x", "X", static_cast<int64_t>(t.size()) - 1, static_cast<int64_t>(t.size()) + 9});
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Modo& m = kModos[data[0] % 4];
  const uint8_t control = data[1];
  const std::string_view parte(reinterpret_cast<const char*>(data) + 2, size - 2);
  const auto a = buscarElementos(parte, m.elemento), b = buscarElementosPatron(parte, m.elemento);
  if (a.size() != b.size()) std::abort();
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].a != b[i].a || a[i].b != b[i].b) std::abort();
  ParteTapada r;
  if (control & 1) {
    r = redactarParte(parte, m.elemento, m.sep);
  } else {
    const size_t paso = 1 + (control >> 1) % 16, largo = 1 + (control >> 5);
    r = redactarParte(parte, m.elemento, m.sep,
                      [&](std::string_view t) { return sinteticos(t, paso, largo); });
  }
  if (r.desglose.empty() && r.xml != parte) std::abort();
  return 0;
}
