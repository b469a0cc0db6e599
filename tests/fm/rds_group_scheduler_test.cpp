#include "fm/rds_group_scheduler.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fm/rds_block_coding.h"
#include "fm/rds_encoder.h"
#include "fm/rds_test_support.h"
#include "records/shared_field.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

struct Group {
  std::array<std::uint32_t, 4> data{};  // the 16 information bits of each block
  int type() const { return static_cast<int>(data[1] >> 11); }  // group type and version: 0 = 0A, 4 = 2A, 8 = 4A
};

// Reads the next 104 bits and checks each block's checkword against its offset.
Group read_group(RdsGroupScheduler& scheduler) {
  static constexpr std::uint32_t offsets[] = {kRdsOffsetA, kRdsOffsetB, kRdsOffsetC, kRdsOffsetD};
  Group group;
  for (int block = 0; block < 4; ++block) {
    std::uint32_t word = 0;
    for (int i = 0; i < 26; ++i) {
      int bit = 0;
      EXPECT_TRUE(scheduler.next_bit(bit));
      word = word << 1 | static_cast<std::uint32_t>(bit);
    }
    EXPECT_EQ(word & 0x3FF, rds_checkword(word >> 10) ^ offsets[block]) << "block " << block;
    group.data[static_cast<std::size_t>(block)] = word >> 10;
  }
  return group;
}

constexpr int k0A = 0;
constexpr int k2A = 4;
constexpr int k4A = 8;

class RdsGroupSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override { test::g_fixed_time = test::utc_time(2024, 2, 29, 13, 45, 30); }
  test::ScopedTimeZone zone_{"UTC0"};
  RdsEncoder encoder_{test::fixed_time};
  RdsGroupScheduler& scheduler_ = encoder_.scheduler();
};

TEST_F(RdsGroupSchedulerTest, PsGroupsCarryFlagsSegmentsAndCharacters) {
  encoder_.set_pi(0x1234);
  encoder_.set_tp(1);
  encoder_.set_pty(10);
  encoder_.set_stereo(true);
  encoder_.set_ps_text("ABCDEFGH");
  // B: TP 0x400 | PTY 10 << 5 | MS 8 | DI bit << 2 | segment; DI d3 = 0, d2 = 1, d1 = 0, d0 = 1.
  const std::uint32_t expected_b[] = {0x548, 0x54D, 0x54A, 0x54F};
  const std::uint32_t expected_d[] = {0x4142, 0x4344, 0x4546, 0x4748};
  for (int segment = 0; segment < 4; ++segment) {
    SCOPED_TRACE(segment);
    const Group g = read_group(scheduler_);
    EXPECT_EQ(g.type(), k0A);
    EXPECT_EQ(g.data[0], 0x1234u);
    EXPECT_EQ(g.data[1], expected_b[segment]);
    EXPECT_EQ(g.data[2], 0xE0CDu);  // no AF: 224 + 0, filler 205
    EXPECT_EQ(g.data[3], expected_d[segment]);
  }
}

TEST_F(RdsGroupSchedulerTest, AlternativeFrequencyLists) {
  const struct {
    std::vector<int> codes;
    std::vector<std::uint32_t> pairs;
  } cases[] = {
      {{}, {0xE0CD}},
      {{255}, {0xE1FA, 0x33CD}},                  // 225, 250, 51, filler
      {{1, 0, 100, 205}, {0xE301, 0x64FA, 0x01CD}},  // empty entries skipped
      {{10, 20}, {0xE20A, 0x14CD}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pairs.size());
    RdsEncoder encoder(test::fixed_time);
    for (std::size_t i = 0; i < c.codes.size(); ++i) encoder.set_af(static_cast<int>(i), c.codes[i]);
    encoder.scheduler().radio_text_on = false;
    for (int n = 0; n < 12; ++n) {
      const Group g = read_group(encoder.scheduler());
      ASSERT_EQ(g.type(), k0A);
      EXPECT_EQ(g.data[2], c.pairs[static_cast<std::size_t>(n) % c.pairs.size()]) << "group " << n;
    }
  }
}

std::vector<Group> groups_of_type(RdsGroupScheduler& scheduler, int type, int count) {
  std::vector<Group> out;
  for (int guard = 0; guard < 100000 && static_cast<int>(out.size()) < count; ++guard) {
    const Group g = read_group(scheduler);
    if (g.type() == type) out.push_back(g);
  }
  return out;
}

