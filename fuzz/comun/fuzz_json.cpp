// LeerJSON takes a faster reader first and Boost.JSON's parser when that one declines: for any
// input the outcome must be exactly Boost.JSON's, the same tree or a refusal.
#include "comun/comun.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace json = boost::json;

// Same kinds, same values, same member order; doubles compared bit for bit, since Boost.JSON
// reads some numbers (0e400) as NaN, which equals nothing, not even itself.
bool iguales(const json::value& a, const json::value& b) {
  std::vector<std::pair<const json::value*, const json::value*>> pila{{&a, &b}};
  while (!pila.empty()) {
    auto [x, y] = pila.back();
    pila.pop_back();
    if (x->kind() != y->kind()) return false;
    if (x->is_double()) {
      double p = x->get_double(), q = y->get_double();
      if (std::memcmp(&p, &q, sizeof p) != 0) return false;
    } else if (x->is_array()) {
      const json::array &p = x->get_array(), &q = y->get_array();
      if (p.size() != q.size()) return false;
      for (size_t i = 0; i < p.size(); ++i) pila.push_back({&p[i], &q[i]});
    } else if (x->is_object()) {
      const json::object &p = x->get_object(), &q = y->get_object();
      if (p.size() != q.size()) return false;
      for (auto i = p.begin(), j = q.begin(); i != p.end(); ++i, ++j) {
        if (i->key() != j->key()) return false;
        pila.push_back({&i->value(), &j->value()});
      }
    } else if (*x != *y) {
      return false;
    }
  }
  return true;
}

}  // namespace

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
  if (v.ok() && !iguales(*v, esperado)) std::abort();
  return 0;
}
