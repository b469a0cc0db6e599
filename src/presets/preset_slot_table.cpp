// The slot table: categories 0 to 3 in catalogue order, one slot per entry.
#include "presets/direct_presets.h"
#include "presets/preset_slot_table.h"

namespace orvalis {
namespace {

using SlotRegistryStep = PresetRegistryStep;
using SlotEngineStep = PresetEngineStep;

// Names a value set by the category and entry it is filed under, which need not be the slot's own
// position: slot (1, 15) is built from set (0, 19). The dispatcher hands the engine step the
// slot's position, so the web step there looks up row 15, not 19, and switches FM off. `before`
// changes the registry after the rows and ahead of the copy to the engine; `after` runs once that
// copy is done, which would otherwise overwrite it.
constexpr PresetSlot slot_value_set(int category, int entry, SlotRegistryStep before, SlotEngineStep after) {
  // The casts hold values from -128 to 127; the highest entry passed by these tables is 45. The
  // null stands for no direct body and the 0 for no engine-side US factor, since a value set gets
  // its US adjustment through `before`.
  return {PresetSlotKind::value_set, static_cast<std::int8_t>(category), static_cast<std::int8_t>(entry), nullptr,
          before, 0.0f, after};
}
// The dispatcher treats this kind exactly as a value set. One run can serve several slots, as (0,
// 38) and (1, 32) show: both derive the delayed-clip level, and only the first goes on to a soft
// step.
constexpr PresetSlot slot_inline_run(int category, int entry, SlotRegistryStep before, SlotEngineStep after) {
  return {PresetSlotKind::inline_run, static_cast<std::int8_t>(category), static_cast<std::int8_t>(entry), nullptr,
          before, 0.0f, after};
}
// For bodies that write the engine themselves. There is no `before` argument because the
// dispatcher runs no registry step for this kind and makes no copy that would carry one to the
// engine. A body is reused by passing another engine step: direct_preset_0_46 serves (0, 46) with
// soft, (1, 40) with web and (2, 28) with fm_europe.
constexpr PresetSlot slot_direct(DirectPresetBody body, SlotEngineStep after) {
  // The -1 pair says that no value set is named, and the factor of 0 makes the dispatcher skip
  // adjust_engine_for_us_fm.
  return {PresetSlotKind::direct, -1, -1, body, SlotRegistryStep::none, 0.0f, after};
}
// An FM US entry on a direct-write body: the US adjustment by `factor`, then
// the FM US switches.
constexpr PresetSlot slot_direct_us(DirectPresetBody body, float factor) {
  // The factor has to differ from 0, which the dispatcher reads as no adjustment. Slot (3, 24)
  // runs direct_preset_2_24, then the adjustment by 1.07, then the fm_us step with entry 24.
  // kFmUsVariantRows has no row 24, so that step writes just the shared switches: emphasis choice
  // 1, FmPreOn and FmEnab on.
  return {PresetSlotKind::direct, -1, -1, body, SlotRegistryStep::none, factor, SlotEngineStep::fm_us};
}
// The dispatcher stops after the body for this kind and reads neither the factor nor the steps, so
// setting one of them here would have no effect. Values that set such an entry apart must be
// written by the body itself, as with (1, 48) and (2, 29), whose bodies no other slot uses.
constexpr PresetSlot slot_inline_body(DirectPresetBody body) {
  return {PresetSlotKind::inline_direct, -1, -1, body, SlotRegistryStep::none, 0.0f, SlotEngineStep::none};
}
// The empty initialiser relies on the struct's defaults, whose kind is gap. The slot still takes
// up its position, so the entries after it keep their numbers.
constexpr PresetSlot slot_gap() { return {}; }

// The position in the array is the catalogue entry: the dispatcher indexes by it and passes the
// same number to the variant step. Inserting or removing a slot therefore shifts all later
// entries, and the keys of kSoftVariantRows have to move with them. The slots with the soft step
// are exactly the entries that have a row there; 30, 36 and 40, for instance, have neither. For 23
// and 24 no registry step sets the post amplifier, yet their soft rows still put it at 0.95 on the
// engine.
constexpr PresetSlot kCategory0Slots[] = {
    slot_inline_body(direct_preset_0_0),  // (0, 0)
    slot_inline_body(direct_preset_0_1),  // (0, 1)
    slot_inline_body(direct_preset_0_2),  // (0, 2)
    slot_gap(),  // (0, 3)
    slot_gap(),  // (0, 4)
    slot_value_set(0, 5, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 5)
    slot_value_set(0, 6, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 6)
    slot_value_set(0, 7, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 7)
    slot_value_set(0, 8, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 8)
    slot_value_set(0, 9, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 9)
    slot_value_set(0, 10, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 10)
    slot_value_set(0, 11, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 11)
    slot_value_set(0, 12, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 12)
    slot_value_set(0, 13, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 13)
    slot_value_set(0, 14, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 14)
    slot_value_set(0, 15, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 15)
    slot_value_set(0, 16, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 16)
    slot_value_set(0, 17, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 17)
    slot_value_set(0, 18, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 18)
    slot_value_set(0, 19, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 19)
    slot_value_set(0, 20, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 20)
    slot_value_set(0, 21, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 21)
    slot_value_set(0, 22, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 22)
    slot_value_set(0, 23, SlotRegistryStep::none, SlotEngineStep::soft),  // (0, 23)
    slot_value_set(0, 24, SlotRegistryStep::none, SlotEngineStep::soft),  // (0, 24)
    slot_value_set(0, 25, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 25)
    slot_value_set(0, 26, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 26)
    slot_value_set(0, 27, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 27)
    slot_value_set(0, 28, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 28)
    slot_value_set(0, 29, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 29)
    slot_value_set(0, 30, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (0, 30)
    slot_value_set(0, 31, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 31)
    slot_value_set(0, 32, SlotRegistryStep::post_amp_095, SlotEngineStep::soft),  // (0, 32)
    slot_inline_run(0, 33, SlotRegistryStep::none, SlotEngineStep::soft),  // (0, 33)
    slot_direct(direct_preset_0_34, SlotEngineStep::soft),  // (0, 34)
    slot_direct(direct_preset_0_35, SlotEngineStep::soft),  // (0, 35)
    slot_value_set(0, 36, SlotRegistryStep::none, SlotEngineStep::none),  // (0, 36)
    slot_direct(direct_preset_0_37, SlotEngineStep::soft),  // (0, 37)
    slot_inline_run(0, 38, SlotRegistryStep::delay_clip, SlotEngineStep::soft),  // (0, 38)
    slot_inline_run(0, 39, SlotRegistryStep::delay_clip, SlotEngineStep::soft),  // (0, 39)
    slot_inline_run(0, 40, SlotRegistryStep::delay_clip, SlotEngineStep::none),  // (0, 40)
    slot_inline_run(0, 41, SlotRegistryStep::delay_clip, SlotEngineStep::soft),  // (0, 41)
    slot_direct(direct_preset_0_42, SlotEngineStep::soft),  // (0, 42)
    slot_direct(direct_preset_0_43, SlotEngineStep::soft),  // (0, 43)
    slot_inline_run(0, 44, SlotRegistryStep::none, SlotEngineStep::soft),  // (0, 44)
    slot_direct(direct_preset_0_45, SlotEngineStep::soft),  // (0, 45)
    slot_direct(direct_preset_0_46, SlotEngineStep::soft),  // (0, 46)
    slot_direct(direct_preset_0_47, SlotEngineStep::soft),  // (0, 47)
    slot_direct(direct_preset_0_48, SlotEngineStep::soft),  // (0, 48)
    slot_direct(direct_preset_0_49, SlotEngineStep::soft),  // (0, 49)
    slot_direct(direct_preset_0_50, SlotEngineStep::soft),  // (0, 50)
    slot_direct(direct_preset_0_51, SlotEngineStep::soft),  // (0, 51)
    slot_direct(direct_preset_0_52, SlotEngineStep::soft),  // (0, 52)
    slot_direct(direct_preset_0_53, SlotEngineStep::soft),  // (0, 53)
    slot_gap(),  // (0, 54)
    slot_gap(),  // (0, 55)
    slot_inline_body(direct_preset_0_56),  // (0, 56)
    slot_direct(direct_preset_0_57, SlotEngineStep::soft),  // (0, 57)
};

// Bodies of category 0 return here under shifted numbers: (1, 4) to (1, 25) use sets (0, 8) to (0,
// 29), and (1, 36) to (1, 47) use bodies numbered six higher. The variant key is the position
// here, so (1, 47) looks up web row 47 although its body is direct_preset_0_53. The slots with the
// web step are exactly the entries in kWebVariantRows. (1, 2) is the one value-set slot without
// post_amp_095, so its post amplifier stays as the defaults and set (0, 7) leave it.
constexpr PresetSlot kCategory1Slots[] = {
    slot_value_set(0, 5, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 0)
    slot_value_set(0, 6, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 1)
    slot_value_set(0, 7, SlotRegistryStep::none, SlotEngineStep::none),  // (1, 2)
    slot_value_set(1, 3, SlotRegistryStep::post_amp_095, SlotEngineStep::web),  // (1, 3)
    slot_value_set(0, 8, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 4)
    slot_value_set(0, 9, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 5)
    slot_value_set(0, 10, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 6)
    slot_value_set(0, 11, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 7)
    slot_value_set(0, 12, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 8)
    slot_value_set(0, 13, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 9)
    slot_value_set(0, 14, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 10)
    slot_value_set(0, 15, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 11)
    slot_value_set(0, 16, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 12)
    slot_value_set(0, 17, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 13)
    slot_value_set(0, 18, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 14)
    slot_value_set(0, 19, SlotRegistryStep::post_amp_095, SlotEngineStep::web),  // (1, 15)
    slot_value_set(0, 20, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 16)
    slot_value_set(0, 21, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 17)
    slot_value_set(0, 22, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 18)
    slot_value_set(0, 23, SlotRegistryStep::post_amp_095, SlotEngineStep::web),  // (1, 19)
    slot_value_set(0, 24, SlotRegistryStep::post_amp_095, SlotEngineStep::web),  // (1, 20)
    slot_value_set(0, 25, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 21)
    slot_value_set(0, 26, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 22)
    slot_value_set(0, 27, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 23)
    slot_value_set(0, 28, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 24)
    slot_value_set(0, 29, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 25)
    slot_value_set(0, 31, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 26)
    slot_value_set(0, 32, SlotRegistryStep::post_amp_095, SlotEngineStep::none),  // (1, 27)
    slot_inline_run(0, 33, SlotRegistryStep::none, SlotEngineStep::none),  // (1, 28)
    slot_direct(direct_preset_0_34, SlotEngineStep::web),  // (1, 29)
    slot_direct(direct_preset_0_35, SlotEngineStep::web),  // (1, 30)
    slot_direct(direct_preset_0_37, SlotEngineStep::web),  // (1, 31)
    slot_inline_run(0, 38, SlotRegistryStep::delay_clip, SlotEngineStep::none),  // (1, 32)
    slot_inline_run(0, 39, SlotRegistryStep::delay_clip, SlotEngineStep::none),  // (1, 33)
    slot_inline_run(1, 34, SlotRegistryStep::delay_clip, SlotEngineStep::web),  // (1, 34)
    slot_inline_run(0, 41, SlotRegistryStep::delay_clip, SlotEngineStep::none),  // (1, 35)
    slot_direct(direct_preset_0_42, SlotEngineStep::web),  // (1, 36)
    slot_direct(direct_preset_0_43, SlotEngineStep::web),  // (1, 37)
    slot_inline_run(0, 44, SlotRegistryStep::none, SlotEngineStep::none),  // (1, 38)
    slot_direct(direct_preset_0_45, SlotEngineStep::web),  // (1, 39)
    slot_direct(direct_preset_0_46, SlotEngineStep::web),  // (1, 40)
    slot_direct(direct_preset_0_47, SlotEngineStep::web),  // (1, 41)
    slot_direct(direct_preset_0_48, SlotEngineStep::web),  // (1, 42)
    slot_direct(direct_preset_0_49, SlotEngineStep::web),  // (1, 43)
    slot_direct(direct_preset_0_50, SlotEngineStep::web),  // (1, 44)
    slot_direct(direct_preset_0_51, SlotEngineStep::web),  // (1, 45)
    slot_direct(direct_preset_0_52, SlotEngineStep::web),  // (1, 46)
    slot_direct(direct_preset_0_53, SlotEngineStep::web),  // (1, 47)
    slot_inline_body(direct_preset_1_48),  // (1, 48)
};

// Entries 33 to 36 repeat the body and steps of 8, 9, 17 and 18, and 40 to 42 those of 21 to 23;
// the entry number alone tells them apart, through kFmEuropeVariantRows. Slots 8 and 33 both get
// B412Amp 0.49, but row 33 also turns on B412On and AgBS412. A change to a shared body reaches
// both entries and whatever slots of the other categories use it. Entries 37 to 39 have no engine
// step, so no variant row is applied to them after the copy.
constexpr PresetSlot kCategory2Slots[] = {
    slot_value_set(2, 0, SlotRegistryStep::post_amp_100, SlotEngineStep::fm_europe),  // (2, 0)
    slot_value_set(2, 1, SlotRegistryStep::post_amp_100, SlotEngineStep::fm_europe),  // (2, 1)
    slot_value_set(2, 2, SlotRegistryStep::post_amp_100, SlotEngineStep::fm_europe),  // (2, 2)
    slot_value_set(2, 3, SlotRegistryStep::post_amp_100, SlotEngineStep::fm_europe),  // (2, 3)
    slot_value_set(2, 4, SlotRegistryStep::post_amp_100, SlotEngineStep::fm_europe),  // (2, 4)
    slot_value_set(2, 5, SlotRegistryStep::post_amp_100, SlotEngineStep::fm_europe),  // (2, 5)
    slot_value_set(2, 6, SlotRegistryStep::post_amp_100, SlotEngineStep::fm_europe),  // (2, 6)
    slot_value_set(0, 14, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 7)
    slot_value_set(0, 15, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 8)
    slot_value_set(0, 16, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 9)
    slot_value_set(0, 17, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 10)
    slot_value_set(0, 18, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 11)
    slot_value_set(0, 19, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 12)
    slot_value_set(2, 13, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 13)
    slot_value_set(2, 14, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 14)
    slot_value_set(2, 15, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 15)
    slot_value_set(0, 20, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 16)
    slot_value_set(0, 21, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 17)
    slot_value_set(0, 22, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 18)
    slot_value_set(0, 23, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 19)
    slot_value_set(0, 24, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 20)
    slot_inline_run(2, 21, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 21)
    slot_inline_run(2, 22, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 22)
    slot_inline_run(2, 23, SlotRegistryStep::delay_clip, SlotEngineStep::fm_europe),  // (2, 23)
    slot_direct(direct_preset_2_24, SlotEngineStep::fm_europe),  // (2, 24)
    slot_direct(direct_preset_2_25, SlotEngineStep::fm_europe),  // (2, 25)
    slot_direct(direct_preset_2_26, SlotEngineStep::fm_europe),  // (2, 26)
    slot_direct(direct_preset_2_27, SlotEngineStep::fm_europe),  // (2, 27)
    slot_direct(direct_preset_0_46, SlotEngineStep::fm_europe),  // (2, 28)
    slot_inline_body(direct_preset_2_29),  // (2, 29)
    slot_direct(direct_preset_0_53, SlotEngineStep::fm_europe),  // (2, 30)
    slot_gap(),  // (2, 31)
    slot_gap(),  // (2, 32)
    slot_value_set(0, 15, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 33)
    slot_value_set(0, 16, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 34)
    slot_value_set(0, 21, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 35)
    slot_value_set(0, 22, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 36)
    slot_inline_run(2, 37, SlotRegistryStep::none, SlotEngineStep::none),  // (2, 37)
    slot_inline_run(2, 38, SlotRegistryStep::delay_clip, SlotEngineStep::none),  // (2, 38)
    slot_inline_run(2, 39, SlotRegistryStep::delay_clip, SlotEngineStep::none),  // (2, 39)
    slot_inline_run(2, 21, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 40)
    slot_inline_run(2, 22, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 41)
    slot_inline_run(2, 23, SlotRegistryStep::delay_clip, SlotEngineStep::fm_europe),  // (2, 42)
    slot_gap(),  // (2, 43)
    slot_gap(),  // (2, 44)
    slot_inline_run(2, 45, SlotRegistryStep::none, SlotEngineStep::fm_europe),  // (2, 45)
    slot_direct(direct_preset_0_57, SlotEngineStep::fm_europe),  // (2, 46)
};

// Numbers match category 2 only up to 28: entry 29 there has no counterpart, so direct_preset_0_53
// is (2, 30) there and (3, 29) here, and run (2, 45) is reached as (3, 32). The US adjustment
// comes from `before` for value sets and runs, and from the factor for direct bodies. Entry 23
// adjusts first and derives the delayed-clip level second, so that level follows the strict level
// as the adjustment leaves it. Some slots, such as 13 and 19, skip the adjustment but still get
// the fm_us step.
constexpr PresetSlot kCategory3Slots[] = {
    slot_value_set(2, 0, SlotRegistryStep::post_amp_100, SlotEngineStep::fm_us),  // (3, 0)
    slot_value_set(2, 1, SlotRegistryStep::post_amp_100, SlotEngineStep::fm_us),  // (3, 1)
    slot_value_set(2, 2, SlotRegistryStep::post_amp_100, SlotEngineStep::fm_us),  // (3, 2)
    slot_value_set(2, 3, SlotRegistryStep::post_amp_100, SlotEngineStep::fm_us),  // (3, 3)
    slot_value_set(2, 4, SlotRegistryStep::post_amp_100, SlotEngineStep::fm_us),  // (3, 4)
    slot_value_set(2, 5, SlotRegistryStep::post_amp_100, SlotEngineStep::fm_us),  // (3, 5)
    slot_value_set(2, 6, SlotRegistryStep::post_amp_100, SlotEngineStep::fm_us),  // (3, 6)
    slot_value_set(0, 14, SlotRegistryStep::us_fm, SlotEngineStep::fm_us),  // (3, 7)
    slot_value_set(0, 15, SlotRegistryStep::us_fm, SlotEngineStep::fm_us),  // (3, 8)
    slot_value_set(0, 16, SlotRegistryStep::us_fm, SlotEngineStep::fm_us),  // (3, 9)
    slot_value_set(0, 17, SlotRegistryStep::us_fm, SlotEngineStep::fm_us),  // (3, 10)
    slot_value_set(0, 18, SlotRegistryStep::us_fm, SlotEngineStep::fm_us),  // (3, 11)
    slot_value_set(0, 19, SlotRegistryStep::us_fm, SlotEngineStep::fm_us),  // (3, 12)
    slot_value_set(2, 13, SlotRegistryStep::none, SlotEngineStep::fm_us),  // (3, 13)
    slot_value_set(2, 14, SlotRegistryStep::us_fm, SlotEngineStep::fm_us),  // (3, 14)
    slot_value_set(2, 15, SlotRegistryStep::none, SlotEngineStep::fm_us),  // (3, 15)
    slot_value_set(0, 20, SlotRegistryStep::us_fm, SlotEngineStep::fm_us),  // (3, 16)
    slot_value_set(0, 21, SlotRegistryStep::us_fm, SlotEngineStep::fm_us),  // (3, 17)
    slot_value_set(0, 22, SlotRegistryStep::us_fm, SlotEngineStep::fm_us),  // (3, 18)
    slot_value_set(0, 23, SlotRegistryStep::none, SlotEngineStep::fm_us),  // (3, 19)
    slot_value_set(0, 24, SlotRegistryStep::none, SlotEngineStep::fm_us),  // (3, 20)
    slot_inline_run(2, 21, SlotRegistryStep::us_fm, SlotEngineStep::fm_us),  // (3, 21)
    slot_inline_run(2, 22, SlotRegistryStep::us_fm, SlotEngineStep::fm_us),  // (3, 22)
    slot_inline_run(2, 23, SlotRegistryStep::us_fm_then_delay_clip, SlotEngineStep::fm_us),  // (3, 23)
    slot_direct_us(direct_preset_2_24, 1.07f),  // (3, 24)
    slot_direct_us(direct_preset_2_25, 1.2f),  // (3, 25)
    slot_direct_us(direct_preset_2_26, 1.15f),  // (3, 26)
    slot_direct_us(direct_preset_2_27, 1.2f),  // (3, 27)
    slot_direct_us(direct_preset_0_46, 1.15f),  // (3, 28)
    slot_direct_us(direct_preset_0_53, 1.15f),  // (3, 29)
    slot_gap(),  // (3, 30)
    slot_gap(),  // (3, 31)
    slot_inline_run(2, 45, SlotRegistryStep::none, SlotEngineStep::fm_us),  // (3, 32)
    slot_direct_us(direct_preset_0_57, 1.15f),  // (3, 33)
};

}  // namespace

// The spans view arrays with static storage, so a result stays valid while the program runs. The
// lengths are 58, 49, 47 and 34 slots. No entry is checked here; the dispatcher compares it with
// the span's size before indexing.
std::span<const PresetSlot> preset_slots(int category) {
  switch (category) {
    case 0:
      return kCategory0Slots;
    case 1:
      return kCategory1Slots;
    case 2:
      return kCategory2Slots;
    case 3:
      return kCategory3Slots;
    default:
      // With an empty span every entry fails the dispatcher's size check, so the preset comes out
      // as the plain defaults. The dispatcher does not ask for category 4, which it sends to
      // apply_am_preset first.
      return {};
  }
}

}  // namespace orvalis
