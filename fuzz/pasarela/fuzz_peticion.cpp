// An AI request body as the gateway receives it: parsing, text gathering at any depth and
// detection, the same through the quick tape reading as through the full parser; the same bytes
// as an upstream answer for the token counts and as a request target.
//
// No body may leave uninspected that a client's JSON reader would take: a small lenient reader
// here (a leading byte-order mark, NaN and Infinity, unpaired surrogate escapes, invalid UTF-8,
// exponents of any length, as Python's and Node's readers allow) decides what is JSON, and when
// its reading holds message text the gathered text must not be empty.
#include "pasarela/interno.h"

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

namespace json = boost::json;

class Tolerante {
 public:
  explicit Tolerante(std::string_view t) : t_(t) {
    if (t_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
  }

  std::optional<json::value> documento() {
    auto v = valor(0);
    blancos();
    if (!v || i_ != t_.size()) return std::nullopt;
    return v;
  }

 private:
  // Python's own readers stop near a thousand levels; deeper bodies are beyond this check.
  static constexpr int kProfundidad = 500;

  void blancos() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  bool palabra(std::string_view p) {
    if (t_.substr(i_, p.size()) != p) return false;
    i_ += p.size();
    return true;
  }

  std::optional<json::value> valor(int nivel) {
    blancos();
    if (i_ >= t_.size() || nivel > kProfundidad) return std::nullopt;
    const char c = t_[i_];
    if (c == '{') return objeto(nivel + 1);
    if (c == '[') return lista(nivel + 1);
    if (c == '"') {
      auto s = cadena();
      if (!s) return std::nullopt;
      return json::value(*s);
    }
    if (palabra("true")) return json::value(true);
    if (palabra("false")) return json::value(false);
    if (palabra("null") || palabra("NaN") || palabra("Infinity") || palabra("-Infinity"))
      return json::value(nullptr);
    return numero();
  }

  std::optional<json::value> numero() {
    const size_t a = i_;
    const auto cifras = [&] {
      const size_t d = i_;
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
      return i_ > d;
    };
    if (i_ < t_.size() && t_[i_] == '-') ++i_;
    if (i_ < t_.size() && t_[i_] == '0') ++i_;
    else if (!cifras()) return std::nullopt;
    if (i_ < t_.size() && t_[i_] == '.' && (++i_, !cifras())) return std::nullopt;
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (!cifras()) return std::nullopt;
    }
    return i_ > a ? std::optional<json::value>(json::value(0)) : std::nullopt;
  }

  std::optional<json::value> objeto(int nivel) {
    ++i_;
    json::object o;
    blancos();
    if (palabra("}")) return json::value(std::move(o));
    for (;;) {
      blancos();
      if (i_ >= t_.size() || t_[i_] != '"') return std::nullopt;
      auto k = cadena();
      blancos();
      if (!k || !palabra(":")) return std::nullopt;
      auto v = valor(nivel);
      if (!v) return std::nullopt;
      o.insert_or_assign(*k, std::move(*v));
      blancos();
      if (palabra("}")) return json::value(std::move(o));
      if (!palabra(",")) return std::nullopt;
    }
  }

  std::optional<json::value> lista(int nivel) {
    ++i_;
    json::array a;
    blancos();
    if (palabra("]")) return json::value(std::move(a));
    for (;;) {
      auto v = valor(nivel);
      if (!v) return std::nullopt;
      a.push_back(std::move(*v));
      blancos();
      if (palabra("]")) return json::value(std::move(a));
      if (!palabra(",")) return std::nullopt;
    }
  }

