// Conversion of processed samples (floats in 16-bit scale) to output words.
//
// Inline and allocation-free: called once per output sample on the main thread.
// Rounding uses the current floating-point rounding mode, which the program leaves
// at its default (to nearest, halves to even); flush-to-zero does not touch it.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/random.h"

namespace orvalis {

// Adds the output dither for one draw `random_value` (0..32767) of the output
// sequence: centred on 0, spanning +-0.475 of one step. Computed in double and
// stored as float. Being under half a step, it never moves an integer sample.
[[gnu::always_inline]] inline float add_dither(float sample, int random_value) {
  return static_cast<float>(static_cast<double>(sample) +
                            (static_cast<double>(random_value) / 32768.0 - 0.5) * 0.95);
}

// Limits to [-32768, 32767] and rounds to the nearest integer, halves to even.
// NaN, which only a broken stage can produce, becomes silence.
// Written as selects, which compile to compares and minima without branches.
[[gnu::always_inline]] inline std::int16_t round_to_word(float sample) {
  sample = sample == sample ? sample : 0.0f;
  sample = sample > 32767.0f ? 32767.0f : sample;
  sample = sample < -32768.0f ? -32768.0f : sample;
  // Adding and removing 1.5 * 2^23 rounds to the nearest integer with halves to
  // even for every |x| below 2^22, without a library call per sample.
  constexpr float kRoundingBias = 12582912.0f;
  const float biased = sample + kRoundingBias;
  return static_cast<std::int16_t>(biased - kRoundingBias);
}

// Dithered 16-bit word for one output sample; draws from the calling thread's
// output sequence.
[[gnu::always_inline]] inline std::int16_t dithered_word(float sample) {
  return round_to_word(add_dither(sample, next_output_random()));
}

}  // namespace orvalis
