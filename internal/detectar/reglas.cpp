// The rule table. Patterns are RE2 syntax and depend on RE2's meanings: leftmost-first
// alternation, ASCII-only \d \w \s \b (so "ó" ends a word), Unicode case folding under (?i),
// byte offsets.
#include "detectar/reglas.h"

#include "detectar/detectar.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

namespace qvl::detectar {
namespace {

// Vendor key formats as their makers publish them:
//   PEM private-key block opening line (RFC 7468), any key type: "-----BEGIN ... PRIVATE KEY-----"
//   Anthropic "sk-ant-"; OpenAI "sk-", project keys "sk-proj-"; AWS access key IDs "AKIA";
//   GitHub tokens "ghp_" (personal), "gho_" (OAuth), "ghu_" (user-to-server),
//   "ghs_" (server-to-server), "ghr_" (refresh); Google API keys "AIza";
//   Slack "xoxb-" (bot), "xoxp-" (user), "xoxa-" (app), "xoxr-" (refresh).
// Anthropic comes before OpenAI so that an "sk-ant-" key is matched by its own, shorter rule.
constexpr const char* kClaves =
    R"(-----BEGIN [A-Z ]*PRIVATE KEY-----)"
    R"(|\bsk-ant-[A-Za-z0-9_-]{4,})"
    R"(|\bsk-(?:proj-)?[A-Za-z0-9_-]{20,})"
    R"(|\bAKIA[0-9A-Z]{16}\b)"
    R"(|\bgh[pousr]_[A-Za-z0-9]{10,}\b)"
    R"(|\bAIza[0-9A-Za-z_-]{10,})"
    R"(|\bxox[bpar]-[A-Za-z0-9-]{10,})";

constexpr const char* kIBAN = R"((?i)\b[A-Z]{2}\d{2}(?:[ -]?[A-Z0-9]{4}){2,7}(?:[ -]?[A-Z0-9]{1,4})?)";
constexpr const char* kTarjeta = R"(\b[3-6]\d{3}(?:[ -]?\d{4}){2}[ -]?\d{1,7}\b)";
constexpr const char* kNSS = R"(\b\d{2}[ /-]?\d{8}[ /-]?\d{2}\b)";
constexpr const char* kDNI = R"(\b(\d{8})[ -]?([A-Za-z])\b|\b([XYZxyz])[ -]?(\d{7})[ -]?([A-Za-z])\b)";
constexpr const char* kCIF = R"(\b[ABCDEFGHJNPQRSUVW]\d{7}[0-9A-J]\b)";
constexpr const char* kEmail = R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)";
constexpr const char* kTelefono =
    R"((?:\+34|0034)?[ -]?\b[6789]\d{2}[ -]?\d{3}[ -]?\d{3}\b)"
    R"(|(?:\+34|0034)[ -]?[6789]\d{2}[ -]?\d{2}[ -]?\d{2}[ -]?\d{2}\b)";
constexpr const char* kIBANEtiqueta =
    R"((?i)\b(?:iban|cuenta(?:\s+bancaria)?|n(?:[.ºo]|[uú]m(?:ero)?)?\.?\s*de\s*cuenta|c\.?c\.?c\.?))"
    R"(\s*[:=]\s*([0-9A-Za-z][0-9A-Za-z \-]{5,38}[0-9A-Za-z]))";
constexpr const char* kClaveEtiqueta =
    R"((?i)\b(?:api[\s_-]*key|api|access[\s_-]*token|token|secreto?|secret|)"
    R"(clave(?:\s+(?:de\s+)?(?:api|acceso))?|contrase[ñn]a|password|passwd|pwd|pin))"
    R"(\s*[:=]\s*(\S{4,}))";
// The same label words as kClaveEtiqueta, as identifiers hold them (kEtiquetasCodigo): letters
// of ASCII, and the "ñ" of "contraseña" (JSON and YAML keys in Spanish write it; the other
// parts of a key stay ASCII), each a whole part between "_", "-" or "." and in any letter case, and
// followed only by parts that say which secret it is (AWS_SECRET_ACCESS_KEY, SECRET_KEY_BASE):
// API_VERSION or TOKEN_URL name no secret. Case is spelled out per letter rather than with
// (?i), whose Unicode folding would let "ſ" and the Kelvin sign into identifiers.
// The label words of the code forms, each a whole part of a key, and the parts that may
// follow one in the same key. Lower case; keys match them in any case.
constexpr std::string_view kEtiquetasCodigo[] = {
    "apikey", "api", "accesstoken", "token", "secreto", "secret", "clave", "contrasena",
    "contrase\xC3\xB1" "a", "password", "passwd", "pwd", "pin"};
constexpr std::string_view kPartesTrasEtiqueta[] = {"key", "base", "value", "access"};

std::string sinCaso(std::string_view palabra) {
  std::string r;
  for (size_t i = 0; i < palabra.size(); ++i) {
    const char c = palabra[i];
    if (c == '\xC3') {  // "ñ" (C3 B1), whose capital "Ñ" is C3 91
      r += "(?:\xC3\xB1|\xC3\x91)";
      ++i;
      continue;
    }
    r += '[';
    r += static_cast<char>(c - 'a' + 'A');
    r += c;
    r += ']';
  }
  return r;
}

std::string patronClaveCodigo() {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string at -O3.
  std::string etiqueta = "(?:";
  for (std::string_view w : kEtiquetasCodigo) {
    if (etiqueta.size() > 3) etiqueta += '|';
    etiqueta += sinCaso(w);
  }
  etiqueta += ')';
  std::string tras = "(?:";
  tras += etiqueta;
  for (std::string_view w : kPartesTrasEtiqueta) {
    tras += '|';
    tras += sinCaso(w);
  }
  tras += ')';
  std::string id = "(?:[A-Za-z0-9]*[_.-])*";
  id += etiqueta;
  id += "(?:[_.-]";
  id += tras;
  id += ")*";
  // ":=" assigns in Go. A quoted value is the text inside its quotes (group 1 or 2), so that
  // masking keeps the quotes; any other value runs to the next blank (group 3).
  std::string r = "(?:\"";
  r += id;
  r += "\"|'";
  r += id;
  r += "'|\\b";
  r += id;
  r += ")[ \\t]*(?::=|[:=])[ \\t]*";
  r += R"re((?:"((?:[^"\\\r\n]|\\.)*)"|'((?:[^'\\\r\n]|\\.)*)'|([^\s"'][^\s]*)))re";
  return r;
}

