// What one visit of the registry's walks (the enable-state update passes, the
// layout refresh and the copies) reads and may change besides its own entry,
// by entry number. Each file that owns a kind of step says what its steps
// touch, next to the steps themselves; the registry joins them into the
// reach of a change (change_follow.cpp). A list may name more than the steps
// read at a given moment, never less.
#pragma once

#include <cstdint>
#include <vector>

namespace orvalis {

struct StepTouches {
  std::vector<std::int32_t> reads;   // entries whose value or state a step reads
  std::vector<std::int32_t> writes;  // entries a step may change
  // A step may rewrite every entry (the interface language's reload).
  bool whole_registry = false;

  void read(std::int32_t number) { reads.push_back(number); }
  void write(std::int32_t number) { writes.push_back(number); }
};

// The layout refresh's own steps at entry `number` (layout_refresh.cpp).
void add_refresh_touches(int number, StepTouches& touches);
// The copy walks' side effects at entry `number` (binding_side_effects.cpp),
// with the steps the refresh shares with them at the same entries (the curve
// floor, the linked speeds).
void add_copy_side_effect_touches(int number, StepTouches& touches);

}  // namespace orvalis
