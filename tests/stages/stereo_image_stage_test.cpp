#include "stages/stereo_image_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/block_stage.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "support/test_support.h"
#include "support/stage_test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {
constexpr float kRateHz = 44100.0f;

// What the chain constructs a stage with, and a planar block of 8 channels.
class ImageBench {
 public:
  ImageBench()
      : work_area_(make_aligned_array<float>(kWorkAreaFloats)),
        fft_work_(fft_work_alloc(FftPlanTable::largest_work_size())),
        shared_(make_aligned_array<float>(ScratchPool::kBufferFloats)),
        block_(make_aligned_array<float>(static_cast<std::size_t>(kMaxPlanarChannels) * kPlanarStride)),
        stage_(make_aligned_object<StereoImageStage>(work_area_.get(), fft_work_, shared_.get(), &settings)) {
    // Image neutral, azimuth correction off unless a test switches it on.
    settings.derived.azimuth_on = 0;
  }
  ~ImageBench() { fft_work_free(fft_work_); }
  ImageBench(const ImageBench&) = delete;
  ImageBench& operator=(const ImageBench&) = delete;

  // One block through the stage as the chain runs it (rate and order from the
  // block's geometry, search scale 3.0).
  void run(int order, float rate_hz = kRateHz) {
    context_.block_order = order;
    context_.block_length = 1 << order;
    context_.rate = rate_hz;
    pool_.reset();
    test::process_planar(*stage_, context_, block_.get(), 2, &channel_order);
  }
  void load(const std::vector<float>& left, const std::vector<float>& right) {
    std::copy(left.begin(), left.end(), channel(0));
    std::copy(right.begin(), right.end(), channel(1));
  }
  std::vector<float> read(int c, int n) { return std::vector<float>(channel(c), channel(c) + n); }

  StereoImageStage& stage() { return *stage_; }
  float* channel(int c) { return block_.get() + static_cast<std::ptrdiff_t>(c) * kPlanarStride; }
  float* block() { return block_.get(); }

  StereoImageSettings settings;
  std::uint8_t channel_order = 0;

 private:
  AlignedArray<float> work_area_;
  void* fft_work_;
  AlignedArray<float> shared_;
  AlignedArray<float> block_;
  AlignedObject<StereoImageStage> stage_;
  ScratchPool pool_;
  BlockContext context_{nullptr, &pool_};
};

// Removes the Nyquist component, which the stage never changes, so that the
// block-wide checks see only what the rules act on.
void remove_nyquist(std::vector<float>& x) {
  double alternating = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) alternating += (i % 2 == 0 ? 1.0 : -1.0) * x[i];
  const double c = alternating / static_cast<double>(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(x[i] - (i % 2 == 0 ? c : -c));
}

double energy(const std::vector<float>& x) {
  double e = 0.0;
  for (float v : x) e += static_cast<double>(v) * v;
  return e;
}

// Energy of (L - R) over energy of (L + R).
double side_to_mid(const std::vector<float>& left, const std::vector<float>& right) {
  double side = 0.0;
  double mid = 0.0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const double s = static_cast<double>(left[i]) - right[i];
    const double m = static_cast<double>(left[i]) + right[i];
    side += s * s;
    mid += m * m;
  }
  return side / mid;
}

double max_abs_difference(const std::vector<float>& a, const std::vector<float>& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]));
  return worst;
}

// x +/- 0.4 y with independent noises: partly correlated stereo whose bins differ
// in magnitude and phase between the channels; no Nyquist component.
void partly_correlated(int n, std::uint32_t seed, std::vector<float>& left, std::vector<float>& right) {
  test::TestNoise noise(seed);
  left.resize(n);
  right.resize(n);
  for (int i = 0; i < n; ++i) {
    const float x = noise.next();
    const float y = noise.next();
    left[i] = x + 0.4f * y;
    right[i] = x - 0.4f * y;
  }
  remove_nyquist(left);
  remove_nyquist(right);
}

class StereoImageStageTest : public test::WithFftPlans {};

