#include "frontend/progress_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

#include "output/level_meters.h"
#include "frontend/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

std::string printed_line(std::int64_t bytes, LevelMeters& meters, ProgressState& progress) {
  test::Console console;
  print_progress_line(console.stream(), bytes, meters, progress);
  return console.text();
}

TEST(ProgressLine, DrawsTheMetersInBlockGlyphs) {
  LevelMeters meters;
  const float bands[10][2] = {{0.0f, 0.0f},  {1.0f, 1.0f},   {1.0f, 0.0f},   {0.0f, 1.0f},    {0.5f, 0.2f},
                              {0.2f, 0.5f},  {0.46f, 1.0f},  {-0.02f, -0.02f}, {0.75f, 0.25f}, {0.99f, 0.0f}};
  for (int band = 0; band < 10; ++band) {
    meters.band_display[band][0] = bands[band][0];
    meters.band_display[band][1] = bands[band][1];
  }
  meters.input_level[0] = 32768.0f;  // 7.5 cells
  meters.input_level[1] = 16384.0f;  // 3.75 cells
  meters.output_level[0] = 0.0f;
  meters.output_level[1] = 4370.0f;  // just over 1 cell
  ProgressState progress{1.5f};

  const std::string line = printed_line(123456789, meters, progress);
  // Band bars are ((value + 0.01) * 0.9900990099) * 4.25 cells: a value of 0 still
  // lights the first cell, 1 lights all four.
  const std::string expected =
      "    120563K"
      " \u2588\u2500\u2500\u2500"   // 0, 0
      " \u2588\u2588\u2588\u2588"   // 1, 1
      " \u2588\u2580\u2580\u2580"   // 1, 0
      " \u2588\u2584\u2584\u2584"   // 0, 1
      " \u2588\u2580\u2580\u2500"   // 0.5, 0.2
      " \u2588\u2584\u2584\u2500"   // 0.2, 0.5
      " \u2588\u2588\u2584\u2584"   // 0.46, 1
      " \u2500\u2500\u2500\u2500"   // -0.02, -0.02
      " \u2588\u2588\u2580\u2580"   // 0.75, 0.25
      " \u2588\u2580\u2580\u2580"   // 0.99, 0
      " \u2588\u2588\u2588\u2588\u2580\u2580\u2580"  // input
      " \u2584\u2584\u2500\u2500\u2500\u2500\u2500"  // output
      "\r";
  EXPECT_EQ(line, expected);

  // The levels restart from 0 for the next line; the band values stay.
  EXPECT_EQ(meters.input_level[0], 0.0f);
  EXPECT_EQ(meters.input_level[1], 0.0f);
  EXPECT_EQ(meters.output_level[0], 0.0f);
  EXPECT_EQ(meters.output_level[1], 0.0f);
  EXPECT_EQ(meters.band_display[6][0], 0.46f);
  EXPECT_EQ(progress.accumulator, 0.5f);
}

TEST(ProgressLine, ByteCountIsInWholeKibibytes) {
  struct Case {
    std::int64_t bytes;
    const char* prefix;
  };
  for (const Case& c : {Case{0, "         0K "}, Case{2047, "         1K "}, Case{int64_t{5} << 40, "5368709120K "},
                        Case{int64_t{1} << 62, "4503599627370496K "}}) {
    SCOPED_TRACE(c.bytes);
    LevelMeters meters;
    ProgressState progress;
    const std::string line = printed_line(c.bytes, meters, progress);
    EXPECT_EQ(line.substr(0, std::string(c.prefix).size()), c.prefix);
  }
}

// A clock the test sets by hand.
std::int64_t manual_clock_ns = 0;
std::int64_t read_manual_clock() { return manual_clock_ns; }

// The lines a run of `seconds` would print with one periodic check every
// `check_ms` milliseconds.
int lines_over(double seconds, int check_ms, float refresh_speed, std::int64_t interval_ns) {
  ProgressState progress;
  progress.clock = read_manual_clock;
  progress.interval_ns = interval_ns;
  LevelMeters meters;
  test::Console console;
  int lines = 0;
  manual_clock_ns = 1'000'000'000;
  for (double t = 0.0; t < seconds; t += check_ms * 1e-3) {
    manual_clock_ns = 1'000'000'000 + static_cast<std::int64_t>(t * 1e9);
    if (progress.accumulator >= 1.0f) {
      print_progress_line(console.stream(), 0, meters, progress);
      ++lines;
    }
    advance_progress_pacing(progress, refresh_speed, console.stream());
  }
  return lines;
}

// Lines follow the time passed, not the amount of audio: one at the start,
// then one per interval divided by the refresh speed, however often the loop
// checks. A stall adds one line, not a burst of them.
TEST(ProgressPacing, LinesFollowTheClockAndTheRefreshSpeed) {
  struct Case {
    double seconds;
    int check_ms;
    float refresh;
    int lines;
  };
  const Case cases[] = {
      {12.0, 1, 1.0f, 3},      // at 0, 5 and 10 s
      {12.0, 50, 1.0f, 3},     // checks ten times as rare: the same lines
      {12.0, 1, 2.0f, 5},      // at 0, 2.5, 5, 7.5 and 10 s
      {16.0, 1, 0.5f, 2},      // at 5 and 15 s
      {12.0, 1, 0.0f, 0},      // no periodic lines
      {12.0, 1, -1.0f, 0},
      {12.0, 1, std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s, a check every " << c.check_ms << " ms, speed " << c.refresh);
    EXPECT_EQ(lines_over(c.seconds, c.check_ms, c.refresh, kLogRefreshNs), c.lines);
  }
  // After a stall of 30 s (a pipe that waited), one line is due, not six.
  {
    ProgressState progress;
    progress.clock = read_manual_clock;
    progress.interval_ns = kLogRefreshNs;
    LevelMeters meters;
    test::Console console;
    manual_clock_ns = 0;
    advance_progress_pacing(progress, 1.0f, console.stream());
    print_progress_line(console.stream(), 0, meters, progress);
    manual_clock_ns = 30'000'000'000;
    advance_progress_pacing(progress, 1.0f, console.stream());
    int lines = 0;
    for (int check = 0; check < 1000; ++check) {
      manual_clock_ns += 1'000'000;
      if (progress.accumulator >= 1.0f) {
        print_progress_line(console.stream(), 0, meters, progress);
        ++lines;
      }
      advance_progress_pacing(progress, 1.0f, console.stream());
    }
    EXPECT_EQ(lines, 1);
  }
  // A terminal gets a few lines a second.
  EXPECT_EQ(lines_over(2.0, 1, 1.0f, kTerminalRefreshNs), 8);
}

// The interval comes from the console: a file keeps every line and gets one
// every few seconds.
TEST(ProgressPacing, AFileConsoleGetsTheLogInterval) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ProgressState progress;
  advance_progress_pacing(progress, 1.0f, file);
  EXPECT_EQ(progress.interval_ns, kLogRefreshNs);
  std::fclose(file);
}

}  // namespace
}  // namespace orvalis
