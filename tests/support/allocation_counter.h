// Counts heap allocations made by any thread of the test program while armed,
// so that a test can prove the block loop allocates nothing.
//
// The C allocation functions (malloc, calloc, realloc, posix_memalign,
// aligned_alloc, memalign) are replaced in the test programs and forward to the C
// library's own; operator new and FFTW allocate through them. Under the
// sanitizers, which own these functions, nothing is counted and
// counts_allocations() is false: tests that need the count skip there.
#pragma once

#include <cstdint>

namespace orvalis::test {

bool counts_allocations();

// Counts allocations while alive; counts of nested scopes add up.
class AllocationScope {
 public:
  AllocationScope();
  ~AllocationScope();
  AllocationScope(const AllocationScope&) = delete;
  AllocationScope& operator=(const AllocationScope&) = delete;

  // Allocations since this scope began, on every thread: heap allocations and the
  // aligned blocks, which come from mappings of their own.
  std::int64_t count() const;

 private:
  std::int64_t start_;
  std::int64_t aligned_start_;
};

}  // namespace orvalis::test