TEST_F(StereoImageStageTest, ConstructionSetsTheStateTheChainRelies) {
  ImageBench bench;
  StereoImageStage& stage = bench.stage();
  EXPECT_EQ(stage.order, 11);
  EXPECT_EQ(stage.size, 2048);
  EXPECT_EQ(stage.half, 1024);
  EXPECT_EQ(stage.half_mask, 1023);
  EXPECT_EQ(stage.estimate_size, 4096);
  EXPECT_FLOAT_EQ(stage.search_scale, 3.0f);
  EXPECT_FLOAT_EQ(stage.separation_gain, 1.0f);
  EXPECT_FLOAT_EQ(stage.applied_history[0], -11000.0f);
  EXPECT_FLOAT_EQ(stage.applied_history[StereoImageStage::kHistoryLength - 1], -11000.0f);
  // The chain runs this limiter after the stage; its owner switches it on.
  EXPECT_EQ(stage.overshoot_limiter.limiting_on, 1);
  EXPECT_EQ(stage.overshoot_limiter.order, SpectralOvershootLimiter::kFrameOrder);
  EXPECT_EQ(stage.overshoot_limiter.size, 256);
}

// Blocks that must come back as they went in. The FFT round trip of 4,096
// single-precision samples of amplitude <= 1.4 rounds to a few 1e-7; 1e-5 is far
// below any effect of an active rule (the weakest case here, a 0.5 % width
// change, moves samples by more than 1e-3).
TEST_F(StereoImageStageTest, NeutralOrSwitchedOffImageLeavesTheBlockUnchanged) {
  struct Case {
    const char* name;
    StereoImageSettings settings;
  };
  StereoImageSettings neutral;
  neutral.derived.azimuth_on = 0;
  StereoImageSettings just_inside = neutral;
  just_inside.StImPhas19 = 1.008f;
  just_inside.StImWidt = 0.992f;
  just_inside.StImPhas23 = 0.009f;
  just_inside.StImStSt = -0.009f;
  just_inside.StImLim = 0.9991f;
  just_inside.StImMxPh = 0.9991f;
  StereoImageSettings image_off = neutral;
  image_off.StImWidt = 2.0f;
  image_off.StImPhas19 = 3.0f;
  image_off.StImPhas23 = 0.5f;
  image_off.StImStSt = 1.0f;
  image_off.derived.image_on = 0;
  StereoImageSettings azimuth_not_allowed = neutral;
  azimuth_not_allowed.derived.azimuth_on = 1;
  azimuth_not_allowed.derived.azimuth_allowed = 0;
  StereoImageSettings zero_azimuth_limit = neutral;
  zero_azimuth_limit.derived.azimuth_on = 1;
  zero_azimuth_limit.StAzLim = 0.0f;
  const Case cases[] = {{"neutral", neutral},
                        {"every rule just inside its neutral range", just_inside},
                        {"image switched off", image_off},
                        {"azimuth not allowed in this instance", azimuth_not_allowed},
                        {"azimuth limit zero", zero_azimuth_limit}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ImageBench bench;
    bench.settings = tc.settings;
    std::vector<float> left;
    std::vector<float> right;
    partly_correlated(4096, 7u, left, right);
    bench.load(left, right);
    bench.channel_order = 1;
    bench.run(12);
    EXPECT_LT(max_abs_difference(bench.read(0, 4096), left), 1e-5);
    EXPECT_LT(max_abs_difference(bench.read(1, 4096), right), 1e-5);
    EXPECT_EQ(bench.channel_order, 1) << "toggled twice";
    EXPECT_EQ(bench.stage().azimuth_ran, 0);
    EXPECT_EQ(bench.stage().history_changed, 0);
    // The meters run whatever the switches: partly correlated input has spread.
    EXPECT_GT(bench.stage().spread_in, 0.0f);
    EXPECT_GT(bench.stage().difference_in, 0.0f);
  }
}

