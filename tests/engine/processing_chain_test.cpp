// The chain's final treble stages as the engine runs them: the FM pre-emphasis
// and de-emphasis curve filters, the de-esser and the pre-emphasis limiter pair,
// each switched by the settings the way a settings file would switch them; the
// restart of the stages' carried state when the block geometry changes in a
// running stream; the order in which the groups call the chain table's rows;
// and when the owner's multiplex job runs against them.

#include "engine/processing_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <cmath>
#include <vector>
#include <numbers>
#include <thread>

#include "core/aligned_memory.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "engine/chain_calls.h"
#include "engine/chain_table.h"
#include "engine/engine.h"
#include "engine/reconfiguration.h"
#include "output/output_stage.h"
#include "stages/multiband_compressor.h"
#include "core/random.h"
#include "support/engine_run.h"
#include "support/engine_signals.h"
#include "support/stage_switches.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {
constexpr float kRateHz = 44100.0f;
constexpr int kFrames = 44100 * 2;

using test::Tone;

std::vector<float> tones(const std::vector<Tone>& parts) { return test::faded_tones(parts, kFrames, kRateHz); }

double amplitude_at(const std::vector<float>& x, double frequency_hz) {
  return test::left_amplitude(x, frequency_hz, kRateHz);
}

double largest_difference(const std::vector<float>& a, const std::vector<float>& b, std::size_t from) {
  double largest = 0.0;
  for (std::size_t i = from; i < std::min(a.size(), b.size()); ++i) {
    largest = std::max(largest, std::fabs(static_cast<double>(a[i]) - b[i]));
  }
  return largest;
}

class ChainTrebleStagesTest : public test::WithFftPlans {};

// Pre-emphasis followed by de-emphasis inside the chain (FM processing with an
// un-emphasised output) gives back the input; an emphasised output carries the
// first-order boost sqrt(1 + (2 pi f tau)^2).
TEST_F(ChainTrebleStagesTest, EmphasisPairCancelsAndEmphasisedOutputIsBoosted) {
  const std::vector<float> input = tones({{400.0, 6000.0}, {10000.0, 1500.0}});
  {
    SCOPED_TRACE("pre-emphasis then de-emphasis in place");
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->settings.FmEnab = 1;
    engine->settings.FmPreOn = 1;
    const std::vector<float> output = test::run_engine_aligned(*engine, input, kRateHz);
    EXPECT_TRUE(engine->chain().snapshot().curve);
    EXPECT_TRUE(engine->chain().snapshot().final_curve_in_place);
    // Two spectral multiplications that cancel, in single precision.
    EXPECT_LT(largest_difference(output, input, 2 * 8192), 0.05);
  }
  struct Case {
    int emphasis_choice;
    double tau_s;
  };
  for (const Case& c : {Case{0, 50e-6}, Case{1, 75e-6}}) {
    SCOPED_TRACE(c.emphasis_choice);
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->settings.FmEnab = 1;
    engine->settings.FmPreOn = 1;
    engine->settings.FmPreOut = 1;
    engine->settings.preemphasis.emphasis_choice = c.emphasis_choice;
    const std::vector<float> output = test::run_engine_aligned(*engine, input, kRateHz);
    EXPECT_FALSE(engine->chain().snapshot().final_curve_in_place);
    const double expected = std::sqrt(1.0 + std::pow(2.0 * std::numbers::pi * 10000.0 * c.tau_s, 2.0));
    // Bin-resolution of the curve: a tone between bins sees the neighbouring values.
    EXPECT_NEAR(amplitude_at(output, 10000.0) / 1500.0, expected, 0.02 * expected);
    EXPECT_NEAR(amplitude_at(output, 400.0) / 6000.0, std::sqrt(1.0 + std::pow(2.0 * std::numbers::pi * 400.0 * c.tau_s, 2.0)),
                0.01);
  }
}

// With the Dorededi Zededod switch on and a de-esser limit within reach, loud
// treble is brought down while the band below passes; the pre-emphasis limiter
// pair takes the de-esser's place when FM pre-emphasis is on. At the default
// limit (far above any 16-bit signal) nothing changes. The clipper after the
// treble limiters drives and clips the programme too, so each run is measured
// against the same engine with the treble limiter switched off (a limit from
// 199,999 up): what differs is the limiter's own effect.
TEST_F(ChainTrebleStagesTest, TrebleLimitersCutLoudTrebleOnly) {
  // With FM pre-emphasis the tones are quieter, so that the emphasised treble
  // stays below the clipper's ceiling and the clipper leaves the bass alone.
  struct Case {
    const char* name;
    bool fm_preemphasis;
    double bass;
    double treble;
  };
  for (const Case& c : {Case{"de-esser", false, 6000.0, 15000.0}, Case{"pre-emphasis limiter pair", true, 3000.0, 5000.0}}) {
    SCOPED_TRACE(c.name);
    const std::vector<float> low = tones({{300.0, c.bass}});
    const std::vector<float> mixed = tones({{300.0, c.bass}, {12000.0, c.treble}});
    auto run = [&](float limit, const std::vector<float>& input) {
      AlignedObject<Engine> engine = make_aligned_object<Engine>();
      engine->settings.LdEnab = 1;
      engine->settings.deesser_limit.LdHiDees = limit;
      if (c.fm_preemphasis) {
        engine->settings.FmEnab = 1;
        engine->settings.FmPreOn = 1;
      }
      return test::run_engine_aligned(*engine, input, kRateHz);
    };
    constexpr float kOff = 200000.0f;
    const std::vector<float> mixed_off = run(kOff, mixed);
    const std::vector<float> low_off = run(kOff, low);
    const double treble_off = amplitude_at(mixed_off, 12000.0);
    ASSERT_GT(treble_off, 1000.0);
    {
      const std::vector<float> output = run(8000.0f, mixed);
      EXPECT_LT(amplitude_at(output, 12000.0), 0.8 * treble_off);
      const double bass_off = amplitude_at(mixed_off, 300.0);
      EXPECT_NEAR(amplitude_at(output, 300.0), bass_off, 0.05 * bass_off);
    }
    {
      const std::vector<float> output = run(8000.0f, low);
      const double bass_off = amplitude_at(low_off, 300.0);
      EXPECT_NEAR(amplitude_at(output, 300.0), bass_off, 0.01 * bass_off);
    }
    {
      const std::vector<float> output = run(131072.0f, mixed);
      EXPECT_NEAR(amplitude_at(output, 12000.0), treble_off, 0.01 * treble_off);
    }
  }
}

