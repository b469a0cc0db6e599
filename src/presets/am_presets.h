// The AM transmitter presets: Europe and North America, each plain, with more
// bass, and soft. They write engine values only; the registry learns them when
// the caller copies the engine into it.
#pragma once

#include "records/engine_settings.h"

namespace orvalis {

// Applies AM entry `entry` of its category over the built-in defaults, which
// the caller has just reset. The blank (4), the sub-heading (5) and every
// index that is no AM preset, negative ones included, leave the settings as
// they are. Main thread, no block running.
void apply_am_preset(EngineSettings& settings, int entry);

}  // namespace orvalis
