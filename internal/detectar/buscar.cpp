// Gathering matches. The fifteen patterns are searched independently: each yields successive
// non-overlapping leftmost matches, so a pattern's next match after position n is the leftmost
// match starting at or after n, and it does not depend on where the previous search began as
// long as no match of that pattern starts in between.
//
// One pass therefore serves them all: a combined pattern (every pattern as one alternative)
// finds, from any position, the next position where some pattern matches. At each such
// position an anchored set tells which patterns match there; each pattern that is not still
// inside its own previous match is matched there (with captures only when its rule needs them).
// Visiting every position in order where any pattern matches reproduces each pattern's own
// sequence of matches exactly.
//
// Cost: a search from a position reads on while a match that started earlier could still
// continue. In text whose runs of non-space, space, key-separator characters (and capitals
// after a PEM opening) are short, that is a few hundred bytes at most, so the pass is linear.
// Long runs (base64, minified code) could make each visit read the whole run; visits near them
// are charged, and past a budget the fifteen plain passes take over.
#include "detectar/buscar.h"

#include "detectar/reglas.h"

#include <re2/set.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace qvl::detectar {
namespace {

using re2::RE2;
using re2::StringPiece;

// Most capture slots any rule needs (the DNI/NIE pattern: the match and five groups).
constexpr int kMaxGrupos = 6;

struct Motor {
  std::array<const RE2*, kPatrones> patrones{};
  std::array<int, kPatrones> grupos{};  // submatches to ask for at a match
  std::unique_ptr<RE2> todas;            // every pattern as one alternative, unanchored
  std::unique_ptr<RE2::Set> aquiInicio;  // anchored set, at the start of the text
  std::unique_ptr<RE2::Set> aquiTras;    // anchored set, one byte of left context first (\C)
};

// The combined automata are far larger than any single pattern's. With too little room RE2
// flushes their DFA caches over and over on large dense texts and then falls back to its much
// slower NFA (at 16 MiB the combined search ran eight times slower on 1 MiB of dense text).
// The room is only taken as texts need states; the anchored sets need less, since each of
// their searches stops within a few hundred bytes.
constexpr int64_t kMemoria = 64 << 20;
constexpr int64_t kMemoriaConjunto = 16 << 20;

[[noreturn]] void fallar(const std::string& que) {
  std::fprintf(stderr, "error: no se pudo compilar el buscador combinado: %s\n", que.c_str());
  std::fflush(stderr);
  std::exit(1);
}

std::unique_ptr<RE2::Set> conjunto(const Motor& m, const char* prefijo) {
  RE2::Options op;
  op.set_max_mem(kMemoriaConjunto);
  op.set_log_errors(false);
  auto s = std::make_unique<RE2::Set>(op, RE2::ANCHOR_START);
  for (const RE2* re : m.patrones) {
    std::string error;
    if (s->Add(std::string(prefijo) + "(?:" + re->pattern() + ")", &error) < 0) fallar(error);
  }
  if (!s->Compile()) fallar("conjunto");
  return s;
}

Motor construir() {
  const Tabla& t = tabla();
  Motor m;
  for (size_t i = 0; i < t.reglas.size(); ++i) {
    const Regla& r = t.reglas[i];
    m.patrones[i] = r.re;
    m.grupos[i] = r.grupoValor > 0 ? r.grupoValor + 1 : r.esDNI ? kMaxGrupos : 1;
  }
  m.patrones[kSalud] = t.salud;
  m.patrones[kTerminos] = t.saludTerminos;
  m.patrones[kExtra] = t.saludExtra;
  for (size_t i = t.reglas.size(); i < kPatrones; ++i) m.grupos[i] = 1;
  for (int g : m.grupos)
    if (g > kMaxGrupos) fallar("demasiados grupos");

  std::string todas;
  for (const RE2* re : m.patrones) todas += (todas.empty() ? "(?:" : "|(?:") + re->pattern() + ")";
  RE2::Options op;
  op.set_max_mem(kMemoria);
  op.set_log_errors(false);
  m.todas = std::make_unique<RE2>(todas, op);
  if (!m.todas->ok()) fallar(m.todas->error());
  m.aquiInicio = conjunto(m, "");
  m.aquiTras = conjunto(m, "\\C");
  return m;
}

const Motor& motor() {
  static const Motor m = construir();
  return m;
}

int64_t desplazamiento(std::string_view texto, const StringPiece& p) {
  return p.data() - texto.data();
}

// The candidate span of one match of rule `r` (g[0] the match, then its groups), or false when
// the match is dropped.
bool candidato(const Regla& r, std::string_view texto, const StringPiece* g, int ng, Tramo& c) {
  if (r.grupoValor > 0) {
    if (r.grupoValor >= ng) return false;
    const StringPiece& v = g[r.grupoValor];
    if (v.data() == nullptr || v.size() < 4) return false;
    c.inicio = desplazamiento(texto, v);
    c.fin = c.inicio + static_cast<int64_t>(v.size());
    return true;
  }
  int64_t s = desplazamiento(texto, g[0]);
  int64_t e = s + static_cast<int64_t>(g[0].size());
  // A match may take the blank or hyphen before a number; the finding starts after it.
  if (s < e && (texto[static_cast<size_t>(s)] == ' ' || texto[static_cast<size_t>(s)] == '-')) ++s;
  auto trozo = [&] { return texto.substr(static_cast<size_t>(s), static_cast<size_t>(e - s)); };
  c = {s, e};
  if (r.recortar) {
    // The pattern may run on into the next word ("... 1332 y"); shorten until the check
    // digits hold, dropping a separator left at the end with each step.
    while (e - s >= static_cast<int64_t>(kMinimoIBAN) && !r.valida(trozo())) {
      --e;
      if (colaSeparador(trozo())) --e;
    }
    c.fin = e;
    return e - s >= static_cast<int64_t>(kMinimoIBAN);
  }
  if (r.esDNI) {
    if (ng < kMaxGrupos) return false;
    auto vista = [](const StringPiece& p) { return std::string_view(p.data(), p.size()); };
    if (!g[1].empty()) return dniValido(vista(g[1]), vista(g[2]));
    if (g[3].empty()) return false;
    // NIE: the initial X, Y or Z stands for the digit 0, 1 or 2.
    char inicial = static_cast<char>(g[3][0] & ~0x20);
    std::string numero(1, static_cast<char>('0' + (inicial - 'X')));
    numero.append(g[4].data(), g[4].size());
    return dniValido(numero, vista(g[5]));
  }
  if (r.valida) return r.valida(trozo());
  return true;
}

// Files one match of pattern `i` into `c`.
void anotar(size_t i, std::string_view texto, const StringPiece* g, int ng, Coincidencias& c) {
  if (i >= kTerminos) {
    ++c.terminosSalud;
    return;
  }
  if (i == kSalud) {
    int64_t s = desplazamiento(texto, g[0]);
    c.candidatos[i].push_back({s, s + static_cast<int64_t>(g[0].size())});
    return;
  }
  Tramo tr{};
  if (candidato(tabla().reglas[i], texto, g, ng, tr)) c.candidatos[i].push_back(tr);
}

// ---- long runs ----------------------------------------------------------------------------

// A pattern's unbounded repetitions all range over one of these kinds of character, and no
// pattern has more than five of them in a row nor more than this many other bytes: a match,
// or a partial match that a search must follow, lies within kFijo + 5 runs of these kinds.
constexpr int64_t kFijo = 96;
constexpr int64_t kRepeticiones = 5;
constexpr int64_t kLarga = 64;  // a run this long is "long"
// How far a partial match can reach when every run it meets is short.
constexpr int64_t kAlcance = kFijo + kRepeticiones * (kLarga - 1);

// Function objects rather than function pointers, so that each scan inlines its test.
constexpr auto esEspacio = [](unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
};
constexpr auto esSeparadorClave = [](unsigned char c) { return esEspacio(c) || c == '_' || c == '-'; };
constexpr auto esMayusculaOBlanco = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || c == ' '; };

