#include "stages/channel_delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/scratch_pool.h"
#include "support/test_support.h"
#include "core/window_masks.h"
#include "support/stage_test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using Signal = std::vector<std::vector<float>>;

// Feeds two channels to the stage the way the engine frames them: blocks of N
// samples, hop N - L, taken through the block window F; processed blocks are
// weighted by the crossfade table (W / F) and overlap-added, as the output side
// joins them. Every block is checked against its input: the channel that is not
// delayed must leave the stage bit for bit as it came in.
class DelayBench {
 public:
  DelayBench(int order, int overlap, float rate_hz) { test::set_block_geometry(context_, masks_, order, overlap, rate_hz); }

  // `delay_seconds_at(block)` gives t for each block; `untouched_at(block)` the
  // channel that must pass unchanged (-1: both).
  template <typename DelayAt, typename UntouchedAt>
  Signal run(const Signal& input, DelayAt delay_seconds_at, UntouchedAt untouched_at) {
    const int n = context_.block_length;
    const int hop = context_.hop;
    Signal output(2, std::vector<float>(input[0].size(), 0.0f));
    std::vector<float> before(2 * kPlanarStride);
    int index = 0;
    for (std::size_t start = 0; start + n <= input[0].size(); start += hop, ++index) {
      for (int c = 0; c < 2; ++c) {
        for (int j = 0; j < n; ++j) block_[c * kPlanarStride + j] = input[c][start + j] * masks_.block_window[j];
      }
      std::memcpy(before.data(), block_.get(), before.size() * sizeof(float));
      settings_.StAzChan = delay_seconds_at(index);
      test::process_planar(*stage_, context_, block_.get(), 2);
      for (int c = 0; c < 2; ++c) {
        const int untouched = untouched_at(index);
        if (untouched != c && untouched != -1) continue;
        const bool same = std::memcmp(before.data() + c * kPlanarStride, block_.get() + c * kPlanarStride,
                                      sizeof(float) * static_cast<std::size_t>(n)) == 0;
        EXPECT_TRUE(same) << "channel " << c << " changed in block " << index;
      }
      for (int c = 0; c < 2; ++c) {
        for (int j = 0; j < n; ++j) output[c][start + j] += block_[c * kPlanarStride + j] * masks_.crossfade[j];
      }
    }
    return output;
  }

  ChannelDelay& stage() { return *stage_; }

 private:
  WindowMasks masks_;
  ScratchPool pool_;
  BlockContext context_{&masks_, &pool_};
  ChannelDelaySettings settings_;
  AlignedObject<ChannelDelay> stage_ = make_aligned_object<ChannelDelay>(&settings_);
  AlignedArray<float> block_ = make_aligned_array<float>(kMaxPlanarChannels * kPlanarStride);
};

// End (exclusive) of the samples that two blocks join: the last block's tail has
// no successor.
int joined_end(int length, int n, int overlap) {
  const int hop = n - overlap;
  return (length - n) / hop * hop + n - overlap;
}

// Two different noise channels after `silence` zeros.
Signal make_input(int length, int silence, std::uint32_t seed) {
  test::TestNoise noise(seed);
  Signal input(2, std::vector<float>(length, 0.0f));
  for (int m = silence; m < length; ++m) {
    input[0][m] = 0.5f * noise.next();
    input[1][m] = 0.5f * noise.next() + 0.1f;
  }
  return input;
}

struct DelayCase {
  const char* name;
  float delay_seconds;
  float rate_hz;
  int delay_samples;  // 0: nothing is delayed
  int channel;        // the delayed channel
};

