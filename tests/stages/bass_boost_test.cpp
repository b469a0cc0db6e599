#include "stages/bass_boost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "records/bass_settings.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "support/settings_hold_record.h"
#include "support/stage_test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using test::bin_amplitude;
constexpr float kRateHz = 44100.0f;
// A clip level so far above the test signals that the soft clipper is linear
// with its small-signal gain of pi/2 (the cubic error is below 1e-8).
constexpr float kLinearClip = 1.0e8f;

// A band split well clear of the test tones: the bass tone lies in the input
// filter's pass band, and the output filter passes everything the input filter
// lets through.
BassBoostSettings test_settings() {
  BassBoostSettings s;
  s.BbFrq1 = 150.0f;
  s.BbFrq2 = 200.0f;
  s.BbHFrq1 = 250.0f;
  s.BbHFrq2 = 400.0f;
  s.BbPreLou = 0;
  s.BbDiff = 0;
  return s;
}

// Cosines on FFT bins with a half-sample phase offset: such a tone repeats
// seamlessly both periodically and in its mirror image, so the short-block path
// (block followed by its reverse) sees a pure tone too.
double half_sample_cosine(int bin, int i, int n) { return std::cos(2.0 * std::numbers::pi * bin * (i + 0.5) / n); }

// The bin nearest to `hz` at N points.
int bin_of(double hz, int n) { return static_cast<int>(std::lround(hz * n / kRateHz)); }

class BassBoostTest : public test::WithFftPlans {
 protected:
  BassBoostTest()
      : work_area_(make_aligned_array<float>(kWorkAreaFloats)),
        fft_work_(fft_work_alloc(FftPlanTable::largest_work_size())),
        shared_a_(make_aligned_array<float>(4 * 8192)),
        scratch_(make_aligned_array<float>(4 * 8192 + 8)),
        context_(&masks_, &pool_),
        stage_(make_aligned_object<BassBoost>(work_area_.get(), fft_work_, shared_a_.get(), &settings_)) {}
  ~BassBoostTest() override { fft_work_free(fft_work_); }

  // quality 1: blocks overlap by N/2 and are taken through a full window;
  // quality 0: no overlap, the window is 1.
  void configure(int order, float quality) {
    const int n = 1 << order;
    const int overlap = 8 * static_cast<int>(std::floor(n / 16.0 * quality));
    test::set_block_geometry(context_, masks_, order, overlap, kRateHz, quality);
  }

  // Runs one block of interleaved pairs through the stage from a pool buffer, as
  // the chain does, and returns the N result pairs. Checks that the stage gave
  // back its own scratch buffer.
  std::vector<float> run(const std::vector<float>& block) {
    pool_.reset();
    float* buffer = pool_.claim_ss("incoming");
    std::copy(block.begin(), block.end(), buffer);
    test::process_pairs(*stage_, context_, &buffer, scratch_.get());
    EXPECT_EQ(pool_.in_use_count(), 1);
    std::vector<float> out(buffer, buffer + block.size());
    pool_.release_ss(buffer);
    return out;
  }

  BassBoostSettings settings_ = test_settings();
  WindowMasks masks_;
  ScratchPool pool_;
  AlignedArray<float> work_area_;
  void* fft_work_;
  AlignedArray<float> shared_a_;
  AlignedArray<float> scratch_;
  BlockContext context_;
  AlignedObject<BassBoost> stage_;
};

struct BoostCase {
  std::string name;
  float strength;
  bool preserve_louder;
  bool difference_only;
};

class BassBoostSmallSignal : public BassBoostTest, public ::testing::WithParamInterface<BoostCase> {};