struct Rachas {
  std::vector<Tramo> largas;  // merged, ordered, disjoint
  int64_t maxima = kLarga - 1;
};

// Every run of kLarga or more bytes holds two bytes kPaso apart at multiples of kPaso, and the
// byte halfway between them, so only those bytes are looked at, and a run is walked only where
// all three belong to the class: a small fraction of reading every byte.
constexpr size_t kPaso = kLarga / 2;

template <class Clase>
void rachasDe(std::string_view texto, Clase clase, std::vector<Tramo>& out) {
  const size_t n = texto.size();
  auto en = [&](size_t i) { return clase(static_cast<unsigned char>(texto[i])); };
  size_t visto = 0;  // end of the last run walked
  for (size_t j = 0; j + kPaso < n; j += kPaso) {
    if (j < visto || !en(j) || !en(j + kPaso) || !en(j + kPaso / 2)) continue;
    size_t s = j, e = j + kPaso;
    while (s > visto && en(s - 1)) --s;
    while (e < n && en(e)) ++e;
    if (e - s >= static_cast<size_t>(kLarga))
      out.push_back({static_cast<int64_t>(s), static_cast<int64_t>(e)});
    visto = e;
  }
}

Rachas rachasLargas(std::string_view texto) {
  std::vector<Tramo> v;
  rachasDe(texto, [](unsigned char c) { return !esEspacio(c); }, v);
  rachasDe(texto, esEspacio, v);
  rachasDe(texto, esSeparadorClave, v);
  // Capitals and blanks matter only inside a PEM opening line.
  constexpr std::string_view kPEM = "-----BEGIN ";
  for (size_t p = texto.find(kPEM); p != std::string_view::npos; p = texto.find(kPEM, p + 1)) {
    size_t j = p + kPEM.size();
    while (j < texto.size() && esMayusculaOBlanco(static_cast<unsigned char>(texto[j]))) ++j;
    if (j - p >= static_cast<size_t>(kLarga))
      v.push_back({static_cast<int64_t>(p), static_cast<int64_t>(j)});
  }
  std::sort(v.begin(), v.end(), [](const Tramo& a, const Tramo& b) { return a.inicio < b.inicio; });
  Rachas r;
  for (const Tramo& t : v) {
    if (!r.largas.empty() && t.inicio <= r.largas.back().fin)
      r.largas.back().fin = std::max(r.largas.back().fin, t.fin);
    else
      r.largas.push_back(t);
  }
  for (const Tramo& t : r.largas) r.maxima = std::max(r.maxima, t.fin - t.inicio);
  return r;
}

