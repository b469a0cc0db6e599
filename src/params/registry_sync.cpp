// The copies between the registry and the engine's settings: one walk over the
// group tables per direction (the registry's kept walk), meeting the entries by
// position exactly as the registration created them.
#include <algorithm>
#include <vector>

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

void ParameterRegistry::sync_walk(EngineSettings& settings, CopyDirection direction) {
  // What one entry's steps carry from before its copy to after it.
  CopyStepState state;
  // The walk and the registration go over the same rows, so the entry at the
  // visit's position is this row's; a registry built any other way is left
  // alone rather than written into the wrong place.
  const std::size_t count = std::min(kept_walk().visits.size(), entries_.size());
  for (std::size_t at = 0; at < count; ++at) sync_visit(static_cast<int>(at), settings, direction, state);
  copy_left_switch_behind_ = state.switch_left_behind;
}

void ParameterRegistry::sync_visit(int at, EngineSettings& settings, CopyDirection direction, CopyStepState& state) {
  const bool to_engine = direction == CopyDirection::to_engine;
  const RowVisit visit = kept_walk_.visits[static_cast<std::size_t>(at)].visit();
  Parameter& target = *entries_[static_cast<std::size_t>(at)];
  if (target.number() != visit.number()) return;
  before_entry_copy(*this, target, visit, settings, to_engine, state);
  const EngineBinding& binding = visit.row.initial.binding;
  if (binding.is_bound()) {
    BoundPlace place{binding, settings, visit.band, registry_slot(binding.registry)};
    if (to_engine) {
      // The entry's value is the stored one from now on.
      hold_.forget(binding, settings, visit.band);
      copy_to_engine(target, place);
    } else {
      place.stored_engine_value = hold_.stored_engine_value(binding, settings, visit.band);
      copy_from_engine(target, place);
    }
  }
  after_entry_copy(*this, target, visit, settings, to_engine, state);
  // Both directions repeat what the registration did right after adding the
  // entry, so that value rules and shown texts follow the values just copied.
  repeat_post_steps(target, visit);
}

ParameterRegistry::BoundEntry ParameterRegistry::bound_entry(int number) {
  const int index = index_of(number);
  const std::vector<KeptVisit>& visits = kept_walk().visits;
  // Entry n is the n-th visit's, as the copy walks meet them.
  if (index < 0 || static_cast<std::size_t>(index) >= visits.size() || index >= size()) return {};
  const KeptVisit& kept = visits[static_cast<std::size_t>(index)];
  if (kept.visit().number() != number || entries_[static_cast<std::size_t>(index)]->number() != number) return {};
  return {&kept.row->initial.binding, kept.band};
}

// The copy from the engine may write a stored value back (a float behind a
// transform is written as the entry will write it), so both copies end with
// the hold.
void ParameterRegistry::sync_from_engine(EngineSettings& settings) {
  sync_walk(settings, CopyDirection::from_engine);
  hold_settings(settings);
  run_update_passes_after_copy(settings);
}

void ParameterRegistry::sync_to_engine(EngineSettings& settings) {
  sync_walk(settings, CopyDirection::to_engine);
  hold_settings(settings);
}

// Every copy from the engine ends with the enable-state update passes, so that
// what can be operated follows the values just copied.
void ParameterRegistry::run_update_passes_after_copy(const EngineSettings& /*settings*/) { update_states(); }

}  // namespace orvalis
