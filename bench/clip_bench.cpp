// The spectral clipper's channel cores per block (stereo, 44.1 kHz, the
// default block order 12 and order 11), on one thread and on the worker pool:
// real-time factor (seconds of audio per second), ns per new sample, worst block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/block_stage.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "core/worker_pool.h"
#include "records/clip_settings.h"
#include "stages/clipper/clip.h"

namespace orvalis {
namespace {

// Times Clip::process on one fixed, windowed stereo block, with the multicore setting off or on.
// The worker pool hands jobs to a small runner, which forwards those with the clipper's code to
// the Clip object. The pool is started in both cases; only the configure flag differs. The runner
// needs its clip pointer before the workers start, and the workers are stopped before the objects
// they use are destroyed.
constexpr double kClipBenchRate = 44100.0;

class ClipBenchJobs final : public WorkerJobRunner {
 public:
  Clip* clip = nullptr;
  // Jobs with another code are ignored; the slot number goes to the clipper unchanged.
  void run_job(std::int32_t code, std::int32_t slot) override {
    if (code == Clip::kJobCode) clip->run_channel_job(slot);
  }
};

void bm_clip_block(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  const bool multicore = state.range(1) != 0;
  FftPlanTable::create();
  ScratchPool pool;
  WindowMasks masks;
  BlockContext context(&masks, &pool);
  context.block_order = order;
  context.block_length = 1 << order;
  context.quality = 1.0f;
  context.overlap = context.overlap_end = context.block_length / 2;
  context.rate = static_cast<float>(kClipBenchRate);
  // The window read when the input is filled belongs to this order and overlap, so the update has
  // to come first.
  masks.update(context, false);
  const int n = context.block_length;

  AlignedArray<float> areas[Clip::kChannels];
  AlignedArray<float> fft[Clip::kChannels];
  float* area_ptrs[Clip::kChannels];
  void* fft_ptrs[Clip::kChannels];
  for (int c = 0; c < Clip::kChannels; ++c) {
    areas[c] = make_aligned_array<float>(kWorkAreaFloats);
    // Dividing by 4, the size of a float, turns bytes into floats; the 16 extra floats cover the
    // dropped remainder and leave spare room.
    fft[c] = make_aligned_array<float>(FftPlanTable::largest_work_size() / 4 + 16);
    area_ptrs[c] = areas[c].get();
    fft_ptrs[c] = fft[c].get();
  }
  ClipSettings settings;
  WorkerPool workers;
  ClipBenchJobs jobs;
  // The clipper gets raw pointers to the areas, settings and pool, which are declared earlier and
  // so outlive it.
  AlignedObject<Clip> clip = make_aligned_object<Clip>(area_ptrs, fft_ptrs, &settings, &workers);
  jobs.clip = clip.get();
  workers.start(&jobs);
  clip->configure({.multicore = multicore});

  // A loud programme: the clipper has work in every block.
  AlignedArray<float> input = make_aligned_array<float>(2 * kPlanarStride);
  AlignedArray<float> output = make_aligned_array<float>(2 * kPlanarStride);
  AlignedArray<float> scratch = make_aligned_array<float>(8 * (n + 32));
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < n; ++i) {
      const double t = i / kClipBenchRate;
      // The low tone is 90 Hz on the left and 100 Hz on the right, so the channels differ. The two
      // amplitudes add up to 70000, over twice the 16-bit peak of 32767.
      const double x = 50000.0 * std::sin(2.0 * std::numbers::pi * (90.0 + 10 * c) * t) +
                       20000.0 * std::sin(2.0 * std::numbers::pi * 2200.0 * t);
      input[c * kPlanarStride + i] = static_cast<float>(x) * masks.block_window[i];
    }
  }
  double worst_seconds = 0.0, total_seconds = 0.0;
  for (auto _ : state) {
    // This is elapsed time, so work shared among threads counts once, not once per thread.
    const auto start = std::chrono::steady_clock::now();
    clip->process(context, scratch.get(), input.get(), input.get(), output.get(), false, 2, false);
    const auto end = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(end - start).count();
    total_seconds += seconds;
    worst_seconds = std::max(worst_seconds, seconds);
    benchmark::DoNotOptimize(output.get());
  }
  // Locals are destroyed in reverse order, clip and jobs before the pool, so the threads must end
  // here.
  workers.stop();
  const double new_samples = static_cast<double>(state.iterations()) * context.hop;
  if (total_seconds > 0.0) {
    state.counters["realtime_factor"] = new_samples / kClipBenchRate / total_seconds;
    state.counters["ns_per_sample"] = total_seconds * 1e9 / new_samples;
  }
  state.counters["worst_block_us"] = worst_seconds * 1e6;
}

BENCHMARK(bm_clip_block)->ArgNames({"order", "multicore"})->Args({12, 0})->Args({12, 1})->Args({11, 0})->Args({11, 1});

}  // namespace
}  // namespace orvalis
