#include "output/monitor_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>
#include <numbers>

#include "core/fft_plan_table.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

class MonitorRingTest : public ::testing::Test {
 protected:
  void SetUp() override { FftPlanTable::create(); }
};

std::vector<float> sine(int length, double amplitude, double cycles_per_sample) {
  std::vector<float> x(static_cast<std::size_t>(length));
  for (int t = 0; t < length; ++t) x[t] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * cycles_per_sample * t));
  return x;
}

TEST_F(MonitorRingTest, PlainWriteHalvesLimitsTruncatesAndWraps) {
  struct Case {
    float input;
    std::int16_t stored;
  };
  const Case cases[] = {{100.0f, 50},        {-100.0f, -50},        {3.0f, 1},           {-3.0f, -1},
                        {1.9f, 0},           {65534.0f, 32767},     {70000.0f, 32767},   {-65536.0f, -32768},
                        {-90000.0f, -32768}, {65535.9f, 32767}};
  MonitorRing ring(8, 1);
  std::vector<float> input;
  for (const Case& c : cases) input.push_back(c.input);
  ring.write(input.data(), static_cast<int>(input.size()));

  EXPECT_EQ(ring.write_index, 2);
  EXPECT_EQ(ring.wrap_count, 1);
  for (std::size_t i = 0; i < input.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "input " << cases[i].input);
    // The last two values overwrote the first two.
    if (i >= 2 && i < 8) {
      EXPECT_EQ(ring.samples[i], cases[i].stored);
    }
    if (i >= 8) {
      EXPECT_EQ(ring.samples[i - 8], cases[i].stored);
    }
  }

  const float one_more = 10.0f;
  for (int i = 0; i < 6; ++i) ring.write(&one_more, 1);
  EXPECT_EQ(ring.write_index, 0);
  EXPECT_EQ(ring.wrap_count, 2);
}

// Four ring values per input value, the input band-limited-interpolated: a slow
// sine comes back at 1/8 scale (half scale times the transform's 1/4) on the
// fourfold time grid, 896 values per 224 inputs.
TEST_F(MonitorRingTest, InterpolatedWriteGivesTheSignalAtFourTimesTheRate) {
  MonitorRing ring(100000, 4);
  const int inputs = 5000;
  const double amplitude = 24000.0;
  const double cycles = 1.0 / 50.0;
  const std::vector<float> x = sine(inputs, amplitude, cycles);
  // Written in uneven pieces: frames must not depend on the call boundaries.
  int written = 0;
  for (int piece : {1, 255, 3000, 7, 1737}) {
    ring.write_interpolated(x.data() + written, piece);
    written += piece;
  }
  ASSERT_EQ(written, inputs);
  const int frames = 1 + (inputs - 256) / 224;
  EXPECT_EQ(ring.write_index, frames * 896);
  EXPECT_EQ(ring.valid_run, inputs);

  double worst = 0.0;
  for (int j = 128; j < ring.write_index; ++j) {
    const double expected = 0.125 * amplitude * std::sin(2.0 * std::numbers::pi * cycles * j / 4.0);
    worst = std::max(worst, std::fabs(ring.samples[j] - expected));
  }
  // Truncation to integers (below 1) plus the crossfades' 1e-4 dip and the
  // interpolation error of each tapered frame.
  EXPECT_LT(worst, 0.002 * 0.125 * amplitude + 1.0);
}

// After its writes rested, an interpolating ring joins nothing of what it took
// before to what comes: the values it writes from then on are those of a fresh
// ring taking the same signal, the stretch before stays, and a plain ring has
// nothing to restart.
TEST_F(MonitorRingTest, ARestartedInterpolatorWritesAsAFreshRing) {
  // Loud before the rest, a different tone after: any leftover of the first
  // shows in the second's values.
  const std::vector<float> before = sine(3000, 30000.0, 1.0 / 37.0);
  const std::vector<float> after = sine(2000, 9000.0, 1.0 / 90.0);
  MonitorRing rested(100000, 4);
  rested.write_interpolated(before.data(), static_cast<int>(before.size()));
  const std::int32_t rest_at = rested.write_index;
  const std::vector<std::int16_t> kept(rested.samples, rested.samples + rest_at);
  rested.restart_interpolator();
  rested.write_interpolated(after.data(), static_cast<int>(after.size()));

  MonitorRing fresh(100000, 4);
  fresh.write_interpolated(after.data(), static_cast<int>(after.size()));
  ASSERT_GT(fresh.write_index, 1000);
  EXPECT_EQ(rested.write_index, rest_at + fresh.write_index);
  EXPECT_EQ(rested.valid_run, fresh.valid_run);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), rested.samples)) << "what it held before stays";
  for (std::int32_t k = 0; k < fresh.write_index; ++k) {
    ASSERT_EQ(rested.samples[rest_at + k], fresh.samples[k]) << "value " << k << " after the rest";
  }

  MonitorRing plain(64, 1);
  const float x[2] = {1000.0f, -2000.0f};
  plain.write_interpolated(x, 2);
  plain.restart_interpolator();
  plain.write_interpolated(x, 2);
  EXPECT_EQ(plain.write_index, 4);
  EXPECT_EQ(plain.samples[2], 500);
  EXPECT_EQ(plain.samples[3], -1000);
}

