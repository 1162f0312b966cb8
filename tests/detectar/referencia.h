// The analysis written the plain way, as a yardstick for the shipped Analizar: sixteen full
// search passes and a linear overlap scan. Shared by the differential test, the fuzz target
// and the benchmark.
#pragma once

#include "detectar/detectar.h"

#include <string_view>

namespace qvl::detectar::referencia {

Analisis Analizar(std::string_view texto);

}  // namespace qvl::detectar::referencia
