// Temporary sample buffers lent to the stages for the duration of one call.
//
// 32 buffers of 66,688 floats (266,752 bytes), 64-byte aligned. claim_ss hands out
// the most recently released buffer first, else the first free one; the chain
// resets the whole pool at the start of every block, so a forgotten release is
// reclaimed there. Buffers are never cleared: every user writes before it reads.
//
// Only the thread that runs the chain claims and releases; the pool has no lock.
// Misuse (more than 32 claims, a foreign pointer, a double release) is reported to
// the assertion log and never lends one buffer to two holders.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"

namespace orvalis {

class ScratchPool {
 public:
  static constexpr int max_ss = 32;
  static constexpr int kBufferFloats = 66688;
  static constexpr int kBufferBytes = kBufferFloats * 4;

  ScratchPool();

  // `name` labels the claim for the reader of the calling code and is not used.
  // Returns null (after a report) when all 32 buffers are lent.
  float* claim_ss(const char* name);
  void release_ss(const float* buffer);
  void reset();

  int in_use_count() const;

 private:
  AlignedArray<float> ss_;
  std::int32_t freed_slots_[max_ss];
  std::uint8_t ss_inuse_[max_ss];
  std::int32_t ss_last_freed_index_;
};

}  // namespace orvalis
