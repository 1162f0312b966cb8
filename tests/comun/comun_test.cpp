/*
 * Pins the exact results of the shared helpers, from JSON writing and reading through UTF-8 repair
 * and quoting to the environment, the processor count and files. Most tests are tables of input
 * and expected bytes walked by one loop, so a new case is usually one more row. LeerJSON is also
 * run beside Boost.JSON on the same texts, with Boost's verdict and tree as the reference. Some
 * tests change the environment, the affinity or the temporary folder, so they count on nothing
 * else in the process using these at the same time.
 */
#include "comun/comun.h"
#include "comun/plataforma.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#ifdef __linux__
#include <sched.h>
#endif

namespace qvl {
namespace {

TEST(CadenaJSON, Escapes) {
  struct Caso { std::string entrada, salida; };
  // Bad UTF-8 never fails, it becomes U+FFFD. E2 82 before an x is the start of one valid
  // sequence, so it gives one mark; after ED only 80 to 9F may follow, so ED A0 80 has no valid
  // start longer than a byte and gives three.
  const Caso casos[] = {
      {"hola", "\"hola\""},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"a\nb\tc\rd\\", R"("a\nb\tc\rd\\")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"l\xE2\x80\xA8p\xE2\x80\xA9", R"("l\u2028p\u2029")"},
      {"ñ€😀", "\"ñ€😀\""},
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},          // stray byte
      {"\xC3", "\"\xEF\xBF\xBD\""},                    // cut sequence
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate: 3 invalid
      {"\xE2\x82x", "\"\xEF\xBF\xBDx\""},              // one maximal subpart
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : casos) EXPECT_EQ(CadenaJSON(c.entrada), c.salida) << c.entrada;
}

// The writer puts in the commas and colons itself. A value inside an object needs clave before it,
// while miembro does both, and each abrir needs its cerrar.
TEST(EscritorJSON, ObjetoAnidadoYMapaOrdenado) {
  EscritorJSON j;
  j.abrirObjeto();
  j.miembro("b", "x");
  j.miembro("n", int64_t{-3});
  j.clave("m");
  // The keys come out in byte order, whatever the order given: A is 0x41, a is 0x61, z is 0x7A and
  // ñ starts with 0xC3, hence Alfa, alfa, zeta, ñ.
  j.mapaEnteros({{"zeta", 1}, {"Alfa", 2}, {"\xC3\xB1", 3}, {"alfa", 4}});
  j.clave("l");
  j.abrirLista();
  j.cadena("a");
  j.cadena("b");
  j.cerrarLista();
  // An empty list must still count as a value, or the next member would lose its comma.
  j.clave("vacia");
  j.abrirLista();
  j.cerrarLista();
  j.miembro("t", true);
  j.cerrarObjeto();
  EXPECT_EQ(j.texto(),
            R"({"b":"x","n":-3,"m":{"Alfa":2,"alfa":4,"zeta":1,"ñ":3},"l":["a","b"],"vacia":[],"t":true})");
}

// BuscarClave ignores case. A key whose value is null is found and gives a pointer to that null,
// while an absent key gives nullptr, so a caller must check the pointer before the type.
TEST(LeerJSON, ClavesSinCasoYTipos) {
  auto v = LeerJSON(R"({"URL":"a","url":"b","Clave":5,"nada":null})");
  ASSERT_TRUE(v.ok());
  const auto& o = v->as_object();
  ASSERT_NE(BuscarClave(o, "url"), nullptr);
  EXPECT_EQ(BuscarClave(o, "url")->as_string(), "b");  // the last matching key wins
  ASSERT_NE(BuscarClave(o, "clave"), nullptr);
  EXPECT_EQ(BuscarClave(o, "clave")->as_int64(), 5);
  EXPECT_TRUE(BuscarClave(o, "nada")->is_null());
  EXPECT_EQ(BuscarClave(o, "falta"), nullptr);
  EXPECT_FALSE(LeerJSON("{").ok());
  EXPECT_FALSE(LeerJSON("").ok());
}

TEST(LeerJSON, AnidamientoProfundoYUTF8Invalido) {
  std::string profundo(5000, '[');
  profundo += std::string(5000, ']');
  // Boost's monotonic resource releases its memory in one go, so the tree is dropped without going
  // down its 5000 levels one call inside another.
  boost::json::monotonic_resource mr;
  EXPECT_TRUE(LeerJSON(profundo, &mr).ok());
  // The reader lets the bad byte through and keeps it in the tree; TextoJSON is the step that
  // turns it into U+FFFD, so text taken straight from the value may not be valid UTF-8.
  auto v = LeerJSON("\"a\xFFz\"");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(TextoJSON(v->as_string()), "a\xEF\xBF\xBDz");
}

// Invalid sequences are replaced by maximal subpart wherever they fall: inside or after a run of
// ASCII read a block at a time, at the end, truncated, or as the whole text.
TEST(UTF8Valido, SustituyeCadaSubparteMaximal) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string entrada, salida;
  } casos[] = {
      {"", ""},
      {"abcdefghijklmnop", "abcdefghijklmnop"},
      {"ma\xC3\xB1" "ana y cami\xC3\xB3" "n con \xE2\x82\xAC y \xF0\x9F\x98\x80",
       "ma\xC3\xB1" "ana y cami\xC3\xB3" "n con \xE2\x82\xAC y \xF0\x9F\x98\x80"},
      {"\xFF", r},
      {"abcdefgh\xFF" "ijklmnop", "abcdefgh" + r + "ijklmnop"},
      {"abcdefg\xE2\x82", "abcdefg" + r},
      {"\xE2\x82" "abcdefghij\xC3", r + "abcdefghij" + r},
      {"\xED\xA0\x80" "xyz", r + r + r + "xyz"},  // a surrogate is three bad bytes
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"12345678\xC3\xB1\x80", "12345678\xC3\xB1" + r},
      // Bytes in the second half of a sixteen-byte block, and in the block after a clean one.
      {"0123456789a\xC3\xB1" "bcdefghijklmn\xE2\x82", "0123456789a\xC3\xB1" "bcdefghijklmn" + r},
      {"0123456789abcdef\xFF" "0123456789abcdef", "0123456789abcdef" + r + "0123456789abcdef"},
  };
  // F4 may only be followed by 80 to 8F, since anything higher lies past U+10FFFF, so F4 90 80 80
  // gives four marks. A sequence merely cut short, like E2 82 at the end, gives one for both
  // bytes. Citar keeps the failure message readable when the input is not text.
  for (const auto& c : casos) EXPECT_EQ(UTF8Valido(c.entrada), c.salida) << Citar(c.entrada);
}

