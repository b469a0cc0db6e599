// FM hiss filter: removes the hiss that FM stereo reception adds to the
// difference (L - R) signal.
//
// The filter works on 1024-point spectra of the stereo pair. In every bin it
// compares the mean of the two channel magnitudes with the magnitude of their
// average: the gap tells how much of the bin is anti-phase (uncorrelated)
// content. An ordered statistic of that estimate across the bins, and a history
// of it across frames, give a hiss level; each bin then loses a component that
// is opposite in the two channels and no larger than the estimated hiss.
// Correlated (mono-like) content is left alone: for identical channels the
// removal vectors are equal, their common part is all of them, nothing goes.
//
// Two block paths:
//  - block orders below 10: the whole block is one frame, without window or
//    overlap, transformed, reduced and transformed back;
//  - block orders 10 and up: a continuous stream of 1024-point frames with a hop
//    of 512 pairs and a linear fade ramp. Each block is fed whole and then its
//    first 2048 floats once more; the stream's latency is exactly those 2048
//    floats, so every block position receives the processed value of the same
//    position (no net delay). The input is un-windowed on the way in
//    (soft_inverse_pairs) and re-windowed on the way out (soft_window_pairs).
//    In the filter's first stream block the first 1024 pairs come out near
//    silent: the first two hops are swallowed by the start-up of the rings.
//
// Sample values are in any unit; the estimates scale with them.
//
// Ownership: the work area, FFT work buffer, difference buffer and settings
// record belong to the chain/engine and must outlive the filter; the filter
// owns its rings, spectra, history and work arrays (one 64-byte aligned block).
//
// Real-time contract: everything is allocated by the constructor. process()
// runs on the block thread only, allocates nothing, locks nothing and does no
// I/O (a scratch pool with no buffer to lend only records a report for the
// assertion log, and the block passes unchanged). The work area is used only inside a call. The
// published sums and `updated` are plain values, read later on the same thread
// (output meters) or by the display entry, which clears `updated`.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "records/fm_hiss_settings.h"

namespace orvalis {

struct BlockContext;

// Stable ascending sort of values[0 .. count - 1] (merge sort through
// `scratch`, which holds at least `count` floats). Nothing happens below 2.
void merge_sort_floats(float* values, float* scratch, int count);

// The element that merge_sort_floats would leave at `rank` (0 .. count - 1),
// bit for bit, found by selection rather than by a full sort. `values` holds a
// copy of `original` and is reordered; `scratch` holds at least `count` floats.
// Equal values differ only as +0 and -0: the stable order then decides, so
// `original` (unchanged, in its first order) picks which zero. With a NaN there
// is no consistent order to select by, and the values are sorted as before.
float value_at_rank(float* values, const float* original, float* scratch, int count, int rank);

class FmHissFilter final : public ChainStage {
 public:
  // Frames of the stream path: 2^10 points, hop 512 pairs.
  static constexpr int kStreamOrder = 10;
  static constexpr int kMaxFrameSize = 1 << kStreamOrder;
  // Floats of stream latency (2N): how far the block is fed a second time.
  static constexpr int kStreamLatencyFloats = 2 * kMaxFrameSize;
  // Frames of history kept at most.
  static constexpr int kMaxHistoryFrames = 1023;

  // work_area / fft_work_buffer: the chain's main work area and its FFT work
  // buffer; difference_buffer: the chain's block-sized shared buffer (receives
  // the processed block in the short-block difference path). Sets order 10.
  FmHissFilter(float* work_area, void* fft_work_buffer, float* difference_buffer,
               const FmHissSettings* settings_record);
  ~FmHissFilter() override = default;

  // Forgets the signal: the stream's rings, carried hop and overlap, the level
  // history, the floor rule and the published sums start again as after
  // construction (order 10, first fill passed through).
  void reset() override;

