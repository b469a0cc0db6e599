#include "output/bs412_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "dsp/spectral_curve_filter.h"
#include "records/curve_filter_settings.h"
#include "support/settings_hold_record.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kRate = 44100.0f;
constexpr float kTarget = 5869.854f;

class Bs412LimiterTest : public test::WithFftPlans {
 protected:
  Bs412LimiterTest() {
    settings.derived.measuring_rate_hz = kRate;
    test::set_block_geometry(context, masks, 12, 2048, kRate);
    limiter->reference_level = kTarget;
  }

  // One block of a stereo tone at `amplitude` through measure(); returns the gain.
  float measure_tone(float amplitude) {
    std::vector<float> pairs(2 * 4096);
    for (int i = 0; i < 4096; ++i) {
      const float x = amplitude * static_cast<float>(std::sin(0.05 * i)) * masks.block_window[i];
      pairs[2 * i] = x;
      pairs[2 * i + 1] = x;
    }
    const std::vector<float> before = pairs;
    limiter->measure(context, pairs.data(), 4096);
    return pairs[2 * 2048] / before[2 * 2048];
  }

  // As measure_tone(), with its own amplitude on each channel.
  float measure_stereo_tone(float left, float right) {
    std::vector<float> pairs(2 * 4096);
    for (int i = 0; i < 4096; ++i) {
      const float x = static_cast<float>(std::sin(0.05 * i)) * masks.block_window[i];
      pairs[2 * i] = left * x;
      pairs[2 * i + 1] = right * x;
    }
    const float before = left * static_cast<float>(std::sin(0.05 * 2048)) * masks.block_window[2048] +
                         right * static_cast<float>(std::sin(0.05 * 2048)) * masks.block_window[2048];
    limiter->measure(context, pairs.data(), 4096);
    return (pairs[2 * 2048] + pairs[2 * 2048 + 1]) / before;
  }

  // One hop of output at a steady RMS `level` (L = R).
  void send_output(float level, int samples = 2048) {
    for (int i = 0; i < samples; ++i) limiter->accumulate_output_power(level, level);
  }

  Bs412Settings settings;
  WindowMasks masks;
  ScratchPool pool;
  BlockContext context{&masks, &pool};
  AlignedArray<float> work_area = make_aligned_array<float>(kWorkAreaFloats);
  AlignedArray<float> fft_work = make_aligned_array<float>(std::max(FftPlanTable::largest_work_size() / 4, 16));
  AlignedArray<float> shared = make_aligned_array<float>(16384);
  AlignedObject<Bs412Limiter> limiter =
      make_aligned_object<Bs412Limiter>(work_area.get(), fft_work.get(), shared.get(), &settings);
};

// The output power goes in chunks of 256 samples into a one-minute ring: mid
// power plus half the side power, clamped to 16 bits; the mono form squares.
// (Each chunk is summed in single precision, the ring in 64-bit integers.)
TEST_F(Bs412LimiterTest, OutputPowerIsSummedPerChunkOverAMinute) {
  for (int i = 0; i < 256; ++i) limiter->accumulate_output_power(1000.0f, 1000.0f);
  EXPECT_EQ(limiter->output_chunks, 10336);  // (60 x 44100 + 128) / 256
  EXPECT_EQ(limiter->output_total, 256LL * 1000000);
  for (int i = 0; i < 256; ++i) limiter->accumulate_output_power(1000.0f, -1000.0f);
  EXPECT_NEAR(static_cast<double>(limiter->output_total), 256.0 * 1500000, 256.0 * 1500000 * 1e-6);
  for (int i = 0; i < 256; ++i) limiter->accumulate_output_power_mono(90000.0f);  // clamped
  const double expected = 256.0 * 1500000 + 256.0 * 32767 * 32767;
  EXPECT_NEAR(static_cast<double>(limiter->output_total), expected, expected * 1e-6);
}

// A NaN sample passes the 16-bit hold (settings at the float limits upstream
// can make one): its chunk counts as silence, and the minute's sum stays the
// sum of the other chunks.
TEST_F(Bs412LimiterTest, ANanChunkCountsAsSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int i = 0; i < 256; ++i) limiter->accumulate_output_power(1000.0f, 1000.0f);
  for (int i = 0; i < 256; ++i) limiter->accumulate_output_power(nan, 1000.0f);
  EXPECT_EQ(limiter->output_total, 256LL * 1000000);
  for (int i = 0; i < 256; ++i) limiter->accumulate_output_power(1000.0f, 1000.0f);
  EXPECT_EQ(limiter->output_total, 2 * 256LL * 1000000);
  for (int i = 0; i < 256; ++i) limiter->accumulate_output_power_mono(nan);
  EXPECT_EQ(limiter->output_total, 2 * 256LL * 1000000);
}

