#include "core/scratch_pool.h"

#include <cstddef>
#include <cstring>

#include "core/assertion_log.h"

namespace orvalis {

namespace {

constexpr std::size_t kPoolBytes = static_cast<std::size_t>(ScratchPool::max_ss) * ScratchPool::kBufferBytes;

static_assert(ScratchPool::kBufferBytes % kAlignment == 0, "every buffer must start on a cache line");

}  // namespace

ScratchPool::ScratchPool()
    : ss_(make_aligned_array<float>(static_cast<std::size_t>(max_ss) * kBufferFloats)),
      freed_slots_{},
      ss_inuse_{},
      ss_last_freed_index_(-1) {}

float* ScratchPool::claim_ss(const char*) {
  float* result = nullptr;
  if (ss_last_freed_index_ >= 0) {
    // The most recently released buffer is still warm in the cache.
    const std::int32_t index = freed_slots_[ss_last_freed_index_--];
    ss_inuse_[index] = 1;
    result = ss_.get() + static_cast<std::ptrdiff_t>(index) * kBufferFloats;
  } else {
    for (int index = 0; index < max_ss; ++index) {
      if (!ss_inuse_[index]) {
        ss_inuse_[index] = 1;
        result = ss_.get() + static_cast<std::ptrdiff_t>(index) * kBufferFloats;
        break;
      }
    }
  }
  report_assertion(result != nullptr, "claim_ss: result != NULL");
  return result;
}

void ScratchPool::release_ss(const float* buffer) {
  // Compare addresses as integers: a foreign pointer must not take part in
  // pointer arithmetic on the pool's array.
  const auto start = reinterpret_cast<std::uintptr_t>(ss_.get());
  const auto address = reinterpret_cast<std::uintptr_t>(buffer);
  std::int32_t index = -1;
  bool at_buffer_start = false;
  if (address >= start && address - start < kPoolBytes) {
    const std::uintptr_t offset = address - start;
    index = static_cast<std::int32_t>(offset / kBufferBytes);
    at_buffer_start = offset % kBufferBytes == 0;
  }

  // A failed check leaves the pool as it was: releasing anything but a lent
  // buffer's start would free a buffer its holder still uses, or push an index
  // twice so that two claims receive the same buffer.
  report_assertion(at_buffer_start, "release_ss: index >= 0 && ss[index] == s");
  if (!at_buffer_start) return;
  report_assertion(ss_inuse_[index] != 0, "release_ss: ss_inuse[index]");
  if (!ss_inuse_[index]) return;

  ss_inuse_[index] = 0;
  const std::int32_t top = ss_last_freed_index_ + 1;
  // Cannot fail while the stack holds only free, distinct indices; if it ever
  // did, the buffer stays free and is found by the scan instead.
  report_assertion(top < max_ss, "release_ss: ss_last_freed_index < max_ss");
  if (top >= max_ss) return;
  ss_last_freed_index_ = top;
  freed_slots_[top] = index;
}

void ScratchPool::reset() {
  ss_last_freed_index_ = -1;
  std::memset(ss_inuse_, 0, sizeof(ss_inuse_));
}

int ScratchPool::in_use_count() const {
  int count = 0;
  for (std::uint8_t in_use : ss_inuse_) count += in_use ? 1 : 0;
  return count;
}

}  // namespace orvalis
