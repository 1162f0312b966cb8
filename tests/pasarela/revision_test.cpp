// Naming the client tool, gathering a request's text, and the decision by mode.
#include "comun_prueba.h"

#include <gtest/gtest.h>

namespace qvl::pasarela {
namespace {

namespace json = boost::json;

std::string texto(std::string_view cuerpo) {
  auto v = LeerJSON(cuerpo);
  EXPECT_TRUE(v.ok()) << cuerpo;
  return textoDePeticion(*v);
}

TEST(App, TablaDeClientes) {
  const std::string largo60(60, 'Z');
  struct Caso {
    Cabeceras cab;
    std::string esperado;
  } casos[] = {
      {{{"User-Agent", "CLAUDE-CLI/1.0 (external)"}}, "Claude Code"},
      {{{"user-agent", "x claude-code y"}, {"X-App", "otra"}}, "Claude Code"},
      {{{"User-Agent", "opencode/0.3"}}, "opencode"},
      {{{"User-Agent", "Cursor/1.2"}}, "Cursor"},
      {{{"User-Agent", largo60}}, std::string(40, 'z')},
      {{{"X-App", "Mi Herramienta"}}, "Mi Herramienta"},
      {{{"User-Agent", "Python/3"}, {"X-App", "Mi App"}}, "Mi App"},
      {{}, "desconocida"},
      {{{"User-Agent", ""}, {"X-App", ""}}, "desconocida"},
  };
  for (const auto& c : casos) EXPECT_EQ(app(c.cab), c.esperado);
}

TEST(Texto, SistemaMensajesYBloques) {
  // System as blocks, a string message, a tool result nested two levels, a non-object message.
  EXPECT_EQ(texto(R"({"system":[{"type":"text","text":"S1"},{"text":"S2"}],
      "messages":[{"role":"user","content":"hola"}, "suelto", 7,
        {"role":"user","content":[{"type":"tool_result","content":[{"type":"text","text":"T1"},
          {"content":[{"text":"T2"}]}]}, {"type":"image"}, {"text":"fin"}]}]})"),
            "S1\nS2\nhola\nT1\nT2\nfin");
  EXPECT_EQ(texto(R"({"system":"sis","messages":[{"content":""},{"role":"x"},{"content":null}]})"),
            "sis");
  EXPECT_EQ(texto(R"({"system":5,"messages":{"content":"no es lista"}})"), "");
}

TEST(Texto, PartesVaciasDeUnaListaDejanLineasVacias) {
  auto v = LeerJSON(R"([{"text":"a"},{"text":""},{"content":5},{"otro":1},{"text":"b"}])");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(textoDeContenido(*v), "a\n\n\nb");
  // "text" that is not a string gives way to "content".
  v = LeerJSON(R"([{"text":3,"content":"c"}])");
  EXPECT_EQ(textoDeContenido(*v), "c");
  EXPECT_EQ(textoDeContenido(json::value(nullptr)), "");
  EXPECT_EQ(textoDeContenido(json::object{{"text", "x"}}), "");
}

TEST(Texto, ApiDeRespuestasTambienSeLee) {
  EXPECT_EQ(texto(R"({"model":"gpt","instructions":"INS","input":"pregunta"})"), "INS\npregunta");
  EXPECT_EQ(texto(R"({"input":[{"role":"user","content":[{"type":"input_text","text":"A"}]},
      {"type":"function_call","arguments":"{}"},
      {"type":"function_call_output","call_id":"c","output":"RESULTADO"},
      {"role":"user","content":"B"}]})"),
            "A\nRESULTADO\nB");
}

TEST(Texto, AnidamientoProfundoSinDesbordarLaPila) {
  const int n = 20000;  // 40000 levels: far beyond any parser default, within the reader's limit
  std::string cuerpo = R"({"messages":[{"content":)";
  for (int i = 0; i < n; ++i) cuerpo += R"([{"content":)";
  cuerpo += R"("DENTRO")";
  for (int i = 0; i < n; ++i) cuerpo += "}]";
  cuerpo += "}]}";
  Inspeccion ins = inspeccionar(cuerpo);
  EXPECT_EQ(ins.mensajes, 1);
  EXPECT_EQ(ins.caracteres, 6);
}

