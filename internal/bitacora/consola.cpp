// The console's two writers, one for each standard stream, and the escaping of console values.
#include "bitacora/bitacora.h"

#include "comun/comun.h"

namespace qvl::bitacora {

namespace {

std::string aviso(uint64_t n, std::string_view flujo) {
  return "Aviso: " + std::to_string(n) + " l\xC3\xADneas de la salida " + std::string(flujo) +
         " descartadas: nadie las le\xC3\xAD" "a a tiempo.";
}

// Never destroyed: their threads may be blocked on a console until the process ends.
Escritor& errores() {
  // Its own drops are told by its own thread, which may wait on the stream it writes.
  static Escritor* e = new Escritor([](std::string_view l) { LineaError(l); }, kLimitesConsola,
                                    [](uint64_t n) { LineaError(aviso(n, "de errores")); });
  return *e;
}

Escritor& salida() {
  errores();  // made first: this writer's notices go there
  static Escritor* e = new Escritor([](std::string_view l) { LineaSalida(l); }, kLimitesConsola,
                                    [](uint64_t n) { Error(aviso(n, "est\xC3\xA1ndar")); });
  return *e;
}

}  // namespace

bool Salida(std::string linea) { return salida().Poner(std::move(linea)); }
bool Error(std::string linea) { return errores().Poner(std::move(linea)); }
Cuentas ContarSalida() { return salida().Contar(); }
Cuentas ContarError() { return errores().Contar(); }

bool VaciarConsola(std::chrono::milliseconds plazo) {
  // Standard output first: its writer may still hand a notice to the other.
  return salida().Vaciar(plazo) && errores().Vaciar(plazo);
}

std::string SinControles(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      out.append("\\x").push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xf]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace qvl::bitacora
