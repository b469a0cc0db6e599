/*
 * Replaces pthread_mutex_lock with a version that adds to a shared total while some LockScope is
 * alive, then passes the call on to the next definition dlsym finds. A scope keeps the total it
 * saw at its start, and count() gives the growth since then. The total itself is never set back,
 * so scopes can overlap.
 */
#include "support/lock_counter.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVALIS_LOCKS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVALIS_LOCKS_SANITIZED 1
#endif
#endif

namespace {

std::atomic<int> lock_scopes_armed{0};
std::atomic<std::int64_t> locks_taken{0};

}  // namespace

#ifndef ORVALIS_LOCKS_SANITIZED
namespace {

using MutexLock = int (*)(pthread_mutex_t*);

// The C library's own function, looked up at the first lock.
MutexLock real_mutex_lock() {
  // Constant-initialised, so reaching it needs no guard; threads racing through the first lookup
  // merely store the same address twice.
  static std::atomic<MutexLock> real{nullptr};
  MutexLock f = real.load(std::memory_order_acquire);
  if (f == nullptr) {
    f = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    real.store(f, std::memory_order_release);
  }
  return f;
}

}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (lock_scopes_armed.load(std::memory_order_relaxed) > 0) locks_taken.fetch_add(1, std::memory_order_relaxed);
  return real_mutex_lock()(mutex);
}
#endif

namespace orvalis::test {

bool counts_locks() {
#ifdef ORVALIS_LOCKS_SANITIZED
  return false;
#else
  return true;
#endif
}

LockScope::LockScope() : start_(locks_taken.load()) { lock_scopes_armed.fetch_add(1); }

LockScope::~LockScope() { lock_scopes_armed.fetch_sub(1); }

std::int64_t LockScope::count() const { return locks_taken.load() - start_; }

}  // namespace orvalis::test
