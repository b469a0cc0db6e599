/*
 * Hands out zeroed, aligned memory that must go back through free_aligned.
 */
#include "engine/aligned_memory.h"

#include <cstdlib>
#include <cstring>

namespace orvalis {

void* allocate_aligned(std::size_t bytes) {
  // aligned_alloc wants a multiple of the alignment; zero bytes still get one unit.
  std::size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  if (rounded == 0) rounded = kAlignment;
  void* memory = std::aligned_alloc(kAlignment, rounded);
  if (!memory) throw std::bad_alloc();
  std::memset(memory, 0, rounded);
  return memory;
}

void free_aligned(void* memory) noexcept { std::free(memory); }

}  // namespace orvalis