// The phase rotator in each of its places (the convolver below block order 11,
// early or late from order 11 on) changes phase only: tones keep their level and
// the published delay still lines the output up with the input's envelope.
TEST_F(ChainTrebleStagesTest, PhaseRotatorKeepsLevelsInEveryPosition) {
  struct Case {
    int order;
    bool early;
  };
  const std::vector<float> input = tones({{150.0, 8000.0}, {3000.0, 6000.0}});
  for (const Case& c : {Case{10, false}, Case{12, true}, Case{12, false}}) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << (c.early ? " early" : " late"));
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->settings.GlobLate = c.order;
    engine->settings.PrEnable = 1;
    engine->settings.PrEarly = c.early ? 1 : 0;
    const std::vector<float> output = test::run_engine_aligned(*engine, input, kRateHz);
    const ChainSnapshot& snap = engine->chain().snapshot();
    EXPECT_EQ(snap.convolver, c.order < 11);
    EXPECT_EQ(snap.early_rotator, c.order >= 11 && c.early);
    EXPECT_EQ(snap.late_rotator, c.order >= 11 && !c.early);
    EXPECT_NEAR(amplitude_at(output, 150.0), 8000.0, 0.02 * 8000.0);
    EXPECT_NEAR(amplitude_at(output, 3000.0), 6000.0, 0.02 * 6000.0);
    // A rotation changes the waveform: the output is not the input.
    EXPECT_GT(largest_difference(output, input, output.size() / 2), 500.0);
  }
}

// The recursive output high-pass (phase-linear form switched off), the channel
// delay, the graphic equaliser and the bass boost, each switched on alone.
TEST_F(ChainTrebleStagesTest, FilterStagesShapeTheOutputAsSet) {
  {
    SCOPED_TRACE("recursive high-pass at 100 Hz");
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->settings.BpEnable = 1;
    engine->settings.BpPlMode = 2;  // never phase-linear
    engine->settings.output_filter.highpass_hz = 100.0f;
    engine->settings.output_filter.lowpass_hz = 20000.0f;
    const std::vector<float> output = test::run_engine_aligned(*engine, tones({{25.0, 8000.0}, {2000.0, 8000.0}}), kRateHz);
    EXPECT_TRUE(engine->chain().snapshot().highpass);
    EXPECT_LT(amplitude_at(output, 25.0), 0.1 * 8000.0);
    EXPECT_NEAR(amplitude_at(output, 2000.0), 8000.0, 0.02 * 8000.0);
  }
  {
    SCOPED_TRACE("channel delay of 1 ms on the left");
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->settings.StAzFake = 1;
    engine->settings.channel_delay.StAzChan = 0.001f;
    const std::vector<float> input = tones({{300.0, 8000.0}});
    const std::vector<float> output = test::run_engine_aligned(*engine, input, kRateHz);
    ASSERT_TRUE(engine->chain().snapshot().channel_delay);
    // One channel comes out 44 samples (1 ms at 44.1 kHz) late, the other on time.
    double on_time[2] = {0.0, 0.0};
    double late[2] = {0.0, 0.0};
    for (std::size_t i = output.size() / 4; i < output.size() / 2 - 200; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        const std::size_t at = 2 * i + static_cast<std::size_t>(ch);
        on_time[ch] = std::max(on_time[ch], std::fabs(static_cast<double>(output[at]) - input[at]));
        late[ch] = std::max(late[ch], std::fabs(static_cast<double>(output[at]) - input[at - 2 * 44]));
      }
    }
    EXPECT_LT(std::min(on_time[0], on_time[1]), 0.05);
    EXPECT_LT(std::min(late[0], late[1]), 0.05);
    EXPECT_GT(std::max(on_time[0], on_time[1]), 100.0);
  }
  {
    SCOPED_TRACE("graphic equaliser at +6 dB everywhere");
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->settings.EqOn = 1;
    CurveBlock& curve = engine->settings.EqPeq;
    for (float& point : curve.points) point = 6.0f;
    ++curve.revision;
    const std::vector<float> output = test::run_engine_aligned(*engine, tones({{500.0, 4000.0}, {5000.0, 4000.0}}), kRateHz);
    EXPECT_NEAR(amplitude_at(output, 500.0), 4000.0 * 1.9953, 0.01 * 8000.0);
    EXPECT_NEAR(amplitude_at(output, 5000.0), 4000.0 * 1.9953, 0.01 * 8000.0);
  }
  {
    SCOPED_TRACE("noise gate");
    // A loud tone passes; hiss far below the gate's band levels alone is cut.
    auto run_gate = [](const std::vector<float>& input) {
      AlignedObject<Engine> engine = make_aligned_object<Engine>();
      engine->settings.NoisEnab = 1;
      return test::run_engine_aligned(*engine, input, kRateHz);
    };
    const std::vector<float> loud = run_gate(tones({{1000.0, 8000.0}}));
    EXPECT_NEAR(amplitude_at(loud, 1000.0), 8000.0, 0.02 * 8000.0);
    test::TestNoise noise(7);
    std::vector<float> hiss(2 * static_cast<std::size_t>(kFrames));
    for (float& x : hiss) x = 3.0f * noise.next();
    const std::vector<float> gated = run_gate(hiss);
    auto rms = [](const std::vector<float>& x, std::size_t from, std::size_t to) {
      double sum = 0.0;
      for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
      return std::sqrt(sum / static_cast<double>(to - from));
    };
    const std::size_t from = gated.size() / 2;
    EXPECT_LT(rms(gated, from, gated.size()), 0.5 * rms(hiss, from, gated.size()));
  }
  {
    SCOPED_TRACE("older multiband compressor");
    // With the above-top limiter at 0 (hard knee) a tone below its band's maximum
    // volume passes and one above it comes down to about that volume (band 8 at
    // 6 kHz: 3,560); at the engine's default of 1 (full soft knee) even a quiet
    // tone settles at T / (A + T). The progress line's band meters follow.
    auto run_compressor = [](const std::vector<float>& input, float above_top, float* band_meter) {
      AlignedObject<Engine> engine = make_aligned_object<Engine>();
      engine->settings.MbEnable = 1;
      engine->settings.multiband_compressor.MbComLim = above_top;
      std::vector<float> output = test::run_engine_aligned(*engine, input, kRateHz);
      *band_meter = engine->meters.band_display[7][0];
      return output;
    };
    float meter = -1.0f;
    const std::vector<float> quiet = run_compressor(tones({{6000.0, 500.0}}), 0.0f, &meter);
    EXPECT_NEAR(amplitude_at(quiet, 6000.0), 500.0, 0.02 * 500.0);
    const std::vector<float> loud = run_compressor(tones({{6000.0, 5000.0}}), 0.0f, &meter);
    EXPECT_NEAR(amplitude_at(loud, 6000.0), 3560.0, 0.05 * 3560.0);
    EXPECT_GE(meter, 0.0f);
    EXPECT_LT(meter, 1.0f);
    const std::vector<float> knee = run_compressor(tones({{6000.0, 500.0}}), 1.0f, &meter);
    EXPECT_NEAR(amplitude_at(knee, 6000.0) / 500.0, 3560.0 / (500.0 + 3560.0), 0.02);
  }
  {
    SCOPED_TRACE("bass boost");
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->settings.BbEnable = 1;
    const std::vector<float> output = test::run_engine_aligned(*engine, tones({{50.0, 2000.0}, {3000.0, 2000.0}}), kRateHz);
    // 50 Hz lies on the rising side of the boosted band (full boost 1 + (pi/2 - 1)
    // at strength 1): clearly lifted, never beyond the full boost.
    EXPECT_GT(amplitude_at(output, 50.0), 1.1 * 2000.0);
    EXPECT_LT(amplitude_at(output, 50.0), 1.58 * 2000.0);
    EXPECT_NEAR(amplitude_at(output, 3000.0), 2000.0, 0.02 * 2000.0);
  }
}

