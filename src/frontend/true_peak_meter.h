// True-peak meter of the loudness normalisation passes (ITU-R BS.1770: the peak
// of the signal oversampled four times).
//
// Each channel is interpolated by a polyphase windowed-sinc filter at three
// points between every two samples; the sample itself is the fourth point (the
// filter's zero phase passes it unchanged), so the reading is never below the
// sample peak. The filter is longer and flatter than the 48-tap minimum the
// standard allows, so that it does not read the inter-sample peaks of hot,
// clipped material lower than a standard meter does: the final pass's gain is
// capped by this reading, and a low reading would let the output pass its
// ceiling.
//
// The meter keeps the largest magnitude seen since the last reset (and that of
// the samples alone), in the units
// of the samples given (16-bit scale: full scale is 32,768). Channels 0 and 1
// are measured; others are ignored.
//
// Real-time contract: no allocation, locking or I/O; per sample three dot
// products of kTapsPerPhase taps. Main thread only.
#pragma once

#include <cmath>

namespace orvalis {

class TruePeakMeter {
 public:
  static constexpr int kChannels = 2;
  static constexpr int kOversampling = 4;
  static constexpr int kTapsPerPhase = 24;

  TruePeakMeter();

  // Forgets the peak and the samples of both channels.
  void reset();

  // One sample of `channel`. The rate does not enter: the interpolation points
  // are fixed fractions of a sample at any rate.
  void add_sample(int /*rate_hz*/, float sample, int channel) {
    if (static_cast<unsigned>(channel) >= static_cast<unsigned>(kChannels)) return;
    ChannelHistory& history = history_[channel];
    // Every sample is stored twice, kTapsPerPhase apart, so that the last
    // kTapsPerPhase samples always lie in one piece of the ring.
    history.samples[history.position] = sample;
    history.samples[history.position + kTapsPerPhase] = sample;
    if (++history.position == kTapsPerPhase) history.position = 0;
    const float* recent = history.samples + history.position;  // oldest first
    const float magnitude = std::fabs(sample);
    if (magnitude > sample_peak_) sample_peak_ = magnitude;
    float peak = magnitude;
    for (int phase = 0; phase < kOversampling - 1; ++phase) {
      const float* taps = taps_[phase];
      float sum = 0.0f;
      for (int k = 0; k < kTapsPerPhase; ++k) sum += taps[k] * recent[k];
      peak = std::fmax(peak, std::fabs(sum));
    }
    // Written so that a NaN sample (only a broken stage could produce one) does
    // not replace the reading.
    if (peak > peak_) peak_ = peak;
  }

  // Feeds each channel the zeros that follow its last sample, so that the points
  // between the last samples are measured too. Call once at the end of a pass.
  void finish() {
    for (int channel = 0; channel < kChannels; ++channel) {
      for (int i = 0; i < kTapsPerPhase / 2; ++i) add_sample(0, 0.0f, channel);
    }
  }

  // The largest magnitude, sample or interpolated, since the reset.
  float peak() const { return peak_; }
  // The largest magnitude of a sample alone.
  float sample_peak() const { return sample_peak_; }

 private:
  struct ChannelHistory {
    float samples[2 * kTapsPerPhase] = {};
    int position = 0;
  };

  // The taps of the three points between samples, for the history oldest first.
  float taps_[kOversampling - 1][kTapsPerPhase];
  ChannelHistory history_[kChannels];
  float peak_ = 0.0f;
  float sample_peak_ = 0.0f;
};

}  // namespace orvalis
