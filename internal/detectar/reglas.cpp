// The rule table. Patterns are RE2 syntax and depend on RE2's meanings: leftmost-first
// alternation, ASCII-only \d \w \s \b (so "ó" ends a word), Unicode case folding under (?i),
// byte offsets.
#include "detectar/reglas.h"

#include "detectar/detectar.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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
// The same label words as kClaveEtiqueta, as identifiers hold them (kEtiquetasCodigo): ASCII
// only ("contrasena"), each a whole part between "_", "-" or "." and in any letter case, and
// followed only by parts that say which secret it is (AWS_SECRET_ACCESS_KEY, SECRET_KEY_BASE):
// API_VERSION or TOKEN_URL name no secret. Case is spelled out per letter rather than with
// (?i), whose Unicode folding would let "ſ" and the Kelvin sign into identifiers.
std::string sinCaso(std::string_view palabra) {
  std::string r;
  for (char c : palabra) {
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

Tabla construir() {
  Tabla t;
  t.reglas = {
      {"clave", "Claves o contraseñas", compilar(kClaves)},
      {"iban", "IBAN", compilar(kIBAN), ibanValido, /*recortar=*/true},
      {"tarjeta", "Tarjeta bancaria", compilar(kTarjeta), tarjetaValida},
      {"nss", "Nº de la Seguridad Social", compilar(kNSS), nssValido},
      {"dni", "DNI/NIE", compilar(kDNI), nullptr, false, /*esDNI=*/true},
      {"cif", "CIF de empresa", compilar(kCIF), cifValido},
      // A no-reply address names nobody.
      {"email", "Correo electrónico", compilar(kEmail), correoPersonal},
      {"telefono", "Teléfono", compilar(kTelefono)},
      {"iban", "IBAN", compilar(kIBANEtiqueta), nullptr, false, false, /*grupoValor=*/1},
      {"clave", "Claves o contraseñas", compilar(kClaveEtiqueta), nullptr, false, false, 1, 1,
       claveVerosimil},
      {"tarjeta", "Tarjeta bancaria", compilar(kTarjetaEtiqueta), nullptr, false, false, 1},
      {"pasaporte", "Pasaporte", compilar(kPasaporte), nullptr, false, false, 1},
  };
  t.claveCodigo = {"clave", "Claves o contraseñas", compilar(patronClaveCodigo()), nullptr, false,
                   false, 1, 3, claveVerosimil};
  t.salud = compilar(kSalud);
  t.saludTerminos = compilar(kSaludTerminos);
  t.saludExtra = compilar(kSaludExtra);
  return t;
}

}  // namespace

const Tabla& tabla() {
  static const Tabla t = construir();
  return t;
}



}  // namespace qvl::detectar
