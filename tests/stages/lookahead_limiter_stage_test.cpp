#include "stages/lookahead_limiter_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "support/stage_test_support.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kFullScale = 32767.0f;
constexpr int kLookahead = 1024;

// Consecutive blocks of a stereo sine through the stage, unframed: each block is
// limited on its own, so positions 0 .. N - L - 1 show the steady behaviour.
class LimiterBench {
 public:
  explicit LimiterBench(int order = 12) { test::set_block_geometry(context_, masks_, order, 0, 48000.0f); }

  // Returns the last block of channel 0 and 1 after `blocks` blocks of the sine.
  std::vector<std::vector<float>> run(LookaheadLimiterStage& stage, float amplitude, int blocks, double cycles = 1000.0 / 48000.0) {
    const int n = context_.block_length;
    std::uint8_t order = 0;
    for (int b = 0; b < blocks; ++b) {
      for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < n; ++i) {
          const double t = static_cast<double>(b) * n + i;
          block_[c * kPlanarStride + i] = amplitude * static_cast<float>(std::sin(2.0 * 3.141592653589793 * cycles * t + c));
        }
      }
      test::process_planar(stage, context_, block_.get(), 2, &order);
    }
    std::vector<std::vector<float>> out(2, std::vector<float>(n));
    for (int c = 0; c < 2; ++c) std::copy(block_.get() + c * kPlanarStride, block_.get() + c * kPlanarStride + n, out[c].begin());
    return out;
  }

  WindowMasks masks_;
  ScratchPool pool_;
  BlockContext context_{&masks_, &pool_};
  AlignedArray<float> block_ = make_aligned_array<float>(kMaxPlanarChannels * kPlanarStride);
};

float peak(const std::vector<float>& x, int from, int to) {
  float p = 0.0f;
  for (int i = from; i < to; ++i) p = std::max(p, std::fabs(x[i]));
  return p;
}

FinalLimiterSettings limiting(float pre_amp, float relative) {
  FinalLimiterSettings s;
  s.FiLiEnab = 1;
  s.FiLiPrOn = 1;
  s.FiLiAmp = pre_amp;
  s.FiLiPrAm = relative;
  return s;
}

// A loud sine comes out at the relative volume times full scale, with or without
// the BS412 switch (which only keeps the pre-amp off the output).
TEST(LookaheadLimiterStage, LoudSineIsHeldAtTheRelativeVolume) {
  struct Case {
    float pre_amp;
    float relative;
    bool bs412;
    float amplitude;
  };
  for (const Case& c : {Case{1.5f, 1.2f, false, kFullScale}, Case{1.0f, 1.75f, false, 2.5f * kFullScale},
                        Case{1.5f, 1.2f, true, kFullScale}}) {
    SCOPED_TRACE(::testing::Message() << c.pre_amp << " " << c.relative << " " << c.bs412);
    FinalLimiterSettings s = limiting(c.pre_amp, c.relative);
    auto stage = make_aligned_object<LookaheadLimiterStage>(&s);
    stage->configure({c.bs412, false});
    LimiterBench bench;
    const auto out = bench.run(*stage, c.amplitude, 6);
    // With BS412 the threshold still follows the pre-amp; the output gain does not.
    const float expected = c.relative * kFullScale * (c.bs412 ? 1.0f / c.pre_amp : 1.0f);
    for (int ch = 0; ch < 2; ++ch) {
      const float p = peak(out[ch], 0, 4096 - kLookahead);
      EXPECT_NEAR(p, expected, expected / 4096.0f);
    }
    EXPECT_EQ(stage->stored_pre_amp, c.pre_amp);
  }
}

