// Where the slot table finds the value sets and inline runs by name.
#include "presets/preset_slot_table.h"

namespace orvalis {

// The value sets and inline runs are not part of the program yet: every slot
// that uses one applies the defaults, the two registry copies, its variant
// steps and the closing steps, and writes no rows. Each body added later is
// listed here under the (kind, category, entry) that names it.
ValueSetBody find_value_set_body(PresetSlotKind /*kind*/, int /*category*/, int /*entry*/) { return nullptr; }

}  // namespace orvalis
