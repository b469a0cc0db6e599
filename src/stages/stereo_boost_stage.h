// Stereo boost: widens the stereo image band by band.
//
// StereoBoost splits each block into five bands with complementary raised-
// cosine crossovers (the five weight curves add up to 1 at every bin) and, in
// the four upper bands, raises the side signal (L - R) / 2 against the mid
// signal (L + R) / 2. The side gain is the ratio of two compressor-like gain
// computers that share the band's reference level: one driven by the band's
// mid level, the other by its side level, both relative to a peak envelope of
// the mid level scaled to 16-bit full scale. Quiet side next to a loud mid is
// lifted the most; `max_amplification` caps the lift (negative: no cap) and
// `multiplier` scales it; with `never_below_original` the side never ends up
// smaller than it came in. The lowest band passes unchanged.
//
// The detector runs sample by sample across overlapping blocks: every block
// restarts from a saved copy of its state, taken at sample N - overlap (the
// first sample of the next block), so the overlapping samples are processed
// twice from the same state. In the first `overlap` samples the detector sees
// the unwindowed band signal, rebuilt from this block and the previous block's
// band signals through `crossfade`; elsewhere the block window is undone
// through `soft_inverse`.
//
// StereoBoostStage is the chain's stage: it owns the processor, its settings
// record (refilled by the chain before every block with
// fill_stereo_boost_settings) and a SpectralOvershootLimiter that, with reverb
// protection on, keeps the widened block bin by bin within 1.175 times the
// unprocessed block.
//
// Real-time contract: all buffers are allocated at construction (64-byte
// aligned); per block nothing is allocated, locked or written to files. Band
// tables are rebuilt only when the rate or the block order changed. With
// reverb protection on, the stage borrows "incoming_before" and
// "in_between_result (6)" from the context's pool within the call; otherwise it
// claims nothing. Block thread only. Blocks of up to 4,096 samples (order 12).
#pragma once

#include <cmath>
#include <cstdint>

#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "core/setting_bounds.h"
#include "records/filter_stage_settings.h"
#include "records/multiband_compressor_settings.h"
#include "dsp/spectral_overshoot_limiter.h"
#include "stages/stereo_boost_kernels.h"

namespace orvalis {

struct BlockContext;

// The per-block settings of the stereo boost; levels in 16-bit sample units,
// attack and decay as per-sample coefficients.
struct StereoBoostSettings {
  static constexpr int kBands = 5;

  float band_reference[kBands] = {};  // T: reference level of each band
  float band_attack[kBands] = {};     // A: envelope release and gain recovery per sample
  float band_decay[kBands] = {};      // D: gain reduction step per sample
  float strength = 1.0f;              // scales both detector levels; below 0.001 acts as 0.001
  float max_amplification = 3.0f;     // cap of the side gain; negative: no cap
  float multiplier = 1.0f;            // scales the capped side gain
  bool never_below_original = true;   // the side keeps at least its unprocessed level
};

// Fills the stereo boost's record from the compressor record, pairing the
// compressor's bands 1..10 into five: band k takes bands 2k + 1 and 2k + 2
// (references added, attack and decay averaged). Called by the chain before
// every block in which the stereo boost runs.
void fill_stereo_boost_settings(const MultibandCompressorSettings& compressor, StereoBoostSettings& boost);

// The spectral processor: band split and per-sample side gains.
class StereoBoost final : public BlockStage {
 public:
  // reset() for buffers in the given state (`fresh`: untouched since construction).
  void reset_state(BufferState buffers);
  static constexpr int kBands = StereoBoostSettings::kBands;
  static constexpr int kMinOrder = 2;
  static constexpr int kMaxOrder = 12;
  static constexpr int kMaxSize = 1 << kMaxOrder;
  static constexpr int kCurveRoom = 2544;  // weights per band curve (bins 0 .. N/2)
  static constexpr int kInitialOrder = 11;

  // Envelope E of the mid level, gains G1 (mid) and G2 (side), and their
  // recovery ramps P1 and P2.
  using Detector = StereoBoostDetector;

  // `settings` is the owner's record and must outlive the processor.
  StereoBoost(float* work_area, void* fft_work_buffer, const StereoBoostSettings* settings);
  ~StereoBoost() override = default;

