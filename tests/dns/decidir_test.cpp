#include "dns/interno.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace qvl::dns {
namespace {

namespace fs = std::filesystem;

class Carpeta : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qvl-dns-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    a_.dirDatos = dir_.string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void permitidas(const std::string& texto) {
    std::ofstream(dir_ / "permitidas.txt", std::ios::binary) << texto;
  }
  fs::path dir_;
  Ajustes a_;
};

TEST(ClasificarDominio, PrimeraReglaGana) {
  config::Politica pol;
  pol.APIno = {"api.openai.com"};
  pol.NoIA = {"=claude.ai"};
  pol.APIia = {"interna.example", "chatgpt.com"};
  pol.SitiosIA = {"sitio.example", "interna.example"};
  struct Caso {
    const char* nombre;
    std::string_view clase;
  };
  const Caso casos[] = {
      {"api.openai.com", ""},          // exclusion beats the API catalogue
      {"eu.api.openai.com", ""},
      {"claude.ai.", ""},              // exclusion beats the web catalogue
      {"www.claude.ai", "ia-web"},     // exact exclusion covers only that name
      {"api.anthropic.com", "ia-api"},
      {"chatgpt.com", "ia-web"},       // an addition cannot move a built-in name
      {"x.interna.example", "ia-api"}, // APIia before SitiosIA
      {"sitio.example", "ia-web"},
      {"example.org", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(clasificarDominio(pol, c.nombre), c.clase) << c.nombre;
}

TEST(AjustesDe, LosDelFiltroYSusDefectos) {
  const Ajustes d = ajustesDe(config::Locales{});
  EXPECT_EQ(d.puerto, "5353");
  EXPECT_EQ(d.modoLocal.palabra, "registrar");
  EXPECT_EQ(d.modoLocal.modo, config::Modo::registrar);
  EXPECT_TRUE(d.permitidas.empty());
  EXPECT_EQ(direccion(d.upstreamHost, d.upstreamPuerto), "1.1.1.1:53");
  EXPECT_EQ(d.rutaDNS, "/dns.jsonl");

  const Ajustes a = ajustesDe({.modo = "Bloquear",
                               .puerto = "9000",  // the gateway's
                               .upstreamAnthropic = "http://a.invalid",
                               .upstreamOpenAI = "http://o.invalid",
                               .puertoDNS = "5354",
                               .permitidas = " a.example, ,=b.example ",
                               .dnsUpstream = "::1",
                               .dnsUpstreamPuerto = "5300",
                               .dirDatos = "/datos",
                               .sinDNS = true});
  EXPECT_EQ(a.puerto, "5354");
  EXPECT_EQ(a.modoLocal.palabra, "Bloquear");
  EXPECT_EQ(a.modoLocal.modo, config::Modo::ninguno);
  EXPECT_EQ(a.permitidas, (std::vector<std::string>{"a.example", "=b.example"}));
  EXPECT_EQ(direccion(a.upstreamHost, a.upstreamPuerto), "[::1]:5300");
  EXPECT_EQ(a.rutaDNS, "/datos/dns.jsonl");
}

TEST(ModoActual, LaPoliticaMandaSiNoEstaVacia) {
  Ajustes a;
  config::Politica pol;
  EXPECT_EQ(modoActual(pol, a).palabra, "registrar");
  a.modoLocal = config::LeerModo("bloquear");
  EXPECT_EQ(modoActual(pol, a).palabra, "bloquear");
  pol.Modo = config::LeerModo("avisar");
  EXPECT_EQ(modoActual(pol, a).palabra, "avisar");
}

TEST_F(Carpeta, DecidirSegunModoYPermitidas) {
  config::Politica pol;
  pol.Permitidas = {"claude.ai"};
  a_.permitidas = {"=api.openai.com"};
  permitidas("# comentario\n  api.anthropic.com \r\n");
  struct Caso {
    const char* modoLocal;
    const char* modoPolitica;
    const char* nombre;
    std::string_view clase, decision;
  };
  const Caso casos[] = {
      {"registrar", "", "api.mistral.ai", "ia-api", kPermitido},
      {"registrar", "", "example.org", "", kIgnorar},
      {"registrar", "bloquear", "api.mistral.ai", "ia-api", kBloqueado},
      {"bloquear", "", "api.mistral.ai", "ia-api", kBloqueado},
      {"bloquear", "avisar", "api.mistral.ai", "ia-api", kPermitido},   // the policy wins
      {"Bloquear", "", "api.mistral.ai", "ia-api", kPermitido},         // exact word only
      {"bloquear", "", "example.org", "", kIgnorar},
      {"bloquear", "", "api.anthropic.com", "ia-api", kPermitido},      // permitidas.txt
      {"bloquear", "", "api.openai.com.", "ia-api", kPermitido},        // QVL_PERMITIDAS
      {"bloquear", "", "eu.api.openai.com", "ia-api", kBloqueado},      // ...exact only
      {"bloquear", "", "claude.ai", "ia-web", kPermitido},              // the policy's list
  };
  for (const auto& c : casos) {
    a_.modoLocal = config::LeerModo(c.modoLocal);
    pol.Modo = config::LeerModo(c.modoPolitica);
    Decision d = decidir(pol, a_, c.nombre);
    EXPECT_EQ(d.clase, c.clase) << c.nombre << " " << c.modoLocal << "/" << c.modoPolitica;
    EXPECT_EQ(d.decision, c.decision) << c.nombre << " " << c.modoLocal << "/" << c.modoPolitica;
  }
  // The file is read at each decision: an edit applies at once, a removal too.
  a_.modoLocal = config::LeerModo("bloquear");
  pol.Modo = config::LeerModo("");
  permitidas("api.mistral.ai\n");
  EXPECT_EQ(decidir(pol, a_, "api.mistral.ai").decision, kPermitido);
  fs::remove(dir_ / "permitidas.txt");
  EXPECT_EQ(decidir(pol, a_, "api.mistral.ai").decision, kBloqueado);
}

TEST_F(Carpeta, PermitidasLeidasDeNuevoSoloSiCambianFechaOTamano) {
  const fs::path ruta = dir_ / "permitidas.txt";
  // Times well in the past, so that no reading is held back as too fresh to keep.
  const auto antes = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // Writes the file and then sets its modification time.
  auto guardar = [&](const char* texto, fs::file_time_type hora) {
    permitidas(texto);
    fs::last_write_time(ruta, hora);
  };
  guardar("uno.example\n", antes);
  EXPECT_EQ(*permitidasFichero(a_.dirDatos), std::vector<std::string>{"uno.example"});
  // Same size and time: the reading is kept, the new text not seen.
  guardar("dos.example\n", antes);
  EXPECT_EQ(*permitidasFichero(a_.dirDatos), std::vector<std::string>{"uno.example"});
  // A new time, or a new size under the old time: read again.
  fs::last_write_time(ruta, antes + std::chrono::seconds(1));
  EXPECT_EQ(*permitidasFichero(a_.dirDatos), std::vector<std::string>{"dos.example"});
  guardar("tres.example\n", antes + std::chrono::seconds(1));
  EXPECT_EQ(*permitidasFichero(a_.dirDatos), std::vector<std::string>{"tres.example"});
  // Removed: no entries; back with its old time and size: read again all the same.
  fs::remove(ruta);
  EXPECT_TRUE(permitidasFichero(a_.dirDatos)->empty());
  guardar("tres.example\n", antes + std::chrono::seconds(1));
  EXPECT_EQ(*permitidasFichero(a_.dirDatos), std::vector<std::string>{"tres.example"});
  // A time stamp not yet older than the clock's tick (here one ahead of the clock, so that the
  // test does not hang on timing): read on every lookup, so that two saves within one tick of
  // the file system's clock are both seen.
  const auto fresca = fs::file_time_type::clock::now() + std::chrono::hours(1);
  guardar("cuatro.example\n", fresca);
  EXPECT_EQ(*permitidasFichero(a_.dirDatos), std::vector<std::string>{"cuatro.example"});
  guardar("quinto.example\n", fresca);
  EXPECT_EQ(*permitidasFichero(a_.dirDatos), std::vector<std::string>{"quinto.example"});
}

TEST_F(Carpeta, PermitidasLocal) {
  EXPECT_EQ(permitidasLocal({"uno"}, a_.dirDatos), std::vector<std::string>{"uno"});  // no file
  permitidas(
      "# cabecera\n"
      "\n"
      "   \t\n"
      "  # sangrado\n"
      "\tuno.example\t\n"
      "dos.example # nota\r\n"
      "tres.example");  // no final line feed
  EXPECT_EQ(permitidasLocal({"env.example"}, a_.dirDatos),
            (std::vector<std::string>{"env.example", "uno.example", "dos.example # nota",
                                      "tres.example"}));
}

TEST_F(Carpeta, UnaLineaDemasiadoLargaTerminaLaLectura) {
  const std::string larga(65535, 'a');
  permitidas("uno\n" + larga + "\ndos\n" + larga + "b\ntres\n");
  EXPECT_EQ(permitidasLocal({}, a_.dirDatos), (std::vector<std::string>{"uno", larga, "dos"}));
  // Also when the long line has no end and spans several blocks.
  permitidas("uno\n" + std::string(200000, 'x'));
  EXPECT_EQ(permitidasLocal({}, a_.dirDatos), std::vector<std::string>{"uno"});
}

TEST(PartirPermitidas, ComasYBlancos) {
  EXPECT_EQ(partirPermitidas(" a.com, ,b.com,,\tc.com ,"),
            (std::vector<std::string>{"a.com", "b.com", "c.com"}));
  EXPECT_TRUE(partirPermitidas("").empty());
  EXPECT_TRUE(partirPermitidas(" , ").empty());
}

TEST(Direccion, IPv6EntreCorchetes) {
  EXPECT_EQ(direccion("::1", "53"), "[::1]:53");
  EXPECT_EQ(direccion("1.1.1.1", "53"), "1.1.1.1:53");
  EXPECT_EQ(direccion("dns.example", "5300"), "dns.example:5300");
}

TEST(Registro, LineaConsolaYEvento) {
  Anotacion a{"2025-03-01T09:30:00Z", "api.example.com", "A", "ia-api", "permitido", "registrar",
              "127.0.0.1"};
  EXPECT_EQ(lineaRegistro(a),
            R"({"categoria":"ia-api","cliente":"127.0.0.1","decision":"permitido",)"
            R"("dominio":"api.example.com","hora":"2025-03-01T09:30:00Z","modo":"registrar","tipo":"A"})");
  EXPECT_EQ(lineaConsola(a), "[2025-03-01T09:30:00Z] \u00b7 visto  ia-api  api.example.com (A)");
  reporte::Evento e = evento(a);
  EXPECT_EQ(e.Fecha, a.hora);
  EXPECT_EQ(e.Sitio, "api.example.com");
  EXPECT_EQ(e.Origen, "dns");
  EXPECT_EQ(e.Accion, "permitido");
  EXPECT_EQ(e.Motivos, "ia-api");
  EXPECT_TRUE(e.Hallazgos.empty());

  a.decision = "bloqueado";
  a.tipo = "HTTPS";
  EXPECT_EQ(lineaConsola(a), "[2025-03-01T09:30:00Z] BLOQUEADO  ia-api  api.example.com (HTTPS)");
  EXPECT_EQ(evento(a).Accion, "bloqueado");
}

TEST(Registro, NombresHostiles) {
  Anotacion a{"2025-03-01T09:30:00Z", std::string("a<b>&\xff\n\x00.ai", 11), "12", "ia-web",
              "bloqueado", "bloquear", "127.0.0.1"};
  const std::string l = lineaRegistro(a);
  EXPECT_NE(l.find(R"("dominio":"a\u003cb\u003e\u0026)" "\xEF\xBF\xBD" R"(\n\u0000.ai")"),
            std::string::npos)
      << l;
  EXPECT_NE(l.find(R"("tipo":"12")"), std::string::npos);
  // A line feed in a name cannot start a forged console line.
  EXPECT_EQ(lineaConsola(a),
            "[2025-03-01T09:30:00Z] BLOQUEADO  ia-web  a<b>&\xff\\x0a\\x00.ai (12)");
}

}  // namespace
}  // namespace qvl::dns
