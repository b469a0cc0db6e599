/*
 * Saves a registry's changeable state and puts it back in place. Taking a snapshot clones each
 * entry as its own class and keeps beside the clone a function that can assign that class back.
 * Restoring matches entries by position and assigns into the existing objects, so pointers to
 * entries stay valid. The clones are only read then, so one snapshot can be restored repeatedly.
 */
#include "params/registry_snapshot.h"

#include <stdexcept>
#include <typeinfo>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/curve_parameter.h"
#include "params/display_element.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/layout_elements.h"
#include "params/parameter_registry.h"
#include "params/text_parameter.h"

namespace orvalis {

namespace {

// Every class the registry builds entries of. An entry is copied as its exact
// class (a copy as a base class would lose the derived class's state), so a
// class missing here (or a bare Parameter) makes the snapshot throw instead of
// copying part of it.
template <class... Classes>
struct SnapshotClassList {};
using SnapshotClasses =
    SnapshotClassList<BoolParameter, IntParameter, HexIntParameter, DecimalIntParameter, FloatParameter,
                      DecibelParameter, RatioParameter, ChoiceParameter, MenuButtonParameter, PresetButtonParameter,
                      TextParameter, CurveParameter, DisplayElement, LevelMeterElement, DualMeterElement,
                      RfSpectrumElement, WaveformDisplayElement, EmptyElement,
                      HeadingElement, PanelElement, ColumnBreakElement, ScopeMarkerElement, ReferenceElement,
                      GapElement, PlaceholderElement, ActionButtonElement, StatusElement, MessageBoxElement>;

template <class Entry>
void assign_entry(Parameter& to, const Parameter& from) {
  // The casts are unchecked: both objects must really be of class Entry, which restore() ensures
  // by comparing types. Assigning through Parameter& would copy the base part only.
  static_cast<Entry&>(to) = static_cast<const Entry&>(from);
}

template <class Entry>
bool copy_as(const Parameter& entry, std::unique_ptr<Parameter>& copy, RegistrySnapshot::AssignEntry& assign) {
  // typeid asks for the exact class; a dynamic_cast would also accept a class derived from Entry
  // and then slice it. On a mismatch `copy` and `assign` stay untouched.
  if (typeid(entry) != typeid(Entry)) return false;
  copy = std::make_unique<Entry>(static_cast<const Entry&>(entry));
  assign = &assign_entry<Entry>;
  return true;
}

template <class... Classes>
bool copy_entry(SnapshotClassList<Classes...> /*classes*/, const Parameter& entry, std::unique_ptr<Parameter>& copy,
                RegistrySnapshot::AssignEntry& assign) {
  // Tries the classes from left to right and stops at the first match; with none the result is
  // false. The list argument serves only to deduce Classes.
  return (copy_as<Classes>(entry, copy, assign) || ...);
}

}  // namespace

RegistrySnapshot::RegistrySnapshot(const ParameterRegistry& registry)
    : active_page_(registry.active_page),
      active_bottom_block_(registry.active_bottom_block),
      display_size_(registry.display_size),
      derived_level_pending_(registry.derived_level_pending),
      interface_flags_(registry.interface_flags),
      translations_(registry.translations_),
      scratch_display_(registry.scratch_.display),
      scratch_value_(registry.scratch_.value),
      format_ring_(registry.format_ring_),
      format_ring_next_(registry.format_ring_next_) {
  entries_.reserve(static_cast<std::size_t>(registry.size()));
  for (int index = 0; index < registry.size(); ++index) {
    SavedEntry saved;
    // A throw here frees the clones made so far and leaves the registry as it was, since it is
    // only read.
    if (!copy_entry(SnapshotClasses{}, registry.entry(index), saved.copy, saved.assign)) {
      throw std::logic_error("registry snapshot: entry " + std::to_string(index) + " is of a class it cannot copy");
    }
    entries_.push_back(std::move(saved));
  }
}

RegistrySnapshot::~RegistrySnapshot() = default;

void RegistrySnapshot::restore(ParameterRegistry& registry) const {
  if (registry.size() != static_cast<int>(entries_.size())) {
    throw std::logic_error("registry snapshot: the registry has another number of entries");
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Parameter& entry = registry.entry(static_cast<int>(i));
    const SavedEntry& saved = entries_[i];
    const Parameter& copy = *saved.copy;
    // Checked entry by entry: a mismatch at entry 5 throws with entries 0 to 4 already restored
    // and the registry's own values not yet touched.
    if (typeid(entry) != typeid(copy)) {
      throw std::logic_error("registry snapshot: entry " + std::to_string(i) + " is of another class");
    }
    saved.assign(entry, copy);
  }
  registry.active_page = active_page_;
  registry.active_bottom_block = active_bottom_block_;
  registry.display_size = display_size_;
  registry.derived_level_pending = derived_level_pending_;
  registry.interface_flags = interface_flags_;
  registry.translations_ = translations_;
  registry.scratch_.display = scratch_display_;
  registry.scratch_.value = scratch_value_;
  // The ring is overwritten where it lies, so a pointer handed out earlier shows the saved text
  // again. Its position goes with it, because that decides which slot the next call writes.
  registry.format_ring_ = format_ring_;
  registry.format_ring_next_ = format_ring_next_;
}

}  // namespace orvalis