// The output high-pass frequency is a setting a file may hold at any float.
// Far above the control's end (150 Hz) the recursive high-pass (its table
// reaches 600 Hz) and the phase-linear taper (any bin) took the programme's
// lower octaves away; both forms, with the late low-pass's taper, give the
// output of the end, bit for bit.
TEST_F(ChainTrebleStagesTest, OutputHighpassBeyondItsControlGivesTheOutputOfItsEnd) {
  const std::vector<float> input = tones({{90.0, 8000.0}, {300.0, 6000.0}, {2000.0, 6000.0}});
  for (const int mode : {1, 2}) {
    const auto output_at = [&](float highpass_hz) {
      AlignedObject<Engine> engine = make_aligned_object<Engine>();
      engine->settings.BpEnable = 1;
      engine->settings.BpPlMode = mode;  // 1: phase-linear, 2: recursive
      engine->settings.BpPost407 = 1;
      engine->settings.output_filter.highpass_hz = highpass_hz;
      engine->settings.output_filter.lowpass_hz = 20000.0f;
      std::vector<float> output = test::run_engine_aligned(*engine, input, kRateHz);
      EXPECT_TRUE(engine->chain().snapshot().highpass_active);
      return output;
    };
    const std::vector<float> at_end = output_at(150.0f);
    const struct {
      const char* name;
      float hz;
    } beyond[] = {{"1e9 Hz", 1e9f}, {"3.4e38 Hz", 3.4028235e38f}};
    for (const auto& b : beyond) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", " + b.name);
      EXPECT_EQ(output_at(b.hz), at_end);
    }
  }
}

// The bass boost holds loud bass at a clip level that, when it is relative and
// the older multiband compressor runs, follows the maximum volumes of bands 1, 2
// and half of band 3 (the bands a bass boost lives in); otherwise it is a share
// of full scale. In difference mode only the clipped bass comes out, so its
// peak is the clip level.
TEST_F(ChainTrebleStagesTest, BassBoostClipLevelFollowsTheBassBandsMaxima) {
  struct Case {
    const char* name;
    bool compressor;
    float maxima[4];        // bands 0 (no parameter) to 3
    double expected_level;  // the clip level before the clip share
    double tone;            // amplitude of the bass tone, well above the clip level
  };
  const Case cases[] = {
      {"bands 1, 2 and half of 3", true, {1000.0f, 2000.0f, 3000.0f, 4000.0f}, 2000.0 + 3000.0 + 2000.0, 1200.0},
      {"band 0 plays no part", true, {9000.0f, 2000.0f, 3000.0f, 4000.0f}, 2000.0 + 3000.0 + 2000.0, 1200.0},
      {"band 3 counts half", true, {1000.0f, 2000.0f, 3000.0f, 8000.0f}, 2000.0 + 3000.0 + 4000.0, 1200.0},
      {"full scale without the compressor", false, {1000.0f, 2000.0f, 3000.0f, 4000.0f}, 32768.0, 8000.0},
  };
  const float share = 0.08f;
  double first_ratio = 0.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    EngineSettings& s = engine->settings;
    s.BbEnable = 1;
    s.bass_boost.BbClpRel = 1;
    s.bass_boost.BbClp = share;
    s.bass_boost.BbDiff = 1;
    // The whole tone in the boosted band.
    s.bass_boost.BbFrq1 = 100.0f;
    s.bass_boost.BbFrq2 = 150.0f;
    s.MbEnable = c.compressor ? 1 : 0;
    // A hard knee, so that the compressor leaves audio below its maxima alone.
    s.multiband_compressor.MbComLim = 0.0f;
    std::copy(std::begin(c.maxima), std::end(c.maxima), s.multiband_compressor.MbMaxB);
    const std::vector<float> output = test::run_engine_aligned(*engine, tones({{60.0, c.tone}}), kRateHz);
    const double clip = share * c.expected_level;
    ASSERT_LT(clip, 0.9 * c.tone);
    float peak = 0.0f;
    for (std::size_t i = output.size() / 2; i < output.size(); ++i) peak = std::max(peak, std::fabs(output[i]));
    // The clipper flattens the tone at the clip level; the low-pass after it
    // keeps the flattened wave's fundamental, whose crest stands a little above
    // the level, and the short-window pre-pass against the reference copy
    // reshapes the flattened wave once more. The crest is the same share of the
    // level in every case: the peak follows the level.
    const double ratio = peak / clip;
    EXPECT_GT(ratio, 1.0);
    EXPECT_LT(ratio, 1.3);
    if (first_ratio == 0.0) first_ratio = ratio;
    EXPECT_NEAR(ratio, first_ratio, 0.03);
  }
}

