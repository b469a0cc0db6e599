// The test-signal stage's band-weighted copy: which band a frequency falls in,
// the gains and offsets applied band by band, the crossfade from the previous
// block's copy, and a stage that touches nothing while it is off or outside the
// extra mode.

#include "output/test_signal_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "core/fft_plan_table.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr int kOrder = 12;
constexpr int kLength = 1 << kOrder;
constexpr int kStride = 4160;
// 10 Hz per bin: the test tones below sit on bins and leak nowhere.
constexpr float kRate = 40960.0f;

class TestSignalStageTest : public ::testing::Test {
 protected:
  void SetUp() override { FftPlanTable::create(); }

  // Channel c: a sine of `amplitude` at each frequency in `tones[c]`.
  void fill(const std::vector<std::vector<double>>& tones, double amplitude) {
    std::fill(output.get(), output.get() + 2 * kStride, 0.0f);
    for (std::size_t c = 0; c < tones.size(); ++c) {
      for (int k = 0; k < kLength; ++k) {
        double x = 0.0;
        for (double hz : tones[c]) x += amplitude * std::sin(2.0 * std::numbers::pi * hz * k / kRate);
        output[c * kStride + k] = static_cast<float>(x);
      }
    }
  }

  bool run(TestSignalStage& stage, std::uint8_t extra_mode, int emitted = kLength / 2, int crossfade = 64) {
    return stage.run(output.get(), spectral.get(), kStride, 2, kOrder, emitted, kRate, extra_mode, spectrum.get(),
                     crossfade);
  }

  ToneSettings settings;
  AlignedArray<float> output = make_aligned_array<float>(2 * kStride);
  AlignedArray<float> spectral = make_aligned_array<float>(2 * kStride);
  AlignedArray<float> spectrum = make_aligned_array<float>(kLength + 2);
};

// The bands are centred on the 19 test-tone frequencies and meet at the
// geometric mean of neighbouring centres.
TEST_F(TestSignalStageTest, BandsMeetBetweenTheTestToneFrequencies) {
  struct Case {
    double hz;
    int band;
  };
  const Case cases[] = {{0.0, 0},        {20.0, 0},      {28.2, 0},      {28.3, 1},      {1280.0, 6},
                        {1810.0, 6},     {1811.0, 7},    {10240.0, 9},   {13948.0, 9},   {13949.0, 10},
                        {19000.0, 10},   {20904.0, 10},  {20905.0, 11},  {38000.0, 14},  {54950.0, 17},
                        {54970.0, 18},   {57000.0, 18},  {500000.0, 18}};
  for (const Case& c : cases) EXPECT_EQ(TestSignalStage::band_of(c.hz), c.band) << c.hz << " Hz";
}

// Each bin takes the gain of its band: a band at 0 removes its tone, a band at
// 0.5 halves it, the others pass unchanged (both channels alike).
TEST_F(TestSignalStageTest, BandGainsWeightTheCopy) {
  settings.signal_on = 1;
  settings.band_gain[TestSignalStage::band_of(1280.0)] = 0.0f;
  settings.band_gain[TestSignalStage::band_of(160.0)] = 0.5f;
  TestSignalStage stage(&settings);
  fill({{160.0, 1280.0, 5120.0}, {160.0, 1280.0}}, 8000.0);
  ASSERT_TRUE(run(stage, 1));
  double worst = 0.0;
  for (int c = 0; c < 2; ++c) {
    for (int k = 0; k < kLength; ++k) {
      double expected = 4000.0 * std::sin(2.0 * std::numbers::pi * 160.0 * k / kRate);
      if (c == 0) expected += 8000.0 * std::sin(2.0 * std::numbers::pi * 5120.0 * k / kRate);
      worst = std::max(worst, std::fabs(spectral[c * kStride + k] - expected));
    }
  }
  // Two float transforms of 4,096 points: rounding of about 1e-6 of the level.
  EXPECT_LT(worst, 0.05);
}

