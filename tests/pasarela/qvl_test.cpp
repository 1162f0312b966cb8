// The document service answered directly, with Beast request objects.
#include "pasarela/qvl.h"

#include "documentos/documentos.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <map>
#include <string>
#include <vector>

namespace qvl::pasarela {
namespace {

PeticionQVL peticion(std::string_view metodo, std::string_view destino, std::string cuerpo = {},
                     std::map<std::string, std::string> cabeceras = {}) {
  PeticionQVL p;
  // The method is set as text, so a test can send one that is no known verb, such as "post" in
  // lower case.
  p.method_string(metodo);
  p.target(destino);
  p.version(11);
  for (const auto& [k, v] : cabeceras) p.set(k, v);
  p.body() = std::move(cuerpo);
  // Sets Content-Length from the body, so it has to follow the assignment of the body.
  p.prepare_payload();
  return p;
}

std::string campo(const RespuestaQVL& r, std::string_view nombre) {
  return std::string(r[nombre]);
}

// Tells a missing field from an empty one, which campo can't do: it gives an empty string for
// both.
bool tiene(const RespuestaQVL& r, std::string_view nombre) { return r.find(nombre) != r.end(); }

void esperarCORS(const RespuestaQVL& r, std::string_view origen) {
  EXPECT_EQ(campo(r, "Access-Control-Allow-Origin"), origen);
  EXPECT_EQ(campo(r, "Vary"), "Origin");
  EXPECT_EQ(campo(r, "Access-Control-Allow-Methods"), "POST, GET, OPTIONS");
  EXPECT_EQ(campo(r, "Access-Control-Allow-Headers"), "Content-Type, X-QVL-Filename");
  EXPECT_EQ(campo(r, "Access-Control-Allow-Private-Network"), "true");
  EXPECT_EQ(campo(r, "Access-Control-Expose-Headers"),
            "X-QVL-Tapados, X-QVL-Soportado, X-QVL-Leido, X-QVL-Desglose");
  // Each field is set once, never appended to.
  EXPECT_EQ(std::distance(r.equal_range("Vary").first, r.equal_range("Vary").second), 1);
}

void esperarError(const RespuestaQVL& r, http::status estado, std::string_view mensaje) {
  EXPECT_EQ(r.result(), estado);
  EXPECT_EQ(r.body(), std::string(mensaje) + "\n");
  EXPECT_EQ(campo(r, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(campo(r, "X-Content-Type-Options"), "nosniff");
  // The length is in bytes, newline included, so an accented letter in a message counts as two.
  EXPECT_EQ(campo(r, "Content-Length"), std::to_string(r.body().size()));
}

// A one-page PDF whose page content is `contenido`, uncompressed.
std::string pdfDePagina(std::string_view contenido) {
  std::string pdf = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                    "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                    "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>\n"
                    "endobj\n4 0 obj\n<< /Length ";
  // The length covers the content alone. The newline before "endstream" is outside it. The file
  // carries no cross-reference table either, so contents of any size need no offsets worked out.
  pdf += std::to_string(contenido.size()) + " >>\nstream\n";
  pdf += contenido;
  pdf += "\nendstream\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
  return pdf;
}

TEST(RutaQVL, SoloElPrefijoExactoDelCaminoDecodificado) {
  struct Caso {
    std::string_view destino;
    bool esQVL;
  } casos[] = {
      {"/qvl/salud", true},
      {"/qvl/", true},
      {"/qvl/salud?x=/v1", true},
      {"/%71vl/salud", true},  // the path is compared decoded
      {"http://127.0.0.1:8788/qvl/leer", true},
      {"/QVL/salud", false},
      {"/qvl", false},
      {"/qvlx/salud", false},
      {"/v1/messages?r=/qvl/", false},
      {"//qvl/salud", false},
      {"", false},
  };
  // The query plays no part, so "/qvl/" after a "?" doesn't match, and the full form of a URL is
  // judged by its path alone. %71 is "q", which makes "/%71vl/salud" the same path as
  // "/qvl/salud".
  for (const auto& c : casos) EXPECT_EQ(EsRutaQVL(c.destino), c.esQVL) << c.destino;
}

TEST(ManejarQVL, OptionsEn204ConLasSeisCabecerasEnCualquierRuta) {
  // OPTIONS is answered before the route is looked up: the unknown path and the one with a final
  // slash give 404 to other methods but 204 here.
  for (auto destino : {"/qvl/tapar", "/qvl/no-existe", "/qvl/salud/"}) {
    auto r = manejarQVL(peticion("OPTIONS", destino));
    EXPECT_EQ(r.result(), http::status::no_content) << destino;
    EXPECT_TRUE(r.body().empty());
    EXPECT_FALSE(tiene(r, "Content-Length")) << "a 204 carries no length";
    EXPECT_FALSE(tiene(r, kCabSoportado));
    esperarCORS(r, "*");
  }
}

TEST(ManejarQVL, ElOrigenSeDevuelveEnTodasLasRespuestas) {
  const std::map<std::string, std::string> conOrigen = {{"Origin", "https://web.ejemplo.com"}};
  // One request for each kind of answer: 204, 200, 405, 404 and 415. A browser keeps a response
  // without these fields from the page, so errors need them as much as successes.
  std::vector<PeticionQVL> peticiones = {
      peticion("OPTIONS", "/qvl/leer", {}, conOrigen),
      peticion("GET", "/qvl/salud", {}, conOrigen),
      peticion("GET", "/qvl/leer", {}, conOrigen),
      peticion("GET", "/qvl/otra", {}, conOrigen),
      peticion("POST", "/qvl/leer", "x", conOrigen),
  };
  for (const auto& p : peticiones) {
    auto r = manejarQVL(p);
    SCOPED_TRACE(std::string(p.target()));
    esperarCORS(r, "https://web.ejemplo.com");
  }
  esperarCORS(manejarQVL(peticion("GET", "/qvl/otra")), "*");
}

TEST(ManejarQVL, SaludConCualquierMetodo) {
  // The route ignores both the query and the method, apart from OPTIONS, which gets its 204 first.
  for (auto metodo : {"GET", "POST", "DELETE"}) {
    auto r = manejarQVL(peticion(metodo, "/qvl/salud?x=1"));
    EXPECT_EQ(r.result(), http::status::ok) << metodo;
    EXPECT_EQ(r.body(), R"({"ok":true,"servicio":"quelvia-agente"})");
    EXPECT_EQ(campo(r, "Content-Type"), "application/json");
    EXPECT_EQ(campo(r, "Content-Length"), std::to_string(r.body().size()));
    esperarCORS(r, "*");
  }
}

TEST(ManejarQVL, RutasYMetodosQueNoCorresponden) {
  struct Caso {
    std::string_view metodo, destino;
    http::status estado;
    std::string_view mensaje;
  } casos[] = {
      {"GET", "/qvl/leer", http::status::method_not_allowed, "usa POST"},
      {"PUT", "/qvl/tapar", http::status::method_not_allowed, "usa POST"},
      {"post", "/qvl/tapar", http::status::method_not_allowed, "usa POST"},  // exact method
      {"GET", "/qvl/salud/", http::status::not_found, "404 page not found"},
      {"POST", "/qvl/leer/", http::status::not_found, "404 page not found"},
      {"POST", "/qvl/Tapar", http::status::not_found, "404 page not found"},
      {"GET", "/qvl/", http::status::not_found, "404 page not found"},
  };
  // The path is judged before the method, and the method before the file name: PUT to /qvl/tapar
  // without a name gives 405, not the 415 that a POST would get.
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + std::string(c.destino));
    auto r = manejarQVL(peticion(c.metodo, c.destino, "cuerpo"));
    esperarError(r, c.estado, c.mensaje);
    // The field speaks of a document's format, so it is absent when no document was considered. A
    // 415 does carry it, as "false".
    EXPECT_FALSE(tiene(r, kCabSoportado));
    esperarCORS(r, "*");
  }
}

TEST(ManejarQVL, LeerSoloPDFSegunElNombre) {
  struct Caso {
    std::string_view destino;
    std::map<std::string, std::string> cabeceras;
  } sinPDF[] = {
      {"/qvl/leer", {}},
      {"/qvl/leer?nombre=informe.docx", {}},
      {"/qvl/leer?otro=a.pdf", {}},
      // The header wins over the query when it is not empty.
      {"/qvl/leer?nombre=a.pdf", {{"X-QVL-Filename", "a.pdf.txt"}}},
      {"/qvl/leer?nombre=a.pdf&nombre=b.txt", {{"X-QVL-Filename", "b.txt"}}},
  };
  // The body starts like a PDF in each case and is refused all the same: the name alone decides,
  // by its last extension, so "a.pdf.txt" is no PDF.
  for (const auto& c : sinPDF) {
    SCOPED_TRACE(std::string(c.destino));
    auto r = manejarQVL(peticion("POST", c.destino, "%PDF-1.4", c.cabeceras));
    esperarError(r, http::status::unsupported_media_type, "solo PDF");
    EXPECT_EQ(campo(r, kCabSoportado), "false");
    esperarCORS(r, "*");
  }
}

TEST(ManejarQVL, TaparDeUnFormatoNoSoportado) {
  for (auto destino : {"/qvl/tapar?nombre=notas.txt", "/qvl/tapar"}) {
    auto r = manejarQVL(peticion("POST", destino, "hola 12345678Z"));
    esperarError(r, http::status::unsupported_media_type, "formato no soportado por el tapador");
    EXPECT_EQ(campo(r, kCabSoportado), "false");
    // Without a count, a client can't take a refused file for one in which there was nothing to
    // hide.
    EXPECT_FALSE(tiene(r, kCabTapados));
    esperarCORS(r, "*");
  }
}

TEST(ManejarQVL, DocumentoOfimaticoIlegibleEs422) {
  // The upper-case name shows that the extension is matched in any case. The format is known here
  // but the content can't be opened, hence 422 and not 415. Both carry kCabSoportado as "false",
  // so only the status tells them apart.
  for (auto nombre : {"roto.docx", "ROTO.XLSX"}) {
    auto r = manejarQVL(
        peticion("POST", "/qvl/tapar", "esto no es un zip", {{"X-QVL-Filename", nombre}}));
    esperarError(r, http::status::unprocessable_entity, "no se pudo procesar el documento");
    EXPECT_EQ(campo(r, kCabSoportado), "false");
    esperarCORS(r, "*");
  }
}

TEST(ManejarQVL, LeerDevuelveElTextoDelPDF) {
  const std::string pdf = pdfDePagina("BT /F1 12 Tf 72 770 Td (Hola mundo) Tj ET");
  struct Caso {
    std::string_view destino;
    std::map<std::string, std::string> cabeceras;
  } casos[] = {
      {"/qvl/leer", {{"X-QVL-Filename", "INFORME.PDF"}}},
      {"/qvl/leer?nombre=mi+informe.pdf", {}},
      {"/qvl/leer?nombre=a.txt", {{"X-QVL-Filename", "a.pdf"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.destino));
    auto r = manejarQVL(peticion("POST", c.destino, pdf, c.cabeceras));
    EXPECT_EQ(r.result(), http::status::ok);
    // The text comes back exactly, with no newline added, unlike the error messages.
    EXPECT_EQ(r.body(), "Hola mundo");
    EXPECT_EQ(campo(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(campo(r, kCabSoportado), "true");
    EXPECT_EQ(campo(r, "Content-Length"), std::to_string(r.body().size()));
    EXPECT_FALSE(tiene(r, kCabTapados));
    esperarCORS(r, "*");
  }
  // A PDF with no text is still handled: an empty text, not an error.
  auto r = manejarQVL(peticion("POST", "/qvl/leer?nombre=a.pdf", "%PDF-1.4 sin flujos"));
  EXPECT_EQ(r.result(), http::status::ok);
  EXPECT_EQ(r.body(), "");
  EXPECT_EQ(campo(r, kCabSoportado), "true");
}

TEST(ManejarQVL, TaparPDFConHallazgos) {
  // Both numbers carry their right check letter: 12345678 mod 23 is 14, which is Z, and 87654321
  // mod 23 is 10, which is X. Keep that true when changing them, so that they stay valid
  // identifiers.
  const std::string pdf =
      pdfDePagina("BT 72 770 Td (DNI 12345678Z de ana@ejemplo.es) Tj 0 -14 Td (y 87654321X) Tj ET");
  auto r = manejarQVL(peticion("POST", "/qvl/tapar", pdf, {{"X-QVL-Filename", "Carta.Pdf"}}));
  ASSERT_EQ(r.result(), http::status::ok) << r.body();
  EXPECT_EQ(campo(r, "Content-Type"), "application/pdf");
  EXPECT_EQ(campo(r, kCabSoportado), "true");
  EXPECT_EQ(campo(r, kCabLeido), "true");
  // The total over all kinds: one e-mail address and two DNI numbers.
  EXPECT_EQ(campo(r, kCabTapados), "3");
  // Decoded, this is {"Correo electrónico":1,"DNI/NIE":2}. Percent-encoding keeps the accented
  // letter out of the header as raw bytes. The colon is one of the characters left as they are.
  EXPECT_EQ(campo(r, kCabDesglose), "%7B%22Correo%20electr%C3%B3nico%22:1%2C%22DNI%2FNIE%22:2%7D");
  EXPECT_EQ(campo(r, "Content-Length"), std::to_string(r.body().size()));
  esperarCORS(r, "*");
  ASSERT_TRUE(r.body().starts_with("%PDF-"));
  // The result is read back as a document, since a search of its raw bytes could miss text held in
  // a compressed stream.
  std::string texto = documentos::LeerPDF(r.body());
  EXPECT_NE(texto.find("[DNI OCULTO]"), std::string::npos) << texto;
  EXPECT_NE(texto.find("[EMAIL OCULTO]"), std::string::npos) << texto;
  for (auto oculto : {"12345678Z", "87654321X", "ana@ejemplo.es"})
    EXPECT_EQ(texto.find(oculto), std::string::npos) << oculto;
}

TEST(ManejarQVL, TaparPDFSinTextoOSinHallazgosLoDevuelveTalCual) {
  struct Caso {
    std::string pdf;
    std::string_view leido;
  } casos[] = {
      {pdfDePagina("0 0 m 100 100 l S"), "false"},
      {"no es un PDF", "false"},
      {pdfDePagina("BT (Nada que ocultar) Tj ET"), "true"},
  };
  // All three come back byte for byte with a count of 0, so kCabLeido is what separates "read, and
  // nothing found" from "no text could be read". Bytes that are no PDF at all also get a 200 here,
  // unlike a broken office file, which gets 422.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.pdf);
    auto r = manejarQVL(peticion("POST", "/qvl/tapar?nombre=a.pdf", c.pdf));
    ASSERT_EQ(r.result(), http::status::ok);
    EXPECT_EQ(r.body(), c.pdf);
    EXPECT_EQ(campo(r, "Content-Type"), "application/pdf");
    EXPECT_EQ(campo(r, kCabSoportado), "true");
    EXPECT_EQ(campo(r, kCabLeido), c.leido);
    EXPECT_EQ(campo(r, kCabTapados), "0");
    EXPECT_FALSE(tiene(r, kCabDesglose));
  }
}

// A document above the limit is refused whole: processing a cut copy would hand back a
// damaged or half-redacted file as if it were complete.
TEST(LimiteSubida, UnByteDeMasEs413YNadaSeProcesa) {
  std::string grande(kLimiteSubida + 1, 'a');
  // The size is checked before the format: "a.txt" would otherwise end in 415.
  for (auto destino : {"/qvl/tapar?nombre=a.txt", "/qvl/leer?nombre=a.pdf"}) {
    auto r = manejarQVL(peticion("POST", destino, grande, {{"Origin", "https://o.es"}}));
    esperarError(r, http::status::payload_too_large, "el fichero supera el límite de 25 MiB");
    EXPECT_FALSE(tiene(r, kCabSoportado));
    esperarCORS(r, "https://o.es");
  }
}

TEST(LimiteSubida, ElLimiteExactoSeProcesa) {
  std::string justo(kLimiteSubida, 'a');
  auto r = manejarQVL(peticion("POST", "/qvl/tapar?nombre=a.txt", std::move(justo)));
  // A 415 proves that the body passed the size check and got as far as the name. The limit itself
  // is therefore allowed.
  esperarError(r, http::status::unsupported_media_type, "formato no soportado por el tapador");
}

TEST(LimiteSubida, RespuestaSinCuerpoSegunLaRuta) {
  struct Caso {
    std::string_view metodo, destino;
    http::status estado;
  } casos[] = {
      {"POST", "/qvl/tapar", http::status::payload_too_large},
      {"POST", "/qvl/leer?nombre=a.pdf", http::status::payload_too_large},
      {"OPTIONS", "/qvl/tapar", http::status::no_content},
      {"POST", "/qvl/salud", http::status::ok},
      {"PUT", "/qvl/tapar", http::status::method_not_allowed},
      {"POST", "/qvl/otra", http::status::not_found},
  };
  // Only the requests that would have used the document are told it is too large. The others keep
  // the status they have with a small body.
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + std::string(c.destino));
    PeticionQVL p = peticion(c.metodo, c.destino);
    // This is 30 MiB, above the limit of 25. It is only announced, as the body stays empty, and it
    // must be set after peticion, whose prepare_payload writes the same field.
    p.set(http::field::content_length, "31457280");
    auto r = qvlDemasiadoGrande(p);
    EXPECT_EQ(r.result(), c.estado);
    EXPECT_FALSE(r.keep_alive()) << "the unread rest of the body spoils the connection";
    esperarCORS(r, "*");
  }
  // No oversized length is announced here and the answer is the same: the function takes the
  // excess as given, and it is for the caller to establish it.
  auto r = qvlDemasiadoGrande(peticion("POST", "/qvl/tapar"));
  EXPECT_EQ(r.body(), "el fichero supera el límite de 25 MiB\n");
}

TEST(Desglose, CabecerasSegunElTotal) {
  struct Caso {
    std::map<std::string, int> desglose;
    std::string_view tapados;
    const char* cifrado;  // null: no X-Qvl-Desglose
  } casos[] = {
      {{}, "0", nullptr},
      {{{"DNI/NIE", 0}}, "0", nullptr},
      {{{"DNI/NIE", 2}}, "2", "%7B%22DNI%2FNIE%22:2%7D"},
      {{{"IBAN", 3}, {"Correo electrónico", 1}}, "4",
       "%7B%22Correo%20electr%C3%B3nico%22:1%2C%22IBAN%22:3%7D"},
  };
  // The count is the sum of the values, 3 + 1 = 4 in the last case, and the breakdown is left out
  // when that sum is 0, even if the map has an entry. Kinds follow the map's key order, so "Correo
  // electrónico" precedes "IBAN" however they were inserted.
  for (const auto& c : casos) {
    RespuestaQVL r;
    ponerDesglose(r, c.desglose);
    EXPECT_EQ(campo(r, kCabTapados), c.tapados);
    if (c.cifrado) EXPECT_EQ(campo(r, kCabDesglose), c.cifrado);
    else EXPECT_FALSE(tiene(r, kCabDesglose));
  }
}

TEST(Desglose, SegmentoDeRuta) {
  struct Caso {
    std::string_view entrada, salida;
  } casos[] = {
      {"azAZ09-_.~$&+:=@", "azAZ09-_.~$&+:=@"},
      {" ", "%20"},
      {"!'()*,;/?#%\"{}", "%21%27%28%29%2A%2C%3B%2F%3F%23%25%22%7B%7D"},
      {"ñ\x7f", "%C3%B1%7F"},
      {std::string_view("\0", 1), "%00"},
  };
  // Escaping goes byte by byte with upper-case hexadecimal digits: "ñ" is two bytes in UTF-8 and
  // becomes %C3%B1. The slash is escaped too, which is how "DNI/NIE" turns into DNI%2FNIE. The
  // zero byte needs its explicit length, or the literal would read as empty.
  for (const auto& c : casos) EXPECT_EQ(segmentoRuta(c.entrada), c.salida);
}

TEST(Turnos, PlazasColaYEspera) {
  using namespace std::chrono_literals;
  // Two places and room for one in the queue.
  Turnos t(2, 1);
  EXPECT_TRUE(t.tomar(0ms));
  EXPECT_TRUE(t.tomar(0ms));
  // Full: a short wait ends without a place.
  EXPECT_FALSE(t.tomar(20ms));
  // One waits; a second waiter finds the queue full and is refused at once; the first gets
  // the place given back.
  std::promise<bool> primero;
  // Taken before the thread starts, so that get_future and set_value don't run at the same time.
  auto llego = primero.get_future();
  // The wait that timed out above must have left the queue, which holds only one, or this call
  // would be refused. Ten seconds is just an upper bound: the place arrives as soon as soltar is
  // called.
  std::thread espera([&] { primero.set_value(t.tomar(10s)); });
  while (t.esperando() == 0) std::this_thread::yield();
  EXPECT_FALSE(t.tomar(10s));
  t.soltar();
  EXPECT_TRUE(llego.get());
  espera.join();
  // Two places are still held, one from the first calls and the one handed to the waiting thread.
  // Both go back before the last check.
  t.soltar();
  t.soltar();
  EXPECT_TRUE(t.tomar(0ms));
}

}  // namespace
}  // namespace qvl::pasarela
