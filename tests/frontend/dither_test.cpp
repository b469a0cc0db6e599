#include "frontend/dither.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "core/random.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

TEST(Dither, RoundingLimitsAndHalvesToEven) {
  struct Case {
    float sample;
    int word;
  };
  const std::vector<Case> cases = {
      {32767.6f, 32767},  {-32768.9f, -32768}, {2.5f, 2},         {3.5f, 4},
      {-2.5f, -2},        {-0.5f, 0},          {0.49999997f, 0},  {-1.5f, -2},
      {32766.5f, 32766},  {1e9f, 32767},       {-1e9f, -32768},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    EXPECT_EQ(round_to_word(c.sample), c.word);
  }
}

TEST(Dither, SpansUnderHalfAStepAndNeverMovesAnInteger) {
  EXPECT_EQ(add_dither(0.0f, 0), -0.475f);
  EXPECT_EQ(add_dither(0.0f, 16384), 0.0f);
  EXPECT_EQ(add_dither(0.0f, 32767), static_cast<float>((32767.0 / 32768.0 - 0.5) * 0.95));
  for (int integer : {-32768, -32767, -1, 0, 1, 2, 12345, 32766, 32767}) {
    for (int random_value = 0; random_value < 32768; ++random_value) {
      const std::int16_t word = round_to_word(add_dither(static_cast<float>(integer), random_value));
      if (word != integer) {
        ADD_FAILURE() << integer << " moved to " << word << " by draw " << random_value;
        break;
      }
    }
  }
}

// Between two steps the dither spreads the words: a sample a fraction f above a
// step rounds up with probability (0.475 - (0.5 - f)) / 0.95, so the mean follows the
// sample, slightly pulled towards the step because the dither spans less than one
// step. Plain rounding would give the step every time.
TEST(Dither, DitheredWordsSpreadAsTheDitherWidthGives) {
  struct Case {
    float sample;
    double mean;
  };
  seed_output_random(4711);
  constexpr int kDraws = 200000;
  for (const Case& c : {Case{0.25f, 0.225 / 0.95}, Case{-0.3f, -0.275 / 0.95}, Case{100.1f, 100.0 + 0.075 / 0.95},
                        Case{0.02f, 0.0}}) {
    SCOPED_TRACE(c.sample);
    double sum = 0.0;
    for (int i = 0; i < kDraws; ++i) sum += dithered_word(c.sample);
    // The standard error of the mean is below 0.5 / sqrt(kDraws) ~ 0.0011.
    EXPECT_NEAR(sum / kDraws, c.mean, 0.005);
  }
}

// Words made a run at a time are those made one at a time, and the output
// sequence ends in the same place: across the limits, halves, NaN and
// infinities, for run lengths around the four-sample step and the draw chunk,
// with and without a scale.
TEST(Dither, WordsOfARunMatchWordsOneAtATime) {
  std::vector<float> samples;
  const float specials[] = {0.0f,      -0.0f,     0.5f,     -0.5f,    1.5f,     2.4999f,   32766.6f,
                            32767.4f,  32767.6f,  -32767.6f, -32768.4f, -32768.6f, 1e9f,     -1e9f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), 1e-30f,  123.456f, -9876.54f};
  for (int i = 0; i < 700; ++i) {
    samples.push_back(i % 3 == 0 ? specials[(i / 3) % std::size(specials)]
                                 : 30000.0f * std::sin(0.37f * static_cast<float>(i)) + 0.25f * static_cast<float>(i % 5));
  }
  for (const float scale : {1.0f, 128.0f, 0.8912509f}) {
    for (const int count : {0, 1, 3, 4, 5, 8, 255, 256, 257, 513, 700}) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << ", count " << count);
      seed_output_random(99u);
      std::vector<std::int16_t> expected;
      for (int i = 0; i < count; ++i) expected.push_back(dithered_word(samples[static_cast<std::size_t>(i)] * scale));
      const int next_expected = next_output_random();

      seed_output_random(99u);
      std::vector<std::int16_t> words(static_cast<std::size_t>(count) + 1, 0x5A5A);
      dithered_words(samples.data(), scale, count, words.data());
      EXPECT_EQ(words.back(), 0x5A5A) << "a word past the count";
      words.pop_back();
      EXPECT_EQ(words, expected);
      EXPECT_EQ(next_output_random(), next_expected);
    }
  }
  seed_output_random(1u);
}

}  // namespace
}  // namespace orvalis
