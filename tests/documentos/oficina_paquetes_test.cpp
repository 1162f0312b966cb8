// DOCX and XLSX packages: choice of format by the name, archive rewriting and the entry rules.
#include "documentos/oficina.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <memory>
#include <optional>

namespace qvl::documentos {
namespace {

// Builds small office packages in memory, passes them through Tapar or reescribirZip, and reopens
// the result with libzip to compare contents and metadata. crearZip loads its input with comments,
// extra fields and chosen times, and leerZip reports what is left of them, so a test sees both
// what was redacted and what the rewrite dropped or kept. The later tests turn to damaged archives
// and to the limits on inflated size.
struct EntradaZip {
  std::string nombre;
  std::string contenido;
  // ZIP keeps DOS times in steps of two seconds. The times used in these tests are even, so they
  // can come back equal.
  time_t mtime = 1600000000;
  // false stores the bytes as they are, which lets a test see them deflated by the rewrite or find
  // and damage them in the archive.
  bool comprimir = true;
};

// A package built with libzip, with a comment and an extra field on each entry so that
// the rewrite can be seen to drop them.
std::string crearZip(const std::vector<EntradaZip>& entradas) {
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &e);
  // zip_close gives up the archive's reference to the source. This extra one keeps the buffer
  // alive so that the finished bytes can be read from it afterwards.
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &e);
  EXPECT_NE(z, nullptr);
  for (const auto& en : entradas) {
    // The last argument 0 means libzip neither copies nor frees the data. It is read during
    // zip_close, so entradas must stay untouched until then.
    zip_source_t* s = zip_source_buffer(z, en.contenido.data(), en.contenido.size(), 0);
    zip_int64_t i = zip_file_add(z, en.nombre.c_str(), s, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(i, 0) << en.nombre;
    zip_set_file_compression(z, i, en.comprimir ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    zip_file_set_mtime(z, i, en.mtime, 0);
    zip_file_set_comment(z, i, "nota", 4, 0);
    zip_file_extra_field_set(z, i, 0x6666, ZIP_EXTRA_FIELD_NEW, (const zip_uint8_t*)"abcd", 4,
                             ZIP_FL_CENTRAL | ZIP_FL_LOCAL);
  }
  zip_set_archive_comment(z, "comentario", 10);
  // The archive is written into src only here; reading the source earlier would not give the new
  // package.
  EXPECT_EQ(zip_close(z), 0);
  zip_source_open(src);
  // Seeking to the end gives the size for the string, and the second seek goes back so that the
  // read starts at the first byte.
  zip_source_seek(src, 0, SEEK_END);
  std::string out(static_cast<size_t>(zip_source_tell(src)), '\0');
  zip_source_seek(src, 0, SEEK_SET);
  zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  // Drops the reference taken with zip_source_keep, the last one left after zip_close.
  zip_source_free(src);
  zip_error_fini(&e);
  return out;
}

struct LeidaZip {
  std::string nombre, contenido;
  time_t mtime;
  uint16_t metodo;
  bool conComentario;
  // Adds the fields of the central directory and of the local header, so 0 means that they are
  // gone from both places.
  int extras;
};
struct Paquete {
  std::vector<LeidaZip> entradas;
  bool conComentario = false;
  // Compares with case, so "XL/" and "xl/" are different entries, and gives null when there is no
  // match. The pointer goes into entradas and is good only while the Paquete lives unchanged.
  const LeidaZip* buscar(std::string_view n) const {
    for (const auto& e : entradas)
      if (e.nombre == n) return &e;
    return nullptr;
  }
};

// Opens with ZIP_CHECKCONS, so that disagreements between local headers and central directory also
// make the result fail. A package that does not open is recorded as a test failure and comes back
// as an empty Paquete.
Paquete leerZip(const std::string& datos) {
  Paquete p;
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* src = zip_source_buffer_create(datos.data(), datos.size(), 0, &e);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &e);
  if (z == nullptr) {
    ADD_FAILURE() << "el resultado no es un ZIP: " << zip_error_strerror(&e);
    // A failed open leaves the source with the caller, so it is freed here. After a successful
    // open it belongs to the archive and zip_close frees it.
    zip_source_free(src);
    zip_error_fini(&e);
    return p;
  }
  int largo = 0;
  // Both checks are needed: the pointer is null when the archive has no comment, and the length is
  // set only through the second argument.
  p.conComentario = zip_get_archive_comment(z, &largo, 0) != nullptr && largo > 0;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    std::string c(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, i, 0);
    // An empty entry such as a directory reads 0 bytes and matches its size of 0.
    EXPECT_EQ(zip_fread(f, c.data(), c.size()), static_cast<zip_int64_t>(c.size()));
    zip_fclose(f);
    zip_uint32_t lc = 0;
    zip_file_get_comment(z, i, &lc, 0);
    p.entradas.push_back({st.name, c, st.mtime, st.comp_method, lc > 0,
                          zip_file_extra_fields_count(z, i, ZIP_FL_CENTRAL | ZIP_FL_LOCAL)});
  }
  // Nothing was changed, so closing writes nothing and just frees the archive with its source.
  zip_close(z);
  zip_error_fini(&e);
  return p;
}