// LeerJSON reads most texts with a faster reader than Boost.JSON's and must give exactly what
// Boost.JSON gives (tree, number types, refusals) on the cases where the two readers differ most.
TEST(LeerJSON, IgualQueBoost) {
  // One level under the limit set in opts, exactly at it, and one over, so that counting levels
  // differently by one shows up as a different verdict.
  const std::string profundo = std::string(99999, '[') + std::string(99999, ']');
  const std::string tope = std::string(100000, '[') + std::string(100000, ']');
  const std::string demasiado = std::string(100001, '[') + std::string(100001, ']');
  // The long numbers sit where the type changes: 9223372036854775807 is the last int64, the next
  // one becomes uint64, and 18446744073709551616 fits neither and becomes a double. The texts with
  // a zero byte give their length, because the literal alone would stop at that byte.
  const std::string casos[] = {
      R"({"model":"m","messages":[{"role":"user","content":"caf\u00e9\nl\u00ednea \"y\" \\ \/ \b\f\r\t"}]})",
      R"(["\ud83d\ude00", "\uD83D\uDE00x"])",
      R"(["\ud800"])", R"(["\udc00"])", R"(["\ud800\u0041"])", R"(["\u12"])", R"(["\x"])",
      R"([0, -0, 1, -1, 1.5, -0.0, 1e5, 1E-5, 9223372036854775807, 9223372036854775808])",
      R"([18446744073709551615, 18446744073709551616, -9223372036854775809, 1e400, -1e400, 1e-400])",
      R"([01])", R"([1.])", R"([.5])", R"([-])", R"([+1])", R"([1e])", R"([0x10])",
      R"({"a":1,"a":2,"b":{"a":3},"a":4})", R"({"":0})", R"({1:2})", R"({"a" 1})",
      R"([1,])", R"({"a":1,})", R"([1 2])", "/*c*/[]", "[] x", "[]  \n\t\r ", " \n[]",
      "", " ", "null", "true", "false", "nul", "truex", "\"solo\"", "42", "-", "[",
      "\xEF\xBB\xBF[]", "[\"a\x01b\"]", "[\"a\nb\"]", std::string("[\"a\0b\"]", 7),
      std::string("[1]\0[2]", 7), "[\"\xFF\xC3\xA9\xED\xA0\x80\"]", "[\"\xC3\"]", "[\xFF]",
      "{\"\xFF\":\"\xC3\xA9\"}", profundo, tope, demasiado,
  };
  boost::json::parse_options opts;
  // Boost's default depth is 32 and it refuses bad UTF-8 by default; without these two settings
  // the reference would reject texts that LeerJSON takes.
  opts.max_depth = 100000;
  opts.allow_invalid_utf8 = true;
  for (const std::string& c : casos) {
    boost::system::error_code ec;
    // Declared before the values that live in them, so that they are destroyed after those values.
    boost::json::monotonic_resource a, b;
    boost::json::value esperado = boost::json::parse(c, ec, &a, opts);
    auto v = LeerJSON(c, &b);
    const std::string nombre = Citar(c.substr(0, 60));
    ASSERT_EQ(v.ok(), !ec) << nombre;
    if (!v.ok()) continue;
    EXPECT_EQ(*v, esperado) << nombre;
    // Boost's equality takes an int64 and a uint64 of the same number as equal, so the kinds are
    // compared apart, here and for the elements of a top-level list, where the number cases are.
    EXPECT_EQ(v->kind(), esperado.kind()) << nombre;
    if (v->is_array()) {
      for (size_t i = 0; i < v->get_array().size() && i < esperado.get_array().size(); ++i)
        EXPECT_EQ(v->get_array()[i].kind(), esperado.get_array()[i].kind()) << nombre << " " << i;
    }
  }
}

