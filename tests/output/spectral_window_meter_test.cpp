#include "output/spectral_window_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "core/fft_plan_table.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

class SpectralWindowMeterTest : public test::WithFftPlans {
 protected:
  SpectralWindowMeterTest()
      : work_(fft_work_alloc(static_cast<std::size_t>(FftPlanTable::largest_work_size()))),
        worker_work_(fft_work_alloc(static_cast<std::size_t>(FftPlanTable::largest_work_size()))),
        meter_(make_aligned_object<SpectralWindowMeter>(work_, worker_work_)) {}
  ~SpectralWindowMeterTest() override {
    meter_.reset();
    fft_work_free(work_);
    fft_work_free(worker_work_);
  }

  // A stereo multiplex at sixteen times the audio rate (4 x 48 kHz meter rate):
  // 9 % pilot, L + R and L - R on 38 kHz from tones at `audio` of full modulation
  // (32768 is 75 kHz deviation); the right tone times right_gain.
  static std::vector<float> multiplex(int count, double rate, double audio, double left_hz, double right_hz,
                                      double right_gain = 1.0) {
    std::vector<float> x(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const double t = i / rate;
      const double pilot = std::sin(kTwoPi * 19000.0 * t);
      const double carrier = std::sin(kTwoPi * 38000.0 * t);
      const double l = std::sin(kTwoPi * left_hz * t);
      const double r = right_gain * std::sin(kTwoPi * right_hz * t);
      x[static_cast<std::size_t>(i)] =
          static_cast<float>(32768.0 * (0.09 * pilot + audio * 0.5 * ((l + r) + (l - r) * carrier)));
    }
    return x;
  }

  void* work_;
  void* worker_work_;
  AlignedObject<SpectralWindowMeter> meter_;
};

// A display asks for the max-hold spectra to be cleared; the meter does it
// itself at its next measurement, so that only its own thread writes them.
TEST_F(SpectralWindowMeterTest, HoldsAreClearedAtTheMeasurementAfterARequest) {
  meter_->rate = 192000.0f;
  constexpr int kPilotPoint = 128 + 15;  // 19 kHz off the carrier
  for (float x : multiplex(2 * 3072, 192000.0, 0.0, 1000.0, 1000.0)) meter_->measure_block(x);
  const float pilot_sideband = meter_->peak_hold[kPilotPoint];
  ASSERT_GT(pilot_sideband, 0.05f);

  // Unmodulated, without a request: the holds keep what they saw.
  for (int i = 0; i < 3072; ++i) meter_->measure_block(0.0f);
  EXPECT_EQ(meter_->peak_hold[kPilotPoint], pilot_sideband);

  meter_->clear_requested = 1;
  EXPECT_EQ(meter_->peak_hold[kPilotPoint], pilot_sideband) << "not before the next measurement";
  for (int i = 0; i < 3072; ++i) meter_->measure_block(0.0f);
  EXPECT_EQ(meter_->clear_requested, 0) << "the request is taken";
  EXPECT_LT(meter_->peak_hold[kPilotPoint], 0.1f * pilot_sideband);
  EXPECT_LT(meter_->peak_hold_long[kPilotPoint], 0.1f * pilot_sideband);
  EXPECT_NEAR(meter_->peak_hold[128], 1.0f, 1e-3f) << "the measurement after the clearing is held";
}

TEST_F(SpectralWindowMeterTest, UnmodulatedCarrierReadsZeroDecibelsAndPassesTheMask) {
  meter_->rate = 192000.0f;
  for (int i = 0; i < 3 * 3072; ++i) meter_->measure_block(0.0f);
  EXPECT_EQ(meter_->frame_count, 3);
  EXPECT_NEAR(meter_->peak_hold[128], 1.0f, 1e-3f);
  EXPECT_NEAR(meter_->peak_hold_long[128], 1.0f, 1e-3f);
  // Far from the carrier nothing is seen.
  EXPECT_LT(meter_->peak_hold[128 + 100], 1e-3f);

  meter_->set_meter_order(10);
  const int count = 16 * 1024;
  std::vector<float> carrier(static_cast<std::size_t>(count), 0.0f), scale(count / 16, 1.0f);
  std::vector<float> ratios(static_cast<std::size_t>(count), -1.0f);
  meter_->check_mask(3, carrier.data(), scale.data(), ratios.data(), false, false);
  for (int j = 0; j < count; ++j) ASSERT_EQ(ratios[static_cast<std::size_t>(j)], 0.1f) << j;

  // The halves run at the same time: each writes its own samples only, also
  // where a stretch of 28 crosses the middle (8N = 8192 is not a multiple of 28).
  for (const int half : {1, 2}) {
    SCOPED_TRACE(half);
    std::fill(ratios.begin(), ratios.end(), -1.0f);
    meter_->check_mask(half, carrier.data(), scale.data(), ratios.data(), false, false);
    for (int j = 0; j < count; ++j) {
      const bool own = (half == 1) == (j < count / 2);
      ASSERT_EQ(ratios[static_cast<std::size_t>(j)], own ? 0.1f : -1.0f) << j;
    }
  }
}

TEST_F(SpectralWindowMeterTest, MaskPassesLoudMonoMultiplexAndCatchesOvermodulation) {
  meter_->rate = 192000.0f;  // four times 48 kHz
  meter_->set_meter_order(10);
  const int count = 16 * 1024;
  const double rate = 768000.0;
  // The mask check deviates the carrier 75 kHz at 4096 (carrier times scale):
  // the clipper's sixteen-times multiplex is at an eighth of 16-bit scale.
  std::vector<float> scale(count / 16, 0.125f);
  struct Case {
    const char* name;
    double audio;  // share of full modulation
    double right_gain;
    bool passes;
  };
  // The difference signal alone (left against right) puts its sidebands at
  // 37 and 39 kHz: its modulation index is high enough that, unclipped and
  // within full modulation, it leaves the mask near full modulation and meets
  // it with some room.
  for (const Case& c : {Case{"mono at full modulation", 0.91, 1.0, true}, Case{"mono three times over", 3.0, 1.0, false},
                        Case{"difference signal at 70 %", 0.7, -1.0, true},
                        Case{"difference signal at 91 %", 0.91, -1.0, false}}) {
    SCOPED_TRACE(c.name);
    const std::vector<float> x = multiplex(count, rate, c.audio, 1000.0, 1000.0, c.right_gain);
    std::vector<float> ratios(static_cast<std::size_t>(count), 0.0f);
    meter_->check_mask(3, x.data(), scale.data(), ratios.data(), false, true);
    float worst = 0.0f;
    for (int j = 0; j < count / 28 * 28; ++j) worst = std::max(worst, ratios[static_cast<std::size_t>(j)]);
    if (c.passes) {
      EXPECT_EQ(worst, 0.1f);
    } else {
      EXPECT_GT(worst, 1.0f);
    }
  }
}

}  // namespace
}  // namespace orvalis