// Holds one DNI in live text and another in a tracked deletion, so a count of 1 proves that the
// deleted one was not counted. The two author attributes use different quotes to cover both forms.
const std::string kDocumento =
    "<?xml version=\"1.0\"?><w:document><w:body>"
    "<w:p><w:r><w:t>DNI 12345678Z</w:t></w:r></w:p>"
    "<w:p><w:del w:author=\"Ana\" w:id=\"1\"><w:r><w:delText>borrado 87654321X</w:delText></w:r>"
    "</w:del><w:ins w:author='Ana' w:id=\"2\"><w:r><w:t>visible</w:t></w:r></w:ins></w:p>"
    "</w:body></w:document>";

TEST(OficinaPaquetes, EligePorExtension) {
  const std::string zip = crearZip({{"word/document.xml", kDocumento}});
  struct Caso {
    std::string_view nombre;
    bool soportado;
  };
  // The extension is what follows the last dot of the last path component, in any case.
  // "C:\\datos.2024\\informe" has its dot in a folder, "docx" has no dot and "informe." has
  // nothing after it, so none of them is supported.
  const Caso casos[] = {
      {"Informe.DOCX", true}, {"libro.xlsx", true}, {"a.b.XlSx", true},
      {"C:\\datos.2024\\informe", false}, {"datos.2024/informe", false},
      {"plantilla.docm", false}, {"datos.xls", false}, {"docx", false}, {"informe.", false},
  };
  for (const auto& c : casos) {
    auto r = Tapar(c.nombre, zip);
    ASSERT_TRUE(r.ok()) << c.nombre << ": " << r.error();
    EXPECT_EQ(r->estado, c.soportado ? Estado::tapado : Estado::noSoportado) << c.nombre;
    if (!c.soportado) {
      // An unsupported name gives back the input byte for byte, even though these bytes are a
      // valid package.
      EXPECT_EQ(r->datos, zip) << c.nombre;
      EXPECT_TRUE(r->desglose.empty());
    } else {
      EXPECT_NE(r->datos, zip) << c.nombre;
    }
  }
}