// Below the target the gain stays within half a percent of 1 (the search keeps a
// little room for the blocks still to come); once a minute of output at twice the target
// has gone out, a loud block is turned down; a new measuring rate forgets it all.
TEST_F(Bs412LimiterTest, GainFollowsTheMinuteAndRestartsWithANewRate) {
  for (int b = 0; b < 20; ++b) {
    send_output(0.5f * kTarget);
    EXPECT_NEAR(measure_tone(0.5f * kTarget * 1.41421356f), 1.0f, 0.005f) << b;
  }
  EXPECT_EQ(limiter->blocks, 1291);  // 44100 x 60 / 2048

  float gain = 1.0f;
  for (int b = 0; b < 1400; ++b) {
    send_output(2.0f * kTarget);
    gain = measure_tone(2.0f * kTarget * 1.41421356f);
  }
  EXPECT_LT(gain, 0.7f);
  EXPECT_GT(limiter->level_60s, 1.9f);

  settings.derived.measuring_rate_hz = 48000.0f;
  send_output(0.5f * kTarget);
  EXPECT_NEAR(measure_tone(0.5f * kTarget * 1.41421356f), 1.0f, 0.005f);
  EXPECT_EQ(limiter->slow_factor_display, limiter->slow_factor);
  EXPECT_LT(limiter->level_60s, 0.01f);
}

// The multiplex power counts a programme on either channel alone alike (mid
// power plus half the side power: 3/8 of the square): the minute's output
// power and the measured block both take the right channel as they take the
// left.
TEST_F(Bs412LimiterTest, RightOnlyProgrammeMeasuresAsLoudAsLeftOnly) {
  // A low rate keeps the minute short: 234 hops of 2,048 samples.
  constexpr float kLowRate = 8000.0f;
  settings.derived.measuring_rate_hz = kLowRate;
  test::set_block_geometry(context, masks, 12, 2048, kLowRate);
  // Twice the target's RMS on one channel.
  const float level = 2.0f * kTarget / std::sqrt(0.375f);
  float gain[2] = {};
  float minute[2] = {};
  for (int channel = 0; channel < 2; ++channel) {
    SCOPED_TRACE(channel);
    limiter = make_aligned_object<Bs412Limiter>(work_area.get(), fft_work.get(), shared.get(), &settings);
    limiter->reference_level = kTarget;
    for (int b = 0; b < 300; ++b) {
      for (int i = 0; i < 2048; ++i) {
        limiter->accumulate_output_power(channel == 0 ? level : 0.0f, channel == 1 ? level : 0.0f);
      }
      const float amplitude = level * 1.41421356f;
      gain[channel] = measure_stereo_tone(channel == 0 ? amplitude : 0.0f, channel == 1 ? amplitude : 0.0f);
    }
    minute[channel] = limiter->level_60s;
  }
  EXPECT_NEAR(minute[0], 2.0f, 0.01f);
  EXPECT_LT(gain[0], 0.7f);
  EXPECT_NEAR(minute[1], minute[0], 1e-5f * minute[0]);
  EXPECT_NEAR(gain[1], gain[0], 1e-5f * gain[0]);
}

// Fed back its own output, a programme twice as loud as allowed settles just
// below the target, whatever the headroom: the gain search's steps run from the
// headroom below the target up to the target itself, never above it. (A low
// rate keeps the minutes short.)
TEST_F(Bs412LimiterTest, LoudProgrammeSettlesBelowTheTargetWhateverTheHeadroom) {
  constexpr float kLowRate = 8000.0f;
  settings.derived.measuring_rate_hz = kLowRate;
  test::set_block_geometry(context, masks, 12, 2048, kLowRate);
  for (const float headroom : {0.15f, 3.0f, 6.0f}) {
    SCOPED_TRACE(headroom);
    settings.B412Head = headroom;
    limiter = make_aligned_object<Bs412Limiter>(work_area.get(), fft_work.get(), shared.get(), &settings);
    limiter->reference_level = kTarget;
    float highest = 0.0f;
    // Four minutes: 234 hops of 2,048 samples make one; the last two count.
    for (int b = 0; b < 4 * 234; ++b) {
      const float gain = measure_tone(2.0f * kTarget * 1.41421356f);
      send_output(2.0f * kTarget * gain);
      if (b >= 2 * 234) highest = std::max(highest, limiter->level_60s);
    }
    EXPECT_LE(highest, 1.0f);
    EXPECT_GT(limiter->level_60s, 0.93f);
  }
}

