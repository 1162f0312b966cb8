// Redaction of the visible text of one XML part: the contents of its text elements are joined
// so that detection sees whole paragraphs, cells and comments even where a word processor split
// a sentence over several runs, and each finding is mapped back onto the elements it spans.
#include "documentos/oficina.h"

#include <algorithm>

namespace qvl::documentos {

namespace {

// The markup between elements is most of a part: one pass over it for each text sought.
bool contiene(std::string_view s, std::string_view t) { return buscarTexto(s, t) != s.npos; }

// Nothing in the content that decoding or escaping would change.
bool literal(std::string_view s) {
  for (char c : s)
    if (c == '&' || c == '>' || c == '\r') return false;
  return true;
}

// One text element. Its decoded text is not kept apart: it is the slice [inicio, fin) of the
// joined text, which also tells which node owns each byte of it (bisection over `inicio`);
// a byte that falls in no node is a separator.
struct Nodo {
  int64_t a = 0, b = 0;  // content bounds in the part
  int64_t inicio = 0, fin = 0;
  bool literal = false;  // content holds nothing that decoding or escaping would change
};

// One replacement inside one node's text.
struct Repl {
  size_t nodo = 0;
  int64_t ini = 0, fin = 0;  // relative to the node's text
  std::string txt;
};

// The joined text: each node's decoded text, a line feed where the separator rule asks for one.
std::string unir(std::string_view parte, std::vector<Nodo>& nodos, Separador sep) {
  std::string unido;
  unido.reserve(parte.size() / 2);
  for (size_t j = 0; j < nodos.size(); ++j) {
    if (j > 0) {
      const auto entre = parte.substr(static_cast<size_t>(nodos[j - 1].b),
                                      static_cast<size_t>(nodos[j].a - nodos[j - 1].b));
      if (sep(entre)) unido.push_back('\n');
    }
    const auto bruto = parte.substr(static_cast<size_t>(nodos[j].a),
                                    static_cast<size_t>(nodos[j].b - nodos[j].a));
    nodos[j].inicio = static_cast<int64_t>(unido.size());
    desescaparXMLEn(unido, bruto);
    nodos[j].fin = static_cast<int64_t>(unido.size());
    nodos[j].literal = literal(bruto);
  }
  return unido;
}

// Adds the replacements of one finding: its marker in the first node it covers, the empty
// text in every later one, each over the node's covered bytes. Offsets outside the joined text
// are cut to it.
void asignar(const detectar::Hallazgo& h, int64_t largoUnido, const std::vector<Nodo>& nodos,
             std::vector<Repl>& repls) {
  const int64_t ini = std::max<int64_t>(h.Inicio, 0);
  const int64_t fin = std::min(h.Fin, largoUnido);
  if (ini >= fin) return;
  auto it = std::upper_bound(nodos.begin(), nodos.end(), ini,
                             [](int64_t k, const Nodo& n) { return k < n.fin; });
  bool primero = true;
  for (; it != nodos.end() && it->inicio < fin; ++it) {
    const int64_t lo = std::max(ini, it->inicio), hi = std::min(fin, it->fin);
    if (lo >= hi) continue;  // an empty node owns no byte of the finding
    repls.push_back({static_cast<size_t>(it - nodos.begin()), lo - it->inicio, hi - it->inicio,
                     primero ? detectar::Marcador(h.Tipo) : std::string()});
    primero = false;
  }
}

// Writes the node's text with its replacements, escaped. A replacement that starts before the
// end of the previous one, runs backwards or ends past the text is skipped.
void escribirNodo(std::string& out, std::string_view texto, const Repl* r, const Repl* rfin) {
  int64_t o = 0;
  const auto largo = static_cast<int64_t>(texto.size());
  for (; r != rfin; ++r) {
    if (r->ini < o || r->fin < r->ini || r->fin > largo) continue;
    escaparXMLEn(out, texto.substr(static_cast<size_t>(o), static_cast<size_t>(r->ini - o)));
    escaparXMLEn(out, r->txt);
    o = r->fin;
  }
  escaparXMLEn(out, texto.substr(static_cast<size_t>(o)));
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
  for (const auto& e : elementos) nodos.push_back({e.a, e.b});
  const std::string unido = unir(parte, nodos, sep);

  const auto hallazgos = analizar(unido);
  if (hallazgos.empty()) return {std::string(parte), {}};

  std::vector<Repl> repls;
  for (const auto& h : hallazgos) asignar(h, static_cast<int64_t>(unido.size()), nodos, repls);
  // Per node, by start; stable, so equal starts keep the order the findings came in.
  std::stable_sort(repls.begin(), repls.end(), [](const Repl& x, const Repl& y) {
    return x.nodo != y.nodo ? x.nodo < y.nodo : x.ini < y.ini;
  });

  // Every node is written back escaped, touched or not, so the part is consistent throughout.
  std::string out;
  out.reserve(parte.size() + parte.size() / 16);
  size_t copia = 0;
  size_t r = 0;
  for (size_t j = 0; j < nodos.size(); ++j) {
    size_t rfin = r;
    while (rfin < repls.size() && repls[rfin].nodo == j) ++rfin;
    // An untouched node whose content escapes back to itself is left in the copied span: most
    // nodes of a document, and the bulk of the work otherwise.
    if (rfin == r && nodos[j].literal) continue;
    out.append(parte.substr(copia, static_cast<size_t>(nodos[j].a) - copia));
    const std::string_view texto(unido.data() + nodos[j].inicio,
                                 static_cast<size_t>(nodos[j].fin - nodos[j].inicio));
    escribirNodo(out, texto, repls.data() + r, repls.data() + rfin);
    r = rfin;
    copia = static_cast<size_t>(nodos[j].b);
  }
  out.append(parte.substr(copia));
  return {std::move(out), detectar::Desglose(hallazgos)};
}

}  // namespace qvl::documentos
