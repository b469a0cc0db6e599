/*
 * Builds the tap tables that turn one input rate into 48 kHz and prepares the sample rings they
 * are applied to. configure() derives the filter and step from the rate, then has fill_phase()
 * write one row per read fraction. After a rate change each LoudnessResampler needs restart(),
 * since its fraction counts in the old denominator.
 */
#include "frontend/loudness_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <numbers>

namespace orvalis {

namespace {

}  // namespace

ResamplerKernel::ResamplerKernel() : taps_(new float[static_cast<std::size_t>(kMaxPhases + 1) * kMaxTaps]()) {}

void ResamplerKernel::configure(int rate_hz) {
  if (rate_hz == rate_hz_) return;
  rate_hz_ = rate_hz;
  cutoff_ = std::min(1.0f, static_cast<float>(kMeterRateHz) / static_cast<float>(rate_hz));
  // Set before any fill_phase() call, as it fixes the row length; the cap keeps 1023 taps within
  // the 1024-sample ring.
  half_width_ = std::min(static_cast<int>(64.0f / cutoff_ + 0.5f), kMaxHalfWidth);

  // At 44100 Hz the divisor is 300, so the step is 147/160: no whole part and 160 tables.
  const std::int64_t divisor = std::gcd(static_cast<std::int64_t>(rate_hz), std::int64_t{kMeterRateHz});
  const std::int64_t numerator = rate_hz / divisor;
  fraction_denominator_ = kMeterRateHz / divisor;
  step_whole_ = static_cast<int>(numerator / fraction_denominator_);
  step_fraction_ = numerator % fraction_denominator_;

  if (fraction_denominator_ <= kMaxPhases) {
    phase_count_ = fraction_denominator_;
    for (int phase = 0; phase < phase_count_; ++phase) {
      fill_phase(phase, static_cast<double>(phase) / static_cast<double>(fraction_denominator_));
    }
  } else {
    // The fraction is rounded to the nearest of 0, 1/P, ..., P/P; P/P stands for
    // a fraction just below 1.
    phase_count_ = kMaxPhases;
    for (int phase = 0; phase <= kMaxPhases; ++phase) {
      fill_phase(phase, static_cast<double>(phase) / kMaxPhases);
    }
  }
}

void ResamplerKernel::fill_phase(int phase, double fraction) {
  const int h = half_width_;
  double weights[kMaxTaps];
  double weight_sum = 0.0;
  for (int k = -h; k <= h; ++k) {
    // The window reaches zero at k = -h and h; with h = 128, k = 96 gives sin(pi / 4), about
    // 0.707.
    const double window = std::sin(std::numbers::pi * std::min(0.5, 1.0 - std::abs(k) / static_cast<double>(h)));
    const double u = (k - fraction) * cutoff_;
    const double sinc = u == 0.0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
    weights[k + h] = sinc * window;
    weight_sum += weights[k + h];
  }
  // Normalised once here rather than divided per output: unity gain at DC.
  float* out = taps_.get() + static_cast<std::size_t>(phase) * taps();
  for (int i = 0; i < taps(); ++i) out[i] = static_cast<float>(weights[i] / weight_sum);
}

LoudnessResampler::LoudnessResampler() : ring_(new float[2 * kRingSize]()) {}

void LoudnessResampler::restart() {
  // The zeros stand in for the h samples before the first input, on which the first output is
  // centred.
  std::fill(ring_.get(), ring_.get() + 2 * kRingSize, 0.0f);
  write_index_ = 0;
  read_index_ = 0;
  fraction_numerator_ = 0;
}

}  // namespace orvalis
