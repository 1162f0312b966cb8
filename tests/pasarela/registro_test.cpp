// The log line, the console summary line and the event of one request record.
#include "comun_prueba.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace qvl::pasarela {
namespace {

// The findings are listed with DNI/NIE first on purpose: both output lines must show them sorted
// by name. Upstream is set too, but the log line leaves it out.
Registro ejemplo() {
  Registro r;
  r.Hora = "2026-01-02T03:04:05Z";
  r.App = "Claude Code";
  r.Metodo = "POST";
  r.Ruta = "/v1/messages?a=<b>";
  r.Modelo = "claude";
  r.Modo = "avisar";
  r.Final = Desenlace::avisado;
  r.Upstream = "http://127.0.0.1:9000/proxy/";
  r.Mensajes = 3;
  r.Caracteres = 120;
  r.Estado = 200;
  r.TokensEntrada = 11;
  r.TokensSalida = 22;
  r.DatosSensibles = {{"DNI/NIE", 2}, {"Correo electr\xC3\xB3nico", 1}};
  return r;
}

TEST(Registro, LineaConCatorceClavesEnOrden) {
  EXPECT_EQ(lineaRegistro(ejemplo()),
            R"({"app":"Claude Code","caracteres":120,"datosSensibles":{"Correo electrónico":1,)"
            R"("DNI/NIE":2},"estado":200,"hora":"2026-01-02T03:04:05Z","mensajes":3,)"
            R"("metodo":"POST","modelo":"claude","modo":"avisar","motivo":"",)"
            R"("resultado":"avisado","ruta":"/v1/messages?a=\u003cb\u003e","tokensEntrada":11,)"
            R"("tokensSalida":22})");
  // An untouched record still writes the fourteen keys, with empty strings, zeros and an empty
  // object, so a reader of the log can rely on each being there.
  Registro vacio;
  EXPECT_EQ(lineaRegistro(vacio),
            R"({"app":"","caracteres":0,"datosSensibles":{},"estado":0,"hora":"","mensajes":0,)"
            R"("metodo":"","modelo":"","modo":"","motivo":"","resultado":"","ruta":"",)"
            R"("tokensEntrada":0,"tokensSalida":0})");
}

TEST(Registro, LineaDeConsola) {
  Registro r = ejemplo();
  EXPECT_EQ(lineaConsola(r),
            "[2026-01-02T03:04:05Z] aviso  Claude Code \xE2\x86\x92 claude  (3 msg, 120 car)  "
            "Correo electr\xC3\xB3nicox1, DNI/NIEx2");
  // avisado and bloqueado have labels of their own; error and pendiente print "ok" like a normal
  // request.
  struct Caso {
    Desenlace desenlace;
    std::string etiqueta;
  } casos[] = {{Desenlace::ok, "ok"}, {Desenlace::bloqueado, "BLOQUEADO"}, {Desenlace::error, "ok"},
               {Desenlace::pendiente, "ok"}};
  r.DatosSensibles.clear();
  for (const auto& c : casos) {
    r.Final = c.desenlace;
    EXPECT_EQ(lineaConsola(r), "[2026-01-02T03:04:05Z] " + c.etiqueta +
                                   "  Claude Code \xE2\x86\x92 claude  (3 msg, 120 car)  "
                                   "sin datos sensibles");
  }
}

TEST(Registro, LineaDeConsolaSinLineasFalsas) {
  // The tool's name comes from a header and the model's from the body: neither can end the
  // summary line and start one of its own.
  Registro r = ejemplo();
  r.DatosSensibles.clear();
  r.App = "app\t\x1b[2J";
  r.Modelo = "m\n[2026-01-02T03:04:05Z] ok  falsa \xE2\x86\x92 x  (0 msg, 0 car)  sin datos sensibles\r";
  const std::string l = lineaConsola(r);
  // Control characters are shown as \x and two hex digits, so a tab becomes \x09 and a newline
  // \x0a, while the UTF-8 bytes of the arrow pass unchanged.
  EXPECT_EQ(l, "[2026-01-02T03:04:05Z] aviso  app\\x09\\x1b[2J \xE2\x86\x92 m\\x0a[2026-01-02T03:04:05Z] ok  "
               "falsa \xE2\x86\x92 x  (0 msg, 0 car)  sin datos sensibles\\x0d  (3 msg, 120 car)  "
               "sin datos sensibles");
  // The explicit length 3 keeps the NUL in the set searched for; a plain literal would end before
  // it.
  EXPECT_EQ(l.find_first_of(std::string("\n\r\0", 3)), std::string::npos);
}

TEST(Registro, SitioDelUpstream) {
  struct Caso {
    std::string upstream, sitio;
  } casos[] = {
      {"http://127.0.0.1:9000/proxy/", "127.0.0.1"},
      {"https://api.anthropic.com", "api.anthropic.com"},
      {"http://[::1]:8080", "::1"},
      {"localhost:8080", "localhost:8080"},
      {"no es url", "no es url"},
  };
  for (const auto& c : casos) EXPECT_EQ(sitioDe(c.upstream), c.sitio) << c.upstream;
}

TEST(Registro, Evento) {
  Ajustes a;
  a.upstreamAnthropic = "https://api.anthropic.com";
  a.upstreamOpenAI = "https://api.openai.com";
  Registro r = ejemplo();
  reporte::Evento e = eventoDe(r, a);
  EXPECT_EQ(e.Fecha, r.Hora);
  EXPECT_EQ(e.Sitio, "127.0.0.1");
  EXPECT_EQ(e.Origen, "pasarela");
  EXPECT_EQ(e.Accion, "avisado");
  EXPECT_EQ(e.Hallazgos, r.DatosSensibles);
  EXPECT_EQ(e.Motivos, "Claude Code \xC2\xB7 claude");
  // With no upstream in the record, the site comes from the configured Anthropic address, and an
  // empty model drops the separator as well.
  r.Upstream.clear();
  r.Modelo.clear();
  e = eventoDe(r, a);
  EXPECT_EQ(e.Sitio, "api.anthropic.com");
  EXPECT_EQ(e.Motivos, "Claude Code");
  // "?" is what inspection reports when a body names no model; it is shown like any name. An App
  // of just a space counts as empty.
  r.Modelo = "?";
  EXPECT_EQ(eventoDe(r, a).Motivos, "Claude Code \xC2\xB7 ?");
  r.App = " ";
  r.Modelo = "";
  EXPECT_EQ(eventoDe(r, a).Motivos, "");
}

TEST(Ajustes, EntornoYDireccion) {
  ::setenv("QVL_PUERTO", "", 1);
  ::setenv("QVL_MODO", "Bloquear", 1);
  ::setenv("ANTHROPIC_UPSTREAM", "http://h/prefijo/", 1);
  ::unsetenv("OPENAI_UPSTREAM");
  // The environment is read during this call, so the variables must be set first. An empty port
  // gives the default 8788, while the mode's capital and the upstream's final slash are kept.
  Ajustes a = AjustesDe(config::LeerLocales());
  EXPECT_EQ(net(a), "127.0.0.1:8788");
  EXPECT_EQ(a.modo.palabra, "Bloquear");
  EXPECT_EQ(a.upstreamAnthropic, "http://h/prefijo/");
  EXPECT_EQ(a.upstreamOpenAI, "https://api.openai.com");
  ::setenv("QVL_PUERTO", "9000", 1);
  ::unsetenv("QVL_MODO");
  // Reading again picks up the new port, and with QVL_MODO unset the mode falls back to avisar.
  // The variables belong to the whole process, so they are cleared afterwards for later tests.
  a = AjustesDe(config::LeerLocales());
  EXPECT_EQ(net(a), "127.0.0.1:9000");
  EXPECT_EQ(a.modo.palabra, "avisar");
  ::unsetenv("QVL_PUERTO");
  ::unsetenv("ANTHROPIC_UPSTREAM");
}

}  // namespace
}  // namespace qvl::pasarela