// One entry point for every format: the name alone chooses, whatever the bytes hold.
TEST(Tapar, ElNombreEligeElFormato) {
  const std::string docx = crearZip({{"word/document.xml", kDocumento}});
  const std::string pdf = generarPDF("DNI 12345678Z");
  struct Caso {
    std::string_view nombre;
    // A reference, so the rows share the two documents built above instead of copying them; those
    // must outlive the table.
    const std::string& datos;
    Formato formato;
    std::optional<Estado> estado;  // none: an error
  };
  // Both kinds of slash end a folder name, so "carpeta.docx/a.pdf" is a PDF while "a.pdf/" and
  // "C:\\a.pdf\\b" have no format. A name that is only ".pdf" still counts as one.
  const Caso casos[] = {
      {"a.PDF", pdf, Formato::pdf, Estado::tapado},
      {".pdf", pdf, Formato::pdf, Estado::tapado},
      {"carpeta.docx/a.pdf", pdf, Formato::pdf, Estado::tapado},
      {"a.pdf.txt", pdf, Formato::ninguno, Estado::noSoportado},
      {"a.pdf/", pdf, Formato::ninguno, Estado::noSoportado},
      {"C:\\a.pdf\\b", pdf, Formato::ninguno, Estado::noSoportado},
      {"pdf", pdf, Formato::ninguno, Estado::noSoportado},
      {"", pdf, Formato::ninguno, Estado::noSoportado},
      {"a.docx", pdf, Formato::docx, std::nullopt},  // a PDF is no package
      {"a.xlsx", pdf, Formato::xlsx, std::nullopt},
      {"a.pdf", docx, Formato::pdf, Estado::sinTexto},  // a package holds no PDF text
      {"A.DOCX", docx, Formato::docx, Estado::tapado},
      {"a.docm", docx, Formato::ninguno, Estado::noSoportado},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(FormatoDe(c.nombre), c.formato) << c.nombre;
    auto r = Tapar(c.nombre, c.datos);
    if (!c.estado) {
      // The name has already chosen a package format, so bytes that are no ZIP must end in an
      // error and not pass as unsupported.
      EXPECT_FALSE(r.ok()) << c.nombre;
      if (!r.ok()) {
        EXPECT_FALSE(r.error().empty()) << c.nombre;
      }
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.nombre << ": " << r.error();
    EXPECT_EQ(r->estado, *c.estado) << c.nombre;
    if (*c.estado == Estado::tapado) {
      EXPECT_NE(r->datos, c.datos) << c.nombre;
      EXPECT_EQ(r->desglose, (Desglose{{"DNI/NIE", 1}})) << c.nombre;
    } else {
      // Reached with noSoportado and sinTexto: in both the caller gets its own bytes back.
      EXPECT_EQ(r->datos, c.datos) << c.nombre;
      EXPECT_TRUE(r->desglose.empty()) << c.nombre;
    }
  }
}

TEST(OficinaPaquetes, DocxCompleto) {
  const std::string core =
      "<cp:coreProperties><dc:creator>Ana García</dc:creator><dc:title/>"
      "<cp:lastModifiedBy>Luis</cp:lastModifiedBy></cp:coreProperties>";
  const std::string comentarios =
      "<w:comments><w:comment w:id=\"0\" w:author='Ana García' w:initials=\"AG\">"
      "<w:p><w:r><w:t>Llamar al 612345678</w:t></w:r></w:p></w:comment></w:comments>";
  // The DNI sits in a part that is not redacted. It must survive as it is and stay out of the
  // count.
  const std::string ajustes = "<w:settings><w:t>12345678Z</w:t></w:settings>";
  // Mixes explicit and default times, one stored entry and an empty folder, to show that the
  // rewrite keeps times and order but always deflates.
  const std::vector<EntradaZip> entrada = {
      {"[Content_Types].xml", "<Types/>", 1500000000},
      {"word/document.xml", kDocumento, 1600000000},
      {"word/header1.xml", "<w:hdr><w:p><w:r><w:t>ana@example.com</w:t></w:r></w:p></w:hdr>"},
      {"word/comments.xml", comentarios},
      {"word/people.xml",
       "<w15:people><w15:person w15:author=\"Ana García\"><w15:presenceInfo w15:providerId=\"AD\" "
       "w15:userId=\"S::ana@example.com::1\"/></w15:person></w15:people>"},
      {"word/settings.xml", ajustes, 1234567890, false},
      {"docProps/core.xml", core},
      {"word/media/", ""},
  };
  auto r = Tapar("Informe.docx", crearZip(entrada));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->estado, Estado::tapado);
  // The deleted DNI is emptied before detection and does not count.
  EXPECT_EQ(r->desglose, (Desglose{{"DNI/NIE", 1}, {"Correo electrónico", 1}, {"Teléfono", 1}}));

  const Paquete p = leerZip(r->datos);
  ASSERT_EQ(p.entradas.size(), entrada.size());
  EXPECT_FALSE(p.conComentario);
  // Compares by position, so the entries must also come out in the order in which they went in.
  for (size_t i = 0; i < entrada.size(); ++i) {
    const auto& e = p.entradas[i];
    EXPECT_EQ(e.nombre, entrada[i].nombre);
    EXPECT_EQ(e.mtime, entrada[i].mtime) << e.nombre;
    EXPECT_EQ(e.metodo, ZIP_CM_DEFLATE) << e.nombre;
    EXPECT_FALSE(e.conComentario) << e.nombre;
    EXPECT_EQ(e.extras, 0) << e.nombre;
  }
  // The deletion keeps its tags and id and loses only its text, so the tracked change is still
  // well formed. A replaced author is written in double quotes, also where the input had single
  // ones.
  EXPECT_EQ(p.buscar("word/document.xml")->contenido,
            "<?xml version=\"1.0\"?><w:document><w:body>"
            "<w:p><w:r><w:t>DNI [DNI OCULTO]</w:t></w:r></w:p>"
            "<w:p><w:del w:author=\"Autor\" w:id=\"1\"><w:r><w:delText></w:delText></w:r>"
            "</w:del><w:ins w:author=\"Autor\" w:id=\"2\"><w:r><w:t>visible</w:t></w:r></w:ins></w:p>"
            "</w:body></w:document>");
  EXPECT_EQ(p.buscar("word/header1.xml")->contenido,
            "<w:hdr><w:p><w:r><w:t>[EMAIL OCULTO]</w:t></w:r></w:p></w:hdr>");
  // The initials are replaced along with the author, since "AG" would still point to the person.
  EXPECT_EQ(p.buscar("word/comments.xml")->contenido,
            "<w:comments><w:comment w:id=\"0\" w:author=\"Autor\" w:initials=\"A\">"
            "<w:p><w:r><w:t>Llamar al [TELEFONO OCULTO]</w:t></w:r></w:p></w:comment></w:comments>");
  // userId holds an address and is replaced, while providerId stays.
  EXPECT_EQ(p.buscar("word/people.xml")->contenido,
            "<w15:people><w15:person w15:author=\"Autor\"><w15:presenceInfo w15:providerId=\"AD\" "
            "w15:userId=\"Autor\"/></w15:person></w15:people>");
  EXPECT_EQ(p.buscar("word/settings.xml")->contenido, ajustes);
  // The personal properties are emptied but their elements stay, and the empty dc:title keeps its
  // short form.
  EXPECT_EQ(p.buscar("docProps/core.xml")->contenido,
            "<cp:coreProperties><dc:creator></dc:creator><dc:title/>"
            "<cp:lastModifiedBy></cp:lastModifiedBy></cp:coreProperties>");
}

