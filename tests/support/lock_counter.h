// Counts the mutex locks taken by any thread of the test program while armed,
// so that a test can prove the block loop waits on no lock.
//
// pthread_mutex_lock (which std::mutex and the condition variables take) is
// replaced in the test programs and forwards to the C library's own. Under the
// sanitizers, which own that function, nothing is counted and counts_locks() is
// false: tests that need the count skip there.
#pragma once

#include <cstdint>

namespace orvalis::test {

bool counts_locks();

// Counts locks while alive; counts of nested scopes add up.
class LockScope {
 public:
  LockScope();
  ~LockScope();
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;

  // Locks taken since this scope began, on every thread.
  std::int64_t count() const;

 private:
  std::int64_t start_;
};

}  // namespace orvalis::test
