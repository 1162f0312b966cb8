// Analizar throughput on generated Spanish text, sparse (about one item per 2 KB) and dense
// (one per 100 bytes), at 10 KiB, 1 MiB and 16 MiB, beside the plain reference in the same run:
// compare the MB/s columns of one run, never figures from different runs.
// Run with --benchmark_min_time=1 or more: the 16 MiB reference takes seconds per pass.
#include "detectar/detectar.h"

#include "corpus.h"
#include "referencia.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace {

using namespace qvl::detectar;

constexpr size_t kDisperso = 2048;
constexpr size_t kDenso = 100;

const std::string& texto(size_t bytes, size_t porDato) {
  static std::map<std::pair<size_t, size_t>, std::string> cache;
  auto& t = cache[{bytes, porDato}];
  if (t.empty()) t = corpus::Generar(bytes, porDato, 20261216).substr(0, bytes);
  return t;
}

template <Analisis (*F)(std::string_view)>
void medir(benchmark::State& st) {
  const std::string& t = texto(static_cast<size_t>(st.range(0)), static_cast<size_t>(st.range(1)));
  // RE2 builds its automata lazily, state by state; a running agent has them built after its
  // first requests, so one untimed pass measures the steady state, for both alike.
  size_t hallazgos = F(t).hallazgos.size();
  for (auto _ : st) {
    Analisis a = F(t);
    hallazgos = a.hallazgos.size();
    benchmark::DoNotOptimize(a);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(t.size()));
  st.counters["hallazgos"] = static_cast<double>(hallazgos);
}

Analisis rapido(std::string_view t) { return Analizar(t); }
Analisis plano(std::string_view t) { return referencia::Analizar(t); }

// Each size and density is registered as a pair, shipped then reference, so that the two run
// next to each other and the load of the machine drifts as little as possible between them.
const bool registrados = [] {
  for (int64_t bytes : {int64_t{10} << 10, int64_t{1} << 20, int64_t{16} << 20})
    for (int64_t porDato : {int64_t{kDisperso}, int64_t{kDenso}}) {
      // CPU time: these machines are shared, and wall time mostly measures the neighbours.
      for (auto* b : {benchmark::RegisterBenchmark("Analizar", medir<rapido>),
                      benchmark::RegisterBenchmark("Referencia", medir<plano>)})
        b->Args({bytes, porDato})->ArgNames({"bytes", "porDato"})->Unit(benchmark::kMillisecond);
    }
  return true;
}();

}  // namespace
