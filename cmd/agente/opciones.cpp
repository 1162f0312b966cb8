// Command-line options of the setup command.
#include "opciones.h"

#include "comun/comun.h"

#include <algorithm>
#include <optional>

namespace qvl::agente {

namespace {

std::optional<bool> leerBooleano(std::string_view v) {
  for (std::string_view s : {"1", "t", "T", "TRUE", "true", "True"})
    if (v == s) return true;
  for (std::string_view s : {"0", "f", "F", "FALSE", "false", "False"})
    if (v == s) return false;
  return std::nullopt;
}

void uso(std::string_view orden, const std::vector<Opcion>& opciones,
         const std::function<void(std::string_view)>& error) {
  error("Uso de " + std::string(orden) + ":");
  std::vector<const Opcion*> orden_alfabetico;
  for (const Opcion& o : opciones) orden_alfabetico.push_back(&o);
  std::sort(orden_alfabetico.begin(), orden_alfabetico.end(),
            [](const Opcion* a, const Opcion* b) { return a->nombre < b->nombre; });
  for (const Opcion* o : orden_alfabetico) {
    error("  -" + o->nombre + (o->texto ? " texto" : ""));
    error("    \t" + o->ayuda);
  }
}

}  // namespace

bool AnalizarOpciones(std::string_view orden, const std::vector<Opcion>& opciones,
                      const std::vector<std::string>& args, std::vector<std::string>& resto,
                      const std::function<void(std::string_view)>& error) {
  auto fallar = [&](const std::string& mensaje) {
    error(mensaje);
    uso(orden, opciones, error);
    return false;
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t guiones = 1;
    if (s[1] == '-') {
      guiones = 2;
      if (s.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    std::string nombre = s.substr(guiones);
    if (nombre.empty() || nombre[0] == '-' || nombre[0] == '=')
      return fallar("sintaxis de opción incorrecta: " + s);
    ++i;
    std::optional<std::string> valor;
    if (size_t igual = nombre.find('=', 1); igual != std::string::npos) {
      valor = nombre.substr(igual + 1);
      nombre.resize(igual);
    }
    auto o = std::find_if(opciones.begin(), opciones.end(),
                          [&](const Opcion& x) { return x.nombre == nombre; });
    if (o == opciones.end()) {
      if (nombre == "h" || nombre == "help") {
        uso(orden, opciones, error);
        return false;
      }
      return fallar("opción no definida: -" + nombre);
    }
    if (o->si) {
      if (!valor) {
        *o->si = true;
        continue;
      }
      std::optional<bool> b = leerBooleano(*valor);
      if (!b) return fallar("valor no válido " + Citar(*valor) + " para -" + nombre + ": se espera true o false");
      *o->si = *b;
      continue;
    }
    if (!valor && i < args.size()) valor = args[i++];
    if (!valor) return fallar("falta el valor de la opción: -" + nombre);
    *o->texto = *valor;
  }
  resto.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return true;
}

}  // namespace qvl::agente
