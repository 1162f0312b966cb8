// The shipped Analizar against the plain reference, over generated text: identical findings
// and counts, whichever way the matches were gathered.
#include "detectar/buscar.h"
#include "detectar/detectar.h"

#include "corpus.h"
#include "referencia.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

namespace qvl::detectar {
namespace {


void igualQueReferencia(std::string_view texto, const std::string& que) {
  Analisis rapido = Analizar(texto);
  Analisis ref = referencia::Analizar(texto);
  ASSERT_EQ(rapido.terminosSalud, ref.terminosSalud) << que;
  ASSERT_EQ(rapido.hallazgos.size(), ref.hallazgos.size()) << que;
  for (size_t i = 0; i < ref.hallazgos.size(); ++i)
    ASSERT_EQ(rapido.hallazgos[i], ref.hallazgos[i])
        << que << " hallazgo " << i << ": " << ref.hallazgos[i].Tipo << " ["
        << ref.hallazgos[i].Inicio << "," << ref.hallazgos[i].Fin << ") "
        << std::string(texto.substr(static_cast<size_t>(ref.hallazgos[i].Inicio),
                                    static_cast<size_t>(ref.hallazgos[i].Fin - ref.hallazgos[i].Inicio)));
}

// The single pass must not only agree in the end: it must gather exactly what the sixteen
// passes gather, and on ordinary text it must be the one that runs.
void mismaRecogida(std::string_view texto, const std::string& que) {
  Coincidencias juntas;
  ASSERT_TRUE(buscarJuntas(texto, juntas)) << que;
  Coincidencias pasadas = buscarPorPasadas(texto);
  EXPECT_EQ(juntas.terminosSalud, pasadas.terminosSalud) << que;
  for (size_t i = 0; i <= kSalud; ++i)
    EXPECT_TRUE(juntas.candidatos[i] == pasadas.candidatos[i]) << que << " patrón " << i;
}

TEST(Diferencial, CorpusGenerado) {
  struct {
    size_t bytes, porDato;
  } mezclas[] = {{300, 20}, {2000, 40}, {8000, 100}, {20000, 300}, {60000, 2000}, {200000, 100}};
  std::set<std::string> tipos;
  for (const auto& m : mezclas)
    for (uint64_t semilla = 1; semilla <= 12; ++semilla) {
      std::string texto = corpus::Generar(m.bytes, m.porDato, semilla);
      std::string que = std::to_string(m.bytes) + "/" + std::to_string(m.porDato) + "/" +
                        std::to_string(semilla);
      igualQueReferencia(texto, que);
      mismaRecogida(texto, que);
      for (const Hallazgo& h : Analizar(texto).hallazgos) tipos.insert(h.Tipo);
    }
  // The generator must reach every kind of finding, or the comparison proves little.
  EXPECT_EQ(tipos, (std::set<std::string>{"cif", "clave", "dni", "email", "iban", "nss",
                                          "pasaporte", "salud", "tarjeta", "telefono"}));
}

// Every cut of a dense text: matches broken at the text's edges, \b against the ends.
TEST(Diferencial, CortesDeUnTextoDenso) {
  std::string texto = corpus::Generar(1500, 15, 99);
  for (size_t i = 0; i < texto.size(); i += 13) {
    igualQueReferencia(std::string_view(texto).substr(i), "desde " + std::to_string(i));
    igualQueReferencia(std::string_view(texto).substr(0, i), "hasta " + std::to_string(i));
  }
}

// Short random strings over the characters the patterns care about.
TEST(Diferencial, CadenasAleatorias) {
  const std::vector<std::string> piezas = {
      "0", "1", "4", "6", "9", "12345678", "X", "y", "Z", "A", "B", "E", "S", "ES91", "sk-",
      "ant-", "AKIA", "gh", "p_", "AIza", "xoxb-", "@", ".", "-", "_", "/", ":", "=", " ", "  ",
      "\n", "\t", "%", "+34", "0034", "iban", "cuenta", "clave", "pin", "token", "tarjeta",
      "pasaporte", "nº de ", "ó", "á", "é", "ñ", "\xc5\xbf", "\xe2\x84\xaa", "\xff", "\xc3",
      "sida", "alergia a ", "la ", "embarazada de 3 semanas", "discapacidad del 5%",
      "diagnóstico", "tumor", "cáncer", "-----BEGIN ", "PRIVATE KEY-----", "es", "com",
      // Where a label, a health term or a number may begin, and what may follow: the words the
      // scan looks for, cut short and written with ſ, K or capitals.
      "n", "nº", "núm", "Núm.", "numero", "no", "n.", "de ", "de", "cc", "c.c.", "ccc", "c",
      "cuenta", "bancaria", "api", "acceso", "_", "key", "KEY", "access", "tok", "token", "to\xe2\x84\xaa" "en",
      "secret", "secreto", "contraseña", "CONTRASEÑA", "contrasena", "passwd", "password",
      "pwd", "pin", "tarjeta", "de crédito", "credito", "cvv", "cvc", "pasaporte", "passport",
      "iban", "IBAN", "VIH", "vih", "DE", "de\t", "TARJETA", "pa\xc5\xbf" "aporte", "reunión de ",
      "información del ", "gestión de la ", "\xc5\xbfida", "di\xc5\xbf", "capacidad", "parkin\xc5\xbfon",
      "infor", "informe médico", "tratamiento médico", "baja médica", "historial clínico",
      "anal", "analítica", "ánalisis", "alzh", "alzheimer", "enfermedades", "medicación",
      "6", "7", "8", "00", "+", "34", "612", "345", "12345", "1234567", "4111", "28", "3",
      "a@b", "x.y@", "@ejemplo.es", "X1234567", "L", "B1234567", "J", "ES91", "2100", "GB",
  };
  std::mt19937_64 rng(7);
  for (int caso = 0; caso < 3000; ++caso) {
    std::string s;
    size_t n = 1 + rng() % 40;
    for (size_t i = 0; i < n; ++i) s += piezas[rng() % piezas.size()];
    igualQueReferencia(s, "aleatoria " + std::to_string(caso));
    mismaRecogida(s, "aleatoria " + std::to_string(caso));
  }
}

// `casos` strings of one to `maxPiezas` pieces drawn with `semilla`, each read as the reference
// reads it and gathered as it gathers.
void alAzar(const std::vector<std::string>& piezas, uint64_t semilla, int casos, size_t maxPiezas,
            const std::string& nombre) {
  std::mt19937_64 rng(semilla);
  for (int caso = 0; caso < casos; ++caso) {
    std::string s;
    const size_t n = 1 + rng() % maxPiezas;
    for (size_t i = 0; i < n; ++i) s += piezas[rng() % piezas.size()];
    igualQueReferencia(s, nombre + " " + std::to_string(caso));
    mismaRecogida(s, nombre + " " + std::to_string(caso));
  }
}

// Labels as code and configuration write them, found from their label words: keys joined by
// "_", "." and "-", quoted keys, every kind of value, and what the value checks look at.
TEST(Diferencial, FormasDeCodigo) {
  const std::vector<std::string> piezas = {
      "\"", "'", "DB", "_", "__", "PASSWORD", "password", "Pwd", ".", "-", "api", "API", "KEY",
      "key", "base", "value", "access", "token", "TOKENS", "secret", "SECRETO", "contrasena",
      "contraseña", "CONTRASEÑA", "Ñ", "TOKEN", "pin", "clave", "x", "9", "=", ":", "==", ":=",
      "::", "->", " ", "  ", "\t",
      "\n", "None", "null", "os.getcwd()", "self.token", "${X}", "$X", "%P%", "{{ v }}", "<tu-clave>",
      "****", "xxxx", "hunter22", "Tr0ub4dor&3", "\\\"", "noreply@x.com", "no-reply+a@b.es",
      "ana@x.es", "12345+u@users.noreply.github.com", "+", "ñ", "\xc5\xbf", "\xe2\x84\xaa", "export ",
      "set ", "\"Enter your password\"", "{", "}", ",", ";", "[", "]", "(", ")", "eyJhbGciOi",
      "https://a.b/c", "https://u:p@a.b", "/etc/x.key", "./a", "!secret ", "Reference for the",
      "sk_live_abc123", "_GenericAlias", "string", "12345678Z", "ES9121000418450200051332",
  };
  alAzar(piezas, 11, 5000, 30, "codigo");
  // Long keys, and keys made of many label words: each key is read once.
  std::string largas;
  for (int i = 0; i < 3000; ++i) largas += "a.b-c_d";
  for (const std::string& texto :
       {largas + "_password = abc12345 " + largas + "\"token\": \"xyz98765\"",
        std::string(30000, 'x') + ".secret=" + std::string(30000, 'y'),
        [] { std::string t; for (int i = 0; i < 20000; ++i) t += "pwd=:"; return t; }(),
        [] { std::string t; for (int i = 0; i < 5000; ++i) t += "\"api_key\": \"v\", "; return t; }(),
        [] { std::string t = "x"; for (int i = 0; i < 20000; ++i) t += "_pin.token-api"; return t + "_key: abc12345"; }(),
        [] { std::string t; for (int i = 0; i < 20000; ++i) t += "_pwd"; return t; }()})
    igualQueReferencia(texto, texto.substr(0, 40));
}

// What the value checks read around a label besides its value: the comment opening before it
// on its line (grammars and interface names in comments) and the lists on both sides of a
// tuple assignment.
TEST(Diferencial, ComentariosYListas) {
  const std::vector<std::string> piezas = {
      "#", "//", "/*", "*", " * ", "*/", ";", " ", "  ", "\t", "\n", "\r\n", "token", "API", "api",
      "password", "pwd", "self.", "user", "access_token", "=", ":", " = ", ":= ", "==", ", ", ",",
      "1*tchar", "*DIGIT", "2*4hexdig", "1*Secret", "*", "12", "gles2", "glcore", "abc123xyz",
      "Verano2024", "()", "x", "\xc3\xb1", "-",
  };
  alAzar(piezas, 13, 4000, 24, "comentario");
}

// Keys holding the "ñ" of "contraseña": only that label word may hold it, so where it is not the
// label the match reads, the match begins after it (found by fuzzing: "contraseña__TOKEN=a4c1"),
// and a key is read across every "ñ" in it, from the start of the first part ('contraseña_contraseña':).
TEST(Diferencial, ClavesConEnie) {
  for (const char* texto : {
           "contrase\xC3\xB1" "a__TOKEN=a4c1", "CONTRASE\xC3\x91" "A=Tr0ub4dor&3",
           "db_contrase\xC3\xB1" "a_key: abc12345", "\"contrase\xC3\xB1" "a__token\": \"v1v2v3\"",
           "\"contrase\xC3\xB1" "a_password\": \"v1v2v3\"", "A\xC3\x91O_PASSWORD=abc12345",
           "contrase\xC3\xB1" "a.x.token=abcd1234", "x-contrase\xC3\xB1" "a := \"abc12345\"",
           "contrase\xC3\xB1" "as=abcd1234", "\xC3\x91" "contrase\xC3\xB1" "a=abcd1234",
           "TOKEN_contrase\xC3\xB1" "a:~PA'", "\"TOKEN_contrase\xC3\xB1" "a\": \"v1v2v3\"",
           "contrase\xC3\xB1" "a_contrase\xC3\xB1" "a: abcd1234", "TOKEN_\xC3\x91TOKEN_KEY: abcd1234",
           "'contrase\xC3\xB1" "a_contrase\xC3\xB1" "a':\x07" "af12", "X\xC3\x91TOKEN_KEY=abcd1234",
           "TOKEN\xC3\xB1" "A_PASSWORD=abcd1234", "TOKEN_A\xC3\x91O=abcd1234"}) {
    igualQueReferencia(texto, texto);
    mismaRecogida(texto, texto);
  }
}

// Labelled values whose end the scan reads without RE2's groups, and the shapes where it must
// leave that to RE2: a byte of a longer or broken character, ":=", quotes, blanks that \s does
// not hold, the text's end.
TEST(Diferencial, ValoresTrasLaEtiqueta) {
  const std::vector<std::string> casos = {
      "token: abc\xc3\xb1xyz fin", "token: abcd\xff" "efg h", "API_KEY=abcd", "API_KEY=abc",
      "API_KEY:=abcdef", "API_KEY:==abcdef", "API_KEY:\"abcdef\"", "api_key: 'abcd' x",
      "api_key=\"ab\\\"cd\"", "password =\tabc\vdef\n", "pwd=abc\rdef", "token:\t\tXYZ12345",
      "secret= =abcd", "DB.password=x\xe2\x84\xaay12", "TOKEN=a'b\"c d", "pin=\n1234",
      "x.pin: ab\"cd", "\"pwd\" :\t'ab\\'cd' y", "pwd='abcd\n'", "iban : ES9121000418450200051332",
      "tarjeta:\n4111 1111 1111 1111", "pasaporte=AB123456", "n\xc2\xba de cuenta: ES91 2100 0418 4502 0005 1332",
      "clave de acceso :  abcd1234;", "access_token=eyJhbGciOi.x.y", "token =\f abcd",
  };
  for (const std::string& texto : casos) {
    mismaRecogida(texto, texto);
    igualQueReferencia(texto, texto);
  }
}

// The labels that begin with the number word, in every form it takes, with and without "de"
// and blanks, after a word boundary that only ASCII sees ("reunión" ends in a non-word byte).
TEST(Diferencial, EtiquetasConNumero) {
  for (const char* numero : {"n", "N", "nº", "n.", "no", "núm", "NÚM", "num", "número", "Numero"})
    for (const char* punto : {"", "."})
      for (const char* blancos : {"", " ", "\t "})
        for (const char* de : {"", "de", "DE", "de ", "de\n", "del "})
          for (const char* nombre : {"cuenta", "tarjeta", "pasaporte", "pa\xc5\xbf" "aporte", "TARJETA", "cuentas"}) {
            const std::string texto = std::string("reunió") + numero + punto + blancos + de + nombre + ": 12345678";
            mismaRecogida(texto, texto);
            igualQueReferencia(texto, texto);
          }
}

// Long runs of one kind of character, where the single pass gives way to the plain passes:
// still the same result, and the ordinary text around them too.
TEST(Diferencial, RachasLargas) {
  std::string b64;
  for (int i = 0; i < 30000; ++i) b64.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 37) % 64]);
  std::string alrededor = corpus::Generar(4000, 60, 5);
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"etiquetas_pegadas", [] { std::string s; for (int i = 0; i < 20000; ++i) s += "pin="; return s; }()},
      {"salud_con_puntos", [] { std::string s; for (int i = 0; i < 20000; ++i) s += "sida."; return s; }()},
      {"correo_sin_arroba", [] { std::string s; for (int i = 0; i < 30000; ++i) s += "a."; return s; }()},
      {"base64_con_texto", alrededor + " token=" + b64 + " " + alrededor},
      {"pem_largo", "-----BEGIN " + std::string(5000, 'A') + " PRIVATE KEY----- " + alrededor},
      {"espacios", "IBAN" + std::string(20000, ' ') + ": ES9121000418450200051332"},
      {"separadores_de_clave", "api" + std::string(20000, '_') + "key: secreto123 " + alrededor},
  };
  // Attempts next to a very long run of blanks, each of which could read all of it: past the
  // budget the plain passes take over, with the same result.
  std::string cerca;
  for (int i = 0; i < 50; ++i) cerca += "pin: ab ";
  cerca += std::string(200000, ' ') + "x";
  igualQueReferencia(cerca, "intentos_junto_a_blancos");
  for (const auto& [nombre, texto] : casos) igualQueReferencia(texto, nombre);
  Coincidencias c;
  EXPECT_FALSE(buscarJuntas(cerca, c));
  // Labels glued into one long run: the first match takes the whole run, and the labels inside
  // it are never tried, so the single pass stays within its budget.
  Coincidencias pegadas;
  EXPECT_TRUE(buscarJuntas(casos[0].second, pegadas));
  EXPECT_TRUE(buscarJuntas(alrededor, c));
}

