// Keeps the power of the output within the BS.412 limit: averaged over any 60
// seconds, the multiplex power must not exceed the target (raw target R of the
// settings, the RMS of a sine at 19 kHz deviation, scaled by `B412Tar` at 6 dB
// per doubling).
//
// Two halves meet here:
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
// Real-time contract: the rings are allocated by the constructor for the largest
// rates (64-byte aligned); nothing here allocates, locks or does I/O afterwards.
// Block thread only (the output stage runs on it too).
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/block_stage.h"
#include "records/bs412_settings.h"

namespace orvalis {

struct BlockContext;

class Bs412Limiter : public BlockStage {
 public:
  static constexpr int kChunkSamples = 256;
  static constexpr int kMaxOutputChunks = 90000;  // 60 s at 384 kHz
  static constexpr int kMaxBlocks = 16384;        // 60 s of hops at the highest internal rate
  static constexpr float kFullReference = 32768.0f;

  explicit Bs412Limiter(const Bs412Settings* settings);

  // reset_history(), reference := 32768, the chunk in progress and the recovery
  // state cleared.
  void reset() override;
  // Both rings emptied (their lengths re-derived at the next use), the slow state
  // back to 1.
  void reset_history();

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

  // Slow state.
  float slow_factor = 1.0f;     // t
  float gain_memory = 1.0f;     // m
  float release = 1.0f;         // K
  float recovery = 0.0f;        // Q

 private:
  void add_power(float p);

  const Bs412Settings* settings_;
  float reset_rate_ = -1.0f;        // measuring rate seen at the last reset
  float reset_block_rate_ = -1.0f;  // block rate seen at the last reset
  float block_rate_ = 0.0f;
  AlignedArray<std::int64_t> output_ring_;
  AlignedArray<float> block_ring_;
};

}  // namespace orvalis