// An offset adds an amplitude to every bin of its band: silence gains bins of
// offset * N / 2 there and nothing anywhere else; a negative offset larger than
// a tone removes it.
TEST_F(TestSignalStageTest, BandOffsetsAddToTheMagnitudes) {
  settings.signal_on = 1;
  const int lifted = TestSignalStage::band_of(2560.0);
  const int lowered = TestSignalStage::band_of(640.0);
  settings.band_offset[lifted] = 3.0f;
  settings.band_offset[lowered] = -500.0f;
  TestSignalStage stage(&settings);
  fill({{640.0}, {}}, 200.0);
  ASSERT_TRUE(run(stage, 1));
  AlignedArray<float> bins = make_aligned_array<float>(kLength + 2);
  fft_forward(spectral.get(), bins.get(), plan_for_order(kOrder), nullptr);
  for (int i = 0; i <= kLength / 2; ++i) {
    const double hz = i * static_cast<double>(kRate) / kLength;
    const double expected = TestSignalStage::band_of(hz) == lifted ? 3.0 * kLength / 2 : 0.0;
    ASSERT_NEAR(std::hypot(bins[2 * i], bins[2 * i + 1]), expected, 0.5) << "bin " << i << ", " << hz << " Hz";
  }
}

// The first samples of a copy fade from the previous block's copy of the same
// stream positions (those behind what the stream took from that block): over
// 64 samples, or over the crossfade the path allows when that is shorter;
// never after forget_previous().
TEST_F(TestSignalStageTest, CopyCrossfadesFromThePreviousBlock) {
  settings.signal_on = 1;
  const int emitted = 3000;
  for (int crossfade : {64, 16, 0}) {
    SCOPED_TRACE(::testing::Message() << "crossfade " << crossfade);
    TestSignalStage stage(&settings);
    std::fill(settings.band_gain, settings.band_gain + TestSignalStage::kBandCount, 1.0f);
    fill({{440.0, 3000.0}, {100.0}}, 9000.0);
    ASSERT_TRUE(run(stage, 1, emitted, crossfade));
    std::vector<float> previous(spectral.get() + emitted, spectral.get() + emitted + 64);
    // Now the copy itself is silent: what remains is the fade of the previous one.
    std::fill(settings.band_gain, settings.band_gain + TestSignalStage::kBandCount, 0.0f);
    ASSERT_TRUE(run(stage, 1, emitted, crossfade));
    const int fade = std::min(crossfade, 64);
    for (int j = 0; j < 64; ++j) {
      const float expected = j < fade ? previous[j] * (1.0f - static_cast<float>(j) / fade) : 0.0f;
      ASSERT_FLOAT_EQ(spectral[j], expected) << "sample " << j;
    }
    stage.forget_previous();
    ASSERT_TRUE(run(stage, 1, emitted, crossfade));
    EXPECT_EQ(spectral[0], 0.0f);
  }
}

// Off (signal_on 0) the stage returns at once, in the extra mode too; outside
// the extra mode it writes nothing either.
TEST_F(TestSignalStageTest, WritesNothingWhileOffOrOutsideTheExtraMode) {
  fill({{440.0}, {880.0}}, 9000.0);
  struct Case {
    std::uint8_t signal_on;
    std::uint8_t extra_mode;
    bool writes;
  };
  for (const Case& c : {Case{0, 0, false}, Case{0, 1, false}, Case{1, 0, false}, Case{1, 1, true}}) {
    SCOPED_TRACE(::testing::Message() << "signal_on " << int{c.signal_on} << ", extra mode " << int{c.extra_mode});
    settings.signal_on = c.signal_on;
    TestSignalStage stage(&settings);
    std::fill(spectral.get(), spectral.get() + 2 * kStride, 7.0f);
    std::fill(spectrum.get(), spectrum.get() + kLength + 2, 7.0f);
    EXPECT_EQ(run(stage, c.extra_mode), c.writes);
    const bool spectral_kept =
        std::all_of(spectral.get(), spectral.get() + 2 * kStride, [](float x) { return x == 7.0f; });
    const bool spectrum_kept =
        std::all_of(spectrum.get(), spectrum.get() + kLength + 2, [](float x) { return x == 7.0f; });
    EXPECT_EQ(spectral_kept, !c.writes);
    EXPECT_EQ(spectrum_kept, !c.writes);
  }
}

}  // namespace
}  // namespace orvalis
