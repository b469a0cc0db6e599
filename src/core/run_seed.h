// The seed of a run's two random sequences.
//
// By default it is the clock's second, so runs started in the same second draw
// the same numbers for the same samples. ORVALIS_RANDOM_SEED (a decimal number
// from 0 to 4294967295) takes the clock's place, so that two runs, or two
// engines, repeat each other exactly however far apart they start. The
// variable is read once, at the first call; every later call of the process
// gives what that one found, so the engine and the front end agree.
#pragma once

#include <cstdint>

namespace orvalis {

inline constexpr const char* kRandomSeedVariable = "ORVALIS_RANDOM_SEED";

struct RunSeed {
  // False when the variable is set but holds no decimal number in range; the
  // front end then refuses to run (the value is `clock_seconds`, which the
  // process's seed leaves 0: a set variable means no clock is read).
  bool valid = true;
  bool from_environment = false;
  std::uint32_t value = 0;
};

// A seed from the variable's text; `text` null is the variable unset (the
// clock's second `clock_seconds` then).
RunSeed parse_run_seed(const char* text, std::uint32_t clock_seconds);

// The process's seed, read once (safe from any thread).
const RunSeed& run_seed();

}  // namespace orvalis
