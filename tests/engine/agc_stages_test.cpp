// The level-control stages through the whole engine, with the built-in
// settings they ship with: the AGC (bands and pre-stage), the low-band AGC, the
// two classic single-band stages, the start level after a settings file, and
// hostile settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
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

// Interleaved stereo sine, the same on both channels.
std::vector<float> tone(double hz, double amplitude, double seconds, float rate_hz) {
  const auto frames = static_cast<std::size_t>(seconds * rate_hz);
  std::vector<float> x(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate_hz));
    x[2 * i] = v;
    x[2 * i + 1] = v;
  }
  return x;
}

// RMS of interleaved samples from frame `from` for `frames` frames (both channels).
double rms(const std::vector<float>& x, std::size_t from, std::size_t frames) {
  double sum = 0.0;
  for (std::size_t i = 2 * from; i < 2 * (from + frames); ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / (2.0 * frames));
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

// Output gain over one second starting at `second` (input time), the engine's
// delay taken off.
double gain_at(const Engine& engine, const std::vector<float>& input, const std::vector<float>& output,
               double second, double length = 1.0) {
  const auto delay = static_cast<std::size_t>(engine.output_delay()) / 2;
  const auto from = static_cast<std::size_t>(second * kRateHz);
  const auto frames = static_cast<std::size_t>(length * kRateHz);
  return rms(output, from + delay, frames) / rms(input, from, frames);
}

float largest(const std::vector<float>& x) {
  float m = 0.0f;
  for (float v : x) m = std::max(m, std::fabs(v));
  return m;
}

bool all_finite(const std::vector<float>& x) {
  return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

class AgcStagesTest : public test::WithFftPlans {};

// A quiet tone needs no control and passes at gain 1; a loud one is brought
// down by several dB within 20 s, and the AGC never raises anything above its
// input. Both with the default two bands and with three bands.
TEST_F(AgcStagesTest, AgcLeavesQuietToneAndBringsLoudToneDown) {
  for (int bands : {1, 2, 3}) {
    SCOPED_TRACE(::testing::Message() << bands << " bands");
    {
      auto engine = make_aligned_object<Engine>();
      engine->settings.AgEnable = 1;
      engine->settings.agc.AgBands = bands;
      const std::vector<float> input = tone(1000.0, 1000.0, 4.0, kRateHz);
      const std::vector<float> output = test::run_engine(*engine, input, kRateHz);
      EXPECT_NEAR(gain_at(*engine, input, output, 1.0, 2.5), 1.0, 0.002);
    }
    {
      auto engine = make_aligned_object<Engine>();
      engine->settings.AgEnable = 1;
      engine->settings.agc.AgBands = bands;
      const std::vector<float> input = tone(1000.0, 32000.0, 20.0, kRateHz);
      const std::vector<float> output = test::run_engine(*engine, input, kRateHz);
      ASSERT_TRUE(all_finite(output));
      EXPECT_LE(largest(output), largest(input) * 1.001f);
      const double early = gain_at(*engine, input, output, 0.5);
      const double late = gain_at(*engine, input, output, 18.0);
      EXPECT_LT(db(late), -3.0) << db(early) << " " << db(gain_at(*engine, input, output, 5.0)) << " "
                                << db(gain_at(*engine, input, output, 10.0));
      EXPECT_LT(late, early);
    }
  }
}

// A programme whose tilted measurements ask for no more gain than the plain
// one gets (next to) no extra bass or treble: the published extra gains stay at
// 1 and the output stays the same within a thousandth.
TEST_F(AgcStagesTest, PreStageLeavesBalancedProgrammeUnchanged) {
  std::vector<float> input = tone(3000.0, 12000.0, 4.0, kRateHz);
  const std::vector<float> bass = tone(40.0, 800.0, 4.0, kRateHz);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] += bass[i];
  auto run_with = [&](bool prestage, float* largest_extra) {
    auto engine = make_aligned_object<Engine>();
    engine->settings.AgEnable = 1;
    engine->settings.agc.AgSepBOn = prestage ? 1 : 0;
    engine->settings.agc.AHSepHOn = prestage ? 1 : 0;
    std::vector<float> out = test::run_engine(*engine, input, kRateHz);
    const AgcStage& agc = engine->chain().agc();
    *largest_extra = std::max({agc.max_bass_gain[0], agc.max_bass_gain[1], agc.max_highs_gain[0],
                               agc.max_highs_gain[1]});
    return out;
  };
  float plain_extra = 0.0f;
  float extra = 0.0f;
  const std::vector<float> plain = run_with(false, &plain_extra);
  const std::vector<float> with_prestage = run_with(true, &extra);
  EXPECT_GE(extra, 1.0f);
  EXPECT_LT(extra, 1.001f);
  ASSERT_EQ(plain.size(), with_prestage.size());
  float difference = 0.0f;
  for (std::size_t i = 0; i < plain.size(); ++i) difference = std::max(difference, std::fabs(plain[i] - with_prestage[i]));
  EXPECT_LT(difference, 0.001f * largest(plain));
}

// The low-band AGC rides only the band below 250 Hz: a 1 kHz tone passes
// unchanged, a loud 50 Hz tone comes down by at least 3 dB.
TEST_F(AgcStagesTest, LowBandAgcTouchesOnlyTheBass) {
  {
    auto engine = make_aligned_object<Engine>();
    engine->settings.AbEnab = 1;
    const std::vector<float> input = tone(1000.0, 29000.0, 4.0, kRateHz);
    const std::vector<float> output = test::run_engine(*engine, input, kRateHz);
    EXPECT_NEAR(gain_at(*engine, input, output, 1.0, 2.5), 1.0, 0.002);
  }
  {
    auto engine = make_aligned_object<Engine>();
    engine->settings.AbEnab = 1;
    const std::vector<float> input = tone(50.0, 30000.0, 6.0, kRateHz);
    const std::vector<float> output = test::run_engine(*engine, input, kRateHz);
    ASSERT_TRUE(all_finite(output));
    EXPECT_LT(db(gain_at(*engine, input, output, 4.0)), -3.0);
  }
}

// The RMS-style single-band AGC brings a loud tone towards its target and never
// amplifies, not even a quiet tone far below the target.
TEST_F(AgcStagesTest, RmsStyleSinglebandAgcNeverAmplifies) {
  for (double amplitude : {500.0, 8000.0, 30000.0}) {
    SCOPED_TRACE(::testing::Message() << "amplitude " << amplitude);
    auto engine = make_aligned_object<Engine>();
    engine->settings.SiEnab = 1;
    engine->settings.SiAgc = 1;
    const std::vector<float> input = tone(440.0, amplitude, 6.0, kRateHz);
    const std::vector<float> output = test::run_engine(*engine, input, kRateHz);
    ASSERT_TRUE(all_finite(output));
    EXPECT_LE(largest(output), largest(input) * 1.001f);
    for (double second = 0.5; second < 5.0; second += 0.5) {
      EXPECT_LE(gain_at(*engine, input, output, second, 0.5), 1.001) << "at " << second << " s";
    }
    if (amplitude == 30000.0) {
      EXPECT_LT(db(gain_at(*engine, input, output, 4.5)), -3.0);
    }
  }
}

// The peak-style compressor recovers to its maximum gain (1.5) on a tone whose
// peaks stay below full scale / 1.5, and holds a loud tone below it.
TEST_F(AgcStagesTest, PeakSinglebandCompressorSettlesAtMaximumGain) {
  {
    auto engine = make_aligned_object<Engine>();
    engine->settings.SiEnab = 1;
    const double amplitude = 32768.0 * std::pow(10.0, -20.0 / 20.0);
    const std::vector<float> input = tone(1000.0, amplitude, 3.0, kRateHz);
    const std::vector<float> output = test::run_engine(*engine, input, kRateHz);
    EXPECT_NEAR(gain_at(*engine, input, output, 2.0, 0.5), engine->settings.singleband_peak.SiMaxVol, 0.005);
  }
  {
    auto engine = make_aligned_object<Engine>();
    engine->settings.SiEnab = 1;
    const std::vector<float> input = tone(1000.0, 30000.0, 3.0, kRateHz);
    const std::vector<float> output = test::run_engine(*engine, input, kRateHz);
    const double gain = gain_at(*engine, input, output, 2.0, 0.5);
    EXPECT_LT(gain, 0.95 * engine->settings.singleband_peak.SiMaxVol);
    EXPECT_GT(gain, 1.0);
  }
}

// After a settings file the AGC starts from the level that brings an input at
// `AgStart` of full scale (times the pre-amplifier) to the target: with the
// defaults, `AgStart` 1 and `MainPreA` 2, a gain of 35000 / 65536 from the first
// block on, where a fresh AGC starts from gain 1.
TEST_F(AgcStagesTest, StartLevelGivesItsGainFromTheFirstBlock) {
  const std::vector<float> input = tone(1000.0, 16000.0, 1.0, kRateHz);
  auto first_gain = [&](bool seeded) {
    auto engine = make_aligned_object<Engine>();
    engine->settings.AgEnable = 1;
    engine->settings.MainPreA = 2.0f;
    engine->settings.agc.AgStart = 1.0f;
    if (seeded) engine->update_derived_level();
    const std::vector<float> output = test::run_engine(*engine, input, kRateHz);
    const int block = 1 << engine->settings.GlobLate;
    // The second block's span: the first block's head still ramps from gain 1.
    return gain_at(*engine, input, output, static_cast<double>(block) / kRateHz,
                   static_cast<double>(block / 2) / kRateHz) /
           2.0;
  };
  EXPECT_NEAR(first_gain(true), 35000.0 / 65536.0, 0.02);
  EXPECT_GT(first_gain(false), 0.9);
}

// Settings a damaged or hand-edited settings file could carry: a highs corner
// far above the rate at a long block, band counts outside 1 .. 3, every AGC
// stage on. The output stays finite and carries the programme to the end.
TEST_F(AgcStagesTest, HostileSettingsKeepTheOutputFiniteAndFullLength) {
  constexpr float kLowRateHz = 8000.0f;
  for (int bands : {-7, 0, 4, 1000}) {
    SCOPED_TRACE(::testing::Message() << "bands " << bands);
    auto engine = make_aligned_object<Engine>();
    EngineSettings& s = engine->settings;
    s.GlobLate = 12;
    s.AgEnable = 1;
    s.AbEnab = 1;
    s.SiEnab = 1;
    s.agc.AgBands = bands;
    s.agc.AgSepBOn = 1;
    s.agc.AHSepHOn = 1;
    s.agc.AHSepHFr = 20000.0f;
    s.agc.AgSepBFr = 20000.0f;
    s.agc.AgBasLcS = 0.0f;
    s.agc.AgMatrix = 1;
    s.LdBsPrEn = 1;
    s.LdEnab = 1;
    const std::vector<float> input = tone(300.0, 20000.0, 4.0, kLowRateHz);
    const std::vector<float> output = test::run_engine(*engine, input, kLowRateHz);
    ASSERT_TRUE(all_finite(output));
    const auto delay = static_cast<std::size_t>(engine->output_delay()) / 2;
    const std::size_t frames = input.size() / 2;
    const std::size_t last_second = frames - delay - static_cast<std::size_t>(kLowRateHz);
    EXPECT_GT(rms(output, last_second, static_cast<std::size_t>(0.5 * kLowRateHz)), 1000.0);
  }
}

// While the AGC runs, the phase equaliser works on the AGC's input, which goes
// on only into the reference copy: it is heard only through the clipper's
// short-window pre-pass, which limits the block against that copy. With blocks
// too short for the pre-pass the output is the AGC's, bit for bit, whether the
// equaliser is on or not. Without the AGC the equaliser is heard.
TEST_F(AgcStagesTest, PhaseEqualiserBesideTheAgcFeedsOnlyTheReference) {
  std::vector<float> input = tone(700.0, 15000.0, 2.0, kRateHz);
  const std::vector<float> bass = tone(90.0, 9000.0, 2.0, kRateHz);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] += bass[i];
  auto run_with = [&](bool agc, bool equaliser, int order = 12) {
    auto engine = make_aligned_object<Engine>();
    engine->settings.AgEnable = agc ? 1 : 0;
    engine->settings.PhEqOn = equaliser ? 1 : 0;
    engine->settings.GlobLate = order;
    CurveBlock& curve = engine->settings.PhEqPeq;
    for (int p = 0; p < CurveBlock::kMaxPoints; ++p) curve.points[p] = 2.0f * std::sin(p / 30.0f);
    ++curve.revision;
    return test::run_engine(*engine, input, kRateHz);
  };
  EXPECT_EQ(run_with(true, false, 9), run_with(true, true, 9));
  EXPECT_NE(run_with(true, false), run_with(true, true));
  EXPECT_NE(run_with(false, false), run_with(false, true));
}