// What each image rule does to the whole block.
TEST_F(StereoImageStageTest, ImageRulesWidenNarrowMonoAndInvert) {
  enum class Expect { kWider, kNarrower, kLeftEqualsRight, kSilent, kRightInverted };
  enum class Input { kPartlyCorrelated, kInPhaseUnequal, kIdentical };
  struct Case {
    const char* name;
    void (*configure)(StereoImageSettings&);
    Input input;
    Expect expect;
  };
  const Case cases[] = {
      {"width 2 widens", [](StereoImageSettings& s) { s.StImWidt = 2.0f; }, Input::kPartlyCorrelated,
       Expect::kWider},
      {"width 1.02 widens", [](StereoImageSettings& s) { s.StImWidt = 1.02f; }, Input::kPartlyCorrelated,
       Expect::kWider},
      {"width 0.5 narrows", [](StereoImageSettings& s) { s.StImWidt = 0.5f; }, Input::kPartlyCorrelated,
       Expect::kNarrower},
      {"phase amplifier 2 widens", [](StereoImageSettings& s) { s.StImPhas19 = 2.0f; }, Input::kPartlyCorrelated,
       Expect::kWider},
      {"phase amplifier 0.5 narrows", [](StereoImageSettings& s) { s.StImPhas19 = 0.5f; },
       Input::kPartlyCorrelated, Expect::kNarrower},
      {"width 0 on in-phase channels", [](StereoImageSettings& s) { s.StImWidt = 0.0f; }, Input::kInPhaseUnequal,
       Expect::kLeftEqualsRight},
      {"mono only on in-phase channels", [](StereoImageSettings& s) { s.StImStSt = -1.0f; },
       Input::kInPhaseUnequal, Expect::kLeftEqualsRight},
      {"full mono phase and width 0", [](StereoImageSettings& s) {
         s.StImLim = 0.0f;
         s.StImWidt = 0.0f;
       },
       Input::kPartlyCorrelated, Expect::kLeftEqualsRight},
      {"stereo only on a mono signal", [](StereoImageSettings& s) { s.StImStSt = 1.0f; }, Input::kIdentical,
       Expect::kSilent},
      {"phase shift of a half-turn", [](StereoImageSettings& s) { s.StImPhas23 = 1.0f; }, Input::kPartlyCorrelated,
       Expect::kRightInverted},
  };
  constexpr int kN = 4096;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ImageBench bench;
    tc.configure(bench.settings);
    std::vector<float> left;
    std::vector<float> right;
    partly_correlated(kN, 11u, left, right);
    if (tc.input == Input::kInPhaseUnequal) {
      for (int i = 0; i < kN; ++i) right[i] = 0.3f * left[i];
    } else if (tc.input == Input::kIdentical) {
      right = left;
    }
    bench.load(left, right);
    bench.run(12);
    const std::vector<float> out_left = bench.read(0, kN);
    const std::vector<float> out_right = bench.read(1, kN);
    const double before = side_to_mid(left, right);
    const double after = side_to_mid(out_left, out_right);
    const double scale = std::sqrt(energy(left) / kN);
    switch (tc.expect) {
      case Expect::kWider:
        EXPECT_GT(after, before * 1.01);
        break;
      case Expect::kNarrower:
        EXPECT_LT(after, before * 0.9);
        break;
      case Expect::kLeftEqualsRight:
        EXPECT_LT(max_abs_difference(out_left, out_right), 1e-4 * scale);
        EXPECT_GT(energy(out_left), 0.1 * energy(right)) << "mono, not silence";
        break;
      case Expect::kSilent:
        EXPECT_LT(energy(out_left) + energy(out_right), 1e-9 * energy(left));
        break;
      case Expect::kRightInverted: {
        std::vector<float> inverted(right);
        for (float& v : inverted) v = -v;
        EXPECT_LT(max_abs_difference(out_right, inverted), 1e-4 * scale);
        EXPECT_LT(max_abs_difference(out_left, left), 1e-5);
        break;
      }
    }
  }
}

// On in-phase channels (R = 0.3 L) every bin has the same share f = 0.7/1.3,
// so the width rule must scale each whole channel: the louder one to
// V(1 + Z), the quieter to V(1 - Z), V the mean magnitude. Z = min(W f, 1),
// above W = 1 bent further by (1 - Z) + 1 - (1 - f) / W.
TEST_F(StereoImageStageTest, WidthScalesTheLouderAndTheQuieterChannel) {
  constexpr int kN = 2048;
  for (float w : {0.5f, 1.5f, 3.0f}) {
    SCOPED_TRACE("width " + std::to_string(w));
    for (bool right_louder : {false, true}) {
      SCOPED_TRACE(right_louder ? "right louder" : "left louder");
      ImageBench bench;
      bench.settings.StImWidt = w;
      std::vector<float> loud;
      std::vector<float> unused;
      partly_correlated(kN, 21u, loud, unused);
      std::vector<float> quiet(loud);
      for (float& v : quiet) v *= 0.3f;
      if (right_louder) {
        bench.load(quiet, loud);
      } else {
        bench.load(loud, quiet);
      }
      bench.run(11);
      const double f = 0.7 / 1.3;
      double z = std::min(w * f, 1.0);
      if (w > 1.0f) z *= (1.0 - z) + 1.0 - (1.0 - f) / w;
      const double mean = 1.3 / 2.0;
      std::vector<float> expected_loud(loud);
      std::vector<float> expected_quiet(loud);
      for (int i = 0; i < kN; ++i) {
        expected_loud[i] = static_cast<float>(loud[i] * mean * (1.0 + z));
        expected_quiet[i] = static_cast<float>(loud[i] * mean * (1.0 - z));
      }
      const std::vector<float> out_loud = bench.read(right_louder ? 1 : 0, kN);
      const std::vector<float> out_quiet = bench.read(right_louder ? 0 : 1, kN);
      EXPECT_LT(max_abs_difference(out_loud, expected_loud), 1e-4);
      EXPECT_LT(max_abs_difference(out_quiet, expected_quiet), 1e-4);
    }
  }
}

