// Redaction of the text of one office part: joining across runs and paragraphs, mapping
// findings back onto the elements, and writing the part back.
#include "documentos/oficina.h"

#include <gtest/gtest.h>

namespace qvl::documentos {
namespace {

using detectar::Hallazgo;

// Finds every occurrence of the given literals, as type "dni" / name "DNI/NIE", and keeps
// the joined text it was given, so the mapping can be checked without the real rules.
struct Literales {
  explicit Literales(std::vector<std::string> b = {}) : buscar(std::move(b)) {}
  // Literals are searched in this order. Each must be non-empty: find would return the same
  // position for ever for an empty one.
  std::vector<std::string> buscar;
  // Overwritten on each call, so it holds the joined text of the latest one. It stays empty until
  // the analyser has run.
  std::string visto;
  // The returned function captures this, so the Literales object has to outlive every use of it.
  Analizador fn() {
    return [this](std::string_view t) {
      visto = std::string(t);
      std::vector<Hallazgo> v;
      // The search resumes after the end of each match, so matches of the same literal never
      // overlap. Positions are byte offsets in the joined text, end exclusive.
      for (const auto& b : buscar)
        for (size_t p = t.find(b); p != t.npos; p = t.find(b, p + b.size()))
          v.push_back({"dni", "DNI/NIE", static_cast<int64_t>(p), static_cast<int64_t>(p + b.size())});
      // Literals are searched one after another, so their matches must be put in order of position
      // here.
      std::sort(v.begin(), v.end(), [](auto& x, auto& y) { return x.Inicio < y.Inicio; });
      return v;
    };
  }
};

// A separator receives the markup between two consecutive text elements and answers whether a line
// break joins them in the text given to detection.
TEST(OficinaSeparadores, Reglas) {
  struct Caso {
    Separador sep;
    std::string_view entre;
    bool salto;
  };
  // The false rows matter as much as the true ones: a run boundary must not split a value, and
  // w:pPr must not be taken for a paragraph just because its name starts with w:p.
  const Caso casos[] = {
      {sepDocx, "</w:t></w:r></w:p><w:p><w:r><w:t>", true},
      {sepDocx, "</w:t><w:br/><w:t>", true},
      {sepDocx, "</w:t><w:br w:type=\"page\"/><w:t>", true},
      {sepDocx, "</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>", false},
      {sepDocx, "</w:t><w:pPr/><w:t>", false},
      {sepXlsx, "</t></si><si><t>", true},
      {sepXlsx, "</t></r><r><t>", false},
      {sepCelda, "</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>", true},
      {sepCelda, "</t></is><t>", true},
      {sepCelda, "</t></r><r><t>", false},
      {sepComentario, "</t></r></text></comment><comment ref=\"A2\"><text><r><t>", true},
      {sepComentario, "</text></threadedComment><threadedComment><text>", true},
      {sepComentario, "</t></r><r><t>", false},
  };
  for (const auto& c : casos) EXPECT_EQ(c.sep(c.entre), c.salto) << c.entre;
}

TEST(OficinaParte, UneRunsSinEspacioYParrafosConSalto) {
  Literales l;
  const std::string doc =
      "<w:p><w:r><w:t>A</w:t></w:r><w:r><w:t>B</w:t></w:r></w:p><w:p><w:r><w:t>C</w:t></w:r>"
      "<w:r><w:br/><w:t>D</w:t></w:r><w:r><w:t xml:space=\"preserve\"/><w:t>E</w:t></w:r></w:p>";
  auto r = redactarParte(doc, "w:t", sepDocx, l.fn());
  // A and B are in runs of one paragraph and touch; the new paragraph puts a break before C and
  // w:br one before D. The self-closed w:t between D and E adds neither text nor a break.
  EXPECT_EQ(l.visto, "AB\nC\nDE");
  EXPECT_EQ(r.xml, doc);
  EXPECT_TRUE(r.desglose.empty());
}

TEST(OficinaParte, HallazgoRepartidoEntreElementos) {
  // The pieces 1234, 56 and 78Z only form this literal once the three runs are joined without a
  // gap.
  Literales l({"12345678Z"});
  // Value split over three runs with different formatting, in the middle of a run's text.
  const std::string doc =
      "<w:p><w:r><w:t>Mi DNI es 1234</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>56</w:t></w:r>"
      "<w:r><w:t>78Z y nada más</w:t></w:r></w:p>";
  auto r = redactarParte(doc, "w:t", sepDocx, l.fn());
  // The finding covers bytes 10 to 19 of the joined text. The marker goes where it starts, the
  // middle element is left empty, and the last one keeps what follows the value. Run formatting is
  // untouched.
  EXPECT_EQ(r.xml,
            "<w:p><w:r><w:t>Mi DNI es [DNI OCULTO]</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t></w:t>"
            "</w:r><w:r><w:t> y nada más</w:t></w:r></w:p>");
  // One finding counts once, however many elements it touches.
  EXPECT_EQ(r.desglose, (Desglose{{"DNI/NIE", 1}}));
}

TEST(OficinaParte, HallazgoQueCruzaUnSeparador) {
  // The joined text is "aX\nYb", so the finding covers bytes 1 to 4 and byte 2 is the line break,
  // which belongs to no element.
  Literales l({"X\nY"});
  const std::string doc = "<w:p><w:t>aX</w:t></w:p><w:p><w:t>Yb</w:t></w:p>";
  auto r = redactarParte(doc, "w:t", sepDocx, l.fn());
  // No line break is ever written; the elements stay.
  EXPECT_EQ(r.xml, "<w:p><w:t>a[DNI OCULTO]</w:t></w:p><w:p><w:t>b</w:t></w:p>");
}

TEST(OficinaParte, SinHallazgosLaParteQuedaIntacta) {
  Literales l({"nada"});
  const std::string doc = "<w:t>&quot;x&apos; &amp; &#65; &lt;</w:t><w:t>\r</w:t>";
  auto r = redactarParte(doc, "w:t", sepDocx, l.fn());
  // Detection gets decoded text even though the part is then returned as it came in. Decoding and
  // escaping again would not give the same bytes, because &quot; and &#65; would come back as
  // plain characters.
  EXPECT_EQ(l.visto, "\"x' & A <\r");
  EXPECT_EQ(r.xml, doc);
  // With no w:t element at all there is nothing to join, and the part is returned as is.
  EXPECT_EQ(redactarParte("<w:p>sin texto</w:p>", "w:t", sepDocx, l.fn()).xml, "<w:p>sin texto</w:p>");
}

TEST(OficinaParte, ConHallazgosTodoSeReescribeEscapado) {
  // The literal is only found after decoding, since &#83; is the S of SECRETO. The first element
  // holds no finding, yet it is rewritten too.
  Literales l({"SECRETO"});
  const std::string doc =
      "<w:t>&quot;x&apos; &amp;amp; &lt;b&gt;</w:t><w:t>&#83;ECRETO &#8364;</w:t>";
  auto r = redactarParte(doc, "w:t", sepDocx, l.fn());
  // Quotes and numeric references come back as plain characters; &, <, > as entities.
  EXPECT_EQ(r.xml, "<w:t>\"x' &amp;amp; &lt;b&gt;</w:t><w:t>[DNI OCULTO] €</w:t>");
}

TEST(OficinaParte, ElementoAutocerradoNoCapturaMarcado) {
  // If the self-closed w:t were read as an opening tag, its content would run up to the closing
  // tag of the second run, and the markup in between would be treated as text and lost.
  Literales l({"SECRETO"});
  const std::string doc =
      "<w:r><w:t xml:space=\"preserve\"/></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>SECRETO</w:t></w:r>";
  auto r = redactarParte(doc, "w:t", sepDocx, l.fn());
  EXPECT_EQ(r.xml,
            "<w:r><w:t xml:space=\"preserve\"/></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>[DNI OCULTO]</w:t></w:r>");
}

TEST(OficinaParte, HallazgosFueraDeRangoNoRompenNada) {
  const std::string doc = "<t>abc</t><t>def</t>";
  // The joined text is "abcdef", 6 bytes, with no break between the elements. -5..1 is clipped to
  // 0..1 and hides a; 4..1000 is clipped to 4..6 and hides ef; 2..1 ends before it starts and
  // 100..200 lies past the end, so neither replaces anything.
  const std::vector<Hallazgo> raros = {
      {"dni", "DNI/NIE", -5, 1}, {"x", "X", 2, 1}, {"y", "Y", 4, 1000}, {"z", "Z", 100, 200}};
  auto r = redactarParte(doc, "t", sepXlsx, [&](std::string_view) { return raros; });
  EXPECT_EQ(r.xml, "<t>[DNI OCULTO]bc</t><t>d[Y OCULTO]</t>");
  // Every finding counts, also those that replaced nothing.
  EXPECT_EQ(r.desglose, (Desglose{{"DNI/NIE", 1}, {"X", 1}, {"Y", 1}, {"Z", 1}}));
}

// ---- with the detection rules ------------------------------------------------------------

TEST(OficinaParteDeteccion, FraseDivididaEnRuns) {
  // The health term is cut as "diab" and "etes", so neither run contains it whole.
  const std::string doc =
      "<w:body><w:p><w:r><w:t xml:space=\"preserve\">El paciente tiene diab</w:t></w:r>"
      "<w:r><w:rPr><w:b/></w:rPr><w:t>etes tipo 2</w:t></w:r></w:p></w:body>";
  auto r = redactarParte(doc, "w:t", sepDocx);
  EXPECT_EQ(r.xml,
            "<w:body><w:p><w:r><w:t xml:space=\"preserve\">El paciente tiene [SALUD OCULTO]</w:t></w:r>"
            "<w:r><w:rPr><w:b/></w:rPr><w:t> tipo 2</w:t></w:r></w:p></w:body>");
  EXPECT_EQ(r.desglose, (Desglose{{"Datos de salud", 1}}));
}

TEST(OficinaParteDeteccion, DesplazamientosEnBytes) {
  // «ñ» takes two bytes: a character-based mapping would cut the marker one byte off.
  const std::string doc =
      "<c><is><t>Señor Muñoz ana.garcia@example.com fin</t></is></c>"
      "<c><is><t>ñ</t></is></c><c><is><t>luis@example.org</t></is></c>";
  // The first address starts at byte 14 but at character 12, because two ñ come before it. The ñ
  // in the cell between shifts the second address further.
  auto r = redactarParte(doc, "t", sepCelda);
  EXPECT_EQ(r.xml,
            "<c><is><t>Señor Muñoz [EMAIL OCULTO] fin</t></is></c>"
            "<c><is><t>ñ</t></is></c><c><is><t>[EMAIL OCULTO]</t></is></c>");
  // Findings that share a name are added up under one entry.
  EXPECT_EQ(r.desglose, (Desglose{{"Correo electrónico", 2}}));
}

TEST(OficinaParteDeteccion, ValorEscritoConReferenciasNumericas) {
  const std::string doc = "<t>DNI &#49;2345678Z</t>";
  // The raw markup never contains the whole number, as its first digit is written &#49;. The rules
  // can only match it in the decoded text.
  auto r = redactarParte(doc, "t", sepCelda);
  EXPECT_EQ(r.xml, "<t>DNI [DNI OCULTO]</t>");
}

}  // namespace
}  // namespace qvl::documentos
