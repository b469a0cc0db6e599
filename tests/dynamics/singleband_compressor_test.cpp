// The peak-style single-band compressor on hand-made blocks: recovery to the
// maximum gain, a spike's reduction and the restart of the recovery, the gain
// floor, the shared gain of both channels, the state carried between
// overlapping and non-overlapping blocks, and the above-top limiter's make-up
// gain and held level.
#include "dynamics/singleband_compressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "support/settings_hold_record.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

struct Fixture {
  explicit Fixture(int count) : ones(static_cast<std::size_t>(count), 1.0f) {
    stage->crossfade_weight = ones.data();
    stage->unwindow_weight = ones.data();
    stage->overlap = 0;
  }
  SinglebandCompressorSettings settings;
  std::vector<float> ones;
  AlignedObject<SinglebandCompressor> stage = make_aligned_object<SinglebandCompressor>(&settings);
};

std::vector<float> constant_pairs(int count, float left, float right) {
  std::vector<float> x(2 * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    x[2 * i] = left;
    x[2 * i + 1] = right;
  }
  return x;
}

TEST(SinglebandCompressorTest, QuietSignalRecoversToMaximumGain) {
  Fixture f(4096);
  std::vector<float> x = constant_pairs(4096, 1000.0f, -1000.0f);
  for (int block = 0; block < 3; ++block) {
    x = constant_pairs(4096, 1000.0f, -1000.0f);
    f.stage->process(x.data(), 4096);
  }
  // Gain 1 towards 1.5 at 0.004095 per step: far past settling after 8k steps.
  EXPECT_NEAR(x[2 * 4095], 1500.0f, 0.5f);
  EXPECT_NEAR(x[2 * 4095 + 1], -1500.0f, 0.5f);
}

TEST(SinglebandCompressorTest, SpikeReducesOnceAndRestartsTheRecovery) {
  Fixture f(8);
  f.settings.SiMaxVol = 1.0f;  // no recovery target above 1: the gain stays put until the spike
  std::vector<float> x = constant_pairs(8, 0.0f, 0.0f);
  x[0] = 65534.0f;  // twice full scale on the left of frame 0
  f.stage->process(x.data(), 8);
  // Left step: gain := 0.0005396 * 0.5 + (1 - 0.0005396) * 1, ramp 0, then the
  // recovery step with ramp 2 * 0.004095.
  const float reduced = 0.0005396f * (32767.0f / 65534.0f) + (1.0f - 0.0005396f) * 1.0f;
  const float u = 0.004095f * (2.0f * 0.004095f);
  const float after_left = (1.0f - u) * reduced + u * 1.0f;
  EXPECT_FLOAT_EQ(x[0], 65534.0f * after_left);
  EXPECT_LT(f.stage->release_ramp, 0.2f);
}

TEST(SinglebandCompressorTest, GainFloorStopsTheReductionWithoutClearingTheRamp) {
  Fixture f(4);
  f.settings.gain_floor = 0.9999f;
  f.settings.SiDownSp = 0.5f;
  std::vector<float> x = constant_pairs(4, 65534.0f, 0.0f);
  f.stage->process(x.data(), 4);
  EXPECT_GE(x[0] / 65534.0f, 0.9999f);
  EXPECT_FLOAT_EQ(f.stage->release_ramp, 1.0f);
}

TEST(SinglebandCompressorTest, OneGainServesBothChannels) {
  Fixture f(64);
  std::vector<float> x = constant_pairs(64, 60000.0f, 100.0f);
  f.stage->process(x.data(), 64);
  // The loud left channel pulls the quiet right one down with it.
  EXPECT_LT(x[2 * 63 + 1], 100.0f * 0.999f);
  EXPECT_FLOAT_EQ(x[2 * 63 + 1] / 100.0f, f.stage->envelope_gain);
}

// Without overlap no frame repeats in the next block, so the next block goes
// on from the state after the last frame instead of starting over.
TEST(SinglebandCompressorTest, WithoutOverlapTheNextBlockContinuesTheEnvelope) {
  Fixture f(256);
  std::vector<float> loud = constant_pairs(256, 60000.0f, 60000.0f);
  f.stage->process(loud.data(), 256);
  const float end_gain = f.stage->envelope_gain;
  ASSERT_LT(end_gain, 0.99f);
  EXPECT_FLOAT_EQ(f.stage->carried_gain, end_gain);
  std::vector<float> quiet = constant_pairs(256, 10.0f, 10.0f);
  f.stage->process(quiet.data(), 256);
  EXPECT_LT(quiet[0] / 10.0f, 0.99f);
}

