// Entities, the element scanner and the attribute/content rewrites of office parts.
#include "documentos/oficina.h"

#include <gtest/gtest.h>

namespace qvl::documentos {
namespace {

TEST(OficinaEntidades, DecodificaEnUnaPasada) {
  struct Caso {
    std::string_view entrada, esperado;
  };
  const Caso casos[] = {
      {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
      {"&amp;lt;", "&lt;"},          // decoded text is not scanned again
      {"&#65;&#x42;&#241;", "ABñ"},  // numeric references reach detection decoded
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#0065;", "A"},
      // Not XML characters, or malformed: left as written.
      {"&#0;", "&#0;"}, {"&#xD800;", "&#xD800;"}, {"&#x110000;", "&#x110000;"},
      {"&#99999999999999999999;", "&#99999999999999999999;"},
      {"&#;", "&#;"}, {"&#x;", "&#x;"}, {"&#X41;", "&#X41;"}, {"&#12", "&#12"},
      {"&nbsp;", "&nbsp;"}, {"a & b", "a & b"}, {"&", "&"}, {"&lt", "&lt"},
  };
  for (const auto& c : casos) EXPECT_EQ(desescaparXML(c.entrada), c.esperado) << c.entrada;
}

TEST(OficinaEntidades, EscapaSoloLoNecesario) {
  EXPECT_EQ(escaparXML("a&b<c>\"d'"), "a&amp;b&lt;c&gt;\"d'");
  // A raw carriage return would be read back as a line feed.
  EXPECT_EQ(escaparXML("x\ry"), "x&#13;y");
  EXPECT_EQ(desescaparXML(escaparXML("&#13; & \r <")), "&#13; & \r <");
}

// The contents found by the scanner, which must agree with the element pattern everywhere.
std::vector<std::string> contenidos(std::string_view xml, std::string_view nombre) {
  std::vector<std::string> v, patron;
  for (const auto& e : buscarElementos(xml, nombre))
    v.emplace_back(xml.substr(static_cast<size_t>(e.a), static_cast<size_t>(e.b - e.a)));
  for (const auto& e : buscarElementosPatron(xml, nombre))
    patron.emplace_back(xml.substr(static_cast<size_t>(e.a), static_cast<size_t>(e.b - e.a)));
  EXPECT_EQ(v, patron) << xml;
  return v;
}

TEST(OficinaElementos, ReconoceSoloElElementoExacto) {
  using V = std::vector<std::string>;
  EXPECT_EQ(contenidos("<w:t>a</w:t><w:tab/><w:tbl><w:t xml:space=\"preserve\"> b </w:t></w:tbl>",
                       "w:t"),
            (V{"a", " b "}));
  // Opening tag with any ASCII blank before the attributes; content across lines.
  EXPECT_EQ(contenidos("<t\n>x\ny</t><t\tr=\"1\">z</t><tableParts count=\"1\"/>", "t"),
            (V{"x\ny", "z"}));
  // Self-closing elements, with or without attributes, never pair with a later closing tag.
  EXPECT_EQ(contenidos("<w:t/><w:t xml:space=\"preserve\"/><w:r><w:t>ok</w:t>", "w:t"),
            (V{"ok"}));
  // Shortest content: the first closing tag ends the element.
  EXPECT_EQ(contenidos("<t>a</t>b</t>", "t"), (V{"a"}));
  EXPECT_EQ(contenidos("<t></t>", "t"), (V{""}));
  EXPECT_TRUE(contenidos("<t>sin cierre", "t").empty());
  EXPECT_TRUE(contenidos("<x:t>a</x:t>", "t").empty());
  // A stray invalid byte does not hide an element.
  EXPECT_EQ(contenidos("<t>\xff\xfe</t>", "t"), (V{"\xff\xfe"}));
  // Opening tags that end oddly or never.
  EXPECT_EQ(contenidos("<t a=\"/\"><t b/>x</t>", "t"), (V{"<t b/>x"}));
  EXPECT_EQ(contenidos("<t />y</t><t\f>z</t>", "t"), (V{"z"}));
  EXPECT_EQ(contenidos("<t\v>a</t><t >b</t><t", "t"), (V{"b"}));
  EXPECT_TRUE(contenidos("<t x=\"1\"", "t").empty());
  EXPECT_TRUE(contenidos("<t></t", "t").empty());
}

TEST(OficinaElementos, VaciarNodosConservaEtiquetas) {
  const std::string core =
      "<cp:coreProperties><dc:creator xmlns:x=\"1\">Ana</dc:creator><dc:title/>"
      "<dc:creator>Luis\nGarcía</dc:creator></cp:coreProperties>";
  EXPECT_EQ(vaciarNodos(core, "dc:creator"),
            "<cp:coreProperties><dc:creator xmlns:x=\"1\"></dc:creator><dc:title/>"
            "<dc:creator></dc:creator></cp:coreProperties>");
  EXPECT_EQ(vaciarNodos(core, "dc:title"), core);
  EXPECT_EQ(vaciarNodosCon("<author>Ana</author><authors><author>B</author></authors>", "author",
                           "Autor"),
            "<author>Autor</author><authors><author>Autor</author></authors>");
  // Names are literal, not patterns.
  EXPECT_EQ(vaciarNodos("<a.b>x</a.b><axb>y</axb>", "a.b"), "<a.b></a.b><axb>y</axb>");
}

TEST(OficinaAtributos, AnonimizaConComillasDobles) {
  struct Caso {
    std::string_view entrada, esperado;
  };
  const Caso casos[] = {
      {"<w:comment w:id=\"0\" w:author='Ana' w:initials=\"AG\">",
       "<w:comment w:id=\"0\" w:author=\"Autor\" w:initials=\"A\">"},
      {"<w:ins w:author=\"O'Brien\"/>", "<w:ins w:author=\"Autor\"/>"},
      // Blanks around "=" are not matched; neither is a prefix of another attribute.
      {"<w:del w:author = \"Ana\"/>", "<w:del w:author = \"Ana\"/>"},
      {"<x xw:author=\"Ana\" w:authorX=\"B\"/>", "<x xw:author=\"Ana\" w:authorX=\"B\"/>"},
      {"<w15:person w15:author=\"Ana\"\nw:author=\"B\">", "<w15:person w15:author=\"Autor\"\nw:author=\"Autor\">"},
  };
  for (const auto& c : casos) EXPECT_EQ(anonimizarAutores(c.entrada), c.esperado) << c.entrada;
  EXPECT_EQ(anonimizarAtributo("<person displayName=\"Ana G\" id=\"{1}\"/>", "displayName", "Autor"),
            "<person displayName=\"Autor\" id=\"{1}\"/>");
}

TEST(OficinaAtributos, LimpiaPropiedadesDelDocumento) {
  const std::string core =
      "<cp:coreProperties><dc:title>Nómina</dc:title><dc:subject>S</dc:subject>"
      "<dc:creator>Ana</dc:creator><cp:keywords>k</cp:keywords><dc:description>d"
      "</dc:description><cp:lastModifiedBy>Luis</cp:lastModifiedBy><cp:category>c</cp:category>"
      "<cp:contentStatus>x</cp:contentStatus><cp:revision>3</cp:revision>"
      "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-01-01T00:00:00Z</dcterms:created>"
      "</cp:coreProperties>";
  EXPECT_EQ(limpiarPropiedades(core),
            "<cp:coreProperties><dc:title></dc:title><dc:subject></dc:subject>"
            "<dc:creator></dc:creator><cp:keywords></cp:keywords><dc:description>"
            "</dc:description><cp:lastModifiedBy></cp:lastModifiedBy><cp:category></cp:category>"
            "<cp:contentStatus></cp:contentStatus><cp:revision>3</cp:revision>"
            "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-01-01T00:00:00Z</dcterms:created>"
            "</cp:coreProperties>");
  const std::string app =
      "<Properties><Company>ACME</Company><Manager>M</Manager><HyperlinkBase>h</HyperlinkBase>"
      "<Pages>1</Pages><TitlesOfParts><vt:vector><vt:lpwstr>Hoja de Ana</vt:lpwstr></vt:vector>"
      "</TitlesOfParts></Properties>";
  EXPECT_EQ(limpiarPropiedades(app),
            "<Properties><Company></Company><Manager></Manager><HyperlinkBase></HyperlinkBase>"
            "<Pages>1</Pages><TitlesOfParts><vt:vector><vt:lpwstr></vt:lpwstr></vt:vector>"
            "</TitlesOfParts></Properties>");
}

}  // namespace
}  // namespace qvl::documentos
