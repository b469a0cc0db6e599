/*
 * Tests how a BlockStage cuts interleaved left/right floats into overlapping frames and joins them
 * again through a ring. Two small stages supply the buffers: one copies its input, the other sends
 * each frame through a forward and an inverse transform. drive_frame_sample collects feed_size
 * floats, hands the full input to the virtual feed_pairs, and returns one ring float per call. The
 * overlap shift and the history and fade flags must be set before set_order, which derives sizes,
 * ring positions and the fade window from them. The remaining tests call the framing, inverse and
 * channel conversion steps directly and compare them with slow references.
 */
#include "core/block_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/fft_plan_table.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {
// Float epsilon held as a double, so that the tolerances built from it are not rounded to float
// themselves.
constexpr double kEpsilon = std::numeric_limits<float>::epsilon();
// Marks memory that must stay untouched. It lies outside the 0 to 1 range of a fade window, so an
// entry that was written by mistake shows up.
constexpr float kSentinel = 7.0f;

// A framing stage in its simplest form: every completed fill becomes one frame
// that goes through the forward and inverse transform with no spectral change.
// Buffers are sized for the largest order the tests use.
class IdentityFramer : public BlockStage {
 public:
  // The arrays below are sized from this order, so calling set_order with a larger one on this
  // stage would run past them. Raise it together with any larger framing case.
  static constexpr int kMaxOrder = 11;
  static constexpr int kMaxSize = 1 << kMaxOrder;

  // A pair takes two floats, so a frame of N pairs needs 2N. The overlap is at most N/2 pairs,
  // which gives N/2 fade weights and N floats for each tail. The packed spectrum has N/2 + 1 bins
  // of four floats, 2N + 4 in all, and the framing also clears the four floats after them.
  IdentityFramer()
      : work_area_(make_aligned_array<float>(kWorkAreaFloats)),
        fft_work_(fft_work_alloc(FftPlanTable::largest_work_size())),
        input_(make_aligned_array<float>(2 * kMaxSize + 2)),
        ring_(make_aligned_array<float>(2 * kMaxSize + 2)),
        spare_(make_aligned_array<float>(4 * kMaxSize)),
        fade_(make_aligned_array<float>(kMaxSize / 2)),
        tail_(make_aligned_array<float>(kMaxSize)),
        out_tail_(make_aligned_array<float>(kMaxSize)),
        packed_(make_aligned_array<float>(2 * kMaxSize + 8)) {
    // The base works through raw pointers into arrays that this class owns. They must be in place
    // before set_order, which writes the fade window as soon as frame_tail is set.
    attach_buffers(work_area_.get(), fft_work_);
    input = input_.get();
    ring = ring_.get();
    spare = spare_.get();
    fade = fade_.get();
    frame_tail = tail_.get();
  }
  // The transform's work memory is a plain pointer, unlike the arrays, so it has to be released by
  // hand.
  ~IdentityFramer() override { fft_work_free(fft_work_); }

  // The push has to come first: it leaves the channel means in mean_left and mean_right, and the
  // inverse adds them back and then zeroes them.
  void feed_pairs() override {
    push_interleaved_frame(tail_.get(), packed_.get(), 0);
    ++frames_made;
    inverse_overlap_add(packed_.get(), out_tail_.get(), 1, 0);
  }

  float* tail() { return tail_.get(); }
  float* out_tail() { return out_tail_.get(); }
  float* packed() { return packed_.get(); }

  int frames_made = 0;

 private:
  AlignedArray<float> work_area_;
  void* fft_work_;
  AlignedArray<float> input_;
  AlignedArray<float> ring_;
  AlignedArray<float> spare_;
  AlignedArray<float> fade_;
  AlignedArray<float> tail_;
  AlignedArray<float> out_tail_;
  AlignedArray<float> packed_;
};

// The base's own feed_pairs (a plain copy into the ring), with buffers.
class CopyingStage : public BlockStage {
 public:
  // Enough for the order 3 the tests use, whose ring takes 10 floats. The ring starts as sentinels
  // so that reads made before the first feed can be recognised.
  CopyingStage() : input_(64), ring_(64, kSentinel), spare_(128) {
    input = input_.data();
    ring = ring_.data();
    spare = spare_.data();
  }
  void feed_pairs() override {
    // Counts only calls that arrive through virtual dispatch; a call qualified with BlockStage::
    // goes past this override.
    ++feeds;
    BlockStage::feed_pairs();
  }
  int feeds = 0;

