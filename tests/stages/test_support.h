// Helpers shared by the stage tests, on top of the engine tests' own.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "engine/test_support.h"

namespace orvalis::test {

// Complex amplitude of `bin` in channel `channel` (0 left, 1 right) of N
// interleaved pairs: a cosine of amplitude A on the bin gives A.
inline std::complex<double> bin_amplitude(const std::vector<float>& pairs, int channel, int bin) {
  constexpr double kPi = 3.14159265358979323846;
  const std::size_t n = pairs.size() / 2;
  std::complex<double> sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double phase = -2.0 * kPi * bin * static_cast<double>(i) / static_cast<double>(n);
    sum += static_cast<double>(pairs[2 * i + channel]) * std::polar(1.0, phase);
  }
  return sum * (2.0 / static_cast<double>(n));
}

}  // namespace orvalis::test
