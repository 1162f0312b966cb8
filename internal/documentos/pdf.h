// Internal to documentos: PDF reading (text extraction) and writing.
//
// Reading works without trusting the file's cross-reference table: streams are found by their
// keywords, objects by their "N G obj" headers. Where the object structure can be followed
// (pages, fonts, character maps) the text is decoded through the fonts' maps; where it cannot,
// every string is read as WinAnsiEncoding bytes. Everything here is bounded: no input makes a
// loop, a map or an output grow past the limits below.
#pragma once

#include "documentos/documentos.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvl::documentos {

// Value of a hexadecimal digit, -1 for any other byte.
inline constexpr auto kValorHex = [] {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
  return t;
}();

// Text gathered on the stack before it goes to an output string: the scanner and the character
// maps write a string or a glyph at a time into it, often with whole-word stores, and the block is
// appended in one go. A line of text is a few dozen bytes, so one block holds a whole array of
// shown strings; appending each of them on its own would cost more than finding them.
struct BloqueTexto {
  static constexpr size_t kCapacidad = 1024;
  char datos[kCapacidad];
  size_t n = 0;
  void vaciarEn(std::string& s) {
    s.append(datos, n);
    n = 0;
  }
};

// One bound for the collected content, one stream's decoded output and the extracted text:
// far above any real document, low enough that a hostile one cannot exhaust memory.
inline constexpr size_t kLimitePDF = size_t{64} << 20;
// The text kept of one document of `tamano` bytes: a PDF's text is seldom larger than the file
// (pages of plain text compress about four times, and fonts and images only add to the file),
// so 4 MiB plus 4 times the size loses nothing real, and keeps what detection and the new PDF
// are built from in proportion to the upload. Never above kLimitePDF.
size_t limiteTextoPDF(size_t tamano);

// ---- bytes and strings (pdf_filtros.cpp, pdf_winansi.cpp, pdf_lexico.cpp) ----

// First position >= desde where `patron` occurs, or -1 (a negative start counts as 0).
int64_t indiceDesde(std::string_view datos, std::string_view patron, int64_t desde);
// zlib (RFC 1950) decompression of at most kLimitePDF bytes; what was produced before an error
// is kept. None when the header is invalid, asks for a preset dictionary, or nothing came out.
std::optional<std::string> inflar(std::string_view datos);

// The same decompression for a reader of many streams: one zlib state reset between streams,
// and the output written straight into a buffer that the caller keeps from one stream to the
// next (its size only grows; the view returned covers the bytes of this stream).
//
// `presupuesto` bounds the bytes inflated over every stream together: each stream gets at most
// what is left of it (and kLimitePDF), and once it is spent nothing more comes out.
class Inflador {
 public:
  explicit Inflador(size_t presupuesto = SIZE_MAX);
  ~Inflador();
  Inflador(const Inflador&) = delete;
  Inflador& operator=(const Inflador&) = delete;
  std::optional<std::string_view> inflar(std::string_view datos, std::string& bufer);
  size_t queda() const { return queda_; }

 private:
  struct Estado;
  std::unique_ptr<Estado> z_;
  size_t queda_;
};
// The ASCII85 and ASCIIHex filters; None on bytes the filter does not allow.
std::optional<std::string> decodificarASCII85(std::string_view datos);
std::optional<std::string> decodificarASCIIHex(std::string_view datos);

// One code point per byte: WinAnsiEncoding for 0x80-0x9F where it defines one, Latin-1 else.
std::string aUTF8(std::string_view bytes);
void anadirUTF8(std::string& out, std::string_view bytes);
// Code point of one byte under WinAnsiEncoding (as aUTF8).
uint32_t winAnsiPunto(unsigned char b);
// UTF-8 of the bytes 0x80-0xFF read as WinAnsiEncoding (as aUTF8), by byte - 0x80: two or
// three bytes each, in an entry of four that can be copied whole.
struct UTF8Alto {
  char bytes[3];
  uint8_t largo;
};
extern const std::array<UTF8Alto, 128> kUTF8Altos;
// The WinAnsiEncoding byte of a code point, or none when it has none.
std::optional<unsigned char> aWinAnsi(uint32_t punto);

