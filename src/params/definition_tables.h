// The registration groups' row tables, in registration order. Each table is
// walked by registration and by every later pass over its entries.
#pragma once

#include <array>
#include <span>

#include "params/entry_row.h"

namespace orvalis {

std::span<const EntryRow> configuration_rows();
std::span<const EntryRow> processing_part1_rows();
// Ends with settings_end() and the markers that close the settings.
std::span<const EntryRow> processing_part2_rows();
std::span<const EntryRow> interface_rows();

// The four groups in the order the registry registers them; every pass that
// goes over the whole registry takes them in this order.
inline std::array<std::span<const EntryRow>, 4> registration_groups() {
  return {configuration_rows(), processing_part1_rows(), processing_part2_rows(), interface_rows()};
}

}  // namespace orvalis
