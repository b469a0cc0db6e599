/*
 * Checks how the encoder assembles the multiplex from a left and a right channel, against formulas
 * worked out sample by sample. The fixture fills six carrier and subcarrier rows with known
 * curves, so no block has to be encoded first. Each test saves both channels, lets
 * compose_composite write its result over the left one, and rebuilds the expected value from the
 * saved samples and the rows of the chosen share: whole block, first half or second half.
 */
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "core/aligned_memory.h"
#include "core/fft_plan_table.h"
#include "fm/mpx_encoder.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr double kCompositeTwoPi = 2.0 * std::numbers::pi;

class MpxEncoderCompositeTest : public test::WithFftPlans {
 protected:
  MpxEncoderCompositeTest()
      : fft_work_(fft_work_alloc(static_cast<std::size_t>(FftPlanTable::largest_work_size()))),
        encoder_(make_aligned_object<MpxEncoder>(fft_work_)) {
    // Distinct rows so that a share reading the wrong row shows.
    for (int k = 0; k < kLength; ++k) {
      const auto x = static_cast<float>(k);
      encoder_->subcarrier_sum_windowed[k] = 0.01f * x;
      encoder_->subcarrier_sum_faded[k] = -0.02f * x;
      encoder_->stereo_carrier[k] = std::sin(0.3f * x);
      encoder_->stereo_carrier_faded[k] = std::cos(0.7f * x);
      encoder_->quadrature_carrier[k] = std::cos(0.3f * x);
      encoder_->quadrature_carrier_faded[k] = std::sin(0.7f * x);
    }
  }
  // The encoder has to go before the work memory it was built on. Members are destroyed only after
  // this body, so without the explicit reset the memory would be freed while the encoder still
  // existed.
  ~MpxEncoderCompositeTest() override {
    encoder_.reset();
    fft_work_free(fft_work_);
  }

  static constexpr int kBlock = 64;
  // Four composite samples per audio sample: 256 in the whole block, 128 in each half.
  static constexpr int kLength = 4 * kBlock;
  void* fft_work_;
  AlignedObject<MpxEncoder> encoder_;
};

TEST_F(MpxEncoderCompositeTest, PlainMultiplexUsesTheShareRowsAndLeavesTheRestAlone) {
  struct Case {
    int half;
    bool ssb_on;
    std::uint8_t clipper_on;
  };
  // Single sideband counts only with the composite clipper flag set too.
  const Case cases[] = {{3, false, 1}, {1, false, 0}, {2, true, 0}, {3, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "half " << c.half << " ssb " << c.ssb_on);
    encoder_->ssb_on = c.ssb_on;
    encoder_->composite_clipper_on = c.clipper_on;
    std::vector<float> left(kLength);
    std::vector<float> right(kLength);
    for (int k = 0; k < kLength; ++k) {
      left[k] = std::sin(0.05f * static_cast<float>(k));
      right[k] = 0.5f * std::cos(0.11f * static_cast<float>(k));
    }
    // Composing overwrites the left channel, so the expected values need the samples from before
    // the call.
    const std::vector<float> l0 = left;
    const std::vector<float> r0 = right;
    encoder_->compose_composite(c.half, left.data(), right.data(), kBlock, 4);
    // Half 1 covers samples 0 to 127, half 2 covers 128 to 255, and 3 the whole block.
    const int first = c.half == 2 ? kLength / 2 : 0;
    const int end = c.half == 1 ? kLength / 2 : kLength;
    const float* a = c.half == 3 ? encoder_->subcarrier_sum_windowed : encoder_->subcarrier_sum_faded;
    const float* s = c.half == 3 ? encoder_->stereo_carrier : encoder_->stereo_carrier_faded;
    for (int k = 0; k < kLength; ++k) {
      EXPECT_EQ(right[k], r0[k]);
      if (k < first || k >= end) {
        EXPECT_EQ(left[k], l0[k]) << k;
      } else {
        // For example, at k = 0 in half 1 the faded carrier is 1: 0 + 0.5 + (0 - 0.5) * 1 + 0
        // gives 0.
        EXPECT_NEAR(left[k], l0[k] + r0[k] + (l0[k] - r0[k]) * s[k] + a[k], 1e-5f) << k;
      }
    }
  }
}

// The Hilbert form adds the quadrature carrier times the 90-degree shifted
// difference: for a cosine at an exact bin of the share, the shifted one is the sine.
TEST_F(MpxEncoderCompositeTest, HilbertSidebandAddsTheShiftedDifferenceOnTheQuadratureCarrier) {
  encoder_->ssb_on = true;
  encoder_->composite_clipper_on = 1;
  encoder_->ssb_type = 4;
  for (int half = 1; half <= 3; ++half) {
    SCOPED_TRACE(testing::Message() << "half " << half);
    const int length = half == 3 ? kLength : kLength / 2;
    const int first = half == 2 ? kLength / 2 : 0;
    std::vector<float> left(kLength);
    std::vector<float> right(kLength);
    for (int k = 0; k < kLength; ++k) {
      // Five full cycles fit the share, counted from its first sample, which puts the cosine
      // exactly on bin 5 whether the share has 128 or 256 samples.
      const double p = kCompositeTwoPi * 5.0 * (k - first) / length;
      left[k] = static_cast<float>(std::cos(p));
      right[k] = static_cast<float>(0.25 * std::cos(p));
    }
    const std::vector<float> l0 = left;
    const std::vector<float> r0 = right;
    encoder_->compose_composite(half, left.data(), right.data(), kBlock, 4);
    const float* a = half == 3 ? encoder_->subcarrier_sum_windowed : encoder_->subcarrier_sum_faded;
    const float* s = half == 3 ? encoder_->stereo_carrier : encoder_->stereo_carrier_faded;
    const float* q = half == 3 ? encoder_->quadrature_carrier : encoder_->quadrature_carrier_faded;
    for (int k = first; k < first + length; ++k) {
      const double shifted = 0.75 * std::sin(kCompositeTwoPi * 5.0 * (k - first) / length);
      // In the whole block the two carrier products combine to 0.75 sin(0.3k - p), a single
      // sideband below the carrier.
      const double expected = l0[k] + r0[k] + (l0[k] - r0[k]) * s[k] - shifted * q[k] + a[k];
      ASSERT_NEAR(left[k], expected, 1e-4) << k;
    }
  }
}

}  // namespace
}  // namespace orvalis