// One set of compiled patterns, many threads at once, no lock.
TEST(Diferencial, HilosALaVez) {
  std::vector<std::string> textos;
  std::vector<Analisis> esperados;
  for (uint64_t s = 0; s < 8; ++s) {
    textos.push_back(corpus::Generar(20000, 80, 100 + s));
    esperados.push_back(referencia::Analizar(textos.back()));
  }
  std::vector<std::thread> hilos;
  std::vector<int> fallos(4, 0);
  for (size_t h = 0; h < fallos.size(); ++h)
    hilos.emplace_back([&, h] {
      for (int vuelta = 0; vuelta < 3; ++vuelta)
        for (size_t i = 0; i < textos.size(); ++i) {
          Analisis a = Analizar(textos[(i + h) % textos.size()]);
          const Analisis& e = esperados[(i + h) % textos.size()];
          if (!(a.hallazgos == e.hallazgos) || a.terminosSalud != e.terminosSalud) ++fallos[h];
        }
    });
  for (auto& t : hilos) t.join();
  for (int f : fallos) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace qvl::detectar

namespace qvl::detectar {
namespace {

// The ordered index answers as the linear scan over the same spans, touching spans included.
TEST(Ocupados, ComoElRecorridoLineal) {
  std::mt19937_64 rng(3);
  for (int ronda = 0; ronda < 200; ++ronda) {
    Ocupados indice;
    std::vector<Tramo> lineal;
    for (int i = 0; i < 300; ++i) {
      int64_t s = static_cast<int64_t>(rng() % 400);
      int64_t e = s + 1 + static_cast<int64_t>(rng() % 12);
      bool esperado = false;
      for (const Tramo& t : lineal) esperado = esperado || (t.inicio < e && s < t.fin);
      ASSERT_EQ(indice.solapa(s, e), esperado) << s << "," << e;
      if (!esperado) {
        indice.ocupar(s, e);
        lineal.push_back({s, e});
      }
    }
  }
}

}  // namespace
}  // namespace qvl::detectar