// With the clipper linear, the bass comes out as (1 + (pi/2 - 1) s) times
// itself and the highs as they were; with BbDiff only s pi/2 times the bass is
// output. Each case runs through several block geometries on one stage (so the
// filters follow every order change). Long blocks carry the block window of a
// full overlap, as the engine frames them. Short blocks (order 9) are mirrored:
// without overlap the mirror image of a half-sample cosine is the tone itself,
// so the result is exact; with a window, whose softened reciprocal cannot
// restore the bass exactly near the block ends, the highs must still come back
// through the un-windowing and re-windowing as they went in.
TEST_P(BassBoostSmallSignal, RaisesTheBassByTheStrengthAndLeavesTheHighs) {
  const BoostCase& c = GetParam();
  settings_.BbStren = c.strength;
  settings_.BbPreLou = c.preserve_louder ? 1 : 0;
  settings_.BbDiff = c.difference_only ? 1 : 0;
  stage_->clip_level = kLinearClip;

  const double pi_half = std::numbers::pi / 2.0;
  const double bass_gain = c.difference_only ? c.strength * pi_half : 1.0 + (pi_half - 1.0) * c.strength;
  const double high_gain = c.difference_only ? 0.0 : 1.0;
  constexpr double kBassAmplitude[2] = {6000.0, 3000.0};
  constexpr double kHighAmplitude[2] = {4000.0, 5000.0};

  const struct {
    int order;
    float quality;
    bool with_bass;
  } geometries[] = {{11, 1.0f, true}, {9, 0.0f, true}, {12, 1.0f, true}, {9, 1.0f, false}, {10, 1.0f, true}};
  for (const auto& g : geometries) {
    SCOPED_TRACE("order " + std::to_string(g.order) + ", quality " + std::to_string(g.quality) +
                 (g.with_bass ? "" : ", highs only"));
    configure(g.order, g.quality);
    const int n = 1 << g.order;
    const int bass_bin = std::max(bin_of(60.0, n), 1);
    const int high_bin = bin_of(3000.0, n);

    std::vector<float> block(2 * static_cast<std::size_t>(n));
    std::vector<double> expected(block.size());
    for (int i = 0; i < n; ++i) {
      const double window = masks_.block_window[i];
      for (int ch = 0; ch < 2; ++ch) {
        const double bass = g.with_bass ? kBassAmplitude[ch] * half_sample_cosine(bass_bin, i, n) : 0.0;
        const double high = kHighAmplitude[ch] * half_sample_cosine(high_bin, i, n);
        block[2 * i + ch] = static_cast<float>((bass + high) * window);
        expected[2 * i + ch] = (bass_gain * bass + high_gain * high) * window;
      }
    }
    const std::vector<float> out = run(block);

    // The windowed tones spread a little beyond their bins; half a percent of
    // the largest tone covers that.
    double worst = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(out[i] - expected[i]));
    EXPECT_LT(worst, 0.005 * kBassAmplitude[0]);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, BassBoostSmallSignal,
                         ::testing::Values(BoostCase{"split_at_unity", 1.0f, false, false},
                                           BoostCase{"subtract_above_unity", 1.5f, false, false},
                                           BoostCase{"subtract_below_unity", 0.5f, false, false},
                                           BoostCase{"preserve_louder", 1.0f, true, false},
                                           BoostCase{"difference_only", 0.8f, false, true}),
                         [](const auto& info) { return info.param.name; });