// Right is noise, left the same noise `delay` samples later (circularly, so the
// phase difference is an exact slope). The correction must find the slope,
// advance the left channel by it and keep the delay in seconds when N changes.
TEST_F(StereoImageStageTest, AzimuthCorrectionRealignsALaggingChannel) {
  for (int delay : {3, -2}) {
    SCOPED_TRACE("left lags by " + std::to_string(delay) + " samples");
    ImageBench bench;
    bench.settings.derived.azimuth_on = 1;
    bench.settings.derived.image_on = 0;  // the azimuth job does not depend on the image
    bench.settings.StAzLim = 60.0f;
    bench.settings.StAzSpd = 5.0f;
    test::TestNoise noise(static_cast<std::uint32_t>(100 + delay));

    auto feed = [&](int n) {
      std::vector<float> right(n);
      std::vector<float> left(n);
      for (float& v : right) v = noise.next();
      for (int i = 0; i < n; ++i) left[i] = right[((i - delay) % n + n) % n];
      bench.load(left, right);
      return std::make_pair(left, right);
    };

    double misalignment_before = 0.0;
    for (int block = 0; block < 30; ++block) {
      const auto [left, right] = feed(4096);
      misalignment_before = side_to_mid(left, right);
      bench.run(12);
    }
    StereoImageStage& stage = bench.stage();
    const double expected_slope = -2.0 * std::numbers::pi * delay / 4096.0;
    EXPECT_EQ(stage.azimuth_ran, 1);
    EXPECT_EQ(stage.azimuth_valid, 1);
    EXPECT_NEAR(stage.azimuth_estimate, expected_slope, 0.1 * std::fabs(expected_slope));
    EXPECT_NEAR(stage.azimuth_measured, expected_slope, 0.1 * std::fabs(expected_slope));
    EXPECT_FLOAT_EQ(stage.applied_history[0], stage.azimuth_estimate);
    EXPECT_EQ(stage.valid_history[0], 1);
    EXPECT_EQ(stage.history_changed, 1);
    EXPECT_FLOAT_EQ(stage.azimuth_limit, 60.0f * (kRateHz / 4096.0f) / 47600.0f);
    const double misalignment_after = side_to_mid(bench.read(0, 4096), bench.read(1, 4096));
    EXPECT_LT(misalignment_after, 0.05 * misalignment_before);

    // Half the block size: the same delay is twice the slope per bin, and the
    // carried estimate is rescaled at once.
    feed(2048);
    bench.run(11);
    EXPECT_EQ(stage.estimate_size, 2048);
    EXPECT_NEAR(stage.azimuth_estimate, 2.0 * expected_slope, 0.1 * std::fabs(expected_slope));
    // Measured afresh at this size, the slope stays within the candidate
    // spacing (0.003 rad per bin here, about 30 % of the slope of one sample).
    for (int block = 0; block < 5; ++block) {
      feed(2048);
      bench.run(11);
      EXPECT_NEAR(stage.azimuth_measured, 2.0 * expected_slope, 0.06 * std::fabs(2.0 * expected_slope));
    }
  }
}

// A lag that the search still sees but that lies beyond the limit is corrected
// only up to the limit; a lag outside the search range gives no valid
// measurement and leaves the estimate where it was.
TEST_F(StereoImageStageTest, AzimuthEstimateIsHeldWithinTheLimit) {
  struct Case {
    int delay;
    bool valid;
  };
  for (const Case tc : {Case{4, true}, Case{8, false}}) {
    SCOPED_TRACE("left lags by " + std::to_string(tc.delay) + " samples");
    ImageBench bench;
    bench.settings.derived.azimuth_on = 1;
    bench.settings.StAzLim = 20.0f;  // 0.0045 rad per bin at 4,096 samples: a lag of 2.9 samples
    bench.settings.StAzSpd = 5.0f;
    test::TestNoise noise(5u);
    for (int block = 0; block < 30; ++block) {
      std::vector<float> right(4096);
      std::vector<float> left(4096);
      for (float& v : right) v = noise.next();
      for (int i = 0; i < 4096; ++i) left[i] = right[(i - tc.delay + 4096) % 4096];
      bench.load(left, right);
      bench.run(12);
      const float limit = bench.stage().azimuth_limit;
      ASSERT_GT(limit, 0.0f);
      ASSERT_LE(std::fabs(bench.stage().azimuth_estimate), limit);
    }
    EXPECT_EQ(bench.stage().azimuth_valid, tc.valid ? 1 : 0);
    EXPECT_FLOAT_EQ(bench.stage().azimuth_estimate, tc.valid ? -bench.stage().azimuth_limit : 0.0f);
  }
}

