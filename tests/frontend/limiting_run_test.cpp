// The engine with its output limiting on, driven in memory as the program drives
// it, and read by an independent loudness and true-peak meter.

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "engine/processing_chain.h"
#include "support/engine_run.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using Interleaved = std::vector<float>;

Interleaved stereo_sine(double seconds, float rate_hz, double frequency, double amplitude) {
  const auto frames = static_cast<std::size_t>(seconds * rate_hz);
  Interleaved x(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate_hz);
    x[2 * i] = static_cast<float>(v);
    x[2 * i + 1] = static_cast<float>(v);
  }
  return x;
}

// Loud programme: chords, a bass line, noise bursts on the beat (falling off
// above a few kHz, as programme does), near full scale.
Interleaved loud_programme(double seconds, float rate_hz) {
  const auto frames = static_cast<std::size_t>(seconds * rate_hz);
  Interleaved x(2 * frames);
  test::TestNoise noise(99);
  const double notes[] = {220.0, 277.18, 329.63, 440.0, 554.37, 659.26, 1318.5, 2637.0};
  double smoothed = 0.0;
  double coloured = 0.0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate_hz;
    double chord = 0.0;
    for (double f : notes) chord += std::sin(2.0 * std::numbers::pi * f * t + f);
    const double beat = std::fmod(t, 0.25);
    smoothed = 0.7 * smoothed + 0.3 * noise.next();
    coloured = 0.7 * coloured + 0.3 * smoothed;
    const double hit = 3.0 * coloured * std::exp(-beat * 20.0);
    const double bass = 0.9 * std::sin(2.0 * std::numbers::pi * 61.0 * t);
    x[2 * i] = static_cast<float>(5000.0 * (chord + 4.0 * hit + 3.0 * bass));
    x[2 * i + 1] = static_cast<float>(5000.0 * (0.8 * chord - 4.0 * hit + 3.0 * bass));
  }
  return x;
}

// Amplitude of the sine of `frequency` in channel 0 of frames [from, to).
double sine_amplitude(const Interleaved& x, std::size_t from, std::size_t to, double frequency, float rate_hz) {
  double a = 0.0;
  double b = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    const double w = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate_hz;
    a += x[2 * i] * std::cos(w);
    b += x[2 * i] * std::sin(w);
  }
  return 2.0 * std::hypot(a, b) / static_cast<double>(to - from);
}

// The largest true peak of both channels, as a factor of full scale (32768).
double reference_true_peak(const Interleaved& x, float rate_hz) {
  ebur128_state* state = ebur128_init(2, static_cast<unsigned long>(rate_hz), EBUR128_MODE_TRUE_PEAK);
  Interleaved scaled(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) scaled[i] = x[i] / 32768.0f;
  ebur128_add_frames_float(state, scaled.data(), scaled.size() / 2);
  double peak = 0.0;
  for (unsigned c = 0; c < 2; ++c) {
    double channel_peak = 0.0;
    ebur128_true_peak(state, c, &channel_peak);
    peak = std::max(peak, channel_peak);
  }
  ebur128_destroy(&state);
  return peak;
}

class LimitingEngineRun : public test::WithFftPlans {};

// Hard limiting, pre-amplifier 4, a full-scale 1 kHz sine: the output peaks just
// below full scale (full scale over the combiner's crossfade margin), smoothly,
// with no flat tops; without hard limiting most samples clip.
TEST_F(LimitingEngineRun, HardLimitHoldsAFourTimesOverdrivenSineBelowFullScale) {
  constexpr float kRate = 44100.0f;
  const Interleaved input = stereo_sine(3.0, kRate, 1000.0, 32767.0);
  for (const bool hard_limit : {true, false}) {
    SCOPED_TRACE(hard_limit);
    auto engine = make_aligned_object<Engine>();
    engine->settings.HaEnab = hard_limit ? 1 : 0;
    engine->settings.MainPreA = 4.0f;
    const Interleaved out = test::run_engine(*engine, input, kRate);
    const std::size_t from = out.size() / 4;  // past the delay and the start-up
    std::size_t beyond = 0;
    for (std::size_t i = from; i < out.size(); ++i) beyond += std::fabs(out[i]) > 32767.0f ? 1 : 0;
    if (!hard_limit) {
      EXPECT_GT(beyond, (out.size() - from) / 2);
      continue;
    }
    EXPECT_EQ(beyond, 0u);
    for (std::size_t i = from + 2; i < out.size(); i += 2) {
      if (std::fabs(out[i]) > 32700.0f) {
        ASSERT_NE(out[i], out[i - 2]) << "flat top at " << i;
      }
    }
    const double expected = 32767.0 / 1.000701904296875;
    EXPECT_NEAR(sine_amplitude(out, from / 2, out.size() / 2, 1000.0, kRate), expected, 0.001 * expected);
  }
}

