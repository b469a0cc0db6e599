// The multiband dynamics stages and the two band compressors as the engine runs
// them: switched and set by the settings the way a settings file would.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "engine/processing_chain.h"
#include "records/engine_settings.h"
#include "support/engine_run.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kRateHz = 44100.0f;
constexpr int kFrames = 44100 * 2;

// One tone per channel (frequency, amplitude), faded in over 20 ms.
std::vector<float> stereo_tones(double left_hz, double left_amplitude, double right_hz, double right_amplitude,
                                int frames = kFrames) {
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  const int fade = static_cast<int>(0.02f * kRateHz);
  for (int i = 0; i < frames; ++i) {
    const double t = i / static_cast<double>(kRateHz);
    const double g = i < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * i / fade) : 1.0;
    x[2 * static_cast<std::size_t>(i)] = static_cast<float>(g * left_amplitude * std::sin(2.0 * std::numbers::pi * left_hz * t));
    x[2 * static_cast<std::size_t>(i) + 1] =
        static_cast<float>(g * right_amplitude * std::sin(2.0 * std::numbers::pi * right_hz * t));
  }
  return x;
}

// A few tones on both channels, each channel its own mix.
std::vector<float> programme(int frames = kFrames) {
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double t = i / static_cast<double>(kRateHz);
    const double w = 2.0 * std::numbers::pi * t;
    x[2 * static_cast<std::size_t>(i)] =
        static_cast<float>(300.0 * std::sin(w * 80.0) + 250.0 * std::sin(w * 700.0) + 150.0 * std::sin(w * 5000.0));
    x[2 * static_cast<std::size_t>(i) + 1] =
        static_cast<float>(280.0 * std::sin(w * 190.0) + 200.0 * std::sin(w * 2300.0) + 120.0 * std::sin(w * 11000.0));
  }
  return x;
}

// Largest |out - gain * in| over the interleaved samples from `from` on.
double largest_deviation(const std::vector<float>& out, const std::vector<float>& in, double gain, std::size_t from) {
  double largest = 0.0;
  for (std::size_t i = from; i < out.size(); ++i) {
    largest = std::max(largest, std::fabs(static_cast<double>(out[i]) - gain * in[i]));
  }
  return largest;
}

// RMS of one channel over frames [from, to).
double rms(const std::vector<float>& x, int channel, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[2 * i + channel]) * x[2 * i + channel];
  return std::sqrt(sum / static_cast<double>(to - from));
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

class MultibandDynamicsEngineTest : public test::WithFftPlans {};

// Below every threshold the bands add up to the input again: the split weights
// sum to the drive, and each band's gain is 1.
TEST_F(MultibandDynamicsEngineTest, Mb3BelowThresholdReconstructsItsInput) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  engine->settings.Mb3Enab = 1;
  const std::vector<float> input = programme();
  const std::vector<float> output = test::run_engine_aligned(*engine, input, kRateHz);
  ASSERT_TRUE(engine->chain().snapshot().mb3);
  EXPECT_LE(largest_deviation(output, input, 1.0, 2 * 8192), 1.0);
}

// One band takes the whole spectrum; its output level multiplies it.
TEST_F(MultibandDynamicsEngineTest, OneBandWithOutputLevelTwoDoublesTheSignal) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  engine->settings.Mb3Enab = 1;
  engine->settings.mb3.band_count = 1;
  engine->settings.mb3.bands[0].output_level = 2.0f;
  const std::vector<float> input = programme();
  const std::vector<float> output = test::run_engine_aligned(*engine, input, kRateHz);
  EXPECT_LE(largest_deviation(output, input, 2.0, 2 * 8192), 2.0);
}