// The early drive, on the stage with the derived levels of the default settings
// (R = 5869.854, dynamics 2.75 dB, headroom 0.15 dB, thresholds 1 dB).
class Bs412ApplyTest : public Bs412LimiterTest {
 protected:
  static constexpr int kOrder = 12;
  static constexpr int kLength = 1 << kOrder;
  static constexpr int kHop = kLength / 2;
  static constexpr double kChunkLevelPerRms = 1.4142135 * 2.3333333;

  Bs412ApplyTest() {
    const float h = std::sqrt(1.0f - 0.1f * settings.B412Head);
    const float d = std::exp2(settings.B412Dyn / 6.0f);
    settings.derived.raw_target = kTarget;
    settings.derived.core_level = kTarget * h;
    settings.derived.limit_level = kTarget * h * d;
    settings.derived.deesser_ratio = std::exp2(settings.B412DeE / 6.0f) / d * h;
    settings.derived.debasser_ratio = std::exp2(settings.B412DeB / 6.0f) / d * h;
    for (SpectralCurveFilter* f : {preemphasis.get(), final_curve.get()}) {
      f->rate = kRate;
      f->set_fft_order(kOrder);
    }
  }

  // A stereo signal given per sample, streamed through apply() in overlapping
  // windowed blocks; returns the middle hop of the last block with the window
  // taken off.
  template <typename Signal>
  std::vector<float> stream(Signal signal, int blocks) {
    std::vector<float> pairs(2 * kLength);
    for (int b = 0; b < blocks; ++b) {
      for (int i = 0; i < kLength; ++i) {
        const int t = b * kHop + i;
        // Blocks reach the stage shaped by the block window, as in the chain.
        pairs[2 * i] = signal(t, 0) * masks.block_window[i];
        pairs[2 * i + 1] = signal(t, 1) * masks.block_window[i];
      }
      limiter->apply(context, scratch.get(), pairs.data(), *preemphasis, *final_curve);
    }
    constexpr int kStart = (kLength - kHop) / 2;
    std::vector<float> middle(pairs.begin() + 2 * kStart, pairs.begin() + 2 * (kStart + kHop));
    for (int i = 0; i < kHop; ++i) {
      const float w = masks.block_window[kStart + i];
      middle[2 * i] /= w;
      middle[2 * i + 1] /= w;
    }
    return middle;
  }

  static double rms(const std::vector<float>& pairs) {
    double sum = 0.0;
    for (const float x : pairs) sum += static_cast<double>(x) * x;
    return std::sqrt(sum / static_cast<double>(pairs.size()));
  }