 private:
  std::vector<float> input_;
  std::vector<float> ring_;
  std::vector<float> spare_;
};

// Gives the suites here their own name while they share the fixture that provides the transform
// plans.
class BlockStageTest : public test::WithFftPlans {};

TEST_F(BlockStageTest, ConstructionPresetsTheOrderThirteenGeometryAndMarksTablesStale) {
  // Cleared first, so that a true value afterwards can only come from the constructor.
  stage_tables_stale = false;
  BlockStage stage;
  EXPECT_TRUE(stage_tables_stale);
  // The preset differs from what set_order yields on a new stage: its overlap is an eighth of the
  // frame, not half. The other sizes follow from that: feed 2 * (8192 - 1024) = 14336 floats, ring
  // two more, middle 2 * (8192 - 2 * 1024) = 12288.
  EXPECT_EQ(stage.size, 8192);
  EXPECT_EQ(stage.size_mask, 8191);
  EXPECT_EQ(stage.half, 4096);
  EXPECT_EQ(stage.half_mask, 4095);
  EXPECT_EQ(stage.frame_overlap, 1024);
  EXPECT_EQ(stage.feed_size, 14336);
  EXPECT_EQ(stage.ring_capacity, 14338);
  EXPECT_EQ(stage.middle, 12288);
  EXPECT_EQ(stage.history, 14272);
  EXPECT_EQ(stage.pending, 0);
  EXPECT_EQ(stage.ring_write, 0);
  EXPECT_EQ(stage.ring_read, 14337);
  EXPECT_EQ(stage.ring_step, 0);
  EXPECT_EQ(stage.frames_running, 0);
  EXPECT_EQ(stage.buffers_cleared, 0);
  EXPECT_EQ(stage.long_fades, 0);
}

TEST_F(BlockStageTest, AttachBuffersCarvesTheWorkArea) {
  BlockStage stage;
  std::vector<float> work_area(kWorkAreaFloats);
  // Only the address matters: no transform runs in this test, so a single int can stand for the
  // work memory.
  int fft_work = 0;
  stage.attach_buffers(work_area.data(), &fft_work);
  EXPECT_EQ(stage.frame, work_area.data());
  EXPECT_EQ(stage.spectrum_left, work_area.data() + 132096);
  EXPECT_EQ(stage.spectrum_right, work_area.data() + 197648);
  EXPECT_EQ(stage.fft_work, &fft_work);
  // Both halves hold a packed spectrum of the largest order and stay in the area.
  EXPECT_GE(stage.spectrum_right - stage.spectrum_left, 65536 + 4);
  // The last spectrum begins at 197648 and may use a whole half area, so this is the check that
  // keeps it from running off the end.
  EXPECT_LE(stage.spectrum_right + kWorkAreaHalfFloats, work_area.data() + kWorkAreaFloats);
}

// Expected results are written out as numbers instead of being computed, so a mistake in the
// formulas cannot repeat itself in the test. Overlap is in pairs; history, feed, capacity, middle
// and ring_read are in floats.
struct GeometryCase {
  int order;
  int shift;
  bool short_history;
  int frame_overlap;
  int history;
  int feed_size;
  int ring_capacity;
  int middle;
  int ring_read;
};

class BlockStageGeometryTest : public BlockStageTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(BlockStageGeometryTest, SetOrderDerivesTheFrameGeometryAndRestartsPositions) {
  const GeometryCase& c = GetParam();
  BlockStage stage;
  stage.overlap_shift = c.shift;
  stage.short_history = c.short_history ? 1 : 0;
  // Every position gets a nonzero value first, otherwise a set_order that forgot to reset one
  // would still pass.
  stage.pending = 5;
  stage.ring_write = 7;
  stage.ring_read = 9;
  stage.ring_step = 1;
  stage.frame_counter = 3;
  stage.frame_phase = 2;
  stage.frames_running = 1;

  stage.set_order(c.order);