// With overlap L the next block starts from the state after frame count - L,
// and its first L detector inputs add the saved tail of the previous block.
TEST(SinglebandCompressorTest, OverlapCarriesTheStateAtTheSplitPoint) {
  constexpr int kCount = 64;
  constexpr int kOverlap = 16;
  Fixture f(kCount);
  f.settings.SiMaxVol = 1.0f;
  f.settings.SiDownSp = 0.5f;
  f.stage->overlap = kOverlap;
  std::vector<float> first(2 * kCount, 0.0f);
  for (int i = 0; i < kCount; ++i) first[2 * i] = i < kCount - kOverlap ? 1000.0f : 60000.0f;
  f.stage->process(first.data(), kCount);
  // The split point's frame (count - L) is the first loud one; the state after it
  // is carried.
  const float carried = f.stage->carried_gain;
  EXPECT_LT(carried, 1.0f);
  EXPECT_GT(carried, f.stage->envelope_gain);
  // Next block: silence, but the detector still hears the saved loud tail over
  // the overlap and keeps reducing.
  std::vector<float> second(2 * kCount, 0.0f);
  for (int i = 0; i < kCount; ++i) second[2 * i] = 1.0f;
  f.stage->process(second.data(), kCount);
  EXPECT_LT(second[2 * (kOverlap - 1)], second[0]);
}

TEST(SinglebandCompressorTest, ResetAndClearGains) {
  Fixture f(32);
  std::vector<float> loud = constant_pairs(32, 60000.0f, 60000.0f);
  f.stage->process(loud.data(), 32);
  f.stage->clear_gains();
  EXPECT_EQ(f.stage->carried_gain, 1.0f);
  EXPECT_EQ(f.stage->carried_release_ramp, 0.0f);
  f.stage->reset();
  EXPECT_EQ(f.stage->carried_release_ramp, 1.0f);
  std::vector<float> empty;
  f.stage->process(empty.data(), 0);
  EXPECT_EQ(f.stage->envelope_gain, 1.0f);
}

// A decay speed far outside 0..1 from a settings file drove the gain past the
// float range on the first loud sample; the gain stays between the full-scale
// reduction and the maximum volume whatever the speed.
TEST(SinglebandCompressorTest, DecaySpeedBeyondItsRangeKeepsTheGainBounded) {
  for (float speed : {-1e30f, -1.0f, 2.0f, 1e30f, -3.4e38f}) {
    SCOPED_TRACE(speed);
    Fixture f(256);
    f.settings.SiDownSp = speed;
    std::vector<float> x = constant_pairs(256, 60000.0f, 60000.0f);
    f.stage->process(x.data(), 256);
    for (float y : x) {
      ASSERT_TRUE(std::isfinite(y));
      EXPECT_LE(std::fabs(y), 60000.0f * f.settings.SiMaxVol);
      EXPECT_GE(std::fabs(y), 0.5f * 32767.0f);
    }
  }
}

// A maximum volume or an above-top limiter stored beyond its slider acts as at
// the slider's end, down to the output's bytes: far above the top either
// drove the programme towards full scale (the recovery's target, or the
// make-up gain of a share far above 1) before each reduction caught it.
TEST(SinglebandCompressorTest, SettingsBeyondTheirSlidersActAsAtTheirEnds) {
  constexpr float kLargest = std::numeric_limits<float>::max();
  using Setter = void (*)(SinglebandCompressorSettings&, float);
  struct Case {
    const char* name;
    Setter set;
    float end;
    std::vector<float> beyond;
  };
  const Case cases[] = {
      {"maximum volume above its top", [](SinglebandCompressorSettings& s, float v) { s.SiMaxVol = v; }, 10.0f,
       {10.5f, 1e9f, 1e30f, kLargest}},
      {"maximum volume below 0", [](SinglebandCompressorSettings& s, float v) { s.SiMaxVol = v; }, 0.0f,
       {-0.5f, -1e30f, -kLargest}},
      {"above-top limiter above its top", [](SinglebandCompressorSettings& s, float v) { s.SiCoLi = v; }, 1.0f,
       {1.5f, 1e9f, 1e30f, kLargest}},
      {"above-top limiter below 0", [](SinglebandCompressorSettings& s, float v) { s.SiCoLi = v; }, 0.0f,
       {-0.5f, -2.0f, -1e30f, -kLargest}},
  };
  // A tone whose level steps from quiet to loud and back, so that both the
  // recovery and the reduction run, over three blocks.
  constexpr int kCount = 1024;
  const auto run_at = [](Setter set, float value) {
    Fixture f(kCount);
    set(f.settings, value);
    f.settings = test::held_by_settings_hold(f.settings, &EngineSettings::singleband_peak);
    std::vector<float> out;
    for (int block = 0; block < 3; ++block) {
      std::vector<float> x(2 * static_cast<std::size_t>(kCount));
      for (int i = 0; i < kCount; ++i) {
        const float level = block == 1 ? 40000.0f : 2000.0f;
        const float y = level * static_cast<float>(std::sin(0.05 * (block * kCount + i)));
        x[2 * i] = y;
        x[2 * i + 1] = -0.5f * y;
      }
      f.stage->process(x.data(), kCount);
      out.insert(out.end(), x.begin(), x.end());
    }
    return out;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<float> at_end = run_at(k.set, k.end);
    for (const float value : k.beyond) {
      const std::vector<float> beyond = run_at(k.set, value);
      const auto differs = std::mismatch(beyond.begin(), beyond.end(), at_end.begin(),
                                         [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; });
      EXPECT_TRUE(differs.first == beyond.end())
          << "at " << value << ": word " << (differs.first - beyond.begin()) << " is " << *differs.first
          << ", at the end " << *differs.second;
    }
  }
}

