// The older FFT multiband compressor: ten spectral bands, a per-sample gain
// computer on each band's time signal, and a join in time or in the spectrum.
//
// Every block (channels 0 and 1 of the chain's planar block, already weighted
// by the block window F) is transformed, split into ten overlapping bands by
// raised-cosine masks and brought back to time. Each band then passes a
// compressor that reacts to its own level and to the level of itself and its
// two neighbours together; the gains are smoothed across neighbouring bands,
// optionally locked between bands 1 and 2, protected around the voice bands,
// kept from forming steep steps across the spectrum, and (when the chain has
// no standalone stereo boost) bands 3..10 are widened. Bands may be clipped and
// the whole sum soft-limited. Bands are joined by a plain sum, or, where they
// were clipped or post-processing / flat response is on, through a second
// spectral pass that removes what the gain changes spread outside each band.
//
// Levels are in 16-bit sample units; frequencies in Hz; speeds per sample.
//
// State: every per-sample value exists as a working and a saved copy. Each
// block starts from the saved copy and saves at sample N - L (L the overlap),
// the first sample of the next block, so overlapping samples are processed
// twice from the same state. The band signals of the previous block stay in
// the other half of a double buffer for the detectors' cross-fade.
//
// Real-time contract: the constructor allocates every array once (64-byte
// aligned); process(), reset() and clear_band_state() allocate nothing, lock
// nothing and do no I/O. Block thread only. Blocks of up to 4,096 samples.
// The plans of its order must be made before process().
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "records/multiband_compressor_settings.h"
#include "stages/band_workspace.h"

namespace orvalis {

struct BlockContext;

class MultibandCompressor : public ChainStage {
 public:
  static constexpr int kBands = 10;
  static constexpr int kSlots = 11;  // slot 0 unused, bands 1..10
  static constexpr int kMaxOrder = 12;
  static constexpr int kMaxBlockLength = 1 << kMaxOrder;
  static constexpr int kMaskBins = 2544;
  static constexpr int kSpectrumFloats = 4352;               // N + 2 floats, room for 2,176 bins
  static constexpr int kBandSignalFloats = 2 * kMaxBlockLength;  // N interleaved pairs per band

  // One band's bins: rise a .. b-1, flat b .. c-1, fall c .. d-1.
  struct BandLayout {
    std::int32_t rise_start = 0;
    std::int32_t flat_start = 0;
    std::int32_t flat_end = 0;
    std::int32_t fall_end = 0;
    float rise_step = 1.0f;
    float fall_step = -1.0f;
    float mask_factor = 1.0f;  // Z_i
  };

  // The per-sample state of the band loop; held twice (working and saved).
  struct DynamicState {
    float gain[kSlots][2];        // compressor gain G, 1 = no reduction
    float ramp[kSlots][2];        // recovery ramp P, 0..1
    float mid_envelope[kSlots];   // stereo boost: mid envelope E
    float mid_gain[kSlots];       // G1
    float side_gain[kSlots];      // G2
    float mid_ramp[kSlots];       // P1
    float side_ramp[kSlots];      // P2
    float steep_factor[kSlots][2];     // phi, multiplies the band output
    float steep_increment[kSlots][2];  // per-sample change of phi
    float effective_gain[kSlots][2];   // last effective gain g_e
    float env_up_low[kSlots][2];       // C
    float env_up_high[kSlots][2];      // A_up
    float env_down_low[kSlots][2];     // B
    float env_down_high[kSlots][2];    // D_dn
    std::int32_t counter;              // 16-sample phase of the steepness targets
  };

  // `work_area` and `fft_work_buffer`: the chain's (attached to the base).
  // `shared_buffer_a` and `_b`: the chain's two shared buffers (N floats each),
  // which receive the join's inverse transforms. `settings_record` is read at
  // every block and not owned.
  MultibandCompressor(float* work_area, void* fft_work_buffer, float* shared_buffer_a, float* shared_buffer_b,
                      MultibandCompressorSettings* settings_record);

  // Forgets the signal: band signals, overlap and the half selector cleared,
  // gains and ramps to 1, envelopes and steepness state to rest, as after
  // construction; forces a layout rebuild.
  void reset() override;

  // The chain's entry: see core/chain_stage.h.
  struct BlockInputs {
    bool difference = false;  // output only what the compressor takes away
  };
  void configure(const BlockInputs& inputs) { difference_ = inputs.difference; }
  // Channels 0 and 1 of the planar block; restarts the channel order.
  void process(const BlockContext& context, StageIo& io) override;

  // FFT geometry of 2^new_order points; the layout is rebuilt at the next block.
  void change_order(int new_order) override;

  void process_block(float* block, bool difference);

  // After a change of block geometry: saved gains take the working gains and the
  // saved recovery ramps restart at 0.
  void clear_band_state();

  // Display value of band 0..9 and channel 0..1 for the level meters: the band's
  // compressor gain (1 = no reduction), within 0..1.
  float band_display(int band, int channel) const;

  MultibandCompressorSettings* settings = nullptr;
  float layout_rate = -1.0f;
  float centre_copy_hz[kSlots] = {};
  std::uint8_t flat_copy = 0;
  const float* block_window = nullptr;  // F
  const float* crossfade = nullptr;     // X
  const float* soft_inverse = nullptr;  // Q
  std::int32_t overlap = 0;             // L, samples
  BandLayout bands[kSlots];
  float steep_weight[kSlots] = {};      // x_i
  float steep_ratio[kSlots] = {};       // r_i
  float band_limit[kSlots] = {};        // T_i of this block
  float total_limit = 0.0f;
  float stereo_strength = 1.0f;
  std::int32_t lowpass_bin = 0;         // V of this block (when the low-pass is on)
  std::int32_t half_selector = 0;
  std::int32_t clip_count[kSlots] = {};
  DynamicState working{};
  DynamicState saved{};

  // This stage's slices of the band workspace (which also holds the band
  // signals, the accumulators and the sums).
  float* band_masks = nullptr;       // 10 x kMaskBins split weights
  float* join_weights = nullptr;     // 10 x kMaskBins spectral join weights of the flat response
  float* input_spectrum_left = nullptr;   // spectra of the block's two channels
  float* input_spectrum_right = nullptr;
  float* spectrum_work = nullptr;
  float* band_outputs = nullptr;     // 10 bands x kBandSignalFloats
  float* shared_buffer_a = nullptr;
  float* shared_buffer_b = nullptr;

  float* band_signal(int half_index, int band) {
    return workspace_.band_signal_half(half_index) + (band - 1) * kBandSignalFloats;
  }
  float* band_output(int band) { return band_outputs + (band - 1) * kBandSignalFloats; }

 private:
  void reset_state(BufferState buffers);
  // One block: window tables, overlap and rate from the context, follows a
  // change of block order, then process_block(). Works on channels 0 and 1 over
  // the block length whatever `channels` and `sample_count` say. With
  // `difference` the block receives input minus result (what the stage
  // removes). A block order above 12 is reported and leaves the block untouched.
  void process(const BlockContext& context, float* block, int channels, int sample_count, bool difference);

  bool difference_ = false;
  void rebuild_layout();
  void apply_lowpass();
  void split();
  void run_band_dynamics();
  void recompute_steepness_targets();
  void join(float* block, bool difference);

  BandWorkspace workspace_;
};

}  // namespace orvalis
