#include "reporte/reporte.h"

#include "../config/consola_prueba.h"
#include "reporte/entrega.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace qvl::reporte {
namespace {

using namespace std::chrono_literals;
using prueba::ConsolaPrueba;
using prueba::PeticionRecibida;
using prueba::RespuestaPrueba;
using prueba::VariableTemporal;

Evento evento(int i) { return Evento{"2026-01-02T03:04:05Z", "e" + std::to_string(i), "dns", "registrar", {}, ""}; }

// Delivery state with the pauses shortened to milliseconds, pointed at `url` through the
// environment as the program is. Never freed: its delivery thread lives on.
Entrega* nuevaEntrega(const std::string& url, Pausas p = {1ms, 1ms, 1ms, 8ms, 5}) {
  auto* en = new Entrega;
  en->pausas = p;
  VariableTemporal u("QVL_CONSOLA_URL", url.c_str()), c("QVL_CLAVE", "qvl_k"),
      e("QVL_EQUIPO", "EQ-1"), n("QVL_NOMBRE_EQUIPO", "Sala <2>");
  arrancarSiHaceFalta(*en);
  return en;
}

void esperarLotes(const Entrega& en, size_t n) {
  for (int i = 0; i < 2000 && en.lotesTerminados.load() < n; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GE(en.lotesTerminados.load(), n);
}

std::vector<std::string> sitios(const PeticionRecibida& p) {
  std::vector<std::string> s;
  boost::json::value lote = boost::json::parse(p.cuerpo);
  for (const auto& e : lote.at("eventos").as_array())
    s.emplace_back(e.at("sitio").as_string());
  return s;
}

TEST(EscribirLote, FormaExactaYMiembrosOpcionales) {
  config::Agente a{"https://c", "k", "EQ-1", "Sala <2> & \"3\""};
  Evento completo{"2026-01-02T03:04:05Z", "api.openai.com", "pasarela", "bloqueado",
                  {{"IBAN", 2}, {"DNI", 1}, {"Correo electrónico", 3}}, "claude-cli \xFF"};
  Evento simple{"2026-01-02T03:04:06Z", "chat.x.ai", "dns", "registrar", {}, ""};
  EXPECT_EQ(escribirLote(a, {completo, simple}),
            R"({"equipo":"EQ-1","nombreEquipo":"Sala \u003c2\u003e \u0026 \"3\"","tipoEquipo":"escritorio",)"
            R"("eventos":[{"fecha":"2026-01-02T03:04:05Z","sitio":"api.openai.com","origen":"pasarela",)"
            R"("accion":"bloqueado","hallazgos":{"Correo electrónico":3,"DNI":1,"IBAN":2},)"
            R"("motivos":"claude-cli )" "\xEF\xBF\xBD" R"("},)"
            R"({"fecha":"2026-01-02T03:04:06Z","sitio":"chat.x.ai","origen":"dns","accion":"registrar"}]})");
}

TEST(Cola, LlenaDescartaElMasNuevoYTomaEnOrden) {
  Cola cola(5);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cola.poner(evento(i)), i < 5) << i;
  EXPECT_EQ(cola.tamano(), 5u);
  std::vector<Evento> a = cola.tomar(3);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].Sitio, "e0");
  EXPECT_EQ(a[2].Sitio, "e2");
  EXPECT_TRUE(cola.poner(evento(9)));
  std::vector<Evento> b = cola.tomar(10);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].Sitio, "e3");
  EXPECT_EQ(b[2].Sitio, "e9");
}

TEST(Cola, ElConsumidorEsperaAlPrimerEvento) {
  Cola cola;
  std::thread productor([&] {
    std::this_thread::sleep_for(50ms);
    cola.poner(evento(1));
  });
  std::vector<Evento> l = cola.tomar(200);
  productor.join();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].Sitio, "e1");
}

TEST(Entrega, SinAjustesNadaSeEncolaNiSeEnvia) {
  Entrega en;
  VariableTemporal u("QVL_CONSOLA_URL", nullptr), c("QVL_CLAVE", nullptr),
      f("QVL_AGENTE_CONF", "/nonexistent-qvl/conf.json");
  encolar(en, evento(1));
  EXPECT_FALSE(en.activo);
  EXPECT_EQ(en.cola.tamano(), 0u);
  // Never tried again in this state, even once settings appear.
  VariableTemporal u2("QVL_CONSOLA_URL", "http://127.0.0.1:9"), c2("QVL_CLAVE", "k");
  encolar(en, evento(2));
  EXPECT_FALSE(en.activo);
  EXPECT_EQ(en.cola.tamano(), 0u);
}

TEST(Entrega, LotesDe200EnOrdenConCabeceras) {
  // Hold the first batch until all 450 are queued, so the batching is deterministic.
  std::atomic<bool> soltar{false};
  ConsolaPrueba consola;
  consola.responder([&](const PeticionRecibida&) {
    while (!soltar) std::this_thread::sleep_for(1ms);
    return RespuestaPrueba{};
  });
  Entrega* en = nuevaEntrega(consola.url() + "/");
  encolar(*en, evento(0));
  consola.esperar(1);
  for (int i = 1; i <= 450; ++i) encolar(*en, evento(i));
  soltar = true;
  esperarLotes(*en, 4);
  auto p = consola.peticiones();
  ASSERT_EQ(p.size(), 4u);
  std::vector<size_t> tamanos;
  std::vector<std::string> todos;
  for (const auto& x : p) {
    auto s = sitios(x);
    tamanos.push_back(s.size());
    todos.insert(todos.end(), s.begin(), s.end());
  }
  EXPECT_EQ(tamanos, (std::vector<size_t>{1, 200, 200, 50}));
  for (int i = 0; i <= 450; ++i) EXPECT_EQ(todos[i], "e" + std::to_string(i));
  EXPECT_EQ(p[1].metodo, "POST");
  EXPECT_EQ(p[1].ruta, "/api/ingesta/eventos");
  EXPECT_EQ(p[1].cabeceras["authorization"], "Bearer qvl_k");
  EXPECT_EQ(p[1].cabeceras["content-type"], "application/json");
  auto lote = boost::json::parse(p[1].cuerpo).as_object();
  EXPECT_EQ(lote.at("equipo"), "EQ-1");
  EXPECT_EQ(lote.at("nombreEquipo"), "Sala <2>");
  EXPECT_EQ(lote.at("tipoEquipo"), "escritorio");
}

