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
// between two rounds.
constexpr int kPauseOnlyRounds = 8;

}  // namespace

void AutoResetEvent::set() {
  // Signalling under the lock: a waiter that returns may destroy the event at
  // once, so neither the flag nor the condition variable may be touched after the
  // mutex is released. A spinning waiter takes the signal under the same mutex.
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_.store(true, std::memory_order_relaxed);
  ++set_count_;
  condition_.notify_one();  // one waiter at most is released per set
}

void AutoResetEvent::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (signalled_.load(std::memory_order_relaxed)) {
    signalled_.store(false, std::memory_order_relaxed);
    return;
  }
  ++blocked_wait_count_;
  condition_.wait(lock, [this] { return signalled_.load(std::memory_order_relaxed); });
  signalled_.store(false, std::memory_order_relaxed);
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
      if (offer_core && round >= kPauseOnlyRounds) std::this_thread::yield();
    }
  }
  wait();
}

bool AutoResetEvent::try_take_while_spinning() {
  if (!signalled_.load(std::memory_order_relaxed)) return false;
  // The setter still holds the mutex for a moment after it signals. Blocking on
  // the mutex here would put this thread to sleep and cost the very wake-up the
  // spin saves; the next look tries again.
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || !signalled_.load(std::memory_order_relaxed)) return false;
  signalled_.store(false, std::memory_order_relaxed);
  return true;
}

bool AutoResetEvent::try_wait() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool was_signalled = signalled_.load(std::memory_order_relaxed);
  signalled_.store(false, std::memory_order_relaxed);
  return was_signalled;
}

std::uint64_t AutoResetEvent::set_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_count_;
}

std::uint64_t AutoResetEvent::blocked_wait_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocked_wait_count_;
}

}  // namespace orvalis
