// Building the complete parameter registry: every run of the program pays it
// once at start-up.
#include <benchmark/benchmark.h>

#include "params/parameter_registry.h"

namespace {

void BM_BuildParameterRegistry(benchmark::State& state) {
  const orvalis::EngineSettings settings;
  int entries = 0;
  for (auto _ : state) {
    orvalis::ParameterRegistry registry(settings);
    entries = registry.size();
    benchmark::DoNotOptimize(registry.find_parameter(265));
  }
  state.counters["entries"] = entries;
}
BENCHMARK(BM_BuildParameterRegistry)->Unit(benchmark::kMicrosecond);

}  // namespace
