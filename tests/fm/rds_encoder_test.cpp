/*
 * Drives the encoder one sample at a time and compares its bit count, carriers and baseband with
 * values computed independently from the sample index. The bit count is the common thread: a
 * change in bits_clocked() between two calls marks the sample where a new bit starts. Other tests
 * cover the setters, reset and allocations while running. Each encoder reads a pinned time in a
 * pinned zone, so its bit stream is repeatable.
 */
#include "fm/rds_encoder.h"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "fm/rds_test_support.h"
#include "support/allocation_counter.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

class RdsEncoderTest : public ::testing::Test {
 protected:
  // The fixed time is a global that tests may move, so it is set again before each one.
  void SetUp() override { test::g_fixed_time = test::utc_time(2024, 2, 29, 13, 45, 30); }
  test::ScopedTimeZone zone_{"UTC0"};
};

TEST_F(RdsEncoderTest, BitClockKeepsTimeOverAnHour) {
  // 1187.5 bit/s exactly: 4,275,000 bits in an hour; the table rates hold a whole
  // number of pilot periods, the others keep their phase in double precision.
  const struct {
    float rate;
    int seconds;
    int table_length;
    // The sample rate over 1187.5, rounded to nearest: 161.68 gives 162 and 74.27 gives 74, while
    // 228000 divides to exactly 192.
    int samples_per_bit;
  } cases[] = {
      {192000.0f, 3600, 192, 162}, {176400.0f, 3600, 882, 149},
      {96000.0f, 600, 0, 81},      {88200.0f, 600, 0, 74}, {228000.0f, 600, 0, 192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    RdsEncoder encoder(test::fixed_time);
    encoder.set_sample_rate(c.rate);
    EXPECT_EQ(encoder.table_length(), c.table_length);
    EXPECT_EQ(encoder.samples_per_bit(), c.samples_per_bit);
    const long long samples = static_cast<long long>(c.rate) * c.seconds;
    for (long long i = 0; i < samples; ++i) encoder.clock_sample();
    // One bit of slack covers the unfinished bit at the end. Timing bits by the rounded 162
    // samples instead would lose about 8,333 bits in the hour at 192 kHz.
    EXPECT_NEAR(static_cast<double>(encoder.bits_clocked()), 1187.5 * c.seconds, 1.0);
  }
}

TEST_F(RdsEncoderTest, BitsLast161Or162SamplesAt192k) {
  RdsEncoder encoder(test::fixed_time);
  std::vector<long> starts;
  long long seen = 0;
  for (long i = 0; i < 3072 * 4 + 1000; ++i) {
    encoder.clock_sample();
    if (encoder.bits_clocked() != seen) {
      seen = encoder.bits_clocked();
      starts.push_back(i);
    }
  }
  ASSERT_GT(starts.size(), 40u);
  for (std::size_t k = 1; k < starts.size(); ++k) {
    const long length = starts[k] - starts[k - 1];
    EXPECT_TRUE(length == 161 || length == 162) << length;
  }
  // 19 bits last 16 ms, exactly 3072 samples, made of 13 bits of 162 and 6 of 161. Checking every
  // such span shows that the rounding never accumulates.
  for (std::size_t k = 19; k < starts.size(); ++k) EXPECT_EQ(starts[k] - starts[k - 19], 3072);
  // The first bit starts after 16 pilot periods: 16 × 192000 / 19000 = 161.7 samples.
  EXPECT_EQ(starts[0], 161);
}

TEST_F(RdsEncoderTest, CarriersComeFromOnePilotPhase) {
  // The first two rates use a table and 96000 a running phase, so both ways of making the carriers
  // are covered.
  for (const float rate : {192000.0f, 176400.0f, 96000.0f}) {
    SCOPED_TRACE(rate);
    RdsEncoder encoder(test::fixed_time);
    encoder.set_sample_rate(rate);
    // Without this the RDS carrier would be 0 and the comparison with the third harmonic would
    // fail.
    encoder.rds_active = true;
    // The first call already returns the phase one step in, so n starts at 1.
    for (int n = 1; n < 2000; ++n) {
      const RdsClockSample s = encoder.clock_sample();
      const double phi = 2.0 * std::numbers::pi * 19000.0 * n / rate;
      ASSERT_NEAR(s.pilot_sin, std::sin(phi), 2e-4) << n;
      ASSERT_NEAR(s.stereo_sin, std::sin(2 * phi), 4e-4) << n;
      ASSERT_NEAR(s.stereo_cos, std::cos(2 * phi), 4e-4) << n;
      ASSERT_NEAR(s.rds_carrier, std::sin(3 * phi), 6e-4) << n;
    }
  }
}

TEST_F(RdsEncoderTest, BasebandIsTheDifferentiallyCodedBiphaseSymbol) {
  RdsEncoder encoder(test::fixed_time);
  RdsEncoder twin(test::fixed_time);  // same station data, same clock: same bits
  encoder.rds_active = true;
  int level = 0;
  long long seen = 0;
  int bit_start = 0;
  int checked = 0;
  for (int i = 0; i < 162 * 300; ++i) {
    const RdsClockSample s = encoder.clock_sample();
    if (encoder.bits_clocked() != seen) {
      seen = encoder.bits_clocked();
      int bit = 0;
      // The twin is never clocked; taking one bit from it per bit counted in the encoder keeps the
      // two streams in step.
      twin.scheduler().next_bit(bit);
      // Differential coding: a 1 flips the level and a 0 keeps it.
      level ^= bit;
      bit_start = i;
    }
    if (seen == 0) {
      EXPECT_EQ(s.rds_baseband, 0.0f);
      continue;
    }
    const int k = i - bit_start;
    // One full sine cycle per bit, its sign set by the level. In a bit of 161 samples the last
    // step of the cycle is cut off and the next bit starts again at k = 0.
    const double expected = std::sin(2.0 * std::numbers::pi * k / 162.0) * (level != 0 ? 1.0 : -1.0);
    ASSERT_NEAR(s.rds_baseband, expected, 1e-5) << "sample " << i;
    ++checked;
  }
  // Guards against passing with nearly every sample skipped; only about the first 161 precede a
  // bit.
  EXPECT_GT(checked, 162 * 290);
}

TEST_F(RdsEncoderTest, InactiveRdsStillPullsBitsButSendsNothing) {
  RdsEncoder encoder(test::fixed_time);
  for (int i = 0; i < 192000; ++i) {
    const RdsClockSample s = encoder.clock_sample();
    ASSERT_EQ(s.rds_carrier, 0.0f);
    ASSERT_EQ(s.rds_baseband, 0.0f);
  }
  EXPECT_NEAR(static_cast<double>(encoder.bits_clocked()), 1187.5, 1.0);
}

TEST_F(RdsEncoderTest, ResetRestoresEveryAccessor) {
  RdsEncoder encoder(test::fixed_time);
  const auto check_reset = [](const RdsEncoder& e) {
    EXPECT_EQ(e.get_pi(), 0xFFFF);
    EXPECT_EQ(e.get_pty(), 0);
    EXPECT_EQ(e.get_dynamic_pty(), 0);
    EXPECT_EQ(e.get_tp(), 0);
    EXPECT_EQ(e.get_ta(), 0);
    EXPECT_EQ(e.get_music(), 1);
    EXPECT_EQ(e.get_artificial_head(), 0);
    EXPECT_EQ(e.get_compressed(), 1);
    for (int i = 0; i < kRdsAfCount; ++i) EXPECT_EQ(e.get_af(i), 0);
    EXPECT_FALSE(e.rds_active);
    EXPECT_EQ(e.rate(), 192000.0f);
    EXPECT_EQ(e.table_length(), 192);
  };
  check_reset(encoder);
  // These three are read on the new encoder only, since check_reset leaves them out.
  EXPECT_EQ(encoder.get_windows1252(), 1);
  EXPECT_EQ(encoder.get_rt_enabled(), 1);
  EXPECT_EQ(encoder.get_clock_time_enabled(), 1);
  encoder.set_pi(0x12345);
  encoder.set_pty(33);
  encoder.set_dynamic_pty(5);
  encoder.set_tp(1);
  encoder.set_ta(1);
  encoder.set_music(0);
  encoder.set_artificial_head(1);
  encoder.set_compressed(0);
  encoder.set_af(24, 99);
  encoder.set_af(25, 99);  // outside the list: ignored
  encoder.rds_active = true;
  // Values too wide are reduced rather than refused: 0x12345 keeps its low 16 bits, and 33 becomes
  // 1.
  EXPECT_EQ(encoder.get_pi(), 0x2345);
  EXPECT_EQ(encoder.get_pty(), 1);
  EXPECT_EQ(encoder.get_dynamic_pty(), 1);
  EXPECT_EQ(encoder.get_af(24), 99);
  encoder.set_sample_rate(96000.0f);
  // 96000 has no table, so coming back to 192000 has to restore the one of 192 entries that
  // check_reset expects.
  encoder.set_sample_rate(192000.0f);
  encoder.reset();
  check_reset(encoder);
}

TEST_F(RdsEncoderTest, StereoFlagIsTheLastDecoderIdentificationBit) {
  RdsEncoder encoder(test::fixed_time);
  encoder.set_stereo(true);
  for (int type = 0; type < 3; ++type) EXPECT_EQ(encoder.scheduler().builder(type).di_stereo, 1);
  encoder.set_stereo(false);
  EXPECT_EQ(encoder.scheduler().builder(0).di_stereo, 0);
}

TEST_F(RdsEncoderTest, ClockAllocatesNothingPerSample) {
  if (!test::counts_allocations()) GTEST_SKIP() << "allocations are not counted under the sanitizers";
  RdsEncoder encoder(test::fixed_time);
  encoder.set_ps_text("1s:ONE/<SCROLLING TEXT/\\T02H\\T02M");
  encoder.set_rt_text("1s:first/1s:second \\DY");
  encoder.rds_active = true;
  // Opened after the texts are set, so that only allocations made while clocking count.
  test::AllocationScope scope;
  float sum = 0.0f;
  for (int i = 0; i < 192000 * 20; ++i) sum += encoder.clock_sample().rds_baseband;
  EXPECT_EQ(scope.count(), 0);
  EXPECT_TRUE(std::isfinite(sum));
  // 20 s are 23,750 bits, or 228 groups of 104, so the run did go through many group builds.
  EXPECT_GT(encoder.scheduler().group_counter(), 200);
}

}  // namespace
}  // namespace orvalis
