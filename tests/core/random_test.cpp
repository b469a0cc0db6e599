#include "core/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Draws taken together give what single draws give, value for value, and leave
// the generator where single draws leave it, in both sequences and without
// moving the other one: for counts below, at and around the four-lane step and
// a few hundred, from seeds that wrap the state at once.
TEST(RandomTest, DrawsTakenTogetherMatchSingleDraws) {
  struct Sequence {
    const char* name;
    void (*seed)(std::uint32_t);
    int (*single)();
    void (*together)(int*, int);
    int (*other)();
    void (*seed_other)(std::uint32_t);
  };
  const Sequence sequences[] = {
      {"engine", seed_random, next_random, draw_randoms, next_output_random, seed_output_random},
      {"output", seed_output_random, next_output_random, draw_output_randoms, next_random, seed_random},
  };
  const std::uint32_t seeds[] = {1u, 0u, 0xFFFFFFFFu, 0x80000000u, 123456789u};
  const int counts[] = {0, 1, 3, 4, 7, 8, 9, 11, 12, 13, 16, 31, 255, 256, 257};
  for (const Sequence& sequence : sequences) {
    for (const std::uint32_t seed : seeds) {
      for (const int count : counts) {
        SCOPED_TRACE(testing::Message() << sequence.name << " sequence, seed " << seed << ", count " << count);
        sequence.seed(seed);
        sequence.seed_other(seed);
        std::vector<int> expected(static_cast<std::size_t>(count));
        for (int& draw : expected) draw = sequence.single();
        const int next_expected = sequence.single();
        const int other_expected = sequence.other();

        sequence.seed(seed);
        sequence.seed_other(seed);
        std::vector<int> drawn(static_cast<std::size_t>(count) + 1, -1);
        sequence.together(drawn.data(), count);
        const int next_drawn = sequence.single();

        EXPECT_EQ(drawn.back(), -1) << "a draw past the count";
        drawn.pop_back();
        EXPECT_EQ(drawn, expected);
        EXPECT_EQ(next_drawn, next_expected);
        EXPECT_EQ(sequence.other(), other_expected) << "the other sequence moved";
      }
    }
  }
  seed_random(1u);
  seed_output_random(1u);
}

// The output sequence keeps its own place: draws of the engine sequence in
// between (a longer delay takes more of them) leave the dither's numbers as
// they were, and the other way round.
TEST(RandomTest, TheTwoSequencesDoNotMoveEachOther) {
  const auto output_draws = [](int engine_draws_between) {
    seed_random(7u);
    seed_output_random(7u);
    std::vector<int> draws;
    for (int i = 0; i < 16; ++i) {
      for (int k = 0; k < engine_draws_between; ++k) next_random();
      draws.push_back(next_output_random());
    }
    return draws;
  };
  EXPECT_EQ(output_draws(0), output_draws(5));

  seed_random(9u);
  seed_output_random(9u);
  const int first = next_random();
  for (int i = 0; i < 100; ++i) next_output_random();
  const int second = next_random();
  seed_random(9u);
  EXPECT_EQ(next_random(), first);
  EXPECT_EQ(next_random(), second);
  seed_random(1u);
  seed_output_random(1u);
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
