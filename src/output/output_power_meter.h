// Sixty-second moving average of the output power, for the MPX power display.
//
// Output samples (16-bit scale) are clamped to [-32768, 32767], squared and summed
// per chunk of 1,024 samples; the ring keeps the chunk powers of the last 60
// seconds (at most 11,250 chunks) and a running 64-bit total, so a full-scale
// signal cannot overflow it (11,250 * 1,024 * 32768^2 < 2^63).
//
// Real-time contract: the ring is allocated for its largest length at
// construction; add_sample, add_block, mean_power and reset neither allocate, lock
// nor do I/O. Written and read only by the block thread.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/block_stage.h"

namespace orvalis {

class OutputPowerMeter : public BlockStage {
 public:
  static constexpr int kChunkSamples = 1024;
  static constexpr int kMaxChunks = 11250;

  // rate (the base's field, Hz) starts at -1 until the reconfiguration writes the
  // output rate.
  OutputPowerMeter();

  // Clears the history and the chunk in progress; the window is re-derived from
  // the rate at the next completed chunk.
  void reset() override;

  void add_sample(float x);
  void add_block(const float* x, int n);
  // Mean power per sample, (16-bit scale)^2, over the filled chunks (1 when none).
  double mean_power() const;

  // Chunks in 60 seconds at rate_hz, rounded, at most kMaxChunks and at least 1
  // (so that a missing rate cannot make the ring empty).
  static std::int32_t window_chunks_for_rate(float rate_hz);

  std::int64_t total = 0;               // sum of chunk_power over the window
  std::int64_t* chunk_power = nullptr;  // kMaxChunks entries, window_chunks in use
  std::int32_t window_chunks = 0;
  std::int32_t position = 0;            // chunk written next
  std::int32_t sample_count = 0;        // samples in the chunk in progress, 0..1023
  // Sum of squares of the chunk in progress; double so that a chunk of full-scale
  // samples is summed exactly.
  double chunk_sum = 0.0;
  std::int32_t filled = 0;              // chunks in the window so far, at most window_chunks

 private:
  void close_chunk();

  AlignedArray<std::int64_t> chunk_storage_;
};

}  // namespace orvalis