// The graphic equaliser comes before the older multiband compressor: the
// compressor holds the boosted band at its maximum volume. The other order
// would compress the quiet tone (nothing to do) and boost it afterwards. The
// chain's output equals the compressor's on the input raised by the
// equaliser's gain, and not the equaliser's gain on the compressor's output.
TEST_F(ChainTrebleStagesTest, EqualiserFeedsTheOlderMultibandCompressor) {
  constexpr double kTone = 1500.0;  // at 6 kHz, below band 8's maximum volume of 3,560
  auto run = [](bool equaliser, bool compressor, double amplitude) {
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    EngineSettings& s = engine->settings;
    s.EqOn = equaliser ? 1 : 0;
    for (float& point : s.EqPeq.points) point = 12.0f;
    ++s.EqPeq.revision;
    s.MbEnable = compressor ? 1 : 0;
    s.multiband_compressor.MbComLim = 0.0f;  // hard knee: below the maximum volume nothing changes
    return amplitude_at(test::run_engine_aligned(*engine, tones({{6000.0, amplitude}}), kRateHz), 6000.0);
  };
  const double boost = run(true, false, kTone) / kTone;
  ASSERT_NEAR(boost, std::pow(10.0, 12.0 / 20.0), 0.05);
  const double compressed_input = run(false, true, kTone);
  ASSERT_NEAR(compressed_input, kTone, 0.02 * kTone);  // the quiet tone alone passes
  const double both = run(true, true, kTone);
  const double compressor_after_equaliser = run(false, true, kTone * boost);
  EXPECT_NEAR(both, compressor_after_equaliser, 0.03 * compressor_after_equaliser);
  EXPECT_LT(both, 0.8 * boost * compressed_input);
}

// The chain's second output, with its feed on. With the lossy-compression
// pre-emphasis (FM processing off) the main output stays emphasised and the
// final curve filter writes the de-emphasised copy into the second output; with
// FM pre-emphasis and an un-emphasised output the filter works in place and both
// outputs carry the same de-emphasised audio. The feed leaves the program's
// output as it is, bit for bit.
TEST_F(ChainTrebleStagesTest, SecondOutputCarriesTheDeemphasisedCopy) {
  const std::vector<float> input = tones({{400.0, 6000.0}, {10000.0, 1500.0}});
  // Amplitude of a tone over the last block's joined samples.
  auto block_amplitude = [](const float* x, int count, double frequency_hz) {
    double sine = 0.0, cosine = 0.0;
    for (int i = 0; i < count; ++i) {
      const double phase = 2.0 * std::numbers::pi * frequency_hz * i / kRateHz;
      sine += x[i] * std::sin(phase);
      cosine += x[i] * std::cos(phase);
    }
    return 2.0 * std::sqrt(sine * sine + cosine * cosine) / count;
  };
  const double tau_s = 50e-6;
  for (bool lossy : {true, false}) {
    SCOPED_TRACE(lossy ? "lossy-compression pre-emphasis" : "FM pre-emphasis, un-emphasised output");
    const auto make = [&] {
      AlignedObject<Engine> engine = make_aligned_object<Engine>();
      if (lossy) {
        engine->settings.LoEnab = 1;
        engine->settings.LoTime = static_cast<float>(tau_s * 1e6);
      } else {
        engine->settings.FmEnab = 1;
        engine->settings.FmPreOn = 1;
      }
      seed_random(99u);
      return engine;
    };
    AlignedObject<Engine> engine = make();
    engine->set_second_output_feed(true);
    const std::vector<float> with_feed = test::run_engine_aligned(*engine, input, kRateHz);
    // (The FM case sends RDS with the wall-clock time: two runs may differ.)
    if (lossy) {
      EXPECT_EQ(test::run_engine_aligned(*make(), input, kRateHz), with_feed);
    }
    ASSERT_TRUE(engine->chain().snapshot().final_curve);
    const OutputStage& outputs = engine->output_stage();
    const int count = engine->last_block_samples();
    ASSERT_GT(count, 1000);
    const double boost_10k = std::sqrt(1.0 + std::pow(2.0 * std::numbers::pi * 10000.0 * tau_s, 2.0));
    for (int c = 0; c < 2; ++c) {
      SCOPED_TRACE(c);
      const float* main = outputs.main_output(c);
      const float* second = outputs.second_output(c);
      // The bias of a short correlation cancels in the ratio and in the
      // comparison of the two outputs.
      const double ratio_10k = block_amplitude(main, count, 10000.0) / block_amplitude(second, count, 10000.0);
      const double ratio_400 = block_amplitude(main, count, 400.0) / block_amplitude(second, count, 400.0);
      EXPECT_NEAR(block_amplitude(second, count, 10000.0) / block_amplitude(second, count, 400.0), 1500.0 / 6000.0,
                  0.01) << "the second output is the un-emphasised programme";
      if (lossy) {
        EXPECT_NEAR(ratio_10k, boost_10k, 0.03 * boost_10k);
        EXPECT_NEAR(ratio_400, std::sqrt(1.0 + std::pow(2.0 * std::numbers::pi * 400.0 * tau_s, 2.0)), 0.02);
      } else {
        EXPECT_TRUE(std::equal(main, main + count, second));
      }
    }
  }
}

