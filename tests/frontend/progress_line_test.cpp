#include "frontend/progress_line.h"

#include <gtest/gtest.h>

#include <cstdio>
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

}  // namespace
}  // namespace orvalis
