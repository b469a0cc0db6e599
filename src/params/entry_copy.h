// Copies one value entry to and from the place it is bound to, by the rule of
// the entry's class: a switch is on for any non-zero engine value and writes
// 1/0; an integer takes the engine number truncated toward zero (no clamping)
// and writes it back whole; a float takes the number as it rounds to single
// precision; a choice selects the engine key and writes the key in force
// (kCustomKey for the custom entry); a text takes the engine text and writes
// as much as the engine buffer holds; a curve takes the engine points and
// writes its whole block back, revision and scale included.
//
// Copies from the engine go through the entry's setters and mark a change only
// where the value differs. Main thread only, no block running.
#pragma once

#include <cstdint>

#include "params/engine_binding.h"
#include "params/parameter.h"
#include "records/engine_settings.h"

namespace orvalis {

// Where one visit of a row finds its value. `registry_slot` is the registry's
// own field for a registry-value binding (nullptr otherwise).
struct BoundPlace {
  const EngineBinding& binding;
  EngineSettings& settings;
  int band = 0;
  std::int32_t* registry_slot = nullptr;
  // Engine to entry: the value to read in place of the engine's, in the
  // engine's form (the stored value of one the settings hold changed).
  const double* stored_engine_value = nullptr;
};

// Engine to entry. A float value reached through a transform is written back
// as the entry will write it, so that the engine and the entry agree in single
// precision and the next copy to the engine changes nothing. False when the
// entry holds no value of a bound kind or the place cannot be located.
bool copy_from_engine(Parameter& entry, const BoundPlace& place);

// Entry to engine. False when nothing was written.
bool copy_to_engine(const Parameter& entry, const BoundPlace& place);

}  // namespace orvalis
