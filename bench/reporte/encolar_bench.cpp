// Encolar is on the request path of both services: it must stay far below a microsecond and
// never wait, whether delivery is inactive (no console) or the queue is full (console down).
// Compare the cases with the bare copy of an event, in one run:
//   build/bench/bench/reporte/bench_reporte
#include "reporte/entrega.h"
#include "reporte/reporte.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>

namespace {

using qvl::reporte::Evento;

const Evento& plantilla() {
  static const Evento e{"2026-01-02T03:04:05Z", "api.anthropic.com", "pasarela", "avisado",
                        {{"DNI", 1}, {"IBAN", 2}}, "claude-code claude-sonnet-4"};
  return e;
}

// The copy every caller makes anyway: the floor the other cases are compared with.
void BM_CopiarEvento(benchmark::State& st) {
  for (auto _ : st) {
    Evento e = plantilla();
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_CopiarEvento)->Threads(1)->Threads(4);

// No console settings: every event is dropped after the once-only start.
void BM_EncolarInactiva(benchmark::State& st) {
  if (st.thread_index() == 0) {
    ::unsetenv("QVL_CONSOLA_URL");
    ::unsetenv("QVL_CLAVE");
    ::setenv("QVL_AGENTE_CONF", "/nonexistent-qvl/agente.json", 1);
  }
  for (auto _ : st) qvl::reporte::Encolar(plantilla());
}
BENCHMARK(BM_EncolarInactiva)->Threads(1)->Threads(4);

// Console out of reach: the delivery task sits in its back-off and the queue stays full.
qvl::reporte::Entrega& entregaLlena() {
  static qvl::reporte::Entrega* en = [] {
    auto* e = new qvl::reporte::Entrega;  // never freed: its delivery thread lives on
    ::setenv("QVL_CONSOLA_URL", "http://127.0.0.1:9", 1);
    ::setenv("QVL_CLAVE", "k", 1);
    qvl::reporte::arrancarSiHaceFalta(*e);
    ::unsetenv("QVL_CONSOLA_URL");
    ::unsetenv("QVL_CLAVE");
    for (size_t i = 0; i < 2 * qvl::reporte::kCapacidad; ++i) qvl::reporte::encolar(*e, plantilla());
    return e;
  }();
  return *en;
}

void BM_EncolarColaLlena(benchmark::State& st) {
  qvl::reporte::Entrega& en = entregaLlena();
  for (auto _ : st) qvl::reporte::encolar(en, plantilla());
  if (st.thread_index() == 0) st.counters["en_cola"] = static_cast<double>(en.cola.tamano());
}
BENCHMARK(BM_EncolarColaLlena)->Threads(1)->Threads(4);

// A queue with room, emptied by a consumer as delivery would: the put that succeeds.
void BM_PonerConConsumidor(benchmark::State& st) {
  static qvl::reporte::Cola* cola = [] {
    auto* c = new qvl::reporte::Cola;
    std::thread([c] {
      for (;;) benchmark::DoNotOptimize(c->tomar(qvl::reporte::kMaxLote));
    }).detach();
    return c;
  }();
  for (auto _ : st) {
    Evento e = plantilla();
    cola->poner(std::move(e));
  }
}
BENCHMARK(BM_PonerConConsumidor)->Threads(1)->Threads(4);

}  // namespace