// The stereo image widens a stereo signal as its width asks, the stereo boost
// lifts its side signal, the phase equaliser with a flat curve only delays, and
// the FM hiss filter leaves a programme without hiss as it is.
TEST_F(ChainTrebleStagesTest, StereoStagesPhaseEqualizerAndHissFilter) {
  // Left louder than right: some side signal under a mid signal.
  std::vector<float> input = tones({{500.0, 6000.0}});
  for (std::size_t i = 1; i < input.size(); i += 2) input[i] *= 0.5f;
  auto side_over_mid = [](const std::vector<float>& x) {
    double side = 0.0, mid = 0.0;
    for (std::size_t i = x.size() / 2; i + 1 < x.size(); i += 2) {
      const double m = 0.5 * (x[i] + x[i + 1]);
      const double d = 0.5 * (x[i] - x[i + 1]);
      mid += m * m;
      side += d * d;
    }
    return std::sqrt(side / mid);
  };
  {
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->settings.StImagEn = 1;
    engine->settings.stereo_image_a.StImWidt = 2.0f;
    const std::vector<float> output = test::run_engine_aligned(*engine, input, kRateHz);
    EXPECT_TRUE(engine->chain().snapshot().image_a);
    EXPECT_TRUE(engine->chain().snapshot().overshoot);
    EXPECT_GT(side_over_mid(output), 1.5 * side_over_mid(input));
  }
  {
    // The stereo boost lifts the side signal and never the mid.
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->settings.StBoosEn = 1;
    const std::vector<float> output = test::run_engine_aligned(*engine, input, kRateHz);
    EXPECT_TRUE(engine->chain().snapshot().stereo_boost);
    EXPECT_GT(side_over_mid(output), 1.1 * side_over_mid(input));
  }
  {
    // A flat phase curve delays by the equaliser's own 17 samples and keeps levels.
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->settings.PhEqOn = 1;
    const std::vector<float> output = test::run_engine_aligned(*engine, input, kRateHz);
    double largest = 0.0;
    for (std::size_t i = output.size() / 2; i < output.size(); ++i) {
      largest = std::max(largest, std::fabs(static_cast<double>(output[i]) - input[i - 2 * 17]));
    }
    EXPECT_LT(largest, 0.05);
  }
  {
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->settings.FmHiEnab = 1;
    const std::vector<float> output = test::run_engine_aligned(*engine, input, kRateHz);
    EXPECT_LT(largest_difference(output, input, output.size() / 2), 0.01 * 6000.0);
  }
}

// The declipper rebuilds the tops of a sine clipped flat, and gives the same
// bits whether its channels run on the worker threads or on the block thread.
TEST_F(ChainTrebleStagesTest, DeclipperRestoresClippedPeaksAlikeOnOneOrSeveralCores) {
  const std::vector<float> clean = tones({{441.0, 20000.0}});
  std::vector<float> clipped = clean;
  for (float& x : clipped) x = std::clamp(x, -14000.0f, 14000.0f);
  auto run = [&](bool multicore) {
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->settings.DcEnable = 1;
    engine->settings.GlobMCor = 1;
    engine->settings.derived.multicore_allowed = multicore ? 1 : 0;
    seed_random(1);  // the same tiny input offsets and noise floor in both runs
    std::vector<float> output = test::run_engine_aligned(*engine, clipped, kRateHz);
    EXPECT_TRUE(engine->chain().snapshot().declipper);
    EXPECT_EQ(engine->chain().snapshot().multicore, multicore);
    return output;
  };
  const std::vector<float> single = run(false);
  const std::vector<float> several = run(true);
  EXPECT_EQ(single, several);
  auto squared_error = [&](const std::vector<float>& x) {
    double sum = 0.0;
    for (std::size_t i = x.size() / 2; i < x.size(); ++i) sum += std::pow(static_cast<double>(x[i]) - clean[i], 2.0);
    return sum;
  };
  EXPECT_LT(squared_error(single), 0.5 * squared_error(clipped));
}

// Every switch a settings file can turn on, at once, at a plain and at a
// decimating rate, in each engine mode: the chain must keep the output finite
// and of the input's order of magnitude whatever combination it meets.
TEST_F(ChainTrebleStagesTest, EverySwitchOnKeepsTheOutputFiniteAndBounded) {
  auto all_on = [](EngineSettings& s) {
    for (std::uint8_t* sw :
         {&s.StAzimEn, &s.StImagEn, &s.StBoosEn, &s.StAzFake, &s.AgEnable, &s.PACEnab, &s.MbEnable, &s.EqOn,
          &s.PhEqOn, &s.Mb3Enab2176, &s.SiEnab, &s.SiAgc, &s.Si2Enab, &s.NoisEnab, &s.BpEnable, &s.FmPreOn,
          &s.FmHiEnab, &s.BbEnable, &s.PrEnable, &s.AbEnab, &s.DcEnable, &s.HaEnab, &s.LdBsPrEn, &s.FmEnab, &s.LoEnab,
          &s.LdEnab, &s.LdBsDc, &s.OvEnab, &s.AmAsymOn, &s.FmEncSte, &s.FmEncRds, &s.LdVarno, &s.B412On}) {
      *sw = 1;
    }
    s.deesser_limit.LdHiDees = 12000.0f;
    s.channel_delay.StAzChan = 0.5f;
  };
  for (const float rate_hz : {44100.0f, 192000.0f}) {
    for (const int mode : {Engine::kModeNormal, Engine::kModeMeasure, Engine::kModeFurther}) {
      SCOPED_TRACE(testing::Message() << rate_hz << " Hz, mode " << mode);
      AlignedObject<Engine> engine = make_aligned_object<Engine>();
      all_on(engine->settings);
      engine->set_engine_mode(mode);
      const std::vector<float> input = tones({{200.0, 12000.0}, {9000.0, 9000.0}});
      double largest = 0.0;
      bool finite = true;
      for (std::size_t c = 0; c < input.size(); ++c) {
        float x = input[c];
        engine->process_sample(&x, rate_hz, (c & 0x7FF) == 0, static_cast<int>(c & 1));
        finite = finite && std::isfinite(x);
        largest = std::max(largest, std::fabs(static_cast<double>(x)));
      }
      EXPECT_TRUE(finite);
      // Pre-emphasis may lift the 9 kHz tone by up to about 10 dB before anything
      // built limits it; a bound of four times full scale catches a runaway.
      EXPECT_LT(largest, 4.0 * 32768.0);
    }
  }
}


}  // namespace
}  // namespace orvalis

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// The clipper with its drive raised: loud programme comes out louder than with
// the clipper off, and its peaks are held at the clipper's ceiling (full scale
// with no asymmetry) up to what its iterations leave; the hard limiter and the
// final limiter are off so that nothing else holds the peaks. With several
// cores the channel cores run on the workers and give the same bits.
TEST_F(ChainTrebleStagesTest, DrivenClipperRaisesLoudnessAndHoldsPeaks) {
  const std::vector<float> input = tones({{180.0, 9000.0}, {1100.0, 8000.0}, {3300.0, 6000.0}});
  auto run = [&](bool clipper, bool multicore) {
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    EngineSettings& s = engine->settings;
    s.HaEnab = 0;
    s.final_limiter.FiLiEnab = 0;
    s.final_limiter.FiLiPrOn = 0;
    s.LdEnab = clipper ? 1 : 0;
    s.LdVal = 1.0f;  // twice the level into the clipper
    s.derived.multicore_allowed = multicore ? 1 : 0;
    s.GlobMCor = multicore ? 1 : 0;
    return test::run_engine_aligned(*engine, input, kRateHz);
  };
  auto rms_and_peak = [](const std::vector<float>& x) {
    double sum = 0.0;
    float peak = 0.0f;
    for (std::size_t i = x.size() / 2; i < x.size(); ++i) {
      sum += static_cast<double>(x[i]) * x[i];
      peak = std::max(peak, std::fabs(x[i]));
    }
    return std::pair<double, float>{std::sqrt(sum / static_cast<double>(x.size() - x.size() / 2)), peak};
  };
  const std::vector<float> off = run(false, false);
  const std::vector<float> on = run(true, false);
  const auto [rms_off, peak_off] = rms_and_peak(off);
  const auto [rms_on, peak_on] = rms_and_peak(on);
  // Every sample at or below the ceiling, up to the rounding of the two
  // products that join overlapping blocks (a few units in the last place of
  // 32768, far below one 16-bit step); twice the programme's peak would reach
  // 38800 unclipped.
  ASSERT_GT(peak_off, 18000.0f);
  EXPECT_GT(rms_on, 1.5 * rms_off);
  EXPECT_LE(peak_on, 32768.0f * (1.0f + 4.0f * std::numeric_limits<float>::epsilon()));
  EXPECT_GT(peak_on, 32000.0f);

  const std::vector<float> many = run(true, true);
  ASSERT_EQ(on.size(), many.size());
  for (std::size_t i = 0; i < on.size(); ++i) ASSERT_EQ(on[i], many[i]) << "sample " << i;
}

