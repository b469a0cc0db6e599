// The seven-band FFT noise gate.
//
// Every block (channels 0 and 1 of the chain's planar block, already weighted by
// the block window F) is split into seven overlapping bands by FFT weighting.
// Neighbouring bands share a one-octave raised-cosine transition; the analysis
// weights are the fourth root of the crossover curve, so the bands are wider
// than complementary, and the re-synthesis applies the remaining power 3/4, so
// analysis and re-synthesis together give the complementary crossover. In each
// band the detector (NoiseGateBandDetector) estimates, sample by sample, the
// part of the band signal below the band's noise level; the estimates are
// band-limited again, summed, and the sum is subtracted from the block (or,
// with the output switch off, output on its own: what the gate removes).
//
// Band edges (Hz): 378.98, 620.16, 757.97, 1240.31, 1515.94, 2480.63, 3031.88,
// 4961.25, 6063.75, 9922.5, 12127.5, 19845; the band tables are rebuilt when the
// rate, the shape switch, a band frequency slot or a band gain changes.
//
// State: the band signals of the previous block (a double buffer whose halves
// swap every block) and the detector's saved state carry the gate from one block
// to the next. Blocks of up to 4,096 samples (order 12).
//
// Real-time contract: the constructor allocates every array once (64-byte
// aligned, about 1 MB); process(), reset() and clear_band_state() allocate
// nothing, lock nothing and do no I/O. Block thread only. The work area, FFT work
// buffer and the two shared block buffers given at construction are used only
// inside process(). The plans of its order must be made before process().
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "records/noise_gate_settings.h"
#include "stages/band_workspace.h"
#include "stages/noise_gate_band_detector.h"

namespace orvalis {

struct BlockContext;

class NoiseGate : public ChainStage {
 public:
  static constexpr int kBands = NoiseGateBandDetector::kBands;
  static constexpr int kSlots = NoiseGateBandDetector::kSlots;
  static constexpr int kMaxOrder = 12;
  static constexpr int kMaxBlockLength = 1 << kMaxOrder;
  static constexpr int kCurveBins = 2544;                 // room per band curve (N/2 + 1 bins)
  static constexpr int kSpectrumFloats = 4112;             // room of one packed spectrum (N + 2 floats)
  static constexpr int kAccumulatorFloats = 2 * kMaxBlockLength;
  static constexpr int kBandSignalFloats = 2 * kMaxBlockLength;  // N interleaved pairs per band

  // One band's bin layout: rise a .. b-1, flat b .. c-1, fall c .. d-1, and the
  // same indices rounded outward to multiples of 4 (a, c down; b, d up).
  struct BandEdges {
    std::int32_t rise_start = 0;
    std::int32_t flat_start = 0;
    std::int32_t flat_end = 0;
    std::int32_t fall_end = 0;
    float rise_step = 1.0f;   // 1 / (b - a), a width of 0 counting as 1
    float fall_step = -1.0f;  // -1 / (d - c)
    std::int32_t rounded_rise_start = 0;
    std::int32_t rounded_flat_start = 0;
    std::int32_t rounded_flat_end = 0;
    std::int32_t rounded_fall_end = 0;
  };

  // `work_area`: the chain's main work area (kWorkAreaFloats; its spectrum halves
  // hold the de-interleaved band estimates). `shared_buffer_a` and `_b`: the
  // chain's two shared block buffers (at least N floats each), which receive the
  // re-synthesised sums. `settings_record` is read at every block.
  NoiseGate(float* work_area, void* fft_work_buffer, float* shared_buffer_a, float* shared_buffer_b,
            NoiseGateSettings* settings_record);

  // Clears both halves of the band signals and the overlap; detector gains and
  // ramps, working and saved, back to 1.
  void reset() override;

  // The chain's entry: see core/chain_stage.h.
  struct BlockInputs {
    bool difference = false;  // output only what the gate removes
  };
  void configure(const BlockInputs& inputs) { difference_ = inputs.difference; }
  // Channels 0 and 1 of the planar block; restarts the channel order.
  void process(const BlockContext& context, StageIo& io) override;

  // The FFT geometry of 2^new_order points; the band tables are rebuilt at the
  // next block.
  void change_order(int new_order) override;

  // Band split, detector, re-synthesis and output for the current geometry.
  void process_block(float* block, int channels, bool output_cleaned);

  // After a change of block geometry: the detector's saved gains take the working
  // gains and the saved ramps restart at 0.
  void clear_band_state();

  NoiseGateSettings* settings = nullptr;
  float table_rate = -1.0f;  // Hz the band tables were built for; -1 forces a rebuild
  const float* block_window = nullptr;  // F of the current geometry
  const float* crossfade = nullptr;     // W / F
  const float* soft_inverse = nullptr;  // kept with the others; not read
  std::int32_t overlap = 0;             // O, samples
  BandEdges bands[kSlots];              // slots 1..7
  std::uint8_t shape_copy = 0;          // the shape switch the tables were built with
  float band_gain_copy[kSlots] = {};
  float band_frequency_copy[kSlots] = {};
  float band_level[kSlots] = {};        // T per slot, read from the record every block
  std::int32_t half_selector = 0;       // the half of the band signals this block writes
  NoiseGateBandDetector detector;

  // This stage's slices of the band workspace (which also holds the band
  // signals, the accumulators and the sums).
  float* band_curves = nullptr;          // 7 x kCurveBins analysis weights
  float* input_spectrum_left = nullptr;  // packed spectra, kSpectrumFloats each
  float* input_spectrum_right = nullptr;
  float* analysis_left = nullptr;
  float* analysis_right = nullptr;
  float* resynthesis_left = nullptr;
  float* resynthesis_right = nullptr;
  float* band_estimates = nullptr;       // 7 bands x kBandSignalFloats
  float* shared_buffer_a = nullptr;
  float* shared_buffer_b = nullptr;

  float* band_signal_half(int half_index) { return workspace_.band_signal_half(half_index); }

 private:
  // One block: copies the window tables, overlap and rate from the context,
  // follows a change of block order, then process_block(). `channels` and
  // `sample_count` are the chain's (2 and N); the gate always works on channels
  // 0 and 1 over the block length. `output_cleaned` on: the block minus what the
  // gate removes; off: only what it removes. A block order above 12 is reported
  // to the assertion log and leaves the block untouched.
  void process(const BlockContext& context, float* block, int channels, int sample_count, bool output_cleaned);

  bool difference_ = false;
  bool tables_need_rebuild() const;
  void rebuild_tables();
  void analyse(const float* block);
  void resynthesise();
  void clear_band_signals();

  BandWorkspace workspace_;
  // Where the two channels' band signals may land in analyse(), so that their
  // inverse transforms copy no spectrum first (kSpectrumFloats each).
  AlignedArray<float> analysis_spare_;
  // The resynthesis weights of each band's rising and falling bins (indexed
  // from the start of the rise and of the fall, kCurveBins per band), made with
  // the band edges so that no block works them out again.
  AlignedArray<float> rise_weights_;
  AlignedArray<float> fall_weights_;
};

}  // namespace orvalis
