// The steps a row applies right after its entry is added (hide, internal,
// widths, the RowRule decisions ...). Registration applies them once; the
// enable-state update passes apply them again on every visit, because several
// of them follow other entries' values (band counts, aggressiveness, the
// pre-emphasis choice) and the rest must survive whatever a pass changed.
// Written once here so that both meet the same rules.
//
// Main thread only, like the registry itself.
#pragma once

#include "params/entry_row.h"

namespace orvalis {

class ParameterRegistry;
class Parameter;
struct StepTouches;

// `number` is the visited number (row number + band), `band` the loop pass
// counted from 0. Only setters that compare first are used, so a repeat on
// settled values marks no change flag.
void apply_post_steps(ParameterRegistry& registry, Parameter& entry, const EntryRow& row, int number, int band);

// The entries the post-add steps of `row` read, and those they change besides
// the visited entry (a rule may write the entry its number finds, or the post
// amplifier's pair).
void add_post_step_touches(const EntryRow& row, int number, StepTouches& touches);

// True when entry `number` is a switch that is enabled and set: a switch that
// cannot be operated counts as off for whatever depends on it.
bool is_active_switch(const ParameterRegistry& registry, int number);

}  // namespace orvalis
