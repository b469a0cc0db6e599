// The true-peak meter against the peaks of known signals and against an
// independent BS.1770 meter.

#include "frontend/true_peak_meter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr int kMeterTestRate = 44100;

// Interleaved stereo, both channels alike unless `right` is given.
struct Signal {
  const char* name;
  std::vector<float> left;
  std::vector<float> right;
};

float measure(const Signal& s) {
  TruePeakMeter meter;
  meter.reset();
  const std::vector<float>& right = s.right.empty() ? s.left : s.right;
  for (std::size_t n = 0; n < s.left.size(); ++n) {
    meter.add_sample(kMeterTestRate, s.left[n], 0);
    meter.add_sample(kMeterTestRate, right[n], 1);
  }
  meter.finish();
  return meter.peak();
}

double independent_true_peak(const Signal& s) {
  ebur128_state* state = ebur128_init(2, kMeterTestRate, EBUR128_MODE_TRUE_PEAK);
  const std::vector<float>& right = s.right.empty() ? s.left : s.right;
  std::vector<float> frames;
  for (std::size_t n = 0; n < s.left.size(); ++n) {
    frames.push_back(s.left[n] / 32768.0f);
    frames.push_back(right[n] / 32768.0f);
  }
  ebur128_add_frames_float(state, frames.data(), s.left.size());
  double peak = 0.0;
  for (unsigned c = 0; c < 2; ++c) {
    double channel = 0.0;
    ebur128_true_peak(state, c, &channel);
    peak = std::max(peak, channel);
  }
  ebur128_destroy(&state);
  return 32768.0 * peak;
}

// Faded in and out over 256 samples: an abrupt start has inter-sample
// overshoots of its own.
double fade(int n, int samples) {
  const double edge = std::min(std::min(n, samples - 1 - n) / 256.0, 1.0);
  return 0.5 - 0.5 * std::cos(std::numbers::pi * edge);
}

std::vector<float> sine(double hz, double amplitude, double phase, int samples) {
  std::vector<float> x(static_cast<std::size_t>(samples));
  for (int n = 0; n < samples; ++n) {
    x[static_cast<std::size_t>(n)] = static_cast<float>(amplitude * fade(n, samples) *
                                                        std::sin(2.0 * std::numbers::pi * hz * n / kMeterTestRate + phase));
  }
  return x;
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

TEST(TruePeakMeter, ReadsThePeaksBetweenTheSamples) {
  // A quarter of the rate, 45 degrees off: every sample is at 0.707 of the
  // amplitude, the waveform's peaks fall half-way between them.
  const std::vector<float> quarter = sine(kMeterTestRate / 4.0, 20000.0, std::numbers::pi / 4.0, 4410);
  EXPECT_NEAR(db(measure({"quarter", quarter, {}}) / 20000.0), 0.0, 0.05);
  EXPECT_NEAR(*std::max_element(quarter.begin(), quarter.end()), 20000.0 * std::sqrt(0.5), 1.0);

  // On the right channel only; the left is silent.
  EXPECT_NEAR(db(measure({"right only", std::vector<float>(4410, 0.0f), quarter}) / 20000.0), 0.0, 0.05);

  // Peaks a quarter and three quarters of a sample after a sample: every
  // interpolation point is read (the nearest samples and the other points are
  // 0.7 dB down or more).
  for (const double phase : {3.0 * std::numbers::pi / 8.0, std::numbers::pi / 8.0}) {
    SCOPED_TRACE(phase);
    const std::vector<float> off_grid = sine(kMeterTestRate / 4.0, 20000.0, phase, 4410);
    EXPECT_LT(*std::max_element(off_grid.begin(), off_grid.end()), 20000.0f * 0.93f);
    EXPECT_NEAR(db(measure({"off the grid", off_grid, {}}) / 20000.0), 0.0, 0.05);
  }

  // A single full-scale sample reads at least itself.
  std::vector<float> click(1000, 0.0f);
  click[500] = -32768.0f;
  EXPECT_GE(measure({"click", click, {}}), 32768.0f);
  // Its ringing in the very last samples is read too, on either channel (the
  // point between two equal samples lies well above them).
  std::vector<float> late(1000, 0.0f);
  late[998] = 3000.0f;
  late[999] = 3000.0f;
  const std::vector<float> silent(late.size(), 0.0f);
  EXPECT_GT(measure({"late", late, silent}), 3300.0f);
  EXPECT_GT(measure({"late on the right", silent, late}), 3300.0f);

  // A reset forgets what came before.
  TruePeakMeter meter;
  meter.add_sample(kMeterTestRate, 30000.0f, 0);
  meter.reset();
  meter.add_sample(kMeterTestRate, 100.0f, 1);
  meter.finish();
  EXPECT_NEAR(meter.peak(), 100.0f, 1.0f);
  EXPECT_EQ(meter.sample_peak(), 100.0f);
}

// Steady tones read their amplitude, whatever their frequency, and agree with
// the independent meter within its own error (its shorter filter reads high
// tones up to about 0.1 dB high). On clipped material, whose inter-sample
// peaks are what the final gain is capped by, never lower than it, and not far
// above.
TEST(TruePeakMeter, AgreesWithAnIndependentMeter) {
  std::vector<float> clipped = sine(997.0, 3.0 * 32767.0, 0.3, 8820);
  for (float& x : clipped) x = std::clamp(x, -32767.0f, 32767.0f);
  std::vector<float> mixture(8820);
  for (std::size_t n = 0; n < mixture.size(); ++n) {
    const double t = static_cast<double>(n) / kMeterTestRate;
    mixture[n] = static_cast<float>(std::clamp(
        40000.0 * fade(static_cast<int>(n), static_cast<int>(mixture.size())) *
            (std::sin(2.0 * std::numbers::pi * 3000.0 * t) + 0.7 * std::sin(2.0 * std::numbers::pi * 7100.0 * t)),
        -32767.0, 32767.0));
  }
  struct Case {
    Signal signal;
    double amplitude;  // the true peak when known, else 0
  };
  const std::vector<Case> cases = {
      {{"low tone", sine(100.0, 25000.0, 0.0, 8820), {}}, 25000.0},
      {{"high tone", sine(15013.0, 25000.0, 1.0, 8820), {}}, 25000.0},
      {{"highest tone", sine(18000.0, 25000.0, 0.5, 8820), {}}, 25000.0},
      {{"clipped tone", clipped, {}}, 0.0},
      {{"clipped high mixture", mixture, sine(440.0, 1000.0, 0.0, 8820)}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal.name);
    const double ours = measure(c.signal);
    const double reference = independent_true_peak(c.signal);
    if (c.amplitude > 0.0) {
      EXPECT_NEAR(db(ours / c.amplitude), 0.0, 0.03);
      EXPECT_NEAR(db(ours / reference), 0.0, 0.15);
    } else {
      EXPECT_GE(db(ours / reference), -0.02);
      EXPECT_LE(db(ours / reference), 0.5);
    }
  }
}

}  // namespace
}  // namespace orvalis