// ---- A change of block geometry in a running stream ------------------------------

class ChainGeometryChangeTest : public test::WithFftPlans {};

// The state the older multiband compressor carries from block to block was saved
// at the old geometry's save point; a change of quality or block order mid-run
// restarts it as the compressor's own clear does (the saved gains take the
// working gains, the recovery ramps start again from 0). Two engines run the same
// stream with the same change; the second has its compressor cleared directly at
// the check that makes the change. From that check on both give the same
// samples, bit for bit. The programme is loud and then drops by 26 dB just
// before the change, so the compressor is recovering from deep gain reduction
// when the change comes and the ramps carry real state.
TEST_F(ChainGeometryChangeTest, RestartsTheOlderMultibandCompressorAsItsOwnClearDoes) {
  struct Case {
    const char* name;
    int order;
    float quality;
    int new_order;
    float new_quality;
  };
  const Case cases[] = {{"quality 1 to 0.5", 12, 1.0f, 12, 0.5f},
                        {"order 12 to 11", 12, 1.0f, 11, 1.0f},
                        {"order 10 to 12, quality 0.75", 10, 0.75f, 12, 0.75f}};
  const int frames = 3 * 44100;
  const int drop_frame = 52000;
  std::vector<float> input(2 * static_cast<std::size_t>(frames));
  test::TestNoise noise(17u);
  for (int i = 0; i < frames; ++i) {
    const double t = i / static_cast<double>(kRateHz);
    const double level = i < drop_frame ? 1.0 : 0.05;
    const double left = 11000.0 * std::sin(2.0 * std::numbers::pi * 180.0 * t) +
                        8000.0 * std::sin(2.0 * std::numbers::pi * 2700.0 * t) + 3000.0 * noise.next();
    const double right = 9000.0 * std::sin(2.0 * std::numbers::pi * 95.0 * t + 1.0) +
                         8000.0 * std::sin(2.0 * std::numbers::pi * 6100.0 * t) + 3000.0 * noise.next();
    input[2 * static_cast<std::size_t>(i)] = static_cast<float>(level * left);
    input[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(level * right);
  }
  const std::size_t change_at = 2 * (static_cast<std::size_t>(drop_frame) + 700);  // between two checks
  const std::size_t check_at = (change_at + 0x7FF) & ~std::size_t{0x7FF};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool recovering = false;
    auto run = [&](bool clear_directly) {
      AlignedObject<Engine> engine = make_aligned_object<Engine>();
      EngineSettings& s = engine->settings;
      s.GlobLate = c.order;
      s.GlobQual = c.quality;
      s.MbEnable = 1;
      seed_random(1u);  // both runs draw the same input offsets and noise floor
      MultibandCompressor& compressor = engine->chain().multiband_compressor();
      std::vector<float> output(input);
      for (std::size_t k = 0; k < output.size(); ++k) {
        if (k == change_at) {
          s.GlobLate = c.new_order;
          s.GlobQual = c.new_quality;
        }
        if (k == check_at && clear_directly) {
          for (int band = 1; band < MultibandCompressor::kSlots; ++band) {
            recovering = recovering || (compressor.saved.ramp[band][0] > 0.0f && compressor.working.gain[band][0] < 0.9f);
          }
          compressor.clear_band_state();
        }
        engine->process_sample(&output[k], kRateHz, (k & 0x7FF) == 0, static_cast<int>(k & 1));
      }
      return output;
    };
    const std::vector<float> engine_clear = run(false);
    const std::vector<float> own_clear = run(true);
    ASSERT_TRUE(recovering) << "the compressor must be recovering from gain reduction at the change";
    ASSERT_EQ(engine_clear.size(), own_clear.size());
    std::size_t differing = 0;
    double largest = 0.0;
    for (std::size_t k = check_at; k < own_clear.size(); ++k) {
      if (engine_clear[k] != own_clear[k]) ++differing;
      largest = std::max(largest, std::fabs(static_cast<double>(engine_clear[k]) - own_clear[k]));
    }
    EXPECT_EQ(differing, 0u) << "largest difference " << largest;
  }
}

// The calls one block made, in order: the recording stub of every row.
std::vector<ChainStep>& recorded_calls() {
  static std::vector<ChainStep> calls;
  return calls;
}

// A multiplex job that takes its time, and what the rows saw of it.
struct MultiplexProbe {
  std::chrono::milliseconds duration{0};
  bool worth_a_worker = true;
  std::atomic<int> runs{0};
  std::atomic<bool> done{false};
  std::thread::id thread;
  // Per recorded call: whether the job was done when the row's call began.
  std::vector<bool> done_at_call;

  static void run(void* context) {
    auto* probe = static_cast<MultiplexProbe*>(context);
    probe->thread = std::this_thread::get_id();
    std::this_thread::sleep_for(probe->duration);
    probe->runs.fetch_add(1);
    probe->done.store(true);
  }
  static bool worth(void* context) { return static_cast<MultiplexProbe*>(context)->worth_a_worker; }
};
MultiplexProbe*& current_probe() {
  static MultiplexProbe* probe = nullptr;
  return probe;
}