  const int n = 1 << c.order;
  EXPECT_EQ(stage.order, c.order);
  EXPECT_EQ(stage.size, n);
  EXPECT_EQ(stage.size_mask, n - 1);
  EXPECT_EQ(stage.half, n / 2);
  EXPECT_EQ(stage.half_mask, n / 2 - 1);
  EXPECT_EQ(stage.frame_overlap, c.frame_overlap);
  EXPECT_EQ(stage.history, c.history);
  EXPECT_EQ(stage.feed_size, c.feed_size);
  EXPECT_EQ(stage.ring_capacity, c.ring_capacity);
  EXPECT_EQ(stage.middle, c.middle);
  EXPECT_EQ(stage.ring_read, c.ring_read);
  EXPECT_EQ(stage.short_history, c.short_history ? 1 : 0);
  EXPECT_EQ(stage.pending, 0);
  EXPECT_EQ(stage.ring_write, 0);
  EXPECT_EQ(stage.ring_step, 0);
  EXPECT_EQ(stage.frame_counter, 0);
  EXPECT_EQ(stage.frame_phase, 0);
  EXPECT_EQ(stage.frames_running, 1) << "an order change keeps the frames running";
}

// For order 11 with shift 1, N is 2048 and the overlap 1024 >> 1 = 512 pairs. The feed is 2 *
// (2048 - 512) = 3072 floats, the ring 3074, the middle 2 * (2048 - 1024) = 2048, and reading
// starts on the last ring float, 3073. The short history row differs: 64 floats less history, a
// ring of exactly one feed, and reading from 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockStageGeometryTest,
    ::testing::Values(
        // order, shift, short, overlap, history, feed, capacity, middle, ring_read
        GeometryCase{11, 0, false, 1024, 4096, 2048, 2050, 0, 2049},
        GeometryCase{11, 1, false, 512, 4096, 3072, 3074, 2048, 3073},
        GeometryCase{11, 2, false, 256, 4096, 3584, 3586, 3072, 3585},
        GeometryCase{11, 0, true, 1024, 4032, 2048, 2048, 0, 0},
        GeometryCase{10, 1, false, 256, 2048, 1536, 1538, 1024, 1537},  // step 3N/4, feed 1.5N
        GeometryCase{1, 0, false, 1, 4, 2, 4, 0, 3},
        GeometryCase{16, 0, false, 32768, 131072, 65536, 65538, 0, 65537}));

TEST_F(BlockStageTest, FrameGeometryIgnoresTheShortFlagAndKeepsIt) {
  BlockStage stage;
  stage.set_order(11);
  stage.set_geometry(0, true);
  ASSERT_EQ(stage.history, 4032);
  // Shift 1 with the flag still stored as 1: the history returns to the full 2N = 4096 and the
  // ring regains its two extra floats, 3072 + 2.
  stage.set_frame_geometry(1);
  EXPECT_EQ(stage.short_history, 1) << "set_frame_geometry does not store the flag";
  EXPECT_EQ(stage.frame_overlap, 512);
  EXPECT_EQ(stage.history, 4096);
  EXPECT_EQ(stage.ring_capacity, 3074);
  EXPECT_EQ(stage.ring_read, 3073);
}

TEST_F(BlockStageTest, FadeWindowIsBuiltOnlyForStagesWithAFrameTail) {
  std::vector<float> fade(512, kSentinel);
  std::vector<float> tail(1024);  // order 10: overlap 512
  BlockStage stage;
  stage.fade = fade.data();
  stage.set_order(10);
  EXPECT_TRUE(std::all_of(fade.begin(), fade.end(), [](float v) { return v == kSentinel; }))
      << "no frame tail, no fade window";

  // From here the stage has a tail, so the absence of a frame tail no longer explains an untouched
  // window; only the choice of method does.
  stage.frame_tail = tail.data();
  stage.set_frame_geometry(0);
  EXPECT_TRUE(std::all_of(fade.begin(), fade.end(), [](float v) { return v == kSentinel; }))
      << "set_frame_geometry never builds the fade window";

  stage.set_order(10);
  EXPECT_EQ(fade[0], 0.0f);
  EXPECT_EQ(fade[511], 1.0f);
}

