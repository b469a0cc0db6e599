// The test tone on its own: the frequency of every selection, and a tone that
// keeps its frequency and purity through an hour of blocks. (Its routing, level,
// held value and fade back are measured on the main output path's stream in
// output_path_test.cpp.)

#include "output/test_tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "records/tone_settings.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// The frequency of each selection, for a mode that puts the same tone on every
// channel (1) and for the modes that do not (the others, off included): the
// selections 23 to 53 kHz become the difference-signal tones |38 kHz - f|.
TEST(TestToneTest, FrequencyOfEverySelection) {
  struct Case {
    std::int32_t select;
    double same_tone_hz;
    double other_modes_hz;
  };
  const Case cases[] = {
      {0, 0.0, 0.0},           {1, 20.0, 20.0},         {2, 40.0, 40.0},         {3, 80.0, 80.0},
      {4, 160.0, 160.0},       {5, 320.0, 320.0},       {6, 640.0, 640.0},       {7, 1280.0, 1280.0},
      {8, 2560.0, 2560.0},     {9, 5120.0, 5120.0},     {10, 10240.0, 10240.0},  {11, 19000.0, 19000.0},
      {12, 23000.0, 15000.0},  {13, 28000.0, 10000.0},  {14, 33000.0, 5000.0},   {15, 38000.0, 0.0},
      {16, 43000.0, 5000.0},   {17, 48000.0, 10000.0},  {18, 53000.0, 15000.0},  {19, 57000.0, 57000.0},
      {20, 192000.0, 192000.0}, {-1, 192000.0, 192000.0}, {1000, 192000.0, 192000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tone_select " << c.select);
    EXPECT_EQ(test_tone_frequency_hz(c.select, 1), c.same_tone_hz);
    for (std::int32_t mode : {-1, 0, 2, 3, 4, 5}) {
      EXPECT_EQ(test_tone_frequency_hz(c.select, mode), c.other_modes_hz) << "tone_mode " << mode;
    }
  }
}

// An hour of 1,280 Hz at 8 kHz in blocks of 4,096 samples: the phase stays
// within one turn, and the last block is still the exact sine of its sample
// index (computed without accumulation: 1280 / 8000 = 4 / 25 of a turn per
// sample), to the rounding of its float samples.
TEST(TestToneTest, AnHourOfToneKeepsItsPhase) {
  constexpr float kRate = 8000.0f;
  constexpr int kLength = 4096;
  constexpr std::int64_t kBlocks = 3600 * 8000 / kLength;
  ToneSettings settings;
  settings.tone_select = 7;
  settings.tone_mode = 1;
  TestTone tone;
  std::vector<float> block(kLength);
  for (std::int64_t b = 0; b < kBlocks; ++b) {
    tone.apply(settings, true, 0.0f, block.data(), kLength, 1, kLength, kLength, kRate);
    ASSERT_GE(tone.phase, 0.0) << "block " << b;
    ASSERT_LE(tone.phase, 2.0 * std::numbers::pi) << "block " << b;
  }
  double worst = 0.0;
  for (int k = 0; k < kLength; ++k) {
    const std::int64_t n = (kBlocks - 1) * kLength + k + 1;  // the phase advances before each sample
    const double exact = 32767.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>((4 * n) % 25) / 25.0);
    worst = std::max(worst, std::fabs(block[k] - exact));
  }
  // A float sample of up to 32767 rounds by up to 0.002; the accumulated phase
  // error of an hour in double adds about 1e-3.
  EXPECT_LT(worst, 0.01);
}

}  // namespace
}  // namespace orvalis
