#include "comun/comun.h"

// RapidJSON's scan of string runs 16 bytes at a time may read up to 15 bytes past the end of the
// text inside the same aligned block: harmless, but AddressSanitizer reports it.
#if !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer)
#define RAPIDJSON_SSE2
#endif
#else
#define RAPIDJSON_SSE2
#endif
#endif
#include <rapidjson/reader.h>

#include <cstring>

namespace qvl {

namespace {

namespace json = boost::json;

// Boost.JSON's parser recurses once per level of nesting, about 80 bytes of stack a level on
// Linux and 110 on Windows: a hundred thousand levels take 8 to 11 MiB, more than a thread has
// (8 MiB on Linux, 1 or 2 MiB on Windows). It only ever reads what RapidJSON's iterative reader
// declined, which is refused text (a NUL byte, a lone low surrogate, a syntax error), so bounding
// its depth changes nothing but which error a deep refused text gets.
constexpr std::size_t kProfundidadRecursiva = 2000;

json::parse_options opcionesBoost(std::size_t profundidad) {
  json::parse_options opts;
  opts.max_depth = profundidad;
  opts.allow_invalid_utf8 = true;
  return opts;
}

// Builds the same tree as Boost.JSON's parser, through the same value stack, from RapidJSON's
// events. Boost.JSON reads a string character by character from its first escape to its end,
// about 150 MB/s on prose whose accents or line breaks come escaped (what most clients send);
// RapidJSON copies the runs between escapes 16 bytes at a time. Numbers are read by Boost.JSON
// itself where they stand, so they get exactly its types and values. Nesting past the limit is refused here, as
// Boost.JSON refuses it; whatever else this reader refuses or cannot represent the same way (a NUL
// byte, a lone low surrogate) is left to Boost.JSON.
class Constructor : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Constructor> {
 public:
  // `base` is the copy being parsed in place, `original` the text it was copied from.
  Constructor(json::storage_ptr sp, const char* base, std::string_view original)
      : base_(base), original_(original) {
    pila_.reset(std::move(sp));
  }

  bool Null() { pila_.push_null(); return true; }
  bool Bool(bool b) { pila_.push_bool(b); return true; }
  bool String(const char* s, rapidjson::SizeType n, bool) { pila_.push_string({s, n}); return true; }
  bool Key(const char* s, rapidjson::SizeType n, bool) { pila_.push_key({s, n}); return true; }
  bool StartObject() { return entrar(); }
  bool EndObject(rapidjson::SizeType n) { --profundidad_; pila_.push_object(n); return true; }
  bool StartArray() { return entrar(); }
  bool EndArray(rapidjson::SizeType n) { --profundidad_; pila_.push_array(n); return true; }

  // Boost.JSON takes a quicker path for a number with 33 bytes or more after it in the text, and
  // the two paths can round a long number differently: it reads the number where it stands in the
  // original text (unescaping in place never moves a number), stopping at its end.
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    const size_t inicio = size_t(s - base_);
    numeros_.reset();
    boost::system::error_code ec;
    numeros_.write_some(original_.data() + inicio, original_.size() - inicio, ec);
    if (ec) return false;
    json::value v = numeros_.release();
    if (v.is_int64()) pila_.push_int64(v.get_int64());
    else if (v.is_uint64()) pila_.push_uint64(v.get_uint64());
    else if (v.is_double()) pila_.push_double(v.get_double());
    else return false;
    return true;
  }
  // Numbers always arrive as RawNumber; anything else is unexpected and ends the attempt.
  bool Default() { return false; }

  json::value soltar() { return pila_.release(); }
  // The text reached the nesting limit, which Boost.JSON refuses as well.
  bool demasiadoHondo() const { return profundidad_ > kProfundidadJSON; }

 private:
  bool entrar() { return ++profundidad_ <= kProfundidadJSON; }

  const char* base_;
  std::string_view original_;
  json::value_stack pila_;
  json::parser numeros_{json::storage_ptr(), opcionesBoost(kProfundidadRecursiva)};
  std::size_t profundidad_ = 0;
};

// Whether a \u escape of a low surrogate comes without a high one right before it: RapidJSON
// lets it through, Boost.JSON refuses the text.
bool sustitutoSuelto(std::string_view t) {
  size_t finAlto = std::string_view::npos;  // where the last high surrogate escape ended
  for (size_t i = t.find('\\'); i != std::string_view::npos; i = t.find('\\', i)) {
    if (i + 6 > t.size() || t[i + 1] != 'u') {
      i += 2;  // a two-character escape, an escaped backslash among them
      continue;
    }
    if ((t[i + 2] | 0x20) != 'd') {  // not \uD800-\uDFFF: no surrogate, digits not needed
      finAlto = std::string_view::npos;
      i += 6;
      continue;
    }
    int v = 0;
    for (size_t k = i + 2; k < i + 6 && v >= 0; ++k) v = ValorHex(t[k]) < 0 ? -1 : v * 16 + ValorHex(t[k]);
    if (v >= 0xDC00 && v <= 0xDFFF && finAlto != i) return true;
    finAlto = v >= 0xD800 && v <= 0xDBFF ? i + 6 : std::string_view::npos;
    i += 6;
  }
  return false;
}

// The tree of `texto`, or nothing when this reader does not take it; `hondo` tells that it
// stopped at the nesting limit.
std::optional<json::value> leerRapido(std::string_view texto, const json::storage_ptr& sp, bool& hondo) {
  if (std::memchr(texto.data(), '\0', texto.size()) != nullptr || sustitutoSuelto(texto))
    return std::nullopt;
  std::string copia(texto);  // parsed in place: strings are unescaped where they stand
  constexpr unsigned kModo = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                             rapidjson::kParseNumbersAsStringsFlag;
  try {
    Constructor c(sp, copia.data(), texto);
    rapidjson::Reader r;
    rapidjson::InsituStringStream in(copia.data());
    if (r.Parse<kModo>(in, c).IsError()) {
      hondo = c.demasiadoHondo();
      return std::nullopt;
    }
    return c.soltar();
  } catch (const std::exception&) {
    return std::nullopt;  // a limit of the tree (a string over its maximum size, memory)
  }
}

}  // namespace

Resultado<boost::json::value> LeerJSON(std::string_view texto, boost::json::storage_ptr recurso) {
  bool hondo = false;
  if (auto v = leerRapido(texto, recurso, hondo)) return std::move(*v);
  if (hondo) return Fallo("JSON no válido: " + json::make_error_code(json::error::too_deep).message());
  boost::system::error_code ec;
  json::value v = json::parse(texto, ec, std::move(recurso), opcionesBoost(kProfundidadRecursiva));
  if (ec) return Fallo("JSON no válido: " + ec.message());
  return v;
}

const boost::json::value* BuscarClave(const boost::json::object& o, std::string_view k) {
  const boost::json::value* hallado = nullptr;
  for (const auto& m : o)
    if (IgualesSinCaso(m.key(), k)) hallado = &m.value();
  return hallado;
}

std::string TextoJSON(const boost::json::string& s) {
  return UTF8Valido(std::string_view(s.data(), s.size()));
}

}  // namespace qvl
