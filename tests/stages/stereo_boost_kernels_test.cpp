#include "stages/stereo_boost_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "support/flush_to_zero_off.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr int kBands = StereoBoostLoop::kBands;

// Equal bits, or both NaN: a NaN's payload may depend on the operand order
// the compiler picks for a commutative operation, and no sound carries one.
bool same_float(float a, float b) {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y || (std::isnan(a) && std::isnan(b));
}

void expect_same_detectors(const StereoBoostDetector* a, const StereoBoostDetector* b, const char* what) {
  for (int band = 0; band < kBands; ++band) {
    SCOPED_TRACE(testing::Message() << what << " band " << band);
    EXPECT_TRUE(same_float(a[band].mid_envelope, b[band].mid_envelope));
    EXPECT_TRUE(same_float(a[band].mid_gain, b[band].mid_gain));
    EXPECT_TRUE(same_float(a[band].side_gain, b[band].side_gain));
    EXPECT_TRUE(same_float(a[band].mid_ramp, b[band].mid_ramp));
    EXPECT_TRUE(same_float(a[band].side_ramp, b[band].side_ramp));
  }
}

// Band signals of random music-like levels with the values the detectors
// treat apart: silence of either sign, one channel silent, left equal to right
// and to minus right (no side, no mid), tiny and huge samples, NaN and infinity.
std::vector<float> band_pairs(int n, std::uint32_t seed, bool with_non_finite) {
  test::TestNoise noise(seed);
  std::vector<float> pairs(2 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    float l = 20000.0f * noise.next();
    float r = 20000.0f * noise.next();
    switch (i % 13) {
      case 1: l = r = 0.0f; break;
      case 2: l = -0.0f; r = 0.0f; break;
      case 3: r = 0.0f; break;
      case 4: r = l; break;
      case 5: r = -l; break;
      case 6: l *= 1e-38f; r *= 1e-39f; break;
      case 7: l *= 1e15f; break;
      case 9: if (with_non_finite && i % 3 == 0) l = std::numeric_limits<float>::quiet_NaN(); break;
      case 11: if (with_non_finite && i % 3 == 0) r = -std::numeric_limits<float>::infinity(); break;
      default: break;
    }
    pairs[2 * static_cast<std::size_t>(i)] = l;
    pairs[2 * static_cast<std::size_t>(i) + 1] = r;
  }
  return pairs;
}

struct Settings {
  const char* name;
  float attack;
  float decay;
  float reference;
  float max_amplification;
  float multiplier;
  bool never_below_original;
};

// Runs both loops on one case and compares outputs, detectors and saved copies.
void compare_loops(const Settings& s, int n, int overlap, bool with_non_finite) {
  std::vector<float> current[kBands];
  std::vector<float> previous[kBands];
  StereoBoostLoop loop{};
  test::TestNoise noise(static_cast<std::uint32_t>(1000 + n + 7 * overlap));
  for (int band = 0; band < kBands; ++band) {
    current[band] = band_pairs(n, static_cast<std::uint32_t>(31 * band + n), with_non_finite);
    previous[band] = band_pairs(n, static_cast<std::uint32_t>(57 * band + overlap), false);
    loop.current[band] = current[band].data();
    loop.previous[band] = previous[band].data();
    // Bands differ so that a lane taken from the wrong band shows.
    loop.reference[band] = s.reference * (1.0f + 0.25f * static_cast<float>(band));
    loop.attack[band] = s.attack;
    loop.decay[band] = band == 3 && s.decay > 0.0f ? 0.5f * s.decay : s.decay;
  }
  std::vector<float> crossfade(static_cast<std::size_t>(n));
  std::vector<float> soft_inverse(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    crossfade[static_cast<std::size_t>(i)] = 0.5f + 0.5f * noise.next();
    soft_inverse[static_cast<std::size_t>(i)] = 1.0f + 0.5f * noise.next();
  }
  loop.crossfade = crossfade.data();
  loop.soft_inverse = soft_inverse.data();
  loop.n = n;
  loop.overlap = overlap;
  loop.strength = 1.0f;
  loop.max_amplification = s.max_amplification;
  loop.multiplier = s.multiplier;
  loop.never_below_original = s.never_below_original;

  StereoBoostDetector state[kBands];
  StereoBoostDetector saved[kBands];
  for (int band = 0; band < kBands; ++band) {
    // A fresh detector, one mid-way and one reduced hard.
    const float f = static_cast<float>(band % 3);
    state[band] = StereoBoostDetector{1.0f + 100.0f * f, 1.0f - 0.3f * f, 1.0f - 0.1f * f, 0.4f * f,
                                      0.2f * f};
    saved[band] = StereoBoostDetector{-1.0f, -2.0f, -3.0f, -4.0f, -5.0f};
  }
  StereoBoostDetector plain_state[kBands];
  StereoBoostDetector plain_saved[kBands];
  std::copy(state, state + kBands, plain_state);
  std::copy(saved, saved + kBands, plain_saved);
  std::vector<float> left(static_cast<std::size_t>(n)), right(static_cast<std::size_t>(n));
  std::vector<float> plain_left(static_cast<std::size_t>(n)), plain_right(static_cast<std::size_t>(n));

  run_stereo_boost_loop(loop, state, saved, left.data(), right.data());
  run_stereo_boost_loop_plain(loop, plain_state, plain_saved, plain_left.data(), plain_right.data());

  int differing = 0;
  for (int i = 0; i < n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (!same_float(left[k], plain_left[k]) || !same_float(right[k], plain_right[k])) ++differing;
  }
  EXPECT_EQ(differing, 0);
  expect_same_detectors(state, plain_state, "state");
  expect_same_detectors(saved, plain_saved, "saved");
}

// The vector loop against the plain loop on block lengths around the vector
// width and the overlaps the stage meets, for the settings that switch its
// branches: both caps, never-below on and off, the coefficient limits 0 and 1;
// with the flush-to-zero mode of the block threads and without it.
TEST(StereoBoostKernels, VectorLoopGivesTheBytesOfThePlainLoop) {
  const Settings settings[] = {
      {"usual", 0.002f, 0.05f, 6000.0f, 3.0f, 1.0f, true},
      {"no cap, below the original", 0.01f, 0.3f, 300.0f, -1.0f, 1.5f, false},
      {"coefficients 0", 0.0f, 0.0f, 1000.0f, 2.0f, 0.5f, true},
      {"coefficients 1", 1.0f, 1.0f, 1000.0f, 0.0f, 2.0f, false},
      {"reference 0", 0.5f, 0.5f, 0.0f, 3.0f, 1.0f, true},
  };
  for (const bool flush_to_zero : {true, false}) {
    for (const bool with_non_finite : {false, true}) {
      for (const Settings& s : settings) {
        for (const int n : {1, 2, 5, 64, 257}) {
          for (const int overlap : {0, n / 4, n / 2}) {
            SCOPED_TRACE(testing::Message() << s.name << ", n " << n << ", overlap " << overlap
                                            << (with_non_finite ? ", NaN and infinity" : "")
                                            << (flush_to_zero ? "" : ", no flush to zero"));
            if (flush_to_zero) {
              compare_loops(s, n, overlap, with_non_finite);
            } else {
              test::ScopedFlushToZeroOff no_flush;
              compare_loops(s, n, overlap, with_non_finite);
            }
          }
        }
      }
    }
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