TEST_F(RdsGroupSchedulerTest, RadioTextSegmentsEndAtTheEndMark) {
  encoder_.set_pty(3);
  encoder_.set_rt_text("Hi");
  const auto first = groups_of_type(scheduler_, k2A, 3);
  ASSERT_EQ(first.size(), 3u);
  for (const Group& g : first) {
    // B: 0x2000 | PTY 3 << 5 | A/B 0 (toggled from 1 by the first text) | address 0.
    EXPECT_EQ(g.data[1], 0x2060u);
    EXPECT_EQ(g.data[2], 0x4869u);  // "Hi"
    EXPECT_EQ(g.data[3], 0x0D20u);  // end-of-message mark, then a blank
  }
  encoder_.set_rt_text("Yo");
  const auto changed = groups_of_type(scheduler_, k2A, 1);
  EXPECT_EQ(changed[0].data[1], 0x2070u);  // new text: A/B flag toggled
  EXPECT_EQ(changed[0].data[2], 0x596Fu);
}

TEST_F(RdsGroupSchedulerTest, FullRadioTextUsesSixteenAddresses) {
  std::string text;
  for (int i = 0; i < 64; ++i) text += static_cast<char>('A' + i % 26);
  encoder_.set_rt_text(text.c_str());
  const auto groups = groups_of_type(scheduler_, k2A, 16);
  ASSERT_EQ(groups.size(), 16u);
  for (int address = 0; address < 16; ++address) {
    SCOPED_TRACE(address);
    const Group& g = groups[static_cast<std::size_t>(address)];
    EXPECT_EQ(g.data[1] & 0xF, static_cast<std::uint32_t>(address));
    const auto at = static_cast<std::size_t>(4 * address);
    EXPECT_EQ(g.data[2], static_cast<std::uint32_t>(text[at]) << 8 | static_cast<std::uint32_t>(text[at + 1]));
    EXPECT_EQ(g.data[3], static_cast<std::uint32_t>(text[at + 2]) << 8 | static_cast<std::uint32_t>(text[at + 3]));
  }
}

TEST_F(RdsGroupSchedulerTest, CharactersAreMappedOnlyWhenAsked) {
  encoder_.set_ps_text("\xE9\xF1$A");  // é ñ $ A: one word, centred with two blanks
  EXPECT_EQ(read_group(scheduler_).data[3], 0x2020u);
  EXPECT_EQ(read_group(scheduler_).data[3], 0x829Au);  // é, ñ
  EXPECT_EQ(read_group(scheduler_).data[3], 0xAB41u);  // $, A
  RdsEncoder plain(test::fixed_time);
  plain.set_windows1252(0);
  plain.set_ps_text("\xE9\xF1$A");
  read_group(plain.scheduler());
  EXPECT_EQ(read_group(plain.scheduler()).data[3], 0xE9F1u);
  EXPECT_EQ(plain.scheduler().builder(kRdsGroup4A).windows1252, 1);
}

TEST_F(RdsGroupSchedulerTest, ClockTimeOncePerMinuteAtSecondZero) {
  test::ScopedTimeZone eastern("EST5");
  test::g_fixed_time = test::utc_time(2024, 2, 29, 13, 45, 0);
  RdsEncoder encoder(test::fixed_time);
  encoder.set_pi(0xC201);
  const Group g = read_group(encoder.scheduler());
  ASSERT_EQ(g.type(), k4A);
  EXPECT_EQ(g.data[0], 0xC201u);
  EXPECT_EQ(g.data[1], 0x4001u);  // MJD 60369 = 0xEBD1: its top bit
  EXPECT_EQ(g.data[2], 0xD7A2u);  // MJD low 15 bits << 1, hour 13 >> 4
  EXPECT_EQ(g.data[3], 0xDB6Au);  // hour 13 & 15, minute 45, sign 1, offset 10 half hours
  EXPECT_STREQ(encoder.scheduler().builder(kRdsGroup4A).clock_text(), "2024/02/29  13:45 - 05:00");
  for (int i = 0; i < 20; ++i) EXPECT_NE(read_group(encoder.scheduler()).type(), k4A);
  encoder.scheduler().clock_time_on = false;
  test::g_fixed_time += 60;
  for (int i = 0; i < 20; ++i) EXPECT_NE(read_group(encoder.scheduler()).type(), k4A);
}

