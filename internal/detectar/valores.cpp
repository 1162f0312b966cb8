// What a labelled credential's value and an e-mail address must look like to be reported.
//
// A label such as "password" or "token" is followed, in code and configuration, far more often
// by an expression than by a secret: a variable, a call, a type, a placeholder, a mask. Those
// are told apart by their shape; anything whose shape is not recognised stays a credential, so
// a leak is never let through for want of a rule.
#include "detectar/reglas.h"

#include "comun/comun.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

namespace qvl::detectar {
namespace {

constexpr bool esLetra(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool esDigito(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool esMayuscula(unsigned char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool esMinuscula(unsigned char c) { return c >= 'a' && c <= 'z'; }
constexpr bool esBlanco(unsigned char c) { return c == ' ' || c == '\t'; }
constexpr bool esEspacioAscii(unsigned char c) { return esBlanco(c) || c == '\r' || c == '\n' || c == '\f'; }
// What stands between the words of a label: read at every value check, so tested inline.
constexpr bool separaEtiqueta(unsigned char c) { return esBlanco(c) || c == '_' || c == '-' || c == '.'; }
constexpr bool empiezaIdentificador(unsigned char c) { return esLetra(c) || c == '_' || c == '$'; }
constexpr bool sigueIdentificador(unsigned char c) { return empiezaIdentificador(c) || esDigito(c); }
// A letter of a word in prose: ASCII, or any byte of a character outside ASCII (accents, ñ).
constexpr bool esLetraTexto(unsigned char c) { return esLetra(c) || c >= 0x80; }

unsigned char byte(std::string_view s, size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

std::string minusculas(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (esMayuscula(static_cast<unsigned char>(c))) c = static_cast<char>(c | 0x20);
  return r;
}

// A list of lower-case words. Most words looked up are in none of the lists: they are looked
// up by length and first letter, and only the words of the list that share both are read.
template <size_t N>
struct Lista {
  static_assert(N < 256, "a list's positions are bytes");
  std::array<std::string_view, N> palabras;  // in order of lugar
  // The words of place l are palabras[desde[l]] up to palabras[desde[l + 1]].
  std::array<uint8_t, 512 + 1> desde{};
  // Lengths from 15 up share one place; the first letter in either case is one place.
  static constexpr unsigned lugar(std::string_view w) {
    return static_cast<unsigned>(std::min<size_t>(w.size(), 15)) << 5 | ((static_cast<unsigned char>(w[0]) | 0x20) & 31);
  }
  template <class... T>
  constexpr Lista(T... ws) : palabras{std::string_view(ws)...} {
    for (size_t i = 1; i < N; ++i)
      for (size_t j = i; j > 0 && lugar(palabras[j]) < lugar(palabras[j - 1]); --j) std::swap(palabras[j], palabras[j - 1]);
    for (std::string_view w : palabras) ++desde[lugar(w) + 1];
    for (size_t l = 1; l < desde.size(); ++l) desde[l] = static_cast<uint8_t>(desde[l] + desde[l - 1]);
  }
};
template <class... T>
Lista(T...) -> Lista<sizeof...(T)>;

// Whether `palabra` is one of `lista` without regard to ASCII case.
template <size_t N>
bool enLista(std::string_view palabra, const Lista<N>& lista) {
  if (palabra.empty()) return false;
  const unsigned l = Lista<N>::lugar(palabra);
  for (size_t k = lista.desde[l]; k < lista.desde[l + 1]; ++k) {
    const std::string_view x = lista.palabras[k];
    if (x.size() != palabra.size()) continue;
    size_t i = 0;
    while (i < x.size() && (esMayuscula(byte(palabra, i)) ? palabra[i] | 0x20 : palabra[i]) == x[i]) ++i;
    if (i == x.size()) return true;
  }
  return false;
}

// Language literals and type names of the usual languages: what a field is declared as, or
// the empty value it starts with; and the statement words that begin the line after a block
// opens on a label ("if not password:" then "raise ..."), as the label's blanks run on into it.
constexpr Lista kLiterales = {
    "none",    "null",     "nil",    "undefined", "true",    "false",   "nullptr", "nan",
    "string",  "str",      "int",    "integer",   "number",  "boolean", "bool",    "bytes",
    "float",   "double",   "char",   "object",    "any",     "unknown", "void",    "text",
    "uint",    "long",     "byte",   "optional",  "required", "empty",  "self",    "this",
    "new",     "await",    "yield",  "lambda",    "function", "typeof", "secretstr", "buffer",
    "return",  "raise",    "throw",  "pass",      "continue", "break",  "else",      "elif",
    "except",  "finally",  "try",    "with",      "while",    "for",    "if",        "del",
    "assert",  "import",   "from",   "def",       "class"};

// Words that name a credential inside an identifier: a value made of them is the variable that
// holds the secret (password=password, token=access_token), not the secret.
constexpr Lista kPartesClave = {
    "password", "passwd",  "pwd",  "pass",   "passphrase", "token",  "tokens",
    "secret",   "secrets", "secreto", "clave", "contrasena", "key",  "keys",
    "apikey",   "api",     "pin",  "auth",   "credentials"};

// Names that code gives to the variable an assignment takes its value from (token = result).
constexpr Lista kVariables = {
    "result", "results", "res", "ret", "retval", "value", "values", "val", "data", "response",
    "resp", "request", "req", "args", "kwargs", "arg", "params", "param", "options", "opts",
    "config", "cfg", "conf", "settings", "default", "defaults", "input", "output", "item",
    "obj", "line", "text", "name", "tmp", "temp", "buf", "ctx", "context", "state", "info",
    "entry", "field", "source", "src", "target", "payload", "body", "headers", "parts"};

// Labels that are also ordinary words of prose and names.
constexpr Lista kEtiquetasProsa = {"api", "token", "pin", "secret",
                                                             "secreto"};

// The parts of an identifier: split at "_", "-", "." and where a lower-case letter or a digit
// is followed by a capital (camelCase).
template <class F>
void partes(std::string_view id, F&& f) {
  size_t inicio = 0;
  for (size_t i = 0; i <= id.size(); ++i) {
    const unsigned char c = byte(id, i);
    const bool corte = i == id.size() || c == '_' || c == '-' || c == '.' || c == '$';
    const bool joroba = i > inicio && esMayuscula(c) && i > 0 &&
                        (esMinuscula(byte(id, i - 1)) || esDigito(byte(id, i - 1)));
    if (corte || joroba) {
      if (i > inicio) f(id.substr(inicio, i - inicio));
      inicio = corte ? i + 1 : i;
    }
  }
}

bool esIdentificador(std::string_view s) {
  if (s.empty() || !empiezaIdentificador(byte(s, 0))) return false;
  for (unsigned char c : s)
    if (!sigueIdentificador(c)) return false;
  return true;
}

bool tieneParteClave(std::string_view id) {
  bool si = false;
  partes(id, [&](std::string_view p) { si = si || enLista(p, kPartesClave); });
  return si;
}

// Long, with digits and both cases: what generated keys and token segments look like, and what
// names in code almost never do.
bool pareceAleatorio(std::string_view s) {
  bool cifra = false, mayuscula = false, minuscula = false;
  for (unsigned char c : s) {
    cifra = cifra || esDigito(c);
    mayuscula = mayuscula || esMayuscula(c);
    minuscula = minuscula || esMinuscula(c);
  }
  return s.size() >= 12 && cifra && mayuscula && minuscula;
}

// One character repeated ("********", "xxxx", "...."), digits aside: a PIN of one digit
// repeated is still a PIN.
bool esMascara(std::string_view s) {
  if (s.size() < 3 || esDigito(byte(s, 0))) return false;
  for (char c : s)
    if (c != s[0]) return false;
  return true;
}

// $X, ${X}, $(cmd), %X%, {{x}}, {x}, <your-secret>.
bool esReferencia(std::string_view s) {
  const unsigned char c = byte(s, 0);
  if (c == '$') return empiezaIdentificador(byte(s, 1)) || byte(s, 1) == '{' || byte(s, 1) == '(';
  if (c == '%') return s.size() >= 3 && s.back() == '%';
  return c == '{' || c == '<';
}

// A URL whose user part and query hold nothing secret.
bool esURLSinCredenciales(std::string_view s) {
  size_t i = 0;
  if (!esLetra(byte(s, 0))) return false;
  while (i < s.size() && (sigueIdentificador(byte(s, i)) || s[i] == '+' || s[i] == '.' || s[i] == '-')) ++i;
  if (s.substr(i, 3) != "://") return false;
  const std::string_view resto = s.substr(i + 3);
  const size_t finAutoridad = resto.find_first_of("/?#");
  if (resto.substr(0, finAutoridad).find('@') != std::string_view::npos) return false;
  const size_t consulta = resto.find_first_of("?#");
  if (consulta == std::string_view::npos) return true;
  const std::string q = minusculas(resto.substr(consulta));
  for (std::string_view x : {"token", "key", "secret", "pass", "pwd", "sig", "auth", "code"})
    if (q.find(x) != std::string::npos) return false;
  return true;
}

// A file path: rooted, relative with ./ or ../, in the home folder, or on a drive, and made of
// the characters file names use, without a segment that looks generated.
bool esRuta(std::string_view s) {
  const unsigned char c0 = byte(s, 0), c1 = byte(s, 1), c2 = byte(s, 2);
  const bool raiz = c0 == '/' || (c0 == '.' && (c1 == '/' || (c1 == '.' && c2 == '/'))) ||
                    (c0 == '~' && c1 == '/') || (esLetra(c0) && c1 == ':' && (c2 == '\\' || c2 == '/')) ||
                    (c0 == '\\' && c1 == '\\');
  if (!raiz) return false;
  size_t inicio = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    const unsigned char c = byte(s, i);
    if (i == s.size() || c == '/' || c == '\\') {
      if (pareceAleatorio(s.substr(inicio, i - inicio))) return false;
      inicio = i + 1;
      continue;
    }
    if (!(sigueIdentificador(c) || c == '.' || c == '-' || c == '~' || (i == 1 && c == ':')))
      return false;
  }
  return true;
}

// A cloud resource name (projects/my-project/secrets/db-pass): three or more segments of lower
// case letters, digits and "-", each beginning with a letter and holding few digits, as such
// names are written. It names where a secret is kept, not the secret; keys and passwords with
// slashes in them mix cases or digits (wJalrXUtnFEMI/K7MDENG/...).
bool esNombreDeRecurso(std::string_view s) {
  size_t segmentos = 0;
  for (size_t i = 0; i <= s.size();) {
    const size_t fin = std::min(s.find('/', i), s.size());
    const std::string_view seg = s.substr(i, fin - i);
    if (!esMinuscula(byte(seg, 0))) return false;
    size_t cifras = 0;
    for (unsigned char c : seg) {
      if (esDigito(c)) ++cifras;
      else if (!esMinuscula(c) && c != '-') return false;
    }
    if (cifras > 3) return false;
    ++segmentos;
    i = fin + 1;
  }
  return segmentos >= 3;
}

// A code expression: an identifier called, indexed, or reached into (os.getcwd(),
// token[len(h):], process.env.X, cfg->pwd, Foo::bar); a YAML tag (!secret name); a private
// name (_GenericAlias).
bool esExpresion(std::string_view s) {
  const unsigned char c0 = byte(s, 0);
  if (c0 == '(' || c0 == '[') return true;  // a parameter list, an array
  if (c0 == '!' && empiezaIdentificador(byte(s, 1))) return true;
  if (c0 == '_' && esIdentificador(s)) return true;
  if (!empiezaIdentificador(c0)) return false;
  size_t i = 0;
  bool alcance = false;  // a member access seen
  size_t inicioParte = 0;
  for (;;) {
    while (i < s.size() && sigueIdentificador(byte(s, i))) ++i;
    const std::string_view parte = s.substr(inicioParte, i - inicioParte);
    // Segments of a signed token (JWTs begin "eyJ") are not member names.
    if (pareceAleatorio(parte) || (inicioParte == 0 && parte.substr(0, 3) == "eyJ")) return false;
    const unsigned char c = byte(s, i);
    if (c == '(' || c == '[') return true;
    size_t salto = 0;
    if (c == '.' || (c == '?' && byte(s, i + 1) == '.'))
      salto = c == '.' ? 1 : 2;
    else if ((c == '-' && byte(s, i + 1) == '>') || (c == ':' && byte(s, i + 1) == ':'))
      salto = 2;
    if (salto == 0 || !empiezaIdentificador(byte(s, i + salto))) return alcance && i == s.size();
    alcance = true;
    i += salto;
    inicioParte = i;
  }
}

// Several words of letters: a sentence or a caption ("Enter your password"), as user-interface
// strings hold them.
bool esFrase(std::string_view s) {
  size_t palabras = 0;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && esBlanco(byte(s, i))) ++i;
    if (i == s.size()) break;
    size_t letras = 0;
    for (; i < s.size() && !esBlanco(byte(s, i)); ++i) {
      const unsigned char c = byte(s, i);
      if (esLetraTexto(c)) {
        ++letras;
      } else if (std::string_view(".,;:!?¡¿()'\"").find(static_cast<char>(c)) == std::string_view::npos) {
        return false;
      }
    }
    if (letras == 0) return false;
    ++palabras;
  }
  return palabras >= 2;
}

// A printf-style placeholder at the start: %s, %r, %08x, %(name)s.
bool esFormato(std::string_view s) {
  if (byte(s, 0) != '%') return false;
  size_t i = 1;
  if (byte(s, i) == '(') {
    const size_t cierre = s.find(')');
    return cierre != std::string_view::npos && esLetra(byte(s, cierre + 1));
  }
  while (std::string_view("-#0 +.").find(static_cast<char>(byte(s, i))) != std::string_view::npos || esDigito(byte(s, i)))
    if (++i > 8) return false;
  const unsigned char c = byte(s, i);
  return c != 0 && std::string_view("sdrifxXeEgGcuoap").find(static_cast<char>(c)) != std::string_view::npos &&
         !sigueIdentificador(byte(s, i + 1));
}

// What no kind of value can be a secret as, quoted or not.
bool noEsSecreto(std::string_view v) {
  if (v.empty()) return true;
  return esMascara(v) || enLista(v, kLiterales) || esReferencia(v) || esFormato(v) ||
         esURLSinCredenciales(v) || esRuta(v) || esNombreDeRecurso(v) ||
         (esIdentificador(v) && tieneParteClave(v));
}

// The value as written without the quotes around it, when it has them.
bool sinComillas(std::string_view v, std::string_view& dentro) {
  const unsigned char q = byte(v, 0);
  if (q != '"' && q != '\'' && q != '`') return false;
  const size_t cierre = v.find(static_cast<char>(q), 1);
  dentro = v.substr(1, cierre == std::string_view::npos ? std::string_view::npos : cierre - 1);
  return true;
}

// The punctuation that ends a statement or an argument glued to the value, and the colon that
// ends a signature after it (def f(passwd=None):).
std::string_view sinCola(std::string_view v) {
  if (v.size() >= 2 && v.back() == ':' && v[v.size() - 2] == ')') v.remove_suffix(1);
  while (!v.empty() && std::string_view(",;)]}").find(v.back()) != std::string_view::npos)
    v.remove_suffix(1);
  return v;
}

// Whether the label is one of the words also used in prose: for a key written as code, its last
// part ("claude-api"), unless that part ends a label of two words ("access token").
bool etiquetaDeProsa(std::string_view etiqueta) {
  std::string_view ultima, anterior;
  size_t i = etiqueta.size();
  for (int k = 0; k < 2; ++k) {
    while (i > 0 && separaEtiqueta(byte(etiqueta, i - 1))) --i;
    size_t f = i;
    while (i > 0 && !separaEtiqueta(byte(etiqueta, i - 1))) --i;
    (k == 0 ? ultima : anterior) = etiqueta.substr(i, f - i);
  }
  static constexpr Lista kAcceso = {"access"};
  return enLista(ultima, kEtiquetasProsa) && !enLista(anterior, kAcceso);
}

// A name in lower case ("responses", "chat-completions"): what a prose label such as "api"
// takes as a quoted value in code.
bool esNombre(std::string_view s) {
  if (s.empty() || !esMinuscula(byte(s, 0))) return false;
  for (unsigned char c : s)
    if (!(esMinuscula(c) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

// A plain word of letters followed on its line by another word (or a bracket or quote that
// opens one); or a word of letters, digits and hyphens ("PKCS-12") followed by two more.
bool palabraSeguidaDeTexto(std::string_view texto, std::string_view palabra, size_t fin) {
  bool letras = true, letra = false;
  for (unsigned char c : palabra) {
    letras = letras && esLetraTexto(c);
    letra = letra || esLetraTexto(c);
    if (!(esLetraTexto(c) || esDigito(c) || c == '-' || c == '.')) return false;
  }
  if (!letra || pareceAleatorio(palabra)) return false;
  size_t j = fin;
  while (j < texto.size() && esBlanco(byte(texto, j))) ++j;
  if (j == fin) return false;
  const unsigned char c = byte(texto, j);
  if (letras) return esLetraTexto(c) || c == '(' || c == '[' || c == '"' || c == '\'';
  for (int palabras = 0; palabras < 2; ++palabras) {
    if (!esLetraTexto(byte(texto, j))) return false;
    while (j < texto.size() && esLetraTexto(byte(texto, j))) ++j;
    const size_t antes = j;
    while (j < texto.size() && esBlanco(byte(texto, j))) ++j;
    if (palabras == 0 && j == antes) return false;
  }
  return true;
}

// An identifier that an operator follows on its line: the first operand of an expression
// (Token = Ignore + PlainToken), or of a chained assignment (passwd = acct = '').
bool operandoDeExpresion(std::string_view texto, std::string_view valor, size_t fin) {
  if (!esIdentificador(valor)) return false;
  size_t j = fin;
  while (j < texto.size() && esBlanco(byte(texto, j))) ++j;
  return j > fin && std::string_view("+-*/|&?<>%^=").find(static_cast<char>(byte(texto, j))) != std::string_view::npos &&
         esBlanco(byte(texto, j + 1 + (byte(texto, j + 1) == byte(texto, j) || byte(texto, j + 1) == '=')));
}

// Whether only a comment's opening stands on the line before `i`: blanks, then "#", "//",
// "/*" or the "*" of a block comment's inner line, then blanks. Read back from `i` over those
// alone, so that a long line costs no more than its indentation.
bool trasMarcaDeComentario(std::string_view texto, size_t i) {
  while (i > 0 && esBlanco(byte(texto, i - 1))) --i;
  const size_t finMarca = i;
  while (i > 0 && (byte(texto, i - 1) == '#' || byte(texto, i - 1) == '/' || byte(texto, i - 1) == '*')) --i;
  const std::string_view marca = texto.substr(i, finMarca - i);
  if (!(marca.starts_with("#") || marca.starts_with("//") || marca.starts_with("/*") || marca.starts_with("*")))
    return false;
  while (i > 0 && esBlanco(byte(texto, i - 1))) --i;
  return i == 0 || byte(texto, i - 1) == '\n' || byte(texto, i - 1) == '\r';
}

// A repetition of ABNF (RFC 5234), as grammars in comments write a rule: an optional least
// count, "*", an optional most count, then a rule name, lower case as protocols name their own
// rules (1*tchar, *2hexdig), or one of the core rules in capitals (1*DIGIT).
bool esRepeticionABNF(std::string_view s) {
  size_t i = 0;
  while (esDigito(byte(s, i))) ++i;
  if (byte(s, i) != '*') return false;
  ++i;
  while (esDigito(byte(s, i))) ++i;
  const std::string_view nombre = s.substr(i);
  static constexpr std::string_view kNucleo[] = {"ALPHA", "BIT",  "CHAR",  "CR",    "CRLF", "CTL",
                                                 "DIGIT", "DQUOTE", "HEXDIG", "HTAB", "LF",  "LWSP",
                                                 "OCTET", "SP",   "VCHAR", "WSP"};
  if (std::find(std::begin(kNucleo), std::end(kNucleo), nombre) != std::end(kNucleo)) return true;
  if (!esMinuscula(byte(nombre, 0))) return false;
  for (unsigned char c : nombre)
    if (!(esMinuscula(c) || esDigito(c) || c == '-')) return false;
  return true;
}

// A name as documentation gives an interface's: lower-case letters, then maybe a version
// number (gles2, glcore, vulkan). After the bare word "API" in capitals on a comment line it
// names which interface a header or a section is for; a key after it would be read with the
// letters and digits mixed or in both cases (abc123xyz, AIza...).
bool esNombreDeInterfaz(std::string_view s) {
  size_t i = 0;
  while (esMinuscula(byte(s, i))) ++i;
  if (i == 0) return false;
  while (esDigito(byte(s, i))) ++i;
  return i == s.size();
}

// A dotted name (user, self.password), blanks around it allowed.
bool esNombreConPuntos(std::string_view s) {
  s = Recortar(s);
  if (s.empty() || !empiezaIdentificador(byte(s, 0)) || s.back() == '.') return false;
  for (unsigned char c : s)
    if (!(sigueIdentificador(c) || c == '.')) return false;
  return true;
}

// How many dotted names [desde, hasta) lists between commas; 0 when a piece is not one.
size_t listaDeNombres(std::string_view texto, size_t desde, size_t hasta) {
  size_t n = 0;
  for (size_t i = desde;;) {
    size_t coma = i;
    while (coma < hasta && byte(texto, coma) != ',') ++coma;
    if (!esNombreConPuntos(texto.substr(i, coma - i))) return 0;
    ++n;
    if (coma == hasta) return n;
    i = coma + 1;
  }
}

constexpr bool enListaDeNombres(unsigned char c) {
  return sigueIdentificador(c) || c == '.' || c == ',' || esBlanco(c);
}

// A tuple assignment (self.user, self.password = user, Verano2024): the label, just before the
// sign, is the last of two or more targets, and its own value the last of as many values; the
// value the label is read with is the first of them, another target's. True, with the span of
// the label's own value (blanks trimmed), when the line is one. The targets are read back from
// the sign over names, commas and blanks to the line's start; the values on to the line's end,
// a ";" or a "#", split at their commas outside brackets and quotes.
bool valorEnTupla(std::string_view texto, size_t inicioEtiqueta, size_t inicioValor, size_t& inicio,
                  size_t& fin) {
  size_t signo = inicioEtiqueta;
  while (signo < inicioValor && byte(texto, signo) != ':' && byte(texto, signo) != '=') ++signo;
  if (signo == inicioValor) return false;
  const size_t finDestinos = signo;
  if (byte(texto, signo) == ':') ++signo;  // Go's ":="
  if (byte(texto, signo) != '=' || byte(texto, signo + 1) == '=') return false;
  size_t a = finDestinos;
  while (a > 0 && enListaDeNombres(byte(texto, a - 1))) --a;
  if (a > 0 && byte(texto, a - 1) != '\n' && byte(texto, a - 1) != '\r') return false;
  const size_t destinos = listaDeNombres(texto, a, finDestinos);
  if (destinos < 2) return false;
  size_t e = signo + 1;
  size_t valores = 1, ultimo = e;
  // Commas inside brackets or quotes belong to one value (f(a, b), "x, y").
  int nivel = 0;
  char comilla = 0;
  for (; e < texto.size(); ++e) {
    const char c = texto[e];
    if (c == '\r' || c == '\n') break;
    if (comilla) {
      if (c == '\\') ++e;
      else if (c == comilla) comilla = 0;
    } else if (c == '"' || c == '\'') {
      comilla = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++nivel;
    } else if ((c == ')' || c == ']' || c == '}') && nivel > 0) {
      --nivel;
    } else if (nivel == 0 && (c == ';' || c == '#')) {
      break;
    } else if (nivel == 0 && c == ',') {
      ++valores;
      ultimo = e + 1;
    }
  }
  e = std::min(e, texto.size());
  if (valores != destinos) return false;
  while (ultimo < e && esBlanco(byte(texto, ultimo))) ++ultimo;
  while (e > ultimo && esBlanco(byte(texto, e - 1))) --e;
  inicio = ultimo;
  fin = e;
  return true;
}

}  // namespace

bool claveVerosimil(std::string_view texto, size_t inicioEtiqueta, size_t& inicioValor,
                    size_t& finValor) {
  if (inicioEtiqueta > inicioValor || inicioValor > finValor || finValor > texto.size()) return true;
  std::string_view etiqueta = texto.substr(inicioEtiqueta, inicioValor - inicioEtiqueta);
  while (!etiqueta.empty() && (esEspacioAscii(byte(etiqueta, etiqueta.size() - 1)) || etiqueta.back() == ':' ||
                                etiqueta.back() == '=' || etiqueta.back() == '"' || etiqueta.back() == '\''))
    etiqueta.remove_suffix(1);
  while (!etiqueta.empty() && (etiqueta.front() == '"' || etiqueta.front() == '\''))
    etiqueta.remove_prefix(1);
  // In a tuple assignment the label's value is its own place's, which the checks below judge
  // and the finding covers (a masked line must hide that one).
  if (size_t i, f; valorEnTupla(texto, inicioEtiqueta, inicioValor, i, f)) {
    if (f - i < 4) return false;  // shorter than any value the rule takes
    inicioValor = i;
    finValor = f;
  }
  std::string_view v = texto.substr(inicioValor, finValor - inicioValor);
  // "::" after a label is a scope (api::Client), not an assignment.
  if (byte(v, 0) == ':' && (byte(v, 1) == ':' || empiezaIdentificador(byte(v, 1)))) return false;
  // The rest of an operator the label's ":" or "=" began: ":=", "==", "=>".
  for (int k = 0; k < 2 && (byte(v, 0) == '=' || byte(v, 0) == '>'); ++k) v.remove_prefix(1);
  std::string_view dentro;
  // Quoted: the value as the code forms give it (the text inside its quotes), or with them.
  const unsigned char antes = inicioValor > 0 ? byte(texto, inicioValor - 1) : 0;
  const bool entreComillas = (antes == '"' || antes == '\'') && byte(texto, finValor) == antes;
  if (entreComillas) dentro = v;
  if (entreComillas || sinComillas(v, dentro))
    return !(noEsSecreto(dentro) || esFrase(dentro) || (etiquetaDeProsa(etiqueta) && esNombre(dentro)));
  const std::string_view nucleo = sinCola(v);
  // Every test below only turns the value down, so their order is free: the one that prose
  // around a label word ("el token es válido") meets most comes first.
  if (etiquetaDeProsa(etiqueta) && palabraSeguidaDeTexto(texto, nucleo, finValor)) return false;
  if (noEsSecreto(nucleo) || esExpresion(nucleo) || enLista(nucleo, kVariables)) return false;
  // An identifier that ends a statement is a variable (apiKey = resolved;).
  if (v.back() == ';' && esIdentificador(nucleo)) return false;
  if (operandoDeExpresion(texto, nucleo, finValor)) return false;
  // The next key of a mapping, when the label's own value was left empty ("password:\n  x:").
  if (nucleo.size() >= 2 && nucleo.back() == ':' && esIdentificador(nucleo.substr(0, nucleo.size() - 1)))
    return false;
  // Grammar and interface names in comments (# token = 1*tchar, " * API: gles2").
  if ((esRepeticionABNF(nucleo) || (etiqueta == "API" && esNombreDeInterfaz(nucleo))) &&
      trasMarcaDeComentario(texto, inicioEtiqueta))
    return false;
  return true;
}

bool correoPersonal(std::string_view direccion) {
  const size_t arroba = direccion.find('@');
  std::string_view local = direccion.substr(0, arroba);
  const size_t mas = local.find('+');
  if (mas != std::string_view::npos) local = local.substr(0, mas);
  static constexpr Lista kSinPersona = {"noreply", "no-reply",
                                                                  "donotreply", "do-not-reply"};
  return !enLista(local, kSinPersona);
}

}  // namespace qvl::detectar
