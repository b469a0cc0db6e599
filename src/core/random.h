// The shared pseudo-random generator: one 32-bit state per thread.
//
// Each draw sets state := state * 214013 + 2531011 (mod 2^32) and yields bits
// 16..30 of the new state (0..32767). The dither, the engine's tiny input offset
// and the chain's noise floor draw from the main thread's state; an unseeded
// thread starts at 1. Inline: it is drawn several times per sample.
#pragma once

#include <cstdint>

namespace orvalis {

namespace random_detail {
inline thread_local std::uint32_t state = 1;
}

inline void seed_random(std::uint32_t seed) { random_detail::state = seed; }

inline int next_random() {
  random_detail::state = random_detail::state * 214013u + 2531011u;
  return static_cast<int>((random_detail::state >> 16) & 0x7FFF);
}

}  // namespace orvalis