TEST_F(BlockStageTest, FadeWindowRisesAsARaisedCosineBetweenItsStartAndWidth) {
  struct Case {
    bool long_fades;
    double start;  // pairs, for an overlap of 512
    double width;
  };
  // The rise starts at 0.1 of the overlap and spans 0.8 of it, or 0.25 and 0.5 with long fades.
  // Both are centred on entry 256, where the weight is one half, so a fade and its complement
  // cross in the middle of the overlap.
  for (const Case& c : {Case{false, 51.2, 409.6}, Case{true, 128.0, 256.0}}) {
    SCOPED_TRACE(c.long_fades ? "long fades" : "short fades");
    std::vector<float> fade(512, kSentinel);
    std::vector<float> tail(1024);  // order 10: overlap 512
    BlockStage stage;
    stage.fade = fade.data();
    stage.frame_tail = tail.data();
    stage.long_fades = c.long_fades ? 1 : 0;
    stage.set_order(10);
    for (int i = 0; i < 512; ++i) {
      const double t = std::clamp((i - c.start) / c.width, 0.0, 1.0);
      const double expected = 0.5 - 0.5 * std::cos(std::numbers::pi * t);
      ASSERT_NEAR(fade[i], expected, 1e-6) << "entry " << i;
      if (i > 0) {
        ASSERT_LE(fade[i - 1], fade[i]) << "entry " << i;
      }
    }
    EXPECT_EQ(fade[static_cast<int>(c.start)], 0.0f);
    EXPECT_NEAR(fade[256], 0.5f, 1e-6);
    // The first entry at or past the end of the rise: 51.2 + 409.6 = 460.8 gives entry 461 for
    // short fades, and 128 + 256 gives 384 for long ones.
    EXPECT_EQ(fade[static_cast<int>(std::ceil(c.start + c.width))], 1.0f);
  }
}

TEST_F(BlockStageTest, BaseFeedCopiesThePendingInputIntoTheRingWithWrap) {
  CopyingStage stage;
  stage.set_order(3);  // N 8, overlap 4: feed 8 floats, ring of 10
  ASSERT_EQ(stage.feed_size, 8);
  ASSERT_EQ(stage.ring_capacity, 10);
  for (int i = 0; i < 8; ++i) stage.input[i] = static_cast<float>(i + 1);
  // Four floats before the end of the ring of 10: inputs 1 to 4 fill positions 6 to 9, 5 to 8 wrap
  // to 0 to 3, and the write position ends at (6 + 8) % 10 = 4.
  stage.ring_write = 6;
  BlockStage& base = stage;
  // The qualified call runs the base version itself, without the counting override.
  base.BlockStage::feed_pairs();
  const std::vector<float> expected = {5, 6, 7, 8, kSentinel, kSentinel, 1, 2, 3, 4};
  EXPECT_EQ(std::vector<float>(stage.ring, stage.ring + 10), expected);
  EXPECT_EQ(stage.ring_write, 4);
}

TEST_F(BlockStageTest, DrivingWithoutPassThroughClearsTheFirstFillAndDelaysByOneFeed) {
  CopyingStage stage;
  stage.set_order(3);
  const int feed = stage.feed_size;  // 8
  std::vector<float> input(6 * feed);
  // Values start at 1, so a zero in the output can only come from clearing, not from the input.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i + 1);

  for (int n = 0; n < static_cast<int>(input.size()); ++n) {
    const float out = stage.drive_frame_sample(input[n], false);
    SCOPED_TRACE("float " + std::to_string(n));
    // Float 7 completes the first fill of 8, and that same call already returns a cleared value.
    // That is why the sentinel phase ends one float before the feed size.
    if (n < feed - 1) {
      ASSERT_EQ(out, kSentinel) << "the ring's initial value until the first frame";
      ASSERT_EQ(stage.feeds, 0);
      ASSERT_EQ(stage.buffers_cleared, 0);
    } else if (n < 2 * feed) {
      ASSERT_EQ(out, 0.0f) << "the first fill is cleared before it is framed";
      ASSERT_EQ(stage.buffers_cleared, 1);
    } else {
      // With a feed of 8, float 16 returns input[8]. The first eight inputs never appear, because
      // their fill was cleared.
      ASSERT_EQ(out, input[n - feed]);
    }
  }
  EXPECT_EQ(stage.feeds, 6);
  EXPECT_EQ(stage.frames_running, 0) << "only the pass-through start sets it";
}

