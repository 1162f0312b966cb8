// The way to the upstream and back: choice of upstream, the shared libcurl client, the relay of
// a request and of its answer chunk by chunk, and the token counts of the answer.
#include "pasarela/interno.h"

#include <boost/url/parse.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace qvl::pasarela {

namespace urls = boost::urls;

namespace {

// Read from the upstream at most this much at a time. A read returns whatever has arrived and it
// goes to the client at once, so a streamed token never waits for a fuller buffer; the size only
// decides how many reads a quick answer takes (one for a usual 10 KiB answer).
constexpr long kTrozo = 16384;
// Token counts are read from the start of the answer only; a long answer costs no more memory.
constexpr size_t kCaptura = 65536;
// Whether the client hung up is asked at most this often while the upstream is silent.
constexpr auto kSondeoCliente = std::chrono::milliseconds(100);
// Connections kept open in the shared pool, enough for every client of a busy workstation.
constexpr long kConexionesMax = 256;
// Idle easy handles kept for reuse; beyond this a burst's extra handles are freed.
constexpr size_t kLibresMax = 64;

// A handle pair of the client's for the length of one exchange.
struct CurlFacil {
  Cliente& cli;
  Cliente::Manejas m = cli.tomar();
  CURL* h = static_cast<CURL*>(m.facil);
  CURLM* multi = static_cast<CURLM*>(m.multi);
  ~CurlFacil() { if (h) cli.devolver(m); }
};

// Runs the transfer of `h` to its end through `multi`. curl_easy_perform does the same but waits
// on the sockets before its first pass, one wasted poll per request; this loop makes a pass first
// and waits only while the transfer still runs. The results are those of curl_easy_perform.
// Before every wait, what `w` holds back of the answer is sent: nothing that arrived waits on
// the upstream.
CURLcode realizar(CURLM* multi, CURL* h, Respuesta& w) {
  if (curl_multi_add_handle(multi, h) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode rc = CURLE_OK;
  for (bool hecho = false; !hecho;) {
    int vivos = 0;
    CURLMcode mc = curl_multi_perform(multi, &vivos);
    if (mc == CURLM_OK && vivos == 0) {
      int quedan = 0;
      if (CURLMsg* msg = curl_multi_info_read(multi, &quedan); msg && msg->msg == CURLMSG_DONE) {
        rc = msg->data.result;
        hecho = true;
      }
    }
    // libcurl's timers (the overall time-out among them) shorten the wait as they need.
    if (!hecho && mc == CURLM_OK) {
      w.soltar();
      mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    if (mc != CURLM_OK) {
      rc = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
      hecho = true;
    }
  }
  curl_multi_remove_handle(multi, h);
  return rc;
}

// libcurl's append walks the whole list to its end; appending after the last node keeps
// building a long list linear.
struct ListaCurl {
  curl_slist* l = nullptr;
  curl_slist* ultimo = nullptr;
  ~ListaCurl() { curl_slist_free_all(l); }
  bool anadir(const std::string& linea) {
    curl_slist* n = curl_slist_append(ultimo, linea.c_str());
    if (!n) return false;
    if (!l) l = n;
    ultimo = ultimo ? ultimo->next : n;
    return true;
  }
};

// Appends `s` with every byte outside `permitidos` percent-escaped, keeping the escapes it
// already holds (each one whole, as RutaDe has checked).
void escaparEn(std::string& out, std::string_view s, const urls::grammar::lut_chars& permitidos) {
  for (size_t i = 0; i < s.size();) {
    size_t p = std::min(s.find('%', i), s.size());
    out += urls::encode(s.substr(i, p - i), permitidos);
    if (p < s.size()) {
      out.append(s.substr(p, 3));
      p += 3;
    }
    i = p;
  }
}

void iniciarCurl() {
  static std::once_flag una;
  std::call_once(una, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A run of digits as int64; beyond the range it counts as the largest value.
int64_t entero(std::string_view d) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<int64_t>::max();
  return v;
}

std::string_view recortarHTTP(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Header values reach libcurl as lines of their own; a stray line break must not make two.
std::string limpiarValor(std::string_view v) {
  std::string s(v);
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return s;
}

// State of one exchange, shared by the libcurl callbacks.
struct Intercambio {
  Respuesta& w;
  CURL* h;
  bool avisado;
  bool cabeceraEnviada = false;
  bool clienteFuera = false;
  std::string razon{};
  Cabeceras cab{};       // header fields of the answer being received
  std::string captura{};  // the first 64 KiB of the answer body
  // The first look at the client comes one interval after the exchange starts: a quick answer
  // is over before then and pays for no extra system call.
  std::chrono::steady_clock::time_point sondeo = std::chrono::steady_clock::now();

  // The final answer's head goes to the client as soon as it is complete, before any body, so a
  // stream's client sees the status while the upstream is still thinking.
  void enviarCabecera() {
    long estado = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &estado);
    bool flujo = Primera(cab, "Content-Type").find("text/event-stream") != std::string_view::npos;
    for (const auto& [nombre, valor] : cab)
      if (!EsSalto(nombre)) w.anadir(nombre, valor);
    std::string_view largo = Primera(cab, "Content-Length");
    if (!largo.empty() && !flujo) w.poner("Content-Length", largo);
    if (avisado) w.poner("X-Quelvia", "aviso-datos-sensibles");
    w.escribirCabecera(int(estado), razon);
    cabeceraEnviada = true;
  }

  void lineaCabecera(std::string_view linea) {
    if (cabeceraEnviada) return;  // trailers of a chunked answer are not relayed
    if (linea.rfind("HTTP/", 0) == 0) {
      // A new status line: informational answers (100 Continue) are consumed here.
      cab.clear();
      size_t a = linea.find(' ');
      size_t b = a == std::string_view::npos ? a : linea.find(' ', a + 1);
      razon = b == std::string_view::npos ? "" : std::string(recortarHTTP(linea.substr(b + 1)));
      return;
    }
    std::string_view t = recortarHTTP(linea);
    if (t.empty()) {
      long estado = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &estado);
      if (estado >= 200) enviarCabecera();
      return;
    }
    if ((linea.front() == ' ' || linea.front() == '\t') && !cab.empty()) {
      cab.back().second += " " + std::string(t);  // obsolete line folding
      return;
    }
    size_t dos = t.find(':');
    if (dos == std::string_view::npos || dos == 0) return;
    cab.emplace_back(std::string(recortarHTTP(t.substr(0, dos))),
                     std::string(recortarHTTP(t.substr(dos + 1))));
  }

  bool cuerpo(std::string_view datos) {
    if (!cabeceraEnviada) enviarCabecera();
    if (!w.escribir(datos)) {
      clienteFuera = true;
      return false;
    }
    if (captura.size() < kCaptura) captura.append(datos);
    return true;
  }

  // Called by libcurl during the transfer: whether the client is still there, asked a few times
  // a second. (What is held back of the answer leaves before every wait, in realizar.) Before
  // the answer's head the exchange goes on without the client: the upstream may hold the whole
  // request already, and its status must reach the record and the console all the same.
  bool seguir() {
    if (!cabeceraEnviada) return true;
    auto t = std::chrono::steady_clock::now();
    if (t - sondeo < kSondeoCliente) return true;
    sondeo = t;
    if (w.clienteSeFue()) clienteFuera = true;
    return !clienteFuera;
  }
};

size_t alRecibirCabecera(char* p, size_t tam, size_t n, void* ud) {
  static_cast<Intercambio*>(ud)->lineaCabecera(std::string_view(p, tam * n));
  return tam * n;
}

size_t alRecibirCuerpo(char* p, size_t tam, size_t n, void* ud) {
  // Returning less than given makes libcurl stop the transfer: the client has gone.
  return static_cast<Intercambio*>(ud)->cuerpo(std::string_view(p, tam * n)) ? tam * n : 0;
}

int alProgresar(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Intercambio*>(ud)->seguir() ? 0 : 1;
}

// The request's header fields for libcurl: hop-by-hop fields left out, names canonical and
// merged, every value in order; and none of libcurl's own defaults added behind the tool's back.
Resultado<void> cabecerasSalida(const Cabeceras& recibidas, ListaCurl& lista) {
  std::vector<std::pair<std::string, std::vector<std::string>>> grupos;
  std::unordered_map<std::string, size_t> grupoDe;  // canonical name -> its place in grupos
  for (const auto& [nombre, valor] : recibidas) {
    // Expect was answered here already; the body is whole, there is nothing to wait for.
    if (EsSalto(nombre) || IgualesSinCaso(nombre, "expect")) continue;
    std::string canon = CanonizarCabecera(nombre);
    auto [g, nuevo] = grupoDe.try_emplace(canon, grupos.size());
    if (nuevo) grupos.emplace_back(std::move(canon), std::vector<std::string>{});
    grupos[g->second].second.push_back(limpiarValor(valor));
  }
  bool ok = true;
  for (const auto& [nombre, valores] : grupos)
    for (const std::string& v : valores)
      ok = ok && lista.anadir(v.empty() ? nombre + ";" : nombre + ": " + v);
  ok = ok && lista.anadir("Accept-Encoding: identity") && lista.anadir("Expect:");
  if (Primera(recibidas, "Accept").empty()) ok = ok && lista.anadir("Accept:");
  if (Primera(recibidas, "Content-Type").empty()) ok = ok && lista.anadir("Content-Type:");
  if (!ok) return Fallo("sin memoria para las cabeceras");
  return {};
}

}  // namespace

// ---- the shared client ----------------------------------------------------------------------

struct Cliente::Cerrojos {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> m;
};

namespace {
void cerrar(CURL*, curl_lock_data d, curl_lock_access, void* p) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(p)->at(d).lock();
}
void abrir(CURL*, curl_lock_data d, void* p) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(p)->at(d).unlock();
}
}  // namespace

