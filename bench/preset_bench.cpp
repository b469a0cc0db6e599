// Applying a built-in preset at start-up: the defaults, the value set's two
// registry copies around its rows, the variant steps, the closing steps, and
// the front end's copy of the engine into the registry afterwards.
#include <benchmark/benchmark.h>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "frontend/preset_application.h"
#include "params/parameter_registry.h"
#include "presets/preset_catalogue.h"

namespace {

// One catalogue slot applied as the front end does it, the copy of the engine
// into the registry included.
void apply_slot(benchmark::State& state, int category, int entry) {
  orvalis::AlignedObject<orvalis::Engine> engine = orvalis::make_aligned_object<orvalis::Engine>();
  orvalis::ParameterRegistry registry(engine->settings);
  orvalis::PresetCatalogue catalogue;
  catalogue.build(false);
  for (auto _ : state) {
    orvalis::apply_builtin_preset(catalogue, registry, *engine, category, entry);
    registry.sync_from_engine(engine->settings);
    benchmark::DoNotOptimize(engine->settings.MainPosA);
  }
}

// A value-set slot of the generic category with both kinds of variant step
// (the post amplifier before the copy, the soft version after it).
void BM_ApplyValueSetPreset(benchmark::State& state) { apply_slot(state, 0, 5); }
BENCHMARK(BM_ApplyValueSetPreset)->Unit(benchmark::kMillisecond);

// The largest value set (the first FM preset: 2,261 rows, six whole curves)
// with the FM Europe variant step.
void BM_ApplyLargestValueSet(benchmark::State& state) { apply_slot(state, 2, 0); }
BENCHMARK(BM_ApplyLargestValueSet)->Unit(benchmark::kMillisecond);

// An inline run of the dispatcher itself (a short run of 272 rows).
void BM_ApplyInlineRun(benchmark::State& state) { apply_slot(state, 0, 38); }
BENCHMARK(BM_ApplyInlineRun)->Unit(benchmark::kMillisecond);

// A direct-write slot of the FM Europe category: the body writes the engine
// values, then the FM variant step; the registry is not touched until the copy.
void BM_ApplyDirectWritePreset(benchmark::State& state) { apply_slot(state, 2, 24); }
BENCHMARK(BM_ApplyDirectWritePreset)->Unit(benchmark::kMillisecond);

}  // namespace