TEST_F(BlockStageTest, PassThroughSendsTheFirstFillStraightToTheRing) {
  CopyingStage stage;
  stage.set_order(3);
  // The start-up sequence below is checked for a geometry without a middle part, which half-frame
  // overlap gives.
  ASSERT_EQ(stage.middle, 0);
  const int feed = stage.feed_size;
  std::vector<float> input(3 * feed);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i + 1);

  for (int n = 0; n < feed; ++n) {
    // Checked before each call, so the flag has to stay 0 until the call that completes the fill,
    // and is expected to be 1 only after it.
    EXPECT_EQ(stage.frames_running, 0) << "float " << n;
    EXPECT_EQ(stage.drive_frame_sample(input[n], true), kSentinel) << "float " << n;
  }
  EXPECT_EQ(stage.frames_running, 1);
  EXPECT_EQ(stage.feeds, 0) << "no frame is made from the first fill";
  EXPECT_EQ(stage.pending, 0);
  EXPECT_EQ(stage.ring_step, 1);
  EXPECT_EQ(std::vector<float>(stage.ring, stage.ring + feed), std::vector<float>(input.begin(), input.begin() + feed));

  // The passed-through fill is read back while the second fill collects.
  for (int n = feed; n < 2 * feed - 1; ++n) {
    EXPECT_EQ(stage.drive_frame_sample(input[n], true), input[n - feed]) << "float " << n;
  }
  // Kept out of the loop because this call completes the second fill, which makes the first frame
  // and clears buffers; its return value is left unchecked.
  stage.drive_frame_sample(input[2 * feed - 1], true);
  EXPECT_EQ(stage.feeds, 1);
  EXPECT_EQ(stage.buffers_cleared, 1);
}

struct FramingCase {
  int order;
  int shift;
  bool long_fades;
};

// GoogleTest needs unique names of letters, digits and underscores; order 10, shift 1 with long
// fades becomes Order10Shift1Long.
std::string framing_name(const ::testing::TestParamInfo<FramingCase>& info) {
  return "Order" + std::to_string(info.param.order) + "Shift" + std::to_string(info.param.shift) +
         (info.param.long_fades ? "Long" : "Short");
}

class BlockStageFrameRoundTripTest : public BlockStageTest, public ::testing::WithParamInterface<FramingCase> {
 protected:
  void SetUp() override {
    const FramingCase& c = GetParam();
    // Both settings must precede set_order, which reads them for the overlap and the fade window.
    stage_.overlap_shift = c.shift;
    stage_.long_fades = c.long_fades ? 1 : 0;
    stage_.set_order(c.order);
  }

  // Drives `input` through the stage and returns one output float per input float.
  std::vector<float> run(const std::vector<float>& input) {
    std::vector<float> output(input.size());
    for (std::size_t n = 0; n < input.size(); ++n) output[n] = stage_.drive_frame_sample(input[n], false);
    return output;
  }

  // First output float that carries the input: the first fill is cleared, so the
  // second frame's faded head (L pairs) is silent as well.
  int first_valid() const { return 2 * stage_.feed_size + 2 * stage_.frame_overlap; }
  // One feed passes while a fill collects, and each frame starts with the 2L floats of the
  // previous tail: 2(N - L) + 2L = 2N, whatever the overlap.
  int delay() const { return 2 * stage_.size; }
  // Long enough to leave several complete frames after the start-up. Order 4 with shift 0 gives 32
  // + 6 * 16 = 128 floats, of which those from 48 on are compared.
  int length() const { return 2 * stage_.size + 6 * stage_.feed_size; }

  // Forward plus inverse transform of values up to `amplitude` (see the FFT
  // tests), plus a few roundings for the mean and the two fades of each pair.
  double tolerance(double amplitude) const {
    // For order 4 and amplitude 1 this is 4 * 5 + 8 = 28 epsilons, about 3.3e-6.
    return amplitude * (4.0 * kEpsilon * (stage_.order + 1) + 8.0 * kEpsilon);
  }

  IdentityFramer stage_;
};

TEST_P(BlockStageFrameRoundTripTest, ConstantComesBackAfterTheStartUpDelay) {
  const float left = 0.25f;
  const float right = -1.5f;
  std::vector<float> input(length());
  // In a frame filled with a constant, the mean takes up the whole signal and the spectrum is
  // nearly empty, so this mainly tests that the restored means of overlapping frames add up to
  // one. Different channel values reveal a swap.
  for (std::size_t i = 0; i < input.size(); i += 2) {
    input[i] = left;
    input[i + 1] = right;
  }
  const std::vector<float> output = run(input);
  for (int n = first_valid(); n < length(); ++n) {
    // No delay is needed in the index: the input repeats every two floats and the delay is even.
    ASSERT_NEAR(output[n], input[n], tolerance(1.5)) << "float " << n;
  }
}