  // Initial state: band signals zero, working and saved gains and ramps 1,
  // working envelope 1, saved envelope 0, overlap 0, half-selector 0, order 11.
  // Only the constructor runs it.
  void reset() override;

  // The base's geometry for `new_order` (2 .. 12; others are reported and
  // ignored); the band tables are rebuilt at the next block.
  void change_order(int new_order) override;

  // Processes channels 0 and 1 of the planar block (N = 2^order samples each,
  // channel 1 at kPlanarStride floats) in place. Expects `rate`, `overlap`,
  // `crossfade`, `soft_inverse` and the order to be current. A rate of 0 or
  // less, or missing tables, leaves the block unchanged.
  void process_block(float* block);

  float table_rate = -1.0f;  // rate of the last band-table build; -1: rebuild
  const StereoBoostSettings* settings;
  // Per band: bins a <= b <= c <= d (ramp-up start, flat start, flat end,
  // ramp-down end), and the same rounded outward to multiples of 4.
  std::int32_t band_edges[kBands][4] = {};
  std::int32_t rounded_edges[kBands][4] = {};
  Detector working[kBands] = {};
  Detector saved[kBands] = {};
  std::int32_t overlap = 0;            // samples shared by consecutive blocks
  const float* crossfade = nullptr;    // wX = W / F, per sample 0 .. N - 1
  const float* soft_inverse = nullptr; // wD = 1 / (e + (1 - e) F), per sample 0 .. N - 1
  std::int32_t half_selector = 0;      // which half of the band signals this block writes

  // Band weight of `band` at bin k (0 .. N/2).
  float band_weight(int band, int bin) const { return weights_[static_cast<long>(band) * kCurveRoom + bin]; }

 private:
  void build_band_tables();
  float* band_signal(int half_index, int band);

  // Carved from one allocation: five weight curves, two input spectra, two band
  // spectra, and two halves of five bands of N interleaved pairs.
  AlignedArray<float> storage_;
  float* weights_ = nullptr;
  float* spectrum_[2] = {};
  float* band_spectrum_[2] = {};
  float* band_signals_ = nullptr;
  // Where a band's samples may land instead of its spectrum's buffer: one per
  // band spectrum, at the same offset from a cache line, so that the inverse
  // transform runs the plan it runs in place, without copying the spectrum.
  AlignedArray<float> spare_storage_;
  float* spare_[2] = {};
};

class StereoBoostStage final : public ChainStage {
 public:
  static constexpr float kReverbReferenceScale = 1.175f;

  // The main work area and its FFT work buffer are attached by the limiter and
  // the processor; shared buffer A is accepted for the chain's common call
  // shape and not used. `reverb` is the engine's StBoRevb record and must
  // outlive the stage (null: a report, and protection stays off).
  StereoBoostStage(float* work_area, void* fft_work_buffer, float* shared_buffer_a,
                   const StereoBoostReverbSettings* reverb,
                   const MultibandCompressorSettings* band_source = nullptr);
  ~StereoBoostStage() override = default;

  // Writes the settings defaults (strength 1, maximum amplification 3,
  // multiplier 1, never below the original); the processor's state stays.
  void reset() override;

  // The chain's entry: see core/chain_stage.h.
  // Channels 0 and 1 of the planar block; restarts the channel order. With a
  // band source its five bands follow that record's ten at every block.
  void process(const BlockContext& context, StageIo& io) override;

  AlignedObject<StereoBoost> boost;
  StereoBoostSettings settings;
  AlignedObject<SpectralOvershootLimiter> limiter;
  const StereoBoostReverbSettings* reverb;

 private:
  void reset_state(BufferState buffers);
  // Processes channels 0 and 1 of the planar block in place. `spectrum_scratch`
  // is the chain's spectrum scratch, passed on to the limiter. A block order
  // outside 2 .. 12 is reported and leaves the block unchanged.
  void process(const BlockContext& context, float* spectrum_scratch, float* block);

  const MultibandCompressorSettings* band_source_ = nullptr;
  StereoBoostReverbSettings own_reverb_;
};

}  // namespace orvalis