// The final limiter in the chain: a sine driven to twice full scale is taken down
// towards the pre-limiter's relative volume (1.5 x full scale), and the clipper
// that follows it in neutral settings (the Dorededi Zededod switch is off) takes
// the rest down to about full scale; with the difference switch only what the two
// remove comes out, so that both outputs add up to the sine that went in.
TEST_F(LimitingEngineRun, FinalLimiterRemovesPeaksOrLetsOnlyWhatItRemovesThrough) {
  constexpr float kRate = 48000.0f;
  const Interleaved input = stereo_sine(2.0, kRate, 500.0, 32767.0);
  double amplitude[2] = {};
  for (const bool difference : {false, true}) {
    SCOPED_TRACE(difference);
    auto engine = make_aligned_object<Engine>();
    engine->settings.MainPreA = 2.0f;
    engine->settings.final_limiter.FiLiEnab = 1;
    engine->settings.final_limiter.FiLiPrOn = 1;
    engine->settings.final_limiter.FiLiPrAm = 1.5f;
    engine->settings.final_limiter.FiLiDiff = difference ? 1 : 0;
    const Interleaved out = test::run_engine(*engine, input, kRate);
    amplitude[difference ? 1 : 0] = sine_amplitude(out, out.size() / 4, out.size() / 2, 500.0, kRate);
    if (!difference) {
      float peak = 0.0f;
      for (std::size_t i = out.size() / 4; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
      // The neutral clipper's few iterations leave overshoots of some 8 % (1.082
      // of full scale measured) for the hard limiter, when on, to take.
      EXPECT_LE(peak, 1.1f * 32767.0f);
    }
  }
  // Below the limiter's level, as the clipper takes the rest; a clipped sine's
  // fundamental stays above the clip level.
  EXPECT_LT(amplitude[0], 1.3 * 32767.0);
  EXPECT_GT(amplitude[0], 0.98 * 32767.0);
  EXPECT_NEAR(amplitude[0] + amplitude[1], 2.0 * 32767.0, 0.002 * 2.0 * 32767.0);
}

// The oversampled (true-peak) path of the combiner: an independent meter reads the
// output at full scale, at the common rates and at a decimated one; no sample
// goes beyond full scale over the crossfade margin.
TEST_F(LimitingEngineRun, TruePeakPathKeepsLoudProgrammeAtOrBelowFullScale) {
  for (const float rate : {44100.0f, 48000.0f, 192000.0f}) {
    SCOPED_TRACE(rate);
    const Interleaved input = loud_programme(rate > 100000.0f ? 1.5 : 3.0, rate);
    auto engine = make_aligned_object<Engine>();
    engine->settings.HaEnab = 1;
    engine->settings.OvEnab = 1;
    engine->settings.MainPreA = 4.0f;
    const Interleaved out = test::run_engine(*engine, input, rate);
    ASSERT_TRUE(engine->chain().snapshot().combiner_mode_a);
    if (rate < 100000.0f) {
      // Without decimation the output samples are the ones the combiner saw.
      float sample_peak = 0.0f;
      for (float v : out) sample_peak = std::max(sample_peak, std::fabs(v));
      EXPECT_LE(sample_peak, 32767.0f / 1.000701904296875f * 1.00001f);
    }
    const double peak = reference_true_peak(out, rate);
    // The meter's own 4-times interpolator reads up to about 0.05 dB above the
    // ideal (band-limited) peak of this output, whose samples stop at full scale
    // over the crossfade margin; 0.1 dB is left for that.
    EXPECT_LE(peak, std::pow(10.0, 0.1 / 20.0));
    EXPECT_GT(peak, 0.9);  // held at the ceiling, not far below it
  }
}

// Multiplex power of frames [from, to) of a stereo output: mid power plus half
// the side power, per frame.
double multiplex_power(const Interleaved& x, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    const double mid = 0.5 * (x[2 * i] + x[2 * i + 1]);
    const double side = 0.5 * (x[2 * i] - x[2 * i + 1]);
    sum += mid * mid + 0.5 * side * side;
  }
  return sum / static_cast<double>(to - from);
}

// The largest multiplex power of any 60-second window that starts after the
// first minute, in steps of a second.
double largest_minute_power(const Interleaved& x, float rate_hz) {
  const auto second = static_cast<std::size_t>(rate_hz);
  const std::size_t frames = x.size() / 2;
  double largest = 0.0;
  for (std::size_t start = 60 * second; start + 60 * second <= frames; start += second) {
    largest = std::max(largest, multiplex_power(x, start, start + 60 * second));
  }
  return largest;
}

class Bs412EngineRun : public test::WithFftPlans {};

// Three minutes of loud stereo noise: after the first minute no 60-second window
// of the output carries more multiplex power than the target (the RMS of a sine
// at 19 kHz deviation, 5869.854) within 0.3 dB; a target 6 dB higher allows twice
// the RMS.
TEST_F(Bs412EngineRun, HoldsTheMinutePowerAtTheTarget) {
  constexpr float kRate = 44100.0f;
  const auto frames = static_cast<std::size_t>(180.0 * kRate);
  Interleaved input(2 * frames);
  test::TestNoise noise(412);
  for (std::size_t i = 0; i < frames; ++i) {
    // Mostly common to both channels, at a high RMS (random signs).
    const float common = noise.next() < 0.0f ? -24000.0f : 24000.0f;
    input[2 * i] = common + 6000.0f * noise.next();
    input[2 * i + 1] = common + 6000.0f * noise.next();
  }
  // Well above even the higher target (twice 5869.854 RMS).
  ASSERT_GT(std::sqrt(multiplex_power(input, 0, frames)), 1.5 * 2.0 * 5869.854);
  double rms[2] = {};
  const float targets[2] = {0.0f, 6.0f};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(targets[k]);
    auto engine = make_aligned_object<Engine>();
    engine->settings.B412On = 1;
    engine->settings.bs412.B412Tar = targets[k];
    const Interleaved out = test::run_engine(*engine, input, kRate);
    const double limit = 5869.854 * std::pow(2.0, targets[k] / 6.0);
    const double largest = largest_minute_power(out, kRate);
    EXPECT_LE(10.0 * std::log10(largest / (limit * limit)), 0.3);
    rms[k] = std::sqrt(multiplex_power(out, static_cast<std::size_t>(120.0 * kRate), frames));
    EXPECT_GT(rms[k], 0.5 * limit);  // held at the target, not far below it
  }
  EXPECT_NEAR(rms[1] / rms[0], 2.0, 0.1);
}

}  // namespace
}  // namespace orvalis
