/*
 * Tallies heap calls in one process-wide counter that only moves while a scope is armed. Each
 * scope remembers the counter and the aligned-block count at its start, and count() returns the
 * growth of both. The C replacements note the call first, then forward it; free is not replaced,
 * since the blocks still come from the C library's heap.
 */
#include "support/allocation_counter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "core/aligned_memory.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVALIS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVALIS_SANITIZED 1
#endif
#endif

namespace {

// A depth, not a flag: when an inner scope ends, 2 drops to 1 and the outer one keeps counting.
std::atomic<int> armed{0};
std::atomic<std::int64_t> allocations{0};

// Runs inside malloc, so it must never allocate itself or it would recurse.
inline void note_allocation() {
  if (armed.load(std::memory_order_relaxed) > 0) allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

namespace orvalis::test {

bool counts_allocations() {
#ifdef ORVALIS_SANITIZED
  return false;
#else
  return true;
#endif
}

AllocationScope::AllocationScope() : start_(allocations.load()), aligned_start_(aligned_allocation_count()) {
  armed.fetch_add(1);
}
AllocationScope::~AllocationScope() { armed.fetch_sub(1); }
std::int64_t AllocationScope::count() const {
  return allocations.load() - start_ + aligned_allocation_count() - aligned_start_;
}

}  // namespace orvalis::test

#ifndef ORVALIS_SANITIZED
// The C library's own entry points, which these replacements forward to.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t size) {
  note_allocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  note_allocation();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
  // Counts one per call, even if the block is resized in place.
  note_allocation();
  return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  note_allocation();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  note_allocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** pointer, std::size_t alignment, std::size_t size) {
  note_allocation();
  // Alignment 24 fails: 24 & 23 is 16. Errors are returned, leaving *pointer untouched.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr && size != 0) return ENOMEM;
  *pointer = p;
  return 0;
}
}
#endif
