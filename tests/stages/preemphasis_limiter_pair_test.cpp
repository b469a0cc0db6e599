#include "stages/preemphasis_limiter_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "records/curve_filter_settings.h"
#include "core/fft_plan_table.h"
#include "records/filter_stage_settings.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "support/stage_test_support.h"
#include "dsp/spectral_curve_filter.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using test::bin_amplitude;
constexpr float kRateHz = 44100.0f;
constexpr int kOrder = 11;
constexpr int kLowBin = 46;    // 990 Hz at N = 2048: the 50 us de-emphasis takes 4.5 % off
constexpr int kHighBin = 557;  // 11.99 kHz: the de-emphasis divides by 3.9

// The combination weight as the pair defines it, written out plainly.
float expected_weight(float ratio, float slope) {
  const float knee = 1.0f - slope;
  if (ratio < knee) return ratio;
  return std::min(knee + 2.0f * (ratio - knee), 1.0f);
}

class PreemphasisLimiterPairTest : public test::WithFftPlans {
 protected:
  PreemphasisLimiterPairTest()
      : work_area_(make_aligned_array<float>(kWorkAreaFloats)),
        fft_work_(fft_work_alloc(FftPlanTable::largest_work_size())),
        scratch_(make_aligned_array<float>(2 * 4096 + 8)),
        final_curve_(make_aligned_object<SpectralCurveFilter>(work_area_.get(), fft_work_,
                                                              SpectralCurveFilter::Emphasis::cut, nullptr,
                                                              &curve_settings_)),
        pair_(make_pair()) {
    test::set_block_geometry(context_, masks_, kOrder, 0, kRateHz);
  }
  ~PreemphasisLimiterPairTest() override { fft_work_free(fft_work_); }

  // Left in cosine phase, right in sine phase; bin-centred, so every block of
  // the stream is the same.
  static std::vector<float> tones(float low_amplitude, float high_amplitude) {
    const int n = 1 << kOrder;
    std::vector<float> pairs(2 * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const double low = 2.0 * std::numbers::pi * kLowBin * i / n;
      const double high = 2.0 * std::numbers::pi * kHighBin * i / n;
      pairs[2 * i] = static_cast<float>(low_amplitude * std::cos(low) + high_amplitude * std::cos(high));
      pairs[2 * i + 1] = static_cast<float>(low_amplitude * std::sin(low) + high_amplitude * std::sin(high));
    }
    return pairs;
  }

  AlignedObject<PreemphasisLimiterPair> make_pair() {
    return make_aligned_object<PreemphasisLimiterPair>(work_area_.get(), fft_work_, &slope_, final_curve_.get());
  }

  // One run as the chain makes it, from a pool buffer; the pool is left as it was.
  std::vector<float> run(const std::vector<float>& input, float ld_hi_dees, float drive) {
    float* current = pool_.claim_ss("incoming");
    std::memcpy(current, input.data(), input.size() * sizeof(float));
    pair_->configure({ld_hi_dees, drive});
    test::process_pairs(*pair_, context_, &current, scratch_.get());
    std::vector<float> output(current, current + input.size());
    pool_.release_ss(current);
    return output;
  }

  test::ScopedTempFolder temp_;
  ScratchPool pool_;
  WindowMasks masks_;
  BlockContext context_{&masks_, &pool_};
  DeesserSlopeSettings slope_;
  CurveFilterSettings curve_settings_;  // 50 us
  AlignedArray<float> work_area_;
  void* fft_work_;
  AlignedArray<float> scratch_;
  AlignedObject<SpectralCurveFilter> final_curve_;  // the de-emphasis the pair measures through
  AlignedObject<PreemphasisLimiterPair> pair_;
};

// Known weights: with the default slope (g0 = 0.75) a ratio of 0.8 gives 0.85,
// ratios from 0.875 give 1; with slope 0 the ratio itself up to 1.
TEST_F(PreemphasisLimiterPairTest, WeightFollowsTheSoftenedRatio) {
  struct WeightCase {
    float slope;
    float ratio;
    float weight;
  };
  const WeightCase cases[] = {
      {0.25f, 0.5f, 0.5f},  {0.25f, 0.8f, 0.85f}, {0.25f, 0.875f, 1.0f}, {0.25f, 1.5f, 1.0f},
      {0.0f, 0.9f, 0.9f},   {0.0f, 1.2f, 1.0f},   {1.0f, 0.0f, 0.0f},    {1.0f, 0.3f, 0.6f},
  };
  for (const WeightCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "slope " << c.slope << ", ratio " << c.ratio);
    slope_.LdHiDeSl = c.slope;
    pair_->lowest_gain = 1.0f;
    // One value: de-emphasised 0, pre-emphasised 1, so the result is the weight.
    float current = 1.0f;
    const float normal = 0.0f;
    const float limited_normal = -1000.0f;
    const float limited_preemp = 1000.0f * c.ratio;
    pair_->mix_limited(&current, &normal, &limited_normal, &limited_preemp, 1);
    EXPECT_NEAR(current, c.weight, 1e-6f);
    EXPECT_NEAR(pair_->lowest_gain, c.weight, 1e-6f);
  }
}

