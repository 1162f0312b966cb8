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

TEST(RutaDe, SoloLaFormaDeOrigen) {
  EXPECT_EQ(*RutaDe("/v1/messages?beta=true"), "/v1/messages?beta=true");
  EXPECT_EQ(*RutaDe("/v1/messages?"), "/v1/messages");
  EXPECT_EQ(*RutaDe("/a%20b"), "/a%20b");
  EXPECT_EQ(*RutaDe("//127.0.0.2:19002/v1/messages"), "//127.0.0.2:19002/v1/messages");
  // Every other form of the HTTP grammar, and what a lenient URL reader would take as a host.
  for (const char* d : {"http://api.example.com/v1/chat/completions?x=1", "http://api.example.com",
                        "HTTPS://h/v1/messages", "127.0.0.2:19002", "*",
                        "@127.0.0.2:19002/v1/messages", "x:@127.0.0.2/v1/messages",
                        "?x=1", "", "v1/messages", "\\\\h/v1", "/v1/%zz", "/v1/%4", "/%"})
    EXPECT_FALSE(RutaDe(d).ok()) << d;
}

// Text the tools send out besides messages: legacy prompts, tool calls sent back, either reading.
TEST(Texto, IndicacionesYLlamadasAHerramientas) {
  struct Caso {
    std::string cuerpo, texto;
  } casos[] = {
      {R"({"model":"m","prompt":"P1"})", "P1"},
      {R"({"prompt":["P1",7,"","P2"]})", "P1\nP2"},
      {R"({"prompt":[1,2,3]})", ""},
      {R"({"messages":[{"role":"assistant","content":[{"type":"text","text":"voy"},
          {"type":"tool_use","id":"t","name":"bash","input":{"cmd":"echo A","env":{"X":"B"},"n":3}}]}]})",
       "voy\necho A\nB"},
      {R"({"messages":[{"content":[{"type":"tool_use","input":{}},{"text":"T"}]}]})", "T"},
      {R"({"messages":[{"role":"assistant","content":null,"tool_calls":[{"id":"c","type":"function",
          "function":{"name":"f","arguments":"{\"q\":\"DNI\\n1\",\"l\":[\"\\u00e9\"]}"}},
          {"function":{"arguments":"no es json"}},{"function":{"arguments":7}}]}]})",
       "DNI\n1\n\xC3\xA9\nno es json"},
      {R"({"messages":[{"role":"assistant","function_call":{"name":"f","arguments":"{\"a\":\"F\"}"}}]})",
       "F"},
      {R"({"input":[{"type":"function_call","call_id":"c","arguments":"{\"a\":\"R\",\"a\":\"S\"}"},
          {"type":"custom_tool_call","call_id":"d","name":"g","input":"C"}]})", "S\nC"},
      // A repeated key inside a tool's input reads as the tree keeps it: first place, last value.
      {R"({"messages":[{"content":[{"type":"tool_use","input":{"a":"1","b":"2","a":"3"}}]}]})", "3\n2"},
  };
  for (const auto& c : casos) {
    auto v = LeerJSON(c.cuerpo);
    ASSERT_TRUE(v.ok()) << c.cuerpo;
    EXPECT_EQ(textoDePeticion(*v), c.texto) << c.cuerpo;
    auto cinta = LeerCinta(c.cuerpo);
    ASSERT_TRUE(cinta) << c.cuerpo;
    EXPECT_EQ(textoDePeticion(*cinta), c.texto) << c.cuerpo;
  }
}

// What Python's and Node's JSON readers take is inspected as they read it; a body that is no
// JSON to them stays uninspected.
TEST(Inspeccion, CuerposQueLosClientesLeenAunqueNoSeanEstrictos) {
  const std::string dni = "12345678Z";
  const auto utf16 = [](std::string_view ascii, bool le, bool marca) {
    std::string o = marca ? (le ? std::string("\xFF\xFE") : std::string("\xFE\xFF")) : std::string();
    for (char c : ascii) {
      if (le) o += std::string{c, '\0'};
      else o += std::string{'\0', c};
    }
    return o;
  };
  const std::string simple = R"({"messages":[{"content":"DNI 12345678Z"}]})";
  struct Caso {
    std::string cuerpo;
    int64_t caracteres;  // of the gathered text; -1: not inspected
  } casos[] = {
      {R"({"metadata":{"user_id":"\ud800"},"messages":[{"content":"DNI 12345678Z"}]})", 13},
      {R"({"messages":[{"content":"DNI 12345678Z \udc00\ud83d\ude00\ud83d"}]})", 13 + 1 + 3 + 4 + 3},
      {"\xEF\xBB\xBF" + simple, 13},
      {R"({"temperature":NaN,"top_p":Infinity,"x":-Infinity,"messages":[{"content":"DNI 12345678Z"}]})", 13},
      {utf16(simple, true, true), 13},
      {utf16(simple, false, true), 13},
      {utf16(simple, true, false), 13},
      {utf16(simple, false, false), 13},
      {std::string("\xFF\xFE\0\0", 4) + [&] {
         std::string o;
         for (char c : simple) o += std::string{c, '\0', '\0', '\0'};
         return o;
       }(), 13},
      // Not JSON to any of them: left alone, as any body that is no JSON.
      {"\xEF\xBB\xBF\xEF\xBB\xBF" + simple, -1},
      {R"({"messages":[{"content":"DNI 12345678Z"}],"x":-NaN})", -1},
      {R"({"messages":[{"content":"DNI 12345678Z"}]} NaN)", -1},
  };
  for (const auto& c : casos) {
    const Inspeccion i = inspeccionar(c.cuerpo);
    const Inspeccion a = inspeccionarConArbol(c.cuerpo);
    EXPECT_EQ(i.caracteres, a.caracteres) << c.cuerpo;
    if (c.caracteres < 0) {
      EXPECT_TRUE(i.resumen.empty()) << c.cuerpo;
      EXPECT_EQ(i.caracteres, 0) << c.cuerpo;
      continue;
    }
    EXPECT_EQ(i.caracteres, c.caracteres) << c.cuerpo;
    EXPECT_EQ(i.resumen.size(), 1u) << c.cuerpo;
    EXPECT_EQ(i.mensajes, 1) << c.cuerpo;
  }
  // Text arrives as the readers give it: each unpaired surrogate as U+FFFD.
  auto t = CuerpoTolerante(R"({"a":"\ud800\ud800\udc00\\ud800\udfff"})");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, R"({"a":"\ufffd\ud800\udc00\\ud800\ufffd"})");
  EXPECT_FALSE(CuerpoTolerante(simple));
}

}  // namespace
}  // namespace qvl::pasarela
