// The shared pseudo-random generator: one 32-bit state per thread.
//
// Each draw sets state := state * 214013 + 2531011 (mod 2^32) and yields bits
// 16..30 of the new state (0..32767). The dither, the engine's tiny input offset
// and the meters draw from the main thread's state; an unseeded thread starts at 1.
#pragma once

#include <cstdint>

namespace orvalis {

void seed_random(std::uint32_t seed);
int next_random();

}  // namespace orvalis