TEST_F(RdsGroupSchedulerTest, GroupRatiosOverALongRun) {
  // A static station name is soon repeated often: 0A and 2A then alternate. A
  // scrolling name keeps changing frames: seven 0A to each 2A.
  const struct {
    const char* ps;
    bool radio_text;
    int warm_up;
    int ps_per_rt;
  } cases[] = {
      {"STATION", true, 200, 1},
      {"<A LONG SCROLLING STATION NAME THAT NEVER STOPS CHANGING", true, 200, 7},
      {"STATION", false, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ps);
    RdsEncoder encoder(test::fixed_time);
    encoder.set_ps_text(c.ps);
    encoder.scheduler().radio_text_on = c.radio_text;
    std::vector<int> types;
    for (int i = 0; i < c.warm_up + 4000; ++i) types.push_back(read_group(encoder.scheduler()).type());
    if (c.warm_up > 0) {
      // The run starts with seven 0A groups before the first 2A.
      for (int i = 0; i < 7; ++i) EXPECT_EQ(types[static_cast<std::size_t>(i)], k0A);
      EXPECT_EQ(types[7], k2A);
    }
    int ps = 0, rt = 0;
    for (std::size_t i = static_cast<std::size_t>(c.warm_up); i < types.size(); ++i) {
      (types[i] == k0A ? ps : rt) += 1;
    }
    if (c.ps_per_rt < 0) {
      EXPECT_EQ(rt, 0);
    } else {
      EXPECT_NEAR(static_cast<double>(ps) / rt, c.ps_per_rt, 0.01);
    }
  }
}

TEST_F(RdsGroupSchedulerTest, TimedPsFramesFollowTheirDisplayTimes) {
  // A frame is four groups. It is sent again while (groups since it started
  // + 1) × 0.0876 s is below its time: "2s" holds A for 6 sendings (25 × 0.0876
  // passes 2 s), "1s" holds B for 3 (13 × 0.0876 passes 1 s); then A again.
  encoder_.set_ps_text("2s:AAAA/1s:BBBB");
  scheduler_.radio_text_on = false;
  scheduler_.clock_time_on = false;
  std::vector<std::uint32_t> second_segments;
  for (int i = 0; i < 48; ++i) {
    const Group g = read_group(scheduler_);
    if ((g.data[1] & 3) == 1) second_segments.push_back(g.data[3]);
  }
  std::vector<std::uint32_t> expected(6, 0x4141);
  expected.insert(expected.end(), 3, 0x4242);
  expected.insert(expected.end(), 3, 0x4141);
  EXPECT_EQ(second_segments, expected);
}

// The groups at which a builder's change byte was found raised when taken
// after every group.
std::vector<int> raised_at(RdsGroupScheduler& scheduler, std::uint8_t& byte, int groups) {
  std::vector<int> at;
  for (int i = 0; i < groups; ++i) {
    read_group(scheduler);
    if (take_flag(byte)) at.push_back(i);
  }
  return at;
}

TEST_F(RdsGroupSchedulerTest, FrameChangedIsRaisedOnlyWhenANewFrameTextStarts) {
  // Timed frames (as above): A for 6 sendings of 4 groups, B for 3, A again.
  // Sending a frame again raises nothing; the radio text builder is not sent.
  encoder_.set_ps_text("2s:AAAA/1s:BBBB");
  scheduler_.radio_text_on = false;
  scheduler_.clock_time_on = false;
  std::uint8_t& ps = scheduler_.builder(kRdsGroup0A).frame_changed;
  std::uint8_t& rt = scheduler_.builder(kRdsGroup2A).frame_changed;
  EXPECT_EQ(raised_at(scheduler_, ps, 48), (std::vector<int>{0, 24, 36}));
  EXPECT_FALSE(take_flag(rt));

  // A one-frame radio text: raised by its first group only, and again when a
  // new text is set and its first frame starts.
  scheduler_.radio_text_on = true;
  encoder_.set_rt_text("HELLO");
  int rt_groups = 0;
  int raised = 0;
  for (int i = 0; i < 200; ++i) {
    if (read_group(scheduler_).type() == k2A) ++rt_groups;
    if (take_flag(rt)) ++raised;
  }
  EXPECT_GT(rt_groups, 20);
  EXPECT_EQ(raised, 1);
  encoder_.set_rt_text("WORLD");
  raised = 0;
  for (int i = 0; i < 200; ++i) {
    read_group(scheduler_);
    if (take_flag(rt)) ++raised;
  }
  EXPECT_EQ(raised, 1);
  EXPECT_FALSE(take_flag(scheduler_.builder(kRdsGroup4A).frame_changed)) << "the clock builder has no frames";
}