TEST(OficinaPaquetes, XlsxReglasPorEntrada) {
  // The address is split over two text runs of one string, so neither run alone holds it.
  // Detection has to join the runs of the item.
  const std::string sst = "<sst><si><t>12345678Z</t></si><si><r><t>ana@</t></r><r><t>example.com</t></r></si></sst>";
  // Covers the cell kinds: inline text is redacted, while a bare number without the DNI letter, a
  // formula and its cached result are left alone.
  const std::string hoja =
      "<worksheet><sheetData><row><c r=\"A1\" t=\"inlineStr\"><is><t>DNI 12345678Z</t></is></c>"
      "<c r=\"B1\"><v>12345678</v></c><c r=\"C1\" t=\"str\"><f>\"a\"</f><v>x</v></c></row>"
      "</sheetData><tableParts count=\"0\"/></worksheet>";
  const std::string comentarios =
      "<comments><authors><author>Ana García</author><author>Luis</author></authors>"
      "<commentList><comment ref=\"A1\" authorId=\"0\"><text><r><t>nada</t></r></text></comment>"
      "</commentList></comments>";
  const std::string hilos =
      "<ThreadedComments><threadedComment ref=\"A1\" personId=\"{1}\"><text>Su DNI 12345678Z</text>"
      "</threadedComment></ThreadedComments>";
  const std::string personas =
      "<personList><person displayName=\"Ana García\" id=\"{1}\" userId=\"ana@example.com\"/></personList>";
  // The same DNI inside x:t elements, which are not the plain t that the rule looks for.
  const std::string conPrefijo = "<x:sst><x:si><x:t>12345678Z</x:t></x:si></x:sst>";
  auto r = Tapar(
      "libro.xlsx", crearZip({{"xl/sharedStrings.xml", sst},
                              {"xl/worksheets/sheet1.xml", hoja},
                              {"xl/comments1.xml", comentarios},
                              {"xl/threadedComments/threadedComment1.xml", hilos},
                              {"xl/persons/person.xml", personas},
                              {"XL/sharedStrings.xml", sst},
                              {"xl/worksheets/_rels/sheet1.xml.rels", sst},
                              {"xl/sharedStrings2.xml", conPrefijo}}));
  ASSERT_TRUE(r.ok()) << r.error();
  // The three DNIs come from the shared strings, the sheet and the threaded comment, and the
  // address is the one split over two runs. The userId in persons is replaced but not counted, and
  // neither are the parts left unchanged.
  EXPECT_EQ(r->desglose, (Desglose{{"DNI/NIE", 3}, {"Correo electrónico", 1}}));
  const Paquete p = leerZip(r->datos);
  // The marker goes into the first run and the second is emptied, so the address leaves no piece
  // behind and the run structure stays.
  EXPECT_EQ(p.buscar("xl/sharedStrings.xml")->contenido,
            "<sst><si><t>[DNI OCULTO]</t></si><si><r><t>[EMAIL OCULTO]</t></r><r><t></t></r></si></sst>");
  EXPECT_EQ(p.buscar("xl/worksheets/sheet1.xml")->contenido,
            "<worksheet><sheetData><row><c r=\"A1\" t=\"inlineStr\"><is><t>DNI [DNI OCULTO]</t></is></c>"
            "<c r=\"B1\"><v>12345678</v></c><c r=\"C1\" t=\"str\"><f>\"a\"</f><v>x</v></c></row>"
            "</sheetData><tableParts count=\"0\"/></worksheet>");
  // Comment authors are replaced also when nothing was found in the comments.
  EXPECT_EQ(p.buscar("xl/comments1.xml")->contenido,
            "<comments><authors><author>Autor</author><author>Autor</author></authors>"
            "<commentList><comment ref=\"A1\" authorId=\"0\"><text><r><t>nada</t></r></text></comment>"
            "</commentList></comments>");
  EXPECT_EQ(p.buscar("xl/threadedComments/threadedComment1.xml")->contenido,
            "<ThreadedComments><threadedComment ref=\"A1\" personId=\"{1}\"><text>Su DNI [DNI OCULTO]</text>"
            "</threadedComment></ThreadedComments>");
  EXPECT_EQ(p.buscar("xl/persons/person.xml")->contenido,
            "<personList><person displayName=\"Autor\" id=\"{1}\" userId=\"Autor\"/></personList>");
  // Names are matched exactly, with case, and element names with their prefix.
  EXPECT_EQ(p.buscar("XL/sharedStrings.xml")->contenido, sst);
  EXPECT_EQ(p.buscar("xl/worksheets/_rels/sheet1.xml.rels")->contenido, sst);
  EXPECT_EQ(p.buscar("xl/sharedStrings2.xml")->contenido, conPrefijo);
}

