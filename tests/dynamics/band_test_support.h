// A band processor on its own, with the block geometry and buffers the chain
// would give it, for the dynamics tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "dynamics/band_processor.h"
#include "records/band_settings.h"
#include "support/stage_test_support.h"
#include "support/test_support.h"

namespace orvalis::test {

class BandFixture : public WithFftPlans {
 protected:
  BandFixture() { geometry(12, 2048, 44100.0f); }
  ~BandFixture() override { fft_work_free(fft_work_); }

  void geometry(int order, int overlap, float rate_hz) { set_block_geometry(context_, masks_, order, overlap, rate_hz); }

  AlignedObject<BandProcessor> make(const BandSettings* settings) {
    return make_aligned_object<BandProcessor>(work_area_.get(), fft_work_, settings);
  }

  // prepare_block on `block` (2 channels unless given), for tests that look at
  // the per-block set-up; release with done().
  void prepare(BandProcessor& p, int channels = 2) {
    pool_.reset();
    ASSERT_TRUE(p.prepare_block(context_, block_.get(), channels));
  }
  void done(BandProcessor& p) { p.release_block(pool_); }

  float* channel(int c) { return block_.get() + static_cast<std::size_t>(c) * kPlanarStride; }

  // The processor as a stand-alone compressor over a framed stereo signal.
  StereoSignal run(BandProcessor& p, const StereoSignal& input, float threshold_multiplier = 1.0f) {
    return run_framed(
        input, context_, masks_, block_.get(),
        [&](float* block) {
          pool_.reset();
          std::uint8_t order = 0;
          p.configure({threshold_multiplier});
          p.process_block(context_, block, 2, order);
        },
        [](int) {});
  }

  WindowMasks masks_;
  ScratchPool pool_;
  BlockContext context_{&masks_, &pool_};
  AlignedArray<float> work_area_ = make_aligned_array<float>(kWorkAreaFloats);
  void* fft_work_ = fft_work_alloc(FftPlanTable::largest_work_size());
  AlignedArray<float> block_ = make_aligned_array<float>(kMaxPlanarChannels * kPlanarStride);
};

// A sine per channel, optionally switched between two amplitudes every
// `period` samples (0: steady), so that attack and release both have work.
inline StereoSignal bursts(std::size_t length, double amplitude_high, double amplitude_low, std::size_t period,
                           double rate_hz = 44100.0) {
  StereoSignal s(2, std::vector<float>(length));
  for (std::size_t i = 0; i < length; ++i) {
    const bool high = period == 0 || (i / period) % 2 == 0;
    const double a = high ? amplitude_high : amplitude_low;
    const double t = static_cast<double>(i) / rate_hz;
    s[0][i] = static_cast<float>(a * std::sin(2.0 * 3.14159265358979 * 440.0 * t));
    s[1][i] = static_cast<float>(0.7 * a * std::sin(2.0 * 3.14159265358979 * 1230.0 * t + 0.4));
  }
  return s;
}

}  // namespace orvalis::test
