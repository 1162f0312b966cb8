// Inside the detectar unit: gathering the matches of every pattern, checked and shortened into
// candidate spans, before Analizar resolves their overlaps.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace qvl::detectar {

// Pattern numbers: 0-11 the rules in table order, then the labelled-credential rule's code
// forms, the health findings and the two counted health patterns.
inline constexpr size_t kReglas = 12;
inline constexpr size_t kClaveCodigo = 12;
inline constexpr size_t kSalud = 13;
inline constexpr size_t kTerminos = 14;
inline constexpr size_t kExtra = 15;
inline constexpr size_t kPatrones = 16;

struct Tramo {
  int64_t inicio, fin;
  bool operator==(const Tramo&) const = default;
};

// Accepted spans, ordered by start. They never overlap one another and are never empty, so the
// only span that can overlap [s, e) is the last one starting before e: every other span that
// starts before e also ends before that one starts. Same answers as scanning them all.
class Ocupados {
 public:
  bool solapa(int64_t s, int64_t e) const {
    auto it = tramos_.lower_bound(e);
    if (it == tramos_.begin()) return false;
    --it;
    return it->second > s;
  }
  // Only for a non-empty span that overlaps none already held.
  void ocupar(int64_t s, int64_t e) { tramos_.emplace(s, e); }

 private:
  std::map<int64_t, int64_t> tramos_;
};

struct Coincidencias {
  // For each rule, the code forms and the health findings: the candidates that passed their checks, in the
  // order of the pattern's successive non-overlapping leftmost matches. Overlaps between
  // patterns are not resolved here.
  std::vector<Tramo> candidatos[kSalud + 1];
  int terminosSalud = 0;  // matches of the two counted patterns
};

// The matches of every pattern: one pass over the text when that is bounded, else
// buscarPorPasadas. Both give the same result.
Coincidencias buscarTodas(std::string_view texto);
// One search pass per pattern, the plain way.
Coincidencias buscarPorPasadas(std::string_view texto);
// The single pass; false (and `c` incomplete) when the text's long runs of one kind of
// character could make it cost more than the sixteen passes.
bool buscarJuntas(std::string_view texto, Coincidencias& c);

// Builds the combined patterns now.
void prepararBusqueda();

}  // namespace qvl::detectar
