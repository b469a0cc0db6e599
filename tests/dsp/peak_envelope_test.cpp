#include "dsp/peak_envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/aligned_memory.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr int kWindow = 2048;
constexpr int kBlock = 512;
constexpr int kDelay = kWindow / 2;
constexpr float kCeiling = PeakEnvelope::kFullScale;

AlignedObject<PeakEnvelope> make_envelope(int window = kWindow, int block = kBlock) {
  auto e = make_aligned_object<PeakEnvelope>();
  e->window = window;
  e->block_length = block;
  e->configure();
  return e;
}

struct Fed {
  std::vector<float> out;
  std::vector<float> gain;
};

Fed feed(PeakEnvelope& e, const std::vector<float>& in) {
  Fed r;
  for (float x : in) {
    float g = 0.0f;
    r.out.push_back(e.process(x, &g));
    r.gain.push_back(g);
  }
  return r;
}

// Input block k (samples kB .. (k+1)B - 1) leaves the envelope at calls kB + L onward.
int output_call(int input_index) { return input_index + kDelay; }

TEST(PeakEnvelope, QuietSignalComesOutDelayedAndUnchanged) {
  auto e = make_envelope();
  std::vector<float> in(8 * kBlock);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 30000.0f * static_cast<float>(std::sin(0.01 * i));
  const Fed r = feed(*e, in);
  for (std::size_t i = 0; i < in.size(); ++i) {
    ASSERT_NEAR(r.gain[i], 1.0f, 1e-6f) << i;
    const float expected = i >= static_cast<std::size_t>(kDelay) ? in[i - kDelay] : 0.0f;
    ASSERT_NEAR(r.out[i], expected, 1e-3f) << i;
  }
}

// A short spike in silence: the level rises over the block output before the
// spike's block, holds through that block and falls over the block after.
TEST(PeakEnvelope, SpikeIsHeldAtFullScaleThroughItsBlockWithLinearRamps) {
  struct Case {
    float spike;
    float hold_gain;
    float gain_after_next_block;  // at the end of the block after the spike's block
  };
  for (const Case& c : {Case{2.0f * kCeiling, 0.5f, 1.0f}, Case{4.0f * kCeiling, 0.25f, 0.5f}}) {
    SCOPED_TRACE(c.spike);
    auto e = make_envelope();
    const int spike_block = 4;
    const int spike_at = spike_block * kBlock + 100;
    std::vector<float> in(12 * kBlock, 0.0f);
    in[spike_at] = c.spike;
    const Fed r = feed(*e, in);

    // Before: untouched.
    for (int i = 0; i < output_call((spike_block - 1) * kBlock); ++i) ASSERT_FLOAT_EQ(r.gain[i], 1.0f) << i;
    // The block before the spike's: the level rises linearly (equal steps).
    const int rise = output_call((spike_block - 1) * kBlock);
    const float level_step = (kCeiling / r.gain[rise + 1] - kCeiling) - (kCeiling / r.gain[rise] - kCeiling);
    EXPECT_GT(level_step, 0.0f);
    for (int i = rise + 1; i < rise + kBlock; ++i) {
      const float step = (kCeiling / r.gain[i] - kCeiling) - (kCeiling / r.gain[i - 1] - kCeiling);
      ASSERT_NEAR(step, level_step, 0.02f * level_step) << i;
    }
    // Through the spike's block the gain holds, and the spike leaves at full scale.
    const int hold = output_call(spike_block * kBlock);
    for (int i = hold; i < hold + kBlock; ++i) ASSERT_NEAR(r.gain[i], c.hold_gain, 1e-5f) << i;
    EXPECT_NEAR(r.out[output_call(spike_at)], kCeiling, 0.5f);
    // Then it falls back over the next block(s), to 1 when nothing else comes.
    const int next_end = output_call((spike_block + 2) * kBlock) - 1;
    EXPECT_NEAR(r.gain[next_end], c.gain_after_next_block, 1e-4f);
    EXPECT_NEAR(r.gain.back(), 1.0f, 1e-5f);
    for (float y : r.out) ASSERT_LE(std::fabs(y), kCeiling * (1.0f + 1e-5f));
  }
}

// Loud noise never leaves above full scale.
TEST(PeakEnvelope, LoudNoiseIsHeldAtFullScale) {
  auto e = make_envelope(1024, 256);
  std::vector<float> in(40000);
  unsigned state = 12345u;
  for (float& x : in) {
    state = state * 1664525u + 1013904223u;
    x = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 6.0f * kCeiling;
  }
  const Fed r = feed(*e, in);
  float largest = 0.0f;
  for (float y : r.out) largest = std::max(largest, std::fabs(y));
  EXPECT_LE(largest, kCeiling * (1.0f + 1e-5f));
  EXPECT_GT(largest, 0.9f * kCeiling);
}