// The chain's overshoot step as it runs the limiter the stage owns: a block that
// came out louder than the copy taken before the stage is brought back to it.
TEST_F(StereoImageStageTest, OwnedOvershootLimiterCutsBackToTheReference) {
  ImageBench bench;
  constexpr int kOrder = 12;
  constexpr int kN = 1 << kOrder;
  auto before = make_aligned_array<float>(2 * kPlanarStride);
  // A 10 kHz tone, well above the bins the limiter only partly cuts.
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kN; ++i) {
      const float v = 0.25f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 10000.0 * i / kRateHz + c));
      before[static_cast<std::size_t>(c) * kPlanarStride + i] = v;
      bench.channel(c)[i] = 2.0f * v;  // what a stage that overshoots by 6 dB would return
    }
  }
  ScratchPool pool;
  float* result = pool.claim_ss("in_between_result (6)");
  ASSERT_NE(result, nullptr);
  SpectralOvershootLimiter& limiter = bench.stage().overshoot_limiter;
  limiter.rate = kRateHz;
  int zero = 0;
  limiter.process(&pool, nullptr, bench.block(), before.get(), kOrder, result, &zero, &zero, 1, 1, 512, 512);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE("channel " + std::to_string(c));
    double out = 0.0;
    double ref = 0.0;
    // Away from the end crossfades, where the result returns to the processed block.
    for (int i = 256; i < kN - 256; ++i) {
      const double r = result[static_cast<std::size_t>(c) * kPlanarStride + i];
      const double b = before[static_cast<std::size_t>(c) * kPlanarStride + i];
      out += r * r;
      ref += b * b;
    }
    EXPECT_NEAR(std::sqrt(out / ref), 1.0, 0.05);
  }
  pool.release_ss(result);
}

TEST_F(StereoImageStageTest, ResetClearsOnlyMetersScaleAndAppliedHistory) {
  ImageBench bench;
  bench.settings.derived.azimuth_on = 1;
  bench.settings.StImWidt = 1.5f;
  std::vector<float> left;
  std::vector<float> right;
  partly_correlated(2048, 3u, left, right);
  bench.load(left, right);
  bench.run(11);
  StereoImageStage& stage = bench.stage();
  ASSERT_GT(stage.difference_out, stage.difference_in);
  const float measured = stage.measured_history[0];
  const float estimate = stage.azimuth_estimate;
  stage.search_scale = 1.0f;
  stage.reset();
  EXPECT_EQ(stage.difference_in, 0.0f);
  EXPECT_EQ(stage.difference_out, 0.0f);
  EXPECT_EQ(stage.spread_in, 0.0f);
  EXPECT_EQ(stage.spread_out, 0.0f);
  EXPECT_FLOAT_EQ(stage.search_scale, 3.0f);
  EXPECT_FLOAT_EQ(stage.applied_history[0], -11000.0f);
  EXPECT_EQ(stage.history_changed, 0);
  EXPECT_EQ(stage.measured_history[0], measured);
  EXPECT_EQ(stage.azimuth_estimate, estimate);
}

TEST_F(StereoImageStageTest, InvalidOrderOrRateIsReportedAndChangesNothing) {
  test::ScopedTempFolder temp;
  ImageBench bench;
  bench.stage().change_order(13);
  EXPECT_EQ(bench.stage().order, 11);
  std::vector<float> left;
  std::vector<float> right;
  partly_correlated(2048, 9u, left, right);
  bench.settings.StImWidt = 2.0f;
  bench.load(left, right);
  bench.run(11, 0.0f);
  EXPECT_EQ(bench.read(0, 2048), left);
  EXPECT_EQ(bench.read(1, 2048), right);
  EXPECT_EQ(test::read_assertion_log(), test::assertion_line("StereoImageStage: order within 1 .. 12") +
                            test::assertion_line("StereoImageStage: positive rate and a transform for the order"));
}

}  // namespace
}  // namespace orvalis
