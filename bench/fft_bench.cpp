// Forward plus inverse real FFT at the engine's block orders.
#include <benchmark/benchmark.h>

#include "core/aligned_memory.h"
#include "core/fft_plan_table.h"

namespace orvalis {
namespace {

// Times a forward and an inverse real FFT run in place on the same buffer, counting n items per
// round trip.
void bm_fft_round_trip(benchmark::State& state) {
  FftPlanTable::create();
  const int order = static_cast<int>(state.range(0));
  const int n = 1 << order;
  // A real transform of n samples yields n / 2 + 1 complex bins, hence two extra floats: 512
  // samples need 514.
  AlignedArray<float> buffer = make_aligned_array<float>(n + 2);
  for (int i = 0; i < n; ++i) buffer[i] = static_cast<float>((i * 7919) % 1000) - 500.0f;
  const FftPlan* plan = plan_for_order(order);
  for (auto _ : state) {
    fft_forward_in_place(buffer.get(), plan, nullptr);
    fft_inverse_in_place(buffer.get(), plan, nullptr);
    benchmark::DoNotOptimize(buffer.get());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(bm_fft_round_trip)->Arg(9)->Arg(11)->Arg(12)->Arg(13)->Arg(14);

}  // namespace
}  // namespace orvalis
