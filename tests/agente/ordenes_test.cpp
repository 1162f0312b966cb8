#include "ordenes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

namespace qvl::agente {
namespace {

using ::testing::ElementsAre;

// Fake services that log what ran, in order, and what was printed.
struct Registro {
  std::mutex m;
  std::vector<std::string> pasos, salida, errores;
  void anotar(std::vector<std::string>& v, std::string s) {
    std::lock_guard l(m);
    v.push_back(std::move(s));
  }
};

// What each Servir returns: the error's text, or "" for a return without error.
struct Caso {
  bool configurado = true;
  std::string dns = "sin fin";
  std::string pasarela = "puerto ocupado";
};

Resultado<void> resultado(const std::string& error) {
  if (error.empty()) return {};
  return Fallo(error);
}

Servicios falsos(Registro& r, const Caso& c, std::promise<void>* dnsTerminado = nullptr) {
  Servicios s;
  s.preparar = [&r] { r.anotar(r.pasos, "preparar"); };
  s.iniciar = [&r] { r.anotar(r.pasos, "iniciar"); };
  s.configurado = [&r, c] { r.anotar(r.pasos, "configurado"); return c.configurado; };
  s.dns = [&r, c, dnsTerminado] {
    r.anotar(r.pasos, "dns");
    if (dnsTerminado) dnsTerminado->set_value();
    return resultado(c.dns);
  };
  s.pasarela = [&r, c, dnsTerminado] {
    // Under "agente" the DNS task must have run (and printed) before the gateway ends.
    if (dnsTerminado) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    r.anotar(r.pasos, "pasarela");
    return resultado(c.pasarela);
  };
  s.configurar = [&r](const std::vector<std::string>& a) {
    std::string t = "configurar";
    for (const auto& x : a) t += " " + x;
    r.anotar(r.pasos, t);
    return 3;
  };
  s.salida = [&r](std::string_view l) { r.anotar(r.salida, std::string(l)); };
  s.error = [&r](std::string_view l) { r.anotar(r.errores, std::string(l)); };
  return s;
}

TEST(Ejecutar, VersionNoCargaNada) {
  for (const char* palabra : {"version", "--version", "-v"}) {
    Registro r;
    EXPECT_EQ(Ejecutar({palabra, "extra"}, falsos(r, {})), 0);
    EXPECT_THAT(r.salida, ElementsAre("quelvia-agente 0.8.4")) << palabra;
    EXPECT_TRUE(r.pasos.empty() && r.errores.empty()) << palabra;
  }
}

TEST(Ejecutar, PalabraDesconocida) {
  const std::pair<std::string, std::string> casos[] = {
      {"Agente", "\"Agente\""}, {"VERSION", "\"VERSION\""}, {"-h", "\"-h\""}, {"", "\"\""},
      {"ver", "\"ver\""},       {"a\tb\xFF", "\"a\\tb\\xff\""}};
  for (const auto& [palabra, citada] : casos) {
    Registro r;
    EXPECT_EQ(Ejecutar({palabra}, falsos(r, {})), 2) << palabra;
    EXPECT_THAT(r.errores, ElementsAre("orden desconocida: " + citada +
                                       "\nUso: quelvia-agente [agente|pasarela|dns|configurar|version]"));
    EXPECT_TRUE(r.pasos.empty() && r.salida.empty());
  }
}

TEST(Ejecutar, ConfigurarRecibeElRestoYDevuelveSuEstado) {
  Registro r;
  EXPECT_EQ(Ejecutar({"configurar", "-fichero", "x", "y"}, falsos(r, {})), 3);
  EXPECT_THAT(r.pasos, ElementsAre("configurar -fichero x y"));
  Registro r2;
  EXPECT_EQ(Ejecutar({"configurar"}, falsos(r2, {})), 3);
  EXPECT_THAT(r2.pasos, ElementsAre("configurar"));
}

TEST(Ejecutar, PasarelaYDnsSoloSuServicioSinAviso) {
  for (const char* palabra : {"pasarela", "dns"}) {
    Registro r;
    Caso c;
    c.configurado = false;
    c.dns = c.pasarela = "listen tcp 127.0.0.1:1: ocupado";
    EXPECT_EQ(Ejecutar({palabra}, falsos(r, c)), 1);
    EXPECT_THAT(r.pasos, ElementsAre("preparar", "iniciar", palabra));
    EXPECT_TRUE(r.salida.empty()) << palabra;
    EXPECT_THAT(r.errores, ElementsAre("error: listen tcp 127.0.0.1:1: ocupado"));
    // A server that returns without an error ends the command normally.
    Registro r2;
    c.dns = c.pasarela = "";
    EXPECT_EQ(Ejecutar({palabra, "ignorada"}, falsos(r2, c)), 0);
    EXPECT_TRUE(r2.errores.empty());
  }
}

TEST(Ejecutar, AgenteOrdenAvisoYFalloDelDNS) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"agente", "mas", "palabras"}}) {
    Registro r;
    Caso c;
    c.configurado = false;
    c.dns = "listen udp 127.0.0.1:5353: address already in use";
    std::promise<void> dnsTerminado;
    auto fin = dnsTerminado.get_future();
    Servicios s = falsos(r, c, &dnsTerminado);
    s.sinDNS = false;
    EXPECT_EQ(Ejecutar(args, s), 1);
    fin.wait();
    // The warning comes from the DNS task after the fake returned: wait for it.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard l(r.m);
        if (r.errores.size() >= 2) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard l(r.m);
    EXPECT_THAT(r.pasos, ElementsAre("preparar", "iniciar", "configurado", "dns", "pasarela"));
    EXPECT_THAT(r.salida, ElementsAre("Aviso: sin configuración de consola (QVL_CONSOLA_URL/QVL_CLAVE o "
                                      "~/.quelvia-agente.json)."));
    EXPECT_THAT(r.errores,
                ::testing::UnorderedElementsAre("Aviso: el filtro DNS no arrancó (listen udp 127.0.0.1:5353: address already in use).\n"
                            "       La pasarela sigue funcionando. Cambia el puerto con QVL_DNS_PUERTO=5354\n"
                            "       o desactiva el DNS con QVL_SIN_DNS=1.",
                            "error: puerto ocupado"));
  }
}

TEST(Ejecutar, AgenteConfiguradoSinDnsYDnsQueTerminaBien) {
  {
    Registro r;
    Servicios s = falsos(r, {});
    s.sinDNS = true;
    EXPECT_EQ(Ejecutar({"agente"}, s), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard l(r.m);
    EXPECT_THAT(r.pasos, ElementsAre("preparar", "iniciar", "configurado", "pasarela"));
    EXPECT_TRUE(r.salida.empty());
  }
  Registro r;
  Caso c;
  c.dns = "";
  c.pasarela = "";
  std::promise<void> dnsTerminado;
  auto fin = dnsTerminado.get_future();
  Servicios s = falsos(r, c, &dnsTerminado);
  s.sinDNS = false;
  EXPECT_EQ(Ejecutar({"agente"}, s), 0);
  fin.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard l(r.m);
  EXPECT_TRUE(r.errores.empty());
  EXPECT_THAT(r.pasos, ElementsAre("preparar", "iniciar", "configurado", "dns", "pasarela"));
}

}  // namespace
}  // namespace qvl::agente
