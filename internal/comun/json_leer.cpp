#include "comun/comun.h"

namespace qvl {

Resultado<boost::json::value> LeerJSON(std::string_view texto, boost::json::storage_ptr recurso) {
  boost::json::parse_options opts;
  // Boost.JSON parses without recursion, so a deep limit costs nothing but the parser's own
  // stack; real requests nest tool schemas far beyond the default of 32.
  opts.max_depth = 100000;
  opts.allow_invalid_utf8 = true;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(texto, ec, std::move(recurso), opts);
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

Resultado<std::string> CampoTexto(const boost::json::object& o, std::string_view k) {
  const boost::json::value* v = BuscarClave(o, k);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) return Fallo("valor de tipo incorrecto para \"" + std::string(k) + "\"");
  return TextoJSON(v->get_string());
}

}  // namespace qvl