// The bass protection holds a loud deep tone when the clipper's switch is on
// with it, and is not run without it.
TEST_F(AgcStagesTest, BassProtectionRunsWithTheClipperSwitch) {
  const std::vector<float> input = tone(50.0, 30000.0, 2.0, kRateHz);
  auto run_with = [&](bool clipper) {
    auto engine = make_aligned_object<Engine>();
    engine->settings.LdBsPrEn = 1;
    engine->settings.LdEnab = clipper ? 1 : 0;
    engine->settings.bass_protection.LdBsFilt = 50.0f;
    const std::vector<float> output = test::run_engine(*engine, input, kRateHz);
    return gain_at(*engine, input, output, 1.0, 0.5);
  };
  EXPECT_LT(run_with(true), 0.8);
  EXPECT_NEAR(run_with(false), 1.0, 0.002);
}

// Every stage here runs on the block thread: a multi-core engine gives the same
// output, bit for bit.
TEST_F(AgcStagesTest, MultiCoreEqualsSingleCore) {
  std::vector<float> input = tone(1000.0, 20000.0, 3.0, kRateHz);
  const std::vector<float> bass = tone(60.0, 9000.0, 3.0, kRateHz);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] += bass[i];
  auto run_with = [&](bool multicore) {
    auto engine = make_aligned_object<Engine>();
    EngineSettings& s = engine->settings;
    s.derived.multicore_allowed = multicore ? 1 : 0;
    s.GlobMCor = multicore ? 1 : 0;
    s.AgEnable = 1;
    s.agc.AgBands = 3;
    s.agc.AgSepBOn = 1;
    s.agc.AHSepHOn = 1;
    s.AbEnab = 1;
    s.SiEnab = 1;
    s.LdBsPrEn = 1;
    s.LdEnab = 1;
    return test::run_engine(*engine, input, kRateHz);
  };
  const std::vector<float> one = run_with(false);
  const std::vector<float> many = run_with(true);
  ASSERT_EQ(one.size(), many.size());
  for (std::size_t i = 0; i < one.size(); ++i) ASSERT_EQ(one[i], many[i]) << "sample " << i;
}

}  // namespace
}  // namespace orvalis
