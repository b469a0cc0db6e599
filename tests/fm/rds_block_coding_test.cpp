/*
 * Checks RDS block coding, character codes and clock arithmetic against fixed expected values.
 * Block coding is also checked by a property: a sweep of data words goes through a separate
 * bitwise division, so the encoder is not merely compared with itself. The tests share no state
 * and can run in any order.
 */
#include "fm/rds_block_coding.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "fm/rds_character_map.h"
#include "fm/rds_clock.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Remainder of a 26-bit block modulo g(x) = x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1
// by long division. A block sent without error leaves exactly its offset word.
std::uint32_t remainder_of_block(std::uint32_t block) {
  constexpr std::uint32_t generator = 0b10110111001;
  for (int bit = 25; bit >= 10; --bit) {
    // The shift puts the generator's x^10 term on the bit being tested, so the XOR clears that bit
    // and changes only lower ones. After bit 10 just the 10-bit remainder is left.
    if ((block >> bit) & 1u) block ^= generator << (bit - 10);
  }
  return block;
}

TEST(RdsBlockCodingTest, CheckwordsOfKnownWords) {
  // Worked by long division of m(x)·x^10 by g(x).
  const struct {
    std::uint32_t data;
    std::uint32_t checkword;
    std::uint32_t block_a;
  } cases[] = {
      {0x0000, 0x000, 0x0000000 | 0x0FC},
      {0xFFFF, 0x0CD, (0xFFFFu << 10) | 0x031},
      {0x1234, 0x096, (0x1234u << 10) | 0x06A},
      {0xC201, 0x291, (0xC201u << 10) | 0x26D},
      {0x8000, 0x077, (0x8000u << 10) | 0x08B},
      {0x0001, 0x1B9, (0x0001u << 10) | 0x145},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(rds_checkword(c.data), c.checkword);
    EXPECT_EQ(rds_block(c.data, kRdsOffsetA), c.block_a);
  }
}

TEST(RdsBlockCodingTest, EveryBlockDividesToItsOffsetWord) {
  const std::uint32_t offsets[] = {kRdsOffsetA, kRdsOffsetB, kRdsOffsetC, kRdsOffsetD};
  // Step 251 is odd, so the 262 words from 0 to 65511 vary in their low bits as well as their high
  // ones.
  for (std::uint32_t data = 0; data < 0x10000; data += 251) {
    for (const std::uint32_t offset : offsets) {
      const std::uint32_t block = rds_block(data, offset);
      ASSERT_EQ(block >> 10, data);
      ASSERT_EQ(remainder_of_block(block), offset) << data;
    }
  }
}

TEST(RdsCharacterMapTest, CodesForWindows1252Characters) {
  const struct {
    std::uint8_t character;
    std::uint8_t code;
  } cases[] = {
      {'A', 'A'},   {' ', ' '},   {0xE9, 0x82}, {0xF1, 0x9A}, {0xC7, 0x8B}, {'$', 0xAB},
      {0xA4, 0x24}, {0xDF, 0x8D}, {0x80, 0x80}, {0xBA, 0xB0}, {0xB2, 0xB2}, {0x0D, 0x0D},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.character));
    EXPECT_EQ(rds_code_for_character(c.character), c.code);
    // Codes equal to their character, such as 0x80, are checked in one direction only. 0xA4 takes
    // code 0x24, the ASCII dollar, so '$' has to move to 0xAB.
    if (c.code != c.character) {
      EXPECT_EQ(rds_character_of_code(c.code), c.character);
    }
  }
}

TEST(RdsClockTest, ModifiedJulianDays) {
  const struct {
    int year, month, day, mjd;
  } cases[] = {
      {1970, 1, 1, 40587},   // January: counted as month 13 of the year before
      {2000, 3, 1, 51604},   // after a century leap day
      {2023, 12, 31, 60309}, {2024, 1, 1, 60310},  // year boundary
      {2024, 2, 29, 60369},  // leap day
      {2024, 3, 1, 60370},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mjd);
    EXPECT_EQ(rds_modified_julian_day(c.year, c.month, c.day), c.mjd);
  }
}

TEST(RdsClockTest, HalfHourOffsetsRoundAwayFromZero) {
  // In units of 1800 s, 900 is exactly half and gives 1, while 899 gives 0; 2700 is 1.5 and gives
  // 2.
  const struct {
    long seconds;
    int half_hours;
  } cases[] = {{0, 0}, {-18000, -10}, {19800, 11}, {900, 1}, {-900, -1}, {2700, 2}, {899, 0}, {-46800, -26}};
  for (const auto& c : cases) EXPECT_EQ(rds_half_hour_offset(c.seconds), c.half_hours) << c.seconds;
}

}  // namespace
}  // namespace orvalis
