// The main output path's test tones and test-signal stage as the engine runs
// them: dormant outside the path's extra mode (which nothing in the program
// switches on), so the output keeps its bytes; in the extra mode a tone is
// the engine's output, in the multiplex too, and the test-signal stage's copy
// reaches the monitor output.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "core/random.h"
#include "engine/engine.h"
#include "output/monitor_ring.h"
#include "records/engine_settings.h"
#include "support/engine_run.h"
#include "support/test_support.h"
#include "support/tone_fit.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Interleaved programme: different tones and noise on the two channels.
std::vector<float> programme(int frames, float rate_hz) {
  test::TestNoise noise(5u);
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double t = i / static_cast<double>(rate_hz);
    x[2 * static_cast<std::size_t>(i)] =
        static_cast<float>(12000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * t) + 4000.0 * noise.next());
    x[2 * static_cast<std::size_t>(i) + 1] =
        static_cast<float>(9000.0 * std::sin(2.0 * std::numbers::pi * 1330.0 * t + 1.0) + 4000.0 * noise.next());
  }
  return x;
}

// One channel of an interleaved stream from `begin` (a frame index) on.
std::vector<float> channel_of(const std::vector<float>& x, int channel, std::size_t begin) {
  std::vector<float> y;
  for (std::size_t i = 2 * begin + static_cast<std::size_t>(channel); i < x.size(); i += 2) y.push_back(x[i]);
  return y;
}

class TestToneEngineTest : public test::WithFftPlans {
 protected:
  // The output of a new engine for `input` with `setup` applied, from one
  // random state; the engine stays for a look at its meters.
  std::vector<float> run(float rate_hz, const std::vector<float>& input,
                         const std::function<void(EngineSettings&)>& setup, bool display_feeds = false) {
    engine = make_aligned_object<Engine>();
    engine->set_display_feeds(display_feeds);
    setup(engine->settings);
    seed_random(1u);
    return test::run_engine(*engine, input, rate_hz);
  }
  AlignedObject<Engine> engine;
};

// Tone settings that would play (a tone, the test-signal stage) change nothing
// while the path's extra mode is off, and the extra mode changes nothing while
// no tone mode is set and the test-signal stage is off: the output keeps the
// bytes of the built-in settings, at the audio rate and in the multiplex.
TEST_F(TestToneEngineTest, DormantTonesKeepTheOutputBytes) {
  struct Rate {
    float rate_hz;
    bool fm;
  };
  for (const Rate& r : {Rate{44100.0f, false}, Rate{192000.0f, true}}) {
    SCOPED_TRACE(::testing::Message() << r.rate_hz << " Hz");
    const std::vector<float> input = programme(static_cast<int>(r.rate_hz * 0.6f), r.rate_hz);
    // Stereo without RDS: the RDS clock-time group follows the wall clock, so
    // two runs a minute apart would differ there.
    auto base = [&](EngineSettings& s) {
      if (r.fm) {
        s.FmEnab = 1;
        s.FmEncSte = 1;
      }
    };
    const std::vector<float> reference = run(r.rate_hz, input, base);
    const std::vector<float> tones_without_extra_mode = run(r.rate_hz, input, [&](EngineSettings& s) {
      base(s);
      s.derived.test_tones.tone_select = 8;
      s.derived.test_tones.tone_mode = 1;
      s.derived.test_tones.signal_on = 1;
    });
    EXPECT_EQ(tones_without_extra_mode, reference);
    const std::vector<float> extra_mode_without_tones = run(r.rate_hz, input, [&](EngineSettings& s) {
      base(s);
      s.derived.output_path_mode = 1;
      s.derived.test_tones.tone_select = 8;
    });
    EXPECT_EQ(extra_mode_without_tones, reference);
  }
}

// The monitor ring that keeps the monitor output's channel 0 while the display
// feeds are on.
constexpr int kMonitorCopyRing = 11;

