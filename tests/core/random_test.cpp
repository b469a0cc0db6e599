#include "core/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Draws taken together give what single draws give, value for value, and leave
// the generator where single draws leave it: for counts below, at and around
// the four-lane step and a few hundred, from seeds that wrap the state at once.
TEST(RandomTest, DrawsTakenTogetherMatchSingleDraws) {
  const std::uint32_t seeds[] = {1u, 0u, 0xFFFFFFFFu, 0x80000000u, 123456789u};
  const int counts[] = {0, 1, 3, 4, 7, 8, 9, 11, 12, 13, 16, 31, 255, 256, 257};
  for (const std::uint32_t seed : seeds) {
    for (const int count : counts) {
      seed_random(seed);
      std::vector<int> expected(static_cast<std::size_t>(count));
      for (int& draw : expected) draw = next_random();
      const int next_expected = next_random();

      seed_random(seed);
      std::vector<int> drawn(static_cast<std::size_t>(count) + 1, -1);
      draw_randoms(drawn.data(), count);
      const int next_drawn = next_random();

      EXPECT_EQ(drawn.back(), -1) << "a draw past the count, seed " << seed << ", count " << count;
      drawn.pop_back();
      EXPECT_EQ(drawn, expected) << "seed " << seed << ", count " << count;
      EXPECT_EQ(next_drawn, next_expected) << "seed " << seed << ", count " << count;
    }
  }
  seed_random(1u);
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