namespace {
// Either handle may be null (a pair that could not be completed): libcurl ignores a null one.
void liberar(Cliente::Manejas m) {
  curl_multi_cleanup(static_cast<CURLM*>(m.multi));
  curl_easy_cleanup(static_cast<CURL*>(m.facil));
}
}  // namespace

Cliente::Cliente(long plazoSegundos) : share_(nullptr), plazo_(plazoSegundos),
                                       cerrojos_(std::make_unique<Cerrojos>()) {
  iniciarCurl();
  CURLSH* s = curl_share_init();
  if (s) {
    curl_share_setopt(s, CURLSHOPT_LOCKFUNC, cerrar);
    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, abrir);
    curl_share_setopt(s, CURLSHOPT_USERDATA, &cerrojos_->m);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  share_ = s;  // without a share each exchange simply opens its own connection
  libres_.reserve(kLibresMax);  // giving a handle back never allocates
}

Cliente::~Cliente() {
  for (Manejas m : libres_) liberar(m);
  if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

Cliente::Manejas Cliente::tomar() {
  {
    std::lock_guard<std::mutex> l(muLibres_);
    if (!libres_.empty()) {
      Manejas m = libres_.back();
      libres_.pop_back();
      return m;
    }
  }
  Manejas m{curl_easy_init(), curl_multi_init()};
  if (m.facil && m.multi) {
    // Without it the pool would be cut to four connections after every transfer.
    curl_multi_setopt(static_cast<CURLM*>(m.multi), CURLMOPT_MAXCONNECTS, kConexionesMax);
    return m;
  }
  liberar(m);
  return {};
}

void Cliente::devolver(Manejas m) {
  // Back to its defaults at once, so no pointer of the finished exchange stays behind in it; its
  // connections stay in the shared pool.
  curl_easy_reset(static_cast<CURL*>(m.facil));
  {
    std::lock_guard<std::mutex> l(muLibres_);
    if (libres_.size() < kLibresMax) {
      libres_.push_back(m);
      return;
    }
  }
  liberar(m);
}

// ---- choice of upstream and tokens ----------------------------------------------------------

bool EsSalto(std::string_view n) {
  static constexpr std::string_view kSalto[] = {
      "connection", "keep-alive", "proxy-authenticate", "proxy-authorization",
      "te", "trailers", "transfer-encoding", "upgrade", "host", "content-length",
      "accept-encoding"};
  for (std::string_view s : kSalto)
    if (IgualesSinCaso(n, s)) return true;
  return false;
}

const std::string& upstreamPara(std::string_view rutaYConsulta, const Ajustes& a) {
  static constexpr std::string_view kMarcas[] = {"completions", "/responses", "/embeddings",
                                                 "/moderations"};
  std::string r = Minusculas(rutaYConsulta);
  for (std::string_view m : kMarcas)
    if (r.find(m) != std::string::npos) return a.upstreamOpenAI;
  return a.upstreamAnthropic;
}

Resultado<std::string> URLUpstream(std::string_view base, std::string_view ruta) {
  auto r = RutaDe(ruta);
  if (!r) return Fallo(r.error());
  auto b = urls::parse_absolute_uri(base);
  if (!b) return Fallo("URL no v\xC3\xA1lida: " + std::string(base));
  std::string_view prefijo = b->encoded_path();
  while (!prefijo.empty() && prefijo.back() == '/') prefijo.remove_suffix(1);
  // After the base's scheme and authority, the received path and query are escaped as a path
  // and a query (their escapes kept, checked by RutaDe): nothing of the request line can reach
  // the authority, and the path goes as it came, dot segments and "//" included.
  static constexpr auto kCamino = urls::pchars + '/';
  static constexpr auto kConsulta = kCamino + '?';
  const size_t q = ruta.find('?');
  std::string url(b->encoded_origin());
  url += prefijo;
  escaparEn(url, ruta.substr(0, q), kCamino);
  if (q != std::string_view::npos && q + 1 < ruta.size()) {
    url += '?';
    escaparEn(url, ruta.substr(q + 1), kConsulta);
  }
  return url;
}

// Every usage member of the answer: a quoted name ending in `_tokens`, blanks, a colon, blanks and
// digits. One search for the common tail finds the members of both counts in a single pass,
// where a pattern per count read the answer twice.
Tokens tokensDe(std::string_view texto) {
  static constexpr std::string_view kCola = "_tokens\"";
  const auto termina = [&](size_t fin, std::string_view nombre) {
    return fin >= nombre.size() + 1 && texto[fin - nombre.size() - 1] == '"' &&
           texto.substr(fin - nombre.size(), nombre.size()) == nombre;
  };
  const auto blanco = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  };
  Tokens t;
  for (size_t p = texto.find(kCola); p != std::string_view::npos; p = texto.find(kCola, p + 1)) {
    const bool entrada = termina(p, "input") || termina(p, "prompt");
    if (!entrada && !termina(p, "output") && !termina(p, "completion")) continue;
    size_t i = p + kCola.size();
    while (i < texto.size() && blanco(texto[i])) ++i;
    if (i == texto.size() || texto[i] != ':') continue;
    ++i;
    while (i < texto.size() && blanco(texto[i])) ++i;
    size_t d = i;
    while (d < texto.size() && texto[d] >= '0' && texto[d] <= '9') ++d;
    if (d == i) continue;
    int64_t n = entero(texto.substr(i, d - i));
    if (entrada) t.entrada = std::max(t.entrada, n);
    else t.salida = n;
  }
  return t;
}