  // Amplitude of the tone at bin k of the hop in one channel.
  static double tone_amplitude(const std::vector<float>& pairs, int channel, int bin) {
    double re = 0.0;
    double im = 0.0;
    for (int i = 0; i < kHop; ++i) {
      const double phase = 2.0 * std::numbers::pi * bin * i / kHop;
      re += pairs[2 * i + channel] * std::cos(phase);
      im += pairs[2 * i + channel] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / kHop;
  }

  AlignedArray<float> scratch = make_aligned_array<float>(1 << 17);
  CurveFilterSettings emphasis_settings;
  AlignedObject<SpectralCurveFilter> preemphasis = make_aligned_object<SpectralCurveFilter>(
      work_area.get(), fft_work.get(), SpectralCurveFilter::Emphasis::boost, shared.get(), &emphasis_settings);
  AlignedObject<SpectralCurveFilter> final_curve = make_aligned_object<SpectralCurveFilter>(
      work_area.get(), fft_work.get(), SpectralCurveFilter::Emphasis::cut, shared.get(), &emphasis_settings);
};

// A loud tone is brought to the final limiter's level, the limit level at the
// core's level scale times the level factor t^(2 x B412Dow): lower still while
// the slow factor t is below 1. Both with and without the pre-emphasis path.
TEST_F(Bs412ApplyTest, LoudToneIsDrivenToTheDerivedLimit) {
  struct Case {
    float slow_factor;
    bool preemphasis;
  };
  for (const Case c : {Case{1.0f, false}, Case{1.0f, true}, Case{0.8f, false}, Case{0.8f, true}}) {
    SCOPED_TRACE(testing::Message() << "t " << c.slow_factor << ", pre-emphasis path " << c.preemphasis);
    limiter = make_aligned_object<Bs412Limiter>(work_area.get(), fft_work.get(), shared.get(), &settings);
    limiter->slow_factor = c.slow_factor;
    limiter->preemphasis_path = c.preemphasis;
    const auto tone = [](int t, int channel) {
      return static_cast<float>((channel == 0 ? 16000.0 : 14000.0) * std::sin(2.0 * std::numbers::pi * 1000.0 * t / kRate));
    };
    const std::vector<float> out = stream(tone, 80);
    const double level_factor = std::pow(static_cast<double>(c.slow_factor), 2.0 * settings.B412Dow);
    const double expected_rms = settings.derived.limit_level * 3.012 * level_factor / kChunkLevelPerRms;
    EXPECT_NEAR(rms(out) / expected_rms, 1.0, 0.15) << rms(out) << " vs " << expected_rms;
    EXPECT_LT(rms(out), 0.8 * 2.0 * 15000.0 / std::sqrt(2.0));  // well below the amplified input
  }
}

// The attack speed beyond its slider (0 to 1) acts as at the end it lies
// beyond, sample for sample: a loud tone driven down to the limit, then a
// quiet one through which the gain comes back up. Below 0 the gain was driven
// away from the limit instead.
TEST_F(Bs412ApplyTest, AttackSpeedBeyondItsSliderActsAsAtItsEnd) {
  const auto output = [&](float up_speed) {
    settings.B412Up = up_speed;
    settings = test::held_by_settings_hold(settings, &EngineSettings::bs412);
    limiter = make_aligned_object<Bs412Limiter>(work_area.get(), fft_work.get(), shared.get(), &settings);
    const auto tone = [](int t, int channel) {
      const double level = t < 40 * kHop ? 16000.0 : 2000.0;
      return static_cast<float>((channel == 0 ? level : 0.9 * level) *
                                std::sin(2.0 * std::numbers::pi * 1000.0 * t / kRate));
    };
    return stream(tone, 60);
  };
  struct Case {
    float end;
    std::vector<float> beyond;
  };
  const Case cases[] = {{0.0f, {-1e-3f, -1.0f, -1e9f, -std::numeric_limits<float>::max()}},
                        {1.0f, {10.0f, 1e9f, std::numeric_limits<float>::max()}}};
  for (const Case& c : cases) {
    const std::vector<float> at_end = output(c.end);
    for (float value : c.beyond) {
      const std::vector<float> beyond = output(value);
      const auto differs = std::mismatch(beyond.begin(), beyond.end(), at_end.begin());
      EXPECT_TRUE(differs.first == beyond.end())
          << "at " << value << " sample " << (differs.first - beyond.begin()) << " is " << *differs.first
          << ", at the end (" << c.end << ") " << *differs.second;
    }
  }
}

// Bass far above the highs: the de-basser with B412DeBP 0 turns down only the
// part below its split, so the treble keeps more of its level than the bass;
// with B412DeBP 1 the whole signal pumps and the two keep their proportion.
TEST_F(Bs412ApplyTest, DebasserScalesTheBassOrTheWholeSignalAsSet) {
  constexpr int kBassBin = 3;     // 64.6 Hz
  constexpr int kTrebleBin = 140;  // 3,015 Hz
  const auto signal = [](int t, int) {
    const double w = 2.0 * std::numbers::pi * t / kHop;
    return static_cast<float>(20000.0 * std::sin(w * kBassBin) + 1500.0 * std::sin(w * kTrebleBin));
  };
  double proportion[2] = {};
  for (int pumping = 0; pumping < 2; ++pumping) {
    settings.B412DeBP = static_cast<float>(pumping);
    limiter = make_aligned_object<Bs412Limiter>(work_area.get(), fft_work.get(), shared.get(), &settings);
    const std::vector<float> out = stream(signal, 60);
    // Treble over bass, relative to the input's 1500 / 20000.
    proportion[pumping] =
        tone_amplitude(out, 0, kTrebleBin) / tone_amplitude(out, 0, kBassBin) / (1500.0 / 20000.0);
  }
  EXPECT_GT(proportion[0], 3.0);
  EXPECT_NEAR(proportion[1], 1.0, 0.1);
}

// The de-basser takes bass down by the ratio of its two limiters' outputs, and
// never up: even when the limiter on the part above the split holds the deeper
// cut (here planted in its running gains), bass tones leave no louder than they
// came. (B412Amp 0.5: the stage's input drive is 1.)
TEST_F(Bs412ApplyTest, DebasserNeverRaisesTheBass) {
  settings.B412Amp = 0.5f;
  constexpr int kBins[] = {2, 6};  // 43 and 129 Hz over the hop
  const auto bass = [&](int t, int) {
    const double w = 2.0 * std::numbers::pi * t / kHop;
    return static_cast<float>(3000.0 * std::sin(w * kBins[0]) + 2000.0 * std::sin(w * kBins[1]));
  };
  stream(bass, 20);
  AgcCore& high = limiter->core(Bs412Limiter::kDebassHigh);
  for (int c = 0; c < 2; ++c) {
    // Gains of this core are held in hundredths: 0.003 is a cut to 0.3.
    high.slow_gain[c] = 0.003f;
    high.output_gain[c] = 0.003f;
    high.jump_gain[c] = 0.003f;
  }
  const std::vector<float> out = stream(bass, 1);
  for (int channel = 0; channel < 2; ++channel) {
    EXPECT_LT(tone_amplitude(out, channel, kBins[0]), 3000.0 * 1.01) << channel;
    EXPECT_LT(tone_amplitude(out, channel, kBins[1]), 2000.0 * 1.01) << channel;
  }
}

// The history takes an entry every quarter second of blocks: the lowest level
// factor, the minute's level (floored), the lowest gain; later entries hold "no
// data". The output side writes the entry's peak; the de-basser its ratio.
TEST_F(Bs412ApplyTest, HistoryTakesAnEntryPerQuarterSecond) {
  limiter->slow_factor = 0.8f;
  const auto bass = [](int t, int) {
    return static_cast<float>(20000.0 * std::sin(2.0 * std::numbers::pi * 3.0 * t / kHop));
  };
  stream(bass, 12);  // 12 hops of 2,048 samples: two quarter seconds of 11,025 passed
  ASSERT_EQ(limiter->history_index, 2);
  const int i = limiter->history_index;
  EXPECT_NEAR(limiter->history(0, i), std::pow(0.8, 2.0 * settings.B412Dow), 1e-5);
  EXPECT_EQ(limiter->history(1, i), 1e-11f);
  EXPECT_EQ(limiter->history(2, i), 1.0f);
  EXPECT_LT(limiter->history(7, i), 0.5f);  // the bass was turned down
  EXPECT_LE(limiter->history(7, i), limiter->history(8, i));
  EXPECT_EQ(limiter->history(9, i), 0.0f);
  limiter->accumulate_output_power(-16384.0f, 8192.0f);
  limiter->accumulate_output_power_mono(24576.0f);
  EXPECT_EQ(limiter->history(9, i), 0.75f);
  for (int row = 0; row < Bs412Limiter::kHistoryRows; ++row) EXPECT_EQ(limiter->history(row, i + 1), -1.0f) << row;
}

// Without every buffer it needs the block passes apply() untouched, and what
// was claimed goes back to the pool.
TEST_F(Bs412ApplyTest, ScratchShortageLeavesTheBlockAsItWas) {
  test::ScopedTempFolder folder;
  std::vector<float*> taken;
  for (int i = 0; i < 30; ++i) taken.push_back(pool.claim_ss("taken"));
  std::vector<float> pairs(2 * kLength, 20000.0f);
  limiter->apply(context, scratch.get(), pairs.data(), *preemphasis, *final_curve);
  for (const float x : pairs) ASSERT_EQ(x, 20000.0f);
  EXPECT_NE(pool.claim_ss("again"), nullptr);
  EXPECT_NE(pool.claim_ss("again"), nullptr);
  EXPECT_EQ(test::read_assertion_log(), "Orvalis: ASSERT failed: claim_ss: result != NULL\n");
}

}  // namespace
}  // namespace orvalis
