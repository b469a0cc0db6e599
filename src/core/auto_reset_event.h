// A binary event that releases exactly one waiter per set and then clears itself.
//
// set() signals the event; if a thread waits, one wait() returns and the event is
// clear again; if nobody waits, the event stays signalled until the next wait()
// consumes it. Several sets before a wait count as one. There is no time-out.
//
// A waiter may first spin for a bounded time (wait_spinning): it watches the
// signal with a pause instruction between looks and takes it without sleeping
// when it comes within the spin, which saves the sleeping thread's wake-up (a
// futex wake and a trip through the scheduler, tens of microseconds on a loaded
// machine) where the set is expected soon. When the spin runs out the waiter
// blocks exactly as wait() does, so a waiter never burns a core for longer than
// its spin.
//
// Threads: set(), wait(), wait_spinning() and try_wait() may be called from any
// thread. A set() orders every write its caller made before it ahead of every read
// the woken thread makes after its wait returns (the signal is taken under the
// same mutex it is given under, also by a spinning waiter), which is how the
// worker pool hands a share's data to a worker and back. For the same reason a
// waiter that returns may destroy the event at once: the setter touches nothing
// after it releases the mutex.
//
// Real-time contract: set() and the waits do not allocate; the waits block by
// design.
#pragma once

#include <atomic>
#include <chrono>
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
  // Watches for the signal for up to `spin` without sleeping, then blocks as
  // wait() does. Clears the event before it returns. With `offer_core` the spin,
  // after its first few microseconds, also yields the processor between looks, so
  // that spinning threads in excess of free cores do not keep others off them.
  void wait_spinning(std::chrono::nanoseconds spin, bool offer_core);
  // Clears the event and returns true when it was signalled; never blocks.
  bool try_wait();
  // Number of set() calls since construction, signalled or not (for diagnostics
  // and tests: an auto-reset event cannot show two sets that arrived together).
  std::uint64_t set_count() const;
  // Number of waits that found no signal and went to sleep (a spin that caught
  // its signal is not one); for diagnostics and tests.
  std::uint64_t blocked_wait_count() const;

 private:
  // Takes the signal when it is there and the mutex is free at once; never blocks.
  bool try_take_while_spinning();

  mutable std::mutex mutex_;
  std::condition_variable condition_;
  // Written under the mutex only; atomic so that a spinning waiter may look at it
  // without the mutex before it tries to take it.
  std::atomic<bool> signalled_{false};
  std::uint64_t set_count_ = 0;
  std::uint64_t blocked_wait_count_ = 0;
};

}  // namespace orvalis
