/*
 * Turns a histogram of block levels into a gated loudness, and finds by bisection the gain that
 * brings it to a target. The histogram is only read: each trial gain scales the bin levels, and
 * both gates are applied again, because blocks cross the fixed absolute gate as the gain changes.
 * The functions share no state, so calls may come in any order.
 */
#include "frontend/r128_gain_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "frontend/loudness_meter.h"

namespace orvalis {

namespace {

constexpr float kAbsoluteGateLufs = -70.0f;
constexpr float kRelativeGateDb = 10.0f;
constexpr float kSmallestLevel = 0.000001f;
constexpr int kSearchSteps = 24;

struct PowerSum {
  float sum_of_squares = 0.0f;  // single precision on purpose: the level is a ratio of two sums
  std::uint64_t blocks = 0;
};

// Blocks whose level at `gain` exceeds `gate`.
PowerSum sum_above(const std::uint64_t* histogram, int bins, float gain, float gate) {
  PowerSum sum;
  for (int i = 0; i < bins; ++i) {
    const std::uint64_t count = histogram[i];
    if (count == 0) continue;
    // Bin 6 at gain 2 gives 6 x 0.5 x 2 = 6.
    const float level = static_cast<float>(i) * 0.5f * gain;
    if (level > gate) {
      sum.sum_of_squares += level * level * static_cast<float>(count);
      sum.blocks += count;
    }
  }
  // With nothing above the gate this makes the mean 0 / 1 = 0 instead of 0 / 0, which is not a
  // number.
  sum.blocks = std::max<std::uint64_t>(sum.blocks, 1);
  return sum;
}

float mean_level(const PowerSum& sum) {
  return std::sqrt(sum.sum_of_squares / static_cast<float>(sum.blocks));
}

}  // namespace

float block_level_of_lufs(float lufs) { return std::pow(10.0f, (lufs + kLoudnessOffsetDb) * 0.05f); }

float gated_block_level(const std::uint64_t* histogram, int bins, float gain) {
  const float absolute_gate = block_level_of_lufs(kAbsoluteGateLufs);
  const PowerSum above_absolute = sum_above(histogram, bins, gain, absolute_gate);
  // The floor keeps the logarithm finite when the mean is 0: 0.000001 gives -120 dB.
  const float level_db = 20.0f * std::log10(std::max(mean_level(above_absolute), kSmallestLevel));
  // Written as the level in LUFS minus 10 dB, converted back to a block level.
  const float relative_gate =
      std::pow(10.0f, (level_db - kLoudnessOffsetDb - kRelativeGateDb + kLoudnessOffsetDb) * 0.05f);
  return mean_level(sum_above(histogram, bins, gain, relative_gate));
}

float search_r128_gain(const std::uint64_t* histogram, int bins, float target_lufs) {
  const float target_level = block_level_of_lufs(target_lufs);
  float gain = 4.0f;
  float step = 2.0f;
  for (int i = 0; i < kSearchSteps; ++i) {
    const float level = gated_block_level(histogram, bins, gain);
    // Too loud at 4 moves to 2, too soft there moves to 3. An exact match leaves the gain where it
    // is for all remaining steps.
    if (level > target_level) {
      gain -= step;
    } else if (level < target_level) {
      gain += step;
    }
    step *= 0.5f;
  }
  return gain;
}

bool has_block_above_absolute_gate(const std::uint64_t* histogram, int bins) {
  const float absolute_gate = block_level_of_lufs(kAbsoluteGateLufs);
  for (int i = 0; i < bins; ++i) {
    // The same strict comparison as in sum_above at gain 1, so both agree on a block exactly at
    // the gate.
    if (histogram[i] != 0 && static_cast<float>(i) * 0.5f > absolute_gate) return true;
  }
  return false;
}

double integrated_loudness_lufs(const std::uint64_t* histogram, int bins) {
  if (!has_block_above_absolute_gate(histogram, bins)) return -std::numeric_limits<double>::infinity();
  // Subtracting the offset inverts block_level_of_lufs.
  return 20.0 * std::log10(static_cast<double>(gated_block_level(histogram, bins, 1.0f))) - kLoudnessOffsetDb;
}

}  // namespace orvalis
