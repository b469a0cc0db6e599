// The bass protection and its spectral step: loud bass held near the clip
// level while quiet bass and the rest pass, the two-step and deep-boost forms,
// the drive factor, and the spectral step's bin rules.
#include "stages/bass_protection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "stages/bass_protection_spectral_block.h"
#include "support/stage_test_support.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kRateHz = 44100.0f;
constexpr int kOrder = 11;

class BassProtectionTest : public test::WithFftPlans {
 protected:
  BassProtectionTest() { test::set_block_geometry(context_, masks_, kOrder, (1 << kOrder) / 2, kRateHz); }

  test::StereoSignal tones(std::initializer_list<std::pair<double, double>> parts, int blocks) const {
    return test::framed_tones(context_, parts, blocks, kRateHz, 0.9f);
  }

  test::StereoSignal run(BassProtection& stage, const test::StereoSignal& input) {
    return test::run_framed(input, context_, masks_, block_.get(), [&](float* block) {
      pool_.reset();
      float* pairs = pool_.claim_ss("incoming");
      std::uint8_t order = 0;
      StageIo io{block, 2, kPlanarStride, &pairs, &order, spectrum_.get(), nullptr};
      interleave_block(block, pairs, 2, context_.block_length);
      stage.process(context_, io);
      deinterleave_block(pairs, block, 2, context_.block_length);
      pool_.release_ss(pairs);
      ASSERT_EQ(pool_.in_use_count(), 0);
    }, [](int) {});
  }

  double amplitude_of(const test::StereoSignal& s, double hz) const {
    const int end = test::joined_end(context_, static_cast<int>(s[0].size()));
    const int frames = 8820;
    double re = 0.0, im = 0.0;
    for (int i = end - frames; i < end; ++i) {
      const double w = 2 * std::numbers::pi * hz * i / kRateHz;
      re += s[0][i] * std::sin(w);
      im += s[0][i] * std::cos(w);
    }
    return 2.0 * std::hypot(re, im) / frames;
  }

  AlignedObject<BassProtection> make_stage() {
    return make_aligned_object<BassProtection>(work_area_.get(), fft_work_.get(), shared_a_.get(), &settings_);
  }

  BassProtectionSettings settings_;
  WindowMasks masks_;
  ScratchPool pool_;
  BlockContext context_{&masks_, &pool_};
  AlignedArray<float> work_area_ = make_aligned_array<float>(kWorkAreaFloats);
  AlignedArray<float> fft_work_ = make_aligned_array<float>(FftPlanTable::largest_work_size() / 4);
  AlignedArray<float> shared_a_ = make_aligned_array<float>(kPlanarStride);
  AlignedArray<float> spectrum_ = make_aligned_array<float>(34000);
  AlignedArray<float> block_ = make_aligned_array<float>(kMaxPlanarChannels * kPlanarStride);
};

// Bass far above the clip level comes down; a mid tone and bass below the
// clip level pass (the spectral step keeps what the clip did not touch).
TEST_F(BassProtectionTest, LoudBassIsHeldAndTheRestPasses) {
  settings_.LdBsFilt = 40.0f;  // 13,107 in 16-bit units
  struct Case {
    bool two_steps;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.two_steps ? "two steps" : "one step");
    settings_.LdBsPr2S = c.two_steps ? 1 : 0;
    auto stage = make_stage();
    const test::StereoSignal loud = run(*stage, tones({{50.0, 30000.0}, {1000.0, 3000.0}}, 16));
    EXPECT_LT(amplitude_of(loud, 50.0), 0.8 * 30000.0);
    EXPECT_NEAR(amplitude_of(loud, 1000.0), 3000.0, 60.0);
    auto fresh = make_stage();
    const test::StereoSignal quiet = run(*fresh, tones({{50.0, 4000.0}, {1000.0, 3000.0}}, 16));
    // The second pass clips without following the block ends, so its filter's
    // spread at the ends of a block costs a little there.
    const double tolerance = c.two_steps ? 0.03 : 0.002;
    EXPECT_NEAR(amplitude_of(quiet, 50.0), 4000.0, 4000.0 * tolerance);
    EXPECT_NEAR(amplitude_of(quiet, 1000.0), 3000.0, 3000.0 * tolerance);
  }
}

// The deep bass boost lifts quiet deep bass by about (pi/2 s) / sin(pi/2 s),
// s the square root of its share, and its drive factor grows that excess by
// 1.4; without it the factor is 1.
TEST_F(BassProtectionTest, DeepBassBoostAndDriveFactor) {
  EXPECT_EQ(make_stage()->drive_factor(), 1.0f);
  for (const float share_percent : {6.25f, 25.0f, 50.0f, 100.0f}) {
    SCOPED_TRACE(share_percent);
    settings_.LdBsShap = share_percent;
    const double s = std::sqrt(share_percent / 100.0);
    const double small_signal_gain = (std::numbers::pi / 2.0 * s) / std::sin(std::numbers::pi / 2.0 * s);
    EXPECT_NEAR(make_stage()->drive_factor(), 1.0 + 1.4 * (small_signal_gain - 1.0), 0.001);
  }
  settings_.LdBsShap = 100.0f;
  auto stage = make_stage();
  EXPECT_NEAR(stage->drive_factor(), 1.0 + 1.4 * (std::numbers::pi / 2.0 - 1.0), 0.001);
  const test::StereoSignal out = run(*stage, tones({{40.0, 500.0}, {2000.0, 2000.0}}, 16));
  EXPECT_GT(amplitude_of(out, 40.0), 1.3 * 500.0);
  EXPECT_NEAR(amplitude_of(out, 2000.0), 2000.0, 40.0);
}

