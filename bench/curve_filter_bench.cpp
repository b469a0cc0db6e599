// The spectral curve filter per block at the chain's block orders 11 and 12, at
// 48 kHz: the pair form (process, as the BS412 limiter and the limiter pair run
// it), the same with the peak reduction (the AGC side-chain), the chain's planar
// form, and one curve rebuild (what a settings change costs once).
//
// "x_realtime" is audio seconds per second for back-to-back whole blocks of N
// samples (the chain's overlap makes the real figure lower by N / hop);
// items are stereo samples, so items_per_second gives ns per sample.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

#include "core/aligned_memory.h"
#include "core/block_stage.h"
#include "records/curve_filter_settings.h"
#include "core/fft_plan_table.h"
#include "dsp/spectral_curve_filter.h"

namespace orvalis {
namespace {

constexpr float kRateHz = 48000.0f;

class CurveFilterFixture {
 public:
  explicit CurveFilterFixture(int order)
      : work_area_(make_aligned_array<float>(kWorkAreaFloats)),
        fft_work_(fft_work_alloc(FftPlanTable::largest_work_size())),
        n_(std::size_t{1} << order),
        scratch_(make_aligned_array<float>(2 * n_ + 8)),
        pairs_(make_aligned_array<float>(2 * n_)),
        planar_(make_aligned_array<float>(2 * static_cast<std::size_t>(kPlanarStride))) {
    FftPlanTable::create();
    settings_.emphasis_choice = 0;
    filter_ = make_aligned_object<SpectralCurveFilter>(work_area_.get(), fft_work_,
                                                       SpectralCurveFilter::Emphasis::boost, nullptr, &settings_);
    filter_->rate = kRateHz;
    filter_->set_fft_order(order);
    // A fixed programme-like signal: two tones and a deterministic ripple.
    std::uint32_t state = 12345u;
    for (std::size_t i = 0; i < 2 * n_; ++i) {
      state = state * 1664525u + 1013904223u;
      pairs_[i] = static_cast<float>((i * 7919) % 2000) - 1000.0f + static_cast<float>(state >> 20) * 0.01f;
    }
    for (std::size_t i = 0; i < n_; ++i) {
      planar_[i] = pairs_[2 * i];
      planar_[kPlanarStride + i] = pairs_[2 * i + 1];
    }
  }
  ~CurveFilterFixture() {
    filter_.reset();
    fft_work_free(fft_work_);
  }
  CurveFilterFixture(const CurveFilterFixture&) = delete;
  CurveFilterFixture& operator=(const CurveFilterFixture&) = delete;

  SpectralCurveFilter& filter() { return *filter_; }
  CurveFilterSettings& settings() { return settings_; }
  float* scratch() { return scratch_.get(); }
  float* pairs() { return pairs_.get(); }
  float* planar() { return planar_.get(); }
  std::size_t n() const { return n_; }

 private:
  AlignedArray<float> work_area_;
  void* fft_work_;
  std::size_t n_;
  AlignedArray<float> scratch_;
  AlignedArray<float> pairs_;
  AlignedArray<float> planar_;
  CurveFilterSettings settings_;
  AlignedObject<SpectralCurveFilter> filter_;
};

void report_block_rate(benchmark::State& state, std::size_t n) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(n) / kRateHz, benchmark::Counter::kIsIterationInvariantRate);
}

void bm_curve_filter_process(benchmark::State& state) {
  CurveFilterFixture fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    fixture.filter().process(fixture.scratch(), fixture.pairs(), fixture.pairs());
    benchmark::ClobberMemory();
  }
  report_block_rate(state, fixture.n());
}
BENCHMARK(bm_curve_filter_process)->Arg(11)->Arg(12);

void bm_curve_filter_process_peak_reduction(benchmark::State& state) {
  CurveFilterFixture fixture(static_cast<int>(state.range(0)));
  fixture.filter().weighting_on = 1;
  fixture.filter().presence_weighting = 1;
  fixture.filter().bass_weighting = 1;
  fixture.filter().peak_reduction = 0.15f;
  for (auto _ : state) {
    fixture.filter().process(fixture.scratch(), fixture.pairs(), fixture.pairs());
    benchmark::ClobberMemory();
  }
  report_block_rate(state, fixture.n());
}
BENCHMARK(bm_curve_filter_process_peak_reduction)->Arg(11)->Arg(12);

void bm_curve_filter_planar(benchmark::State& state) {
  CurveFilterFixture fixture(static_cast<int>(state.range(0)));
  std::uint8_t channel_order = 0;
  for (auto _ : state) {
    fixture.filter().filter_planar(fixture.planar(), fixture.planar(), 2, &channel_order);
    benchmark::ClobberMemory();
  }
  report_block_rate(state, fixture.n());
}
BENCHMARK(bm_curve_filter_planar)->Arg(11)->Arg(12);

// A curve rebuild with the custom curve on, forced by a new revision each time.
void bm_curve_filter_rebuild(benchmark::State& state) {
  CurveFilterFixture fixture(static_cast<int>(state.range(0)));
  fixture.settings().custom_curve_on = 1;
  for (int k = 0; k < CurveBlock::kMaxPoints; ++k) fixture.settings().custom_curve.points[k] = 0.05f * (k % 40);
  for (auto _ : state) {
    ++fixture.settings().custom_curve.revision;
    fixture.filter().update_curve();
    benchmark::DoNotOptimize(fixture.filter().curve());
  }
}
BENCHMARK(bm_curve_filter_rebuild)->Arg(11)->Arg(12)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvalis
