// Each catalogue entry that applies a value set, applied through the dispatcher,
// ends with the values its own set states: not a neighbour's set, not the
// defaults. The rows checked are chosen from the data tables themselves. And
// what the registry held before the preset (a user's changes from the web
// pages) never reaches the exported settings: the rows a set does not state
// come from the built-in defaults.
#include "presets/preset_catalogue.h"
#include "presets/preset_slot_table.h"
#include "presets/value_set_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "frontend/preset_application.h"
#include "params/entry_cast.h"
#include "params/parameter_registry.h"
#include "records/preset_defaults_reset.h"
#include "settings/settings_file_writer.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using RowKey = std::pair<int, int>;  // parameter number, curve point (-1 for scalars)
using Snapshot = std::map<RowKey, std::string>;

// The (category, entry) a set's name says first applies it: "preset_values_<c>_<e>".
std::pair<int, int> named_entry(const ValueSetTable& table) {
  int category = -1;
  int entry = -1;
  EXPECT_EQ(std::sscanf(table.name, "preset_values_%d_%d", &category, &entry), 2) << table.name;
  return {category, entry};
}

// Who a preset is by: a contributed preset's text before " - ", else its
// name before the parenthesis of its variant ("Quarnholt FM (US, Stereo)").
std::string contributor(const std::string& text) {
  const std::size_t dash = text.find(" - ");
  return text.substr(0, dash != std::string::npos ? dash : text.find(" ("));
}

class DispatchedValueSets : public ::testing::Test {
 protected:
  DispatchedValueSets() { catalogue_.build(false); }

  // The rows every value set writes.
  static std::set<RowKey> written_rows() {
    std::set<RowKey> keys;
    for (const ValueSetTable* table : value_set_tables()) {
      for (const ValueSetRow& row : table->rows) {
        if (!row.kept) keys.insert({row.number, row.kind == ValueRowKind::curve_point ? row.element : -1});
      }
    }
    return keys;
  }

  // What `registry` holds in each of `keys`.
  static Snapshot snapshot(ParameterRegistry& registry, const std::set<RowKey>& keys) {
    Snapshot values;
    for (const auto& [number, point] : keys) {
      Parameter* entry = registry.find_parameter(number);
      if (entry == nullptr) continue;
      std::string text;
      if (point >= 0) {
        auto* curve = entry_cast<CurveParameter>(entry);
        if (curve == nullptr || point >= curve->value_count()) continue;
        char digits[32];
        std::snprintf(digits, sizeof digits, "%.9g", curve->points()[point]);
        text = digits;
      } else {
        const char* held = entry->value_to_text(0);
        text = held != nullptr ? held : "";
      }
      values[{number, point}] = text;
    }
    return values;
  }

  // `table` applied alone to a registry fresh from the defaults.
  Snapshot applied_alone(const ValueSetTable& table) {
    reset_preset_defaults(engine_->settings);
    registry_.sync_from_engine(engine_->settings);
    apply_value_set(registry_, table);
    return snapshot(registry_, keys_);
  }

  PresetCatalogue catalogue_;
  const std::set<RowKey> keys_ = written_rows();
  AlignedObject<Engine> engine_ = make_aligned_object<Engine>();
  ParameterRegistry registry_{engine_->settings};
};

