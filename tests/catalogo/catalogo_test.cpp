#include "catalogo/catalogo.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qvl::catalogo {
namespace {

TEST(Coincide, Tabla) {
  struct Caso {
    const char* dominio;
    const char* patron;
    bool si;
  };
  const Caso casos[] = {
      {"WWW.Example.COM.", "example.com", true},
      {"example.com", "EXAMPLE.com", true},
      {"eu.api.example.com", "example.com", true},
      {"notexample.com", "example.com", false},
      {"example.com.evil.net", "example.com", false},
      {"example.co", "example.com", false},
      {"example.com..", "example.com", true},  // every trailing dot goes
      // exact form: no www. removed, trailing dot of the name still ignored
      {"www.example.com", "=example.com", false},
      {"example.com.", "=example.com", true},
      {"EXAMPLE.com", "=Example.COM", true},
      {"api.example.com", "=example.com", false},
      {"www.example.com", "=www.example.com", true},
      // www. in the pattern is removed like in the name
      {"example.com", "www.example.com", true},
      {"chat.example.com", "www.example.com", true},
      // the path is ignored
      {"example.com", "example.com/chat", true},
      {"a.example.com", "example.com/chat/x", true},
      {"example.com", "=example.com/chat", true},
      // a URL keeps only its scheme, which matches no domain
      {"example.com", "https://example.com", false},
      {"https:", "https://example.com", true},  // ...except a name spelt like the scheme
      // nothing else is trimmed
      {"example.com", "example.com.", false},
      {"example.com", ".example.com", false},
      {"a.example.com", ".example.com", false},
      {"example.com", " example.com", false},
      {"example.com", "example.com ", false},
      {"example.com", "", false},
      {"example.com", "=", false},
      {"", "", true},  // the root name is the empty name
      // "www." removed only once and only at the start
      {"www.www.example.com", "example.com", true},
      {"www.example.com", "www.www.example.com", false},
      {"wwwexample.com", "example.com", false},
      {"www", "www", true},
      {"www.", "example.com", false},
  };
  for (const auto& c : casos)
    EXPECT_EQ(Coincide(c.dominio, c.patron), c.si) << c.dominio << " ~ " << c.patron;
}

TEST(SinWww, MinusculasYUnPrefijo) {
  EXPECT_EQ(sinWww("WWW.Example.Com"), "example.com");
  EXPECT_EQ(sinWww("www."), "");
  EXPECT_EQ(sinWww("www"), "www");
  EXPECT_EQ(sinWww("www.www.a"), "www.a");
  EXPECT_EQ(sinWww("a.www.b"), "a.www.b");
}

TEST(EnLista, PrimeraCoincidenciaYListaVacia) {
  const std::vector<std::string> lista = {"=exacto.com", "", "example.com/ruta"};
  EXPECT_TRUE(EnLista("sub.example.com", lista));
  EXPECT_TRUE(EnLista("exacto.com.", lista));
  EXPECT_FALSE(EnLista("sub.exacto.com", lista));
  EXPECT_FALSE(EnLista("otro.org", lista));
  EXPECT_FALSE(EnLista("example.com", std::vector<std::string>{}));
}

TEST(Catalogos, TamanosYForma) {
  EXPECT_EQ(CatalogoAPI().size(), 35u);
  EXPECT_EQ(CatalogoWeb().size(), 90u);
  for (auto lista : {CatalogoAPI(), CatalogoWeb()}) {
    std::set<std::string_view> vistos;
    for (auto e : lista) {
      EXPECT_TRUE(vistos.insert(e).second) << "repetido: " << e;
      EXPECT_EQ(sinWww(e), e) << "no es un patrón normalizado: " << e;
      EXPECT_EQ(e.find_first_of("/= "), std::string_view::npos) << e;
      EXPECT_FALSE(e.empty() || e.front() == '.' || e.back() == '.') << e;
    }
  }
}

TEST(Clasificar, NombresConocidos) {
  struct Caso {
    const char* dominio;
    std::string_view clase;
  };
  const Caso casos[] = {
      {"api.anthropic.com", kClaseAPI},
      {"API.OpenAI.com.", kClaseAPI},
      {"eu.api.openai.com", kClaseAPI},
      {"generativelanguage.googleapis.com", kClaseAPI},
      {"api.githubcopilot.com", kClaseAPI},
      {"openrouter.ai", kClaseAPI},       // in both catalogues: the API wins
      {"www.openrouter.ai", kClaseAPI},
      {"codeium.com", kClaseAPI},
      {"chatgpt.com", kClaseWeb},
      {"www.chatgpt.com.", kClaseWeb},
      {"claude.ai", kClaseWeb},
      {"gemini.google.com", kClaseWeb},
      {"chat.deepseek.com", kClaseWeb},
      {"openai.com", kClaseWeb},
      {"cdn.openai.com", kClaseWeb},
      {"www.google.com", ""},             // the company's other sites stay out
      {"mail.google.com", ""},
      {"googleapis.com", ""},
      {"microsoft.com", ""},
      {"example.com", ""},
      {"notclaude.ai", ""},
      {"", ""},
      {".", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(Clasificar(c.dominio), c.clase) << c.dominio;
}

// Clasificar looks names up in hash sets; it must say exactly what trying every catalogue
// pattern with Coincide says.
TEST(Clasificar, IgualQueProbarCadaPatron) {
  auto lista = [](std::span<const std::string_view> c) {
    return std::vector<std::string>(c.begin(), c.end());
  };
  const auto api = lista(CatalogoAPI());
  const auto web = lista(CatalogoWeb());
  std::vector<std::string> nombres;
  for (const auto& e : api) nombres.insert(nombres.end(), {e, "x." + e, "WWW." + e + ".", "x" + e});
  for (const auto& e : web) nombres.insert(nombres.end(), {e, "a.b." + e, "www.www." + e, e + ".x"});
  for (const auto& n : nombres) {
    std::string_view esperada = EnLista(n, api) ? kClaseAPI : EnLista(n, web) ? kClaseWeb : "";
    EXPECT_EQ(Clasificar(n), esperada) << n;
  }
}

}  // namespace
}  // namespace qvl::catalogo
