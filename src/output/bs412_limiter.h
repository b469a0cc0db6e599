// Keeps the power of the output within the BS.412 limit: averaged over any 60
// seconds, the multiplex power must not exceed the target (raw target R of the
// settings, the RMS of a sine at 19 kHz deviation, scaled by `B412Tar` at 6 dB
// per doubling).
//
// Three parts meet here:
//  - apply(), early in the chain, drives the block towards a level derived from
//    the slow state with six AgcCore limiters: a de-basser pair that takes bass
//    (or, as set, the whole signal) down first, an optional de-esser pair on a
//    pre-emphasised copy that takes highs down, and a final limiter;
//  - accumulate_output_power() (or its mono form), per output sample frame from
//    the block output stage, sums the power actually sent out (mid power plus half
//    the side power) in 64-bit chunks of 256 samples over the last minute, and
//    the energy since the last block;
//  - measure(), late in the chain, keeps a ring of those block energies over 60
//    seconds, searches the gain that keeps the coming minute within the target
//    given what went out, and scales the block by it, with a slow factor that
//    recovers while the output stays below the target.
// A change of the measuring rate or of the block rate starts both rings afresh.
//
// Real-time contract: the rings, the 24-hour history, the cores and the filter are
// allocated by the constructor (the rings for the largest rates, 64-byte
// aligned); nothing here allocates, locks or does I/O afterwards (when apply()
// cannot claim its buffers, the scratch pool records a report for the assertion
// log and the block passes through apply() untouched).
// Block thread only (the output stage runs on it too).
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/block_stage.h"
#include "core/chain_stage.h"
#include "dsp/agc_core.h"
#include "dsp/fft_filter.h"
#include "records/bs412_settings.h"

namespace orvalis {

struct BlockContext;
class SpectralCurveFilter;

class Bs412Limiter : public ChainStage {
 public:
  static constexpr int kChunkSamples = 256;
  static constexpr int kMaxOutputChunks = 90000;  // 60 s at 384 kHz
  static constexpr int kMaxBlocks = 16384;        // 60 s of hops at the highest internal rate
  static constexpr float kFullReference = 32768.0f;

  // History of the last 24 hours, four entries per second, rows:
  //  0 level factor (min), 1 output level of the minute (max), 2 measure gain
  //  (min), 3/4 final limiter gain (min/max), 5/6 de-esser ratio (min/max),
  //  7/8 de-basser ratio (min/max), 9 output peak (max). -1: no data.
  static constexpr int kHistoryRows = 10;
  static constexpr int kHistoryEntries = 345600;
  static constexpr int kCores = 6;
  enum CoreIndex : int { kFinal = 0, kPreemphPlain = 1, kPreemphNormal = 2, kPreemphEmphasised = 3,
                         kDebassWhole = 4, kDebassHigh = 5 };

  // The cores and the high-pass filter work in the given work area and FFT work
  // buffer; the filter's low band lands in the shared buffer.
  Bs412Limiter(float* work_area, void* fft_work_buffer, float* shared_buffer, const Bs412Settings* settings);

  // One block of the context's length in interleaved stereo pairs, limited in
  // place. With `preemphasis_path` the de-esser pair runs on copies through the
  // pre-emphasis filter and the final curve filter runs over the block at the
  // end; both filters must have the block's rate and order.
  void apply(const BlockContext& context, float* spectrum_scratch, float* pairs, SpectralCurveFilter& preemphasis,
             SpectralCurveFilter& final_curve);

  // The chain's entry for apply() (see core/chain_stage.h; the late half runs
  // through Bs412Measure). Both filters must have the block's rate and order;
  // without them the block passes untouched.
  struct BlockInputs {
    bool preemphasis_path = false;
    SpectralCurveFilter* preemphasis = nullptr;
    SpectralCurveFilter* final_curve = nullptr;
  };
  void configure(const BlockInputs& inputs);
  StageLayout layout() const override { return StageLayout::pairs; }
  // apply() on the pair buffer; restarts the channel order.
  void process(const BlockContext& context, StageIo& io) override;

