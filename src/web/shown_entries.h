// Which parameters some settings page has written the widget of since the
// server started: the page writers flag them, and a change reply names only
// flagged parameters.
//
// Server thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace orvalis {

class ShownEntries {
 public:
  // Numbers 0 to kHighestNumber can be flagged.
  static constexpr int kHighestNumber = 10641;

  ShownEntries() : flags_(static_cast<std::size_t>(kHighestNumber) + 1, 0) {}

  // Numbers outside 0 to kHighestNumber are left alone.
  void flag(int number) {
    if (number >= 0 && number <= kHighestNumber) flags_[static_cast<std::size_t>(number)] = 1;
  }
  bool is_shown(int number) const {
    return number >= 0 && number <= kHighestNumber && flags_[static_cast<std::size_t>(number)] != 0;
  }

 private:
  std::vector<std::uint8_t> flags_;
};

}  // namespace orvalis
