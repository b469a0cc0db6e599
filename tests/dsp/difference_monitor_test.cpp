#include "dsp/difference_monitor.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/block_stage.h"
#include "core/scratch_pool.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// A planar block of noise (8 channels of kPlanarStride floats, as the chain
// holds it), a pool, and a monitor set up for `length` samples of `channels`.
class DifferenceMonitorTest : public ::testing::Test {
 protected:
  static constexpr int kLength = 2048;

  DifferenceMonitorTest() : pool_(std::make_unique<ScratchPool>()) {
    block_.resize(static_cast<std::size_t>(kPlanarStride) * kMaxPlanarChannels);
    test::TestNoise noise(7u);
    for (float& v : block_) v = 20000.0f * noise.next();
    input_ = block_;
    monitor_.start_block(pool_.get(), kLength, 2);
  }

  float& at(std::vector<float>& planar, int channel, int i) {
    return planar[static_cast<std::size_t>(channel) * kPlanarStride + i];
  }

  // The wrapped stage: every channel scaled by g.
  void scale_stage(float g, int channels = 2) {
    for (int c = 0; c < channels; ++c) {
      for (int i = 0; i < kLength; ++i) at(block_, c, i) *= g;
    }
  }

  std::unique_ptr<ScratchPool> pool_;
  DifferenceMonitor monitor_;
  std::vector<float> block_;
  std::vector<float> input_;
};

TEST_F(DifferenceMonitorTest, UnchangingStageWithGainOneGivesSilence) {
  monitor_.begin(block_.data(), true);
  EXPECT_TRUE(monitor_.is_saving());
  EXPECT_EQ(pool_->in_use_count(), 1);
  monitor_.end(block_.data(), 1.0f);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kLength; ++i) ASSERT_EQ(at(block_, c, i), 0.0f) << "channel " << c << " sample " << i;
  }
  EXPECT_FALSE(monitor_.is_saving());
  EXPECT_EQ(pool_->in_use_count(), 0) << "the saved block goes back to the pool";
}

// input x (gain - g): the stage's own result when gain is 2g, its removed part
// when gain is 1, and the sign follows.
TEST_F(DifferenceMonitorTest, ScalingStageLeavesInputTimesGainMinusItsFactor) {
  struct Case {
    float stage_factor;
    float gain;
  };
  for (const Case c : {Case{0.5f, 1.0f}, Case{0.25f, 1.0f}, Case{1.0f, 0.8f}, Case{0.0f, 1.0f}, Case{0.7f, 1.4f}}) {
    SCOPED_TRACE("stage " + std::to_string(c.stage_factor) + " gain " + std::to_string(c.gain));
    block_ = input_;
    monitor_.begin(block_.data(), true);
    scale_stage(c.stage_factor);
    monitor_.end(block_.data(), c.gain);
    const double factor = static_cast<double>(c.gain) - c.stage_factor;
    for (int ch = 0; ch < 2; ++ch) {
      for (int i = 0; i < kLength; ++i) {
        const double expected = at(input_, ch, i) * factor;
        ASSERT_NEAR(at(block_, ch, i), expected, 1e-6 * std::abs(at(input_, ch, i)) + 1e-6) << "sample " << i;
      }
    }
    for (int i = kLength; i < kPlanarStride; ++i) ASSERT_EQ(at(block_, 0, i), at(input_, 0, i)) << "beyond N";
    EXPECT_EQ(pool_->in_use_count(), 0);
  }
}

TEST_F(DifferenceMonitorTest, InactiveMonitorLetsTheStageBeHeard) {
  monitor_.begin(block_.data(), false);
  EXPECT_FALSE(monitor_.is_saving());
  EXPECT_EQ(pool_->in_use_count(), 0);
  scale_stage(0.5f);
  monitor_.end(block_.data(), 1.0f);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kLength; ++i) ASSERT_EQ(at(block_, c, i), 0.5f * at(input_, c, i));
  }
}