// ---- the relay ------------------------------------------------------------------------------

Resultado<void> Manejador::reenviar(Respuesta& w, const Peticion& pet, std::string_view cuerpo,
                                    Desenlace desenlace, Registro reg) {
  CurlFacil c{cli_};
  if (!c.h) return Fallo("no se pudo preparar la petici\xC3\xB3n");
  auto url = URLUpstream(reg.Upstream.empty() ? aj_.upstreamAnthropic : reg.Upstream, pet.ruta);
  if (!url) return Fallo(url.error());
  ListaCurl lista;
  if (auto r = cabecerasSalida(pet.cabeceras, lista); !r) return r;
  Intercambio x{w, c.h, desenlace == Desenlace::avisado};
  char error[CURL_ERROR_SIZE] = {0};

  CURL* h = c.h;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are relayed, never followed: the tool's credentials must not go to another host.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // The received path goes upstream as it came, dot segments included.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, cli_.plazo());
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kTrozo);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kConexionesMax);
  if (cli_.compartido()) curl_easy_setopt(h, CURLOPT_SHARE, cli_.compartido());
  if (curl_easy_setopt(h, CURLOPT_URL, url->c_str()) != CURLE_OK)
    return Fallo("URL no v\xC3\xA1lida: " + *url);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, lista.l);

  const std::string& m = pet.metodo;
  if (m == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (cuerpo.empty() && m != "POST" && m != "PUT" && m != "PATCH") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(cuerpo.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, cuerpo.empty() ? "" : cuerpo.data());
  }
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, alRecibirCabecera);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, alRecibirCuerpo);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, alProgresar);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = realizar(c.multi, h, w);
  if (!x.cabeceraEnviada) {
    if (rc == CURLE_OK) {
      x.enviarCabecera();  // an answer whose head never ended (HTTP/0.9 and the like)
    } else {
      if (x.clienteFuera) return Fallo("el cliente cerr\xC3\xB3 la conexi\xC3\xB3n antes de la respuesta");
      return Fallo(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
    }
  }
  // A relay that ended early (upstream reset, time-out, client gone) must look cut to the client.
  if (rc != CURLE_OK) w.cortar();
  // The client has the whole answer before the log is written.
  w.terminar();

  long estado = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &estado);
  Tokens t = tokensDe(x.captura);
  reg.Final = desenlace;
  reg.Estado = estado;
  reg.TokensEntrada = t.entrada;
  reg.TokensSalida = t.salida;
  anotar_(std::move(reg));
  return {};
}

}  // namespace qvl::pasarela