  long hex4() {
    if (i_ + 4 > t_.size()) return -1;
    long v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int d = qvl::ValorHex(t_[i_ + k]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    i_ += 4;
    return v;
  }

  static void utf8(std::string& s, long cp) {
    if (cp < 0x80) {
      s.push_back(char(cp));
    } else if (cp < 0x800) {
      s.push_back(char(0xC0 | (cp >> 6)));
      s.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s.push_back(char(0xE0 | (cp >> 12)));
      s.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(char(0xF0 | (cp >> 18)));
      s.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      s.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(char(0x80 | (cp & 0x3F)));
    }
  }

  std::optional<std::string> cadena() {
    ++i_;
    std::string s;
    while (i_ < t_.size()) {
      const unsigned char c = static_cast<unsigned char>(t_[i_++]);
      if (c == '"') return s;
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        s.push_back(char(c));
        continue;
      }
      if (i_ >= t_.size()) return std::nullopt;
      const char e = t_[i_++];
      switch (e) {
        case '"': case '\\': case '/': s.push_back(e); continue;
        case 'b': s.push_back('\b'); continue;
        case 'f': s.push_back('\f'); continue;
        case 'n': s.push_back('\n'); continue;
        case 'r': s.push_back('\r'); continue;
        case 't': s.push_back('\t'); continue;
        case 'u': break;
        default: return std::nullopt;
      }
      long cp = hex4();
      if (cp < 0) return std::nullopt;
      if (cp >= 0xD800 && cp <= 0xDBFF && t_.substr(i_, 2) == "\\u") {
        const size_t antes = i_;
        i_ += 2;
        const long bajo = hex4();
        if (bajo >= 0xDC00 && bajo <= 0xDFFF) cp = 0x10000 + ((cp - 0xD800) << 10) + (bajo - 0xDC00);
        else i_ = antes;
      }
      utf8(s, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp);
    }
    return std::nullopt;
  }

  std::string_view t_;
  size_t i_ = 0;
};

bool cadenaLlena(const json::value* v) { return v && v->is_string() && !v->get_string().empty(); }

// Whether a body read leniently holds text that a model would be sent as a message.
bool tieneMensaje(const json::value& v) {
  if (!v.is_object()) return false;
  const json::object& o = v.get_object();
  for (const char* k : {"system", "instructions", "prompt", "input"})
    if (cadenaLlena(o.if_contains(k))) return true;
  if (auto m = o.if_contains("messages"); m && m->is_array())
    for (const json::value& e : m->get_array())
      if (e.is_object() && cadenaLlena(e.get_object().if_contains("content"))) return true;
  return false;
}

// Whether libcurl, reading `url`, goes to 127.0.0.1:8788 with no user name.
bool hostConfigurado(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return true;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK;
  char* host = nullptr;
  char* puerto = nullptr;
  char* usuario = nullptr;
  ok = ok && curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
       std::string_view(host) == "127.0.0.1" &&
       curl_url_get(u, CURLUPART_PORT, &puerto, 0) == CURLUE_OK &&
       std::string_view(puerto) == "8788" &&
       curl_url_get(u, CURLUPART_USER, &usuario, 0) == CURLUE_NO_USER;
  curl_free(host);
  curl_free(puerto);
  curl_free(usuario);
  curl_url_cleanup(u);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  std::string_view s(reinterpret_cast<const char*>(datos), n);
  qvl::pasarela::Inspeccion i = qvl::pasarela::inspeccionar(s);
  if (i.caracteres < 0 || i.mensajes < 0) __builtin_trap();
  qvl::pasarela::Inspeccion a = qvl::pasarela::inspeccionarConArbol(s);
  if (a.modelo != i.modelo || a.mensajes != i.mensajes || a.caracteres != i.caracteres || a.resumen != i.resumen)
    __builtin_trap();
  if (auto c = qvl::pasarela::LeerCinta(s)) {
    auto v = qvl::LeerJSON(s);
    if (!v.ok() || qvl::pasarela::textoDePeticion(*c) != qvl::pasarela::textoDePeticion(*v)) __builtin_trap();
  }
  if (auto v = Tolerante(s).documento(); v && tieneMensaje(*v) && i.caracteres == 0) __builtin_trap();
  qvl::pasarela::tokensDe(s);
  if (auto r = qvl::pasarela::RutaDe(s)) {
    // Whatever an origin-form target holds, libcurl reads the configured host and no user in
    // the URL built from it.
    auto u = qvl::pasarela::URLUpstream("http://127.0.0.1:8788/base/", *r);
    if (u && !hostConfigurado(*u)) __builtin_trap();
  }
  qvl::pasarela::sitioDe(s);
  return 0;
}
