// The copies between the registry and the engine's settings: one walk over the
// group tables per direction, meeting the entries by position exactly as the
// registration created them.
#include "params/binding_side_effects.h"
#include "params/definition_tables.h"
#include "params/entry_copy.h"
#include "params/parameter_registry.h"

namespace orvalis {

std::int32_t* ParameterRegistry::registry_slot(RegistryValue value) {
  switch (value) {
    case RegistryValue::active_page:
      return &active_page;
    case RegistryValue::active_bottom_block:
      return &active_bottom_block;
    case RegistryValue::none:
      break;
  }
  return nullptr;
}

void ParameterRegistry::sync_rows(std::span<const EntryRow> rows, EngineSettings& settings, CopyDirection direction,
                                  int& index) {
  const bool to_engine = direction == CopyDirection::to_engine;
  CopyStepState state;
  walk_rows(rows, conditions_, [&](const RowVisit& visit) {
    // The settings end is a marker the registration adds no entry for.
    if (visit.row.row == RowKind::settings_end) return;
    const int at = index++;
    if (at >= size()) return;
    Parameter& target = entry(at);
    // The walk and the registration go over the same rows, so the entry at the
    // running index is this row's; a registry built any other way is left
    // alone rather than written into the wrong place.
    if (target.number() != visit.number()) return;
    before_entry_copy(*this, target, visit, settings, to_engine, state);
    const EngineBinding& binding = visit.row.initial.binding;
    if (binding.is_bound()) {
      const BoundPlace place{binding, settings, visit.band, registry_slot(binding.registry)};
      if (to_engine) {
        copy_to_engine(target, place);
      } else {
        copy_from_engine(target, place);
      }
    }
    after_entry_copy(*this, target, visit, settings, to_engine, state);
    // Both directions repeat what the registration did right after adding the
    // entry, so that value rules and shown texts follow the values just copied.
    repeat_post_steps(target, visit);
  });
}

void ParameterRegistry::sync_from_engine(EngineSettings& settings) {
  int index = 0;
  for (std::span<const EntryRow> group : registration_groups()) {
    sync_rows(group, settings, CopyDirection::from_engine, index);
  }
  run_update_passes_after_copy(settings);
}

void ParameterRegistry::sync_to_engine(EngineSettings& settings) {
  int index = 0;
  for (std::span<const EntryRow> group : registration_groups()) {
    sync_rows(group, settings, CopyDirection::to_engine, index);
  }
}

// Every copy from the engine ends with the enable-state update passes, so that
// what can be operated follows the values just copied.
void ParameterRegistry::run_update_passes_after_copy(const EngineSettings& /*settings*/) { update_states(); }

}  // namespace orvalis
