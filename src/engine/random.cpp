/*
 * Steps a linear congruential generator held per thread, so seeding one thread leaves the others'
 * sequences untouched.
 */
#include "engine/random.h"

namespace orvalis {

namespace {
thread_local std::uint32_t random_state = 1;
}

void seed_random(std::uint32_t seed) { random_state = seed; }

int next_random() {
  random_state = random_state * 214013u + 2531011u;
  return static_cast<int>((random_state >> 16) & 0x7FFF);
}

}  // namespace orvalis
