// Layout rows the processing pages share: the three forms of column break and
// the display set-ups of the meters and graphs they place.
#pragma once

#include "params/row_builders.h"

namespace orvalis::definitions {

using ES = EngineSettings;

// Closes the current box and column and opens a column sized for `count`.
constexpr EntryRow columns(int count) { return column_break(false, true, count); }

// Starts a new row of widgets in the current box.
inline constexpr EntryRow kLineBreak = column_break(true, false, 0);

// Starts a new row after an empty space; ends each band column.
inline constexpr EntryRow kEmptyLineBreak = column_break(false, false, 0);

}  // namespace orvalis::definitions