struct Cadena {
  std::string bytes;
  size_t siguiente = 0;  // position just after the string
};
// A literal string starting at the "(" in `d` at `pos` (escapes, octal, nesting).
Cadena leerLiteral(std::string_view d, size_t pos);
// A hexadecimal string starting at the "<" at `pos` (odd digit count padded with "0").
Cadena leerHex(std::string_view d, size_t pos);
// The same two readings for the content scanner, which meets one string every few bytes:
// the bytes are appended to `out` and the position after the string is returned.
size_t leerLiteralEn(std::string_view d, size_t pos, std::string& out);
size_t leerHexEn(std::string_view d, size_t pos, std::string& out);
// Position just after the hexadecimal string starting at `pos`, as leerHex finds it.
size_t finHex(std::string_view d, size_t pos);
// The bytes of the hexadecimal digits in [ini, fin), as leerHex reads them; `out` has room for
// (fin - ini) / 2 + 1 bytes. Returns how many were written.
size_t hexABytes(const char* ini, const char* fin, char* out);

// ---- PDF objects (pdf_lexico.cpp) ----

struct Miembro;

struct Valor {
  enum class Tipo : uint8_t { nulo, booleano, numero, cadena, nombre, lista, dicc, ref };
  Tipo tipo = Tipo::nulo;
  double numero = 0;
  int ref = 0;         // object number of a reference
  std::string texto;   // string bytes, or a name without its "/"
  std::vector<Valor> lista;
  std::vector<Miembro> dicc;

  const Valor* en(std::string_view clave) const;  // dictionary member, or null
  bool esNombre(std::string_view n) const { return tipo == Tipo::nombre && texto == n; }
};

struct Miembro {
  std::string clave;
  Valor valor;
};

// Parses one object starting at `pos` (after white space and comments). Nesting and element
// counts are capped; on malformed input returns what could be read and moves `pos` past it.
Valor leerValor(std::string_view d, size_t& pos);
// The same, drawing the nodes it builds from `presupuesto` (a whole document's allowance).
Valor leerValor(std::string_view d, size_t& pos, size_t& presupuesto);
// Skips white space and comments.
size_t saltarBlancos(std::string_view d, size_t pos);
bool esBlancoPDF(unsigned char c);
bool esDelimitadorPDF(unsigned char c);

// ---- character maps (pdf_cmap.cpp) ----

// A font's /ToUnicode map: codes of one to four bytes to text.
class MapaUnicode {
 public:
  // Parses the map's text; null when it holds no usable entry. `anchoDefecto` is the code
  // width when the map declares no code space (0: the width of its entries).
  static std::shared_ptr<const MapaUnicode> Leer(std::string_view texto, int anchoDefecto = 0);
  // The UTF-8 text of a shown string; codes the map does not know give nothing.
  void decodificar(std::string_view bytes, std::string& salida) const;
  // The same for a hexadecimal string given by its digits [ini, fin) (between "<" and ">"):
  // the text of the bytes leerHex would read from them.
  void decodificarHex(const char* ini, const char* fin, std::string& salida) const;
  // The whole hexadecimal string whose digits start at `ini` (just after its "<") in content
  // that ends at `fin`, with the text gathered in `bloque`, which is appended to `salida` only
  // when it fills up or before a code that must be read the slow way. Returns the position after
  // the string, as finHex finds it: the string's end is found while its codes are read.
  const char* decodificarHexEn(const char* ini, const char* fin, std::string& salida, BloqueTexto& bloque) const;
  // The first part of that reading, inline for the scanner's loop over a TJ array, which meets
  // a few hexadecimal strings per line of glyphs: the two-byte codes from `p` on whose digits
  // were seen before, their text written to the block `datos` from mark `k` while it has room
  // for a whole entry. Returns where it stopped: the ">" when every code was remembered, or the
  // code that decodificarHexEn reads on from as if it had read the string from its start.
  const char* hexRecordados(const char* p, const char* fin, char* datos, size_t& k) const {
    if (anchoFijo_ != 2 || !recordadosHex_) return p;
    const RecordadoHex* const tabla = recordadosHex_->data();
    // Each entry is stored whole, so sixteen bytes of room must be left before each; as a text
    // is at most sizeof utf8 bytes long, that is known ahead for a batch of codes, and only the
    // count of the batch is checked per code.
    constexpr size_t kTope = BloqueTexto::kCapacidad - sizeof(RecordadoHex);
    while (fin - p >= 4 && k <= kTope) {
      const size_t porSitio = (kTope - k) / sizeof(RecordadoHex::utf8) + 1;
      for (size_t m = std::min(porSitio, static_cast<size_t>(fin - p) / 4); m > 0; --m) {
        uint32_t digitos;
        std::memcpy(&digitos, p, 4);
        const RecordadoHex& h = tabla[ranuraHex(digitos)];
        if (h.digitos != digitos) return p;
        std::memcpy(datos + k, &h, sizeof h);
        k += h.largo;
        p += 4;
      }
    }
    return p;
  }