TEST_F(DispatchedValueSets, EachEntryEndsWithTheRowsOfItsOwnSetThatTellItFromEveryOtherSet) {
  std::map<std::pair<int, int>, const ValueSetTable*> set_named_after;
  for (const ValueSetTable* table : value_set_tables()) set_named_after[named_entry(*table)] = table;
  const auto& categories = catalogue_.categories();
  std::map<const ValueSetTable*, Snapshot> alone;
  for (const ValueSetTable* table : value_set_tables()) alone[table] = applied_alone(*table);

  for (int c = 0; c < 4; ++c) {
    int entries_checked = 0;
    const std::span<const PresetSlot> slots = preset_slots(c);
    for (int e = 0; e < static_cast<int>(slots.size()); ++e) {
      const PresetSlot& slot = slots[static_cast<std::size_t>(e)];
      if (slot.kind != PresetSlotKind::value_set && slot.kind != PresetSlotKind::inline_run) continue;
      SCOPED_TRACE(testing::Message() << "entry (" << c << ", " << e << ")");
      ASSERT_NE(slot.value_set, nullptr);

      // The entry's own set: the one named after it, else (a version of a
      // preset listed earlier) the set of that earlier entry, by the same
      // contributor.
      const auto named = set_named_after.find({c, e});
      const ValueSetTable& own = named != set_named_after.end() ? *named->second : *slot.value_set;
      if (named == set_named_after.end()) {
        const auto [first_c, first_e] = named_entry(own);
        EXPECT_TRUE(first_c < c || (first_c == c && first_e < e)) << own.name << " is named after a later entry";
        ASSERT_LT(first_c, static_cast<int>(categories.size()));
        const auto& first_entries = categories[static_cast<std::size_t>(first_c)].entries;
        ASSERT_LT(first_e, static_cast<int>(first_entries.size())) << own.name;
        EXPECT_EQ(contributor(categories[static_cast<std::size_t>(c)].entries[static_cast<std::size_t>(e)]),
                  contributor(first_entries[static_cast<std::size_t>(first_e)]))
            << own.name << " belongs to another preset";
      }

      apply_builtin_preset(catalogue_, registry_, *engine_, c, e);
      const Snapshot dispatched = snapshot(registry_, keys_);

      // The rows the entry's registry step or the closing crossovers rewrite
      // say nothing about the set: those where the dispatched entry differs
      // from the set its slot names, applied alone. Every other row of the own
      // set must hold the own set's value.
      const Snapshot& stated = alone.at(&own);
      const Snapshot& slot_set = alone.at(slot.value_set);
      std::set<RowKey> telling;
      for (const ValueSetRow& row : own.rows) {
        const RowKey key{row.number, row.kind == ValueRowKind::curve_point ? row.element : -1};
        if (!row.kept && stated.count(key) != 0 && dispatched.at(key) == slot_set.at(key)) telling.insert(key);
      }
      // Each other set, applied alone, differs from the own set in one of
      // those rows at least, so that the check below tells the two apart.
      for (const ValueSetTable* other : value_set_tables()) {
        if (other == &own) continue;
        const Snapshot& theirs = alone.at(other);
        bool told_apart = false;
        for (auto key = telling.begin(); key != telling.end() && !told_apart; ++key) {
          told_apart = theirs.at(*key) != stated.at(*key);
        }
        EXPECT_TRUE(told_apart) << own.name << " and " << other->name << " agree in every row the entry keeps";
      }

      int wrong = 0;
      for (const RowKey& key : telling) {
        if (dispatched.at(key) == stated.at(key)) continue;
        if (++wrong <= 3) {
          ADD_FAILURE() << own.name << " states " << stated.at(key) << " for " << key.first
                        << (key.second >= 0 ? "[" + std::to_string(key.second) + "]" : std::string())
                        << "; the dispatched entry holds " << dispatched.at(key);
        }
      }
      EXPECT_EQ(wrong, 0) << "rows of " << own.name << " the dispatched entry does not hold";
      ++entries_checked;
    }
    // Every category applied slot by slot has value-set entries.
    EXPECT_GT(entries_checked, 0) << "category " << c;
  }
}