// Below the threshold, or with limiting off, only the pre-amp applies.
TEST(LookaheadLimiterStage, QuietSignalAndPlainModeOnlyApplyThePreAmp) {
  struct Case {
    std::uint8_t pre_limiter;
    std::uint8_t reduced_cpu;
    bool clipper;
    bool bs412;
    float amplitude;
    bool limits;
  };
  for (const Case& c : {Case{1, 0, false, false, 10000.0f, true}, Case{0, 0, false, false, 60000.0f, false},
                        Case{0, 1, true, false, 60000.0f, false}, Case{0, 0, false, true, 60000.0f, false}}) {
    SCOPED_TRACE(::testing::Message() << int(c.pre_limiter) << int(c.reduced_cpu) << c.clipper << c.bs412);
    FinalLimiterSettings s = limiting(1.25f, 1.75f);
    s.FiLiPrOn = c.pre_limiter;
    s.FiLiLoCp = c.reduced_cpu;
    EXPECT_EQ(LookaheadLimiterStage::limiting_runs(s, c.clipper), c.limits);
    auto stage = make_aligned_object<LookaheadLimiterStage>(&s);
    stage->configure({c.bs412, c.clipper});
    LimiterBench bench;
    const auto out = bench.run(*stage, c.amplitude, 3);
    const float gain = c.bs412 ? 1.0f : 1.25f;
    EXPECT_NEAR(peak(out[0], 0, 3000), c.amplitude * gain, 2e-3f * c.amplitude);
  }
}

// Reduced-CPU limiting without a clipper after it: the envelope runs in difference
// mode when the difference switch is on (the chain's monitor then hears only what it removes).
TEST(LookaheadLimiterStage, ReducedCpuLimitingHonoursTheDifferenceSwitch) {
  FinalLimiterSettings s = limiting(1.0f, 1.0f);
  s.FiLiPrOn = 0;
  s.FiLiLoCp = 1;
  s.FiLiDiff = 1;
  auto stage = make_aligned_object<LookaheadLimiterStage>(&s);
  stage->configure({false, false});
  LimiterBench bench;
  const auto out = bench.run(*stage, 2.0f * kFullScale, 6);
  EXPECT_TRUE(stage->envelope().difference_output);
  // What the gain removes from a sine of twice the ceiling: half the sine.
  EXPECT_NEAR(peak(out[0], 0, 3000), kFullScale, kFullScale / 1000.0f);
}

// Values a settings file may hold: a pre-amp of 0 (or not a number) silences the
// block; a relative volume below its range is held at 1 (full scale).
TEST(LookaheadLimiterStage, OutOfRangeSettingsGiveSilenceOrTheNearestLimit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float pre_amp : {0.0f, -1.0f, nan}) {
    for (bool bs412 : {false, true}) {
      FinalLimiterSettings s = limiting(pre_amp, 1.75f);
      auto stage = make_aligned_object<LookaheadLimiterStage>(&s);
      stage->configure({bs412, false});
      LimiterBench bench;
      const auto out = bench.run(*stage, 20000.0f, 2);
      for (float y : out[0]) ASSERT_EQ(y, 0.0f) << pre_amp << " " << bs412;
    }
  }
  FinalLimiterSettings s = limiting(9.0f, 0.0f);  // held at 1.5 and 1
  auto stage = make_aligned_object<LookaheadLimiterStage>(&s);
  LimiterBench bench;
  const auto out = bench.run(*stage, 2.0f * kFullScale, 6);
  EXPECT_NEAR(peak(out[0], 0, 3000), kFullScale, kFullScale / 4096.0f);
  EXPECT_EQ(stage->stored_pre_amp, 1.5f);
}

// A block shorter than the look-ahead: everything comes from the tail; the output
// is finite and held at the ceiling.
TEST(LookaheadLimiterStage, BlocksShorterThanTheLookAheadAreLimited) {
  FinalLimiterSettings s = limiting(1.0f, 1.0f);
  auto stage = make_aligned_object<LookaheadLimiterStage>(&s);
  LimiterBench bench(9);
  const auto out = bench.run(*stage, 3.0f * kFullScale, 40, 0.01);
  for (float y : out[0]) ASSERT_TRUE(std::isfinite(y));
  EXPECT_LE(peak(out[0], 0, 512), kFullScale * 1.001f);
}

}  // namespace
}  // namespace orvalis
