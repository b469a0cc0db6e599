// One channel of the declipper: clip detection and clipped-sample reconstruction.
//
// Detection (detect, in declipper_detection.cpp) rotates the block's phase to the tilt
// at which clipped tops are flattest, estimates peak levels and the histogram
// pile-up of a clipping level, flags the samples pressed against that level and
// turns the flags into the keep mask (1 = keep, 0 = reconstruct). Reconstruction
// (reconstruct, in declipper_reconstruction.cpp) fills the marked runs by iterative
// spectral thresholding and limits the result against the input's spectrum.
//
// Amplitudes are in 16-bit scale (full scale 32768); tilts in half-turns.
// Blocks of at most 4096 samples (order 12).
//
// Real-time contract: every array lives inside the object; detect() and
// reconstruct() allocate nothing and lock nothing. One channel is used by one
// thread at a time (the block thread or the worker that runs its job); it uses
// only its own FFT work buffer, so channels may run concurrently.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/block_stage.h"
#include "records/declipper_settings.h"

namespace orvalis {

class DeclipperChannel : public BlockStage {
 public:
  static constexpr int kMaxSamples = 4096;
  static constexpr int kHistogramBins = 640;
  static constexpr int kLongBins = 1280;
  static constexpr int kMaxRingSlots = 128;
  static constexpr int kMaxTiltEntries = 59;
  // Order of the short-time frames of limit_block_magnitudes (256 points).
  static constexpr int kLimitFrameOrder = 8;

  DeclipperChannel();

  // Block size change: order, sizes, long-term ring and tilt state start again.
  void restart(int new_order);

  // Clip flags, keep mask (and the tilt-corrected signal and veils) from the
  // detection input x (block x reciprocal window) and its integer peak.
  void detect(const float* x, std::int32_t peak);
  // Reconstructs into X; returns whether the result passed the acceptance test.
  // b: block channel; x: raw copy (same samples); u: the block before window
  // re-weighting; second_copy and temp: 4128-float work rows.
  bool reconstruct(const float* b, const float* x, float* X, std::int32_t iterations, float* gain_cap,
                   const float* u, float* second_copy, float* temp, std::int32_t lead_overlap,
                   std::int32_t trail_overlap);

  // Per-block copies written by the owner before detect().
  DeclipperSettings settings;  // DcMaxDis already raised to at least 0.01
  const float* analysis_window = nullptr;    // A
  const float* reciprocal_window = nullptr;  // R
  const float* deviation_weight = nullptr;   // E

 private:
  // The signal outputs in zero-filled blocks of their own: channels of the set
  // that never run never touch their pages.
  AlignedArray<float> output_storage_;
  AlignedArray<std::int32_t> flag_storage_;
  // Where the tilt search's trial signals may land (only their extremes are
  // read), so that their inverse transforms need no copy of the spectrum.
  AlignedArray<float> trial_signal_;

 public:
  // Outputs read by the owner and the display capture.
  float* tilted;      // kMaxSamples + 2 values: tilt-corrected detection signal y
  float* upper_veil;  // kMaxSamples values
  float* lower_veil;  // kMaxSamples values
  alignas(64) std::uint8_t keep[kMaxSamples];  // 1 = kept, 0 = reconstructed
  std::int32_t* clip_flags;  // kMaxSamples values: 0 none, 1 positive, 2 negative
  float tilt_state = 0.0f;    // half-turns
  std::uint8_t first_block = 1;
  float output_peak = 0.0f;
  float input_peak = 0.0f;
  std::int32_t densest_clipping = 0;

  // 256-point sine window of the short-time limit (w[i]^2 + w[i + 128]^2 = 1).
  float sine_window[256];

 private:
  struct TiltEntry {
    float tilt, range, maximum, minimum;
  };
  struct Estimate {
    float def_pos, def_neg, lik_pos, lik_neg, may_pos, may_neg, may_pos_raised, may_neg_raised;
    std::int32_t clip_pos, clip_neg;
    bool allowed;
  };
  // The spectrum turned by `tilt`, its signal and that signal's extremes; the
  // signal is in `destination`, or in `spare` when one is given and the
  // transform puts it there.
  void rotate_and_measure(float tilt, float* destination, float* spare, float& maximum, float& minimum);
  void measure(float tilt);
  void find_clipped_samples(const float* x, std::int32_t peak);
  void flag_samples(const Estimate& e);

  alignas(64) float spectrum_[kMaxSamples + 2];
  alignas(64) float limit_work_[2 * 272];  // two 258-float spectra, each from a cache line
  TiltEntry entries_[kMaxTiltEntries];
  std::int32_t entry_count_ = 0;
  std::int32_t hist_pos_[kHistogramBins];
  std::int32_t hist_neg_[kHistogramBins];
  std::int32_t excess_[kHistogramBins];
  std::int32_t ring_slots_ = 128;
  std::int32_t ring_index_ = 0;
  std::uint8_t ring_full_ = 0;
  std::int32_t long_sum_[kLongBins];
  // The long-term histogram ring (kMaxRingSlots x kLongBins). Allocated on its
  // own, zero-filled and untouched until the channel first detects: most
  // channels of the set never run, and their rings then cost no memory.
  AlignedArray<std::int32_t> ring_;
  bool ring_used_ = false;  // a slot was written since the ring was last cleared
  std::int16_t run_lengths_[kMaxSamples];
  // Per run start: the run's ramp for each of the four end variants, and which
  // of them this block has made (bit = variant).
  alignas(64) float ramps_[4][kMaxSamples];
  std::uint8_t ramp_ready_[kMaxSamples];
  // The starts of this block's runs of samples to reconstruct, in order (runs
  // are parted by kept samples, so at most half the samples start one).
  std::int16_t run_starts_[kMaxSamples / 2];
  // Per run (same order): the share of its right-hand end in its first and last
  // samples, which depends on its length alone.
  float run_end_shares_[kMaxSamples / 2];
 public:
  // The short-time limited result (kPlanarStride values).
  float* reconstruction;
};

// Short-time spectral limit of a against reference b in 256-point frames with
// hop 128 (sine window w, 256 values): every bin of a's frame is scaled down to
// at most f times the magnitude of b's bin; result into d. work holds two frames
// of 258 floats. Does nothing when n < 256.
void limit_block_magnitudes(float* work, int n, const float* a, const float* b, float* d, float f,
                            const float* w, void* fft_work);

}  // namespace orvalis