TEST(Texto, MasProfundoQueElLectorSeInspeccionaPorSusCadenas) {
  // Past the reader's nesting limit the body is still JSON to the provider: every string of it is
  // inspected, escapes undone (the DNI below is written with \u escapes for its digits).
  // Tool results inside tool results, two levels each.
  const auto anidado = [](size_t resultados, const std::string& dentro) {
    std::string c = R"({"model":"m","messages":[{"role":"user","content":)";
    for (size_t i = 0; i < resultados; ++i) c += R"([{"type":"tool_result","content":)";
    c += dentro;
    for (size_t i = 0; i < resultados; ++i) c += "}]";
    return c + "}]}";
  };
  const std::string dni = R"("mi DNI es \u0031\u0032345678Z")";
  const Inspeccion hondo = inspeccionar(anidado(kProfundidadJSON / 2, dni));
  EXPECT_EQ(hondo.resumen.size(), 1u);
  EXPECT_EQ(hondo.mensajes, 0);  // counted only from a parsed tree
  // The strings' text, keys left out: "m", "user", each "tool_result" and the DNI's sentence.
  EXPECT_EQ(hondo.caracteres, int64_t(2 + 5 + 12 * (kProfundidadJSON / 2) + 19));
  // Just within the limit the body is parsed as usual; a body that is no JSON stays uninspected.
  const Inspeccion dentro = inspeccionar(anidado(kProfundidadJSON / 2 - 10, dni));
  EXPECT_EQ(dentro.resumen.size(), 1u);
  EXPECT_EQ(dentro.mensajes, 1);
  EXPECT_TRUE(inspeccionar("{" + dni + " 12345678Z").resumen.empty());
  // How the rest of a body that deep reads is never learnt: it is inspected all the same.
  EXPECT_EQ(inspeccionar(std::string(kProfundidadJSON, '[') + "x" + dni).resumen.size(), 1u);
}

TEST(Inspeccion, CamposDelRegistro) {
  struct Caso {
    std::string cuerpo;
    std::string modelo;
    int64_t mensajes, caracteres;
  } casos[] = {
      {"", "?", 0, 0},
      {"no es json", "?", 0, 0},
      {R"(["lista"])", "?", 0, 0},
      {R"({"model":7,"messages":["a",{"content":"hola"}]})", "?", 2, 4},
      {R"({"model":"","messages":[]})", "", 0, 0},
      {R"({"model":"claude-x","system":"\u00e1"})", "claude-x", 0, 2},
      // Invalid UTF-8 inside a string is read as U+FFFD, never a reason to skip inspection.
      {"{\"model\":\"m\xff\",\"messages\":[{\"content\":\"a\xff\"}]}", "m\xEF\xBF\xBD", 1, 4},
  };
  for (const auto& c : casos) {
    Inspeccion i = inspeccionar(c.cuerpo);
    EXPECT_EQ(i.modelo, c.modelo) << c.cuerpo;
    EXPECT_EQ(i.mensajes, c.mensajes) << c.cuerpo;
    EXPECT_EQ(i.caracteres, c.caracteres) << c.cuerpo;
  }
}

TEST(Inspeccion, HallazgosEnTextoAnidadoYNoFueraDelTexto) {
  Inspeccion i = inspeccionar(R"({"model":"12345678Z","messages":[{"content":[{"type":"tool_result",
      "content":[{"type":"text","text":"mi DNI es 12345678Z"}]}]}]})");
  ASSERT_EQ(i.resumen.size(), 1u);
  EXPECT_EQ(i.resumen.begin()->second, 1);  // the model name is not inspected
  EXPECT_TRUE(inspeccionar(R"({"messages":[{"content":"nada"}]})").resumen.empty());
}

TEST(RutaDe, FormasDelDestino) {
  EXPECT_EQ(RutaDe("/v1/messages?beta=true"), "/v1/messages?beta=true");
  EXPECT_EQ(RutaDe("/v1/messages?"), "/v1/messages");
  EXPECT_EQ(RutaDe("/a%20b"), "/a%20b");
  EXPECT_EQ(RutaDe("http://api.example.com/v1/chat/completions?x=1"), "/v1/chat/completions?x=1");
  EXPECT_EQ(RutaDe("http://api.example.com"), "/");
}

}  // namespace
}  // namespace qvl::pasarela