// The whole combination against a direct computation, value by value: the ratio
// is held while the normal limiter's output is within one step of zero (so it is
// 1 until the first louder value), the weight scales only X - N, and the meter
// keeps the smallest weight across calls.
TEST_F(PreemphasisLimiterPairTest, MixMatchesDirectComputation) {
  for (const float slope : {0.25f, 0.0f, 0.6f, 1.0f}) {
    SCOPED_TRACE(::testing::Message() << "slope " << slope);
    slope_.LdHiDeSl = slope;
    pair_->lowest_gain = 1.0f;
    test::TestNoise noise(17);
    const int values = 999;  // odd: no value count is special
    std::vector<float> current(values), normal(values), limited_normal(values), limited_preemp(values);
    for (int i = 0; i < values; ++i) {
      current[i] = 20000.0f * noise.next();
      normal[i] = 20000.0f * noise.next();
      // The first values and every seventh stay within one step of zero.
      limited_normal[i] = (i < 5 || i % 7 == 0) ? noise.next() : 20000.0f * noise.next();
      limited_preemp[i] = std::fabs(limited_normal[i]) * (1.3f + noise.next());  // ratios 0.3 .. 2.3
    }

    std::vector<float> expected(values);
    float ratio = 1.0f;
    float lowest = 1.0f;
    for (int i = 0; i < values; ++i) {
      if (std::fabs(limited_normal[i]) > 1.0f) ratio = std::fabs(limited_preemp[i]) / std::fabs(limited_normal[i]);
      const float w = expected_weight(ratio, slope);
      expected[i] = normal[i] + (current[i] - normal[i]) * w;
      lowest = std::min(lowest, w);
    }
    // N + (X - N) * 1 rounds back to X within a few steps of the largest value.
    const float rounding = 4.0f * 20000.0f / (1 << 23);
    for (int i = 0; i < 5; ++i) ASSERT_NEAR(expected[i], current[i], rounding) << "held ratio 1 at value " << i;

    pair_->mix_limited(current.data(), normal.data(), limited_normal.data(), limited_preemp.data(), values);
    for (int i = 0; i < values; ++i) ASSERT_EQ(current[i], expected[i]) << "value " << i;
    EXPECT_EQ(pair_->lowest_gain, lowest);
    EXPECT_LT(lowest, 1.0f);

    // A later call whose weights are all 1 leaves the meter where it was, and
    // starts again from a ratio of 1.
    std::vector<float> quiet(values, 0.5f);
    std::vector<float> unchanged = current;
    pair_->mix_limited(current.data(), normal.data(), quiet.data(), quiet.data(), values);
    for (int i = 0; i < values; ++i) ASSERT_NEAR(current[i], unchanged[i], rounding) << "value " << i;
    EXPECT_EQ(pair_->lowest_gain, lowest);
  }
}

// Both cores of the pair get the same level: max(LdHiDees, 1) / drive,
// truncated, never below 1000.
TEST_F(PreemphasisLimiterPairTest, TargetLevelsFollowLimitAndDrive) {
  struct LimitCase {
    float ld_hi_dees;
    float drive;
    float limit;
    std::int32_t target;
  };
  const LimitCase cases[] = {
      {131072.0f, 1.0f, 131072.0f, 131072}, {131072.0f, 2.0f, 131072.0f, 65536}, {10001.0f, 2.0f, 10001.0f, 5000},
      {3000.0f, 4.0f, 3000.0f, 1000},       {1500.0f, 1.0f, 1500.0f, 1500},     {0.25f, 1.0f, 1.0f, 1000},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "LdHiDees " << c.ld_hi_dees << ", drive " << c.drive);
    pair_->set_limit(c.ld_hi_dees, c.drive);
    EXPECT_EQ(pair_->limit, c.limit);
    EXPECT_EQ(pair_->drive, c.drive);
    for (const AgcCore* core : {pair_->normal_limiter.get(), pair_->preemp_limiter.get()}) {
      EXPECT_EQ(core->target_level[0], c.target);
      EXPECT_EQ(core->target_level[1], c.target);
    }
  }
}