TEST(Entrega, ReintentosConEsperaCrecienteYAbandono) {
  ConsolaPrueba consola;
  // 204 is not 200: five attempts, then the batch is dropped and the next one goes normally.
  consola.estado(204);
  Entrega* en = nuevaEntrega(consola.url(), {1ms, 1ms, 20ms, 60ms, 5});
  encolar(*en, evento(0));
  esperarLotes(*en, 1);
  auto p = consola.peticiones();
  ASSERT_EQ(p.size(), 5u);
  for (const auto& x : p) EXPECT_EQ(sitios(x), std::vector<std::string>{"e0"});
  consola.estado(200);
  encolar(*en, evento(1));
  esperarLotes(*en, 2);
  p = consola.peticiones();
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(sitios(p[5]), std::vector<std::string>{"e1"});
}

TEST(Entrega, PausasDeLosReintentos) {
  // The back-off itself, on a console that fails every attempt: 1, 2, 4, 8 and 16 units of
  // pause. Sleeps are never shorter than asked, so only that lower bound is checked.
  ConsolaPrueba consola;
  consola.estado(500);
  Entrega* en = nuevaEntrega(consola.url(), {1ms, 1ms, 30ms, 10000ms, 5});
  auto inicio = std::chrono::steady_clock::now();
  encolar(*en, evento(0));
  esperarLotes(*en, 1);
  auto total = std::chrono::steady_clock::now() - inicio;
  EXPECT_EQ(consola.peticiones().size(), 5u);
  EXPECT_GE(total, 30ms * (1 + 2 + 4 + 8 + 16));
}

TEST(Entrega, ClaveRechazadaUnSoloIntento) {
  for (int estado : {401, 403}) {
    ConsolaPrueba consola;
    consola.estado(estado);
    Entrega* en = nuevaEntrega(consola.url());
    encolar(*en, evento(0));
    esperarLotes(*en, 1);
    EXPECT_EQ(consola.peticiones().size(), 1u) << estado;
    consola.estado(200);
    encolar(*en, evento(1));
    esperarLotes(*en, 2);
    auto p = consola.peticiones();
    ASSERT_EQ(p.size(), 2u) << estado;
    EXPECT_EQ(sitios(p[1]), std::vector<std::string>{"e1"});
  }
}

TEST(Entrega, ColaLlenaMientrasLaConsolaNoResponde) {
  std::atomic<bool> soltar{false};
  ConsolaPrueba consola;
  consola.responder([&](const PeticionRecibida&) {
    while (!soltar) std::this_thread::sleep_for(1ms);
    return RespuestaPrueba{};
  });
  Entrega* en = nuevaEntrega(consola.url());
  encolar(*en, evento(0));
  consola.esperar(1);  // the task holds batch [e0] and waits on the console
  for (int i = 1; i <= 6000; ++i) encolar(*en, evento(i));
  EXPECT_EQ(en->cola.tamano(), kCapacidad);
  soltar = true;
  esperarLotes(*en, 1 + kCapacidad / kMaxLote);
  std::vector<std::string> todos;
  for (const auto& x : consola.peticiones()) {
    auto s = sitios(x);
    todos.insert(todos.end(), s.begin(), s.end());
  }
  // The oldest 5000 of the waiting events were kept; the newest were dropped.
  ASSERT_EQ(todos.size(), 1 + kCapacidad);
  EXPECT_EQ(todos.back(), "e5000");
}

TEST(Entrega, ConsolaInalcanzableNoDetieneAlProductor) {
  unsigned short puerto;
  {
    ConsolaPrueba cerrada;
    puerto = cerrada.puerto();
  }
  Entrega* en = nuevaEntrega("http://127.0.0.1:" + std::to_string(puerto),
                             {1ms, 1ms, 1000ms, 60000ms, 5});
  for (int i = 0; i < 7000; ++i) encolar(*en, evento(i));
  EXPECT_LE(en->cola.tamano(), kCapacidad);
  EXPECT_GE(en->cola.tamano(), kCapacidad - kMaxLote);
}

// Encolar itself uses the process-wide state, so it runs in a fresh process.
TEST(Encolar, EntregaGlobalDesdeElEntorno) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto cuerpo = [] {
        ConsolaPrueba consola;
        VariableTemporal u("QVL_CONSOLA_URL", consola.url().c_str()), c("QVL_CLAVE", "k"),
            e("QVL_EQUIPO", "EQ"), n("QVL_NOMBRE_EQUIPO", "N");
        Encolar(evento(7));
        auto p = consola.esperar(1);
        bool bien = p.size() == 1 && sitios(p[0]) == std::vector<std::string>{"e7"};
        std::_Exit(bien ? 0 : 1);
  };
  EXPECT_EXIT(cuerpo(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qvl::reporte
