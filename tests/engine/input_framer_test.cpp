#include "engine/input_framer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/block_stage.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "dsp/fft_filter.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {
constexpr float kInputRateHz = 96000.0f;

// A framer set up the way the engine's reconfiguration does it, with the window
// masks of a real block geometry and an FFT filter lending its scratch buffers.
class InputFramerTest : public test::WithFftPlans {
 protected:
  InputFramerTest()
      : work_area_(make_aligned_array<float>(kWorkAreaFloats)),
        fft_work_(fft_work_alloc(static_cast<std::size_t>(FftPlanTable::largest_work_size()))),
        shared_output_(make_aligned_array<float>(4096)),
        block_(make_aligned_array<float>(kMaxPlanarChannels * kPlanarStride)),
        context_(&masks_, &pool_) {
    FftPlanTable::create();
    filter_ = make_aligned_object<FftFilter>(work_area_.get(), fft_work_, 0, shared_output_.get(), nullptr, false);
  }
  ~InputFramerTest() override {
    filter_.reset();
    fft_work_free(fft_work_);
  }

  // quality 0.25 leaves the middle three quarters of the window at 1.
  void configure(int order, int decimation, int channels, bool steep = false, float quality = 0.25f) {
    const int length = 1 << order;
    context_.block_length = length;
    context_.overlap = 8 * static_cast<int>(std::floor(static_cast<float>(length) / 16.0f * quality));
    context_.overlap_end = context_.overlap;
    context_.quality = quality;
    context_.block_order = order;
    context_.rate = kInputRateHz / static_cast<float>(decimation);
    masks_.update(context_, false);
    framer_.decimation_factor = decimation;
    framer_.steep = steep ? 1 : 0;
    framer_.rate = kInputRateHz;
    framer_.channels = channels;
    framer_.set_context(context_);
    framer_.resize();
  }

  float* block_channel(int c) { return block_.get() + c * kPlanarStride; }

  AlignedArray<float> work_area_;
  void* fft_work_;
  AlignedArray<float> shared_output_;
  AlignedObject<FftFilter> filter_;
  AlignedArray<float> block_;
  WindowMasks masks_;
  ScratchPool pool_;
  BlockContext context_;
  InputFramer framer_;
};

struct CopyCase {
  int order;
  int channels;
  int frames;  // frames fed before the block is taken
};

class InputFramerCopyTest : public InputFramerTest, public ::testing::WithParamInterface<CopyCase> {};