// The argument is in seconds since 1970. The form has no fraction, so its width is fixed at 19
// characters plus the Z, which is what the call without an argument is checked by.
TEST(MarcaTiempo, FormatoUTC) {
  EXPECT_EQ(MarcaTiempo(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(MarcaTiempo(1700000000), "2023-11-14T22:13:20Z");
  EXPECT_EQ(MarcaTiempo().size(), 20u);
}

TEST(Citar, EstiloGo) {
  struct Caso { std::string entrada, salida; };
  const Caso casos[] = {
      {"", R"("")"},
      {"agente", R"("agente")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\a\b\f\r\v", R"("\n\t\a\b\f\r\v")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"\xFF", R"("\xff")"},
      {"ñandú ✓", "\"ñandú ✓\""},
      {"\xC2\xA0", R"("\u00a0")"},
      {"\xEF\xBB\xBF", R"("\ufeff")"},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},
  };
  for (const auto& c : casos) EXPECT_EQ(Citar(c.entrada), c.salida);
}

// The first letter and the one after each hyphen go up and the rest go down. A name with a space
// cannot be a header name, so it comes back untouched.
TEST(CanonizarCabecera, Casos) {
  struct Caso { const char* entrada; const char* salida; };
  const Caso casos[] = {
      {"content-type", "Content-Type"}, {"X-QVL-FILENAME", "X-Qvl-Filename"},
      {"x-quelvia", "X-Quelvia"},      {"accept", "Accept"},
      {"www-authenticate", "Www-Authenticate"}, {"a--b", "A--B"},
      {"con espacio", "con espacio"},  {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(CanonizarCabecera(c.entrada), c.salida);
}

TEST(Entorno, VacioEsNoDefinido) {
  setenv("QVL_PRUEBA_X", "", 1);
  EXPECT_EQ(Entorno("QVL_PRUEBA_X"), "");
  setenv("QVL_PRUEBA_X", "v", 1);
  EXPECT_EQ(Entorno("QVL_PRUEBA_X"), "v");
  unsetenv("QVL_PRUEBA_X");
  EXPECT_EQ(Entorno("QVL_PRUEBA_X"), "");
}

#ifdef _WIN32
constexpr const char* kVarCasa = "USERPROFILE";
constexpr const char* kCasa = "C:\\Users\\Ana";
constexpr const char* kDatos = "C:\\Users\\Ana\\.quelvia-pasarela";
#else
constexpr const char* kVarCasa = "HOME";
constexpr const char* kCasa = "/casa/ana";
constexpr const char* kDatos = "/casa/ana/.quelvia-pasarela";
#endif

// QVL_DIR wins and is used as written. Empty, it counts as unset and the folder is derived from
// the home.
TEST(DirectorioDatos, Precedencia) {
  const char* home = std::getenv(kVarCasa);
  // Copied because a later setenv may invalidate the pointer that getenv gave.
  std::string casa = home ? home : "";
  setenv("QVL_DIR", "/tmp/qvl-x", 1);
  EXPECT_EQ(DirectorioDatos(), "/tmp/qvl-x");
  setenv("QVL_DIR", "", 1);
  setenv(kVarCasa, kCasa, 1);
  EXPECT_EQ(DirectorioDatos(), kDatos);
  unsetenv("QVL_DIR");
  if (home) setenv(kVarCasa, casa.c_str(), 1); else unsetenv(kVarCasa);
}

#ifdef _WIN32
// Without USERPROFILE, the home is HOMEDRIVE followed by HOMEPATH; with neither, none.
TEST(DirectorioCasa, PerfilYUnidad) {
  const std::string perfil = Entorno("USERPROFILE");
  const std::string unidad = Entorno("HOMEDRIVE"), ruta = Entorno("HOMEPATH");
  struct Caso {
    const char *perfil, *unidad, *ruta, *casa;
  } casos[] = {
      {"C:\\Users\\Ana", "D:", "\\Otra", "C:\\Users\\Ana"},
      {"", "D:", "\\Users\\Luis \xC3\x91", "D:\\Users\\Luis \xC3\x91"},
      {"", "D:", "", ""},
      {"", "", "", ""},
  };
  // A drive without a path is not a home: D: with an empty HOMEPATH gives the empty string, not
  // D:.
  for (const Caso& c : casos) {
    setenv("USERPROFILE", c.perfil, 1);
    setenv("HOMEDRIVE", c.unidad, 1);
    setenv("HOMEPATH", c.ruta, 1);
    EXPECT_EQ(DirectorioCasa(), c.casa) << c.perfil << " " << c.unidad << c.ruta;
  }
  setenv("USERPROFILE", perfil.c_str(), 1);
  setenv("HOMEDRIVE", unidad.c_str(), 1);
  setenv("HOMEPATH", ruta.c_str(), 1);
}
#endif

#ifdef __linux__
// A process confined to some processors (taskset, a service's CPUAffinity, a container's
// cpuset) counts only those.
TEST(Nucleos, LosDeLaAfinidad) {
  cpu_set_t antes;
  ASSERT_EQ(sched_getaffinity(0, sizeof antes, &antes), 0);
  // The lowest processor this process may use; processor 0 may be outside its set, and then asking
  // for it would fail.
  int primera = 0;
  while (!CPU_ISSET(primera, &antes)) ++primera;
  cpu_set_t una;
  CPU_ZERO(&una);
  CPU_SET(primera, &una);
  ASSERT_EQ(sched_setaffinity(0, sizeof una, &una), 0);
  EXPECT_EQ(qvl::plataforma::Nucleos(), 1u);
  // Widened again before the last check, which also shows that Nucleos asks at every call and does
  // not keep the 1 it just gave.
  ASSERT_EQ(sched_setaffinity(0, sizeof antes, &antes), 0);
  EXPECT_EQ(qvl::plataforma::Nucleos(), unsigned(CPU_COUNT(&antes)));
}
#endif

TEST(Ficheros, CrearAnadirLeer) {
  // The process number keeps simultaneous runs apart, and the removal that follows clears what an
  // earlier run with the same number may have left.
  auto base = std::filesystem::temp_directory_path() / ("qvl-comun-" + std::to_string(getpid()));
  std::filesystem::remove_all(base);
  std::string dir = (base / "a" / "b").string();
  ASSERT_TRUE(CrearDirectorio(dir).ok());
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
#ifndef _WIN32  // Windows folders take their parent's ACL; there are no mode bits to set
  EXPECT_EQ(st.st_mode & 0777, 0755u);
#endif
  std::string f = dir + "/log.jsonl";
  ASSERT_TRUE(AnadirLinea(f, "{\"a\":1}").ok());
  // AnadirLinea adds the line end itself and keeps what was there, so the file reads back as two
  // full lines.
  ASSERT_TRUE(AnadirLinea(f, "{\"b\":2}").ok());
  ASSERT_EQ(stat(f.c_str(), &st), 0);
#ifdef _WIN32
  // Wine keeps no DACL of a file's own: it answers from the Unix mode bits, always with an
  // entry for SYSTEM beside the owner's, so only Windows can show the owner-only ACL.
  if (!EnWine()) EXPECT_TRUE(qvl::plataforma::SoloDueno(f));
#else
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  EXPECT_EQ(LeerFichero(f).valor(), "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_FALSE(LeerFichero(dir + "/falta").ok());

  // A folder removed while the agent runs: made again only when the caller names it.
  std::filesystem::remove_all(base);
  // Without the folder argument a missing folder is a failure and the line is lost, not queued:
  // after the second call the file holds it once.
  EXPECT_FALSE(AnadirLinea(f, "{\"c\":3}").ok());
  ASSERT_TRUE(AnadirLinea(f, "{\"c\":3}", dir).ok());
  EXPECT_EQ(LeerFichero(f).valor(), "{\"c\":3}\n");
  std::filesystem::remove_all(base);
}

// Only ASCII letters change case, so Á keeps its two bytes. Recortar leaves inner blanks alone.
TEST(Texto, RecortarYMinusculas) {
  EXPECT_EQ(Recortar(" \t a b \r\n"), "a b");
  EXPECT_EQ(Recortar("   "), "");
  EXPECT_EQ(Minusculas("ÁbC"), "Ábc");
  EXPECT_TRUE(IgualesSinCaso("NombreEquipo", "nombreequipo"));
  EXPECT_FALSE(IgualesSinCaso("url", "urls"));
}

}  // namespace
}  // namespace qvl