TEST_F(RdsGroupSchedulerTest, ClockTextUpdatedIsRaisedByEachClockGroup) {
  test::g_fixed_time = test::utc_time(2024, 2, 29, 13, 45, 0);
  RdsEncoder encoder(test::fixed_time);
  RdsGroupScheduler& scheduler = encoder.scheduler();
  std::uint8_t& clock = scheduler.builder(kRdsGroup4A).clock_text_updated;
  // Second 0 of a new minute: the first group is 4A; none follows in the minute.
  EXPECT_EQ(raised_at(scheduler, clock, 20), std::vector<int>{0});
  test::g_fixed_time += 60;
  EXPECT_EQ(raised_at(scheduler, clock, 20), std::vector<int>{0});
  EXPECT_FALSE(take_flag(scheduler.builder(kRdsGroup0A).clock_text_updated));
  EXPECT_FALSE(take_flag(scheduler.builder(kRdsGroup2A).clock_text_updated));
}

// The seeded clock reads no clock and no time zone: it starts at 2000-01-01
// 00:00 UTC (MJD 51544) with no offset, so its first group is a clock-time
// group carrying that instant, and the next one goes out when a minute of bits
// has been sent. Every zone gives the same groups.
TEST(RdsSeededClock, StartsAtItsInstantInUtcAndAdvancesWithTheBits) {
  const char* const zones[] = {"UTC0", "EST5EDT", "NZST-12NZDT,M9.5.0,M4.1.0/3"};
  std::vector<std::vector<Group>> runs;
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    test::ScopedTimeZone scoped(zone);
    RdsEncoder encoder(kRdsSeededClock);
    encoder.set_pi(0xC201);
    encoder.set_ps_text("\\T02H.\\T02M.\\T02S");
    std::vector<Group> groups;
    std::vector<int> clock_groups;
    // 60 s are 71,250 bits: 685 groups and a part.
    for (int n = 0; n < 700; ++n) {
      groups.push_back(read_group(encoder.scheduler()));
      if (groups.back().type() == k4A) clock_groups.push_back(n);
    }
    ASSERT_EQ(clock_groups, (std::vector<int>{0, 686}));
    const Group& first = groups[0];
    EXPECT_EQ(first.data[1], 0x4001u);  // MJD 51544 = 0xC958: its top bit
    EXPECT_EQ(first.data[2], 0x92B0u);  // MJD low 15 bits << 1, hour 0
    EXPECT_EQ(first.data[3], 0x0000u);  // 00:00, offset +0
    EXPECT_EQ(groups[686].data[3], 0x0040u);  // 00:01
    EXPECT_STREQ(encoder.scheduler().builder(kRdsGroup4A).clock_text(), "2000/01/01   0:01 + 00:00");
    // The station name's time macros read the same clock: its first entry
    // was expanded at the start.
    std::string name;
    for (int n = 1; n <= 4; ++n) {
      name += static_cast<char>(groups[static_cast<std::size_t>(n)].data[3] >> 8);
      name += static_cast<char>(groups[static_cast<std::size_t>(n)].data[3] & 0xFF);
    }
    EXPECT_EQ(name, "00.00.00");
    runs.push_back(groups);
  }
  for (std::size_t r = 1; r < runs.size(); ++r) {
    for (std::size_t n = 0; n < runs[0].size(); ++n) ASSERT_EQ(runs[r][n].data, runs[0][n].data) << zones[r] << " group " << n;
  }
}

