#include "core/run_seed.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// The variable's text is a seed only when it is a decimal number that fits 32
// bits, written with digits alone; anything else is refused rather than read
// as some other number. Unset, the clock's second is the seed.
TEST(RunSeedTest, OnlyADecimalNumberOfThirtyTwoBitsIsASeed) {
  constexpr std::uint32_t kClock = 1797000000u;
  const RunSeed unset = parse_run_seed(nullptr, kClock);
  EXPECT_TRUE(unset.valid);
  EXPECT_FALSE(unset.from_environment);
  EXPECT_EQ(unset.value, kClock);

  const struct {
    const char* text;
    std::uint32_t value;
  } seeds[] = {{"0", 0u}, {"7", 7u}, {"007", 7u}, {"4294967295", 4294967295u}, {"20261216", 20261216u}};
  for (const auto& seed : seeds) {
    SCOPED_TRACE(seed.text);
    const RunSeed parsed = parse_run_seed(seed.text, kClock);
    EXPECT_TRUE(parsed.valid);
    EXPECT_TRUE(parsed.from_environment);
    EXPECT_EQ(parsed.value, seed.value);
  }

  for (const char* text : {"", "-1", "+1", " 1", "1 ", "0x10", "1e3", "4294967296", "99999999999999999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_run_seed(text, kClock).valid);
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
