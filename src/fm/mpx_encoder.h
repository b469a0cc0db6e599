// Everything the FM multiplex carries besides the programme audio, per block at
// the composite rate: the 19 kHz pilot, the 38 kHz stereo subcarrier and its
// quadrature twin, RDS on 57 kHz and the SCA subcarriers. The carriers come from
// the RdsEncoder's pilot-locked clock, so pilot, stereo subcarrier and RDS keep
// one phase from block to block. The arrays published by encode_block() are what
// the composite assembly (compose_output), the composite clipper and the output
// path multiply with and add to the processed audio.
//
// Block framing: index k of every array is sample k of the composite block; the
// first V samples repeat the last V of the previous block, the N - V after them
// are new. The *_previous arrays hold what the same index held one block earlier.
//
// Real-time contract: the constructor allocates everything (64-byte aligned);
// encode_block(), compose_output() and filter_single_sideband() neither allocate,
// lock nor do I/O. encode_block() and compose_output() run on the engine thread;
// filter_single_sideband() types 1 and 2 may run at the same time on two threads
// (disjoint halves, separate FFT buffers), once the half-block weighting has been
// built for the current rate, type and length (prepare_half_weighting()).
// The plans of fft_orders() must be made before the first block.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/block_stage.h"
#include "core/chain_stage.h"

namespace orvalis {

struct BlockContext;
class FftFilter;
class RdsEncoder;

class MpxEncoder : public ChainStage {
 public:
  static constexpr int kArrayLength = 16384;    // largest composite block
  static constexpr int kSpectrumFloats = 16448;  // one packed spectrum of the largest block, with room
  static constexpr int kEdgeRampCapacity = 256;

  // fft_work_buffer: the engine's FFT work area (largest_work_size() bytes), used
  // by the whole-block and second-half sideband filters and the Hilbert form.
  explicit MpxEncoder(void* fft_work_buffer);
  ~MpxEncoder() override;

  void reset() override {}

  // with_settings: also the single-sideband and multipath options to their
  // defaults. Always: clears vorudorad_on and composite_clipper_on, the carrier
  // state and all ten arrays, and restarts the RDS low-pass; `fresh` (the
  // constructor's call) leaves the untouched arrays as allocated.
  void clear_state(bool with_settings, BufferState buffers = BufferState::used);

  void set_block_order(int block_order) { set_order(block_order); }

  // The FFT orders encode_block() transforms at (bit k: order k): the frames
  // of the RDS low-pass while RDS runs. The engine plans them before the first
  // block; the sideband and Hilbert forms belong to the composite clipper's
  // orders.
  std::uint32_t fft_orders(bool rds_runs) const;

  // One block of carriers and subcarrier sum. `composite`: order, overlap V, rate
  // and window table of the composite block; `sca`: the N - V new SCA samples.
  void encode_block(const BlockContext& composite, RdsEncoder& rds, const float* sca);

  // The chain's entry (see core/chain_stage.h): encode_block() with the
  // composite block's context, the RDS encoder given by configure() and the new
  // SCA samples in io.block (channel 0). Without an RDS encoder nothing runs.
  struct BlockInputs {
    RdsEncoder* rds = nullptr;
  };
  void configure(const BlockInputs& inputs) { rds_ = inputs.rds; }
  void process(const BlockContext& context, StageIo& io) override;

  // Composes block_length * composite_factor samples in place into `left` (and
  // `right` in the mono form): audio sum, stereo subcarrier and subcarrier sum,
  // crossfaded with the previous block over the last composite_factor *
  // crossfade_length samples. `simple`: a test tone runs (no sideband filtering).
  void compose_output(float* left, float* right, int block_length, int crossfade_length, int composite_factor,
                      bool simple, bool halve_crossfade);