TEST_P(BlockStageFrameRoundTripTest, SignalIsReconstructedTwoNFloatsLate) {
  test::TestNoise noise(1234u);
  std::vector<float> input(length());
  for (std::size_t i = 0; i < input.size(); i += 2) {
    const double t = static_cast<double>(i / 2);
    input[i] = 0.3f + 0.4f * noise.next() + static_cast<float>(0.3 * std::sin(0.01 * t));
    input[i + 1] = -0.2f + 0.5f * noise.next() + static_cast<float>(0.2 * std::cos(0.003 * t));
  }
  const std::vector<float> output = run(input);
  // The division drops a fill that has only begun: order 8 with shift 1 has 2816 floats and a feed
  // of 384, so 7 frames.
  EXPECT_EQ(stage_.frames_made, length() / stage_.feed_size);
  // Frame 0 is made of the cleared first fill: exact silence. The next frame's
  // faded head covers the cleared pairs too, but has been through the transform.
  for (int n = 0; n < 2 * stage_.feed_size; ++n) ASSERT_EQ(output[n], 0.0f) << "float " << n;
  // This frame's mean is not zero, because its later pairs carry signal. It is subtracted from the
  // cleared pairs and added back with the same weight, which cancels only up to rounding.
  for (int n = 2 * stage_.feed_size; n < first_valid(); ++n) {
    ASSERT_NEAR(output[n], 0.0f, tolerance(1.0)) << "float " << n;
  }
  double worst = 0.0;
  for (int n = first_valid(); n < length(); ++n) {
    // At first_valid() the index n - delay() equals feed_size, the first input float that was not
    // cleared.
    worst = std::max(worst, std::fabs(static_cast<double>(output[n]) - input[n - delay()]));
  }
  EXPECT_LE(worst, tolerance(1.0));
}

INSTANTIATE_TEST_SUITE_P(Geometries, BlockStageFrameRoundTripTest,
                         ::testing::Values(FramingCase{4, 0, false}, FramingCase{8, 0, false},
                                           FramingCase{8, 1, false}, FramingCase{8, 2, false},
                                           FramingCase{10, 1, true}, FramingCase{11, 0, false},
                                           FramingCase{11, 0, true}),
                         framing_name);

class BlockStageFrameOperationsTest : public BlockStageTest {
 protected:
  void SetUp() override { stage_.set_order(kOrder); }
  static constexpr int kOrder = 8;
  static constexpr int kN = 1 << kOrder;
  // Holds because set_order runs here without a shift, which gives half-frame overlap; the tail
  // and feed sizes in these tests depend on it.
  static constexpr int kOverlap = kN / 2;
  IdentityFramer stage_;
};

TEST_F(BlockStageFrameOperationsTest, SilenceGivesAnAllZeroPackedSpectrum) {
  std::fill(stage_.input, stage_.input + 2 * kN, 0.0f);
  std::fill(stage_.tail(), stage_.tail() + 2 * kOverlap, 0.0f);
  // Sentinels show that all 2N + 8 floats are really written, including the four after bin N/2.
  std::fill(stage_.packed(), stage_.packed() + 2 * kN + 8, kSentinel);
  stage_.push_interleaved_frame(stage_.tail(), stage_.packed(), 0);
  for (int i = 0; i < 2 * kN + 8; ++i) ASSERT_EQ(stage_.packed()[i], 0.0f) << "float " << i;
  EXPECT_EQ(stage_.mean_left, 0.0f);
  EXPECT_EQ(stage_.mean_right, 0.0f);
}

