#include "core/aligned_memory.h"

#include <cstdint>
#include <cstdlib>

namespace orvalis {

// calloc gives zero-filled memory without touching it when it maps fresh pages
// (large blocks), so big, mostly idle buffers such as the monitor rings cost no
// start-up time. The block is over-allocated by one alignment unit; the address
// calloc returned is kept just below the aligned pointer.
void* allocate_aligned(std::size_t bytes) {
  const std::size_t total = bytes + kAlignment + sizeof(void*);
  if (total < bytes) throw std::bad_alloc();
  void* raw = std::calloc(1, total);
  if (!raw) throw std::bad_alloc();
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  const std::uintptr_t aligned = (start + kAlignment - 1) & ~static_cast<std::uintptr_t>(kAlignment - 1);
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return reinterpret_cast<void*>(aligned);
}

void free_aligned(void* memory) noexcept {
  if (memory) std::free(static_cast<void**>(memory)[-1]);
}

}  // namespace orvalis
