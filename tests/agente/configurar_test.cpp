#include "configurar.h"

#include "comun/plataforma.h"

#include "../config/consola_prueba.h"
#include "opciones.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace qvl::agente {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

struct Resultado_ {
  bool ok;
  std::string fichero, consola;
  bool comprobar;
  std::vector<std::string> resto;
  std::vector<std::string> errores;
};

Resultado_ analizar(const std::vector<std::string>& args) {
  Resultado_ r{};
  std::vector<Opcion> ops = {{"fichero", "ruta", &r.fichero, nullptr},
                             {"consola", "dirección", &r.consola, nullptr},
                             {"comprobar", "solo comprueba", nullptr, &r.comprobar}};
  r.ok = AnalizarOpciones("configurar", ops, args, r.resto,
                          [&](std::string_view l) { r.errores.emplace_back(l); });
  return r;
}

TEST(Opciones, FormasAdmitidas) {
  struct Caso {
    std::vector<std::string> args;
    std::string fichero, consola;
    bool comprobar;
    std::vector<std::string> resto;
  };
  const Caso casos[] = {
      {{"-fichero", "a.json", "--consola=https://c"}, "a.json", "https://c", false, {}},
      {{"--fichero", "-consola"}, "-consola", "", false, {}},  // a value may start with a dash
      {{"-fichero=", "-comprobar"}, "", "", true, {}},
      {{"-comprobar=false", "-fichero=x=y"}, "x=y", "", false, {}},
      {{"-comprobar=true", "-comprobar=0"}, "", "", false, {}},
      {{"-fichero", "a", "-fichero", "b"}, "b", "", false, {}},
      {{"-fichero", "a", "resto", "-comprobar"}, "a", "", false, {"resto", "-comprobar"}},
      {{"-fichero", "a", "--", "-comprobar"}, "a", "", false, {"-comprobar"}},
      {{"-", "-comprobar"}, "", "", false, {"-", "-comprobar"}},
      {{"", "-comprobar"}, "", "", false, {"", "-comprobar"}},
  };
  for (const Caso& c : casos) {
    Resultado_ r = analizar(c.args);
    std::string nombre = ::testing::PrintToString(c.args);
    ASSERT_TRUE(r.ok) << nombre;
    EXPECT_EQ(r.fichero, c.fichero) << nombre;
    EXPECT_EQ(r.consola, c.consola) << nombre;
    EXPECT_EQ(r.comprobar, c.comprobar) << nombre;
    EXPECT_EQ(r.resto, c.resto) << nombre;
    EXPECT_TRUE(r.errores.empty()) << nombre;
  }
}

TEST(Opciones, ErroresConListadoDeUso) {
  const std::vector<std::string> listado = {"Uso de configurar:",
                                            "  -comprobar",
                                            "    \tsolo comprueba",
                                            "  -consola texto",
                                            "    \tdirección",
                                            "  -fichero texto",
                                            "    \truta"};
  struct Caso {
    std::vector<std::string> args;
    std::string mensaje;  // "" for help: the listing alone
  };
  const Caso casos[] = {
      {{"-x"}, "opción no definida: -x"},
      {{"-fichero"}, "falta el valor de la opción: -fichero"},
      {{"-comprobar=si"}, "valor no válido \"si\" para -comprobar: se espera true o false"},
      {{"---fichero"}, "sintaxis de opción incorrecta: ---fichero"},
      {{"-=x"}, "sintaxis de opción incorrecta: -=x"},
      {{"-h"}, ""},
      {{"--help"}, ""},
      {{"-fichero", "a", "-help=1"}, ""},
  };
  for (const Caso& c : casos) {
    Resultado_ r = analizar(c.args);
    EXPECT_FALSE(r.ok);
    std::vector<std::string> esperado = listado;
    if (!c.mensaje.empty()) esperado.insert(esperado.begin(), c.mensaje);
    EXPECT_EQ(r.errores, esperado) << ::testing::PrintToString(c.args);
  }
}

