// Least-squares fit of one sine of known frequency to a stretch of signal: the
// amplitude and phase of a spectral line without windowing or leakage from lines
// a few hundred hertz away (given a stretch of many periods).
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace orvalis::test {

struct ToneFit {
  double amplitude = 0.0;
  double phase = 0.0;  // x(t) = amplitude * sin(2 pi hz (t - origin) / rate + phase)
};

// Every `stride`-th value of x from `begin` below `end` (interleaved signals take
// stride 2 and begin at the channel), t counted in those steps from `origin`.
inline ToneFit fit_tone(const std::vector<float>& x, double hz, double rate, std::size_t begin, std::size_t end,
                        std::size_t origin = 0, std::size_t stride = 1) {
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (std::size_t i = begin; i < end; i += stride) {
    const double t = static_cast<double>((i - begin) / stride) + static_cast<double>(begin) / stride -
                     static_cast<double>(origin);
    const double a = 2.0 * std::numbers::pi * hz * t / rate;
    const double s = std::sin(a), c = std::cos(a);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    xs += x[i] * s;
    xc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double p = (xs * cc - xc * sc) / det;
  const double q = (xc * ss - xs * sc) / det;
  return {std::hypot(p, q), std::atan2(q, p)};
}

}  // namespace orvalis::test
