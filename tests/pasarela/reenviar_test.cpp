// The relay: choice of upstream, the request sent upstream, the answer relayed back, token counts,
// the record handed to the log, and the answers when blocking or when no answer comes.
#include "comun_prueba.h"

#include <gtest/gtest.h>

namespace qvl::pasarela {
namespace {

using prueba::RespuestaMemoria;
using prueba::UpstreamFalso;

// Only the Anthropic side is pointed at a test server. The OpenAI side sits under .invalid, a
// reserved domain that never resolves, so a request sent to the wrong upstream fails instead of
// reaching a real service.
Ajustes ajustesCon(std::string anthropic, std::string modo = "avisar") {
  Ajustes a;
  a.upstreamAnthropic = std::move(anthropic);
  a.upstreamOpenAI = "http://openai.invalid";
  a.puerto = "0";
  a.modo = config::LeerModo(modo);
  return a;
}

// Collects the records the relay hands over. The callback from fn() holds a pointer to this
// object, so it must outlive the Manejador and stay where it is; the tests declare it first for
// that reason.
struct Anotados {
  std::vector<Registro> v;
  Manejador::Anotador fn() {
    return [this](Registro r) { v.push_back(std::move(r)); };
  }
};

// Fills in what is known before the relay runs. Final, Estado and the token counts keep their
// defaults, so the values the tests read there after reenviar were put in by it.
Registro registroPara(const Peticion& p, const std::string& upstream) {
  Registro r;
  r.Hora = "2026-01-01T00:00:00Z";
  r.App = "prueba";
  r.Metodo = p.metodo;
  r.Ruta = p.ruta;
  r.Upstream = upstream;
  return r;
}

// The marks are looked for anywhere in the target, query included, and without regard to case:
// "/x?next=/responses" and "/responses-x" both go to OpenAI. A path with no mark, such as
// /v1/models, falls to Anthropic.
TEST(UpstreamPara, MarcasDeOpenAI) {
  Ajustes a = ajustesCon("A");
  a.upstreamOpenAI = "O";
  struct Caso {
    std::string ruta, upstream;
  } casos[] = {
      {"/v1/chat/completions", "O"}, {"/v1/messages", "A"},   {"/V1/COMPLETIONS", "O"},
      {"/v1/responses", "O"},        {"/v1/embeddings", "O"}, {"/v1/moderations", "O"},
      {"/x?next=/responses", "O"},   {"/v1/models", "A"},     {"/responses-x", "O"},
      {"/v1/messages/count_tokens", "A"},
  };
  for (const auto& c : casos) EXPECT_EQ(upstreamPara(c.ruta, a), c.upstream) << c.ruta;
}

TEST(URLUpstream, ElDestinoSoloPoneRutaYConsulta) {
  struct Caso {
    std::string base, ruta, url;
  } casos[] = {
      {"http://h:1/proxy/", "/v1/messages", "http://h:1/proxy/v1/messages"},
      {"http://h:1//", "/v1?x=1", "http://h:1/v1?x=1"},
      {"https://api.anthropic.com", "/v1/messages", "https://api.anthropic.com/v1/messages"},
      {"https://api.anthropic.com", "/", "https://api.anthropic.com/"},
      // Whatever an origin-form path holds stays in the path of the configured host.
      {"http://h:1", "//127.0.0.2:19002/v1/messages", "http://h:1//127.0.0.2:19002/v1/messages"},
      {"http://h:1", "/@127.0.0.2:19002/v1", "http://h:1/@127.0.0.2:19002/v1"},
      {"http://h:1/p", "/a\\b#c?d#e", "http://h:1/p/a%5Cb%23c?d%23e"},
      {"http://h:1", "/v1/./../x?a=/responses", "http://h:1/v1/./../x?a=/responses"},
      {"http://h:1", "/caf\xC3\xA9", "http://h:1/caf%C3%A9"},
  };
  for (const auto& c : casos) {
    auto u = URLUpstream(c.base, c.ruta);
    ASSERT_TRUE(u.ok()) << c.ruta << ": " << u.error();
    EXPECT_EQ(*u, c.url) << c.ruta;
  }
  for (const auto& [base, ruta] : std::vector<std::pair<std::string, std::string>>{
           {"http://h:1", "@127.0.0.2/v1"}, {"http://h:1", "h2:1/v1"}, {"http://h:1", "/%zz"},
           {"no es una URL", "/v1/messages"}})
    EXPECT_FALSE(URLUpstream(base, ruta).ok()) << base << " " << ruta;
}

// Input takes the largest value seen and output the last: 10, 25, 3 gives 25, while 1, 40, 7 gives
// 7. The text need not be valid JSON. A quoted or negative number counts as nothing, a number too
// big for int64_t stops at INT64_MAX, and a name with no number after it leaves the earlier count
// alone.
TEST(Tokens, MayorEntradaYUltimaSalida) {
  struct Caso {
    std::string texto;
    int64_t entrada, salida;
  } casos[] = {
      {R"({"input_tokens":10} {"input_tokens": 25} {"input_tokens" :3})", 25, 0},
      {R"("output_tokens":1,"output_tokens":40,"output_tokens":7)", 0, 7},
      {R"({"usage":{"prompt_tokens":12,"completion_tokens":34}})", 12, 34},
      {"sin datos de uso", 0, 0},
      {R"("input_tokens":"5" "output_tokens":-3)", 0, 0},
      {R"("input_tokens":99999999999999999999999)", INT64_MAX, 0},
      {"\"input_tokens\"\n\t:\n 8", 8, 0},
      // The name must be quoted whole; a name that fails may still close the next one's quote.
      {R"("xinput_tokens":5 "prompt_tokens" : 6)", 6, 0},
      {R"("input_tokens"input_tokens": 4)", 4, 0},
      {"\"completion_tokens\"\f:\f2 \"output_tokens\": \"output_tokens\"", 0, 2},
  };
  for (const auto& c : casos) {
    Tokens t = tokensDe(c.texto);
    EXPECT_EQ(t.entrada, c.entrada) << c.texto;
    EXPECT_EQ(t.salida, c.salida) << c.texto;
  }
}

TEST(Reenviar, PeticionHaciaArribaSinCabecerasDeSalto) {
  const std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  UpstreamFalso up({resp});
  Anotados an;
  Manejador m(ajustesCon(up.url() + "/proxy/"), an.fn());
  // Several headers here are traps. Content-Length says 9 though the body has 8 bytes, X-Quitar is
  // named by Connection yet must be kept, and x-multi comes twice in different case.
  Peticion p{"POST", "/v1/messages?beta=true",
             {{"Host", "127.0.0.1:8788"}, {"Connection", "keep-alive, X-Quitar"},
              {"Keep-Alive", "timeout=5"}, {"TE", "trailers"}, {"Trailers", "x"},
              {"Upgrade", "h2c"}, {"Proxy-Authorization", "Basic eA=="},
              {"Content-Length", "9"}, {"Accept-Encoding", "gzip, br"}, {"Expect", "100-continue"},
              {"x-api-key", "sk-secreta"}, {"anthropic-version", "2023-06-01"},
              {"x-multi", "uno"}, {"X-MULTI", "dos"}, {"X-Quitar", "se queda"}, {"X-Vacia", ""}}};
  RespuestaMemoria w;
  ASSERT_TRUE(m.reenviar(w, p, "{\"a\":1}\n", Desenlace::ok, registroPara(p, up.url() + "/proxy/")));
  std::string r = up.peticion();
  // The + 2 keeps the CRLF that ends the last header, so the patterns below, which end in "\r\n",
  // can match a header in any position.
  std::string cab = r.substr(0, r.find("\r\n\r\n") + 2);
  EXPECT_EQ(r.substr(0, r.find("\r\n")), "POST /proxy/v1/messages?beta=true HTTP/1.1");
  EXPECT_EQ(r.substr(r.find("\r\n\r\n") + 4), "{\"a\":1}\n");
  // Names arrive in canonical case, and repeated ones keep their order as separate lines.
  // Content-Length is worked out from the body passed in. Asking for identity keeps the answer
  // uncompressed, so the usage figures can be read in its text.
  for (const char* sale : {"\r\nX-Api-Key: sk-secreta\r\n", "\r\nAnthropic-Version: 2023-06-01\r\n",
                           "\r\nX-Multi: uno\r\nX-Multi: dos\r\n", "\r\nAccept-Encoding: identity\r\n",
                           "\r\nX-Quitar: se queda\r\n", "\r\nX-Vacia:", "\r\nContent-Length: 8\r\n"})
    EXPECT_NE(cab.find(sale), std::string::npos) << sale << "\n" << cab;
  // Besides the hop-by-hop headers, this rules out headers the client never sent, Accept and
  // Content-Type, which an HTTP library may add by itself. The colon in "Accept:" keeps it from
  // matching Accept-Encoding, and "8788" would show that the client's own Host had leaked through.
  for (const char* no : {"Keep-Alive", "TE:", "Trailers", "Upgrade", "Proxy-Authorization",
                         "gzip", "Expect", "Accept:", "Content-Type", "8788"})
    EXPECT_EQ(cab.find(no), std::string::npos) << no << "\n" << cab;
}

TEST(Reenviar, RespuestaConLongitudCabecerasYTokens) {
  const std::string cuerpo = R"({"usage":{"input_tokens":10,"output_tokens":7}})";
  UpstreamFalso up({"HTTP/1.1 201 Created\r\nContent-Type: application/json\r\n"
                    "Content-Length: " + std::to_string(cuerpo.size()) + "\r\nConnection: close\r\n"
                    "Set-Cookie: a=1\r\nset-cookie: b=2\r\nx-request-id: r1\r\n\r\n" + cuerpo});
  Anotados an;
  Manejador m(ajustesCon(up.url()), an.fn());
  Peticion p{"POST", "/v1/messages", {}};
  RespuestaMemoria w;
  // The outcome is decided before the call and passed in. Here avisado makes the relay add
  // X-Quelvia to the answer and is copied into the record's Final.
  ASSERT_TRUE(m.reenviar(w, p, "{}", Desenlace::avisado, registroPara(p, up.url())));
  EXPECT_EQ(w.estado, 201);
  EXPECT_EQ(w.cuerpo, cuerpo);
  EXPECT_EQ(w.valores("Content-Length"), std::vector<std::string>{std::to_string(cuerpo.size())});
  // Cookies must stay separate values, in order, even when the upstream spells the header name in
  // two ways; joining them with commas would break them.
  EXPECT_EQ(w.valores("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(w.valores("X-Request-Id"), std::vector<std::string>{"r1"});
  EXPECT_EQ(w.valores("X-Quelvia"), std::vector<std::string>{"aviso-datos-sensibles"});
  EXPECT_TRUE(w.valores("Connection").empty());
  ASSERT_EQ(an.v.size(), 1u);
  EXPECT_EQ(an.v[0].Final, Desenlace::avisado);
  EXPECT_EQ(an.v[0].Estado, 201);
  EXPECT_EQ(an.v[0].TokensEntrada, 10);
  EXPECT_EQ(an.v[0].TokensSalida, 7);
  EXPECT_EQ(an.v[0].App, "prueba");
}

// Frames one HTTP chunk: the size in hexadecimal, CRLF, the data, CRLF. The 36 bytes of e2 are
// sent behind "24".
std::string trozo(const std::string& d) {
  char t[16];
  std::snprintf(t, sizeof t, "%zx\r\n", d.size());
  return t + d + "\r\n";
}

TEST(Reenviar, FlujoSinLongitudYTrozoATrozo) {
  const std::string e1 = "event: message_start\ndata: {\"usage\":{\"input_tokens\":25}}\n\n";
  const std::string e2 = "event: delta\ndata: {\"text\":\"hola\"}\n\n";
  const std::string e3 = "event: message_delta\ndata: {\"usage\":{\"output_tokens\":15}}\n\n";
  // The head travels with the first event, and the last piece adds the zero-size chunk that ends
  // the body. Without that chunk the transfer would count as cut short.
  UpstreamFalso up({"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n" + trozo(e1),
                    trozo(e2), trozo(e3) + "0\r\n\r\n"},
                   50);
  Anotados an;
  Manejador m(ajustesCon(up.url()), an.fn());
  Peticion p{"POST", "/v1/messages", {}};
  RespuestaMemoria w;
  ASSERT_TRUE(m.reenviar(w, p, "{}", Desenlace::ok, registroPara(p, up.url())));
  EXPECT_EQ(w.cuerpo, e1 + e2 + e3);
  EXPECT_EQ(w.trozos.size(), 3u);  // each event passed on as it came
  EXPECT_TRUE(w.valores("Content-Length").empty());
  // The chunk framing is undone before the body is handed on, so repeating the upstream's
  // Transfer-Encoding would describe bytes that are no longer framed that way.
  EXPECT_TRUE(w.valores("Transfer-Encoding").empty());
  EXPECT_TRUE(w.valores("X-Quelvia").empty());
  ASSERT_EQ(an.v.size(), 1u);
  // The two counts come from different events, input from e1 and output from e3, so counting has
  // to span the whole stream.
  EXPECT_EQ(an.v[0].TokensEntrada, 25);
  EXPECT_EQ(an.v[0].TokensSalida, 15);
}

TEST(Reenviar, EstadosDeErrorPasanSinCambio) {
  // 529 is not a registered status and 307 is a redirect. Both must pass like any other: the
  // redirect is handed to the client with its Location and not followed.
  for (int estado : {429, 529, 307}) {
    std::string cuerpo = R"({"type":"error"})";
    UpstreamFalso up({"HTTP/1.1 " + std::to_string(estado) + " Lo que sea\r\nLocation: http://otro/\r\n"
                      "Retry-After: 3\r\nContent-Length: " + std::to_string(cuerpo.size()) +
                      "\r\n\r\n" + cuerpo});
    Anotados an;
    Manejador m(ajustesCon(up.url()), an.fn());
    Peticion p{"POST", "/v1/messages", {}};
    RespuestaMemoria w;
    ASSERT_TRUE(m.reenviar(w, p, "{}", Desenlace::ok, registroPara(p, up.url())));
    EXPECT_EQ(w.estado, estado);
    EXPECT_EQ(w.cuerpo, cuerpo);
    EXPECT_EQ(w.valores("Retry-After"), std::vector<std::string>{"3"});
    EXPECT_EQ(w.valores("Location"), std::vector<std::string>{"http://otro/"});
    ASSERT_EQ(an.v.size(), 1u);
    EXPECT_EQ(an.v[0].Estado, estado);
  }
}

TEST(Reenviar, CorteDelUpstreamYClienteQueSeVa) {
  {  // the upstream promises 100 bytes and closes after 5
    UpstreamFalso up({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhola!"});
    Anotados an;
    Manejador m(ajustesCon(up.url()), an.fn());
    Peticion p{"GET", "/v1/models", {}};
    RespuestaMemoria w;
    // Still true: the 200 and five bytes have already gone to the client, so the failure can't
    // become a 502. The answer is marked as cut instead, and the record keeps the upstream's 200.
    ASSERT_TRUE(m.reenviar(w, p, "", Desenlace::ok, registroPara(p, up.url())));
    EXPECT_TRUE(w.cortada);
    EXPECT_EQ(w.cuerpo, "hola!");
    ASSERT_EQ(an.v.size(), 1u);
    EXPECT_EQ(an.v[0].Estado, 200);
  }
  {  // the client goes away after the first event: the transfer stops, the record is written
    // With neither a length nor chunks, this body ends when the connection closes. The forty
    // further events make sure that data is still to come when the client leaves.
    std::vector<std::string> piezas{"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
                                    "data: {\"input_tokens\":4}\n\n"};
    for (int i = 0; i < 40; ++i) piezas.push_back("data: x\n\n");
    UpstreamFalso up(piezas, 50);
    Anotados an;
    Manejador m(ajustesCon(up.url()), an.fn());
    Peticion p{"POST", "/v1/messages", {}};
    RespuestaMemoria w;
    // Makes the fake client leave after one piece, so it has to be set before the relay starts
    // writing. The tokens in that piece must still reach the record.
    w.cerrarTras = 1;
    ASSERT_TRUE(m.reenviar(w, p, "{}", Desenlace::ok, registroPara(p, up.url())));
    EXPECT_EQ(w.trozos.size(), 1u);
    EXPECT_TRUE(w.cortada);
    ASSERT_EQ(an.v.size(), 1u);
    EXPECT_EQ(an.v[0].TokensEntrada, 4);
  }
}

// A port with nothing listening on it.
std::string sinServidor() {
  // The URL is copied out before the server is deleted; from then on its port refuses connections.
  UpstreamFalso* u = new UpstreamFalso({});
  std::string url = u->url();
  delete u;
  return url;
}

TEST(ServeHTTP, UpstreamInalcanzable) {
  Anotados an;
  std::string url = sinServidor();
  Manejador m(ajustesCon(url), an.fn());
  RespuestaMemoria w;
  m.ServeHTTP(w, Peticion{"POST", "/v1/messages", {{"User-Agent", "claude-cli/2"}}},
              R"({"model":"c","messages":[{"content":"hola"}]})");
  EXPECT_EQ(w.estado, 502);
  EXPECT_EQ(w.valores("Content-Type"), std::vector<std::string>{"application/json"});
  // The middle of the message is the network error, whose wording varies by system, so just the
  // fixed start and end are compared.
  const std::string prefijo =
      R"({"error":{"message":"La pasarela no pudo contactar con la IA: )";
  EXPECT_EQ(w.cuerpo.substr(0, prefijo.size()), prefijo);
  const std::string sufijo = R"(","type":"api_error"},"type":"error"})";
  EXPECT_EQ(w.cuerpo.substr(w.cuerpo.size() - sufijo.size()), sufijo);
  ASSERT_EQ(an.v.size(), 1u);
  EXPECT_EQ(an.v[0].Final, Desenlace::error);
  // Estado holds the upstream's status, not the one sent to the client: with no answer it stays 0
  // although the client got 502.
  EXPECT_EQ(an.v[0].Estado, 0);
  EXPECT_FALSE(an.v[0].Motivo.empty());
  EXPECT_EQ(an.v[0].App, "Claude Code");
  EXPECT_EQ(an.v[0].Upstream, url);
}

TEST(ServeHTTP, BloqueoSoloConLaPalabraExacta) {
  // 12345678Z carries the right check letter: 12345678 mod 23 is 14, which stands for Z. A
  // detector that verifies the letter accepts it too.
  const std::string cuerpo = R"({"model":"c","messages":[{"content":"DNI 12345678Z"}]})";
  {
    // Nothing listens upstream: a forwarded request would end in 502 and "error".
    Anotados an;
    Manejador m(ajustesCon(sinServidor(), "bloquear"), an.fn());
    RespuestaMemoria w;
    m.ServeHTTP(w, Peticion{"POST", "/v1/messages", {}}, cuerpo);
    EXPECT_EQ(w.estado, 403);
    EXPECT_EQ(w.valores("X-Quelvia"), std::vector<std::string>{"bloqueado"});
    ASSERT_EQ(an.v.size(), 1u);
    // The finding's name is taken from the record, so the test doesn't depend on the detector's
    // wording, only on the message and Motivo using the same name.
    const std::string& nombre = an.v[0].DatosSensibles.begin()->first;
    EXPECT_EQ(w.cuerpo, R"({"error":{"message":"Quelvia ha bloqueado este envío: )" + nombre +
                            R"(. Quita los datos sensibles y vuelve a intentarlo.","type":)"
                            R"("permission_error"},"type":"error"})");
    EXPECT_EQ(an.v[0].Final, Desenlace::bloqueado);
    EXPECT_EQ(an.v[0].Motivo, nombre);
    EXPECT_EQ(an.v[0].Estado, 0);
    EXPECT_EQ(an.v[0].Modo, "bloquear");
  }
  // Capitals, a leading space, an empty word or another mode don't block: the request goes
  // upstream and the client gets the warning header, even with "registrar". The record keeps the
  // word exactly as configured.
  for (const char* modo : {"BLOQUEAR", " bloquear", "registrar", "avisar", ""}) {
    UpstreamFalso up({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
    Anotados an;
    Manejador m(ajustesCon(up.url(), modo), an.fn());
    RespuestaMemoria w;
    m.ServeHTTP(w, Peticion{"POST", "/v1/messages", {}}, cuerpo);
    EXPECT_EQ(w.estado, 200) << modo;
    EXPECT_EQ(w.valores("X-Quelvia"), std::vector<std::string>{"aviso-datos-sensibles"}) << modo;
    ASSERT_EQ(an.v.size(), 1u);
    EXPECT_EQ(an.v[0].Final, Desenlace::avisado);
    EXPECT_EQ(an.v[0].Modo, modo);
  }
}

}  // namespace
}  // namespace qvl::pasarela