void record_call(ChainRun& run) {
  recorded_calls().push_back(run.row->step);
  if (current_probe() != nullptr) current_probe()->done_at_call.push_back(current_probe()->done.load());
}

class ChainRowsTest : public test::WithFftPlans {
 protected:
  // One block through every group of a chain built from `rows`: the block
  // holds what `fill` writes (silence without it) and comes back as the
  // chain leaves it, channels 0 and 1 of block_length samples each. With a
  // probe, the chain has it as its multiplex job.
  std::vector<std::vector<float>> one_block(const std::vector<ChainTableRow>& rows,
                                            const std::function<void(EngineSettings&)>& setup,
                                            MultiplexProbe* probe = nullptr,
                                            const std::function<void(float*, const BlockContext&)>& fill = {}) {
    auto settings = std::make_unique<EngineSettings>();
    setup(*settings);
    Reconfiguration derived;
    reconfigure_settings(*settings, derived, kRateHz);
    AlignedObject<ProcessingChain> chain = make_aligned_object<ProcessingChain>(*settings, rows);
    current_probe() = probe;
    if (probe != nullptr) chain->set_multiplex_job({MultiplexProbe::run, probe, MultiplexProbe::worth});

    WindowMasks masks;
    ScratchPool pool;
    BlockContext context(&masks, &pool);
    context.rate = derived.internal_rate_hz;
    context.block_length = derived.block_length;
    context.overlap = context.overlap_end = derived.overlap;
    context.hop = derived.hop;
    context.quality = settings->GlobQual;
    context.block_order = derived.active_block_order;
    masks.update(context, false);

    AlignedArray<float> block = make_aligned_array<float>(kMaxPlanarChannels * kPlanarStride);
    AlignedArray<float> second = make_aligned_array<float>(kMaxPlanarChannels * kPlanarStride);
    AlignedArray<float> reference = make_aligned_array<float>(2 * kPlanarStride);
    if (fill) fill(block.get(), context);
    ProcessingChain::Handoff handoff;
    handoff.reference_room = reference.get();
    std::uint8_t second_valid = 0;
    std::uint8_t combiner_ran = 0;
    recorded_calls().clear();
    chain->take_snapshot(derived, context);
    for (int group = 0; group < kChainGroups - 1; ++group) {
      chain->process_group(group, block.get(), 2, context, &handoff);
    }
    chain->process_back(block.get(), 2, second.get(), context, handoff, &second_valid, &combiner_ran);
    current_probe() = nullptr;
    std::vector<std::vector<float>> out(2);
    for (int c = 0; c < 2; ++c) out[c].assign(block.get() + c * kPlanarStride, block.get() + c * kPlanarStride + context.block_length);
    return out;
  }

  // The calls one block makes through a chain whose rows are the table's
  // with a recording stub for every call (the every-block calls run as they
  // are).
  std::vector<ChainStep> calls_of_one_block(const std::function<void(EngineSettings&)>& setup,
                                            MultiplexProbe* probe = nullptr) {
    std::vector<ChainTableRow> rows(chain_table().begin(), chain_table().end());
    for (ChainTableRow& row : rows) {
      if (row.call != nullptr) row.call = record_call;
    }
    one_block(rows, setup, probe);
    return recorded_calls();
  }
};

// The output filters with the high-pass on, which the late low-pass follows,
// and the classic single-band stage.
void single_band_behind_the_output_filters(EngineSettings& s) {
  s.BpEnable = 1;
  s.output_filter.highpass_hz = 20.0f;
  s.SiEnab = 1;
}

// The bass protection runs with the clipper.
void switch_bass_protection_on(EngineSettings& s) {
  s.LdEnab = 1;
  s.LdBsPrEn = 1;
}

// A stage's name for the failure messages.
std::vector<std::string> names(const std::vector<ChainStep>& steps) {
  std::vector<std::string> out;
  for (const ChainStep step : steps) out.emplace_back(chain_row(step).name);
  return out;
}

// The groups call the rows their switches turn on, in the chain's order, each
// row once: the input stages, the stereo stages, the AGC section (the phase
// equaliser and the reference copy between the AGC and its output taking the
// block's place), the multiband stages, then the output stages with the BS412
// limiter's two halves around the limiters, the clipper and the output
// combiner behind its low-pass. The further passes of loudness normalisation
// run only the final stages; the late low-pass runs before or after the bass
// protection, never both.
TEST_F(ChainRowsTest, CallsFollowTheTableOrderAndSwitches) {
  using S = ChainStep;
  struct Case {
    const char* name;
    std::function<void(EngineSettings&)> setup;
    std::vector<ChainStep> calls;
  };
  // Every stage switch, a stereo image that moves behind the boost and the
  // output high-pass on.
  const auto every_stage = [](EngineSettings& s) {
    test::switch_every_stage_on(s);
    s.stereo_image_a.StImWidt = 1.5f;
    s.output_filter.highpass_hz = 20.0f;
  };
  const Case cases[] = {
      {"built-in settings", [](EngineSettings&) {}, {S::input_gain}},
      {"every stage on",
       every_stage,
       {S::declipper, S::fm_hiss, S::noise_gate, S::input_gain, S::early_lowpass, S::image_a, S::stereo_boost,
        S::image_b, S::nd, S::agc, S::phase_equalizer, S::reference_copy, S::agc_output, S::bass_agc, S::post_agc_compressor,
        S::equalizer, S::mb3, S::output_lowpass, S::bass_boost, S::bs412_apply, S::singleband2,
        S::short_window_clip, S::bass_protection, S::deferred_late_lowpass, S::late_rotator, S::curve,
        S::treble_limiter, S::lookahead_limiter, S::bs412_measure, S::clipper, S::hard_limit_lowpass,
        S::output_combiner, S::final_curve}},
      {"every stage on, further pass",
       [&](EngineSettings& s) {
         every_stage(s);
         s.derived.engine_mode = 2;
       },
       {S::bass_protection, S::late_rotator, S::curve, S::treble_limiter, S::lookahead_limiter, S::bs412_measure,
        S::clipper, S::hard_limit_lowpass, S::output_combiner, S::final_curve}},
      {"late low-pass ahead of a single-band stage without bass protection",
       [](EngineSettings& s) {
         single_band_behind_the_output_filters(s);
         s.AgEnable = 1;
       },
       {S::input_gain, S::early_lowpass, S::agc, S::reference_copy, S::agc_output, S::output_lowpass,
        S::late_lowpass, S::singleband, S::short_window_clip}},
      {"late low-pass after the bass protection, behind a single-band stage",
       [](EngineSettings& s) {
         single_band_behind_the_output_filters(s);
         switch_bass_protection_on(s);
       },
       {S::input_gain, S::early_lowpass, S::reference_copy, S::output_lowpass, S::singleband, S::short_window_clip,
        S::bass_protection, S::deferred_late_lowpass, S::treble_limiter, S::clipper}},
      {"short blocks: the high-pass and the convolver, no late low-pass",
       [](EngineSettings& s) {
         s.GlobLate = 10;
         s.PrEnable = 1;
         s.BpEnable = 1;
         s.output_filter.highpass_hz = 20.0f;
         s.BbEnable = 1;
       },
       {S::highpass, S::convolver, S::input_gain, S::early_lowpass, S::output_lowpass, S::bass_boost}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names(calls_of_one_block(c.setup)), names(c.calls));
  }
}