// A larger drive lowers the clip level: more of a loud bass tone goes.
TEST_F(BassProtectionTest, DriveLowersTheClipLevel) {
  settings_.LdBsFilt = 80.0f;
  auto plain = make_stage();
  const double at_unity = amplitude_of(run(*plain, tones({{60.0, 30000.0}}, 8)), 60.0);
  auto driven = make_stage();
  driven->configure({2.0f});
  const double at_double = amplitude_of(run(*driven, tones({{60.0, 30000.0}}, 8)), 60.0);
  EXPECT_LT(at_double, 0.8 * at_unity);
}

// A pool with too few buffers passes the block unchanged into "outgoing".
TEST_F(BassProtectionTest, TooFewScratchBuffersPassTheBlock) {
  auto stage = make_stage();
  pool_.reset();
  float* in = pool_.claim_ss("incoming");
  float* out = pool_.claim_ss("outgoing");
  std::vector<float*> held;
  for (int i = 0; i < 27; ++i) held.push_back(pool_.claim_ss("filler"));
  for (int i = 0; i < 2 * context_.block_length; ++i) in[i] = 30000.0f * std::sin(0.01f * i);
  const std::vector<float> copy(in, in + 2 * context_.block_length);
  stage->process(context_, spectrum_.get(), in, out);
  for (int i = 0; i < 2 * context_.block_length; ++i) ASSERT_EQ(out[i], copy[i]);
}

class SpectralStepTest : public test::WithFftPlans {
 protected:
  SpectralStepTest() {
    step->set_order(kOrder);
    step->rate = kRateHz;
    step->limiting_on = true;
  }
  AlignedArray<float> work_area_ = make_aligned_array<float>(kWorkAreaFloats);
  AlignedArray<float> fft_work_ = make_aligned_array<float>(FftPlanTable::largest_work_size() / 4);
  AlignedArray<float> spectrum_ = make_aligned_array<float>(34000);
  AlignedObject<BassProtectionSpectralBlock> step =
      make_aligned_object<BassProtectionSpectralBlock>(work_area_.get(), fft_work_.get());
  ScratchPool pool_;
};

// A processed block equal to its reference comes back without its Nyquist bin.
TEST_F(SpectralStepTest, EqualBlocksComeBack) {
  const int n = 1 << kOrder;
  std::vector<float> block(2 * n), out(2 * n), expected(2 * n);
  for (int i = 0; i < n; ++i) {
    block[2 * i] = 5000.0f * std::sin(0.05f * i) + 300.0f * std::sin(0.9f * i);
    block[2 * i + 1] = 4000.0f * std::cos(0.031f * i);
  }
  // The block without its Nyquist component.
  for (int c = 0; c < 2; ++c) {
    double nyquist = 0.0;
    for (int i = 0; i < n; ++i) nyquist += block[2 * i + c] * ((i & 1) ? -1.0 : 1.0);
    nyquist /= n;
    for (int i = 0; i < n; ++i) expected[2 * i + c] = static_cast<float>(block[2 * i + c] - nyquist * ((i & 1) ? -1.0 : 1.0));
  }
  for (bool limiting : {true, false}) {
    step->limiting_on = limiting;
    step->process_spectral_block(&pool_, spectrum_.get(), block.data(), out.data(), block.data(), n, 0, 2, 0);
    for (int i = 0; i < 2 * n; ++i) ASSERT_NEAR(out[i], expected[i], 0.05f) << i;
    EXPECT_EQ(pool_.in_use_count(), 0);
  }
}

// Bins louder than the reference come down to it; bins far weaker rise to half
// of it (at most threefold); a silent reference silences the bin.
TEST_F(SpectralStepTest, BinsArePulledIntoTheWindowAroundTheReference) {
  const int half = (1 << kOrder) / 2;
  std::vector<float> work(4 * (half + 1), 0.0f);
  auto set = [&](int k, float p, float r) {
    work[4 * k] = p;
    work[4 * k + 2] = r;
  };
  set(100, 8.0f, 2.0f);     // above: capped to 2
  set(200, 1.0f, 10.0f);    // far below: raised x3
  set(300, 3.0f, 10.0f);    // below half: raised to 5
  set(400, 7.0f, 10.0f);    // between: kept
  set(500, 7.0f, 0.0f);     // silent reference
  step->limit_frame(work.data());
  EXPECT_NEAR(work[4 * 100], 2.0f, 1e-4f);
  EXPECT_NEAR(work[4 * 200], 3.0f, 1e-4f);
  EXPECT_NEAR(work[4 * 300], 5.0f, 1e-4f);
  EXPECT_NEAR(work[4 * 400], 7.0f, 1e-4f);
  EXPECT_NEAR(work[4 * 500], 0.0f, 1e-3f);
}

}  // namespace
}  // namespace orvalis