  // The chain's entry: see core/chain_stage.h.
  struct BlockInputs {
    bool difference = false;  // output only what the filter removes
  };
  void configure(const BlockInputs& inputs) { difference_ = inputs.difference; }
  StageLayout layout() const override { return StageLayout::pairs; }
  // Orders below 10 frame the whole block; from 10 on the stream runs at order 10.
  void prepare(const BlockContext& context) override;
  // The pair buffer, which it may swap for another pool buffer; restarts the
  // channel order.
  void process(const BlockContext& context, StageIo& io) override;
  // The frame operation of the base's frame driver: process_frame().
  void feed_pairs() override;
  using BlockStage::process_frame;

  // Frame geometry of order `new_order` (N = 2^order, hop N/2, feed N floats,
  // ring N + 2 floats) and restart of the history, the floor rule and the
  // smoothed level; rebuilds the linear fade ramp for N <= 1024. The rings'
  // one-time clearing is not repeated.
  void change_order(int new_order) override;

  // Short-block path: the N = 2^order pairs of `block` as one frame. The first
  // `pairs` pairs receive the result (processed, or block - processed with
  // `difference`).
  void analyse_frame(float* spectrum_scratch, float* block, int pairs, bool difference);
  // One stream frame: forward_frame, reduce_frame, inverse_overlap_add into the
  // ring.
  void process_frame();
  // Builds one frame from the carried hop (older N/2 pairs) and `input` (newer
  // N/2 pairs) with mean removal and the fade ramp, and writes its spectrum as
  // four floats per bin (Re L, Im L, Re R, Im R) for bins 0 .. N/2 (+1, zero).
  void forward_frame(float* carried, float* packed_spectrum);
  // The spectral reduction of bins 0 .. N/2 - 1 of a packed two-channel
  // spectrum; publishes the sums and sets `updated`.
  void reduce_frame(float* packed_spectrum);

  const FmHissSettings* settings;
  float* difference_buffer;

  float* spectrum = nullptr;          // 4096 floats: the stream frame's packed spectrum
  float* carried_hop = nullptr;       // 1024 floats: the previous hop's pairs
  float* overlap_carry = nullptr;     // 2048 floats: second half of the previous inverse frame
  float* ordered_estimate = nullptr;  // 4096 floats: sorted incoherent estimate
  float* ordered_weighted = nullptr;  // 4096 floats: sorted weighted estimate
  float* level_history = nullptr;     // 1024 floats: frame levels q1, newest first

  float smoothed_level = 0.0f;        // running smooth of the frame threshold
  std::uint8_t history_armed = 1;     // floor rule: armed flag
  std::int32_t armed_frames = 0;      // floor rule: frames since arming
  std::int32_t event_window = 0;      // floor rule: frames in which a burst starts a hold
  std::int32_t floor_hold = 0;        // floor rule: frames the weighted floor stays 0

  // Published at the end of every frame (magnitudes in sample units, summed over
  // the frame's bins): removed, input, and |L| + |R| - |L + R|.
  float removed_magnitude = 0.0f;
  float input_magnitude = 0.0f;
  float incoherence = 0.0f;
  std::uint8_t updated = 0;           // set per frame; the display reads and clears it

 private:
  void reset_state(BufferState buffers);
  // The per-block entry. `block` is the address of the chain's pointer to the
  // interleaved stereo block (2 * 2^block_order floats); in the stream path the
  // block's pool buffer may be released and the pointer replaced by another
  // buffer of the context's scratch pool. spectrum_scratch: at least
  // 2 * 2^block_order + 8 floats, used by the short-block path. `unused` is not
  // read (the chain passes 10). With `difference` only what the filter removes
  // is output (block - processed).
  void process(const BlockContext& context, float* spectrum_scratch, int unused, float** block, bool difference);

  bool difference_ = false;
  // Frame-step work arrays (per-bin A, B, C, the history copy, sort scratch).
  float* average_ = nullptr;
  float* incoherent_ = nullptr;
  float* weighted_ = nullptr;
  float* history_copy_ = nullptr;
  float* sort_scratch_ = nullptr;

  AlignedArray<float> storage_;
};

}  // namespace orvalis
