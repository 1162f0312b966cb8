// The content scanner written the plain way, as a yardstick for the shipped one: one loop over
// the tokens, TJ arrays included, each string read whole by the lexer's reader, each hexadecimal
// string and each number digit by digit; and the readability count one character at a time.
// The operators, lines and output are the scanner's own. Shared by the differential test and
// the fuzz target.
#pragma once

#include "documentos/pdf.h"

#include <string>
#include <string_view>

namespace qvl::documentos::referencia {

class Extractor : public documentos::Extractor {
 public:
  using documentos::Extractor::Extractor;
  void procesar(std::string_view contenido, const Recursos* recursos = nullptr) override;
};

// A text as the plain scanner reads it, with the plain count's verdict on it.
struct Lectura {
  std::string texto;
  bool ilegible = false;
};
Lectura ExtraerTexto(std::string_view contenido, const Recursos* recursos = nullptr, size_t limite = kLimitePDF);
Lectura LeerPDF(std::string_view datos, size_t limite = kLimitePDF);

// Fonts of every kind the scanner reads differently, by name: /W a plain font, /D one with
// /Differences, /U1 a map of one-byte codes, /U2 of two-byte codes, /UM of both; any other name
// selects no font. The form /X shows a few strings of its own, nested at most three deep.
class Fuentes : public Recursos {
 public:
  Fuentes();
  const Fuente* fuente(std::string_view nombre) const override;
  bool formulario(std::string_view nombre, documentos::Extractor& ex) const override;

 private:
  Fuente llana_, diferencias_, uno_, dos_, mixta_;
};

// Whether most non-blank characters are neither letters, digits nor punctuation.
bool Ilegible(std::string_view texto);

}  // namespace qvl::documentos::referencia
