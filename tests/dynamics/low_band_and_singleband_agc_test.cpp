// The low-band AGC and the RMS-style single-band AGC on framed blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "dynamics/low_band_agc.h"
#include "dynamics/singleband_agc.h"
#include "support/stage_test_support.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kRateHz = 44100.0f;
constexpr int kOrder = 11;

class LevelStageTest : public test::WithFftPlans {
 protected:
  LevelStageTest() { test::set_block_geometry(context_, masks_, kOrder, (1 << kOrder) / 2, kRateHz); }

  test::StereoSignal tones(std::initializer_list<std::pair<double, double>> parts, int blocks) const {
    return test::framed_tones(context_, parts, blocks, kRateHz);
  }

  test::StereoSignal run(ChainStage& stage, const test::StereoSignal& input) {
    return test::run_framed(input, context_, masks_, block_.get(), [&](float* block) {
      pool_.reset();
      float* pairs = pool_.claim_ss("incoming");
      std::uint8_t order = 0;
      StageIo io{block, 2, kPlanarStride, &pairs, &order, spectrum_.get(), nullptr};
      interleave_block(block, pairs, 2, context_.block_length);
      stage.process(context_, io);
      deinterleave_block(pairs, block, 2, context_.block_length);
      pool_.release_ss(pairs);
    }, [](int) {});
  }

  // Amplitude of `hz` in channel 0 over the last `frames` joined samples.
  double amplitude_of(const test::StereoSignal& s, double hz, int frames) const {
    const int end = test::joined_end(context_, static_cast<int>(s[0].size()));
    double re = 0.0, im = 0.0;
    for (int i = end - frames; i < end; ++i) {
      const double w = 2 * std::numbers::pi * hz * i / kRateHz;
      re += s[0][i] * std::sin(w);
      im += s[0][i] * std::cos(w);
    }
    return 2.0 * std::hypot(re, im) / frames;
  }

  WindowMasks masks_;
  ScratchPool pool_;
  BlockContext context_{&masks_, &pool_};
  AlignedArray<float> work_area_ = make_aligned_array<float>(kWorkAreaFloats);
  AlignedArray<float> fft_work_ = make_aligned_array<float>(FftPlanTable::largest_work_size() / 4);
  AlignedArray<float> shared_a_ = make_aligned_array<float>(kPlanarStride);
  AlignedArray<float> spectrum_ = make_aligned_array<float>(34000);
  AlignedArray<float> block_ = make_aligned_array<float>(kMaxPlanarChannels * kPlanarStride);
};

// A loud 50 Hz tone is brought down towards the low-band target while a 2 kHz
// tone in the same block passes untouched.
TEST_F(LevelStageTest, LowBandAgcChangesOnlyTheBass) {
  LowBandAgcSettings settings;
  auto stage = make_aligned_object<LowBandAgc>(work_area_.get(), fft_work_.get(), shared_a_.get(), &settings);
  stage->configure({35000.0f, 0.3f});
  const test::StereoSignal input = tones({{50.0, 28000.0}, {2000.0, 3000.0}}, 60);
  const test::StereoSignal output = run(*stage, input);
  EXPECT_NEAR(amplitude_of(output, 2000.0, 8820), 3000.0, 3.0);
  EXPECT_LT(amplitude_of(output, 50.0, 8820), 0.7 * 28000.0);
  EXPECT_EQ(stage->low_core->target_level[0], 42000);
}

// With the core at gain 1 (a quiet block) the split and the sum give the block back.
TEST_F(LevelStageTest, LowBandAgcAtUnityGivesTheBlockBack) {
  LowBandAgcSettings settings;
  auto stage = make_aligned_object<LowBandAgc>(work_area_.get(), fft_work_.get(), shared_a_.get(), &settings);
  const test::StereoSignal input = tones({{120.0, 400.0}, {700.0, 400.0}}, 6);
  const test::StereoSignal output = run(*stage, input);
  const int end = test::joined_end(context_, static_cast<int>(input[0].size()));
  for (int i = context_.block_length; i < end; ++i) ASSERT_NEAR(output[0][i], input[0][i], 0.01f) << i;
}

// The single-band AGC brings a loud tone down towards its target and never
// lifts a quiet one; the target is taken as an integer.
TEST_F(LevelStageTest, SinglebandAgcNeverAmplifies) {
  SinglebandAgcSettings settings;
  settings.SiAgMaxV = 25000.9f;
  auto stage = make_aligned_object<SinglebandAgc>(work_area_.get(), fft_work_.get(), &settings);
  const test::StereoSignal loud = tones({{440.0, 30000.0}}, 60);
  const test::StereoSignal loud_out = run(*stage, loud);
  EXPECT_EQ(stage->core->target_level[1], 25000);
  EXPECT_LT(amplitude_of(loud_out, 440.0, 8820), 0.8 * 30000.0);
  auto fresh = make_aligned_object<SinglebandAgc>(work_area_.get(), fft_work_.get(), &settings);
  const test::StereoSignal quiet = tones({{440.0, 200.0}}, 20);
  const test::StereoSignal quiet_out = run(*fresh, quiet);
  const int end = test::joined_end(context_, static_cast<int>(quiet[0].size()));
  for (int i = 0; i < end; ++i) ASSERT_LE(std::fabs(quiet_out[0][i]), std::fabs(quiet[0][i]) * 1.001f + 0.01f) << i;
}

}  // namespace
}  // namespace orvalis
