#include "comun/comun.h"

#include <string>

int main(int argc, char** argv) {
  std::string palabra = argc > 1 ? argv[1] : "agente";
  if (palabra == "version" || palabra == "--version" || palabra == "-v") {
    qvl::LineaSalida("quelvia-agente 0.8.4");
    return 0;
  }
  return 2;
}
