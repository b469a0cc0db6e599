// RDS block coding: the 10-bit checkword of a 16-bit information word under the
// generator g(x) = x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1, plus the offset word
// that marks the block's place in its group.
//
// Real-time contract: pure functions over integers; no allocation, no locking.
#pragma once

#include <cstdint>

namespace orvalis {

inline constexpr std::uint32_t kRdsOffsetA = 0x0FC;
inline constexpr std::uint32_t kRdsOffsetB = 0x198;
inline constexpr std::uint32_t kRdsOffsetC = 0x168;
inline constexpr std::uint32_t kRdsOffsetD = 0x1B4;

// Remainder of m(x)·x^10 modulo g(x).
std::uint32_t rds_checkword(std::uint32_t data);

// The 26-bit block: data in the top 16 bits, checkword XOR offset below.
std::uint32_t rds_block(std::uint32_t data, std::uint32_t offset);

}  // namespace orvalis
