#include "fm/rds_block_coding.h"

namespace orvalis {
namespace {

// x^(10+i) mod g(x) for data bit i: the checkword is linear in the data bits.
constexpr std::uint32_t kCheckwordRows[16] = {441, 882, 861, 771, 959, 711, 55,  110,
                                              220, 440, 880, 857, 779, 943, 743, 119};

}  // namespace

std::uint32_t rds_checkword(std::uint32_t data) {
  std::uint32_t check = 0;
  for (int i = 0; i < 16; ++i) {
    if ((data >> i) & 1u) check ^= kCheckwordRows[i];
  }
  return check;
}

std::uint32_t rds_block(std::uint32_t data, std::uint32_t offset) {
  data &= 0xFFFFu;
  return (data << 10) | (rds_checkword(data) ^ offset);
}

}  // namespace orvalis