// The scales move the threshold: a positive ceiling of 1.5 lets positive peaks up
// to 1.5 full scale through while negative ones are still held at full scale.
TEST(PeakEnvelope, ScalesSetSeparateCeilingsForPositiveAndNegativePeaks) {
  auto e = make_envelope();
  e->positive_scale = 1.0f / 1.5f;
  std::vector<float> in(16 * kBlock, 0.0f);
  in[3 * kBlock + 7] = 1.4f * kCeiling;
  in[9 * kBlock + 7] = -1.4f * kCeiling;
  const Fed r = feed(*e, in);
  EXPECT_NEAR(r.out[output_call(3 * kBlock + 7)], 1.4f * kCeiling, 1.0f);
  EXPECT_NEAR(r.out[output_call(9 * kBlock + 7)], -kCeiling, 1.0f);
}

// The two oldest blocks of the window set the target; a later, higher block
// may only lift it to the present level. Here the two oldest stand above that
// level and a later block higher still: the target keeps the two oldest
// peaks, neither lowered to the present level (the level would never rise and
// the peaks would leave above full scale) nor raised to the later block's
// (the earlier peaks would take its whole reduction at once).
TEST(PeakEnvelope, TwoOldestPeaksAboveThePresentLevelKeepTheTargetBelowALaterHigherPeak) {
  constexpr int kShortBlock = 128;  // eight blocks a ramp: later blocks take part
  auto e = make_envelope(kWindow, kShortBlock);
  ASSERT_GT(e->ramp_blocks, 3);
  std::vector<float> in(40 * kShortBlock, 0.0f);
  const int first = 10 * kShortBlock + 60;
  const int second = 11 * kShortBlock + 60;
  const int later = 14 * kShortBlock + 60;
  in[first] = 2.0f * kCeiling;
  in[second] = 2.5f * kCeiling;
  in[later] = 4.0f * kCeiling;
  const Fed r = feed(*e, in);
  // Nothing leaves above full scale; the highest peak leaves at it.
  for (float y : r.out) ASSERT_LE(std::fabs(y), kCeiling * (1.0f + 1e-5f));
  EXPECT_NEAR(r.out[output_call(later)], kCeiling, 0.5f);
  // The two earlier peaks leave less reduced than the later peak's gain would
  // make them: the level heads for that gain along its ramp, not at once.
  const float later_gain = kCeiling / in[later];
  for (int at : {first, second}) {
    SCOPED_TRACE(at);
    EXPECT_GT(r.out[output_call(at)], 1.01f * later_gain * in[at]);
    EXPECT_LT(r.out[output_call(at)], kCeiling);
  }
}

TEST(PeakEnvelope, DifferenceOutputIsWhatTheGainRemoves) {
  auto plain = make_envelope();
  auto difference = make_envelope();
  difference->difference_output = true;
  std::vector<float> in(10 * kBlock);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 3.0f * kCeiling * static_cast<float>(std::sin(0.003 * i));
  const Fed a = feed(*plain, in);
  const Fed b = feed(*difference, in);
  for (std::size_t i = kDelay; i < in.size(); ++i) ASSERT_NEAR(a.out[i] + b.out[i], in[i - kDelay], 0.05f) << i;
}

TEST(PeakEnvelope, ConfigureKeepsARunningStateUnlessTheDelayChanges) {
  auto e = make_envelope();
  std::vector<float> in(3 * kBlock, 2.0f * kCeiling);
  feed(*e, in);
  const float level = e->level;
  const float delayed = e->delay[5];
  ASSERT_GT(level, 0.0f);
  e->configure();
  EXPECT_EQ(e->level, level);
  EXPECT_EQ(e->delay[5], delayed);
  e->window = 1024;
  e->block_length = 256;
  e->configure();
  EXPECT_EQ(e->level, 0.0f);
  EXPECT_EQ(e->delay[5], 0.0f);
  EXPECT_EQ(e->delay_length, 512);
}

// restore_state() goes back to the saved ring; with the level and step put back
// by the owner, the same input gives the same output.
TEST(PeakEnvelope, RestoredStateRepeatsTheOutput) {
  auto e = make_envelope();
  std::vector<float> head(5 * kBlock + 33);
  std::vector<float> tail(4 * kBlock);
  for (std::size_t i = 0; i < head.size(); ++i) head[i] = 2.5f * kCeiling * static_cast<float>(std::sin(0.002 * i));
  for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = 1.7f * kCeiling * static_cast<float>(std::cos(0.004 * i));
  feed(*e, head);
  e->save_state();
  const float level = e->level;
  const float step = e->step;
  const Fed first = feed(*e, tail);
  e->restore_state();
  e->level = level;
  e->step = step;
  const Fed second = feed(*e, tail);
  EXPECT_EQ(first.out, second.out);
}

}  // namespace
}  // namespace orvalis
