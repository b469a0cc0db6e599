#include "core/auto_reset_event.h"

#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace orvalis {

namespace {

// One pause between two looks at the signal: it lets the other hyper-thread of
// the core run and keeps the look from flooding the memory system.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  __asm__ volatile("yield");
#endif
}

// Looks between two readings of the clock: a reading costs about as much as a few
// dozen pauses, and the spin's end need not be exact to a microsecond.
constexpr int kLooksPerClockReading = 16;

// Rounds of looks (a few microseconds) before a spin that offers its core yields
// between rounds.
constexpr int kPauseOnlyRounds = 8;

// Rounds from one yield to the next. A yield is a system call (about 1.2 us
// on a virtual machine), during which a set goes unseen: yielding after every
// round of about half a microsecond's looks kept the spinning thread inside a
// yield most of the time. Every fourth round still offers the core every few
// microseconds.
constexpr int kRoundsPerYield = 4;

}  // namespace

void AutoResetEvent::set() {
  // Counted first: once the signal is given, the waiter may destroy the event.
  set_count_.fetch_add(1, std::memory_order_relaxed);
  std::uint32_t state = state_.load(std::memory_order_relaxed);
  while (state < kSleeper) {
    // Nobody sleeps: the signal goes straight into the word (again, when it is
    // there already, so that this set's writes travel with it too).
    if (state_.compare_exchange_weak(state, state | kSignalled, std::memory_order_release,
                                     std::memory_order_relaxed)) {
      return;
    }
  }
  // A waiter sleeps or is about to: the signal is given under the mutex it
  // sleeps under, and the mutex is the last thing this set touches; the
  // sleeper cannot return before it has the mutex back.
  std::lock_guard<std::mutex> lock(mutex_);
  state_.fetch_or(kSignalled, std::memory_order_release);
  condition_.notify_one();  // one waiter at most is released per set
}

void AutoResetEvent::wait() {
  if (try_take_while_spinning()) return;
  sleep_until_signalled();
}

void AutoResetEvent::sleep_until_signalled() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counted in the word before the last look, under the mutex: a set that
  // comes after the look finds the sleeper and notifies under this mutex,
  // which the condition variable's wait releases only once it sleeps.
  std::uint32_t state = state_.fetch_add(kSleeper, std::memory_order_relaxed) + kSleeper;
  bool counted = false;
  for (;;) {
    if ((state & kSignalled) != 0) {
      if (state_.compare_exchange_weak(state, state - kSignalled - kSleeper, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        return;
      }
      continue;  // the word changed under the look: look again
    }
    if (!counted) {
      blocked_wait_count_.fetch_add(1, std::memory_order_relaxed);
      counted = true;
    }
    condition_.wait(lock);
    state = state_.load(std::memory_order_relaxed);
  }
}

void AutoResetEvent::wait_spinning(std::chrono::nanoseconds spin, bool offer_core) {
  if (spin.count() > 0) {
    const auto end = std::chrono::steady_clock::now() + spin;
    for (int round = 0;; ++round) {
      for (int look = 0; look < kLooksPerClockReading; ++look) {
        if (try_take_while_spinning()) return;
        spin_pause();
      }
      if (std::chrono::steady_clock::now() >= end) break;
      if (offer_core && round >= kPauseOnlyRounds && round % kRoundsPerYield == 0) std::this_thread::yield();
    }
  }
  wait();
}

bool AutoResetEvent::try_take_while_spinning() {
  // Only the plain signal, with nobody asleep: a signal given to a sleeper is
  // taken under the mutex, after the set that gave it has let go of it.
  if (state_.load(std::memory_order_relaxed) != kSignalled) return false;
  std::uint32_t expected = kSignalled;
  return state_.compare_exchange_strong(expected, 0, std::memory_order_acquire, std::memory_order_relaxed);
}

bool AutoResetEvent::try_wait() {
  std::uint32_t state = state_.load(std::memory_order_relaxed);
  while ((state & kSignalled) != 0) {
    if (state_.compare_exchange_weak(state, state & ~kSignalled, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

std::uint64_t AutoResetEvent::set_count() const { return set_count_.load(std::memory_order_relaxed); }

std::uint64_t AutoResetEvent::blocked_wait_count() const {
  return blocked_wait_count_.load(std::memory_order_relaxed);
}

}  // namespace orvalis
