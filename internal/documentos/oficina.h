// Office redaction internals: the XML text core and the package rewriting behind
// Tapar for DOCX and XLSX. Exposed to the unit's tests, fuzz targets and benchmarks.
//
// Parts are handled as UTF-8 text with patterns, never with an XML parser: whatever lies
// outside the content of the elements a rule names is copied byte for byte. Every function is
// pure; the compiled patterns are built once and only read, so calls may run concurrently.
#pragma once

#include "documentos/documentos.h"
#include "detectar/detectar.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::documentos {

// ---- entities -----------------------------------------------------------------------------

// Content of a text element as readers see it: the five predefined entities and numeric
// character references decoded in one left-to-right pass (decoded text is not scanned again).
// A reference that names no XML character, or a malformed one, stays as written.
std::string desescaparXML(std::string_view s);
// Content ready to write back: "&", "<", ">" escaped; a carriage return as "&#13;" (a raw one
// would be read back as a line feed). Quotes and apostrophes stay plain.
std::string escaparXML(std::string_view s);
// The same two, appending to `out`.
void desescaparXMLEn(std::string& out, std::string_view s);
void escaparXMLEn(std::string& out, std::string_view s);

// First occurrence of `aguja` (non-empty) in `s` at or after `desde`, or npos. A plain loop:
// in markup the first byte ('<') is so frequent that a library search calling memchr at each
// one costs several times more.
size_t buscarTexto(std::string_view s, std::string_view aguja, size_t desde = 0);

// ---- elements -----------------------------------------------------------------------------

// One element of a given name: the content spans [a, b) of the part.
struct Elemento {
  int64_t a = 0;
  int64_t b = 0;
};

// Every element `nombre` of `xml`, in document order, without overlap: an opening tag with
// optional attributes (never self-closing), the shortest content, and the first closing tag.
std::vector<Elemento> buscarElementos(std::string_view xml, std::string_view nombre);
// The same search done by the RE2 pattern
//   (?s)<NAME(?:\s(?:[^>]*[^>/])?)?>(.*?)</NAME>
// kept as the reference the scanner above is checked against.
std::vector<Elemento> buscarElementosPatron(std::string_view xml, std::string_view nombre);

// `xml` with the content of every element `nombre` replaced by `contenido` (tags kept).
std::string vaciarNodosCon(std::string_view xml, std::string_view nombre,
                           std::string_view contenido);
std::string vaciarNodos(std::string_view xml, std::string_view nombre);
// Every ` nombre="..."` or ` nombre='...'` (no blanks around "=") set to `valor`, in double quotes.
std::string anonimizarAtributo(std::string_view xml, std::string_view nombre,
                               std::string_view valor);
// w:author -> "Autor", w:initials -> "A", w15:author -> "Autor".
std::string anonimizarAutores(std::string_view xml);
// Empties every document-property element (creator, title, company, ...).
std::string limpiarPropiedades(std::string_view xml);

// ---- text redaction of one part -------------------------------------------------------------

// Answers whether a line break stands between two text elements, given the markup between
// the end of the first one's content and the start of the second one's.
using Separador = bool (*)(std::string_view entre);
bool sepDocx(std::string_view entre);        // paragraph end or <w:br
bool sepXlsx(std::string_view entre);        // shared-string item end
bool sepCelda(std::string_view entre);       // cell or inline-string end
bool sepComentario(std::string_view entre);  // comment, threaded comment or its text end

// The detection run on the joined text; replaceable so the mapping can be checked alone.
using Analizador = std::function<std::vector<detectar::Hallazgo>(std::string_view)>;

struct ParteTapada {
  std::string xml;
  Desglose desglose;
};

// Redacts the text of every element `elemento` of `parte`: their decoded contents are joined
// (a line feed where `sep` says so), detection runs once, and each finding's bytes become its
// marker in the first element it touches and disappear from the following ones. With no
// finding the part comes back byte for byte.
ParteTapada redactarParte(std::string_view parte, std::string_view elemento, Separador sep);
ParteTapada redactarParte(std::string_view parte, std::string_view elemento, Separador sep,
                          const Analizador& analizar);

// ---- packages -----------------------------------------------------------------------------

// (entry name, content) -> redacted content and breakdown.
using ReglaEntrada = std::function<ParteTapada(std::string_view nombre, std::string_view contenido)>;

// Decompression bombs: an entry or a whole package beyond these sizes is an archive error.
// The total counts what is inflated to be read: entries copied unchanged are not inflated.
struct LimitesZip {
  uint64_t porEntrada = uint64_t{256} << 20;
  uint64_t total = uint64_t{256} << 20;
  // Both at PresupuestoInflado(tamano), for a package of `tamano` bytes.
  static LimitesZip para(uint64_t tamano);
};

// Whether an entry rule may change an entry; one it never changes is copied from the input
// archive as it is stored, without inflating it or holding it in memory.
using ToqueEntrada = bool (*)(std::string_view nombre);

ParteTapada reglaDocx(std::string_view nombre, std::string_view contenido);
ParteTapada reglaXlsx(std::string_view nombre, std::string_view contenido);
// The entries each rule may change.
bool tocaDocx(std::string_view nombre);
bool tocaXlsx(std::string_view nombre);

// Rewrites the ZIP package entry by entry (central-directory order, names and modification
// times kept, deflated, nothing else carried over). Entries `toca` says no to (all are
// touched when it is null) keep their compressed bytes as stored; a stored one is deflated.
// Fails on an unreadable or unwritable archive; there is no partial output.
struct Reescrito {
  std::string datos;
  Desglose desglose;
};
Resultado<Reescrito> reescribirZip(std::string_view datos, const ReglaEntrada& regla,
                                   const LimitesZip& limites = {}, ToqueEntrada toca = nullptr);

Resultado<Reescrito> taparDocx(std::string_view datos);
Resultado<Reescrito> taparXlsx(std::string_view datos);

}  // namespace qvl::documentos
