// The tape reading of request bodies against the full parser: whatever the tape takes, the
// full parser takes too and gathers the same text; what it does not take is left to the full
// parser, so inspection gives the same result either way.
#include "comun_prueba.h"

#include <gtest/gtest.h>

#include <random>

namespace qvl::pasarela {
namespace {

// Same inspection through both readings; and when the tape takes the body, the same text.
void comoElArbol(const std::string& cuerpo, const std::string& que) {
  const Inspeccion a = inspeccionar(cuerpo), b = inspeccionarConArbol(cuerpo);
  ASSERT_EQ(a.modelo, b.modelo) << que;
  ASSERT_EQ(a.mensajes, b.mensajes) << que;
  ASSERT_EQ(a.caracteres, b.caracteres) << que;
  ASSERT_EQ(a.resumen, b.resumen) << que;
  const auto c = LeerCinta(cuerpo);
  if (!c) return;
  const auto v = LeerJSON(cuerpo);
  ASSERT_TRUE(v.ok()) << "la cinta toma lo que el analizador rechaza: " << que;
  ASSERT_EQ(textoDePeticion(*c), textoDePeticion(*v)) << que;
}

struct Caso {
  const char* nombre;
  std::string cuerpo;
  bool cinta;  // whether the tape takes it
};

const std::vector<Caso>& casos() {
  static const std::vector<Caso> c = {
      {"habitual", R"({"model":"claude","max_tokens":64,"messages":[{"role":"user","content":"Hola, mi DNI es 12345678Z"}]})", true},
      {"escapes", R"({"system":"a\"b\\c\/d\be\ff\ng\rh\ti \u00e1\u00C9\u20ac\ud83d\ude00 \u0000 fin","messages":[]})", true},
      {"utf8_invalido", "{\"messages\":[{\"content\":\"a\xff b\xc3 \xe2\x82 \\u00e9\xc3\"}]}", true},
      {"claves_repetidas",
       R"({"model":"a","model":"b","messages":[{"content":"uno","content":[{"text":"dos","text":5,"content":"tres"}]}]})", true},
      {"texto_tras_contenido", R"({"messages":[{"content":[{"content":[{"text":"x"}],"text":"y"},{"content":7}]}]})", true},
      {"clave_escapada", R"({"m\u006fdel":"esc","messages":[{"c\u006fntent":"dentro"}]})", true},
      {"respuestas", R"({"instructions":[{"text":"I"}],"input":[{"content":"c","output":[{"text":"o"}]},"x",{"output":"p"}]})", true},
      {"numeros", R"({"a":[0,-0,1.5,-2.25e-3,1E+400,12345678901234567890,3e0],"messages":[{"content":"n"}]})", true},
      // The full parser takes every number of this grammar, even where it can only give an
      // infinity or NaN.
      {"numeros_extremos", std::string(R"({"a":[1e9999,-1e-9999,0e9999,)") + std::string(100, '7') + R"(e-1],"system":"s"})", true},
      {"blancos", " \t\r\n{ \"messages\" : [ { \"content\" : \"b\" } ] } \n", true},
      {"vacio", "{}", true},
      {"raiz_lista", R"([{"content":"x"}])", true},
      {"raiz_cadena", R"("x")", true},
      {"sustituto_alto_solo", R"({"system":"\ud83d x"})", false},
      {"sustituto_bajo_solo", R"({"system":"\ude00"})", false},
      {"alto_y_otro_alto", R"({"system":"\ud83d\ud83d"})", false},
      {"exponente_largo", R"({"a":1e99999,"system":"s"})", false},
      {"nul", std::string("{\"system\":\"a\0b\"}", 16), false},
      {"control_crudo", "{\"system\":\"a\tb\"}", false},
      {"coma_final", R"({"system":"s",})", false},
      {"basura_final", R"({"system":"s"} x)", false},
      {"bom", "\xEF\xBB\xBF{\"system\":\"s\"}", false},
      {"cero_a_la_izquierda", R"({"a":01})", false},
      {"escape_malo", R"({"system":"\x"})", false},
      {"hex_corto", R"({"system":"\u12"})", false},
      {"sin_cerrar", R"({"system":"s")", false},
      {"cadena_sin_cerrar", R"({"system":"s)", false},
      {"literal_malo", R"({"a":tru})", false},
      {"no_json", "no es json", false},
      {"vacio_total", "", false},
  };
  return c;
}

TEST(Cinta, CasosComoElArbol) {
  for (const Caso& c : casos()) {
    EXPECT_EQ(LeerCinta(c.cuerpo).has_value(), c.cinta) << c.nombre;
    comoElArbol(c.cuerpo, c.nombre);
  }
}

// Nesting beyond the tape's depth goes to the full parser, which reads it.
TEST(Cinta, AnidamientoProfundoPasaAlArbol) {
  // The root, the list of messages and the message are three levels; each step adds two.
  const int cabe = (kProfundidadCinta - 3) / 2;
  for (int n : {cabe, cabe + 1}) {
    std::string cuerpo = R"({"messages":[{"content":)";
    for (int i = 0; i < n; ++i) cuerpo += R"([{"content":)";
    cuerpo += R"("DENTRO")";
    for (int i = 0; i < n; ++i) cuerpo += "}]";
    cuerpo += "}]}";
    EXPECT_EQ(LeerCinta(cuerpo).has_value(), n == cabe) << n;
    comoElArbol(cuerpo, "profundidad " + std::to_string(n));
    EXPECT_EQ(inspeccionar(cuerpo).caracteres, 6);
  }
}

// Edits of the cases above at random places: every edit that stays JSON must read the same,
// every one that does not must be left to the full parser.
TEST(Cinta, MutacionesComoElArbol) {
  const std::vector<std::string> piezas = {"\"", "\\", "\\u", "\\ud800", "\\udc00", "{", "}", "[", "]",
                                           ",", ":", "0", "-", "e", ".", " ", "\n", "\xff", "\xc3",
                                           "\"text\":", "\"content\":", "null", "\\n", "\x01"};
  std::mt19937_64 rng(11);
  for (int k = 0; k < 20000; ++k) {
    std::string s = casos()[rng() % casos().size()].cuerpo;
    for (int e = 1 + int(rng() % 3); e > 0; --e) {
      const size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 3) {
        case 0: if (pos < s.size()) s.erase(pos, 1); break;
        case 1: s.insert(pos, piezas[rng() % piezas.size()]); break;
        default: if (pos < s.size()) s[pos] = piezas[rng() % piezas.size()][0];
      }
    }
    comoElArbol(s, "mutación " + std::to_string(k) + ": " + s);
  }
}

}  // namespace
}  // namespace qvl::pasarela
