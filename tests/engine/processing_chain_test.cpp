// The chain's final treble stages as the engine runs them: the FM pre-emphasis
// and de-emphasis curve filters, the de-esser and the pre-emphasis limiter pair,
// each switched by the settings the way a settings file would switch them.

#include "engine/processing_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <vector>

#include "engine/aligned_memory.h"
#include "engine/engine.h"
#include "test_support.h"

namespace orvalis {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kRateHz = 44100.0f;
constexpr int kFrames = 44100 * 2;

struct Tone {
  double frequency_hz;
  double amplitude;
};

// The same tones on both channels, faded in over 20 ms.
std::vector<float> tones(const std::vector<Tone>& parts) {
  std::vector<float> x(2 * static_cast<std::size_t>(kFrames));
  const int fade = static_cast<int>(0.02f * kRateHz);
  for (int i = 0; i < kFrames; ++i) {
    const double t = i / static_cast<double>(kRateHz);
    const double g = i < fade ? 0.5 - 0.5 * std::cos(kPi * i / fade) : 1.0;
    double v = 0.0;
    for (const Tone& tone : parts) v += tone.amplitude * std::sin(2.0 * kPi * tone.frequency_hz * t);
    x[2 * static_cast<std::size_t>(i)] = x[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(g * v);
  }
  return x;
}

// Runs the input through the engine and returns the output aligned with the input
// (the engine's delay removed; the last `delay` samples are dropped).
std::vector<float> run_aligned(Engine& engine, const std::vector<float>& input) {
  std::vector<float> output(input.size());
  for (std::size_t c = 0; c < input.size(); ++c) {
    float x = input[c];
    engine.process_sample(&x, kRateHz, (c & 0x7FF) == 0, static_cast<int>(c & 1));
    output[c] = x;
  }
  const std::size_t delay = static_cast<std::size_t>(engine.output_delay());
  return std::vector<float>(output.begin() + static_cast<std::ptrdiff_t>(delay), output.end());
}

// Amplitude of one frequency in the left channel over the second half of the
// signal (past every start-up transient), by correlation with a sine and a cosine.
double amplitude_at(const std::vector<float>& x, double frequency_hz) {
  const std::size_t frames = x.size() / 2;
  double s = 0.0, c = 0.0;
  std::size_t n = 0;
  for (std::size_t i = frames / 2; i < frames; ++i, ++n) {
    const double phase = 2.0 * kPi * frequency_hz * static_cast<double>(i) / kRateHz;
    s += x[2 * i] * std::sin(phase);
    c += x[2 * i] * std::cos(phase);
  }
  return 2.0 * std::sqrt(s * s + c * c) / static_cast<double>(n);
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
    const std::vector<float> output = run_aligned(*engine, input);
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
    const std::vector<float> output = run_aligned(*engine, input);
    EXPECT_FALSE(engine->chain().snapshot().final_curve_in_place);
    const double expected = std::sqrt(1.0 + std::pow(2.0 * kPi * 10000.0 * c.tau_s, 2.0));
    // Bin-resolution of the curve: a tone between bins sees the neighbouring values.
    EXPECT_NEAR(amplitude_at(output, 10000.0) / 1500.0, expected, 0.02 * expected);
    EXPECT_NEAR(amplitude_at(output, 400.0) / 6000.0, std::sqrt(1.0 + std::pow(2.0 * kPi * 400.0 * c.tau_s, 2.0)),
                0.01);
  }
}

// With the Dorededi Zededod switch on and a de-esser limit within reach, loud
// treble is brought down while the band below passes; the pre-emphasis limiter
// pair takes the de-esser's place when FM pre-emphasis is on. At the default
// limit (far above any 16-bit signal) nothing changes.
TEST_F(ChainTrebleStagesTest, TrebleLimitersCutLoudTrebleOnly) {
  struct Case {
    const char* name;
    bool fm_preemphasis;
  };
  const std::vector<float> low = tones({{300.0, 6000.0}});
  const std::vector<float> mixed = tones({{300.0, 6000.0}, {12000.0, 15000.0}});
  for (const Case& c : {Case{"de-esser", false}, Case{"pre-emphasis limiter pair", true}}) {
    SCOPED_TRACE(c.name);
    auto configured = [&](float limit) {
      AlignedObject<Engine> engine = make_aligned_object<Engine>();
      engine->settings.LdEnab = 1;
      engine->settings.deesser_limit.LdHiDees = limit;
      if (c.fm_preemphasis) {
        engine->settings.FmEnab = 1;
        engine->settings.FmPreOn = 1;
      }
      return engine;
    };
    {
      AlignedObject<Engine> engine = configured(8000.0f);
      const std::vector<float> output = run_aligned(*engine, mixed);
      EXPECT_LT(amplitude_at(output, 12000.0), 0.8 * 15000.0);
      EXPECT_NEAR(amplitude_at(output, 300.0), 6000.0, 0.05 * 6000.0);
    }
    {
      AlignedObject<Engine> engine = configured(8000.0f);
      const std::vector<float> output = run_aligned(*engine, low);
      EXPECT_NEAR(amplitude_at(output, 300.0), 6000.0, 0.01 * 6000.0);
    }
    {
      AlignedObject<Engine> engine = configured(131072.0f);
      const std::vector<float> output = run_aligned(*engine, mixed);
      EXPECT_NEAR(amplitude_at(output, 12000.0), 15000.0, 0.01 * 15000.0);
    }
  }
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