// Bass far above the clip level is held there: the clipper turns it into a
// rounded square wave of height c, the output filter smooths it, and doubling the
// bass hardly changes the result. The highs in the same block pass unchanged.
// Without overlap the window is 1, so the samples are the levels themselves.
TEST_F(BassBoostTest, LoudBassIsHeldAtTheClipLevel) {
  constexpr float kClip = 2000.0f;
  settings_.BbStren = 1.0f;
  stage_->clip_level = kClip;
  configure(11, 0.0f);
  const int n = context_.block_length;
  const int bass_bin = bin_of(60.0, n);
  const int high_bin = bin_of(5000.0, n);
  constexpr double kHigh = 1000.0;

  double fundamental_at_10c = 0.0;
  for (double loudness : {10.0, 20.0}) {
    SCOPED_TRACE("bass at " + std::to_string(loudness) + " times the clip level");
    std::vector<float> bass_only(2 * static_cast<std::size_t>(n));
    std::vector<float> with_highs(bass_only.size());
    for (int i = 0; i < n; ++i) {
      const double bass = loudness * kClip * half_sample_cosine(bass_bin, i, n);
      const double high = kHigh * half_sample_cosine(high_bin, i, n);
      for (int ch = 0; ch < 2; ++ch) {
        bass_only[2 * i + ch] = static_cast<float>(bass);
        with_highs[2 * i + ch] = static_cast<float>(bass + high);
      }
    }

    const std::vector<float> out = run(bass_only);
    float peak = 0.0f;
    for (float v : out) peak = std::max(peak, std::abs(v));
    // The low-passed square wave overshoots (Gibbs), never far.
    EXPECT_GT(peak, 0.9f * kClip);
    EXPECT_LT(peak, 1.2f * kClip);

    // A square wave of height c has a fundamental of 4c/pi; the rounded edges
    // give slightly less.
    const double fundamental = std::abs(bin_amplitude(out, 0, bass_bin));
    EXPECT_LT(fundamental, 4.0 / std::numbers::pi * kClip * 1.001);
    EXPECT_GT(fundamental, 1.2 * kClip);
    if (loudness == 10.0) {
      fundamental_at_10c = fundamental;
    } else {
      EXPECT_NEAR(fundamental, fundamental_at_10c, 0.01 * fundamental_at_10c);
    }

    const std::vector<float> mixed = run(with_highs);
    EXPECT_NEAR(std::abs(bin_amplitude(mixed, 1, high_bin)), kHigh, 1e-3 * kHigh);
    for (std::size_t i = 0; i < mixed.size(); ++i) {
      ASSERT_NEAR(mixed[i] - out[i], kHigh * half_sample_cosine(high_bin, static_cast<int>(i / 2), n),
                  1e-3 * kHigh)
          << "at float " << i;
    }
  }
}

// With BbPreLou the bass is limited to the clip level before it is taken out,
// so bass louder than that stays in the rest of the block: the loud tone comes
// out about as loud as it went in, where without it the tone is cut to the
// clip level.
TEST_F(BassBoostTest, PreserveLouderKeepsBassAboveTheClipLevel) {
  constexpr float kClip = 2000.0f;
  constexpr double kBass = 10.0 * kClip;
  settings_.BbStren = 1.0f;
  settings_.BbPreLou = 1;
  stage_->clip_level = kClip;
  configure(11, 0.0f);
  const int n = context_.block_length;
  const int bass_bin = bin_of(60.0, n);
  std::vector<float> block(2 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    block[2 * i] = block[2 * i + 1] = static_cast<float>(kBass * half_sample_cosine(bass_bin, i, n));
  }
  const double kept = std::abs(bin_amplitude(run(block), 0, bass_bin));
  EXPECT_NEAR(kept, kBass, 0.05 * kBass);

  settings_.BbPreLou = 0;
  const double cut = std::abs(bin_amplitude(run(block), 0, bass_bin));
  EXPECT_LT(cut, 4.0 / std::numbers::pi * kClip * 1.001);
}