  // reset_history(), reference := 32768, the chunk in progress and the recovery
  // state cleared.
  void reset() override;
  // Both rings emptied (their lengths re-derived at the next use), the slow state
  // back to 1.
  void reset_history();
  // The stage's order and its high-pass filter's.
  void change_order(int new_order) override;

  // One block of `count` interleaved stereo pairs (count = the context's block
  // length), scaled in place. reference_level must hold R.
  void measure(const BlockContext& context, float* pairs, int count);

  void accumulate_output_power(float left, float right);
  void accumulate_output_power_mono(float x);

  float reference_level = kFullReference;  // e: the chain sets it to R before measure()
  // Meters: slow factor, output level of the last minute relative to R, last gain.
  float slow_factor_display = 1.0f;
  float level_60s = 0.0f;
  float last_gain = 1.0f;
  // Set after each measured block, one byte per kind of MPX display (0 the
  // output power, 1 the peak levels); a display reads and clears its byte.
  std::uint8_t display_updated[2] = {};

  // Output power of the last minute: 64-bit sums of 256 samples.
  std::int64_t output_total = 0;
  std::int32_t output_chunks = -1;
  std::int32_t output_index = 0;
  std::int32_t chunk_count = 0;
  float chunk_sum = 0.0f;
  float pending_energy = 0.0f;  // output energy since the last measure()

  // Block energies of the last minute.
  std::int32_t blocks = -1;
  std::int32_t block_index = 0;

  // Written by configure() or the owner before each apply().
  bool preemphasis_path = false;

  // One history value (see kHistoryRows); the row being filled is history_index.
  // An entry never begun reads -1.
  float history(int row, int entry) const {
    return entry < history_begun_ ? history_.get()[static_cast<std::size_t>(row) * kHistoryEntries + entry] : -1.0f;
  }
  std::int32_t history_index = 0;
  float history_count = 0.0f;  // hop samples counted towards the next entry

  AgcCore& core(int index) { return *cores_[index]; }

  // Slow state.
  float slow_factor = 1.0f;     // t
  float gain_memory = 1.0f;     // m
  float release = 1.0f;         // K
  float recovery = 0.0f;        // Q

 private:
  void add_power(float p);
  float* history_row(int row) { return history_.get() + static_cast<std::size_t>(row) * kHistoryEntries; }
  void record_history(float level_factor, float final_gain);
  // De-basser and de-esser parts of apply(), on buffers apply() has claimed.
  void debass(const BlockContext& context, float* spectrum_scratch, float* pairs, int n, float* whole,
              float* high_limited, float* high);
  void deess(const BlockContext& context, float* spectrum_scratch, float* pairs, int n, std::int32_t level,
             SpectralCurveFilter& preemphasis, float* limited, float* normal, float* emphasised_limited,
             float* emphasised_copy, float* incoming);

  const Bs412Settings* settings_;
  float reset_rate_ = -1.0f;        // measuring rate seen at the last reset
  float reset_block_rate_ = -1.0f;  // block rate seen at the last reset
  float block_rate_ = 0.0f;
  std::int32_t hop_ = 0;
  AlignedArray<std::int64_t> output_ring_;
  AlignedArray<float> block_ring_;
  // Zero-filled at construction and written only entry by entry as the history
  // moves on, so that its untouched pages cost nothing; entries [0, history_begun_)
  // have been begun.
  AlignedArray<float> history_;
  std::int32_t history_begun_ = 0;
  AlignedObject<AgcCore> cores_[kCores];
  AlignedObject<FftFilter> highpass_;
  float debass_ratio_ = 1.0f;
  SpectralCurveFilter* preemphasis_filter_ = nullptr;
  SpectralCurveFilter* final_curve_filter_ = nullptr;  // I: the de-basser's ratio at the middle of the last block
};

}  // namespace orvalis