constexpr const char* kTarjetaEtiqueta =
    R"((?i)\b(?:tarjeta(?:\s+(?:de\s+)?cr[eé]dito)?|n(?:[.ºo]|[uú]m(?:ero)?)?\.?\s*(?:de\s+)?tarjeta|cvv|cvc))"
    R"(\s*[:=]\s*([0-9][0-9 \-]{2,22}[0-9]))";
constexpr const char* kPasaporte =
    R"((?i)\b(?:pasaporte|n(?:[.ºo]|[uú]m(?:ero)?)?\.?\s*de\s*pasaporte|passport))"
    R"(\s*[:=]\s*([0-9A-Za-z]{5,12}))";

constexpr const char* kSaludTerminos =
    R"((?i)\b(diagn[oó]stic\w*|baja m[eé]dica|historia(?:l)? cl[ií]nic\w*|informe m[eé]dico|)"
    R"(enfermedad\w*|tratamiento m[eé]dico|medicaci[oó]n|discapacidad|embaraz\w*|VIH|c[aá]ncer|)"
    R"(oncol[oó]g\w*|psiqui[aá]tr\w*|depresi[oó]n|ansiedad|anal[ií]tica|alergia\w*|patolog[ií]a\w*|)"
    R"(minusval[ií]a)\b)";
// A qualifier belongs to the finding: a disability degree, weeks of pregnancy, what an allergy
// or addiction is to. The degree ends in "%", after which a closing \b would only hold before a
// letter or digit; so that alternative alone goes without it, or "discapacidad del 33%." would
// leave its degree visible after masking. Every other text matches as with one closing \b.
constexpr const char* kSalud =
    R"((?i)\b(?:(?:VIH|sida|c[aá]ncer\w*|tumor\w*|leucemia|oncol[oó]g\w*|quimioterapia|psiqui[aá]tr\w*|)"
    R"(esquizofreni\w*|bipolar\w*|depresi[oó]n|ansiedad|diabetes|epilepsia|alzh[eé]imer|parkinson|)"
    R"(hepatitis)\b|discapacidad del? \d+ ?%|(?:discapacidad|minusval[ií]a|embaraz\w*(?: de \d+ semanas)?|)"
    R"(alergia\w*(?: (?:a|al) (?:la |las |los |el )?[\p{L}]+)?|)"
    R"(adicci[oó]n\w*(?: (?:a|al) (?:la |las |los |el )?[\p{L}]+)?)\b))";