  // Removes the upper sideband of the 38 kHz signal and doubles the lower one.
  // type 3: `length` samples; type 1: the first length / 2; type 2: the second
  // half (at buffer + length / 2), with the half-block weighting of the last
  // type-1 call or prepare_half_weighting().
  void filter_single_sideband(int type, float* buffer, int length);
  // Builds the half-block weighting for halves of half_length samples at the
  // current rate and ssb_type, unless it is current. Run before a type-2 call can
  // meet a changed rate, type or length.
  void prepare_half_weighting(int half_length);
  // The single-sideband filter's weights for `length` bins of a block at
  // `rate_hz` and sideband filter `type`: the lower sideband doubled, the
  // upper one removed, with ramps around the subcarrier (1 elsewhere); every
  // write stays within the `length` floats of `table`.
  static void fill_sideband_weights(float* table, int length, float rate_hz, int type);

  // The composite clipper's multiplex of one share of left4/right4 (four times
  // the audio rate, block of n audio samples), written into left4. half 1 and 2
  // are the two halves of the block with the edge-blended rows (they may run
  // at the same time on two threads), half 3 the whole block with the plain
  // rows. Single-sideband forms apply when ssb_on and composite_clipper_on are
  // both set; prepare_half_weighting(factor * n / 2) must have run before a
  // half-2 call can meet a changed weighting.
  void compose_composite(int half, float* left4, float* right4, int n, int factor);

  // Composite rate of the last block, Hz.
  float rate = 0.0f;

  // Single-sideband and multipath options of the composite clipper.
  bool ssb_on = false;
  bool multipath_on = false;
  float multipath_level = 2.0f;
  std::int32_t ssb_type = 3;  // 1 standard, 2 optimal, 3 steep optimal, 4 Hilbert

  // Per-block inputs, written by the engine before encode_block().
  float pilot_level = 9.0f;  // percent
  float rds_level = 4.5f;    // percent
  std::uint8_t vorudorad_on = 0;
  std::uint8_t stereo_on = 0;
  std::uint8_t rds_on = 0;
  std::uint8_t composite_clipper_on = 0;
  std::uint8_t stereo_composite_on = 0;

  float* subcarrier_sum = nullptr;
  float* subcarrier_sum_windowed = nullptr;
  float* subcarrier_sum_faded = nullptr;
  float* stereo_carrier = nullptr;
  float* stereo_carrier_faded = nullptr;
  float* quadrature_carrier = nullptr;
  float* quadrature_carrier_faded = nullptr;
  float* subcarrier_sum_previous = nullptr;
  float* stereo_carrier_previous = nullptr;
  float* quadrature_carrier_previous = nullptr;

  // Carrier state, one sample ahead of the arrays.
  float pilot_sin = 0.0f;
  float stereo_sin = 0.0f;
  float stereo_cos = 0.0f;
  float rds_carrier = 0.0f;
  float rds_baseband = 0.0f;

  std::int32_t edge_ramp_length = -1;
  std::int32_t edge_ramp_offset = -1;
  float* edge_ramp = nullptr;

  FftFilter& rds_lowpass() { return *rds_lowpass_; }

 private:
  struct WeightingKey {
    float rate = -1.0f;
    std::int32_t type = -1;
    std::int32_t length = -1;
  };
  void build_weighting(float* table, WeightingKey& key, int length);
  void apply_weighting(float* signal, int length, int order, const float* table, float* spectrum, void* work);
  void blend_edges(int n);
  void compose_hilbert_terms(const float* left, const float* right, int length);

  RdsEncoder* rds_ = nullptr;
  void* fft_work_buffer_ = nullptr;
  void* half_fft_work_ = nullptr;  // the first half's own FFT work area
  AlignedArray<float> arrays_;
  AlignedArray<float> spectra_;  // two Hilbert spectra, then the two sideband FFT outputs
  float* hilbert_left_ = nullptr;
  float* hilbert_right_ = nullptr;
  float* sideband_spectrum_ = nullptr;
  float* half_sideband_spectrum_ = nullptr;
  AlignedArray<float> composite_hilbert_;  // the second half's two Hilbert spectra
  AlignedArray<float> weighting_whole_;
  AlignedArray<float> weighting_half_;
  WeightingKey whole_key_;
  WeightingKey half_key_;
  AlignedArray<float> edge_ramp_storage_;
  AlignedArray<float> filter_work_area_;
  void* filter_fft_work_ = nullptr;
  AlignedObject<FftFilter> rds_lowpass_;
};

}  // namespace orvalis