// Which patterns match starting exactly at `p` (with the text before it as context).
void queEmpiezanEn(const Motor& m, std::string_view texto, size_t p, std::vector<int>& v) {
  v.clear();
  RE2::Set::ErrorInfo err{};
  bool ok = p == 0 ? m.aquiInicio->Match(StringPiece(texto.data(), texto.size()), &v, &err)
                   : m.aquiTras->Match(StringPiece(texto.data() + p - 1, texto.size() - p + 1),
                                       &v, &err);
  if (ok || err.kind == RE2::Set::kNoError) {
    std::sort(v.begin(), v.end());
    return;
  }
  // The set's automaton ran out of memory: ask each pattern on its own.
  v.clear();
  StringPiece sp(texto.data(), texto.size());
  for (size_t i = 0; i < kPatrones; ++i)
    if (m.patrones[i]->Match(sp, p, texto.size(), RE2::ANCHOR_START, nullptr, 0))
      v.push_back(static_cast<int>(i));
}

}  // namespace

void prepararBusqueda() { (void)motor(); }

Coincidencias buscarPorPasadas(std::string_view texto) {
  const Motor& m = motor();
  Coincidencias c;
  StringPiece sp(texto.data(), texto.size());
  for (size_t i = 0; i < kPatrones; ++i) {
    std::array<StringPiece, kMaxGrupos> g;
    size_t pos = 0;
    while (pos <= texto.size() &&
           m.patrones[i]->Match(sp, pos, texto.size(), RE2::UNANCHORED, g.data(), m.grupos[i])) {
      anotar(i, texto, g.data(), m.grupos[i], c);
      size_t s = static_cast<size_t>(desplazamiento(texto, g[0]));
      size_t e = s + g[0].size();
      pos = e > s ? e : e + 1;  // no pattern matches the empty text; this only guards the loop
    }
  }
  return c;
}

bool buscarJuntas(std::string_view texto, Coincidencias& c) {
  const Motor& m = motor();
  const Rachas rachas = rachasLargas(texto);
  const int64_t costeCerca = 4 * (kFijo + kRepeticiones * rachas.maxima);
  const int64_t presupuesto = 32 * static_cast<int64_t>(texto.size()) + (int64_t{1} << 20);
  int64_t gasto = 0;
  size_t siguienteRacha = 0;

  StringPiece sp(texto.data(), texto.size());
  std::array<size_t, kPatrones> libre{};  // where each pattern's next search would begin
  std::vector<int> aqui;
  size_t x = 0;
  StringPiece m0;
  while (x <= texto.size() && m.todas->Match(sp, x, texto.size(), RE2::UNANCHORED, &m0, 1)) {
    size_t p = static_cast<size_t>(desplazamiento(texto, m0));
    while (siguienteRacha < rachas.largas.size() &&
           rachas.largas[siguienteRacha].fin <= static_cast<int64_t>(x))
      ++siguienteRacha;
    if (siguienteRacha < rachas.largas.size() &&
        rachas.largas[siguienteRacha].inicio < static_cast<int64_t>(p) + kAlcance) {
      gasto += costeCerca;
      if (gasto > presupuesto) return false;
    }
    queEmpiezanEn(m, texto, p, aqui);
    for (int i : aqui) {
      auto k = static_cast<size_t>(i);
      if (libre[k] > p) continue;  // still inside this pattern's previous match
      std::array<StringPiece, kMaxGrupos> g;
      if (!m.patrones[k]->Match(sp, p, texto.size(), RE2::ANCHOR_START, g.data(), m.grupos[k]))
        continue;  // cannot happen: the set just said it matches here
      anotar(k, texto, g.data(), m.grupos[k], c);
      size_t e = p + g[0].size();
      libre[k] = e > p ? e : p + 1;
    }
    x = p + 1;
  }
  return true;
}

Coincidencias buscarTodas(std::string_view texto) {
  Coincidencias c;
  if (buscarJuntas(texto, c)) return c;
  return buscarPorPasadas(texto);
}

}  // namespace qvl::detectar
