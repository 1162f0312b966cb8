// DOCX and XLSX packages: which entries are redacted, emptied or anonymised.
#include "documentos/oficina.h"

#include <algorithm>

namespace qvl::documentos {

namespace {

// Word parts whose visible text is redacted. Deleted (tracked) text is emptied and authors
// replaced first, so detection sees only the text that remains visible.
bool parteTextoDocx(std::string_view n) {
  return n == "word/document.xml" || n.starts_with("word/header") ||
         n.starts_with("word/footer") || n == "word/footnotes.xml" ||
         n == "word/endnotes.xml" || n == "word/comments.xml" ||
         n == "word/commentsExtended.xml";
}

// Word's list of people: besides the author's name, the presence record names the account
// (w15:userId, a login or an e-mail address), which would undo the anonymising.
std::string anonimizarPersonas(std::string_view xml) {
  return anonimizarAtributo(anonimizarAutores(xml), "w15:userId", "Autor");
}

ParteTapada sinCambios(std::string_view contenido) { return {std::string(contenido), {}}; }

}  // namespace

uint64_t PresupuestoInflado(uint64_t tamano) {
  constexpr uint64_t kBase = uint64_t{16} << 20, kVeces = 32, kTecho = uint64_t{256} << 20;
  if (tamano >= kTecho / kVeces) return kTecho;
  return std::min(kTecho, kBase + kVeces * tamano);
}

bool tocaDocx(std::string_view n) {
  return parteTextoDocx(n) || n == "word/people.xml" || n.starts_with("docProps/");
}

bool tocaXlsx(std::string_view n) {
  return n == "xl/sharedStrings.xml" || n.starts_with("xl/worksheets/sheet") ||
         n.starts_with("xl/comments") || n.starts_with("xl/threadedComments/") ||
         n.starts_with("xl/persons/") || n.starts_with("docProps/");
}

ParteTapada reglaDocx(std::string_view nombre, std::string_view contenido) {
  if (parteTextoDocx(nombre)) {
    const std::string visible = anonimizarAutores(vaciarNodos(contenido, "w:delText"));
    return redactarParte(visible, "w:t", sepDocx);
  }
  if (nombre == "word/people.xml") return {anonimizarPersonas(contenido), {}};
  if (nombre.starts_with("docProps/")) return {limpiarPropiedades(contenido), {}};
  return sinCambios(contenido);
}

ParteTapada reglaXlsx(std::string_view nombre, std::string_view contenido) {
  if (nombre == "xl/sharedStrings.xml") return redactarParte(contenido, "t", sepXlsx);
  if (nombre.starts_with("xl/worksheets/sheet")) return redactarParte(contenido, "t", sepCelda);
  if (nombre.starts_with("xl/comments")) {
    return redactarParte(vaciarNodosCon(contenido, "author", "Autor"), "t", sepComentario);
  }
  if (nombre.starts_with("xl/threadedComments/"))
    return redactarParte(contenido, "text", sepComentario);
  if (nombre.starts_with("xl/persons/")) {
    // The account id beside the name is the person's login or e-mail: it goes too.
    return {anonimizarAtributo(anonimizarAtributo(contenido, "displayName", "Autor"), "userId", "Autor"),
            {}};
  }
  if (nombre.starts_with("docProps/")) return {limpiarPropiedades(contenido), {}};
  return sinCambios(contenido);
}

Resultado<Reescrito> taparDocx(std::string_view datos) {
  return reescribirZip(datos, reglaDocx, LimitesZip::para(datos.size()), tocaDocx);
}
Resultado<Reescrito> taparXlsx(std::string_view datos) {
  return reescribirZip(datos, reglaXlsx, LimitesZip::para(datos.size()), tocaXlsx);
}

}  // namespace qvl::documentos