// Without decimation the block is the last L input samples of every channel, oldest
// first, times the block window; ring B gives the second signal the same way.
TEST_P(InputFramerCopyTest, BlockIsTheLatestInputThroughTheWindow) {
  const CopyCase& c = GetParam();
  configure(c.order, 1, c.channels, false, 1.0f);
  const int length = 1 << c.order;
  test::TestNoise noise(static_cast<std::uint32_t>(c.frames));
  std::vector<std::vector<float>> x(c.channels), y(c.channels);
  for (int f = 0; f < c.frames; ++f) {
    for (int ch = 0; ch < c.channels; ++ch) {
      x[ch].push_back(32768.0f * noise.next());
      y[ch].push_back(1000.0f * noise.next());
      EXPECT_TRUE(framer_.add_sample(x[ch].back(), y[ch].back(), ch));
    }
  }
  const float* window = masks_.block_window;
  for (bool ring_b : {false, true}) {
    SCOPED_TRACE(ring_b ? "ring B" : "ring A");
    constexpr float kSentinel = 12345.0f;
    std::fill(block_.get(), block_.get() + kMaxPlanarChannels * kPlanarStride, kSentinel);
    framer_.extract_block(block_.get(), *filter_, ring_b);
    for (int ch = 0; ch < c.channels; ++ch) {
      SCOPED_TRACE("channel " + std::to_string(ch));
      const std::vector<float>& input = ring_b ? y[ch] : x[ch];
      for (int i = 0; i < length; ++i) {
        ASSERT_EQ(block_channel(ch)[i], input[c.frames - length + i] * window[i]) << "position " << i;
      }
      EXPECT_EQ(block_channel(ch)[length], kSentinel);
    }
    EXPECT_EQ(block_channel(c.channels)[0], kSentinel);  // channels beyond the count stay untouched
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InputFramerCopyTest,
                         ::testing::Values(CopyCase{9, 2, 512},         // ring full, position back at 0
                                           CopyCase{9, 2, 1000},        // wrapped once, position mid-ring
                                           CopyCase{10, 1, 5000},       // mono
                                           CopyCase{12, 2, 4096 + 17},  // the largest chain block
                                           CopyCase{11, 5, 3333}));

struct ToneCase {
  const char* name;
  int decimation;
  int order;
  bool steep;
  double frequency;  // fraction of the input rate
  bool passes;
};

class InputFramerDecimationTest : public InputFramerTest, public ::testing::WithParamInterface<ToneCase> {};

// A tone below the cut-off comes out at its level at the decimated rate, sample n of
// the block being input sample D x n of the ring (oldest first); a tone above it,
// which would otherwise alias into the block, is removed.
TEST_P(InputFramerDecimationTest, ToneBelowTheCutOffPassesAndAboveIsRemoved) {
  const ToneCase& c = GetParam();
  configure(c.order, c.decimation, 2, c.steep);
  const int length = 1 << c.order;
  const int ring_length = length * c.decimation;
  const int frames = ring_length + 777;
  const double amplitude[2] = {10000.0, 3000.0};
  const double phase[2] = {0.3, 2.0};
  auto tone = [&](int ch, long n) {
    return amplitude[ch] * std::sin(2.0 * std::numbers::pi * c.frequency * static_cast<double>(n) + phase[ch]);
  };
  int block_ready = 0;
  for (int f = 0; f < frames; ++f) {
    for (int ch = 0; ch < 2; ++ch) block_ready += framer_.add_sample(static_cast<float>(tone(ch, f)), 0.0f, ch);
  }
  EXPECT_EQ(block_ready, 2 * (frames / c.decimation));
  framer_.extract_block(block_.get(), *filter_, false);

  // The window is exactly 1 over the middle half at quality 0.25.
  for (int ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    double worst = 0.0;
    for (int n = length / 4; n < 3 * length / 4; ++n) {
      ASSERT_EQ(masks_.block_window[n], 1.0f);
      const double expected = c.passes ? tone(ch, frames - ring_length + static_cast<long>(c.decimation) * n) : 0.0;
      worst = std::max(worst, std::fabs(block_channel(ch)[n] - expected));
    }
    // Leakage of the tapered window's spectrum across the brick wall (each tone
    // lies at least 10 bins from it) stays within 0.2 % of the tone; a wrong
    // level, alignment or cut-off misses by far more.
    EXPECT_LT(worst, 0.002 * amplitude[ch]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputFramerDecimationTest,
    ::testing::Values(ToneCase{"d2_passes_0_2", 2, 10, false, 0.2, true},
                      ToneCase{"d2_removes_0_4", 2, 10, false, 0.4, false},
                      ToneCase{"d4_passes_0_1", 4, 10, false, 0.1, true},
                      ToneCase{"d4_removes_0_2", 4, 10, false, 0.2, false},
                      ToneCase{"d4_removes_0_4", 4, 10, false, 0.4, false},
                      // Bin 1990.3 of 4,096 output points: inside the plain cut-off
                      // (bin 2019), above the steep one (bin 1962).
                      ToneCase{"d2_order12_plain_passes", 2, 12, false, 1990.3 / 8192.0, true},
                      ToneCase{"d2_order12_steep_removes", 2, 12, true, 1990.3 / 8192.0, false},
                      // Bin 230.3 of 512: below the plain cut-off (bin 255), above
                      // the steep one (bin 220).
                      ToneCase{"d4_order9_plain_passes", 4, 9, false, 230.3 / 2048.0, true},
                      ToneCase{"d4_order9_steep_removes", 4, 9, true, 230.3 / 2048.0, false}),
    [](const ::testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.name); });

TEST_F(InputFramerTest, AddSampleMarksEveryDthFrameOnAllChannels) {
  for (int decimation : {1, 2, 4}) {
    SCOPED_TRACE("decimation " + std::to_string(decimation));
    configure(10, decimation, 2);
    for (int frame = 0; frame < 40; ++frame) {
      const bool expected = (frame + 1) % decimation == 0;
      EXPECT_EQ(framer_.add_sample(1.0f, 0.0f, 0), expected) << "frame " << frame << " channel 0";
      EXPECT_EQ(framer_.add_sample(1.0f, 0.0f, 1), expected) << "frame " << frame << " channel 1";
    }
  }
}

struct ResizeCase {
  const char* name;
  int order;
  int decimation;
  int channels;
  bool clears;
};

class InputFramerResizeTest : public InputFramerTest, public ::testing::WithParamInterface<ResizeCase> {};

// From order 10, D = 2, two channels (ring length 2,048): a new ring length or
// channel count restarts the ring with channels 0 and 1 of both rings cleared; a new
// order with the same ring length only changes L.
TEST_P(InputFramerResizeTest, RingsRestartOnlyWhenRingLengthOrChannelsChange) {
  const ResizeCase& c = GetParam();
  configure(10, 2, 2);
  for (int f = 0; f < 3001; ++f) {
    for (int ch = 0; ch < 2; ++ch) framer_.add_sample(1.0f + static_cast<float>(f), -2.0f - static_cast<float>(f), ch);
  }
  const std::vector<float> ring_a(framer_.ring_a(), framer_.ring_a() + InputFramer::kRingFloats);
  const std::vector<float> ring_b(framer_.ring_b(), framer_.ring_b() + InputFramer::kRingFloats);
  const int position = framer_.write_position();
  ASSERT_EQ(position, 3001 % 2048);

  configure(c.order, c.decimation, c.channels);
  EXPECT_EQ(framer_.block_length(), 1 << c.order);
  EXPECT_EQ(framer_.window(), masks_.block_window);
  if (c.clears) {
    EXPECT_EQ(framer_.write_position(), 0);
    for (int ch = 0; ch < 2; ++ch) {
      const float* a = framer_.ring_a() + ch * InputFramer::kRingStride;
      const float* b = framer_.ring_b() + ch * InputFramer::kRingStride;
      EXPECT_TRUE(std::all_of(a, a + InputFramer::kRingStride, [](float v) { return v == 0.0f; })) << ch;
      EXPECT_TRUE(std::all_of(b, b + InputFramer::kRingStride, [](float v) { return v == 0.0f; })) << ch;
    }
  } else {
    EXPECT_EQ(framer_.write_position(), position);
    EXPECT_TRUE(std::equal(ring_a.begin(), ring_a.end(), framer_.ring_a()));
    EXPECT_TRUE(std::equal(ring_b.begin(), ring_b.end(), framer_.ring_b()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InputFramerResizeTest,
                         ::testing::Values(ResizeCase{"nothing_changes", 10, 2, 2, false},
                                           ResizeCase{"order_up_d_down", 11, 1, 2, false},
                                           ResizeCase{"order_down_d_up", 9, 4, 2, false},
                                           ResizeCase{"order_changes_ring_length", 11, 2, 2, true},
                                           ResizeCase{"decimation_changes", 10, 4, 2, true},
                                           ResizeCase{"channel_count_changes", 10, 2, 1, true}),
                         [](const ::testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

// After an order change that keeps the ring length, the next block reads the kept
// input with the new L and window: nothing is lost across the change.
TEST_F(InputFramerTest, OrderChangeWithTheSameRingKeepsTheInput) {
  configure(10, 2, 2, false, 1.0f);  // ring length 2,048
  std::vector<float> x;
  auto feed = [&](int frames) {
    for (int f = 0; f < frames; ++f) {
      x.push_back(static_cast<float>(static_cast<int>(x.size()) % 97) - 48.0f);
      framer_.add_sample(x.back(), 0.0f, 0);
      framer_.add_sample(-x.back(), 0.0f, 1);
    }
  };
  feed(1500);
  configure(11, 1, 2, false, 1.0f);  // L 2,048, ring length still 2,048
  feed(700);
  framer_.extract_block(block_.get(), *filter_, false);
  const int frames = static_cast<int>(x.size());
  for (int i = 0; i < 2048; ++i) {
    ASSERT_EQ(block_channel(0)[i], x[frames - 2048 + i] * masks_.block_window[i]) << i;
    ASSERT_EQ(block_channel(1)[i], -x[frames - 2048 + i] * masks_.block_window[i]) << i;
  }
}

}  // namespace
}  // namespace orvalis

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// A new window of the same length (the quality changed) reaches the decimated
// block at once: the block equals that of a framer that only ever knew the new
// window and saw the same input.
TEST_F(InputFramerTest, DecimatedBlockFollowsANewWindowOfTheSameLength) {
  auto feed = [](InputFramer& framer, int first, int frames) {
    for (int f = first; f < first + frames; ++f) {
      for (int ch = 0; ch < 2; ++ch) {
        framer.add_sample(static_cast<float>(9000.0 * std::sin(0.013 * f + ch)), ch);
      }
    }
  };
  configure(11, 2, 2, false, 0.25f);
  feed(framer_, 0, 5000);
  framer_.extract_block(block_.get(), *filter_, false);  // weights of the first window
  configure(11, 2, 2, false, 1.0f);
  feed(framer_, 5000, 3000);
  framer_.extract_block(block_.get(), *filter_, false);
  const std::vector<float> switched(block_.get(), block_.get() + 2 * kPlanarStride);

  InputFramer fresh;
  fresh.decimation_factor = 2;
  fresh.rate = kInputRateHz;
  fresh.channels = 2;
  fresh.set_context(context_);
  fresh.resize();
  feed(fresh, 0, 8000);
  fresh.extract_block(block_.get(), *filter_, false);
  for (int c = 0; c < 2; ++c) {
    EXPECT_TRUE(std::equal(block_.get() + c * kPlanarStride, block_.get() + c * kPlanarStride + 2048,
                           switched.begin() + c * kPlanarStride))
        << "channel " << c;
  }
}

}  // namespace
}  // namespace orvalis
