/*
 * Makes a band-weighted copy of the output, one channel after another, in one scratch spectrum:
 * forward transform, weight_bins(), inverse transform, then a crossfade from samples the previous
 * block left in previous_. Those samples come from behind the emitted part, so the next block's
 * copy starts at the same stream positions. band_of() and weight_bins() share one edge function
 * and so sort frequencies alike.
 */
#include "output/test_signal_stage.h"

#include <algorithm>
#include <cmath>

#include "core/fft_plan_table.h"
#include "output/test_tone.h"

namespace orvalis {

namespace {

// Upper edge (Hz) of band b = 0..17: the geometric mean of its centre and the
// next band's; band 18 has none.
double band_upper_edge_hz(int band) {
  // Tones count from 1, bands from 0. Mode 1 gives the plain frequencies, which rise with the
  // band; other modes would give differences from 38 kHz. Band 0 ends at sqrt(20 * 40) = 28.3 Hz.
  const double centre = test_tone_frequency_hz(band + 1, 1);
  const double next = test_tone_frequency_hz(band + 2, 1);
  return std::sqrt(centre * next);
}

}  // namespace

TestSignalStage::TestSignalStage(const ToneSettings* settings) : settings_(settings) {}

int TestSignalStage::band_of(double frequency_hz) {
  // A frequency exactly on an edge belongs to the upper band; the negated comparison sends a NaN
  // to band 18.
  int band = 0;
  while (band < kBandCount - 1 && !(frequency_hz < band_upper_edge_hz(band))) ++band;
  return band;
}

bool TestSignalStage::run(const float* output, float* spectral, int stride, int channels, int fft_order,
                          int emitted, float rate_hz, std::uint8_t extra_mode, float* spectrum_work,
                          int crossfade) {
  // The early returns leave previous_count_ standing, hence the owner's forget_previous() after
  // such blocks.
  if (!settings_ || !settings_->signal_on) return false;
  if (!extra_mode || !spectrum_work) return false;
  const FftPlan* plan = plan_for_order(fft_order);
  if (!plan) return false;
  const int length = 1 << fft_order;
  channels = std::clamp(channels, 1, kMaxChannels);
  emitted = std::clamp(emitted, 0, length);
  const int fade = std::clamp(std::min(crossfade, previous_count_), 0, kMaxCrossfade);
  // With length 4096 and emitted 4000, samples 4000..4063 are kept; with everything emitted, none
  // are, and the next block does not fade.
  const int keep = std::min(kMaxCrossfade, length - emitted);

  for (int c = 0; c < channels; ++c) {
    const float* in = output + static_cast<std::ptrdiff_t>(c) * stride;
    float* copy = spectral + static_cast<std::ptrdiff_t>(c) * stride;
    fft_forward(in, spectrum_work, plan, fft_work);
    weight_bins(spectrum_work, length, rate_hz);
    fft_inverse(spectrum_work, copy, plan, fft_work);

    // The previous block's copy of these stream positions fades into this one.
    for (int j = 0; j < fade; ++j) {
      const float t = static_cast<float>(j) / static_cast<float>(fade);
      copy[j] = previous_[c][j] * (1.0f - t) + copy[j] * t;
    }
    // Overwrites previous_ only after the fade has read it.
    std::copy(copy + emitted, copy + emitted + keep, previous_[c]);
  }
  previous_count_ = keep;
  return true;
}

void TestSignalStage::weight_bins(float* spectrum, int length, float rate_hz) const {
  const double bin_hz = static_cast<double>(rate_hz) / length;
  // A sine of amplitude A fills its bin with A * length / 2.
  const float offset_scale = 0.5f * static_cast<float>(length);
  int band = 0;
  double upper_edge_hz = band_upper_edge_hz(0);
  for (int i = 0; i <= length / 2; ++i) {
    // A loop, since one bin step can cross several edges: at 187.5 Hz per bin, bin 1 goes straight
    // to band 3.
    while (band < kBandCount - 1 && !(i * bin_hz < upper_edge_hz)) {
      ++band;
      if (band < kBandCount - 1) upper_edge_hz = band_upper_edge_hz(band);
    }
    const float gain = settings_->band_gain[band];
    const float offset = settings_->band_offset[band];
    float& re = spectrum[2 * i];
    float& im = spectrum[2 * i + 1];
    if (offset == 0.0f) {
      re *= gain;
      im *= gain;
      continue;
    }
    const float magnitude = std::hypot(re, im);
    // A negative offset silences quiet bins: at length 1024, offset -100 takes 51200 off each
    // magnitude.
    const float weighted = std::max(gain * magnitude + offset * offset_scale, 0.0f);
    if (magnitude > 0.0f) {
      const float scale = weighted / magnitude;
      re *= scale;
      im *= scale;
    } else {
      // An empty bin has no phase to keep and would divide by zero, so the offset goes in as a
      // real value.
      re = weighted;
      im = 0.0f;
    }
  }
}

}  // namespace orvalis