constexpr const char* kSaludExtra =
    R"((?i)\b(?:sida|tumor\w*|leucemia|quimioterapia|esquizofreni\w*|bipolar\w*|diabetes|epilepsia|)"
    R"(alzh[eé]imer|parkinson|hepatitis|adicci[oó]n\w*)\b)";

// Compiled patterns live as long as the process; a broken one is a defect of the build, and
// running with a partial table would let data through unseen, so the process stops.
const re2::RE2* compilar(const std::string& patron) {
  re2::RE2::Options op;
  op.set_log_errors(false);
  auto* re = new re2::RE2(patron, op);
  if (!re->ok()) {
    std::fprintf(stderr, "error: patrón de detección no válido (%s): %s\n", re->error().c_str(),
                 patron.c_str());
    std::fflush(stderr);
    std::exit(1);
  }
  return re;
}

// Where each pattern's matches begin. The words are the pattern's own alternatives cut before
// their first optional or repeated part, so every match begins with one of them.
using S = Sigue;

// The number word that opens "nº de cuenta", "núm. tarjeta", "número de pasaporte".
Palabra numero(std::vector<std::string_view> siguen) { return {"n", S::kNumero, std::move(siguen)}; }

Comienzos claves() {
  Comienzos c;
  c.prefijos = {{"-----BEGIN ", false}, {"sk-"},   {"AKIA"},  {"ghp_"},  {"gho_"},
                {"ghu_"},               {"ghs_"},  {"ghr_"},  {"AIza"},  {"xoxb-"},
                {"xoxp-"},              {"xoxa-"}, {"xoxr-"}};
  return c;
}

Comienzos telefono() {
  Comienzos c;
  c.prefijos = {{"+34", false}, {"0034", false}};
  // From the blank or hyphen before the number, or from its first digit; the other form needs
  // a prefix.
  c.cifras = {"[ -]^[6-9]dd{ -}ddd{ -}ddd", "\\b^[6-9]dd{ -}ddd{ -}ddd"};
  return c;
}

Comienzos cifras(std::initializer_list<std::string_view> formas) {
  Comienzos c;
  c.cifras = formas;
  return c;
}

Comienzos palabras(std::vector<Palabra> p) {
  Comienzos c;
  c.palabras = std::move(p);
  return c;
}

Comienzos correo() {
  Comienzos c;
  c.antesArroba = "[A-Za-z0-9._%+-]";
  c.trasArroba = "[A-Za-z0-9.-]";
  return c;
}

Comienzos claveCodigo() {
  Comienzos c;
  std::vector<std::string_view> tras(std::begin(kPartesTrasEtiqueta), std::end(kPartesTrasEtiqueta));
  for (std::string_view w : kEtiquetasCodigo) c.palabras.push_back({w, S::kCodigo, tras});
  return c;
}

std::vector<Palabra> terminos(std::initializer_list<std::string_view> ws) {
  std::vector<Palabra> r;
  for (std::string_view w : ws) r.push_back({w});
  return r;
}

