#include "core/auto_reset_event.h"

namespace orvalis {

void AutoResetEvent::set() {
  // Notifying under the lock: a waiter that returns may destroy the event at once,
  // so the condition variable must not be touched after the mutex is released.
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = true;
  ++set_count_;
  condition_.notify_one();  // one waiter at most is released per set
}

void AutoResetEvent::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  condition_.wait(lock, [this] { return signalled_; });
  signalled_ = false;
}

bool AutoResetEvent::try_wait() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool was_signalled = signalled_;
  signalled_ = false;
  return was_signalled;
}

std::uint64_t AutoResetEvent::set_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_count_;
}

}  // namespace orvalis
