/*
 * Keeps a copy of a block across a wrapped stage and subtracts the stage's output from it. The
 * `saved` pointer is the whole handshake: begin() sets it, end() consumes it, and while it is null
 * end() leaves the block alone. Both calls work out the copied region from the same fields, so
 * these must not change in between.
 */
#include "dsp/difference_monitor.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/scratch_pool.h"

namespace orvalis {

DifferenceMonitor::~DifferenceMonitor() {
  if (saved != nullptr && pool != nullptr) pool->release_ss(saved);
}

void DifferenceMonitor::start_block(ScratchPool* scratch_pool, int samples_per_channel, int channels) {
  pool = scratch_pool;
  block_length = samples_per_channel;
  channel_count = channels;
  saved = nullptr;
}

// A negative length becomes 0 here; converted to std::size_t in begin(), it would turn into a huge
// byte count.
int DifferenceMonitor::clamped_length() const { return std::clamp<int>(block_length, 0, kPlanarStride); }

int DifferenceMonitor::clamped_channels() const { return std::clamp<int>(channel_count, 0, kMaxPlanarChannels); }

void DifferenceMonitor::begin(const float* block, bool active) {
  if (!active || saved != nullptr || pool == nullptr) return;
  // A failed claim is reported by the pool; without a copy the stage is heard
  // normally for this block.
  saved = pool->claim_ss("DIFF_MUS");
  if (saved == nullptr) return;
  const std::size_t bytes = static_cast<std::size_t>(clamped_length()) * sizeof(float);
  for (int c = 0; c < clamped_channels(); ++c) {
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(c) * kPlanarStride;
    std::memcpy(saved + offset, block + offset, bytes);
  }
}

void DifferenceMonitor::end(float* block, float gain) {
  if (saved == nullptr) return;
  const int length = clamped_length();
  for (int c = 0; c < clamped_channels(); ++c) {
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(c) * kPlanarStride;
    const float* __restrict input = saved + offset;
    float* __restrict output = block + offset;
    // Gain on the saved input first, then the subtraction, in single precision.
    for (int i = 0; i < length; ++i) output[i] = input[i] * gain - output[i];
  }
  // Clearing the pointer with the release lets the next begin() claim again and keeps the
  // destructor from releasing the buffer twice.
  float* held = saved;
  saved = nullptr;
  if (pool != nullptr) pool->release_ss(held);
}

}  // namespace orvalis
