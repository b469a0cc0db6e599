// Little-endian fields of the byte formats the front end reads (RIFF chunks,
// tags at the end of MPEG audio), whatever the alignment of the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvalis {

// The caller keeps `at` + 2 (+ 4) within `bytes`.
inline std::uint16_t le_u16_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

inline std::uint32_t le_u32_at(std::string_view bytes, std::size_t at) {
  return le_u16_at(bytes, at) | static_cast<std::uint32_t>(le_u16_at(bytes, at + 2)) << 16;
}

}  // namespace orvalis
