// The AM transmitter presets: Europe and North America, each plain, with more
// bass, and soft. They write engine values only; the registry learns them when
// the caller copies the engine into it.
#pragma once

namespace orvalis {

class Engine;

// Applies AM entry `entry` of its category from the built-in defaults. The
// blank (4), the sub-heading (5) and every index that is no AM preset,
// negative ones included, leave the engine as it is. Main thread, no block
// running.
void apply_am_preset(Engine& engine, int entry);

}  // namespace orvalis