// The stage's own drive and output level, as a settings file sets them: one
// band at drive 4 and output level 0.5 gives twice the bypassed output on tones
// whose driven peaks stay below the band's lower knee edge (4 x 600 < 2590).
TEST_F(MultibandDynamicsEngineTest, OneBandAtDriveFourAndOutputHalfDoublesQuietTones) {
  const std::vector<float> input = stereo_tones(440.0, 600.0, 1000.0, 500.0);
  AlignedObject<Engine> bypassed = make_aligned_object<Engine>();
  const std::vector<float> reference = test::run_engine_aligned(*bypassed, input, kRateHz);
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  engine->settings.Mb3Enab = 1;
  engine->settings.mb3.band_count = 1;
  engine->settings.mb3.drive = 4.0f;
  engine->settings.mb3.output_level = 0.5f;
  const std::vector<float> output = test::run_engine_aligned(*engine, input, kRateHz);
  ASSERT_TRUE(engine->chain().snapshot().mb3);
  ASSERT_EQ(output.size(), reference.size());
  EXPECT_LE(largest_deviation(output, reference, 2.0, 0), 0.01);
}

// Below its threshold Singleband Compressor 2 raises the signal by its output
// gain: density 2 at ratio 3 without feedback makes up 0.793701, so the block
// comes out 2 x 0.793701 = 1.5874 (+4.01 dB) louder. With the difference switch
// the stage outputs what it removed: the input minus the processed block, the
// inverted remainder -0.5874 x the input.
TEST_F(MultibandDynamicsEngineTest, Singleband2GivesItsMakeupGainAndTheInvertedRemainder) {
  for (bool difference : {false, true}) {
    SCOPED_TRACE(difference ? "difference" : "processed");
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->settings.Si2Enab = 1;
    engine->settings.Si2Diff = difference ? 1 : 0;
    BandSettings& band = engine->settings.singleband2_band;
    band.ratio = 3.0f;
    band.density = 2.0f;
    band.feedback = 0.0f;
    const std::vector<float> input = stereo_tones(440.0, 1000.0, 1000.0, 800.0);
    const std::vector<float> output = test::run_engine_aligned(*engine, input, kRateHz);
    const double gain = difference ? 1.0 - 1.5874011 : 1.5874011;
    EXPECT_LE(largest_deviation(output, input, gain, 2 * 8192), 0.5);
    if (!difference) {
      EXPECT_NEAR(db(rms(output, 0, 44100, 80000) / rms(input, 0, 44100, 80000)), 4.01, 0.01);
    }
  }
}

// Channel linking: a loud left tone over the threshold and a quiet right one
// below it. At separation 0 both channels are reduced by the same gain; at 1
// only the loud channel is.
TEST_F(MultibandDynamicsEngineTest, ChannelSeparationDecidesWhetherTheQuietChannelFollows) {
  struct Case {
    float separation;
  };
  for (const Case c : {Case{0.0f}, Case{1.0f}}) {
    SCOPED_TRACE(c.separation);
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->settings.Si2Enab = 1;
    BandSettings& band = engine->settings.singleband2_band;
    band.threshold = 2000.0f;
    band.knee = 0.0f;
    band.channel_separation = c.separation;
    const std::vector<float> input = stereo_tones(500.0, 12000.0, 700.0, 300.0);
    const std::vector<float> output = test::run_engine_aligned(*engine, input, kRateHz);
    const double left = db(rms(output, 0, 44100, 80000) / rms(input, 0, 44100, 80000));
    const double right = db(rms(output, 1, 44100, 80000) / rms(input, 1, 44100, 80000));
    EXPECT_LT(left, -6.0);
    if (c.separation == 0.0f) {
      EXPECT_NEAR(right, left, 0.05);
    } else {
      EXPECT_NEAR(right, 0.0, 0.01);
    }
  }
}