TEST(ChannelDelay, DelaysExactlyTheChosenChannelByTheTruncatedSampleCount) {
  const DelayCase cases[] = {
      {"positive delays channel 1", 0.01f, 44100.0f, 441, 1},
      {"negative delays channel 0", -0.01f, 44100.0f, 441, 0},
      {"fraction of a sample is dropped", 0.010021f, 44100.0f, 441, 1},
      {"shorter than the overlap", 0.0001f, 44100.0f, 4, 1},
      {"one second is limited to the ring", 1.0f, 44100.0f, 16383, 1},
      {"longest delay the ring holds beside the overlap", 14336.0f / 44100.0f + 1e-6f, 44100.0f, 14336, 1},
      {"below one sample passes unchanged", 0.0001f, 8000.0f, 0, -1},
  };
  struct Geometry {
    int order;
    int overlap;
  };
  for (const DelayCase& c : cases) {
    for (const Geometry& g : {Geometry{10, 256}, Geometry{9, 0}, Geometry{12, 2048}}) {
      SCOPED_TRACE(std::string(c.name) + ", order " + std::to_string(g.order) + " overlap " +
                   std::to_string(g.overlap));
      // The overlap written ahead of the position takes its room from the ring.
      const int delay = std::min(c.delay_samples, ChannelDelay::kRingSamples - g.overlap);
      EXPECT_EQ(ChannelDelay::delay_samples(c.delay_seconds, c.rate_hz, g.overlap), delay);
      DelayBench bench(g.order, g.overlap, c.rate_hz);
      const int n = 1 << g.order;
      const int length = n + delay + 30 * (n - g.overlap);
      const Signal input = make_input(length, n, 11u);
      const int untouched = delay == 0 ? -1 : 1 - c.channel;
      const Signal output = bench.run(
          input, [&](int) { return c.delay_seconds; }, [&](int) { return untouched; });
      if (delay == 0) {
        EXPECT_EQ(bench.stage().position, 0) << "the ring must not be fed";
        continue;
      }
      // Joined samples: past the first block's faded-in head, before the last
      // block's unjoined tail.
      const std::vector<float>& delayed = input[c.channel];
      double worst = 0.0;
      int worst_at = -1;
      int compared = 0;
      for (int m = g.overlap; m < joined_end(length, n, g.overlap); ++m) {
        const float expected = m >= delay ? delayed[m - delay] : 0.0f;
        const double error = std::abs(output[c.channel][m] - expected);
        ++compared;
        if (error > worst) {
          worst = error;
          worst_at = m;
        }
      }
      EXPECT_GT(compared, delay + n);
      EXPECT_LT(worst, 1e-6) << "at sample " << worst_at;
    }
  }
}

// After the sign flips, channel 0 is delayed and channel 1 passes; the ring still
// holds channel 1's history, which is heard on channel 0 for the first D samples.
TEST(ChannelDelay, ChangeOfSignSwitchesTheChannelAndReplaysTheOldHistoryOnce) {
  constexpr int kOrder = 9;
  constexpr int kOverlap = 128;
  constexpr int kHop = (1 << kOrder) - kOverlap;
  constexpr int kSwitchBlock = 12;
  constexpr int kDelay = 441;
  DelayBench bench(kOrder, kOverlap, 44100.0f);
  const int length = (1 << kOrder) + 30 * kHop;
  const Signal input = make_input(length, 1 << kOrder, 23u);
  const Signal output = bench.run(
      input, [](int block) { return block < kSwitchBlock ? 0.01f : -0.01f; },
      [](int block) { return block < kSwitchBlock ? 0 : 1; });

  const int switch_at = kSwitchBlock * kHop;
  // Before the switch the joined channel 1 is delayed; from the first sample that
  // only new blocks make, channel 0 reads channel 1's history, then its own.
  for (int m = kDelay; m < switch_at; ++m) {
    ASSERT_NEAR(output[1][m], input[1][m - kDelay], 1e-6) << "at sample " << m;
  }
  int replayed = 0;
  for (int m = switch_at + kOverlap; m < joined_end(length, 1 << kOrder, kOverlap); ++m) {
    const int source = m - kDelay;
    if (source >= switch_at && source < switch_at + kOverlap) continue;  // the channels' cross-fade
    const float expected = source < switch_at ? input[1][source] : input[0][source];
    replayed += source < switch_at ? 1 : 0;
    ASSERT_NEAR(output[0][m], expected, 1e-6) << "at sample " << m;
  }
  EXPECT_EQ(replayed, kDelay - kOverlap);
}

}  // namespace
}  // namespace orvalis
