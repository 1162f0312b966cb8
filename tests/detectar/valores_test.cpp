// Labelled credentials in prose, code and configuration: which values are secrets, where the
// finding lies; no-reply addresses; the exceptions list.
#include "detectar/detectar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvl::detectar {
namespace {

// The texts of the "clave" findings of `texto`.
std::vector<std::string> claves(std::string_view texto) {
  std::vector<std::string> r;
  for (const Hallazgo& h : Analizar(texto).hallazgos)
    if (h.Tipo == "clave")
      r.emplace_back(texto.substr(static_cast<size_t>(h.Inicio), static_cast<size_t>(h.Fin - h.Inicio)));
  return r;
}

TEST(ValorDeClave, NoSonSecretos) {
  const char* casos[] = {
      // code expressions: calls, indexes, member access, scopes
      "pwd = os.getcwd()",
      "token = token[len(h):]",
      "apiKey: process.env.OPENAI_API_KEY",
      "api_key = os.environ[\"API_KEY\"]",
      "auth = {\"token\": self.token}",
      "pwd = cfg->pwd;",
      "api::Client cliente;",
      "PASSWORD = os.environ.get(\"PASSWORD\")",
      "password = getpass.getpass(\"Password: \")",
      "token = await getToken()",
      "password: !secret mqtt_password",
      "API: _GenericAlias",
      "token: (valor) => valor.trim()",
      "exposed, token = result",
      "Token = Ignore + PlainToken",
      "userid = passwd = acct = ''",
      "{ api: 'responses', stage: 'request' }",
      "apiKey = resolved;",
      "util.debug('manager, token=%r', token)",
      "password:\n      description: Password for the connection.",
      // variables that hold the secret, not the secret
      "login(user, password=password, token=access_token)",
      "api_key=API_KEY",
      "\"password\": \"password\"",
      // variable and template references
      "token=${TOKEN}",
      "PASSWORD=$DB_PASS",
      "set PASSWORD=%DB_PASS%",
      "password: \"{{ vault_password }}\"",
      "secret: <your-secret>",
      "\"api_key\": \"<YOUR_API_KEY>\"",
      // literals and type names, with their punctuation
      "password=None,",
      "password: string;",
      "token: null,",
      "\"password\": null",
      "secret = nil",
      "token: undefined",
      "pwd = true",
      "password: false",
      "pin: number;",
      "token: boolean",
      "secret: bytes",
      "token: str | None = None",
      // masks
      "\"password\": \"********\"",
      "password: xxxx",
      "pin: ....",
      // URLs and paths without credentials
      "token: https://auth.example.com/token",
      "OPENAI_API_BASE=https://api.openai.com/v1",
      "secret: /etc/ssl/private/server.key",
      "SECRET_FILE_PATH=./config/secret.json",
      "--seed-phrase-secret=projects/my-project/secrets/my-seed-phrase",
      "secret: \"projects/p-123/locations/us-central1/secrets/db-pass\"",
      // labels that are also words of prose, followed by more words
      "- claude-api: Reference for the Claude API and its SDKs",
      "secreto: Nadie lo sabe todavía",
      "Token: Authentication tokens are described below",
      " * \\brief C API: URegion (territory containment)",
      " * @GNUTLS_BAG_SECRET: PKCS-12 bag with secret keys.",
      // captions and messages in quotes
      "\"password\": \"Enter your password\"",
      "\"forgot_password\": \"¿Olvidaste tu contraseña?\"",
      "\"nueva_contraseña\": \"Escribe tu nueva contraseña\"",
      "\"token\": {\"type\": \"string\"}",
      // no label part, or a part that names no secret
      "MAX_TOKENS=4096",
      "tokenizer=abcd1234",
      "API_VERSION=2023-06-01",
      "TOKEN_URL=https://example.com/oauth",
      "PASSWORD_RESET_TIMEOUT=3600",
      "\"contraseñas\": \"Verano2024\"",
      // a block whose label ends its line: the next line's statement is no value
      "            if not password:\n                raise NNTPReplyError(resp)",
      "if not token:\n    return None",
      "except KeyError as secret:\n    continue",
      // a parameter's default at the end of a signature
      "    def __init__(self, passwd=None):",
      "async def login(self, pwd=False):",
      // a grammar's repetitions and an interface's name, in comments
      "# token          = 1*tchar",
      "// token = *DIGIT",
      "/* secret = 2*4hexdig */",
      " * API: gles2",
      "// API: glcore",
      // a tuple assignment whose value in the label's place is the variable that holds it
      "        self.user, self.password = user, password",
      "user, password = user, password()",
      "user, password = 'ana', None",
      "user, password = \"ana, luis\", f(\"x, y\", z)",
      "user, pwd := user, pwd",
      "cursor, token = page2, access_token  # the next page",
  };
  for (const char* c : casos) EXPECT_EQ(claves(c), std::vector<std::string>{}) << c;
}

TEST(ValorDeClave, SonSecretos) {
  struct {
    const char* texto;
    const char* valor;
  } casos[] = {
      // the labels as prose writes them keep their whole value, quotes and punctuation
      {"contraseña: abcd1234", "abcd1234"},
      {"password = hunter22", "hunter22"},
      {"pwd: abc;def,", "abc;def,"},
      {"API Key: Zx9-Qw8-Er7", "Zx9-Qw8-Er7"},
      {"token: \"abc123def\"", "\"abc123def\""},
      {"clave de acceso: Mi-Clave_2024", "Mi-Clave_2024"},
      {"contraseña: Sol2024!", "Sol2024!"},
      {"api_key=sk_live_abcdef123456", "sk_live_abcdef123456"},
      {"password: Verano", "Verano"},
      {"pin: 0000", "0000"},
      {"password: \"hunter\"", "\"hunter\""},
      {"token: abc123XYZ789def for staging", "abc123XYZ789def"},
      {"password = hunter2  # cámbiala", "hunter2"},
      {"set PASSWORD=Hunter2024", "Hunter2024"},
      {"password :=\"hunter22\"", "=\"hunter22\""},
      {"token: https://example.com/cb?sig=abc123", "https://example.com/cb?sig=abc123"},
      {"token: eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
       "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U"},
      // labels as code and configuration write them: the value only, inside its quotes
      {"DB_PASSWORD=Tr0ub4dor&3", "Tr0ub4dor&3"},
      {"AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
       "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"},
      {"export GITHUB_TOKEN=abc123def456ghi789", "abc123def456ghi789"},
      {"\"api_key\": \"a8f5f167f44f4964e6c998dee827110c\"", "a8f5f167f44f4964e6c998dee827110c"},
      {"{'api_key': 'a8f5f167f44f'}", "a8f5f167f44f"},
      {"\"password\": \"Verano2024\"", "Verano2024"},
      {"SECRET_KEY_BASE=9f8e7d6c5b4a3f2e", "9f8e7d6c5b4a3f2e"},
      {"smtp.password = Verano2024", "Verano2024"},
      {"  db_password: \"s3cr3t-Pass\"", "s3cr3t-Pass"},
      {"STRIPE_SECRET=sk_test_51HxYzAbCdEf", "sk_test_51HxYzAbCdEf"},
      {"client-secret: 8Qx~aB1.cD2", "8Qx~aB1.cD2"},
      {"\"Password\" : \"Primavera#2025\"", "Primavera#2025"},
      {"password := \"hunter22\"", "hunter22"},
      // the "ñ" of the Spanish label, in either case
      {"{\"usuario\": \"ana\", \"contraseña\": \"Verano2024\"}", "Verano2024"},
      {"CONTRASEÑA=Tr0ub4dor&3", "Tr0ub4dor&3"},
      {"'db_contraseña': 'abc123def'", "abc123def"},
      {"token: abc123", "abc123"},
      // slashes in a value that is no resource name: two segments, mixed case, many digits
      {"password = abc/def", "abc/def"},
      {"secret: correct/Horse/battery", "correct/Horse/battery"},
      {"token: a8f5f167/f44f4964/e6c998de", "a8f5f167/f44f4964/e6c998de"},
      // a repetition of a grammar outside a comment, or with a name no grammar writes
      {"token = 1*tchar", "1*tchar"},
      {"# password = 1*Secret", "1*Secret"},
      {"# password = 1*tchar!", "1*tchar!"},
      // "API" in a comment before a key, before a name outside a comment, or as a code key
      {" * API: abc123xyz", "abc123xyz"},
      {"API: gles2", "gles2"},
      {" * api: gles2", "gles2"},
      {" * Token: gles2", "gles2"},
      // tuple assignments: the finding is the value in the label's own place (the label is
      // the last target), not the list's first value, where the pattern reads it from
      {"self.user, self.password = user, Verano2024", "Verano2024"},
      {"user, password = 'ana', \"Verano2024\"", "\"Verano2024\""},
      {"host, port, token = \"db.local\", 5432, abc123def  # staging", "abc123def"},
      {"user, password = \"ana, luis\", \"Verano2024\"", "\"Verano2024\""},
  };
  for (const auto& c : casos) EXPECT_EQ(claves(c.texto), std::vector<std::string>{c.valor}) << c.texto;
}

// The code forms mask the value alone: a masked JSON or .env file keeps its shape. The labels
// as prose writes them keep the finding they always had.
TEST(ValorDeClave, TapadoConservaLaSintaxis) {
  struct {
    const char *texto, *tapado;
  } casos[] = {
      {"{\"password\": \"Verano2024\", \"user\": \"ana\"}",
       "{\"password\": \"[CLAVE OCULTO]\", \"user\": \"ana\"}"},
      {"DB_PASSWORD=Tr0ub4dor&3\nDB_HOST=localhost\n", "DB_PASSWORD=[CLAVE OCULTO]\nDB_HOST=localhost\n"},
      {"db:\n  password: 'Verano2024'\n", "db:\n  password: [CLAVE OCULTO]\n"},
      {"token: \"abc123def\"", "token: [CLAVE OCULTO]"},
      {"self.user, self.password = user, Verano2024\n", "self.user, self.password = user, [CLAVE OCULTO]\n"},
  };
  for (const auto& c : casos) {
    Analisis a = Analizar(c.texto);
    EXPECT_EQ(Tapar(c.texto, a.hallazgos), c.tapado) << c.texto;
  }
}

TEST(Correo, SinPersonaNoSeInforma) {
  struct {
    const char* texto;
    bool informado;
  } casos[] = {
      {"Co-Authored-By: Claude <noreply@anthropic.com>", false},
      {"no-reply@empresa.es", false},
      {"DoNotReply@banco.com", false},
      {"do-not-reply@aviso.org", false},
      {"noreply+pedido123@tienda.es", false},
      {"NOREPLY@EJEMPLO.COM", false},
      {"12345+user@users.noreply.github.com", true},
      {"ana.garcia@empresa.es", true},
      {"noreplyana@empresa.es", true},
      {"reply@empresa.es", true},
      {"no.reply.ana@empresa.es", true},
  };
  for (const auto& c : casos) {
    bool informado = false;
    for (const Hallazgo& h : Analizar(c.texto).hallazgos) informado = informado || h.Tipo == "email";
    EXPECT_EQ(informado, c.informado) << c.texto;
  }
}

TEST(Excepciones, ValoresExactos) {
  const std::string texto =
      "DNI 12345678Z, correo Ana.Garcia@Empresa.es, password: \"Verano2024\", otro 87654321X";
  const Excepciones ex = CrearExcepciones({" 12345678Z ", "ana.garcia@empresa.ES", "Verano2024", "", "  "});
  EXPECT_EQ(ex.valores.size(), 3u);
  std::vector<std::string> quedan;
  for (const Hallazgo& h : Analizar(texto, ex).hallazgos)
    quedan.emplace_back(texto.substr(static_cast<size_t>(h.Inicio), static_cast<size_t>(h.Fin - h.Inicio)));
  EXPECT_EQ(quedan, std::vector<std::string>{"87654321X"});
  // Exact values only: a DNI that merely contains an exception's text is still reported, and
  // only addresses ignore case.
  EXPECT_EQ(Analizar("12345678Z", CrearExcepciones({"2345678Z"})).hallazgos.size(), 1u);
  EXPECT_EQ(Analizar("password: Verano2024", CrearExcepciones({"verano2024"})).hallazgos.size(), 1u);
  EXPECT_EQ(Analizar(texto, Excepciones{}).hallazgos, Analizar(texto).hallazgos);
}

// The exceptions in force come from the installed source, read anew by every analysis.
std::shared_ptr<const Excepciones> fuentePrueba() {
  static auto ex = std::make_shared<const Excepciones>(CrearExcepciones({"12345678Z"}));
  return ex;
}

TEST(Excepciones, FuenteInstalada) {
  EXPECT_EQ(Analizar("DNI 12345678Z").hallazgos.size(), 1u);
  UsarExcepciones(fuentePrueba);
  EXPECT_EQ(Analizar("DNI 12345678Z").hallazgos.size(), 0u);
  EXPECT_EQ(Analizar("DNI 87654321X").hallazgos.size(), 1u);
  UsarExcepciones(nullptr);
  EXPECT_EQ(Analizar("DNI 12345678Z").hallazgos.size(), 1u);
}

}  // namespace
}  // namespace qvl::detectar
