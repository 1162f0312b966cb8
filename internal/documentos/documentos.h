// documentos: redaction of DOCX, XLSX and PDF documents, and PDF text extraction.
//
// Pure functions over bytes in memory: no state, safe from any thread. Every finding is replaced
// by its marker ("[DNI OCULTO]", ...); the breakdown maps finding names to counts.
#pragma once

#include "comun/comun.h"

#include <map>
#include <string>
#include <string_view>

namespace qvl::documentos {

using Desglose = std::map<std::string, int>;

// The bytes one document of `tamano` bytes may inflate to, all its ZIP entries or PDF streams
// together. Office files written by Word, LibreOffice, python-docx or openpyxl inflate to 4 to
// 20 times their size, small ones more (their fixed styles and themes weigh 1 MB at most); a
// zip bomb inflates a thousand times. 16 MiB plus 32 times the size covers the former with
// room to spare and stops the latter early, and no document gets more than 256 MiB.
uint64_t PresupuestoInflado(uint64_t tamano);

// ---- redaction ----

// The formats handled, named by the extension after the name's last "." in any letter case
// (".pdf", ".docx", ".xlsx"); `ninguno` for any other name, or when a path separator follows
// that ".".
enum class Formato : uint8_t { ninguno, pdf, docx, xlsx };
Formato FormatoDe(std::string_view nombre);

// What a redaction did with a document it could take.
enum class Estado : uint8_t {
  tapado,       // read through: the findings hidden (the input unchanged when there were none)
  sinTexto,     // a PDF with no text that could be read: the input unchanged
  noSoportado,  // the name names no format handled: the input unchanged
};

struct Tapado {
  std::string datos;  // the document's bytes
  Desglose desglose;  // what was hidden
  Estado estado = Estado::noSoportado;
};

// Redacts `datos` as the format its name names: an office package keeps its entries with
// their text redacted; a PDF with findings becomes a new plain-text PDF of its redacted text.
// A package that cannot be read or written, or a document that exhausts the memory, is an
// error; nothing of it is returned.
Resultado<Tapado> Tapar(std::string_view nombre, std::string_view datos);

// ---- PDF ----

// The PDF's text in UTF-8, trimmed; empty when no text was found, or when what was found is
// mostly glyph codes that no character map explains (such text was not really read). Pages in
// page-tree order, strings through their fonts' ToUnicode maps. Never fails.
std::string LeerPDF(std::string_view datos);

// A plain-text A4 PDF of `texto`.
std::string generarPDF(std::string_view texto);

}  // namespace qvl::documentos