TEST(OficinaPaquetes, SinCambiosSigueSiendoUnArchivoNuevo) {
  const std::vector<EntradaZip> entrada = {{"a.txt", "hola", 1500000000, false},
                                           {"b/c.xml", std::string(1000, 'x')}};
  const std::string zip = crearZip(entrada);
  auto r = Tapar("x.xlsx", zip);
  ASSERT_TRUE(r.ok()) << r.error();
  // The state is tapado with nothing found, because the archive is still written anew without its
  // comments and extra fields.
  EXPECT_EQ(r->estado, Estado::tapado);
  EXPECT_TRUE(r->desglose.empty());
  EXPECT_NE(r->datos, zip);
  const Paquete p = leerZip(r->datos);
  ASSERT_EQ(p.entradas.size(), 2u);
  EXPECT_EQ(p.entradas[0].contenido, "hola");
  EXPECT_EQ(p.entradas[0].metodo, ZIP_CM_DEFLATE);
  EXPECT_EQ(p.entradas[1].contenido, entrada[1].contenido);

  // An archive with no entries comes back as a valid empty archive.
  auto vacio = Tapar("x.docx", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  ASSERT_TRUE(vacio.ok()) << vacio.error();
  EXPECT_TRUE(leerZip(vacio->datos).entradas.empty());
}

TEST(OficinaPaquetes, ArchivosDanadosSonUnError) {
  const std::string bueno = crearZip({{"word/document.xml", kDocumento}});
  // The stored entry's content sits right after its local header and name: flip one byte.
  std::string almacenado = crearZip({{"word/document.xml", kDocumento, 1600000000, false}});
  // The flip turns the D into d. Lengths and headers still agree, so only the entry's CRC can give
  // the damage away.
  almacenado[almacenado.find("DNI 1234")] ^= 0x20;
  // Half the file loses the directory at the end. Cutting 10 bytes takes away exactly the archive
  // comment "comentario", and the end record then announces 10 bytes that are not there.
  const std::string casos[] = {
      "",
      "no es un zip",
      bueno.substr(0, bueno.size() / 2),
      bueno.substr(0, bueno.size() - 10),
      almacenado,
  };
  for (const auto& c : casos) {
    auto r = Tapar("informe.docx", c);
    EXPECT_FALSE(r.ok()) << c.size();
    if (!r.ok()) {
      EXPECT_FALSE(r.error().empty());
    }
  }
}

TEST(OficinaPaquetes, LimitesDeDescompresion) {
  const std::string zip = crearZip({{"a.xml", std::string(5000, 'a')}, {"b.xml", std::string(5000, 'b')}});
  // Returns each part as it came with no findings, so that only the limits can make the rewrite
  // fail.
  const auto igual = [](std::string_view, std::string_view c) { return ParteTapada{std::string(c), {}}; };
  // Both limits are inclusive: two entries of 5000 bytes pass with 5000 per entry and 10000 in
  // total, and one byte less in either limit fails.
  EXPECT_TRUE(reescribirZip(zip, igual, {5000, 10000}).ok());
  auto porEntrada = reescribirZip(zip, igual, {4999, 1 << 20});
  EXPECT_FALSE(porEntrada.ok());
  auto total = reescribirZip(zip, igual, {5000, 9999});
  EXPECT_FALSE(total.ok());
  // The messages differ, so the user can tell one part that is too large from a package that is
  // too large as a whole.
  EXPECT_NE(porEntrada.error(), total.error());
}

TEST(OficinaPaquetes, EntradasNoLeidasSeCopianSinInflar) {
  // An entry the rule never changes is copied as stored: it counts nothing against the
  // limits and the rule never sees it, however far it would inflate.
  const std::string enorme(8 << 20, '\0');
  const std::string zip = crearZip({{"word/document.xml", kDocumento},
                                    {"word/media/image1.png", enorme},
                                    {"word/media/plano.bin", "sin comprimir", 1600000000, false}});
  // Shows that the 8 MiB of zeros take less than 1 MiB in the package, so the size of the archive
  // alone does not give away the large entry.
  ASSERT_LT(zip.size(), size_t{1} << 20);
  std::vector<std::string> vistas;
  const auto regla = [&](std::string_view nombre, std::string_view c) {
    vistas.emplace_back(nombre);
    // The added "!" marks each part that went through the rule.
    return ParteTapada{std::string(c) + "!", {}};
  };
  // tocaDocx chooses which entries are inflated and given to the rule. Under it the 8 MiB image
  // passes with limits of 1 MiB.
  auto r = reescribirZip(zip, regla, {1 << 20, 1 << 20}, tocaDocx);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(vistas, std::vector<std::string>{"word/document.xml"});
  const Paquete p = leerZip(r->datos);
  ASSERT_EQ(p.entradas.size(), 3u);
  EXPECT_EQ(p.buscar("word/document.xml")->contenido, std::string(kDocumento) + "!");
  EXPECT_EQ(p.buscar("word/media/image1.png")->contenido, enorme);
  EXPECT_EQ(p.buscar("word/media/plano.bin")->contenido, "sin comprimir");
  for (const auto& e : p.entradas) {
    // This holds for plano.bin too: it was stored in the input and comes out deflated although the
    // rule never sees it.
    EXPECT_EQ(e.metodo, ZIP_CM_DEFLATE) << e.nombre;
    EXPECT_EQ(e.mtime, 1600000000) << e.nombre;
  }
  // Without the choice every entry is read, and the large one passes the limit.
  EXPECT_FALSE(reescribirZip(zip, regla, {1 << 20, 1 << 20}).ok());
}

// The budget is 16 MiB plus 32 times the package size, up to 256 MiB: 1 MiB gives 16 + 32 = 48,
// and 7.5 MiB gives 16 + 240 = 256, exactly the ceiling. For UINT64_MAX the plain 64-bit sum would
// wrap to 16777184, so the ceiling must hold before the multiplication can overflow.
TEST(OficinaPaquetes, PresupuestoSegunElTamano) {
  const struct {
    uint64_t tamano, presupuesto;
  } casos[] = {{0, 16u << 20},
               {1000, (16u << 20) + 32000},
               {1 << 20, 48u << 20},
               {(7u << 20) + (1u << 19), 256u << 20},
               {25u << 20, 256u << 20},
               {UINT64_MAX, 256u << 20}};
  for (const auto& c : casos) {
    EXPECT_EQ(PresupuestoInflado(c.tamano), c.presupuesto) << c.tamano;
    // Both limits take the whole budget, so a single large part may use all of it.
    const LimitesZip l = LimitesZip::para(c.tamano);
    EXPECT_EQ(l.total, c.presupuesto);
    EXPECT_EQ(l.porEntrada, c.presupuesto);
  }
  // A text part that inflates hundreds of times its package is refused; one of a real
  // document's rate (a few times) is not.
  std::string parrafos;
  while (parrafos.size() < (size_t{40} << 20)) parrafos += "<w:p><w:r><w:t>DNI 12345678Z</w:t></w:r></w:p>";
  const std::string bomba = crearZip({{"word/document.xml", "<w:body>" + parrafos + "</w:body>"}});
  ASSERT_LT(bomba.size(), size_t{1} << 20);
  auto r = Tapar("informe.docx", bomba);
  ASSERT_FALSE(r.ok());
  // The text of the error tells a refusal for size from one for a damaged archive.
  EXPECT_NE(r.error().find("demasiado grande"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace qvl::documentos
