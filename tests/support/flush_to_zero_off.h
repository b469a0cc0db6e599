// A scope with flush-to-zero and denormals-are-zero off on the calling thread,
// for tests of threads that must switch the mode on themselves.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace orvalis::test {

// Turns flush-to-zero and denormals-are-zero off on the calling thread for its
// lifetime. New threads start with a copy of their creator's floating-point mode,
// so a worker test run from a thread that already flushes could not tell whether
// the worker switched the mode on itself.
class ScopedFlushToZeroOff {
 public:
  ScopedFlushToZeroOff() {
#if defined(__x86_64__) || defined(__i386__)
    saved_ = _mm_getcsr();
    _mm_setcsr(saved_ & ~(0x8000u | 0x0040u));
#elif defined(__aarch64__)
    __asm__ volatile("mrs %0, fpcr" : "=r"(saved_));
    const unsigned long cleared = saved_ & ~(1ul << 24);
    __asm__ volatile("msr fpcr, %0" : : "r"(cleared));
#endif
  }
  ~ScopedFlushToZeroOff() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(saved_);
#elif defined(__aarch64__)
    __asm__ volatile("msr fpcr, %0" : : "r"(saved_));
#endif
  }
  ScopedFlushToZeroOff(const ScopedFlushToZeroOff&) = delete;
  ScopedFlushToZeroOff& operator=(const ScopedFlushToZeroOff&) = delete;

 private:
#if defined(__aarch64__)
  unsigned long saved_ = 0;
#else
  unsigned saved_ = 0;
#endif
};

}  // namespace orvalis::test
