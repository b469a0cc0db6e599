// The composite clipper's operations on the FM multiplex: peak limiting of the
// oversampled multiplex, the way back from four times the audio rate to the
// block rate, the band limit of the demodulated channels below the pilot, and
// the slew limiter that bounds every step of the multiplex at sixteen times the
// audio rate.
//
// Shares: half 1 is the first half of the block (poster, poster's spectra and
// FFT work buffer), half 2 the second half (worker, worker's spectra and
// `worker_fft_work`), half 3 the whole block on the poster. Halves 1 and 2 may
// run at the same time: they write disjoint ranges of every array.
//
// Threads: prepare_step_table() rebuilds the slew table and must run on the
// poster before a half-2 job is posted; the halves only read the table.
// Real-time contract: the constructor allocates everything (64-byte aligned);
// no operation allocates, locks or waits afterwards.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/block_stage.h"

namespace orvalis {

struct ClipSettings;
class MpxEncoder;

class ClipStereoStage : public BlockStage {
 public:
  static constexpr int kOversampledFloats = 16416;
  static constexpr int kStepSpectrumFloats = 32800;
  static constexpr int kMaxBlock = 4096;
  static constexpr int kSixteenTimesFloats = 16 * kMaxBlock + 64;
  static constexpr int kStepTableEntries = 1024;

  ClipStereoStage();

  void reset() override {}

  // One composite step of the share at eight times the audio rate: raises the
  // pair by 4, builds the multiplex with the encoder's rows, limits its peaks
  // against limits[sample] * scale / 2, demodulates and returns to the pair.
  void half_step_34(int half, bool keep_spectrum, float* const pair[2], const float* limits, float scale,
                    int step_count, float progress);

  // Limits `signal` (F = 4, 8 or 16 times the audio rate) in place against
  // limits[sample] * x; the first use in a run (step_count 1) clips hard and
  // remembers each sample's overshoot, later uses pull samples that overshoot
  // again further inside (more as progress grows).
  void limit_composite_peaks(int factor, int half, float* signal, const float* limits, float x,
                             int step_count, float progress);

  // Lowers the share of `oversampled` (four times the rate) by 4 into pair,
  // fading out 17.5 to 18.7 kHz and removing everything above. keep_spectrum
  // (whole block only): the pair receives the block spectra instead.
  void return_to_block_rate(int half, float* const oversampled_pair[2], float* const pair[2], bool keep_spectrum);

  // Band limit of both oversampled channels of the share: passes below 17.5 kHz,
  // fades to 18.7 kHz, removes the rest.
  void bandlimit_oversampled(int half, float* const oversampled_pair[2]);

  // Builds the slew table of limit_peaks_step_36 unless its keys are current.
  // iterations, boost, kind and multipath as given to limit_peaks_step_36.
  void prepare_step_table(int iterations, bool boost, int kind, bool multipath);

  // Slew limiter of the multiplex share m (sixteen times the rate).
  // ratios: per-sample excess of the simulated spectrum over the mask (>= 1),
  // updated in place. apply: the meter window is open.
  void limit_peaks_step_36(int half, float* m, const float* limits, int iterations, bool boost, int kind,
                           int step_count, float* ratios, bool apply, bool multipath);

  // Links, set by the owner.
  const ClipSettings* settings = nullptr;
  MpxEncoder* mpx_encoder = nullptr;
  void* worker_fft_work = nullptr;

  float* oversampled[2] = {nullptr, nullptr};
  float* sixteen_times = nullptr;
  float* peak_residual = nullptr;
  // Slew table: (down, up) per entry, then its seven keys.
  float* minmax_pairs = nullptr;
  float* table_keys = nullptr;

  // The step spectra of one thread (0 poster, 1 worker): left and right.
  float* step_spectrum(int thread, int channel) {
    return step_spectra_.get() + static_cast<std::ptrdiff_t>((2 * thread + channel) * kStepSpectrumFloats);
  }

 private:
  void* fft_work_for(int half) const { return half == 2 ? worker_fft_work : fft_work; }
  int share_order(int half) const { return half == 3 ? order : order - 1; }

  AlignedArray<float> oversampled_storage_;
  AlignedArray<float> step_spectra_;
  AlignedArray<float> sixteen_storage_;
  AlignedArray<float> residual_storage_;
  AlignedArray<float> table_storage_;
};

}  // namespace orvalis
