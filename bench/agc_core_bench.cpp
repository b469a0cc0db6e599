// AgcCore per block at block orders 11 and 12: real-time factor (seconds of audio
// per second), ns per new sample, and the worst block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>
#include <numbers>

#include "dsp/agc_core.h"
#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/block_stage.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"

namespace orvalis {
namespace {

// Times AgcCore::run on blocks taken from one synthetic stereo programme, once with few features
// on and once with many. Each benchmark call builds its own context, masks, core and programme,
// then loops over 32 start positions one hop apart. The block is refilled while the library's
// timer is paused, and a separate steady clock brackets run alone; the counters come from that
// clock. The context must be filled and passed to masks.update before hop is read, since hop sizes
// the programme and scales the results.
constexpr double kRate = 44100.0;
constexpr int kBlocksInProgramme = 32;

// A programme that keeps the gains moving: tone bursts at changing levels with noise.
std::vector<float> make_programme(long pairs) {
  std::vector<float> out(2 * static_cast<std::size_t>(pairs));
  std::uint32_t state = 12345u;
  for (long i = 0; i < pairs; ++i) {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits of the state, less 2^23, give noise from -1 up to just below 1. The cast to
    // a signed type comes before the subtraction, so the lower half becomes negative instead of
    // wrapping.
    const float noise = static_cast<float>(static_cast<std::int32_t>(state >> 8) - (1 << 23)) / (1 << 23);
    const double t = static_cast<double>(i) / kRate;
    // Integer division holds the level for 5000 pairs, then moves it up by 0.15: 0.1, 0.25 and so
    // on to 1.0, then back to 0.1 after 35000 pairs.
    const float level = static_cast<float>(0.1 + 0.9 * ((i / 5000) % 7) / 6.0);
    const float tone = static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * t));
    out[2 * i] = level * (20000.0f * tone + 2000.0f * noise);
    out[2 * i + 1] = level * (16000.0f * tone - 3000.0f * noise);
  }
  return out;
}

enum class Setup { plain, segmented_full };

// The plain setup changes just the target levels, so its other fields keep the values the core was
// constructed with.
void configure(AgcCore& core, Setup setup) {
  core.target_level[0] = core.target_level[1] = 10000;
  if (setup == Setup::segmented_full) {
    core.segment_length = 512;
    core.gain_in_hundredths = true;
    core.jump_enabled = true;
    core.stereo_link = true;
    core.improved_release = true;
    core.rise_limit = true;
    core.slow_gain[0] = core.slow_gain[1] = core.jump_gain[0] = core.jump_gain[1] = 0.01f;
    core.output_gain[0] = core.output_gain[1] = 0.01f;
  }
}

void bm_agc_core_block(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  const auto setup = static_cast<Setup>(state.range(1));
  ScratchPool pool;
  WindowMasks masks;
  BlockContext context(&masks, &pool);
  context.block_order = order;
  context.block_length = 1 << order;
  context.quality = 1.0f;
  context.overlap = context.overlap_end = context.block_length / 2;
  context.rate = static_cast<float>(kRate);
  masks.update(context, false);
  const int n = context.block_length;
  const int hop = context.hop;

  // Declared before the core that receives its raw pointer, so it is destroyed after it.
  AlignedArray<float> work = make_aligned_array<float>(kWorkAreaFloats);
  AlignedObject<AgcCore> core = make_aligned_object<AgcCore>(work.get(), nullptr);
  configure(*core, setup);
  // The last start is 31 * hop and that block needs n pairs, so this length keeps every copy
  // inside the programme.
  const std::vector<float> programme = make_programme(static_cast<long>(kBlocksInProgramme) * hop + n);
  AlignedArray<float> block = make_aligned_array<float>(2 * static_cast<std::size_t>(n));

  double worst_seconds = 0.0;
  double total_seconds = 0.0;
  int b = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy_n(programme.data() + 2 * static_cast<std::size_t>(b) * hop, 2 * n, block.get());
    b = (b + 1) % kBlocksInProgramme;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    core->run(context, nullptr, block.get(), block.get(), block.get(), n);
    const auto end = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(end - start).count();
    total_seconds += seconds;
    worst_seconds = std::max(worst_seconds, seconds);
    benchmark::DoNotOptimize(block.get());
  }
  // Each block brings `hop` new samples per channel.
  const double new_samples = static_cast<double>(state.iterations()) * hop;
  // No measured time would mean a division by zero. For example, 44100 new samples in 0.01 s give
  // a factor of 100 and about 227 ns per stereo pair.
  if (total_seconds > 0.0) {
    state.counters["realtime_factor"] = new_samples / kRate / total_seconds;
    state.counters["ns_per_sample"] = total_seconds * 1e9 / new_samples;
  }
  state.counters["worst_block_us"] = worst_seconds * 1e6;
}

BENCHMARK(bm_agc_core_block)
    ->ArgNames({"order", "setup"})
    ->Args({11, static_cast<int>(Setup::plain)})
    ->Args({12, static_cast<int>(Setup::plain)})
    ->Args({11, static_cast<int>(Setup::segmented_full)})
    ->Args({12, static_cast<int>(Setup::segmented_full)});

}  // namespace
}  // namespace orvalis
