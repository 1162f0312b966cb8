// comun: what every unit of the agent shares.
//
// - Resultado<T>: errors as values (the value or the error's text); no exception leaves a unit.
// - EscritorJSON: the one JSON writer. Compact; keys written in the order given (callers of maps
//   use std::map, whose order is ascending byte order); inside strings <, >, & as \u003c,
//   \u003e, \u0026, U+2028/U+2029 escaped, control characters escaped, invalid UTF-8 as U+FFFD.
// - JSON reading helpers over Boost.JSON: deep nesting allowed, invalid UTF-8 kept as U+FFFD,
//   record keys matched without regard to letter case.
// - Time stamps, environment, data directory, %q quoting, header-name canonicalisation,
//   home directory and host name, whole-file reads and one-write appends, console lines.
//
// Everything here is stateless or fixed at start-up and safe to call from any thread.
#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qvl {

// ---- errors as values -------------------------------------------------------------------

struct Error {
  std::string texto;
};

inline Error Fallo(std::string texto) { return Error{std::move(texto)}; }

template <class T>
class Resultado {
 public:
  Resultado(T valor) : v_(std::move(valor)) {}
  Resultado(Error e) : v_(std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& valor() { return std::get<0>(v_); }
  const T& valor() const { return std::get<0>(v_); }
  T* operator->() { return &valor(); }
  const T* operator->() const { return &valor(); }
  T& operator*() { return valor(); }
  const T& operator*() const { return valor(); }
  // The error's text; only meaningful when !ok().
  const std::string& error() const { return std::get<1>(v_).texto; }

 private:
  std::variant<T, Error> v_;
};

template <>
class Resultado<void> {
 public:
  Resultado() = default;
  Resultado(Error e) : e_(std::move(e)) {}
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return e_->texto; }

 private:
  std::optional<Error> e_;
};

// ---- JSON writing -----------------------------------------------------------------------

// Appends `s` to `out` as a JSON string (with the quotes), escaped by the rules above.
void EscribirCadenaJSON(std::string& out, std::string_view s);
// `s` as a JSON string, with the quotes.
std::string CadenaJSON(std::string_view s);
// Replaces every invalid UTF-8 sequence by U+FFFD (one per maximal invalid subpart).
std::string UTF8Valido(std::string_view s);

// Compact JSON built in order. Commas are placed automatically; the caller nests correctly.
//   EscritorJSON j; j.abrirObjeto(); j.clave("a"); j.entero(1); j.cerrarObjeto();
class EscritorJSON {
 public:
  void abrirObjeto();
  void cerrarObjeto();
  void abrirLista();
  void cerrarLista();
  void clave(std::string_view k);
  void cadena(std::string_view v);
  void entero(int64_t v);
  void booleano(bool v);
  // Whole members, for the common cases.
  void miembro(std::string_view k, std::string_view v) { clave(k); cadena(v); }
  void miembro(std::string_view k, const char* v) { clave(k); cadena(v); }
  void miembro(std::string_view k, int64_t v) { clave(k); entero(v); }
  void miembro(std::string_view k, int v) { clave(k); entero(v); }
  void miembro(std::string_view k, bool v) { clave(k); booleano(v); }
  // A map of counts, keys in ascending byte order.
  void mapaEnteros(const std::map<std::string, int>& m);

  const std::string& texto() const { return out_; }
  std::string soltar() { return std::move(out_); }

 private:
  void separar();
  std::string out_;
  bool primero_ = true;  // no comma before the next value
};

// ---- JSON reading -----------------------------------------------------------------------

// Value of a hexadecimal digit (either case), -1 for any other byte: the \u escapes of both
// JSON readers.
inline int ValorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses one JSON text. Nesting is allowed far beyond the library default (real AI requests
// nest tool schemas deeply); invalid UTF-8 inside strings is accepted (see TextoJSON).
// When `recurso` is given the tree is allocated there (a monotonic resource makes freeing a
// deeply nested tree free of recursion).
Resultado<boost::json::value> LeerJSON(std::string_view texto,
                                       boost::json::storage_ptr recurso = {});
// The nesting LeerJSON allows: a text nested deeper than this is refused.
inline constexpr std::size_t kProfundidadJSON = 100000;
// The member of `o` whose key equals `k` without regard to ASCII letter case; when several
// match, the last one wins (as a record decoder that assigns each in turn). Null when none.
const boost::json::value* BuscarClave(const boost::json::object& o, std::string_view k);
// A JSON string's content with invalid UTF-8 replaced by U+FFFD.
std::string TextoJSON(const boost::json::string& s);

// ---- time, environment, files -----------------------------------------------------------

// Current UTC time as YYYY-MM-DDTHH:MM:SSZ (20 characters).
std::string MarcaTiempo();
// The same for a given Unix time.
std::string MarcaTiempo(int64_t segundosUnix);

// The variable's value; unset and empty are the same ("").
std::string Entorno(const char* nombre);

// The user's home directory, or "" when it cannot be determined.
std::string DirectorioCasa();
// The host name, or "" when unavailable.
std::string NombreHost();

// QVL_DIR when set, else ~/.quelvia-pasarela, else .quelvia-pasarela relative to the current
// directory. Computed anew on each call (services call it once at start).
std::string DirectorioDatos();
// Creates `dir` and missing parents with rwxr-xr-x.
Resultado<void> CrearDirectorio(const std::string& dir);
// Appends `linea` + "\n" to the file with one write (created 0600), then closes it. When `dir`
// is given and the file's folder is missing (removed while the agent runs), makes `dir` with its
// parents and tries once more: opening first spares a directory walk on every line.
// Callers serialise writers of one file with their own lock.
Resultado<void> AnadirLinea(const std::string& ruta, std::string_view linea,
                            const std::string& dir = {});
// Reads a whole file.
Resultado<std::string> LeerFichero(const std::string& ruta);

// Writes `linea` + "\n" to standard output / error as one write.
void LineaSalida(std::string_view linea);
void LineaError(std::string_view linea);

// ---- text helpers -----------------------------------------------------------------------

// Go-style quoted string: "..." with \" \\ \n \t ..., \xNN for invalid bytes and control
// characters, \uNNNN / \UNNNNNNNN for other non-printable code points.
std::string Citar(std::string_view s);

// Canonical header name: first letter and every letter after '-' upper case, the rest lower
// case ("content-type" -> "Content-Type"). A name with a byte that is not a token character
// is returned unchanged.
std::string CanonizarCabecera(std::string_view nombre);

// ASCII lower case / comparisons.
std::string Minusculas(std::string_view s);
bool IgualesSinCaso(std::string_view a, std::string_view b);
// Removes surrounding white space (ASCII blanks, tabs, CR, LF, VT, FF).
std::string_view Recortar(std::string_view s);

}  // namespace qvl
