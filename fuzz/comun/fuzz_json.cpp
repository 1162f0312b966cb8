// LeerJSON takes a faster reader first and Boost.JSON's parser when that one declines: for any
// input the outcome must be exactly Boost.JSON's, the same tree or a refusal.
#include "comun/comun.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t tam) {
  std::string_view texto(reinterpret_cast<const char*>(datos), tam);
  boost::json::parse_options opts;
  opts.max_depth = 100000;
  opts.allow_invalid_utf8 = true;
  boost::system::error_code ec;
  boost::json::monotonic_resource a, b;
  boost::json::value esperado = boost::json::parse(texto, ec, &a, opts);
  qvl::Resultado<boost::json::value> v = qvl::LeerJSON(texto, &b);
  if (v.ok() != !ec) std::abort();
  if (v.ok() && *v != esperado) std::abort();
  return 0;
}
