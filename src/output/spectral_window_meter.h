// The RF spectrum an FM transmitter would radiate when modulated by the
// multiplex: the multiplex drives a simulated carrier (75 kHz deviation at full
// scale, 32768), Gaussian-windowed short spectra of it are taken, and the
// sidebands from 107.5 kHz to 152.5 kHz off the carrier are compared with a
// fixed mask (15 dB at 107.5 kHz, 30 dB at 124 kHz, 40 dB at 152.5 kHz).
//
// Two uses: the engine's standalone meter, fed sample by sample with the
// outgoing multiplex, keeps max-hold spectra at 245 points (carrier ± 152.5 kHz
// in 1.25 kHz steps) for a display; the composite clipper's meter reports, per
// stretch of 28 samples of its sixteen-times multiplex, by how much the
// spectrum exceeds the mask (check_mask).
//
// Real-time contract: the constructor allocates everything (64-byte aligned);
// nothing else allocates, locks or does I/O. check_mask() may run for the two
// halves of a block at once (half 1 on the posting thread, half 2 on a worker):
// they use disjoint buffers, and the window and mask tables, which half 2 only
// reads, are made current by prepare_mask() before the halves start.
// FftPlanTable::create() must have run.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/block_stage.h"

namespace orvalis {

class SpectralWindowMeter : public BlockStage {
 public:
  static constexpr int kPoints = 245;         // carrier ± 122 steps of 1.25 kHz
  static constexpr int kHoldEntries = 256;    // point r at index r + 6 (offset 0 at 128)
  static constexpr int kRingLength = 16384;
  static constexpr int kMaxBlockLength = 4096;  // N of check_mask (16N multiplex samples)
  static constexpr int kSegment = 28;          // multiplex samples per reported stretch

  // fft_work: the owner thread's FFT work buffer; worker_fft_work: the worker's
  // (half 2 and the whole-block form of check_mask).
  SpectralWindowMeter(void* fft_work_buffer, void* worker_fft_work_buffer);
  ~SpectralWindowMeter() override = default;

  // Changes nothing the meter or its readers use: max-hold spectra and the
  // frame count stay until the display clears them.
  void reset() override {}

  // Order with N = 2^order; measure_hop = 3N/4, rf_length = 4N.
  void set_meter_order(int new_order);

  // Builds the window (length multiple * size_unit, Gaussian of relative width
  // `width`), the frequency points and the mask weights, unless they were built
  // for the same length, rate, width and N.
  void update_window(float size_unit, int multiple, float width);

  // The standalone meter's per-sample entry: every 3N/4 samples measures one
  // frame and raises the max-hold spectra.
  void measure_block(float sample);

  // The clipper's tables for the current rate and N, built before the halves of
  // a block start.
  void prepare_mask();

  // Mask check of one share of a sixteen-times multiplex of 16N samples
  // (N = 2^order): half 1 = the first 8N, half 2 = the second 8N, half 3 = all.
  // `scale` holds one factor per audio sample (j / 16). ratios_out[j] receives
  // 0.1 where the stretch is within the mask, else the amplitude ratio by which
  // the spectrum exceeds it. `shifted` starts the frames 28 samples late (unless
  // `dense`); `dense` halves the hop to 28.
  void check_mask(int half, const float* carrier, const float* scale, float* ratios_out, bool shifted,
                  bool dense);

  float* peak_hold = nullptr;
  float* peak_hold_long = nullptr;
  // Measurements so far, published (records/shared_field.h) after the spectra
  // they raised.
  std::int32_t frame_count = 0;
  // Raised by a display to have the max-hold spectra cleared: the meter clears
  // them itself, before its next measurement raises them.
  std::uint8_t clear_requested = 0;
  std::int32_t ring_pos = 0;
  std::int32_t pending_samples = 0;
  std::int32_t measure_hop = 0;
  std::int32_t rf_length = 0;
  float window_sum = 0.0f;
  float standalone_width = -1.0f;  // w_s, fixed at the first measurement
  std::int32_t mask_edges[4] = {0, 0, 0, 0};

  const float* mask_weight() const { return mask_weight_; }
  const float* window() const { return window_; }

 private:
  // One 2^order-point windowed short spectrum of rf[a + t] (t < length); the
  // largest weighted power inside the mask ranges.
  float frame_excess(const float* rf, int start, int limit, int wrap, float* short_frame, void* work) const;

  AlignedArray<float> storage_;
  float* ring_ = nullptr;
  float* frame_ = nullptr;
  float* rf_split_[2] = {nullptr, nullptr};
  float* rf_signal_ = nullptr;
  float* spectrum_peak_ = nullptr;
  float* short_frame_[2] = {nullptr, nullptr};
  float* window_ = nullptr;
  float* mask_weight_ = nullptr;
  float* point_fraction_ = nullptr;
  float* sine_table_ = nullptr;
  float* segment_ratio_[2] = {nullptr, nullptr};
  AlignedArray<std::int32_t> point_bin_;
  void* worker_fft_work_ = nullptr;
  float key_length_ = -1.0f;
  float key_rate_ = -1.0f;
  float key_width_ = -1.0f;
  std::int32_t key_n_ = -1;
  int window_length_ = 0;  // samples of the last built window (128 * multiple)
};

}  // namespace orvalis
