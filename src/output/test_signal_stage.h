// The test-signal stage of the main output path: after the path has built its
// output, it makes the band-weighted copy of that output that the engine hands
// to its monitor output (the third output set, which the input level meters and
// the monitor-copy rings read).
//
// While `signal_on` of its settings is 0 it returns at once and touches
// nothing. Switched on, in the path's extra mode it transforms each channel of
// the output (all `length` samples, at the output rate), weights every bin by
// the gain and offset of the band its frequency falls in, and writes the result
// into the spectral buffer, its first samples (at most 64, and at most the
// crossfade the path gives) crossfaded from the previous block's copy of the
// same stream positions. Outside the extra mode it writes nothing.
//
// Bands: the 19 test-tone frequencies (20 Hz ... 57 kHz, test_tone.h) are the
// band centres; each band reaches to the geometric mean of its centre and its
// neighbour's, the first from 0 Hz, the last up to half the rate. A bin's
// magnitude becomes gain * |X| + offset * length / 2 (the offset an amplitude
// in 16-bit sample units, the way a sine of that amplitude fills one bin),
// never below 0, its phase kept.
//
// Real-time contract: the constructor allocates nothing beyond the object;
// run() neither allocates, locks nor does I/O. The plan of the transform's order
// must be made before run() (the path's raised order, or its block order).
// Block thread only.
#pragma once

#include <cstdint>

#include "core/block_stage.h"
#include "records/tone_settings.h"

namespace orvalis {

class TestSignalStage : public BlockStage {
 public:
  static constexpr int kBandCount = ToneSettings::kBandCount;
  static constexpr int kMaxChannels = 8;
  static constexpr int kMaxCrossfade = 64;

  explicit TestSignalStage(const ToneSettings* settings);

  // One block: `output` holds `length` = 2^fft_order samples per channel
  // (channel c at output + c * stride), of which the stream takes the first
  // `emitted`; `spectral` has the same layout. `spectrum_work`: length + 2
  // floats of transform space; `crossfade`: samples the copy may fade over.
  // Returns whether it wrote `spectral`.
  bool run(const float* output, float* spectral, int stride, int channels, int fft_order, int emitted,
           float rate_hz, std::uint8_t extra_mode, float* spectrum_work, int crossfade);

  // The next copy starts without a crossfade (the owner calls it after blocks
  // without a copy).
  void forget_previous() { previous_count_ = 0; }

  // Band 0..18 of a frequency.
  static int band_of(double frequency_hz);

 private:
  void weight_bins(float* spectrum, int length, float rate_hz) const;

  const ToneSettings* settings_;
  // The copy's samples at the next block's first positions, per channel.
  float previous_[kMaxChannels][kMaxCrossfade] = {};
  int previous_count_ = 0;
};

}  // namespace orvalis
