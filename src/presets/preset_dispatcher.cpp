// PresetCatalogue::apply_builtin_preset: every preset starts from the built-in
// defaults, runs its slot's body between its variant steps, and ends with the
// same closing steps: the default crossovers, then the settings hold.
#include "params/parameter_registry.h"
#include "presets/am_presets.h"
#include "presets/direct_body_table.h"
#include "presets/preset_adjustments.h"
#include "presets/preset_catalogue.h"
#include "presets/preset_slot_table.h"
#include "presets/preset_variants.h"
#include "presets/value_set_table.h"
#include "records/preset_defaults_reset.h"

namespace orvalis {
namespace {

constexpr int kDispatchAmCategory = 4;

void run_slot_registry_step(PresetRegistryStep step, ParameterRegistry& registry) {
  switch (step) {
    case PresetRegistryStep::none:
      break;
    case PresetRegistryStep::post_amp_095:
      override_post_amp(registry, 0.95f);
      break;
    case PresetRegistryStep::post_amp_100:
      override_post_amp(registry, 1.0f);
      break;
    case PresetRegistryStep::us_fm:
      adjust_for_us_fm(registry);
      break;
    case PresetRegistryStep::delay_clip:
      derive_delay_clip_level(registry);
      break;
    case PresetRegistryStep::us_fm_then_delay_clip:
      adjust_for_us_fm(registry);
      derive_delay_clip_level(registry);
      break;
  }
}

void run_slot_engine_step(PresetEngineStep step, EngineSettings& settings, int entry) {
  switch (step) {
    case PresetEngineStep::none:
      break;
    case PresetEngineStep::soft:
      apply_soft_variant(settings, entry);
      break;
    case PresetEngineStep::web:
      apply_web_variant(settings, entry);
      break;
    case PresetEngineStep::fm_europe:
      apply_fm_europe_variant(settings, entry);
      break;
    case PresetEngineStep::fm_us:
      apply_fm_us_variant(settings, entry);
      break;
  }
}

}  // namespace

void PresetCatalogue::apply_builtin_preset(ParameterRegistry& registry, EngineSettings& settings, int category,
                                           int entry) const {
  // The reset writes every value anew, so none stays the stored value of one
  // held before.
  registry.forget_held_values();
  reset_preset_defaults(settings);
  if (category == kDispatchAmCategory) {
    apply_am_preset(settings, entry);
  } else {
    const std::span<const PresetSlot> slots = preset_slots(category);
    if (entry >= 0 && static_cast<std::size_t>(entry) < slots.size()) {
      const PresetSlot& slot = slots[static_cast<std::size_t>(entry)];
      switch (slot.kind) {
        case PresetSlotKind::value_set:
        case PresetSlotKind::inline_run: {
          registry.sync_from_engine(settings);
          apply_value_set(registry, *slot.value_set);
          run_slot_registry_step(slot.before, registry);
          registry.sync_to_engine(settings);
          run_slot_engine_step(slot.after, settings, entry);
          break;
        }
        case PresetSlotKind::direct:
          apply_direct_body(registry, settings, *slot.direct_body);
          if (slot.us_factor != 0.0f) adjust_engine_for_us_fm(settings, slot.us_factor);
          run_slot_engine_step(slot.after, settings, entry);
          break;
        case PresetSlotKind::inline_direct:
          apply_direct_body(registry, settings, *slot.direct_body);
          break;
        case PresetSlotKind::gap:
          break;
      }
    }
  }
  // The closing step, whatever the path: the default crossovers follow the
  // band counts the registry holds now.
  registry.set_all_default_crossovers(false);
  // Direct bodies and variant steps write the engine without the registry:
  // whatever road the preset took, the stages read held values.
  registry.hold_settings(settings);
}

}  // namespace orvalis
