// A small command-line option parser in the usual single-dash style: "-name value",
// "-name=value", one or two leading dashes, yes/no options alone or as "-name=true|false";
// parsing stops at the first argument that is not an option, and at "--".
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::agente {

struct Opcion {
  std::string nombre;
  std::string ayuda;
  std::string* texto = nullptr;  // a text option writes here
  bool* si = nullptr;            // a yes/no option writes here
};

// Parses `args` into the options. On an error, or on -h / -help, prints the message (if any)
// and the usage listing through `error`, one line per call, and returns false. The arguments
// after the options are left in `resto`.
bool AnalizarOpciones(std::string_view orden, const std::vector<Opcion>& opciones,
                      const std::vector<std::string>& args, std::vector<std::string>& resto,
                      const std::function<void(std::string_view)>& error);

}  // namespace qvl::agente