// A second begin() keeps the first save: the difference is taken against the
// block as it was at the first call.
TEST_F(DifferenceMonitorTest, SecondBeginKeepsTheFirstSave) {
  monitor_.begin(block_.data(), true);
  scale_stage(0.5f);
  monitor_.begin(block_.data(), true);
  EXPECT_EQ(pool_->in_use_count(), 1);
  monitor_.end(block_.data(), 1.0f);
  for (int i = 0; i < kLength; ++i) ASSERT_NEAR(at(block_, 1, i), 0.5f * at(input_, 1, i), 1e-3);
}

TEST_F(DifferenceMonitorTest, OneChannelLeavesTheOthersAlone) {
  monitor_.start_block(pool_.get(), kLength, 1);
  monitor_.begin(block_.data(), true);
  scale_stage(0.5f);
  monitor_.end(block_.data(), 1.0f);
  for (int i = 0; i < kLength; ++i) {
    ASSERT_NEAR(at(block_, 0, i), 0.5f * at(input_, 0, i), 1e-3);
    ASSERT_EQ(at(block_, 1, i), 0.5f * at(input_, 1, i)) << "channel 1 is the stage's own output";
  }
}

// With all 32 buffers lent the claim is reported and nothing is saved: the stage
// is heard normally and no buffer is released that was never claimed.
TEST_F(DifferenceMonitorTest, ExhaustedPoolSkipsTheSave) {
  test::ScopedTempFolder folder;
  for (int i = 0; i < ScratchPool::max_ss; ++i) ASSERT_NE(pool_->claim_ss("filler"), nullptr);
  monitor_.begin(block_.data(), true);
  EXPECT_FALSE(monitor_.is_saving());
  scale_stage(0.5f);
  monitor_.end(block_.data(), 1.0f);
  for (int i = 0; i < kLength; ++i) ASSERT_EQ(at(block_, 0, i), 0.5f * at(input_, 0, i));
  EXPECT_EQ(pool_->in_use_count(), ScratchPool::max_ss);
  EXPECT_EQ(test::read_assertion_log(), test::assertion_line("claim_ss: result != NULL"));
}

// A save left open at the end of a block is forgotten at the next block's
// start: its buffer went back with the pool's reset and may be lent again, so
// the next begin() must save afresh.
TEST_F(DifferenceMonitorTest, NewBlockForgetsAnOpenSave) {
  test::ScopedTempFolder folder;
  monitor_.begin(block_.data(), true);
  pool_->reset();
  float* other = pool_->claim_ss("another holder");  // the buffer the save had
  monitor_.start_block(pool_.get(), kLength, 2);
  EXPECT_FALSE(monitor_.is_saving());

  for (int i = 0; i < kLength; ++i) other[i] = 0.0f;  // the other holder writes its buffer
  block_ = input_;
  monitor_.begin(block_.data(), true);
  EXPECT_NE(monitor_.saved, other);
  scale_stage(0.25f);
  monitor_.end(block_.data(), 1.0f);
  for (int i = 0; i < kLength; ++i) ASSERT_NEAR(at(block_, 0, i), 0.75f * at(input_, 0, i), 1e-3);
  EXPECT_EQ(pool_->in_use_count(), 1) << "only the other holder's buffer";
  EXPECT_FALSE(test::assertion_log_exists());
}

TEST_F(DifferenceMonitorTest, DestructionReturnsAnOpenSave) {
  {
    DifferenceMonitor monitor;
    monitor.start_block(pool_.get(), kLength, 2);
    monitor.begin(block_.data(), true);
    EXPECT_EQ(pool_->in_use_count(), 1);
  }
  EXPECT_EQ(pool_->in_use_count(), 0);
}

// Lengths and channel counts beyond the planar block are held to it.
TEST_F(DifferenceMonitorTest, OversizedGeometryStaysInsideThePlanarBlock) {
  monitor_.start_block(pool_.get(), kPlanarStride + 100, kMaxPlanarChannels + 3);
  monitor_.begin(block_.data(), true);
  monitor_.end(block_.data(), 1.0f);
  for (float v : block_) ASSERT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace orvalis