TEST_F(MonitorRingTest, InterpolatedWriteFallsBackToPlainBelowStepTwo) {
  MonitorRing ring(64, 1);
  const float x[3] = {1000.0f, -2000.0f, 70000.0f};
  ring.write_interpolated(x, 3);
  EXPECT_EQ(ring.write_index, 3);
  EXPECT_EQ(ring.samples[0], 500);
  EXPECT_EQ(ring.samples[1], -1000);
  EXPECT_EQ(ring.samples[2], 32767);
}

TEST_F(MonitorRingTest, RecentPeakCoversTheLastBlockOnly) {
  MonitorRing ring(10000, 1);
  std::vector<float> x(3000, 100.0f);
  x[500] = 30000.0f;   // older than the last 2,048 samples
  x[2500] = -20000.0f;
  ring.write(x.data(), static_cast<int>(x.size()));
  ring.update_read_index();
  EXPECT_FLOAT_EQ(ring.recent_peak(2048, 1.0f), 20000.0f);
}

// The interpolated ring's peak is back in 16-bit scale; while every input was in
// range the result is limited to full scale, so the overshoot of the band-limited
// interpolation of a square wave does not count; out-of-range input is not limited.
TEST_F(MonitorRingTest, RecentPeakOfInterpolatedRingAndItsLimit) {
  struct Case {
    const char* name;
    float level;
    bool square;
    float low;
    float high;
  };
  const Case cases[] = {
      {"sine at 20000", 20000.0f, false, 19800.0f, 20200.0f},
      {"square in range", 32700.0f, true, 32767.0f, 32767.0f},
      {"square out of range", 40000.0f, true, 40000.0f, 48000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MonitorRing ring(400000, 4);
    std::vector<float> x = sine(9000, c.level, 1.0 / 100.0);
    if (c.square) {
      for (float& v : x) v = v >= 0.0f ? c.level : -c.level;
    }
    ring.write_interpolated(x.data(), static_cast<int>(x.size()));
    ring.update_read_index();
    const float peak = ring.recent_peak(2048, 1.0f);
    EXPECT_GE(peak, c.low);
    EXPECT_LE(peak, c.high);
  }
}

TEST_F(MonitorRingTest, WindowsAreEqualPowerFades) {
  MonitorRing ring(1024, 4);
  for (int i = 0; i < MonitorRing::kInterpolatedOverlap; ++i) {
    EXPECT_NEAR(ring.crossfade_in[i] * ring.crossfade_in[i] + ring.crossfade_out[i] * ring.crossfade_out[i], 1.0f,
                1e-6f);
  }
  for (int i = 0; i < MonitorRing::kTaperLength; ++i) {
    EXPECT_FLOAT_EQ(ring.fade_window[i], ring.fade_window[MonitorRing::kFrameLength - 1 - i]);
    EXPECT_NEAR(ring.fade_window[i], std::sin((i + 0.5) * std::numbers::pi / 64.0), 1e-6);
  }
  EXPECT_FLOAT_EQ(ring.fade_window[100], 0.0f);
}

TEST_F(MonitorRingTest, ReadIndexTrailsTheWriterByTheDisplayDelay) {
  MonitorRing ring(1000, 1);
  ring.set_rate(100.0f);
  ring.delay_seconds = 2.5f;
  std::vector<float> x(100, 0.0f);
  ring.write(x.data(), 100);
  ring.update_read_index();
  EXPECT_EQ(ring.read_index, 850);  // 100 - 250, wrapped

  MonitorRing wide(4000, 4);
  wide.set_rate(100.0f);
  EXPECT_FLOAT_EQ(wide.step_rate, 400.0f);
  wide.delay_seconds = 1.0f;
  wide.interleave_slot = 2;
  wide.update_read_index();
  EXPECT_EQ(wide.read_index, 4000 - 400 + 8);
}

}  // namespace
}  // namespace orvalis