// The seeded time's calendar agrees with the C library's UTC over the range
// the clock-time group can carry, leap days and century years included.
TEST(RdsSeededClock, CalendarAgreesWithTheLibrarysUtc) {
  test::ScopedTimeZone zone("UTC0");
  const std::time_t from = test::utc_time(1900, 3, 1, 0, 0, 0);
  const std::time_t to = test::utc_time(2100, 3, 2, 0, 0, 0);
  for (std::time_t t = from; t < to; t += 86400 / 5 + 1237) {
    std::tm expected{};
    gmtime_r(&t, &expected);
    const RdsTime got = rds_utc_time_at(t);
    ASSERT_EQ(got.utc.tm_year, expected.tm_year) << t;
    ASSERT_EQ(got.utc.tm_mon, expected.tm_mon) << t;
    ASSERT_EQ(got.utc.tm_mday, expected.tm_mday) << t;
    ASSERT_EQ(got.utc.tm_hour, expected.tm_hour) << t;
    ASSERT_EQ(got.utc.tm_min, expected.tm_min) << t;
    ASSERT_EQ(got.utc.tm_sec, expected.tm_sec) << t;
    ASSERT_EQ(got.utc_offset_seconds, 0);
    ASSERT_EQ(got.local.tm_hour, got.utc.tm_hour);
  }
}

using ClockTime = test::RdsClockTime;

ClockTime clock_time_of(const std::array<std::uint32_t, 4>& data) {
  return test::rds_clock_time(data[1], data[2], data[3]);
}

// The 16 information bits of each 26-bit block.
std::array<std::uint32_t, 4> information_bits(const std::uint32_t* blocks) {
  return {blocks[0] >> 10, blocks[1] >> 10, blocks[2] >> 10, blocks[3] >> 10};
}