// Moves every value of the settings range that the registry copies to and from
// the engine away from where it stands, within its range: floats and integers
// to another point of their slider, switches flipped, choices to the next row,
// curve points raised.
void disturb_registry(ParameterRegistry& registry) {
  const SettingsRange range = registry.settings_range();
  for (int index = range.first; index < range.first + range.count; ++index) {
    Parameter& entry = registry.entry(index);
    if (!entry.persisted || !entry.has_value()) continue;
    const ParameterRegistry::BoundEntry bound = registry.bound_entry(entry.number());
    if (bound.binding == nullptr || !bound.binding->is_bound()) continue;
    if (auto* floating = entry_cast<FloatParameter>(&entry)) {
      const FloatScale& scale = floating->scale();
      const float span = scale.slider_max - scale.min;
      const float moved = scale.min + 0.37f * span;
      floating->set_value(moved != floating->value() ? moved : scale.min + 0.71f * span);
    } else if (auto* integer = entry_cast<IntParameter>(&entry)) {
      const IntRange& limits = integer->limits();
      integer->set_value(integer->value() != limits.max ? limits.max : limits.min);
    } else if (auto* flag = entry_cast<BoolParameter>(&entry)) {
      flag->set_value(!flag->value());
    } else if (auto* choice = entry_cast<ChoiceParameter>(&entry)) {
      const int rows = static_cast<int>(choice->items().size());
      if (rows > 1) choice->select_index((std::max(choice->selected_index(), 0) + 1) % rows);
    } else if (auto* curve = entry_cast<CurveParameter>(&entry)) {
      std::vector<float> raised(curve->points(), curve->points() + curve->value_count());
      for (float& point : raised) point += 3.0f;
      curve->set_points(raised.data());
    }
  }
}

// What "-x" exports after a preset: the registry brought up to the engine's
// values, then every persisted value of the settings range.
SettingsFileData exported_after_preset(const PresetCatalogue& catalogue, Engine& engine, ParameterRegistry& registry,
                                       int category, int entry) {
  apply_builtin_preset(catalogue, registry, engine, category, entry);
  registry.sync_from_engine(engine.settings);
  return collect_settings_values(registry);
}

// A value set states only some rows; the dispatcher takes the others from the
// engine it has just reset to the built-in defaults. A registry still holding
// values from before (changed on the web pages, or left by another preset)
// must not carry them into the preset: every value-set entry, applied to a
// registry moved away everywhere, exports what it exports from a fresh one.
TEST(DispatchedValueSetsOverAChangedRegistry, ExportWhatTheyExportFromAFreshRegistry) {
  PresetCatalogue catalogue;
  catalogue.build(false);
  const auto& categories = catalogue.categories();
  {
    // The registry is moved away in the first place.
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    ParameterRegistry registry(engine->settings);
    const SettingsFileData before = collect_settings_values(registry);
    disturb_registry(registry);
    ASSERT_NE(collect_settings_values(registry).sections(), before.sections());
  }
  int entries_checked = 0;
  for (int c = 0; c < 4; ++c) {
    const std::span<const PresetSlot> slots = preset_slots(c);
    for (int e = 0; e < static_cast<int>(slots.size()); ++e) {
      const PresetSlot& slot = slots[static_cast<std::size_t>(e)];
      if (slot.kind != PresetSlotKind::value_set && slot.kind != PresetSlotKind::inline_run) continue;
      SCOPED_TRACE(testing::Message() << "entry (" << c << ", " << e << ") "
                                      << categories[static_cast<std::size_t>(c)].entries[static_cast<std::size_t>(e)]);
      AlignedObject<Engine> fresh_engine = make_aligned_object<Engine>();
      ParameterRegistry fresh_registry(fresh_engine->settings);
      const SettingsFileData fresh = exported_after_preset(catalogue, *fresh_engine, fresh_registry, c, e);

      AlignedObject<Engine> engine = make_aligned_object<Engine>();
      ParameterRegistry registry(engine->settings);
      disturb_registry(registry);
      const SettingsFileData after_changes = exported_after_preset(catalogue, *engine, registry, c, e);

      int differing = 0;
      for (const auto& [section, names] : fresh.sections()) {
        for (const auto& [name, value] : names) {
          const std::string* changed = after_changes.find(section, name);
          if (changed != nullptr && *changed == value) continue;
          if (++differing <= 3) {
            ADD_FAILURE() << section << "/" << name << ": " << (changed != nullptr ? *changed : "(absent)")
                          << " after changes, " << value << " from a fresh registry";
          }
        }
      }
      for (const auto& [section, names] : after_changes.sections()) {
        for (const auto& [name, value] : names) {
          if (fresh.find(section, name) == nullptr && ++differing <= 3) {
            ADD_FAILURE() << section << "/" << name << ": exported only after changes";
          }
        }
      }
      EXPECT_EQ(differing, 0) << "exported values that kept the registry's earlier values";
      ++entries_checked;
    }
  }
  EXPECT_GT(entries_checked, 0);
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
