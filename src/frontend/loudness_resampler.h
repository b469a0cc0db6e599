// Windowed-sinc conversion of one channel to 48 kHz for the loudness meter.
//
// Each 48 kHz output is the normalised sum of 2h + 1 input samples around its
// read position, weighted by sin(pi u) / (pi u) (u the tap's distance from the
// read position times the cut-off c = min(1, 48000 / rate)) and by a window that
// is flat for |k| <= h/2 and falls as a half sine towards +-h. The half-width h is
// 64 / c rounded, at most 511: 64 up to 48 kHz, 128 at 96 kHz, 256 at 192 kHz.
//
// The read position advances by rate / 48000 input samples per output. It is kept
// as an integer sample index plus a fraction num / den with den = 48000 / gcd(rate,
// 48000), so the fraction takes den distinct values and the taps of each are
// computed once, normalised by their sum, into a ResamplerKernel shared by all
// channels. Rates whose den exceeds kMaxPhases use the nearest of kMaxPhases + 1
// evenly spaced fractions (a timing error below 1/2048 of a sample, far below
// anything a loudness measurement can see).
//
// Real-time contract: the kernel and the rings are allocated at construction for
// the widest case; configure() only recomputes tables, and push() does no
// allocation, no locking and no I/O. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

namespace orvalis {

class ResamplerKernel {
 public:
  static constexpr int kMeterRateHz = 48000;
  static constexpr int kMaxHalfWidth = 511;
  static constexpr int kMaxPhases = 1024;
  static constexpr int kMaxTaps = 2 * kMaxHalfWidth + 1;

  ResamplerKernel();

  // Computes cut-off, half-width, step and the tap tables for input rate
  // `rate_hz` (positive, not 48000). Recomputes only when the rate changes.
  void configure(int rate_hz);

  int rate_hz() const { return rate_hz_; }
  int half_width() const { return half_width_; }
  int taps() const { return 2 * half_width_ + 1; }
  float cutoff() const { return cutoff_; }
  // The step rate / 48000 as step_whole + step_fraction / fraction_denominator.
  int step_whole() const { return step_whole_; }
  std::int64_t step_fraction() const { return step_fraction_; }
  std::int64_t fraction_denominator() const { return fraction_denominator_; }

  // The normalised taps (k = -h .. h) for the fraction num / den of the read position.
  const float* taps_for(std::int64_t fraction_numerator) const {
    std::int64_t phase = fraction_numerator;
    if (phase_count_ != fraction_denominator_) {
      phase = (fraction_numerator * phase_count_ + fraction_denominator_ / 2) / fraction_denominator_;
    }
    return taps_.get() + phase * taps();
  }

 private:
  void fill_phase(int phase, double fraction);

  std::unique_ptr<float[]> taps_;  // (kMaxPhases + 1) x kMaxTaps
  int rate_hz_ = -1;
  int half_width_ = 0;
  float cutoff_ = 1.0f;
  int step_whole_ = 1;
  std::int64_t step_fraction_ = 0;
  std::int64_t fraction_denominator_ = 1;
  std::int64_t phase_count_ = 1;  // tables used: den, or kMaxPhases (+1 for a fraction of 1)
};

class LoudnessResampler {
 public:
  static constexpr int kRingSize = 1024;

  LoudnessResampler();

  // Starts over for the kernel's rate: empty ring, write index and read position 0.
  void restart();

  // Takes one input sample and calls `emit(y)` for every 48 kHz sample now due
  // (none, one or several).
  template <typename Emit>
  void push(const ResamplerKernel& kernel, float x, Emit&& emit) {
    // Every sample is stored twice, kRingSize apart, so that the 2h + 1 taps of
    // any read position lie contiguous in memory.
    ring_[write_index_] = x;
    ring_[write_index_ + kRingSize] = x;
    write_index_ = (write_index_ + 1) & (kRingSize - 1);
    const int h = kernel.half_width();
    const int taps = kernel.taps();
    while (((write_index_ - read_index_) & (kRingSize - 1)) > h) {
      const float* weights = kernel.taps_for(fraction_numerator_);
      const float* samples = ring_.get() + ((read_index_ - h) & (kRingSize - 1));
      emit(weighted_sum(samples, weights, taps));
      fraction_numerator_ += kernel.step_fraction();
      int advance = kernel.step_whole();
      if (fraction_numerator_ >= kernel.fraction_denominator()) {
        fraction_numerator_ -= kernel.fraction_denominator();
        ++advance;
      }
      read_index_ = (read_index_ + advance) & (kRingSize - 1);
    }
  }

  // sum of samples[i] x weights[i] over `count` values, in eight interleaved
  // partial sums that the compiler vectorises without reassociating. (Wider sets
  // of partial sums measured no faster: the loop is bound by its loads.)
  static float weighted_sum(const float* __restrict samples, const float* __restrict weights, int count) {
    float partial[8] = {};
    int i = 0;
    for (; i + 8 <= count; i += 8) {
      for (int j = 0; j < 8; ++j) partial[j] += samples[i + j] * weights[i + j];
    }
    for (int j = 0; i < count; ++i, ++j) partial[j] += samples[i] * weights[i];
    return ((partial[0] + partial[4]) + (partial[1] + partial[5])) +
           ((partial[2] + partial[6]) + (partial[3] + partial[7]));
  }

 private:
  std::unique_ptr<float[]> ring_;  // 2 x kRingSize
  int write_index_ = 0;
  int read_index_ = 0;                   // whole part of the read position
  std::int64_t fraction_numerator_ = 0;  // read position's fraction, over the kernel's denominator
};

}  // namespace orvalis