// The seeded time counts whole seconds of the bits sent, 1187.5 to a second:
// a second turns once its bits are all out, so an hour's bits (3600 × 1187.5)
// read 01:00:00 and one bit fewer 00:59:59, and a day's bits turn the date.
// The clock-time group built at each count carries that time.
TEST(RdsSeededClock, CountsWholeSecondsOfBitsAtTheBitRate) {
  test::ScopedTimeZone zone("EST5EDT");  // which the seeded time ignores
  long long bits = 0;
  const RdsClock clock = RdsClock::counting(&bits);
  int groups = 0;
  RdsGroupBuilder builder(kRdsGroup4A, nullptr, &groups, clock);
  const struct {
    long long bits;
    ClockTime time;
    int second;
  } cases[] = {
      {0, {51544, 0, 0, 0}, 0},
      {1187, {51544, 0, 0, 0}, 0},  // half a bit short of a second
      {1188, {51544, 0, 0, 0}, 1},
      {2375, {51544, 0, 0, 0}, 2},  // two seconds exactly
      {71'249, {51544, 0, 0, 0}, 59},
      {71'250, {51544, 0, 1, 0}, 0},
      {4'274'999, {51544, 0, 59, 0}, 59},
      {4'275'000, {51544, 1, 0, 0}, 0},
      {102'599'999, {51544, 23, 59, 0}, 59},
      {102'600'000, {51545, 0, 0, 0}, 0},
      {37'551'600'000, {51910, 0, 0, 0}, 0},  // 366 days (2000 is a leap year): 2001-01-01
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    bits = c.bits;
    std::uint32_t blocks[4] = {};
    ASSERT_TRUE(builder.build_group(blocks));
    EXPECT_EQ(clock_time_of(information_bits(blocks)), c.time);
    EXPECT_EQ(clock.now().utc.tm_sec, c.second);
  }
}

// A seeded scheduler driven bit by bit through its first hour: a clock-time
// group goes out as each minute of bits is complete, 61 of them from 00:00 to
// 01:00, so the one after 00:59 carries the hour turned and minute 0; and the
// scheduler's clock turns the hour at exactly an hour's bits.
TEST(RdsSeededClock, ClockTimeGroupsTurnTheHourWithTheBits) {
  constexpr long long kGroupBits = 104;
  constexpr long long kMinuteBits = 71'250;  // 60 s × 1187.5 bit/s
  constexpr long long kHourBits = 60 * kMinuteBits;
  RdsEncoder encoder(kRdsSeededClock);
  RdsGroupScheduler& scheduler = encoder.scheduler();
  std::vector<std::pair<long long, ClockTime>> clock_groups;  // the bits before each, and what it carried
  for (long long sent = 0; sent < kHourBits + 2 * kGroupBits;) {
    int bit = 0;
    ASSERT_TRUE(scheduler.next_bit(bit));
    if (sent % kGroupBits == 0) {  // this bit began a group: it has just been built
      const auto data = information_bits(scheduler.group_blocks().data());
      if (static_cast<int>(data[1] >> 11) == k4A) clock_groups.emplace_back(sent, clock_time_of(data));
    }
    ++sent;
    if (sent == kHourBits - 1 || sent == kHourBits) {
      const std::tm utc = scheduler.clock().now().utc;
      const int seconds = utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec;
      EXPECT_EQ(utc.tm_mday, 1);
      EXPECT_EQ(seconds, sent == kHourBits ? 3600 : 3599) << "after " << sent << " bits";
    }
  }
  ASSERT_EQ(clock_groups.size(), 61u);
  for (int n = 0; n <= 60; ++n) {
    SCOPED_TRACE(n);
    const auto& [start, time] = clock_groups[static_cast<std::size_t>(n)];
    EXPECT_EQ(time, (ClockTime{51544, n / 60, n % 60, 0}));
    // At the first group boundary of the minute.
    EXPECT_LE(std::llabs(start - n * kMinuteBits), kGroupBits) << "began after " << start << " bits";
  }
}

// With a wall clock, too, the clock-time group follows the turn of the minute
// at any hour: the group after hh:59 carries hh+1:00, and the one after 23:59
// UTC the next day's MJD. The date is UTC's: it turns at UTC midnight in a
// zone west of it and not at local midnight; in a zone half an hour off UTC
// the local hour turns while the UTC minute goes from 29 to 30.
TEST(RdsWallClock, ClockTimeGroupsTurnTheHourAndTheDate) {
  const struct {
    const char* zone;
    std::time_t last_minute;  // second 0 of local hh:59
    ClockTime before;
    ClockTime after;
  } cases[] = {
      {"UTC0", test::utc_time(2024, 2, 29, 10, 59, 0), {60369, 10, 59, 0}, {60369, 11, 0, 0}},
      {"UTC0", test::utc_time(2024, 2, 29, 15, 59, 0), {60369, 15, 59, 0}, {60369, 16, 0, 0}},
      {"UTC0", test::utc_time(2024, 2, 29, 23, 59, 0), {60369, 23, 59, 0}, {60370, 0, 0, 0}},
      {"UTC0", test::utc_time(1999, 12, 31, 23, 59, 0), {51543, 23, 59, 0}, {51544, 0, 0, 0}},
      {"EST5", test::utc_time(2024, 2, 29, 23, 59, 0), {60369, 23, 59, -10}, {60370, 0, 0, -10}},
      {"EST5", test::utc_time(2024, 3, 2, 4, 59, 0), {60371, 4, 59, -10}, {60371, 5, 0, -10}},
      {"IST-5:30", test::utc_time(2024, 2, 29, 5, 29, 0), {60369, 5, 29, 11}, {60369, 5, 30, 11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zone << ' ' << c.before);
    test::ScopedTimeZone zone(c.zone);
    test::g_fixed_time = c.last_minute;
    RdsEncoder encoder(test::fixed_time);
    RdsGroupScheduler& scheduler = encoder.scheduler();
    const Group first = read_group(scheduler);
    ASSERT_EQ(first.type(), k4A);
    EXPECT_EQ(clock_time_of(first.data), c.before);
    test::g_fixed_time += 59;
    for (int i = 0; i < 20; ++i) ASSERT_NE(read_group(scheduler).type(), k4A);
    test::g_fixed_time += 1;
    const Group turned = read_group(scheduler);
    ASSERT_EQ(turned.type(), k4A) << "no clock-time group as the minute turned";
    EXPECT_EQ(clock_time_of(turned.data), c.after);
    for (int i = 0; i < 20; ++i) ASSERT_NE(read_group(scheduler).type(), k4A);
  }
}

TEST_F(RdsGroupSchedulerTest, TextAccessorsCopyAtMostTheBuffer) {
  std::vector<char> buffer(8192);
  EXPECT_EQ(scheduler_.copy_text(0, buffer.data()), 1);
  EXPECT_STREQ(buffer.data(), " ");
  const std::string long_text(9000, 'q');
  EXPECT_EQ(encoder_.set_ps_text(long_text.c_str()), 1);
  EXPECT_EQ(encoder_.get_ps_text(buffer.data()), 1);
  EXPECT_EQ(std::string(buffer.data()), long_text.substr(0, 8191));
  encoder_.set_rt_text("");
  encoder_.get_rt_text(buffer.data());
  EXPECT_STREQ(buffer.data(), " ");
}

}  // namespace
}  // namespace orvalis
