#include "stages/noise_gate_band_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "support/flush_to_zero_off.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr int kSlots = NoiseGateBandDetector::kSlots;
constexpr int kChannels = NoiseGateBandDetector::kChannels;

// Equal bits, or both NaN: a NaN's payload may depend on the operand order
// the compiler picks for a commutative operation, and no sound carries one.
bool same_bits(float a, float b) {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y || (std::isnan(a) && std::isnan(b));
}

// Band signals with the values the detector treats apart: silence of either
// sign, samples far below and far above the level, tiny and huge samples, NaN
// and infinity.
std::vector<float> band_signals(int n, int stride, std::uint32_t seed, bool with_non_finite) {
  test::TestNoise noise(seed);
  std::vector<float> x(static_cast<std::size_t>(kSlots - 1) * stride, 0.0f);
  for (int band = 0; band < kSlots - 1; ++band) {
    // Quiet and loud bands, so that some gains fall and some recover.
    const float size = band % 2 == 0 ? 40.0f : 4000.0f;
    for (int i = 0; i < 2 * n; ++i) {
      float v = size * noise.next();
      switch (i % 17) {
        case 1: v = 0.0f; break;
        case 2: v = -0.0f; break;
        case 5: v *= 1e-40f; break;
        case 8: v *= 1e20f; break;
        case 11: if (with_non_finite && band == 2) v = std::numeric_limits<float>::quiet_NaN(); break;
        case 13: if (with_non_finite && band == 5) v = std::numeric_limits<float>::infinity(); break;
        default: break;
      }
      x[static_cast<std::size_t>(band) * stride + i] = v;
    }
  }
  return x;
}

struct GateCase {
  const char* name;
  bool clip_on;
  float clip_position;  // for even slots; odd slots keep their default
  float reduction_speed;  // negative: the defaults
  float recovery_speed;   // negative: the defaults
  float level_bias;
};

void compare_runs(const GateCase& c, int n, int overlap, bool with_non_finite) {
  const int stride = 2 * n + 6;  // bands apart by more than their pairs
  const std::vector<float> current = band_signals(n, stride, static_cast<std::uint32_t>(n + 3), with_non_finite);
  const std::vector<float> previous = band_signals(n, stride, static_cast<std::uint32_t>(2 * n + 11), false);
  std::vector<float> estimates(current.size(), -7.0f);
  std::vector<float> plain_estimates(current.size(), -7.0f);
  std::vector<float> block_window(static_cast<std::size_t>(n));
  std::vector<float> crossfade(static_cast<std::size_t>(n));
  test::TestNoise noise(99);
  for (int i = 0; i < n; ++i) {
    block_window[static_cast<std::size_t>(i)] = 0.5f + 0.5f * noise.next();
    crossfade[static_cast<std::size_t>(i)] = 0.75f + 0.25f * noise.next();
  }
  float level[kSlots];
  NoiseGateSettings settings;
  settings.clip_on = c.clip_on ? 1 : 0;
  settings.level_bias = c.level_bias;
  for (int slot = 0; slot < kSlots; ++slot) {
    // Every band its own level and speeds, so that a lane of the wrong band shows.
    level[slot] = 30.0f + 20.0f * static_cast<float>(slot);
    if (slot % 2 == 0) settings.clip_position[slot] = c.clip_position;
    if (c.reduction_speed >= 0.0f) settings.reduction_speed[slot] = c.reduction_speed;
    // A negative speed in the table keeps the defaults (a NaN is taken).
    if (!(c.recovery_speed < 0.0f)) settings.recovery_speed[slot] = c.recovery_speed * static_cast<float>(slot);
  }
  NoiseGateBandDetector::Block block;
  block.length = n;
  block.overlap = overlap;
  block.current = current.data();
  block.previous = previous.data();
  block.band_stride_floats = stride;
  block.band_level = level;
  block.block_window = block_window.data();
  block.crossfade = crossfade.data();

  NoiseGateBandDetector vector_detector;
  NoiseGateBandDetector plain_detector;
  // A state from an earlier block: gains reduced by different amounts, ramps part way.
  for (int slot = 0; slot < kSlots; ++slot) {
    for (int channel = 0; channel < kChannels; ++channel) {
      const float f = static_cast<float>(slot * kChannels + channel);
      for (NoiseGateBandDetector* d : {&vector_detector, &plain_detector}) {
        d->saved_gain[slot][channel] = 1.0f / (1.0f + f);
        d->saved_ramp[slot][channel] = 0.05f * f;
      }
    }
  }
  block.estimates = estimates.data();
  vector_detector.run(block, settings);
  block.estimates = plain_estimates.data();
  plain_detector.run_plain(block, settings);

  int differing = 0;
  for (std::size_t i = 0; i < estimates.size(); ++i) {
    if (!same_bits(estimates[i], plain_estimates[i])) ++differing;
  }
  EXPECT_EQ(differing, 0);
  for (int slot = 1; slot < kSlots; ++slot) {
    for (int channel = 0; channel < kChannels; ++channel) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << ", channel " << channel);
      EXPECT_TRUE(same_bits(vector_detector.gain[slot][channel], plain_detector.gain[slot][channel]));
      EXPECT_TRUE(same_bits(vector_detector.ramp[slot][channel], plain_detector.ramp[slot][channel]));
      EXPECT_TRUE(same_bits(vector_detector.saved_gain[slot][channel], plain_detector.saved_gain[slot][channel]));
      EXPECT_TRUE(same_bits(vector_detector.saved_ramp[slot][channel], plain_detector.saved_ramp[slot][channel]));
    }
  }
}

// The two-bands-at-once loop against the one-band loop, byte for byte: block
// lengths around the vector width and the overlaps the gate meets, clipping on
// and off (and off by position for some bands), the speed limits 0 and 1; with
// the flush-to-zero mode of the block threads and without it.
TEST(NoiseGateBandDetectorLanes, TwoBandsAtOnceGiveTheBytesOfOneAtATime) {
  const GateCase cases[] = {
      {"defaults", true, 1.5f, -1.0f, -1.0f, 1.0f},
      {"clipping off", false, 1.5f, -1.0f, -1.0f, 1.0f},
      {"even bands never clip", true, 20.0f, -1.0f, -1.0f, 1.0f},
      {"speeds 0", true, 0.5f, 0.0f, 0.0f, 0.0f},
      {"speeds 1", true, 3.0f, 1.0f, 1.0f / 7.0f, 4.0f},
      // Settings from a file reach the detector unchecked.
      {"recovery speed NaN", true, 1.5f, 0.5f, std::numeric_limits<float>::quiet_NaN(), 1.0f},
  };
  for (const bool flush_to_zero : {true, false}) {
    for (const bool with_non_finite : {false, true}) {
      for (const GateCase& c : cases) {
        for (const int n : {1, 3, 64, 257}) {
          for (const int overlap : {0, n / 4, n / 2, n}) {
            SCOPED_TRACE(testing::Message() << c.name << ", n " << n << ", overlap " << overlap
                                            << (with_non_finite ? ", NaN and infinity" : "")
                                            << (flush_to_zero ? "" : ", no flush to zero"));
            if (flush_to_zero) {
              compare_runs(c, n, overlap, with_non_finite);
            } else {
              test::ScopedFlushToZeroOff no_flush;
              compare_runs(c, n, overlap, with_non_finite);
            }
          }
        }
      }
    }
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
