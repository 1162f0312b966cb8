// Redaction of the visible text of one XML part: the contents of its text elements are joined
// so that detection sees whole paragraphs, cells and comments even where a word processor split
// a sentence over several runs, and each finding is mapped back onto the elements it spans.
#include "documentos/oficina.h"

#include <algorithm>

namespace qvl::documentos {

namespace {

bool contiene(std::string_view s, std::string_view t) { return s.find(t) != s.npos; }

struct Nodo {
  int64_t a = 0, b = 0;  // content bounds in the part
  std::string texto;     // decoded content
  int64_t inicio = 0;    // where the text starts in the joined text
};

struct Repl {
  int64_t ini = 0, fin = 0;
  std::string txt;
};

// The joined text: each node's text, a line feed where the separator rule asks for one.
// Instead of one owner record per byte, each node remembers where its text starts; a position
// that falls in no node is a separator.
std::string unir(std::string_view parte, std::vector<Nodo>& nodos, Separador sep) {
  std::string unido;
  for (size_t j = 0; j < nodos.size(); ++j) {
    if (j > 0) {
      const auto entre = parte.substr(static_cast<size_t>(nodos[j - 1].b),
                                      static_cast<size_t>(nodos[j].a - nodos[j - 1].b));
      if (sep(entre)) unido.push_back('\n');
    }
    nodos[j].inicio = static_cast<int64_t>(unido.size());
    unido += nodos[j].texto;
  }
  return unido;
}

// Adds the replacements of one finding: its marker in the first node it covers, the empty
// text in every later one, each over the node's covered bytes.
void asignar(const detectar::Hallazgo& h, int64_t largoUnido, std::vector<Nodo>& nodos,
             std::vector<std::vector<Repl>>& repls) {
  const int64_t ini = std::max<int64_t>(h.Inicio, 0);
  const int64_t fin = std::min(h.Fin, largoUnido);
  if (ini >= fin) return;
  // The first node whose text ends after `ini`.
  auto it = std::upper_bound(nodos.begin(), nodos.end(), ini, [](int64_t k, const Nodo& n) {
    return k < n.inicio + static_cast<int64_t>(n.texto.size());
  });
  bool primero = true;
  for (; it != nodos.end() && it->inicio < fin; ++it) {
    const int64_t lo = std::max(ini, it->inicio) - it->inicio;
    const int64_t hi = std::min(fin, it->inicio + static_cast<int64_t>(it->texto.size())) - it->inicio;
    if (lo >= hi) continue;  // an empty node owns no byte of the finding
    repls[static_cast<size_t>(it - nodos.begin())].push_back(
        {lo, hi, primero ? detectar::Marcador(h.Tipo) : std::string()});
    primero = false;
  }
}

// The node's text with its replacements applied; one that starts before the end of the
// previous one, runs backwards or ends past the text is skipped.
std::string aplicar(const std::string& texto, std::vector<Repl>& lista) {
  if (lista.empty()) return texto;
  std::stable_sort(lista.begin(), lista.end(),
                   [](const Repl& x, const Repl& y) { return x.ini < y.ini; });
  std::string out;
  int64_t o = 0;
  const auto largo = static_cast<int64_t>(texto.size());
  for (const auto& r : lista) {
    if (r.ini < o || r.fin < r.ini || r.fin > largo) continue;
    out.append(texto, static_cast<size_t>(o), static_cast<size_t>(r.ini - o));
    out += r.txt;
    o = r.fin;
  }
  out.append(texto, static_cast<size_t>(o));
  return out;
}

}  // namespace

bool sepDocx(std::string_view e) { return contiene(e, "</w:p>") || contiene(e, "<w:br"); }
bool sepXlsx(std::string_view e) { return contiene(e, "</si>"); }
bool sepCelda(std::string_view e) { return contiene(e, "</c>") || contiene(e, "</is>"); }
bool sepComentario(std::string_view e) {
  return contiene(e, "</comment>") || contiene(e, "</threadedComment>") || contiene(e, "</text>");
}

ParteTapada redactarParte(std::string_view parte, std::string_view elemento, Separador sep) {
  return redactarParte(parte, elemento, sep,
                       [](std::string_view t) { return detectar::Analizar(t).hallazgos; });
}

ParteTapada redactarParte(std::string_view parte, std::string_view elemento, Separador sep,
                          const Analizador& analizar) {
  const auto elementos = buscarElementos(parte, elemento);
  if (elementos.empty()) return {std::string(parte), {}};
  std::vector<Nodo> nodos;
  nodos.reserve(elementos.size());
  for (const auto& e : elementos)
    nodos.push_back({e.a, e.b, desescaparXML(parte.substr(static_cast<size_t>(e.a),
                                                          static_cast<size_t>(e.b - e.a)))});
  const std::string unido = unir(parte, nodos, sep);

  const auto hallazgos = analizar(unido);
  if (hallazgos.empty()) return {std::string(parte), {}};

  std::vector<std::vector<Repl>> repls(nodos.size());
  for (const auto& h : hallazgos) asignar(h, static_cast<int64_t>(unido.size()), nodos, repls);

  // Every node is written back escaped, touched or not, so the part is consistent throughout.
  std::string out;
  out.reserve(parte.size() + parte.size() / 16);
  size_t copia = 0;
  for (size_t j = 0; j < nodos.size(); ++j) {
    out.append(parte.substr(copia, static_cast<size_t>(nodos[j].a) - copia));
    out += escaparXML(aplicar(nodos[j].texto, repls[j]));
    copia = static_cast<size_t>(nodos[j].b);
  }
  out.append(parte.substr(copia));
  return {std::move(out), detectar::Desglose(hallazgos)};
}

}  // namespace qvl::documentos
