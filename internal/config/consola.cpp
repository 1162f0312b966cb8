// HTTP exchanges with the console over one reusable libcurl easy handle.
#include "config/consola.h"

#include "comun/comun.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

namespace qvl::config {

namespace {

// A body we were told not to read is still drained up to this much, so that the connection can
// be reused for the next exchange; past it the transfer is cut (the status is already known).
constexpr size_t kDrenarMax = 64 * 1024;

void iniciarCurl() {
  static std::once_flag una;
  std::call_once(una, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Lista {
  curl_slist* l = nullptr;
  ~Lista() { curl_slist_free_all(l); }
  void anadir(const std::string& s) { l = curl_slist_append(l, s.c_str()); }
};

struct Recogida {
  std::string* cuerpo = nullptr;  // null: drain
  size_t max = 0;
  size_t vistos = 0;
  bool excedido = false;
};

size_t recoger(char* p, size_t tam, size_t n, void* ud) {
  auto* r = static_cast<Recogida*>(ud);
  size_t largo = tam * n;
  r->vistos += largo;
  if (r->vistos > r->max) {
    r->excedido = true;
    return 0;  // makes libcurl stop the transfer
  }
  if (r->cuerpo) r->cuerpo->append(p, largo);
  return largo;
}

// A key or URL with line breaks or NUL would let a value smuggle extra headers or cut the
// request; such text never goes on the wire.
bool textoSeguro(const std::string& s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

struct ClienteConsola::Manija {
  CURL* h = nullptr;
  Manija() {
    iniciarCurl();
    h = curl_easy_init();
  }
  ~Manija() {
    if (h) curl_easy_cleanup(h);
  }
};

ClienteConsola::ClienteConsola(std::chrono::milliseconds limite)
    : h_(std::make_unique<Manija>()), limite_(limite) {}

ClienteConsola::~ClienteConsola() = default;

namespace {

// Redirects followed within one origin before the exchange counts as failed, as libcurl's
// own following did.
constexpr int kMaxSaltos = 10;

// Scheme, host and port of a URL as libcurl reads it (default port filled in), or "" when it
// cannot be parsed: the comparison uses the same reading as the connection does.
std::string origen(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return "";
  std::string r;
  char *esquema = nullptr, *host = nullptr, *puerto = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &esquema, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &puerto, CURLU_DEFAULT_PORT) == CURLUE_OK)
    r = Minusculas(esquema) + "://" + Minusculas(host) + ":" + puerto;
  curl_free(esquema);
  curl_free(host);
  curl_free(puerto);
  curl_url_cleanup(u);
  return r;
}

// One request and its answer, without following redirects.
CURLcode unaVez(CURL* h, const std::string& url, const std::string& clave, long limiteMs,
                const std::string* cuerpoPost, Recogida& recogida, char* detalle) {
  curl_easy_reset(h);  // keeps the connection cache
  Lista cabeceras;
  cabeceras.anadir("Authorization: Bearer " + clave);
  cabeceras.anadir("Expect:");
  if (cuerpoPost) cabeceras.anadir("Content-Type: application/json");

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, cabeceras.l);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "quelvia-agente");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limiteMs);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM: we run in threads
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, recoger);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &recogida);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detalle);
  if (cuerpoPost) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, cuerpoPost->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(cuerpoPost->size()));
  }
  return curl_easy_perform(h);
}

// Where a GET answer sends us: the absolute target of a redirect, or "".
std::string redireccionDe(CURL* h, long estado) {
  if (estado < 300 || estado > 399) return "";
  char* destino = nullptr;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &destino);
  return destino ? destino : "";
}

Intercambio realizar(CURL* h, const std::string& url, const std::string& clave, long limiteMs,
                     const std::string* cuerpoPost, size_t maxCuerpo) {
  Intercambio r;
  if (h == nullptr) {
    r.error = "no se pudo crear el cliente HTTP";
    return r;
  }
  if (!textoSeguro(url) || !textoSeguro(clave)) {
    r.error = "la dirección o la clave contienen caracteres no válidos";
    return r;
  }
  const auto plazo = std::chrono::steady_clock::now() + std::chrono::milliseconds(limiteMs);
  std::string actual = url;
  for (int saltos = 0;; ++saltos) {
    const long queda = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             plazo - std::chrono::steady_clock::now()).count());
    if (queda <= 0) {
      r.tiempoAgotado = true;
      r.error = "tiempo agotado";
      return r;
    }
    r.cuerpo.clear();
    Recogida recogida;
    recogida.cuerpo = maxCuerpo > 0 ? &r.cuerpo : nullptr;
    recogida.max = maxCuerpo > 0 ? maxCuerpo : kDrenarMax;
    char detalle[CURL_ERROR_SIZE] = {};
    CURLcode rc = unaVez(h, actual, clave, queda, cuerpoPost, recogida, detalle);
    long estado = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &estado);
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && recogida.excedido && maxCuerpo == 0)) {
      // A console moved to https, or behind a load balancer, may answer with a redirect. It is
      // followed, with the key, only within the origin the key was configured for: elsewhere
      // the answer would come from a host that never saw the key, and a "correct key" or a
      // policy taken from it would be a lie.
      const std::string destino = cuerpoPost ? "" : redireccionDe(h, estado);
      if (!destino.empty()) {
        if (origen(destino).empty() || origen(destino) != origen(url)) {
          r.cuerpo.clear();
          r.redireccion = destino;
          r.error = "redirige a otro origen (" + destino + "), que no se sigue";
          return r;
        }
        if (saltos + 1 >= kMaxSaltos) {
          r.cuerpo.clear();
          r.error = "demasiadas redirecciones";
          return r;
        }
        actual = destino;
        continue;
      }
      r.respondio = estado > 0;
      r.estado = estado;
      if (!r.respondio) r.error = "respuesta sin estado HTTP";
      return r;
    }
    r.cuerpo.clear();
    if (rc == CURLE_WRITE_ERROR && recogida.excedido) {
      r.error = "respuesta demasiado grande";
      return r;
    }
    r.tiempoAgotado = rc == CURLE_OPERATION_TIMEDOUT;
    r.error = detalle[0] ? detalle : curl_easy_strerror(rc);
    return r;
  }
}

}  // namespace

Intercambio ClienteConsola::Obtener(const std::string& url, const std::string& clave,
                                    size_t maxCuerpo) {
  return realizar(h_->h, url, clave, static_cast<long>(limite_.count()), nullptr, maxCuerpo);
}

Intercambio ClienteConsola::Publicar(const std::string& url, const std::string& clave,
                                     const std::string& cuerpo) {
  return realizar(h_->h, url, clave, static_cast<long>(limite_.count()), &cuerpo, 0);
}

}  // namespace qvl::config
