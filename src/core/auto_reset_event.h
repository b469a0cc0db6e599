// A binary event that releases exactly one waiter per set and then clears itself.
//
// set() signals the event; if a thread waits, one wait() returns and the event is
// clear again; if nobody waits, the event stays signalled until the next wait()
// consumes it. Several sets before a wait count as one. There is no time-out.
//
// Threads: set(), wait() and try_wait() may be called from any thread. A set()
// orders every write its caller made before it ahead of every read the woken
// thread makes after its wait() returns (both go through the same mutex), which is
// how the worker pool hands a share's data to a worker and back.
//
// Real-time contract: set() and wait() do not allocate; wait() blocks by design.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvalis {

class AutoResetEvent {
 public:
  AutoResetEvent() = default;
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  void set();
  // Blocks until the event is signalled, then clears it.
  void wait();
  // Clears the event and returns true when it was signalled; never blocks.
  bool try_wait();
  // Number of set() calls since construction, signalled or not (for diagnostics
  // and tests: an auto-reset event cannot show two sets that arrived together).
  std::uint64_t set_count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  bool signalled_ = false;
  std::uint64_t set_count_ = 0;
};

}  // namespace orvalis
