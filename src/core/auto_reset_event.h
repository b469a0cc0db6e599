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
// The signal and the count of sleeping waiters share one atomic word. While
// nobody sleeps, a set and a spinning waiter's take are one compare-and-swap
// each on that word: no mutex, no condition variable, so a hand-over between
// two threads that both look costs a cache line's trip and nothing more (the
// worker pool makes hundreds of them per block). A waiter goes to sleep only
// under the mutex, counted in the word; a set that finds a sleeper gives its
// signal under the same mutex and notifies.
//
// Threads: set(), wait(), wait_spinning() and try_wait() may be called from any
// thread. A set() orders every write its caller made before it ahead of every read
// the woken thread makes after its wait returns (the set publishes the signal with
// release, the wait takes it with acquire), which is how the worker pool hands a
// share's data to a worker and back. A waiter that returns may destroy the event
// at once, provided no other set is still on its way: a set touches nothing after
// the compare-and-swap that gives the signal to a waiter who does not sleep, and
// one that wakes a sleeper gives it under the mutex, which the sleeper needs
// before it returns; a spinning waiter never takes a signal while another
// waiter sleeps.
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
  // The word's signal bit; each waiter asleep (or on its way to sleep) on the
  // condition variable adds kSleeper.
  static constexpr std::uint32_t kSignalled = 1;
  static constexpr std::uint32_t kSleeper = 2;

  // Takes the signal when it is there and nobody sleeps; never blocks.
  bool try_take_while_spinning();
  // wait() after its look found nothing to take at once.
  void sleep_until_signalled();

  // What a set and a spinning take touch, on a line of its own.
  alignas(64) std::atomic<std::uint32_t> state_{0};
  std::atomic<std::uint64_t> set_count_{0};
  alignas(64) std::mutex mutex_;
  std::condition_variable condition_;
  std::atomic<std::uint64_t> blocked_wait_count_{0};
};

}  // namespace orvalis