TEST_F(BlockStageFrameOperationsTest, PushFramesFadesRemovesTheMeanAndPacksBothChannelsPerBin) {
  test::TestNoise noise(77u);
  std::vector<float> tail(2 * kOverlap);
  std::vector<float> input(2 * (kN - kOverlap));
  for (float& v : tail) v = 0.5f + noise.next();
  for (float& v : input) v = -0.25f + noise.next();
  std::copy(tail.begin(), tail.end(), stage_.tail());
  std::copy(input.begin(), input.end(), stage_.input);

  stage_.push_interleaved_frame(stage_.tail(), stage_.packed(), 0);

  // Slow reference of the framing.
  double sums[2] = {0.0, 0.0};
  // Even floats are left, odd ones right. The mean covers the whole frame of N pairs: the L pairs
  // of the old tail and the N - L new ones.
  for (int i = 0; i < 2 * kOverlap; ++i) sums[i & 1] += tail[i];
  for (std::size_t i = 0; i < input.size(); ++i) sums[i & 1] += input[i];
  const float mean[2] = {static_cast<float>(sums[0] / kN), static_cast<float>(sums[1] / kN)};
  EXPECT_NEAR(stage_.mean_left, mean[0], 1e-6);
  EXPECT_NEAR(stage_.mean_right, mean[1], 1e-6);

  const float* fade = stage_.fade;
  for (int ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch == 0 ? "left" : "right");
    for (int g = 0; g < kOverlap; ++g) {
      ASSERT_NEAR(stage_.frame[2 * g + ch], (tail[2 * g + ch] - mean[ch]) * fade[g], 1e-6) << "pair " << g;
      // The last L pairs of the new input. They fade out at the end of this frame and are also
      // kept, unweighted and with their mean, so that the next frame can fade them in.
      const float last = input[2 * (kN - 2 * kOverlap + g) + ch];
      ASSERT_NEAR(stage_.frame[2 * (kN - kOverlap + g) + ch], (last - mean[ch]) * (1.0f - fade[g]), 1e-6)
          << "pair " << kN - kOverlap + g;
      ASSERT_EQ(stage_.tail()[2 * g + ch], last) << "the tail keeps the unweighted input";
    }
    // The unfaded middle between the two overlaps. With half-frame overlap it has no pairs, since
    // 256 - 2 * 128 is 0.
    for (int g = 0; g < kN - 2 * kOverlap; ++g) {
      ASSERT_NEAR(stage_.frame[2 * (kOverlap + g) + ch], input[2 * g + ch] - mean[ch], 1e-6) << "pair " << g;
    }

    // Each channel's bins sit at 4k + 2 * channel, with the transform's own layout.
    AlignedArray<float> spectrum = make_aligned_array<float>(kN + 2);
    // Starting from the stage's own frame gives the transform bit-identical input, which is why
    // the bins can be compared exactly rather than within a tolerance.
    for (int i = 0; i < kN; ++i) spectrum[i] = stage_.frame[2 * i + ch];
    fft_forward_in_place(spectrum.get(), plan_for_order(kOrder), nullptr);
    for (int k = 0; k <= kN / 2; ++k) {
      ASSERT_EQ(stage_.packed()[4 * k + 2 * ch], spectrum[2 * k]) << "re of bin " << k;
      ASSERT_EQ(stage_.packed()[4 * k + 2 * ch + 1], spectrum[2 * k + 1]) << "im of bin " << k;
    }
    EXPECT_EQ(stage_.packed()[2 * kN + 2 * ch + 1], 0.0f) << "imaginary part of bin N/2";
  }
}