// In the extra mode a tone is the engine's output: 2,560 Hz at full scale on
// the left, inverted on the right (tone mode 3). With the test-signal stage on,
// its copy of that output (all band gains 1) reaches the monitor output, whose
// ring then peaks at full scale; off, the monitor output stays silent.
TEST_F(TestToneEngineTest, ToneIsTheOutputAndTheCopyReachesTheMonitorOutput) {
  constexpr float kRate = 44100.0f;
  const std::vector<float> input = programme(static_cast<int>(kRate), kRate);
  for (std::uint8_t signal_on : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "signal_on " << int{signal_on});
    const std::vector<float> out = run(
        kRate, input,
        [&](EngineSettings& s) {
          s.derived.output_path_mode = 1;
          s.derived.test_tones.tone_select = 8;
          s.derived.test_tones.tone_mode = 3;
          s.derived.test_tones.signal_on = signal_on;
        },
        true);
    const std::vector<float> left = channel_of(out, 0, 10000);
    const std::vector<float> right = channel_of(out, 1, 10000);
    const test::ToneFit fit = test::fit_tone(left, 2560.0, kRate, 0, left.size());
    EXPECT_NEAR(fit.amplitude, 32767.0, 0.05);
    double residual = 0.0;
    for (std::size_t t = 0; t < left.size(); ++t) {
      residual = std::max(residual, std::fabs(left[t] - fit.amplitude * std::sin(2.0 * std::numbers::pi * 2560.0 *
                                                                                     static_cast<double>(t) / kRate +
                                                                                 fit.phase)));
      ASSERT_EQ(right[t], -left[t]) << "frame " << t;
    }
    EXPECT_LT(residual, 0.05);
    // The ring keeps half-scale 16-bit values: 32,767 comes back as 32,766.
    EXPECT_NEAR(engine->monitor_ring(kMonitorCopyRing).recent_peak(2048, 1.0f), signal_on ? 32767.0f : 0.0f, 2.0f);
  }
}

// In the multiplex (192 kHz, stereo): selection 13 with a tone on both
// channels (mode 1) puts 28 kHz itself into the sum signal at the audio share
// of the modulation; with the tone inverted on the right (mode 3) the
// selection stands for the 10 kHz difference-signal tone, whose sidebands
// around 38 kHz are 28 kHz and 48 kHz, and the sum signal is silent.
TEST_F(TestToneEngineTest, DifferenceSignalTonesPutTheirFrequencyIntoTheMultiplex) {
  constexpr float kRate = 192000.0f;
  const std::vector<float> input = programme(static_cast<int>(kRate * 0.6f), kRate);
  auto line = [&](const std::vector<float>& out, double hz) {
    const std::vector<float> composite = channel_of(out, 0, out.size() / 4);
    return test::fit_tone(composite, hz, kRate, 0, composite.size()).amplitude;
  };
  for (std::int32_t mode : {1, 3}) {
    SCOPED_TRACE(::testing::Message() << "tone_mode " << mode);
    const std::vector<float> out = run(
        kRate, input,
        [&](EngineSettings& s) {
          s.FmEnab = 1;
          s.FmEncSte = 1;
          s.derived.output_path_mode = 1;
          s.derived.test_tones.tone_select = 13;
          s.derived.test_tones.tone_mode = mode;
        });
    const double full = engine->derived.audio_share * 32767.0;
    EXPECT_NEAR(engine->derived.audio_share, 0.91, 1e-6);
    if (mode == 1) {
      EXPECT_NEAR(line(out, 28000.0), full, 0.01 * full);
      EXPECT_LT(line(out, 48000.0), 0.001 * full);
      EXPECT_LT(line(out, 10000.0), 0.001 * full);
    } else {
      EXPECT_NEAR(line(out, 28000.0), 0.5 * full, 0.01 * full);
      EXPECT_NEAR(line(out, 48000.0), 0.5 * full, 0.01 * full);
      EXPECT_LT(line(out, 10000.0), 0.001 * full);
    }
  }
}

}  // namespace
}  // namespace orvalis