// Vudadud Ovevorad only boosts the rises of a band's level: on a steady tone it
// settles at the input level and never dips below it by more than 0.1 dB.
TEST_F(MultibandDynamicsEngineTest, NaturalDynamicsSettlesAtTheLevelOfASteadyTone) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  engine->settings.Mb3Enab2176 = 1;
  const int frames = 44100 * 4;
  const std::vector<float> input = stereo_tones(1000.0, 8000.0, 230.0, 6000.0, frames);
  const std::vector<float> output = test::run_engine_aligned(*engine, input, kRateHz);
  ASSERT_TRUE(engine->chain().snapshot().nd);
  for (int channel = 0; channel < 2; ++channel) {
    SCOPED_TRACE(channel);
    const std::size_t window = 2048;
    for (std::size_t from = 8192; from + window < output.size() / 2; from += window) {
      const double level = db(rms(output, channel, from, from + window) / rms(input, channel, from, from + window));
      ASSERT_GT(level, -0.1) << "at frame " << from;
    }
    const std::size_t end = output.size() / 2;
    EXPECT_NEAR(db(rms(output, channel, end - 44100, end) / rms(input, channel, end - 44100, end)), 0.0, 0.1);
  }
}

void switch_multiband_on(EngineSettings& s) {
  s.Mb3Enab = 1;
  s.Mb3Enab2176 = 1;
  s.mb3.band_count = 9;
  s.nd.band_count = 9;
  // Thresholds within reach, so that the bands of both instances work.
  for (BandSettings& band : s.mb3.bands) band.threshold = 2000.0f;
}

// The worker halves change nothing: both instances at nine bands with
// different tones left and right give the same output bit for bit on one core
// and on several.
TEST_F(MultibandDynamicsEngineTest, MultiCoreOutputEqualsSingleCoreOutput) {
  const std::vector<float> input = stereo_tones(300.0, 14000.0, 2500.0, 9000.0);
  std::vector<float> outputs[2];
  for (int multicore = 0; multicore < 2; ++multicore) {
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    switch_multiband_on(engine->settings);
    engine->settings.GlobMCor = static_cast<std::uint8_t>(multicore);
    engine->settings.derived.multicore_allowed = static_cast<std::uint8_t>(multicore);
    outputs[multicore] = test::run_engine_aligned(*engine, input, kRateHz);
    ASSERT_EQ(engine->chain().snapshot().multicore, multicore == 1);
  }
  ASSERT_EQ(outputs[0].size(), outputs[1].size());
  for (std::size_t i = 0; i < outputs[0].size(); ++i) ASSERT_EQ(outputs[0][i], outputs[1][i]) << "sample " << i;
  // The instances worked: the output is not the input.
  EXPECT_GT(largest_deviation(outputs[0], input, 1.0, 2 * 8192), 100.0);
}

// Every stage of these Parts on, each with its difference output where it has
// one: the scratch pool lends every buffer asked for (no claim is refused).
TEST_F(MultibandDynamicsEngineTest, EveryDynamicsStageWithDifferenceOutputsFindsScratchBuffers) {
  test::ScopedTempFolder folder;
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  EngineSettings& s = engine->settings;
  switch_multiband_on(s);
  for (std::uint8_t* sw : {&s.Mb3Enab2177, &s.AgEnable, &s.PACEnab, &s.PACDiff, &s.Si2Enab, &s.Si2Diff, &s.StImagEn,
                           &s.StImDiff, &s.EqOn, &s.PhEqOn, &s.AbEnab, &s.NoisEnab, &s.NoisDiff, &s.FmHiEnab,
                           &s.FmHiDiff, &s.LdEnab, &s.BbEnable}) {
    *sw = 1;
  }
  for (BandSettings& band : s.mb3.bands) band.lookahead_ms = 2.0f;
  const std::vector<float> input = stereo_tones(300.0, 14000.0, 2500.0, 9000.0, 44100);
  test::run_engine_aligned(*engine, input, kRateHz);
  EXPECT_TRUE(engine->chain().snapshot().post_agc_compressor);
  EXPECT_TRUE(engine->chain().snapshot().singleband2);
  EXPECT_EQ(test::read_assertion_log().find("claim_ss"), std::string::npos) << test::read_assertion_log();
}

}  // namespace
}  // namespace orvalis
