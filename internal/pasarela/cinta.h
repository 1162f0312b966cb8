// A request body read for inspection in one pass, without building a JSON tree: a flat list
// of nodes ("tape") whose strings are unescaped in place in a copy of the body.
//
// Reading and gathering the usual AI request this way takes about 0.6 of the time it takes
// through a tree (10 KiB of accented prose): the tree copies every string again, and the
// general parsers step through the text byte by byte after each escape, which prose written by
// JSON libraries is full of (every accent as \u00e9).
//
// Only JSON that the full parser is known to take, and to read the same, is accepted here:
// anything else (a NUL byte, an unpaired surrogate escape, a long exponent, nesting beyond
// kProfundidadCinta, or text that is not strict JSON) gives nothing, and the caller parses the
// body with the full parser, which then decides. Raw bytes of invalid UTF-8 inside strings are
// kept as they are, as the full parser keeps them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::pasarela {

inline constexpr int kProfundidadCinta = 256;

struct Cinta {
  enum class Tipo : uint8_t { objeto, lista, cadena, otro };
  struct Nodo {
    Tipo tipo;
    uint32_t salto;  // nodes of this value, itself included: the next value is this + salto
    uint32_t n;      // a string's length in bytes, a list's elements, an object's members
    uint32_t ini;    // where a string's bytes (unescaped) begin in `datos`
  };
  std::string_view cadena(const Nodo& c) const { return std::string_view(datos).substr(c.ini, c.n); }
  std::string datos;
  // The root first. An object's members follow it as pairs: the key (a string node), then the
  // value's nodes. A list's elements follow it.
  std::vector<Nodo> nodos;
};

std::optional<Cinta> LeerCinta(std::string_view cuerpo);

}  // namespace qvl::pasarela
