// Joins the row tables of a registration group, one table per page of entries,
// into the group's single table in registration order.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

#include "params/entry_row.h"

namespace orvalis {

template <std::size_t... N>
constexpr auto join_rows(const EntryRow (&... parts)[N]) {
  std::array<EntryRow, (N + ...)> joined{};
  std::size_t at = 0;
  ((std::copy(std::begin(parts), std::end(parts), joined.begin() + at), at += N), ...);
  return joined;
}

}  // namespace orvalis
