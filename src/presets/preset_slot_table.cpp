// The slot table: categories 0 to 3 in catalogue order, one slot per entry.
#include "presets/direct_presets.h"
#include "presets/preset_slot_table.h"

namespace orvalis {
namespace {

using RegistryStep = PresetRegistryStep;
using EngineStep = PresetEngineStep;

constexpr PresetSlot value_set(int category, int entry, RegistryStep before, EngineStep after) {
  return {PresetSlotKind::value_set, static_cast<std::int8_t>(category), static_cast<std::int8_t>(entry), nullptr,
          before, 0.0f, after};
}
constexpr PresetSlot inline_run(int category, int entry, RegistryStep before, EngineStep after) {
  return {PresetSlotKind::inline_run, static_cast<std::int8_t>(category), static_cast<std::int8_t>(entry), nullptr,
          before, 0.0f, after};
}
constexpr PresetSlot direct(DirectPresetBody body, EngineStep after) {
  return {PresetSlotKind::direct, -1, -1, body, RegistryStep::none, 0.0f, after};
}
// An FM US entry on a direct-write body: the US adjustment by `factor`, then
// the FM US switches.
constexpr PresetSlot direct_us(DirectPresetBody body, float factor) {
  return {PresetSlotKind::direct, -1, -1, body, RegistryStep::none, factor, EngineStep::fm_us};
}
constexpr PresetSlot inline_body(DirectPresetBody body) {
  return {PresetSlotKind::inline_direct, -1, -1, body, RegistryStep::none, 0.0f, EngineStep::none};
}
constexpr PresetSlot gap() { return {}; }

constexpr PresetSlot kCategory0Slots[] = {
    inline_body(direct_preset_0_0),  // (0, 0)
    inline_body(direct_preset_0_1),  // (0, 1)
    inline_body(direct_preset_0_2),  // (0, 2)
    gap(),  // (0, 3)
    gap(),  // (0, 4)
    value_set(0, 5, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 5)
    value_set(0, 6, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 6)
    value_set(0, 7, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 7)
    value_set(0, 8, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 8)
    value_set(0, 9, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 9)
    value_set(0, 10, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 10)
    value_set(0, 11, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 11)
    value_set(0, 12, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 12)
    value_set(0, 13, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 13)
    value_set(0, 14, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 14)
    value_set(0, 15, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 15)
    value_set(0, 16, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 16)
    value_set(0, 17, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 17)
    value_set(0, 18, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 18)
    value_set(0, 19, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 19)
    value_set(0, 20, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 20)
    value_set(0, 21, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 21)
    value_set(0, 22, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 22)
    value_set(0, 23, RegistryStep::none, EngineStep::soft),  // (0, 23)
    value_set(0, 24, RegistryStep::none, EngineStep::soft),  // (0, 24)
    value_set(0, 25, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 25)
    value_set(0, 26, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 26)
    value_set(0, 27, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 27)
    value_set(0, 28, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 28)
    value_set(0, 29, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 29)
    value_set(0, 30, RegistryStep::post_amp_095, EngineStep::none),  // (0, 30)
    value_set(0, 31, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 31)
    value_set(0, 32, RegistryStep::post_amp_095, EngineStep::soft),  // (0, 32)
    inline_run(0, 33, RegistryStep::none, EngineStep::soft),  // (0, 33)
    direct(direct_preset_0_34, EngineStep::soft),  // (0, 34)
    direct(direct_preset_0_35, EngineStep::soft),  // (0, 35)
    value_set(0, 36, RegistryStep::none, EngineStep::none),  // (0, 36)
    direct(direct_preset_0_37, EngineStep::soft),  // (0, 37)
    inline_run(0, 38, RegistryStep::delay_clip, EngineStep::soft),  // (0, 38)
    inline_run(0, 39, RegistryStep::delay_clip, EngineStep::soft),  // (0, 39)
    inline_run(0, 40, RegistryStep::delay_clip, EngineStep::none),  // (0, 40)
    inline_run(0, 41, RegistryStep::delay_clip, EngineStep::soft),  // (0, 41)
    direct(direct_preset_0_42, EngineStep::soft),  // (0, 42)
    direct(direct_preset_0_43, EngineStep::soft),  // (0, 43)
    inline_run(0, 44, RegistryStep::none, EngineStep::soft),  // (0, 44)
    direct(direct_preset_0_45, EngineStep::soft),  // (0, 45)
    direct(direct_preset_0_46, EngineStep::soft),  // (0, 46)
    direct(direct_preset_0_47, EngineStep::soft),  // (0, 47)
    direct(direct_preset_0_48, EngineStep::soft),  // (0, 48)
    direct(direct_preset_0_49, EngineStep::soft),  // (0, 49)
    direct(direct_preset_0_50, EngineStep::soft),  // (0, 50)
    direct(direct_preset_0_51, EngineStep::soft),  // (0, 51)
    direct(direct_preset_0_52, EngineStep::soft),  // (0, 52)
    direct(direct_preset_0_53, EngineStep::soft),  // (0, 53)
    gap(),  // (0, 54)
    gap(),  // (0, 55)
    inline_body(direct_preset_0_56),  // (0, 56)
    direct(direct_preset_0_57, EngineStep::soft),  // (0, 57)
};

constexpr PresetSlot kCategory1Slots[] = {
    value_set(0, 5, RegistryStep::post_amp_095, EngineStep::none),  // (1, 0)
    value_set(0, 6, RegistryStep::post_amp_095, EngineStep::none),  // (1, 1)
    value_set(0, 7, RegistryStep::none, EngineStep::none),  // (1, 2)
    value_set(1, 3, RegistryStep::post_amp_095, EngineStep::web),  // (1, 3)
    value_set(0, 8, RegistryStep::post_amp_095, EngineStep::none),  // (1, 4)
    value_set(0, 9, RegistryStep::post_amp_095, EngineStep::none),  // (1, 5)
    value_set(0, 10, RegistryStep::post_amp_095, EngineStep::none),  // (1, 6)
    value_set(0, 11, RegistryStep::post_amp_095, EngineStep::none),  // (1, 7)
    value_set(0, 12, RegistryStep::post_amp_095, EngineStep::none),  // (1, 8)
    value_set(0, 13, RegistryStep::post_amp_095, EngineStep::none),  // (1, 9)
    value_set(0, 14, RegistryStep::post_amp_095, EngineStep::none),  // (1, 10)
    value_set(0, 15, RegistryStep::post_amp_095, EngineStep::none),  // (1, 11)
    value_set(0, 16, RegistryStep::post_amp_095, EngineStep::none),  // (1, 12)
    value_set(0, 17, RegistryStep::post_amp_095, EngineStep::none),  // (1, 13)
    value_set(0, 18, RegistryStep::post_amp_095, EngineStep::none),  // (1, 14)
    value_set(0, 19, RegistryStep::post_amp_095, EngineStep::web),  // (1, 15)
    value_set(0, 20, RegistryStep::post_amp_095, EngineStep::none),  // (1, 16)
    value_set(0, 21, RegistryStep::post_amp_095, EngineStep::none),  // (1, 17)
    value_set(0, 22, RegistryStep::post_amp_095, EngineStep::none),  // (1, 18)
    value_set(0, 23, RegistryStep::post_amp_095, EngineStep::web),  // (1, 19)
    value_set(0, 24, RegistryStep::post_amp_095, EngineStep::web),  // (1, 20)
    value_set(0, 25, RegistryStep::post_amp_095, EngineStep::none),  // (1, 21)
    value_set(0, 26, RegistryStep::post_amp_095, EngineStep::none),  // (1, 22)
    value_set(0, 27, RegistryStep::post_amp_095, EngineStep::none),  // (1, 23)
    value_set(0, 28, RegistryStep::post_amp_095, EngineStep::none),  // (1, 24)
    value_set(0, 29, RegistryStep::post_amp_095, EngineStep::none),  // (1, 25)
    value_set(0, 31, RegistryStep::post_amp_095, EngineStep::none),  // (1, 26)
    value_set(0, 32, RegistryStep::post_amp_095, EngineStep::none),  // (1, 27)
    inline_run(0, 33, RegistryStep::none, EngineStep::none),  // (1, 28)
    direct(direct_preset_0_34, EngineStep::web),  // (1, 29)
    direct(direct_preset_0_35, EngineStep::web),  // (1, 30)
    direct(direct_preset_0_37, EngineStep::web),  // (1, 31)
    inline_run(0, 38, RegistryStep::delay_clip, EngineStep::none),  // (1, 32)
    inline_run(0, 39, RegistryStep::delay_clip, EngineStep::none),  // (1, 33)
    inline_run(1, 34, RegistryStep::delay_clip, EngineStep::web),  // (1, 34)
    inline_run(0, 41, RegistryStep::delay_clip, EngineStep::none),  // (1, 35)
    direct(direct_preset_0_42, EngineStep::web),  // (1, 36)
    direct(direct_preset_0_43, EngineStep::web),  // (1, 37)
    inline_run(0, 44, RegistryStep::none, EngineStep::none),  // (1, 38)
    direct(direct_preset_0_45, EngineStep::web),  // (1, 39)
    direct(direct_preset_0_46, EngineStep::web),  // (1, 40)
    direct(direct_preset_0_47, EngineStep::web),  // (1, 41)
    direct(direct_preset_0_48, EngineStep::web),  // (1, 42)
    direct(direct_preset_0_49, EngineStep::web),  // (1, 43)
    direct(direct_preset_0_50, EngineStep::web),  // (1, 44)
    direct(direct_preset_0_51, EngineStep::web),  // (1, 45)
    direct(direct_preset_0_52, EngineStep::web),  // (1, 46)
    direct(direct_preset_0_53, EngineStep::web),  // (1, 47)
    inline_body(direct_preset_1_48),  // (1, 48)
};

constexpr PresetSlot kCategory2Slots[] = {
    value_set(2, 0, RegistryStep::post_amp_100, EngineStep::fm_europe),  // (2, 0)
    value_set(2, 1, RegistryStep::post_amp_100, EngineStep::fm_europe),  // (2, 1)
    value_set(2, 2, RegistryStep::post_amp_100, EngineStep::fm_europe),  // (2, 2)
    value_set(2, 3, RegistryStep::post_amp_100, EngineStep::fm_europe),  // (2, 3)
    value_set(2, 4, RegistryStep::post_amp_100, EngineStep::fm_europe),  // (2, 4)
    value_set(2, 5, RegistryStep::post_amp_100, EngineStep::fm_europe),  // (2, 5)
    value_set(2, 6, RegistryStep::post_amp_100, EngineStep::fm_europe),  // (2, 6)
    value_set(0, 14, RegistryStep::none, EngineStep::fm_europe),  // (2, 7)
    value_set(0, 15, RegistryStep::none, EngineStep::fm_europe),  // (2, 8)
    value_set(0, 16, RegistryStep::none, EngineStep::fm_europe),  // (2, 9)
    value_set(0, 17, RegistryStep::none, EngineStep::fm_europe),  // (2, 10)
    value_set(0, 18, RegistryStep::none, EngineStep::fm_europe),  // (2, 11)
    value_set(0, 19, RegistryStep::none, EngineStep::fm_europe),  // (2, 12)
    value_set(2, 13, RegistryStep::none, EngineStep::fm_europe),  // (2, 13)
    value_set(2, 14, RegistryStep::none, EngineStep::fm_europe),  // (2, 14)
    value_set(2, 15, RegistryStep::none, EngineStep::fm_europe),  // (2, 15)
    value_set(0, 20, RegistryStep::none, EngineStep::fm_europe),  // (2, 16)
    value_set(0, 21, RegistryStep::none, EngineStep::fm_europe),  // (2, 17)
    value_set(0, 22, RegistryStep::none, EngineStep::fm_europe),  // (2, 18)
    value_set(0, 23, RegistryStep::none, EngineStep::fm_europe),  // (2, 19)
    value_set(0, 24, RegistryStep::none, EngineStep::fm_europe),  // (2, 20)
    inline_run(2, 21, RegistryStep::none, EngineStep::fm_europe),  // (2, 21)
    inline_run(2, 22, RegistryStep::none, EngineStep::fm_europe),  // (2, 22)
    inline_run(2, 23, RegistryStep::delay_clip, EngineStep::fm_europe),  // (2, 23)
    direct(direct_preset_2_24, EngineStep::fm_europe),  // (2, 24)
    direct(direct_preset_2_25, EngineStep::fm_europe),  // (2, 25)
    direct(direct_preset_2_26, EngineStep::fm_europe),  // (2, 26)
    direct(direct_preset_2_27, EngineStep::fm_europe),  // (2, 27)
    direct(direct_preset_0_46, EngineStep::fm_europe),  // (2, 28)
    inline_body(direct_preset_2_29),  // (2, 29)
    direct(direct_preset_0_53, EngineStep::fm_europe),  // (2, 30)
    gap(),  // (2, 31)
    gap(),  // (2, 32)
    value_set(0, 15, RegistryStep::none, EngineStep::fm_europe),  // (2, 33)
    value_set(0, 16, RegistryStep::none, EngineStep::fm_europe),  // (2, 34)
    value_set(0, 21, RegistryStep::none, EngineStep::fm_europe),  // (2, 35)
    value_set(0, 22, RegistryStep::none, EngineStep::fm_europe),  // (2, 36)
    inline_run(2, 37, RegistryStep::none, EngineStep::none),  // (2, 37)
    inline_run(2, 38, RegistryStep::delay_clip, EngineStep::none),  // (2, 38)
    inline_run(2, 39, RegistryStep::delay_clip, EngineStep::none),  // (2, 39)
    inline_run(2, 21, RegistryStep::none, EngineStep::fm_europe),  // (2, 40)
    inline_run(2, 22, RegistryStep::none, EngineStep::fm_europe),  // (2, 41)
    inline_run(2, 23, RegistryStep::delay_clip, EngineStep::fm_europe),  // (2, 42)
    gap(),  // (2, 43)
    gap(),  // (2, 44)
    inline_run(2, 45, RegistryStep::none, EngineStep::fm_europe),  // (2, 45)
    direct(direct_preset_0_57, EngineStep::fm_europe),  // (2, 46)
};

constexpr PresetSlot kCategory3Slots[] = {
    value_set(2, 0, RegistryStep::post_amp_100, EngineStep::fm_us),  // (3, 0)
    value_set(2, 1, RegistryStep::post_amp_100, EngineStep::fm_us),  // (3, 1)
    value_set(2, 2, RegistryStep::post_amp_100, EngineStep::fm_us),  // (3, 2)
    value_set(2, 3, RegistryStep::post_amp_100, EngineStep::fm_us),  // (3, 3)
    value_set(2, 4, RegistryStep::post_amp_100, EngineStep::fm_us),  // (3, 4)
    value_set(2, 5, RegistryStep::post_amp_100, EngineStep::fm_us),  // (3, 5)
    value_set(2, 6, RegistryStep::post_amp_100, EngineStep::fm_us),  // (3, 6)
    value_set(0, 14, RegistryStep::us_fm, EngineStep::fm_us),  // (3, 7)
    value_set(0, 15, RegistryStep::us_fm, EngineStep::fm_us),  // (3, 8)
    value_set(0, 16, RegistryStep::us_fm, EngineStep::fm_us),  // (3, 9)
    value_set(0, 17, RegistryStep::us_fm, EngineStep::fm_us),  // (3, 10)
    value_set(0, 18, RegistryStep::us_fm, EngineStep::fm_us),  // (3, 11)
    value_set(0, 19, RegistryStep::us_fm, EngineStep::fm_us),  // (3, 12)
    value_set(2, 13, RegistryStep::none, EngineStep::fm_us),  // (3, 13)
    value_set(2, 14, RegistryStep::us_fm, EngineStep::fm_us),  // (3, 14)
    value_set(2, 15, RegistryStep::none, EngineStep::fm_us),  // (3, 15)
    value_set(0, 20, RegistryStep::us_fm, EngineStep::fm_us),  // (3, 16)
    value_set(0, 21, RegistryStep::us_fm, EngineStep::fm_us),  // (3, 17)
    value_set(0, 22, RegistryStep::us_fm, EngineStep::fm_us),  // (3, 18)
    value_set(0, 23, RegistryStep::none, EngineStep::fm_us),  // (3, 19)
    value_set(0, 24, RegistryStep::none, EngineStep::fm_us),  // (3, 20)
    inline_run(2, 21, RegistryStep::us_fm, EngineStep::fm_us),  // (3, 21)
    inline_run(2, 22, RegistryStep::us_fm, EngineStep::fm_us),  // (3, 22)
    inline_run(2, 23, RegistryStep::us_fm_then_delay_clip, EngineStep::fm_us),  // (3, 23)
    direct_us(direct_preset_2_24, 1.07f),  // (3, 24)
    direct_us(direct_preset_2_25, 1.2f),  // (3, 25)
    direct_us(direct_preset_2_26, 1.15f),  // (3, 26)
    direct_us(direct_preset_2_27, 1.2f),  // (3, 27)
    direct_us(direct_preset_0_46, 1.15f),  // (3, 28)
    direct_us(direct_preset_0_53, 1.15f),  // (3, 29)
    gap(),  // (3, 30)
    gap(),  // (3, 31)
    inline_run(2, 45, RegistryStep::none, EngineStep::fm_us),  // (3, 32)
    direct_us(direct_preset_0_57, 1.15f),  // (3, 33)
};

}  // namespace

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
      return {};
  }
}

}  // namespace orvalis