TEST_F(BlockStageFrameOperationsTest, InverseRampsEdgesRestoresTheMeanAndOverlapAddsIntoTheRing) {
  for (bool long_fades : {false, true}) {
    SCOPED_TRACE(long_fades ? "long fades" : "short fades");
    stage_.long_fades = long_fades ? 1 : 0;
    // Rebuilds the fade window for the new fade setting, and must therefore follow the assignment
    // above.
    stage_.set_order(kOrder);
    // The ramp stays within the part of the window that is already zero: short fades begin to rise
    // at 12.8 pairs and long ones at 32. A frame with an unchanged spectrum thus passes through
    // unaltered, while edges left by a spectral change are smoothed.
    const int ramp = long_fades ? 32 : 10;  // trunc(128 * 0.25), trunc(128 * 0.085)

    // A spectrum holding only constants: c on the left, d on the right.
    const float c = 0.75f;
    const float d = -0.5f;
    std::fill(stage_.packed(), stage_.packed() + 2 * kN + 8, 0.0f);
    // Only bin 0 is set, left at float 0 and right at float 2. The inverse divides by N, so 0.75 *
    // 256 = 192 comes back as 0.75 in each pair.
    stage_.packed()[0] = c * kN;
    stage_.packed()[2] = d * kN;
    const float means[2] = {0.5f, -0.25f};
    stage_.mean_left = means[0];
    stage_.mean_right = means[1];
    std::vector<float> old_tail(2 * kOverlap);
    for (int i = 0; i < 2 * kOverlap; ++i) old_tail[i] = 0.001f * static_cast<float>(i);
    std::copy(old_tail.begin(), old_tail.end(), stage_.out_tail());
    // The ring holds 258 floats, so writing starts at 255 and the second pair is split: left at
    // 257, right at 0. The write position ends at (255 + 256) % 258 = 253.
    const int start = stage_.ring_capacity - 3;  // the output wraps
    stage_.ring_write = start;

    stage_.inverse_overlap_add(stage_.packed(), stage_.out_tail(), 1, 0);

    // The spectral part is scaled by the edge ramp and the mean by the fade window. For short
    // fades, pair 0 on the left is 0.75 * 1/10 + 0.5 * 0 = 0.075.
    auto expected_pair = [&](int i, int ch) {
      double edge = 1.0;
      if (i < ramp) edge = (i + 1.0) / ramp;
      if (kN - 1 - i < ramp) edge = (kN - i) / static_cast<double>(ramp);
      double weight = 1.0;
      if (i < kOverlap) weight = stage_.fade[i];
      if (i >= kN - kOverlap) weight = 1.0 - stage_.fade[i - (kN - kOverlap)];
      return (ch == 0 ? c : d) * edge + means[ch] * weight;
    };
    for (int i = 0; i < kN - kOverlap; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        const int position = (start + 2 * i + ch) % stage_.ring_capacity;
        // The previous frame's tail is added only to the first L pairs, where the two frames
        // overlap.
        const double head = i < kOverlap ? old_tail[2 * i + ch] : 0.0;
        ASSERT_NEAR(stage_.ring[position], head + expected_pair(i, ch), 1e-6) << "pair " << i << " channel " << ch;
      }
    }
    for (int i = 0; i < kOverlap; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        ASSERT_NEAR(stage_.out_tail()[2 * i + ch], expected_pair(kN - kOverlap + i, ch), 1e-6)
            << "tail pair " << i << " channel " << ch;
      }
    }
    EXPECT_EQ(stage_.ring_write, (start + stage_.feed_size) % stage_.ring_capacity);
    // The means are used up by one inverse, so they cannot be added to a later frame a second
    // time.
    EXPECT_EQ(stage_.mean_left, 0.0f);
    EXPECT_EQ(stage_.mean_right, 0.0f);
  }
}

TEST(BlockStageConversionTest, InterleaveAndDeinterleaveConvertChannelsZeroAndOne) {
  for (int count : {4, 8, 1024, kPlanarStride}) {
    SCOPED_TRACE("count " + std::to_string(count));
    std::vector<float> planar(2 * kPlanarStride);
    for (std::size_t i = 0; i < planar.size(); ++i) planar[i] = static_cast<float>(i) * 0.5f - 1000.0f;
    // The eight extra floats catch writes past the end even when count is the full stride.
    std::vector<float> pairs(2 * kPlanarStride + 8, kSentinel);
    interleave_block(planar.data(), pairs.data(), 2, count);
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(pairs[2 * i], planar[i]) << "pair " << i;
      ASSERT_EQ(pairs[2 * i + 1], planar[kPlanarStride + i]) << "pair " << i;
    }
    for (std::size_t i = 2 * count; i < pairs.size(); ++i) ASSERT_EQ(pairs[i], kSentinel) << "beyond count " << i;

    std::vector<float> back(2 * kPlanarStride, kSentinel);
    deinterleave_block(pairs.data(), back.data(), 2, count);
    for (int ch = 0; ch < 2; ++ch) {
      for (int i = 0; i < kPlanarStride; ++i) {
        // The right channel starts a full stride after the left whatever the count, so the samples
        // between count and the stride must keep their sentinel in both channels.
        const float expected = i < count ? planar[ch * kPlanarStride + i] : kSentinel;
        ASSERT_EQ(back[ch * kPlanarStride + i], expected) << "channel " << ch << " sample " << i;
      }
    }
  }
}

}  // namespace
}  // namespace orvalis
