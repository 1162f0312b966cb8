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

// ---- office packages (DOCX, XLSX) ----

struct Tapado {
  std::string datos;   // the document's bytes (the input unchanged when nothing was done)
  Desglose desglose;   // what was hidden
  bool soportado = false;  // TaparFicheroDesglose: the name's format is handled
  bool leido = false;      // TaparPDFDesglose: text could be read from the PDF
};

// Chooses by the name's extension (".docx", ".xlsx"); other names come back unchanged with
// soportado = false. An unreadable or unwritable package is an error.
Resultado<Tapado> TaparFicheroDesglose(std::string_view nombre, std::string_view datos);

// ---- PDF ----

// The PDF's text in UTF-8, trimmed; empty when no text was found, or when what was found is
// mostly glyph codes that no character map explains (such text was not really read). Pages in
// page-tree order, strings through their fonts' ToUnicode maps. Never fails.
std::string LeerPDF(std::string_view datos);

// Redacts a PDF into a new plain-text PDF when findings exist; otherwise returns the input.
Resultado<Tapado> TaparPDFDesglose(std::string_view datos);

// A plain-text A4 PDF of `texto`.
std::string generarPDF(std::string_view texto);

}  // namespace qvl::documentos
