#include "frontend/true_peak_meter.h"

#include <algorithm>
#include <numbers>

namespace orvalis {

namespace {

// Kaiser window parameter: about 70 dB of stop-band rejection, with the pass
// band flat to about 0.42 of the sample rate at 24 taps per phase.
constexpr double kKaiserBeta = 7.0;

// The zeroth-order modified Bessel function of the first kind (its power series).
double bessel_i0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double quarter_square = 0.25 * x * x;
  for (int k = 1; k < 50; ++k) {
    term *= quarter_square / (static_cast<double>(k) * k);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

}  // namespace

TruePeakMeter::TruePeakMeter() {
  // The prototype low-pass at the input's Nyquist frequency, kOversampling x
  // kTapsPerPhase long, centred on a tap of phase 0 (which therefore holds 1 and
  // zeros: the samples themselves). Phase p holds the taps p, p + 4, p + 8, ...;
  // with the history oldest first, its point lies p / 4 of a sample after the
  // sample kTapsPerPhase / 2 back.
  constexpr int kLength = kOversampling * kTapsPerPhase;
  constexpr double kCentre = kLength / 2;
  const double window_norm = bessel_i0(kKaiserBeta);
  for (int phase = 1; phase < kOversampling; ++phase) {
    double sum = 0.0;
    double taps[kTapsPerPhase];
    for (int k = 0; k < kTapsPerPhase; ++k) {
      // Tap index j = phase + 4k of the prototype; the newest sample meets the
      // lowest index, so the history (oldest first) reads the taps backwards.
      const double j = phase + kOversampling * k;
      const double offset = (j - kCentre) / kOversampling;  // in input samples
      const double x = std::numbers::pi * offset;
      const double sinc = x == 0.0 ? 1.0 : std::sin(x) / x;
      const double r = (j - kCentre) / kCentre;  // -1 .. 1 over the prototype
      const double window = bessel_i0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / window_norm;
      taps[k] = sinc * window;
      sum += taps[k];
    }
    // Each phase passes a constant unchanged.
    for (int k = 0; k < kTapsPerPhase; ++k) {
      taps_[phase - 1][kTapsPerPhase - 1 - k] = static_cast<float>(taps[k] / sum);
    }
  }
}

void TruePeakMeter::reset() {
  std::fill(history_, history_ + kChannels, ChannelHistory{});
  peak_ = 0.0f;
  sample_peak_ = 0.0f;
}

}  // namespace orvalis
