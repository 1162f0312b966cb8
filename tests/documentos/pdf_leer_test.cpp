// Text extraction from PDF: the content scanner, strings, WinAnsi and inflate, then fonts'
// character maps, word gaps, filters and baselines on small hand-made files.
#include "documentos/documentos.h"
#include "documentos/pdf.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace qvl::documentos {
namespace {

std::string comprimir(std::string_view s, int nivel = 6) {
  uLongf n = compressBound(static_cast<uLong>(s.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()),
            static_cast<uLong>(s.size()), nivel);
  out.resize(n);
  return out;
}

// A well-formed PDF (offsets in its xref table are right) from object bodies numbered from 1.
std::string pdfDe(const std::vector<std::string>& objetos) {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> off;
  for (size_t i = 0; i < objetos.size(); ++i) {
    off.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objetos[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objetos.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : off) {
    char e[32];
    std::snprintf(e, sizeof e, "%010zu 00000 n \n", o);
    out += e;
  }
  out += "trailer\n<< /Size " + std::to_string(objetos.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string flujo(std::string_view dicc, std::string_view datos) {
  return "<< " + std::string(dicc) + " /Length " + std::to_string(datos.size()) + " >>\nstream\n" +
         std::string(datos) + "\nendstream";
}

// One page (object 3) whose content is object 4 and whose font /F1 is object 5.
std::string paginaCon(std::string_view contenido, std::string_view fuente,
                      std::vector<std::string> extra = {}, std::string_view filtro = "") {
  std::vector<std::string> o = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> "
      "/XObject << /Im1 6 0 R >> >> /Contents 4 0 R >>",
      flujo(filtro, contenido),
      std::string(fuente)};
  for (auto& e : extra) o.push_back(std::move(e));
  return pdfDe(o);
}

const char* kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// ---- the scanner over collected content ----

struct Caso {
  const char* nombre;
  std::string contenido;
  std::string esperado;
};

TEST(ExtraerTexto, EjemplosDelEscaner) {
  const std::vector<Caso> casos = {
      {"un Tj", "BT /F1 12 Tf 72 712 Td (Hola) Tj ET", "Hola"},
      {"dos lineas", "BT 72 712 Td (Uno) Tj 0 -14 Td (Dos) Tj ET", "Uno\nDos"},
      {"dos objetos", "BT 72 712 Td (A) Tj ET BT 72 700 Td (B) Tj ET", "A\n\nB"},
      {"TJ con ajuste pequeno", "BT [(Hel) -250 (lo)] TJ ET", "Hello"},
      {"parentesis escapados", "BT (a\\(b\\)c) Tj ET", "a(b)c"},
      {"parentesis anidados", "BT (a(b)c) Tj ET", "a(b)c"},
      {"octal", "BT (\\101\\102) Tj ET", "AB"},
      {"octal modulo 256 y corto", "BT (\\501\\7x) Tj ET", "A\x07x"},
      {"barra doble", "BT (a\\\\b) Tj ET", "a\\b"},
      {"escapes con letra", "BT (a\\tb\\qc) Tj ET", "a\tbqc"},
      {"hex", "BT <48 65 6C6C 6F> Tj ET", "Hello"},
      {"hex impar", "BT <417> Tj ET", "Ap"},
      {"diccionario de marcas", "BT /P <</MCID 0>> BDC (x) Tj EMC ET", "x"},
      {"WinAnsi", "BT (\x80\x92\xE9\x81) Tj ET", "\u20AC\u2019\u00E9\xC2\x81"},
      {"fuera de un objeto de texto", "(Hola) Tj <48> Tj", ""},
      {"apostrofo termina tras su cadena", "BT (a) ' (b) \" (c) Tj ET", "a\nb\nc"},
      {"T* fuera de BT no hace nada", "T* BT (a) Tj T* (b) Tj ET", "a\nb"},
      {"BT descarta lo pendiente", "BT (a) Tj BT (b) Tj ET", "b"},
      {"literal sin cerrar", "BT (abc", "abc"},
      {"hex sin cerrar", "BT <4142", "AB"},
      {"barra final", "BT (a\\", "a\\"},
      // Strings longer than a machine word, with the delimiter, escape or nesting on either
      // side of a word boundary.
      {"larga", "BT (abcdefghijklmnopqrstu) Tj ET", "abcdefghijklmnopqrstu"},
      {"larga con escape", "BT (abcdefg\\)hijklmnop) Tj ET", "abcdefg)hijklmnop"},
      {"larga anidada", "BT (abcdefgh(ij)klmnopq) Tj ET", "abcdefgh(ij)klmnopq"},
      {"larga con byte alto", "BT (abcdefghijklmn\xE9) Tj ET", "abcdefghijklmn\u00E9"},
      {"larga acaba en barra doble", "BT (abcdefghijklmnopq\\\\) Tj ET", "abcdefghijklmnopq\\"},
      {"larga anidada sin cerrar", "BT (abcdefghijklmnopq(rs)", "abcdefghijklmnopq(rs)"},
  };
  for (const Caso& c : casos) EXPECT_EQ(extraerTexto(c.contenido), c.esperado) << c.nombre;
}

TEST(ExtraerTexto, ArreglosDeTJ) {
  // The strings and numbers of a TJ array are read in a loop of their own that gathers the
  // line in a block; whatever it meets, the text and its order are those of the general scanner.
  std::string muchas = "BT [", esperadoMuchas;
  for (int i = 0; i < 300; ++i) muchas += "(abc" + std::to_string(i % 10) + ") ", esperadoMuchas += "abc" + std::to_string(i % 10);
  const std::string larga(700, 'x');
  // Accented strings are written to the block as UTF-8, up to three bytes for one: enough of
  // them fill it many times over, and one long string of them cannot fit in it at all.
  std::string acentos = "BT [", esperadoAcentos;
  for (int i = 0; i < 300; ++i) acentos += "(\x80\xE9" "a\x81) -12 ", esperadoAcentos += "\u20AC\u00E9" "a\xC2\x81";
  std::string euros;
  for (int i = 0; i < 500; ++i) euros += "\u20AC";
  const std::vector<Caso> casos = {
      {"longitudes junto a una palabra", "BT [(abcdefg)(abcdefgh) (abcdefghi)(a)()] TJ ET", "abcdefgabcdefghabcdefghia"},
      {"cadenas de otra clase entre las llanas",
       "BT [(ab) (c\\)d) (e\xE9) (f(g)h) <69> (jk)] TJ ET", "abc)de\u00E9f(g)hijk"},
      {"mas texto que el bloque", muchas + "] TJ ET", esperadoMuchas},
      {"cadena de mas de medio bloque", "BT [(a) (" + larga + ") (b)] TJ ET", "a" + larga + "b"},
      {"arreglo dentro de arreglo", "BT [(a) [(b)] (c)] TJ ET", "abc"},
      {"hueco al principio de la primera linea", "BT [-400 (a)] TJ ET", "a"},
      {"numeros mal formados y largos",
       "BT [(a) -299.99 (b) -300.0 (c) --400 (d) -1234567890123456 (e) 1.2.3 (f) -.5 (g)] TJ ET", "ab cd efg"},
      // Near the end of the content numbers and strings are read without looking past it.
      {"numero al final", "BT [(a) -400 (b) -400", "a b"},
      {"cadena sin cerrar al final", "BT [(a) (bcdefghijklm", "abcdefghijklm"},
      {"cadena con byte alto al final", "BT [(a) (b\xE9", "ab\u00E9"},
      {"bytes altos en todo el bloque", acentos + "] TJ ET", esperadoAcentos},
      {"bytes altos que no caben en el bloque", "BT [(a) (" + std::string(500, '\x80') + ")] TJ ET", "a" + euros},
      {"byte alto antes de un escape o un parentesis",
       "BT [(\xE9\\)a) -12 (\xF1(b)) (c\xFA)(\xE1)] TJ ET", "\u00E9)a\u00F1(b)c\u00FA\u00E1"},
      {"byte alto tras el cierre", "BT [(ab)\xE9 (c)] TJ ET", "abc"},
      // Short strings are compared sixteen bytes at a time: closing on either side of that,
      // and delimiters past the close within it.
      {"cierre a los quince, dieciseis y diecisiete bytes",
       "BT [(abcdefghijklmno) -12 (abcdefghijklmnop) -12 (abcdefghijklmnopq)] TJ ET",
       "abcdefghijklmnoabcdefghijklmnopabcdefghijklmnopq"},
      {"escape y anidamiento tras el cierre", "BT [(ab) -12 (c\\)d) -12 (e) -12 (f(g)h)] TJ ET", "abc)def(g)h"},
      // Kerning numbers of up to three digits are read without a loop; the word gap is the same.
      {"numeros cortos y huecos", "BT [(a) -300 (b) -299 (c) -0 (d) -1000 (e) 7 (f) -12(g) -12\n(h) +5 (i)] TJ ET",
       "a bcd efghi"},
  };
  for (const Caso& c : casos) EXPECT_EQ(extraerTexto(c.contenido), c.esperado) << c.nombre;
  // The numbers of an array stay operands of the operator after it, as any other number.
  EXPECT_EQ(extraerTexto("BT 0 700 Td (a) Tj [0] 0 Td (b) Tj ET"), "ab");
  EXPECT_EQ(extraerTexto("BT 0 700 Td (a) Tj [(x) 0] -9 Td (b) Tj ET"), "ax\nb");
  EXPECT_EQ(extraerTexto("BT 0 700 Td (a) Tj [(x) -5 (y) 0 -9] Td (b) Tj ET"), "axy\nb");
}

TEST(Cadenas, PosicionTrasLaCadena) {
  EXPECT_EQ(leerLiteral("x(a(b)c)y", 1).siguiente, 8u);
  EXPECT_EQ(leerLiteral("(abc", 0).siguiente, 4u);
  EXPECT_EQ(leerHex("<41>z", 0).siguiente, 4u);
  EXPECT_EQ(leerHex("<41", 0).siguiente, 3u);
  EXPECT_EQ(leerHex("<4 1 g>", 0).bytes, "A");
}

TEST(IndiceDesde, Limites) {
  EXPECT_EQ(indiceDesde("abcabc", "bc", -5), 1);
  EXPECT_EQ(indiceDesde("abcabc", "bc", 2), 4);
  EXPECT_EQ(indiceDesde("abcabc", "bc", 6), -1);
  EXPECT_EQ(indiceDesde("abcabc", "zz", 0), -1);
}

TEST(AUTF8, TablaWinAnsiCompleta) {
  // The 27 bytes the encoding defines in 0x80-0x9F, and the five it leaves as they are.
  int definidos = 0;
  for (int b = 0x80; b <= 0x9F; ++b) definidos += winAnsiPunto(static_cast<unsigned char>(b)) != static_cast<uint32_t>(b);
  EXPECT_EQ(definidos, 27);
  for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(winAnsiPunto(static_cast<unsigned char>(b)), static_cast<uint32_t>(b));
  EXPECT_EQ(winAnsiPunto(0x9F), 0x178u);
  EXPECT_EQ(aUTF8("\xFE\xFF"), "\u00FE\u00FF");  // no byte-order mark handling
}

// ---- inflate and stream gathering ----

TEST(Inflar, CabeceraTruncadoYDiccionario) {
  const std::string texto(100000, 'x');
  const std::string z = comprimir(texto);
  ASSERT_EQ(inflar(z).value_or(""), texto);
  // Truncated data keeps what came out before the end.
  auto parcial = inflar(std::string_view(z).substr(0, z.size() / 2));
  ASSERT_TRUE(parcial.has_value());
  EXPECT_GT(parcial->size(), 0u);
  EXPECT_EQ(*parcial, texto.substr(0, parcial->size()));
  // A bad checksum still gives the data.
  std::string malSuma = z;
  malSuma.back() ^= 0x55;
  EXPECT_EQ(inflar(malSuma).value_or(""), texto);
  EXPECT_FALSE(inflar("BT (a) Tj ET").has_value());
  EXPECT_FALSE(inflar("").has_value());
  EXPECT_FALSE(inflar("\x78").has_value());
  // FDICT set (0x78 0xBB passes the header check) : a preset dictionary is refused.
  EXPECT_FALSE(inflar(std::string("\x78\xBB\x00\x00\x00\x01\x01", 7)).has_value());
  EXPECT_FALSE(inflar(comprimir("")).has_value());  // nothing came out
}

TEST(Inflar, UnInfladorParaVariosFlujos) {
  // One state and one buffer across streams give each stream what a fresh reading gives,
  // whatever the stream before it left behind.
  const std::string grande = comprimir(std::string(200000, 'g'));
  const std::string corta = comprimir("BT (c) Tj ET");
  const std::vector<std::string> flujos = {grande, "no zlib", grande.substr(0, grande.size() / 3), corta,
                                           std::string("\x78\x9C\xFF\xFF", 4), corta};
  Inflador inf;
  std::string bufer;
  for (const std::string& f : flujos) {
    const auto r = inf.inflar(f, bufer);
    const auto esperado = inflar(f);
    ASSERT_EQ(r.has_value(), esperado.has_value());
    if (r) {
      EXPECT_EQ(*r, *esperado);
    }
  }
}

TEST(Inflar, PresupuestoDeTodoElDocumento) {
  // One allowance for every stream: the stream that reaches it is cut there, and the ones
  // after it give nothing.
  const std::string z = comprimir(std::string(3000, 'a'));
  Inflador inf(5000);
  std::string bufer;
  EXPECT_EQ(inf.inflar(z, bufer).value_or("").size(), 3000u);
  EXPECT_EQ(inf.inflar(z, bufer).value_or("").size(), 2000u);
  EXPECT_FALSE(inf.inflar(z, bufer).has_value());
  EXPECT_EQ(inf.queda(), 0u);
}

TEST(LeerPDF, TextoEnProporcionAlFichero) {
  // A small file whose one page inflates to 24 MiB of shown strings: the text kept stops at
  // limiteTextoPDF of the file's size, far below what the stream holds.
  std::string linea = "BT /F1 9 Tf 40 800 Td (DNI 12345678Z y mas texto) Tj ET\n";
  std::string contenido;
  while (contenido.size() < (size_t{24} << 20)) contenido += linea;
  const std::string pdf = paginaCon(comprimir(contenido, 9), kHelvetica, {}, "/Filter /FlateDecode");
  ASSERT_LT(pdf.size(), size_t{1} << 20);
  const std::string texto = LeerPDF(pdf);
  EXPECT_GT(texto.size(), size_t{3} << 20);
  EXPECT_LE(texto.size(), limiteTextoPDF(pdf.size()) + linea.size());
  EXPECT_EQ(texto.substr(0, 27), "DNI 12345678Z y mas texto\n\n");

  const struct {
    size_t tamano, limite;
  } casos[] = {{0, size_t{4} << 20}, {1000, (size_t{4} << 20) + 4000},
               {size_t{3} << 20, size_t{16} << 20}, {size_t{15} << 20, kLimitePDF},
               {size_t{25} << 20, kLimitePDF}, {SIZE_MAX, kLimitePDF}};
  for (const auto& c : casos) EXPECT_EQ(limiteTextoPDF(c.tamano), c.limite) << c.tamano;
}

TEST(Inflar, SalidaLimitada) {
  const std::string bomba = comprimir(std::string(kLimitePDF + 1000, '\0'), 9);
  auto r = inflar(bomba);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), kLimitePDF);
}

// ---- LeerPDF on whole files ----

TEST(LeerPDF, ContenidoComprimidoYSinComprimir) {
  const std::string contenido = "BT /F1 12 Tf 72 712 Td (Hola) Tj 0 -14 Td (mundo \\351) Tj ET";
  EXPECT_EQ(LeerPDF(paginaCon(contenido, kHelvetica)), "Hola\nmundo \u00E9");
  EXPECT_EQ(LeerPDF(paginaCon(comprimir(contenido), kHelvetica, {}, "/Filter /FlateDecode")),
            "Hola\nmundo \u00E9");
  // Bare streams with no object around them read as well.
  EXPECT_EQ(LeerPDF("stream\r\nBT (x) Tj ET\r\nendstream"), "x");
  EXPECT_EQ(LeerPDF(""), "");
  EXPECT_EQ(LeerPDF("%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj"), "");
}

TEST(LeerPDF, PaginasEnOrdenDelArbol) {
  // Page 2's content is written first in the file; the page tree decides the order.
  const std::string pdf = pdfDe({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [5 0 R 3 0 R] /Count 2 /Resources << /Font << /F1 7 0 R >> >> >>",
      "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
      flujo("", "BT /F1 9 Tf 1 700 Td (segunda) Tj ET"),
      "<< /Type /Page /Parent 2 0 R /Contents [6 0 R] >>",
      flujo("", "BT /F1 9 Tf 1 700 Td (primera) Tj ET"),
      kHelvetica,
  });
  EXPECT_EQ(LeerPDF(pdf), "primera\n\nsegunda");
}

// ---- character maps ----

const char* kMapa2 =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
    "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
    "3 beginbfchar <0003> <0020> <0011> <0044> <0100> <D83DDE00> endbfchar\n"
    "2 beginbfrange <0024> <0026> <0041> <0030> <0031> [<00F1> <00660069>] endbfrange\n"
    "endcmap CMapName currentdict /CMap defineresource pop end end";

TEST(MapaUnicode, CaracteresRangosYSustitutos) {
  auto m = MapaUnicode::Leer(kMapa2);
  ASSERT_TRUE(m);
  std::string s;
  m->decodificar(std::string("\x00\x24\x00\x25\x00\x26\x00\x03\x00\x11\x00\x30\x00\x31\x01\x00\x77\x77", 18), s);
  EXPECT_EQ(s, "ABC D\u00F1fi\U0001F600");  // unknown code 7777 shows nothing
  EXPECT_FALSE(MapaUnicode::Leer("begincmap endcmap"));
  EXPECT_FALSE(MapaUnicode::Leer(""));
}

TEST(MapaUnicode, AnchosMixtosYRangosEnormes) {
  auto m = MapaUnicode::Leer(
      "2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange\n"
      "1 beginbfchar <41> <005A> endbfchar\n"
      "1 beginbfrange <8000> <FFFF> <0061> endbfrange\n"
      "1 beginbfrange <00000000> <FFFFFFFF> <0041> endbfrange");
  ASSERT_TRUE(m);
  std::string s;
  m->decodificar(std::string("\x41\x80\x01\x41\x80", 5), s);
  EXPECT_EQ(s, "ZbZ");  // <8001> is 'a' + 1; the truncated last code shows nothing
}


TEST(LeerPDF, FuenteCompuestaConMapa) {
  // Glyph codes of an Identity-H font only mean something through the map.
  const std::string fuente =
      "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Sans /Encoding /Identity-H "
      "/DescendantFonts [7 0 R] /ToUnicode 6 0 R >>";
  const std::string contenido = "BT /F1 11 Tf 50 700 Td <00240025002600030011> Tj ET";
  const std::string pdf = paginaCon(comprimir(contenido), fuente,
                                    {flujo("/Filter /FlateDecode", comprimir(kMapa2)),
                                     "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+Sans >>"},
                                    "/Filter /FlateDecode");
  EXPECT_EQ(LeerPDF(pdf), "ABC D");
  // Digits split by white space, and a code left incomplete by the string's end.
  const std::string partidos = paginaCon("BT /F1 11 Tf 50 700 Td <0024 00 25\n0026> Tj <002400250> Tj ET", fuente,
                                         {flujo("", kMapa2), "<< /Type /Font /Subtype /CIDFontType2 >>"});
  EXPECT_EQ(LeerPDF(partidos), "ABCAB");
  // The same codes without the map are glyph numbers, not text: nothing was read.
  const std::string sinMapa = paginaCon(contenido, "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>");
  EXPECT_EQ(LeerPDF(sinMapa), "");
}

TEST(LeerPDF, CodigosHexEnArreglos) {
  // Codes are remembered by their digits as written: the same code in other letter case, a
  // code met again after a group that is not one, and a string that runs to the content's end.
  const std::string mapa =
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "2 beginbfchar <00AB> <005A> <0100> <00F1> endbfchar";
  const std::string fuente = "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /ToUnicode 6 0 R >>";
  std::string enes = "<", esperadoEnes;
  for (int i = 0; i < 600; ++i) enes += "0100", esperadoEnes += "\u00F1";
  // Remembered codes are read in runs of sixteen: a new code right after a whole run, and runs
  // that end with the string or the content.
  std::string zetas, esperadoZetas;
  for (int i = 0; i < 16; ++i) zetas += "00AB", esperadoZetas += "Z";
  // Strings of remembered codes, many lines' worth in one array.
  std::string cadenas = "[", esperadoCadenas;
  for (int i = 0; i < 200; ++i) cadenas += "<00AB0100> -12 ", esperadoCadenas += "Z\u00F1";
  const std::vector<Caso> casos = {
      {"mayusculas y minusculas", "[<00AB00ab> -400 <00aB0100>] TJ", "ZZ Z\u00F1"},
      {"grupo que no es codigo", "[<00AB00zz00AB> <00AB>] TJ", "ZZ"},
      {"digitos partidos y codigo incompleto", "[<00 AB\n00AB> <00AB0> <0>] TJ", "ZZZ"},
      {"mas texto que el bloque", "[(x) " + enes + "> (y)] TJ", esperadoEnes},
      {"sin cerrar al final", "[<00AB00AB", "ZZ"},
      {"cierre justo tras un codigo al final", "[<00AB>", "Z"},
      {"codigo nuevo tras una racha", "[<" + zetas + "0100" + zetas + "> <" + zetas + ">] TJ",
       esperadoZetas + "\u00F1" + esperadoZetas + esperadoZetas},
      {"racha hasta el final", "[<" + zetas + zetas, esperadoZetas + esperadoZetas},
      {"mas cadenas que el bloque", cadenas + "] TJ", esperadoCadenas},
  };
  for (const Caso& c : casos) {
    const std::string pdf = paginaCon("BT /F1 9 Tf " + c.contenido, fuente, {flujo("", mapa)});
    EXPECT_EQ(LeerPDF(pdf), c.esperado) << c.nombre;
  }
}

TEST(LeerPDF, MapaDentroDeFlujoDeObjetos) {
  // Font and page dictionaries kept in a compressed object stream, as Word and pdfTeX write.
  const std::string pagina =
      "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>\n";
  std::string cabecera = "3 0 5 " + std::to_string(pagina.size()) + " ";
  const std::string objetos =
      cabecera + pagina + "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /ToUnicode 6 0 R >>";
  std::string pdf = "%PDF-1.5\n"
      "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
      "4 0 obj " + flujo("", "BT /F1 11 Tf <00240025> Tj ET") + " endobj\n"
      "6 0 obj " + flujo("", kMapa2) + " endobj\n"
      "7 0 obj " + flujo("/Type /ObjStm /N 2 /First " + std::to_string(cabecera.size()) + " /Filter /FlateDecode",
                         comprimir(objetos)) + " endobj\n"
      "trailer << /Root 1 0 R >>\n%%EOF";
  EXPECT_EQ(LeerPDF(pdf), "AB");
}

TEST(LeerPDF, RecursosDentroDeFlujoDeObjetosDesdeUnaPaginaDelFichero) {
  // The page is written in the file and its resources sit in an object stream: the stream's
  // objects are read while the page's dictionary is in use, and the page must stay readable
  // (a sanitizer build catches a page left dangling by the objects added behind it). Eight
  // objects in the file, a power of two, so that any growing store of them must move.
  const std::string recursos = "<< /Font << /F1 8 0 R >> >>";
  const std::string cabecera = "5 0 8 " + std::to_string(recursos.size()) + " ";
  const std::string objetos = cabecera + recursos + kHelvetica;
  std::string pdf = "%PDF-1.5\n"
      "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R /Resources 5 0 R /Contents 4 0 R >> endobj\n"
      "4 0 obj " + flujo("", "BT /F1 11 Tf (P\\341gina) Tj ET") + " endobj\n"
      "7 0 obj " + flujo("/Type /ObjStm /N 2 /First " + std::to_string(cabecera.size()) + " /Filter /FlateDecode",
                         comprimir(objetos)) + " endobj\n"
      "9 0 obj null endobj 10 0 obj null endobj 11 0 obj null endobj\n"
      "trailer << /Root 1 0 R >>\n%%EOF";
  EXPECT_EQ(LeerPDF(pdf), "P\u00E1gina");
}

TEST(LeerPDF, DiferenciasDeFuenteSimple) {
  const std::string fuente =
      "<< /Type /Font /Subtype /Type1 /BaseFont /LMRoman10 /Encoding << /Type /Encoding "
      "/Differences [1 /fi /eacute 65 /Z /unknownglyph] >> >>";
  EXPECT_EQ(LeerPDF(paginaCon("BT /F1 10 Tf (\\001ch\\002 AB) Tj ET", fuente)), "fich\u00E9 ZB");
}

// ---- word gaps, filters, images, baselines ----

TEST(LeerPDF, HuecosDePalabraEnTJ) {
  const std::vector<Caso> casos = {
      {"kerning y -250 no separan", "BT [(Hel) -250 (lo) 120 (!)] TJ ET", "Hello!"},
      {"-300 o mas a la derecha separa", "BT [(DNI) -333 (12345678Z)] TJ ET", "DNI 12345678Z"},
      {"-300 exacto", "BT [(a) -300 (b) -1200.5 (c)] TJ ET", "a b c"},
      {"fuera de un arreglo no", "BT (a) Tj -500 0 Td (b) Tj ET", "ab"},
  };
  for (const Caso& c : casos) EXPECT_EQ(LeerPDF(paginaCon(c.contenido, kHelvetica)), c.esperado) << c.nombre;
}

TEST(LeerPDF, FiltrosASCII) {
  const std::string contenido = "BT /F1 9 Tf 10 10 Td (ascii) Tj ET";
  // ASCII85 of the zlib data, as some PDF libraries write by default.
  const auto a85 = [](std::string_view b) {
    std::string out;
    for (size_t i = 0; i < b.size(); i += 4) {
      uint32_t v = 0;
      const size_t n = std::min<size_t>(4, b.size() - i);
      for (size_t k = 0; k < 4; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(b[i + k]) : 0);
      char g[5];
      for (int k = 4; k >= 0; --k) g[k] = static_cast<char>('!' + v % 85), v /= 85;
      if (n == 4 && std::string_view(g, 5) == "!!!!!") out += 'z';
      else out.append(g, n + 1);
    }
    return out + "~>";
  };
  EXPECT_EQ(LeerPDF(paginaCon(a85(comprimir(contenido)), kHelvetica, {}, "/Filter [/ASCII85Decode /FlateDecode]")), "ascii");
  EXPECT_EQ(LeerPDF(paginaCon(a85(contenido), kHelvetica, {}, "/Filter /A85")), "ascii");
  std::string hex;
  for (unsigned char c : contenido) {
    char h[3];
    std::snprintf(h, sizeof h, "%02X", c);
    hex += h;
  }
  EXPECT_EQ(LeerPDF(paginaCon(hex + ">", kHelvetica, {}, "/Filter /ASCIIHexDecode")), "ascii");
  EXPECT_EQ(decodificarASCII85("z!!~>").value_or("?"), std::string(5, '\0'));  // "!!" is one byte
  EXPECT_FALSE(decodificarASCII85("ab{c").has_value());
  EXPECT_EQ(decodificarASCIIHex("4 1 7>").value_or("?"), "Ap");
}

TEST(LeerPDF, ImagenesNuncaSeLeen) {
  // Image data that happens to hold text operators, uncompressed and compressed.
  const std::string trampa = "BT (IMAGEN) Tj ET";
  for (const std::string& cuerpo : {trampa, comprimir(trampa)}) {
    const std::string filtro = cuerpo == trampa ? "" : "/Filter /FlateDecode";
    const std::string pdf = paginaCon("BT /F1 9 Tf 5 5 Td (texto) Tj ET", kHelvetica,
                                      {flujo("/Type /XObject /Subtype /Image /Width 1 /Height 1 " + filtro, cuerpo)});
    EXPECT_EQ(LeerPDF(pdf), "texto");
  }
  // Inline image data inside a content stream is skipped too.
  EXPECT_EQ(LeerPDF(paginaCon("BI /W 1 /H 1 ID BT (no) Tj ET EI BT (si) Tj ET", kHelvetica)), "si");
}

TEST(LeerPDF, FormularioInvocadoConSusFuentes) {
  const std::string pdf = paginaCon("q /Im1 Do Q BT /F1 9 Tf 5 5 Td (pie) Tj ET", kHelvetica,
                                    {flujo("/Type /XObject /Subtype /Form /BBox [0 0 9 9] /Resources << /Font << /F1 5 0 R >> >>",
                                           "BT /F1 9 Tf (formulario) Tj ET /Im1 Do")});
  EXPECT_EQ(LeerPDF(pdf), "formulario\n\npie");  // the form's self-reference is not followed
}

TEST(LeerPDF, MismaLineaBase) {
  const std::vector<Caso> casos = {
      // Runs positioned along one baseline, as browsers write them, stay one line.
      {"Td horizontal", "BT 72 700 Td (1234) Tj 24 0 Td (5678Z) Tj ET", "12345678Z"},
      {"Tm en la misma linea",
       "BT 1 0 0 1 72 700 Tm (12) Tj 1 0 0 1 90 700 Tm (34) Tj 1 0 0 1 72 686 Tm (x) Tj ET", "1234\nx"},
      {"Tm tras Td compara con la linea actual", "BT 1 0 0 1 0 700 Tm (a) Tj 0 -10 Td (b) Tj 1 0 0 1 9 690 Tm (c) Tj ET",
       "a\nbc"},
      // Moves to another baseline end the line as before.
      {"TD hacia abajo y T*", "BT 72 700 Td (a) Tj 0 -12 TD (b) Tj T* (c) Tj ET", "a\nb\nc"},
  };
  for (const Caso& c : casos) EXPECT_EQ(LeerPDF(paginaCon(c.contenido, kHelvetica)), c.esperado) << c.nombre;
}

TEST(LeerPDF, EstructurasHostiles) {
  const std::string pagina = flujo("", "BT (ok) Tj ET");
  const std::vector<std::string> casos = {
      // Object numbers beyond any real file, and an object stream that claims to hold them.
      "9999999999 0 obj << >> endobj 4294967297 0 obj " + pagina + " endobj",
      "1 0 obj " + flujo("/Type /ObjStm /N 1e300 /First 0", "1e300 0 << >>") + " endobj 2 0 obj " + pagina +
          " endobj trailer << /Root 3 0 R >>",
      // References in a cycle, a page tree whose kids include itself, a font that is a reference to itself.
      "1 0 obj << /Pages 2 0 R >> endobj 2 0 obj << /Kids [2 0 R 3 0 R 2 0 R] >> endobj 3 0 obj << /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >> endobj 4 0 obj " + flujo("", "BT /F1 1 Tf (ok) Tj ET") +
          " endobj 5 0 obj 6 0 R endobj 6 0 obj 5 0 R endobj trailer << /Root 1 0 R >>",
      // Dictionaries and arrays nested far deeper than any real file, never closed.
      "1 0 obj " + std::string(100000, '[') + " endobj 2 0 obj " + std::string(50000, '<') + "<< endobj 3 0 obj " +
          pagina + " endobj",
  };
  for (const std::string& c : casos) EXPECT_EQ(LeerPDF(c), "ok") << c.substr(0, 60);
}

TEST(LeerPDF, IlegibleSobreTodoElTexto) {
  // The verdict is taken over the whole text, though the scanner counts it a few kilobytes of
  // lines at a time: 1000 lines of ten characters, the first ones all control codes, make an
  // unreadable text from 501 such lines on, wherever the pieces were cut.
  for (const int malas : {500, 501}) {
    std::string contenido = "BT /F1 9 Tf 12 TL 10 800 Td";
    for (int i = 0; i < 1000; ++i)
      contenido += i < malas ? " (\\001\\002\\003\\004\\005\\006\\007\\010\\016\\017) Tj T*" : " (abcdefghij) Tj T*";
    contenido += " ET";
    const std::string texto = LeerPDF(paginaCon(contenido, kHelvetica));
    if (malas > 500) EXPECT_EQ(texto, "") << malas;
    else EXPECT_EQ(texto.size(), 1000u * 11 - 1) << malas;
  }
}

TEST(Ilegible, MayoriaDeCodigos) {
  EXPECT_FALSE(ilegible("Hola, mundo: 12.345 \u00F1 \u20AC"));
  EXPECT_FALSE(ilegible(""));
  EXPECT_TRUE(ilegible(std::string("\x01\x02\x03 ab", 6)));
  EXPECT_TRUE(ilegible("\uFFFD\uFFFD\uFFFD a"));
  EXPECT_FALSE(ilegible("\uFFFD a b"));
}

TEST(Ilegible, LetrasAcentuadasCuentanUnaVezCadaUna) {
  // Long enough to be counted sixteen bytes at a time; each case sits at the verdict's edge
  // (more bad characters than good ones), so a character counted twice or not at all shows.
  const auto repetir = [](std::string_view s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  };
  struct Caso {
    std::string texto;
    bool ilegible;
  };
  const std::vector<Caso> casos = {
      {repetir("\u00E1", 20) + repetir("\x01", 20), false},
      {repetir("\u00E1", 20) + repetir("\x01", 21), true},
      {repetir("\u00D1\u00FF\u00C0 ", 7) + repetir("\x7F", 21), false},
      {repetir("\u00D1\u00FF\u00C0 ", 7) + repetir("\x7F", 22), true},
      {repetir("\xC3" "ab", 20) + repetir("\x01", 20), false},  // a lead byte without its second is bad
      {repetir("\xC3" "ab", 20) + repetir("\x01", 21), true},
      {repetir("\u00D7", 20) + repetir("a", 20), false},  // the sign x is no letter
      {repetir("\u00D7", 21) + repetir("a", 20), true},
  };
  for (const Caso& c : casos) EXPECT_EQ(ilegible(c.texto), c.ilegible) << c.texto.size();
}

}  // namespace
}  // namespace qvl::documentos