// process() is the chain's whole step: de-emphasis through the given filter, the
// normal limiter measuring N and limiting X, the pre-emphasis limiter on X
// alone, then the combination. Checked over a stream of blocks against the same
// step assembled by hand from a second pair and filter, bit for bit; and every
// buffer it borrows goes back.
TEST_F(PreemphasisLimiterPairTest, ProcessIsTheChainStepAndReturnsItsBuffers) {
  const DeesserSlopeSettings reference_slope;
  AlignedArray<float> reference_work = make_aligned_array<float>(kWorkAreaFloats);
  auto reference_curve = make_aligned_object<SpectralCurveFilter>(
      reference_work.get(), fft_work_, SpectralCurveFilter::Emphasis::cut, nullptr, &curve_settings_);
  auto reference = make_aligned_object<PreemphasisLimiterPair>(reference_work.get(), fft_work_, &reference_slope,
                                                               reference_curve.get());
  reference_curve->rate = kRateHz;
  reference_curve->set_fft_order(kOrder);
  const int n = 1 << kOrder;

  test::TestNoise noise(5);
  std::vector<float> incoming_normal(2 * n), limited_normal(2 * n), limited_preemp(2 * n);
  bool mixed_something = false;
  for (int b = 0; b < 5; ++b) {
    SCOPED_TRACE(::testing::Message() << "block " << b);
    std::vector<float> input = tones(9000.0f, 12000.0f);
    for (float& v : input) v += 3000.0f * noise.next();
    const float drive = 1.0f + 0.25f * b;

    std::vector<float> expected = input;
    reference->set_limit(20000.0f, drive);
    reference_curve->process(scratch_.get(), expected.data(), incoming_normal.data());
    reference->normal_limiter->run(context_, scratch_.get(), incoming_normal.data(), expected.data(),
                                   limited_normal.data(), n);
    reference->preemp_limiter->run(context_, scratch_.get(), expected.data(), expected.data(),
                                   limited_preemp.data(), n);
    reference->mix_limited(expected.data(), incoming_normal.data(), limited_normal.data(), limited_preemp.data(),
                           2 * n);

    const std::vector<float> output = run(input, 20000.0f, drive);
    ASSERT_EQ(output, expected);
    EXPECT_EQ(pool_.in_use_count(), 0);
    mixed_something = mixed_something || output != input;
  }
  EXPECT_TRUE(mixed_something);
  EXPECT_LT(pair_->lowest_gain, 1.0f);
  EXPECT_FALSE(test::assertion_log_exists());
}

struct ToneCase {
  const char* name;
  float low_amplitude;
  float high_amplitude;
  double low_bound;   // largest relative change of the low tone
  double high_lower;  // output / input amplitude of the high tone, lower bound
  double high_upper;  // and upper bound
};

// Treble above the limit is reduced, bass is left alone even when loud (its
// pre- and de-emphasised levels are nearly the same, so the knee takes the small
// ratio to 1), and a signal below the limit passes unchanged. The bass may move
// by at most the share the de-emphasis takes off it (4.5 % at 990 Hz).
TEST_F(PreemphasisLimiterPairTest, LimitsTrebleAndLeavesBassAlone) {
  const ToneCase cases[] = {
      {"below the limit", 2000.0f, 1500.0f, 1e-5, 1.0 - 1e-5, 1.0 + 1e-5},
      {"loud bass alone", 30000.0f, 0.0f, 1e-5, 0.0, 0.0},
      {"loud treble over bass", 8000.0f, 15000.0f, 0.045, 0.5, 0.75},
  };
  for (const ToneCase& c : cases) {
    SCOPED_TRACE(c.name);
    pair_ = make_pair();
    const std::vector<float> input = tones(c.low_amplitude, c.high_amplitude);
    std::vector<float> output;
    for (int b = 0; b < 6; ++b) output = run(input, 10000.0f, 1.0f);
    for (int channel = 0; channel < 2; ++channel) {
      SCOPED_TRACE(::testing::Message() << "channel " << channel);
      const std::complex<double> low_in = bin_amplitude(input, channel, kLowBin);
      const std::complex<double> low_out = bin_amplitude(output, channel, kLowBin);
      EXPECT_LE(std::abs(low_out - low_in), c.low_bound * std::abs(low_in) + 1e-3);
      if (c.high_amplitude > 0.0f) {
        const double ratio =
            std::abs(bin_amplitude(output, channel, kHighBin)) / std::abs(bin_amplitude(input, channel, kHighBin));
        EXPECT_GE(ratio, c.high_lower);
        EXPECT_LE(ratio, c.high_upper);
      }
    }
  }
}

// Without the three buffers the block passes unchanged and nothing stays
// claimed beyond what the caller held.
TEST_F(PreemphasisLimiterPairTest, PassesThroughWhenThePoolIsShort) {
  const std::vector<float> input = tones(30000.0f, 30000.0f);
  float* current = pool_.claim_ss("incoming");
  std::memcpy(current, input.data(), input.size() * sizeof(float));
  std::vector<float*> hoard;
  while (pool_.in_use_count() < ScratchPool::max_ss - 2) hoard.push_back(pool_.claim_ss("hoard"));
  pair_->configure({1000.0f, 1.0f});
  test::process_pairs(*pair_, context_, &current, scratch_.get());
  EXPECT_EQ(std::vector<float>(current, current + input.size()), input);
  EXPECT_EQ(pool_.in_use_count(), ScratchPool::max_ss - 2);
  EXPECT_EQ(test::read_assertion_log(), test::assertion_line("claim_ss: result != NULL"));
  for (float* buffer : hoard) pool_.release_ss(buffer);
  pool_.release_ss(current);
}

}  // namespace
}  // namespace orvalis
