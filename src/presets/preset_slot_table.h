// The slot table of the preset categories that are applied slot by slot (the
// generic, web, FM Europe and FM US categories): one slot per catalogue entry,
// blanks and sub-headings included, each saying how its entry is applied.
//
// A slot names its body (a value set, an inline value run, or a direct-write
// body), the registry-side step that runs after a value set and before the
// copy to the engine, and the engine-side steps that run last. One body serves
// several entries; only these steps tell those entries apart.
#pragma once

#include <cstdint>
#include <span>

namespace orvalis {

struct DirectBodyTable;
struct ValueSetTable;

enum class PresetSlotKind : std::uint8_t {
  value_set,      // rows through the setters, then the copy to the engine
  inline_run,     // as value_set, with a run of rows of its own
  direct,         // engine writes, no registry copy
  inline_direct,  // engine writes that include the entry's variant values
  gap,            // a blank separator or a sub-heading: defaults only
};

// Runs between the value set and the copy to the engine, on the registry.
enum class PresetRegistryStep : std::uint8_t {
  none,
  post_amp_095,           // the post amplifier at 0.95
  post_amp_100,           // the post amplifier at 1.0
  us_fm,                  // the US (75 us) adjustments
  delay_clip,             // the delayed-clipping fallback level from the strict level
  us_fm_then_delay_clip,  // both, in this order
};

// Runs on the engine settings after the copy or after a direct-write body.
enum class PresetEngineStep : std::uint8_t { none, soft, web, fm_europe, fm_us };

struct PresetSlot {
  PresetSlotKind kind = PresetSlotKind::gap;
  const ValueSetTable* value_set = nullptr;      // value_set and inline_run
  const DirectBodyTable* direct_body = nullptr;  // direct and inline_direct
  PresetRegistryStep before = PresetRegistryStep::none;
  // direct slots of the FM US category: the factor of the engine-side US
  // adjustment, which runs right after the body; 0 for none.
  float us_factor = 0.0f;
  PresetEngineStep after = PresetEngineStep::none;
};

// The slots of `category` (0 to 3); empty for every other index. The tables
// are generated at build time from presets/preset_slots.slots (the format is
// described in tools/preset_generator/slot_data.h), each slot pointing at its
// value set or direct-write body.
std::span<const PresetSlot> preset_slots(int category);

}  // namespace orvalis