 private:
  struct Espacio { int n; uint32_t lo, hi; };
  struct Rango {
    int n;
    uint32_t lo, hi;
    std::u16string base;                 // incremented in its last unit along the range
    std::vector<std::u16string> lista;   // or one target per code
  };
  int anchoDe(std::string_view b, size_t i) const;
  const std::u16string* buscar(int n, uint32_t codigo, std::u16string& tmp) const;
  struct Recordado;
  // Looks a code up and remembers its text in `r` when it fits (false: `uno` holds the text).
  bool aprender(int n, uint32_t codigo, Recordado& r, std::string& uno) const;
  // Codes of N bytes from [p, fin), given as bytes or as hexadecimal digits, their text added to
  // `bloque` (emptied into `salida` when full); returns where the reading stopped.
  template <int N, bool Hex>
  const char* decodificarFijo(const char* p, const char* fin, std::string& salida, BloqueTexto& bloque) const;

  // Decoded codes remembered by their low bits: a page shows a few hundred distinct glyphs
  // thousands of times. Created on first use; a map belongs to one reading, never shared
  // between threads.
  struct Recordado {
    uint32_t codigo = 0;
    uint8_t n = 0, largo = 0;  // n == 0: empty slot
    char utf8[10] = {};
  };
  mutable std::unique_ptr<std::array<Recordado, 256>> recordados_;
  // The same texts found by the code's hexadecimal digits as they are written (the two or four
  // bytes taken as one number, never zero): a code seen before is then shown without reading
  // its digits. Only codes whose digits were all valid are entered.
  struct RecordadoHex {
    char utf8[11] = {};
    uint8_t largo = 0;
    uint32_t digitos = 0;  // 0: empty slot
  };
  mutable std::unique_ptr<std::array<RecordadoHex, 256>> recordadosHex_;
  static size_t ranuraHex(uint32_t digitos) { return (digitos * 0x9E3779B1u) >> 24; }
  int anchoFijo_ = 0;  // the width of every code, when the code space has only one

  std::vector<Espacio> espacios_;
  std::vector<std::pair<uint64_t, std::u16string>> caracteres_;  // sorted by (n << 32 | code)
  std::vector<Rango> rangos_;                                    // sorted by (n, lo)
  int anchoDefecto_ = 0;  // 0: from the entries' source lengths
  int anchoEntradas_ = 1;
};

// Code point of a standard glyph name ("eacute", "uni00E9", ...), or 0 when unknown.
uint32_t puntoDeGlifo(std::string_view nombre);

// ---- text extraction (pdf_texto.cpp, pdf_leer.cpp, pdf_legibilidad.cpp) ----

// How the strings of a font are turned into text.
struct Fuente {
  std::shared_ptr<const MapaUnicode> mapa;  // the /ToUnicode map, when usable
  std::array<uint32_t, 256> diferencias{};  // simple fonts' /Differences (0: not given)
  bool conDiferencias = false;
  void decodificar(std::string_view bytes, std::string& salida) const;
  // Read as WinAnsiEncoding bytes: ASCII strings then show as they are.
  bool llana() const { return !mapa && !conDiferencias; }
};

// What a content stream can name: its fonts, and its form XObjects resolved on demand.
class Recursos {
 public:
  virtual ~Recursos() = default;
  virtual const Fuente* fuente(std::string_view nombre) const = 0;
  // Runs the named form XObject through the extractor (pdf_leer.cpp); false when there is none.
  virtual bool formulario(std::string_view nombre, class Extractor& ex) const = 0;
};

// The counts behind `ilegible` (below), over a text given in pieces that each end after a
// whole character: the scanner hands its lines over a few kilobytes at a time, while they are
// still in the cache, instead of reading the whole text again at the end.
class Legibilidad {
 public:
  void contar(std::string_view trozo);
  // The verdict over everything counted; the counter is spent afterwards.
  bool ilegible();

 private:
  size_t visibles_ = 0, malos_ = 0;
  std::string otros_;  // characters only RE2's Unicode classes can tell apart, in order
};