TEST(EscribirConf, BytesExactos) {
  EXPECT_EQ(textoConf("https://c", "qvl_k", "Sala <2>"),
            "{\n  \"url\": \"https://c\",\n  \"clave\": \"qvl_k\",\n  \"nombreEquipo\": \"Sala \\u003c2\\u003e\"\n}");
  EXPECT_EQ(textoConf("", "", ""), "{\n  \"url\": \"\",\n  \"clave\": \"\"\n}");
}

TEST(EscribirConf, CarpetasPermisosYReemplazo) {
  char plantilla[] = "/tmp/qvl-conf-XXXXXX";
  std::string raiz = ::mkdtemp(plantilla);
  std::string ruta = raiz + "/a/b/agente.json";
  ASSERT_TRUE(escribirConf(ruta, "https://c", "k", ""));
  // A stale temporary file with wide permissions must not leak them to the key.
  std::ofstream(ruta + ".tmp") << "viejo";
  ::chmod((ruta + ".tmp").c_str(), 0666);
  std::ofstream(ruta) << R"({"url":"x","clave":"y","equipo":"manual"})";
  ASSERT_TRUE(escribirConf(ruta, "https://d", "k2", "n"));
  {
    // Closed before the folder is removed: Windows removes no file that is open.
    std::ifstream f(ruta);
    std::string texto((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(texto, textoConf("https://d", "k2", "n"));
  }
  struct stat st;
  ASSERT_EQ(::stat(ruta.c_str(), &st), 0);
#ifdef _WIN32  // an owner-only ACL stands for the modes, which Windows does not have
  // Wine keeps no DACL of a file's own: it answers from the Unix mode bits, always with an
  // entry for SYSTEM beside the owner's, so only Windows can show the owner-only ACL.
  if (!EnWine()) EXPECT_TRUE(qvl::plataforma::SoloDueno(ruta));
#else
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((raiz + "/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
#endif
  EXPECT_FALSE(fs::exists(ruta + ".tmp"));

  // A folder where the file should go: the rename fails and says so.
  fs::create_directories(raiz + "/dir.json");
  Resultado<void> r = escribirConf(raiz + "/dir.json", "", "", "");
  EXPECT_FALSE(r);
  fs::remove_all(raiz);
}

TEST(ComprobarClave, EstadosDeLaConsola) {
  prueba::ConsolaPrueba consola;
  struct Caso {
    int estado;
    int salida;
    std::string linea;
  };
  const Caso casos[] = {
      {200, 0, "Clave correcta: el equipo quedará vinculado a la consola.\n"},
      {401, 3, "La consola no reconoce la clave del cliente (¿está bien copiada?).\n"},
      {403, 3, "La consola no reconoce la clave del cliente (¿está bien copiada?).\n"},
      {500, 4, "La consola respondió 500.\n"},
      {204, 4, "La consola respondió 204.\n"},
  };
  for (const Caso& c : casos) {
    consola.estado(c.estado, "{\"no\":\"se lee\"}");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(comprobarClave(consola.url(), "qvl_k"), c.salida);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.linea);
  }
  auto p = consola.peticiones();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p[0].metodo, "GET");
  EXPECT_EQ(p[0].ruta, "/api/ingesta/config");
  EXPECT_EQ(p[0].cabeceras["authorization"], "Bearer qvl_k");
}

TEST(ComprobarClave, DireccionesQueNoSirven) {
  unsigned short puerto;
  {
    prueba::ConsolaPrueba cerrada;
    puerto = cerrada.puerto();
  }
  const std::string cerrada = "http://127.0.0.1:" + std::to_string(puerto);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(comprobarClave(cerrada, "k"), 4);
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              HasSubstr("No se pudo contactar con la consola " + cerrada + ": "));

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(comprobarClave("", "k"), 4);  // no scheme: cannot be sent
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("No se pudo contactar con la consola : "));

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(comprobarClave("https://exa mple.com", "k"), 2);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Dirección de consola no válida: "));
}

}  // namespace
}  // namespace qvl::agente
