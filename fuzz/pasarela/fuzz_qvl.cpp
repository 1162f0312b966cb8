// manejarQVL on a request built from the input: a method chosen by the first byte, then the
// target, the X-QVL-Filename value and the Origin value, one per line, then the body. Every
// answer must be complete and well formed whatever the request holds.
#include "pasarela/qvl.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace qvl::pasarela;

namespace {

void exigir(bool condicion) {
  if (!condicion) std::abort();
}

std::string_view linea(std::string_view& resto) {
  auto fin = resto.find('\n');
  std::string_view l = resto.substr(0, fin);
  resto = fin == std::string_view::npos ? std::string_view() : resto.substr(fin + 1);
  return l;
}

bool permitido(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.~$&+:=@%").find(c) != std::string_view::npos;
}

void comprobar(const PeticionQVL& pet, const RespuestaQVL& r) {
  auto origen = pet[http::field::origin];
  exigir(r["Access-Control-Allow-Origin"] == (origen.empty() ? "*" : origen));
  exigir(r["Access-Control-Allow-Private-Network"] == "true");
  auto s = r.result_int();
  exigir(s == 200 || s == 204 || s == 404 || s == 405 || s == 413 || s == 415 || s == 422);
  if (s == 204) exigir(r.body().empty());
  if (s >= 400) {
    exigir(!r.body().empty() && r.body().back() == '\n');
    exigir(r[http::field::content_type] == "text/plain; charset=utf-8");
  }
  if (s != 204) exigir(r[http::field::content_length] == std::to_string(r.body().size()));
  auto desglose = r[kCabDesglose];
  for (char c : desglose) exigir(permitido(c));
  if (!desglose.empty()) exigir(r[kCabTapados] != "0");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t largo) {
  if (largo == 0) return 0;
  static const char* const kMetodos[] = {"POST", "GET", "OPTIONS", "PUT", "post"};
  std::string_view resto(reinterpret_cast<const char*>(datos) + 1, largo - 1);
  PeticionQVL pet;
  pet.method_string(kMetodos[datos[0] % 5]);
  pet.version(11);
  pet.target(linea(resto));
  auto nombre = linea(resto);
  if (!nombre.empty()) pet.set("X-QVL-Filename", nombre);
  auto origen = linea(resto);
  if (!origen.empty()) pet.set(http::field::origin, origen);
  pet.body() = std::string(resto);
  (void)EsRutaQVL(pet.target());
  comprobar(pet, manejarQVL(pet));
  comprobar(pet, qvlDemasiadoGrande(pet));
  return 0;
}