// The scanner of content streams: keeps the current line, the output and the text state across
// every stream fed to it, so that a text object split over streams still reads as one. Its
// token readers take shortcuts for the usual forms of strings, numbers and TJ arrays; procesar
// is virtual so that a plain reading of the same tokens, sharing the operators and the output
// below, can stand in for it and show that the shortcuts change nothing.
class Extractor {
 public:
  // `limite` bounds the output (a smaller one lets the filling-up be reached on small inputs).
  explicit Extractor(size_t limite = kLimitePDF) : limite_(limite) {}
  virtual ~Extractor() = default;
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  virtual void procesar(std::string_view contenido, const Recursos* recursos = nullptr);
  // Ends the last line and hands over the trimmed output; the scanner is spent afterwards.
  std::string terminar();
  // After terminar: whether the output is mostly unreadable, as ilegible(output) says.
  bool ilegible() const { return ilegible_; }
  bool lleno() const { return salida_.size() > limite_; }
  // Room for about `n` bytes of output at once, for a caller that can foresee it: growing a
  // text of megabytes by doubling copies it and touches fresh memory at every step.
  void reservar(size_t n) {
    if (n > salida_.capacity()) salida_.reserve(n);
  }
  size_t tamano() const { return salida_.size(); }
  int profundidad = 0;  // nesting of form XObjects, capped by the caller

 protected:
  // What every reading of the tokens shares: the operators, the text state and the output. A
  // reading hands each shown string's bytes to mostrar, each number to operando and each
  // operator to operador, and keeps the name and the bracket depth of the operands it meets.
  // A TJ adjustment of at least 0.3 em to the right (thousandths of an em, negative moves right)
  // is how TeX and justified text separate words; kerning stays well below it.
  static constexpr double kHuecoPalabra = -300;
  void operador(std::string_view op, const Recursos* recursos);
  void mostrar(std::string_view bytes);
  void operando(double v);
  void olvidarOperandos() { nNumeros_ = 0; }
  void espacio() { salida_.push_back(' '); }
  bool dentro_ = false;  // inside BT ... ET
  std::string nombre_;   // last name operand
  int corchetes_ = 0;    // depth of "[" inside the current operands

 private:
  // Operands kept for the next operator: the most any text operator takes (Tm's six) with room
  // to spare; older ones are dropped.
  static constexpr size_t kOperandosMaximos = 16;

  void terminarLinea();
  // One token each, starting at `p` (a "(", a "<" that does not open a dictionary, the byte after
  // a "["); each returns where the scanning goes on.
  const char* literal(const char* p, const char* fin);
  // Shows the literal string at `p` in a font read as WinAnsi bytes when it closes before
  // `tope` (`fin` or before it); returns the position after it, or null with nothing shown.
  const char* literalWinAnsi(const char* p, const char* fin, const char* tope);
  const char* hexadecimal(const char* p, const char* fin);
  // The strings and numbers of an array inside a text object (what TJ shows), read in a loop of
  // their own that gathers the text in a block; stops after the "]" or before any other token.
  const char* arreglo(const char* p, const char* fin);
  void baseline(double nuevaF);

  // The output, whose last line is the current one: it starts at inicioLinea_. Text goes
  // straight to its place, never through a copy of the line.
  std::string salida_;
  size_t inicioLinea_ = 0;
  // Lines of nothing but blanks before the first visible one are dropped as they end (the final
  // trim would remove them, by moving the whole text); the limit shrinks by what is dropped, so
  // that the output fills up exactly where it would have.
  bool comienzo_ = true;
  size_t limite_;
  // Finished lines before contado_ have been counted; BT only drops text after inicioLinea_.
  Legibilidad legibilidad_;
  size_t contado_ = 0;
  bool ilegible_ = false;
  std::string cadena_;  // a shown string's bytes when they differ from the content's (escapes, hex)
  const Fuente* fuente_ = nullptr;
  std::vector<const Fuente*> pila_;  // q/Q save the font with the graphics state
  size_t desbordes_ = 0;             // saves beyond the stack's cap
  double interlineado_ = 0;          // TL
  double lm_[6] = {1, 0, 0, 1, 0, 0};  // text line matrix
  double numeros_[kOperandosMaximos] = {};  // operands since the last operator
  size_t nNumeros_ = 0;
};

// Feeds every content stream of a PDF to `ex` in reading order (pages first, then any other
// stream that may hold text): what LeerPDF reads.
void leerContenidos(std::string_view datos, Extractor& ex);
// The scanner over already collected content, without fonts.
std::string extraerTexto(std::string_view contenido);
// True when most non-blank characters are neither letters, digits nor punctuation: glyph codes
// read without a map, which must not pass for text.
bool ilegible(std::string_view texto);

// ---- writing (pdf_escribir.cpp) ----

std::vector<std::string> envolver(std::string_view linea, size_t ancho);
std::string escaparPDF(std::string_view linea);

// The redaction of a PDF (Tapar's, for that format): never fails short of memory.
Tapado taparPDF(std::string_view datos);

}  // namespace qvl::documentos
