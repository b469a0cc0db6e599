// The RDS character set against Windows-1252: which Windows-1252 character each
// RDS code shows, and the code to send for a Windows-1252 character.
//
// Real-time contract: constant tables; no allocation, no locking.
#pragma once

#include <cstdint>

namespace orvalis {

// Windows-1252 character shown for an RDS code; 0 where there is none.
std::uint8_t rds_character_of_code(std::uint8_t code);

// The lowest RDS code that shows `c` when c's own code shows something else;
// otherwise c unchanged.
std::uint8_t rds_code_for_character(std::uint8_t c);

}  // namespace orvalis