// What the single-band stage and the bass protection add above the cut: a
// tone well above it, written into the block right after the bass protection.
constexpr double kBelowCutHz = 3000.0;
constexpr double kAboveCutHz = 9000.0;
constexpr float kLateCutLowpassHz = 5000.0f;  // the late low-pass cuts 500 Hz higher

void add_tone(float* block, const BlockContext& context, double hz, double amplitude) {
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < context.block_length; ++i) {
      block[c * kPlanarStride + i] +=
          static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / context.rate));
    }
  }
}

void bass_protection_then_tone_above(ChainRun& run) {
  ChainCalls::bass_protection(run);
  add_tone(run.io.block, run.context, kAboveCutHz, 3000.0);
}

// Amplitude of `hz` over the middle half of one channel of a block.
double middle_amplitude(const std::vector<float>& x, double hz, double rate) {
  const std::size_t n = x.size();
  double s = 0.0, c = 0.0;
  for (std::size_t i = n / 4; i < 3 * n / 4; ++i) {
    s += x[i] * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    c += x[i] * std::cos(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
  }
  return 2.0 * std::hypot(s, c) / static_cast<double>(n / 2);
}

// With the single-band stage and the bass protection both on, the late
// low-pass waits for the bass protection and removes what it and the stages
// before it added above the cut; what lies below the cut passes. The stages
// after the late low-pass are stubbed, so the block shows what it left.
TEST_F(ChainRowsTest, LateLowpassAfterTheBassProtectionRemovesWhatTheStagesBeforeItAddAboveTheCut) {
  std::vector<ChainTableRow> rows(chain_table().begin(), chain_table().end());
  for (ChainTableRow& row : rows) {
    if (row.step == ChainStep::bass_protection) row.call = bass_protection_then_tone_above;
    if (row.step > ChainStep::deferred_late_lowpass && row.call != nullptr) row.call = record_call;
  }
  const auto setup = [](EngineSettings& s) {
    single_band_behind_the_output_filters(s);
    switch_bass_protection_on(s);
    s.output_filter.lowpass_hz = kLateCutLowpassHz;
  };
  const auto quiet_tone = [](float* block, const BlockContext& context) {
    add_tone(block, context, kBelowCutHz, 3000.0);
  };
  const std::vector<std::vector<float>> block = one_block(rows, setup, nullptr, quiet_tone);
  ASSERT_NE(std::find(recorded_calls().begin(), recorded_calls().end(), ChainStep::clipper), recorded_calls().end());
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const double rate = kRateHz;
    EXPECT_GT(middle_amplitude(block[c], kBelowCutHz, rate), 1000.0);
    EXPECT_LT(middle_amplitude(block[c], kAboveCutHz, rate), 30.0);
  }
}

// The owner's multiplex job, once per block: on one core, or in a block the
// owner finds not worth a worker, it runs first, on this thread; otherwise it
// runs beside the output group's first stages and is done before the clip
// stage and the output combiner read the multiplex,
// before the look-ahead limiter (which runs the clip stage on the workers
// when the clipper is off: sharing the job's worker would hang the block),
// and before the group returns when none of them runs.
TEST_F(ChainRowsTest, MultiplexJobIsDoneBeforeItsReadersAndRunsBesideTheStagesAheadOfThem) {
  using S = ChainStep;
  struct Case {
    const char* name;
    bool every_stage;
    bool multicore;
    bool worth_a_worker;
  };
  const Case cases[] = {
      {"one core, every stage on", true, false, true},
      {"all cores, every stage on", true, true, true},
      {"all cores, no stage reads the multiplex", false, true, true},
      {"all cores, a block not worth a worker", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MultiplexProbe probe;
    probe.worth_a_worker = c.worth_a_worker;
    const bool on_this_thread = !c.multicore || !c.worth_a_worker;
    // Long enough that a stub row ahead of the readers cannot miss it running.
    probe.duration = std::chrono::milliseconds(on_this_thread ? 0 : 40);
    const std::vector<ChainStep> calls = calls_of_one_block(
        [&](EngineSettings& s) {
          if (c.every_stage) test::switch_every_stage_on(s);
          s.GlobMCor = c.multicore ? 1 : 0;
          s.derived.multicore_allowed = c.multicore ? 1 : 0;
        },
        &probe);
    ASSERT_EQ(probe.done_at_call.size(), calls.size());
    EXPECT_EQ(probe.runs.load(), 1);
    if (on_this_thread) {
      EXPECT_EQ(probe.thread, std::this_thread::get_id());
    }
    bool readers = false;
    bool first_of_group = true;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (chain_group(calls[i]) != kChainGroups - 1) continue;
      SCOPED_TRACE(chain_row(calls[i]).name);
      if (calls[i] == S::clipper || calls[i] == S::output_combiner) {
        readers = true;
        EXPECT_TRUE(probe.done_at_call[i]);
      } else if (calls[i] == S::lookahead_limiter) {
        EXPECT_TRUE(probe.done_at_call[i]);
      } else if (first_of_group) {
        EXPECT_EQ(probe.done_at_call[i], on_this_thread);
      }
      first_of_group = false;
    }
    EXPECT_EQ(readers, c.every_stage);
  }
}

}  // namespace
}  // namespace orvalis
