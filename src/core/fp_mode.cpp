/*
 * Turns on denormal flushing in the calling thread's own control register, MXCSR on x86 and FPCR
 * on AArch64, and reads the bits back; any other processor stops the build.
 */
#include "core/fp_mode.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace orvalis {

#if defined(__x86_64__) || defined(__i386__)
namespace {
constexpr unsigned kFlushToZero = 0x8000;
constexpr unsigned kDenormalsAreZero = 0x0040;
}  // namespace

// ORs the two bits into the current value, so the rounding mode and exception masks stay as they
// were.
void enable_flush_to_zero() { _mm_setcsr(_mm_getcsr() | kFlushToZero | kDenormalsAreZero); }

bool flush_to_zero_enabled() {
  unsigned csr = _mm_getcsr();
  return (csr & kFlushToZero) && (csr & kDenormalsAreZero);
}
#elif defined(__aarch64__)
void enable_flush_to_zero() {
  unsigned long fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  fpcr |= (1ul << 24);  // FZ: flushes denormal inputs and results alike
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
}

bool flush_to_zero_enabled() {
  unsigned long fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  return (fpcr >> 24) & 1;
}
#else
#error "Set flush-to-zero for this processor"
#endif

}  // namespace orvalis