Tabla construir() {
  Tabla t;
  t.reglas = {
      {.tipo = "clave", .nombre = "Claves o contraseñas", .re = compilar(kClaves), .comienzos = claves()},
      {.tipo = "iban", .nombre = "IBAN", .re = compilar(kIBAN), .valida = ibanValido, .recortar = true,
       .comienzos = cifras({"\\bLL^dd"})},
      {.tipo = "tarjeta", .nombre = "Tarjeta bancaria", .re = compilar(kTarjeta), .valida = tarjetaValida,
       .comienzos = cifras({"\\b^[3-6]ddd{ -}dddd{ -}dddd{ -}d"})},
      {.tipo = "nss", .nombre = "Nº de la Seguridad Social", .re = compilar(kNSS), .valida = nssValido,
       .comienzos = cifras({"\\b^dd{ /-}dddddddd{ /-}dd"})},
      {.tipo = "dni", .nombre = "DNI/NIE", .re = compilar(kDNI), .esDNI = true,
       .comienzos = cifras({"\\b[XYZxyz]{ -}^ddddddd{ -}a", "\\b^dddddddd{ -}a"})},
      {.tipo = "cif", .nombre = "CIF de empresa", .re = compilar(kCIF), .valida = cifValido,
       .comienzos = cifras({"\\b[ABCDEFGHJNPQRSUVW]^ddddddd[0-9A-J]"})},
      // A no-reply address names nobody.
      {.tipo = "email", .nombre = "Correo electrónico", .re = compilar(kEmail), .valida = correoPersonal,
       .comienzos = correo()},
      {.tipo = "telefono", .nombre = "Teléfono", .re = compilar(kTelefono), .comienzos = telefono()},
      {.tipo = "iban", .nombre = "IBAN", .re = compilar(kIBANEtiqueta), .grupoValor = 1,
       .lectura = LecturaValor::kTrasSigno,
       .comienzos = palabras({{"iban", S::kAsigna},
                              {"cuenta", S::kPalabras, {"bancaria"}},
                              // c\.?c\.?c\.?
                              {"ccc", S::kFrase},
                              {"cc.c", S::kFrase},
                              {"c.cc", S::kFrase},
                              {"c.c.c", S::kFrase},
                              numero({"de cuenta"})})},
      {.tipo = "clave", .nombre = "Claves o contraseñas", .re = compilar(kClaveEtiqueta), .grupoValor = 1,
       .validaValor = claveVerosimil, .lectura = LecturaValor::kTrasSigno,
       .comienzos = palabras({{"api", S::kJunta, {"key"}},
                              {"access", S::kJunta, {"token"}},
                              {"token", S::kAsigna},
                              {"secreto", S::kAsigna},
                              {"secret", S::kAsigna},
                              {"clave", S::kPalabras, {"api", "acceso"}},
                              {"contraseña", S::kAsigna},
                              {"contrasena", S::kAsigna},
                              {"password", S::kAsigna},
                              {"passwd", S::kAsigna},
                              {"pwd", S::kAsigna},
                              {"pin", S::kAsigna}})},
      {.tipo = "tarjeta", .nombre = "Tarjeta bancaria", .re = compilar(kTarjetaEtiqueta), .grupoValor = 1,
       .lectura = LecturaValor::kTrasSigno,
       .comienzos = palabras({{"tarjeta", S::kPalabras, {"credito", "crédito"}},
                              {"cvv", S::kAsigna},
                              {"cvc", S::kAsigna},
                              numero({"tarjeta", "de tarjeta"})})},
      {.tipo = "pasaporte", .nombre = "Pasaporte", .re = compilar(kPasaporte), .grupoValor = 1,
       .lectura = LecturaValor::kTrasSigno,
       .comienzos = palabras({{"pasaporte", S::kAsigna},
                              {"passport", S::kAsigna},
                              numero({"de pasaporte"})})},
  };
  t.claveCodigo = {.tipo = "clave", .nombre = "Claves o contraseñas", .re = compilar(patronClaveCodigo()),
                   .grupoValor = 1, .gruposValor = 3, .validaValor = claveVerosimil,
                   .lectura = LecturaValor::kCodigo, .comienzos = claveCodigo()};
  t.salud = {.tipo = "salud", .nombre = "Datos de salud", .re = compilar(kSalud),
             .comienzos = palabras(terminos(
                 {"vih", "sida", "cancer", "cáncer", "tumor", "leucemia", "oncol", "quimioterapia",
                  "psiqui", "esquizofreni", "bipolar", "depresi", "ansiedad", "diabetes", "epilepsia",
                  "alzh", "parkinson", "hepatitis", "discapacidad", "minusval", "embaraz", "alergia",
                  "adicci"}))};
  t.saludTerminos = {.re = compilar(kSaludTerminos),
                     .comienzos = palabras(terminos(
                         {"diagn", "baja m", "historia", "informe m", "enfermedad", "tratamiento m",
                          "medicaci", "discapacidad", "embaraz", "vih", "cancer", "cáncer", "oncol",
                          "psiqui", "depresi", "ansiedad", "anal", "alergia", "patolog", "minusval"}))};
  t.saludExtra = {.re = compilar(kSaludExtra),
                  .comienzos = palabras(terminos(
                      {"sida", "tumor", "leucemia", "quimioterapia", "esquizofreni", "bipolar",
                       "diabetes", "epilepsia", "alzh", "parkinson", "hepatitis", "adicci"}))};
  return t;
}

}  // namespace

const Tabla& tabla() {
  static const Tabla t = construir();
  return t;
}



}  // namespace qvl::detectar