// The strength and the filters' frequencies are settings a file may hold at
// any float. Beyond a control's end the stage gives the block that end gives,
// bit for bit (NaN gives the low end): a strength far above 3 drove the block
// to full scale, and an input filter ending far above 1000 Hz took the whole
// programme into the clipper. Long and mirrored short blocks.
TEST_F(BassBoostTest, SettingsBeyondTheirControlsGiveTheBlockOfTheEnd) {
  using Field = float BassBoostSettings::*;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    Field field;
    float value;
    float end;
  } cases[] = {{"strength 1e9", &BassBoostSettings::BbStren, 1e9f, 3.0f},
               {"strength -5", &BassBoostSettings::BbStren, -5.0f, 0.0f},
               {"strength NaN", &BassBoostSettings::BbStren, nan, 0.0f},
               {"input filter end 1e9 Hz", &BassBoostSettings::BbFrq2, 1e9f, 1000.0f},
               {"input filter end -1e9 Hz", &BassBoostSettings::BbFrq2, -1e9f, 0.0f},
               {"input filter start -1 Hz", &BassBoostSettings::BbFrq1, -1.0f, 0.0f},
               {"output filter start 3.4e38 Hz", &BassBoostSettings::BbHFrq1, 3.4028235e38f, 1000.0f},
               {"output filter end 1e30 Hz", &BassBoostSettings::BbHFrq2, 1e30f, 1000.0f}};
  for (const auto& c : cases) {
    for (const int order : {11, 9}) {
      SCOPED_TRACE(std::string(c.name) + ", order " + std::to_string(order));
      configure(order, 1.0f);
      const int n = context_.block_length;
      std::vector<float> block(2 * static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        const double bass = 6000.0 * half_sample_cosine(bin_of(80.0, n), i, n);
        const double middle = 3000.0 * half_sample_cosine(bin_of(2000.0, n), i, n);
        block[2 * i] = static_cast<float>((bass + middle) * masks_.block_window_pairs[2 * i]);
        block[2 * i + 1] = static_cast<float>((0.5 * bass - middle) * masks_.block_window_pairs[2 * i + 1]);
      }
      stage_->clip_level = 4000.0f;
      const auto output_with = [&](float value) {
        settings_ = test_settings();
        settings_.BbStren = 1.5f;
        settings_.*c.field = value;
        settings_ = test::held_by_settings_hold(settings_, &EngineSettings::bass_boost);
        return run(block);
      };
      const std::vector<float> at_end = output_with(c.end);
      EXPECT_EQ(output_with(c.value), at_end);
    }
  }
}

// The meters report the rms of the bass before and after, scaled so that a sine
// at the clip level reads 1; they keep their peaks until reset() clears them.
TEST_F(BassBoostTest, MetersFollowTheBassRelativeToTheClipLevel) {
  constexpr float kClip = 10000.0f;
  settings_.BbStren = 1.0f;
  stage_->clip_level = kClip;
  configure(11, 0.0f);
  const int n = context_.block_length;
  const int bass_bin = bin_of(60.0, n);

  auto bass_block = [&](double amplitude) {
    std::vector<float> block(2 * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      block[2 * i] = static_cast<float>(amplitude * half_sample_cosine(bass_bin, i, n));
      block[2 * i + 1] = 0.0f;
    }
    return block;
  };

  run(bass_block(1000.0));
  // rms of a sine of amplitude A is A / sqrt 2; the meter scale is sqrt 2 / c.
  EXPECT_NEAR(stage_->held_peaks[BassBoost::input_left], 1000.0 / kClip, 1e-3);
  EXPECT_NEAR(stage_->held_peaks[BassBoost::input_right], 0.0, 1e-6);
  // Small bass leaves the clipper pi/2 times larger (s = 1).
  EXPECT_NEAR(stage_->held_peaks[BassBoost::output_left], std::numbers::pi / 2.0 * 1000.0 / kClip, 2e-3);
  EXPECT_EQ(stage_->new_values, 1);

  stage_->reset();
  EXPECT_EQ(stage_->new_values, 0);
  EXPECT_EQ(stage_->held_peaks[BassBoost::input_left], 0.0f);

  run(bass_block(2000.0));
  run(bass_block(500.0));
  EXPECT_NEAR(stage_->held_peaks[BassBoost::input_left], 2000.0 / kClip, 2e-3);
  EXPECT_NEAR(stage_->peaks_since_reset[BassBoost::input_left], 2000.0 / kClip, 2e-3);
}

}  // namespace
}  // namespace orvalis