// A steady tone of peak `level` at an eighth of the frame rate: every fourth
// frame lands on a peak, so the detector hears the exact peak level.
std::vector<float> tone_pairs(int count, int start, float level) {
  std::vector<float> x(2 * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const float y = level * static_cast<float>(std::cos(2.0 * std::numbers::pi * (start + i) / 8.0));
    x[2 * i] = y;
    x[2 * i + 1] = -y;
  }
  return x;
}

// The second of two blocks of a steady tone of peak `level` through the
// stage: its envelope has settled by then.
std::vector<float> settled_block(Fixture& f, int count, float level) {
  std::vector<float> x;
  for (int block = 0; block < 2; ++block) {
    x = tone_pairs(count, block * count, level);
    f.stage->process(x.data(), count);
  }
  return x;
}

// Largest magnitude of either channel in a block of pairs.
float peak_of(const std::vector<float>& x) {
  float peak = 0.0f;
  for (float y : x) peak = std::max(peak, std::fabs(y));
  return peak;
}

// The above-top limiter buys its headroom back with a make-up gain of
// sqrt(1 + share): on a quiet tone, whose envelope settles at the maximum
// volume and then never reduces, that make-up alone sets the output level.
TEST(SinglebandCompressorTest, AboveTopLimiterMakeUpLiftsTheRecoveredGain) {
  struct Case {
    float share;
    float max_volume;
  };
  constexpr int kCount = 4096;
  constexpr float kLevel = 1000.0f;
  // A maximum volume of 0.5 keeps the quiet tone plus a full share of full
  // scale under full scale, so the envelope still rests at its maximum.
  for (const Case c : {Case{0.0f, 1.5f}, Case{0.25f, 1.5f}, Case{0.5f, 1.5f}, Case{0.5f, 0.5f}, Case{1.0f, 0.5f}}) {
    SCOPED_TRACE(testing::Message() << "share " << c.share << ", maximum volume " << c.max_volume);
    Fixture f(kCount);
    f.settings.SiCoLi = c.share;
    f.settings.SiMaxVol = c.max_volume;
    const std::vector<float> x = settled_block(f, kCount, kLevel);
    // The recovery stops a few float steps short of its target, where its step
    // rounds away: about 2e-5 below the maximum volume.
    ASSERT_NEAR(f.stage->envelope_gain / c.max_volume, 1.0f, 1e-4f);
    const float makeup = peak_of(x) / (kLevel * c.max_volume);
    EXPECT_NEAR(makeup, std::sqrt(1.0f + c.share), 1e-4f);
  }
}

// The limiter's share of full scale adds to the detected peak, so a loud tone
// of peak p is held where p + share * full scale meets full scale, and the
// make-up gain then lifts it: the output peak is
// sqrt(1 + share) * full scale * p / (p + share * full scale).
TEST(SinglebandCompressorTest, AboveTopLimiterHoldsThePeakPlusItsShareAtFullScale) {
  struct Case {
    float level;
    float share;
  };
  constexpr int kCount = 4096;
  constexpr float kFullScale = 32767.0f;
  for (const Case c : {Case{30000.0f, 0.0f}, Case{40000.0f, 0.0f}, Case{20000.0f, 0.25f}, Case{20000.0f, 0.5f},
                       Case{30000.0f, 0.5f}, Case{20000.0f, 1.0f}, Case{40000.0f, 1.0f}}) {
    SCOPED_TRACE(testing::Message() << "peak " << c.level << ", share " << c.share);
    Fixture f(kCount);
    f.settings.SiCoLi = c.share;
    // A reduction that reaches its target at once leaves the gain at the held
    // level but for the one recovery step after it, 2 * 0.004095^2 of the way
    // to the maximum volume of 1.5: up to 8e-5 of the output here.
    f.settings.SiDownSp = 1.0f;
    const std::vector<float> x = settled_block(f, kCount, c.level);
    const float expected = std::sqrt(1.0f + c.share) * kFullScale * c.level / (c.level + c.share * kFullScale);
    EXPECT_NEAR(peak_of(x) / expected, 1.0f, 2e-4f) << "peak " << peak_of(x) << ", law " << expected;
  }
}

}  // namespace
}  // namespace orvalis
