// Floating-point mode of a processing thread.
#pragma once

namespace orvalis {

// Switches the calling thread's floating-point unit to flush-to-zero and
// denormals-are-zero. The main thread calls it first thing, and so does every
// worker thread: denormal arithmetic is slow, and all threads must round alike so
// that single- and multi-core runs agree.
void enable_flush_to_zero();

// True when the calling thread has both modes on (for tests).
bool flush_to_zero_enabled();

}  // namespace orvalis
