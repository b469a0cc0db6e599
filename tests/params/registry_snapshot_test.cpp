// The registry snapshot (putting a changed registry back as it was) and the
// kept walk that the copies and the update passes go over.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/definition_tables.h"
#include "params/definitions/enable_rule_rows.h"
#include "params/entry_cast.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/parameter_registry.h"
#include "params/registry_snapshot.h"
#include "records/engine_settings.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// What an entry shows of itself, one line each, then the registry's own values.
std::vector<std::string> snapshot_state_lines(ParameterRegistry& registry) {
  std::vector<std::string> lines;
  for (int index = 0; index < registry.size(); ++index) {
    Parameter& entry = registry.entry(index);
    const LayoutAttributes& at = entry.layout;
    std::string line = std::to_string(index) + " #" + std::to_string(entry.number());
    for (const int flag : {int{entry.is_enabled()}, int{entry.is_visible()}, int{entry.is_translated()},
                           int{entry.persisted}, int{entry.listed}, int{entry.resettable}, int{entry.internal}, at.width,
                           at.height, at.column_offset, at.row_offset, int{at.flag_a}, int{at.flag_b}, at.mode,
                           int{at.row_break}}) {
      line += ' ' + std::to_string(flag);
    }
    line += ' ';
    for (int view = 0; view < kViewCount; ++view) {
      line += static_cast<char>('0' + (entry.value_changed(view) ? 1 : 0) + (entry.enabled_changed(view) ? 2 : 0) +
                                (entry.layout_changed(view) ? 4 : 0));
    }
    if (const auto* real = entry_cast<const FloatParameter>(&entry)) {
      char numbers[64];
      std::snprintf(numbers, sizeof numbers, " %a %a", real->scale().slider_max, real->scale().multiplier);
      line += numbers;
    }
    if (const auto* choice = entry_cast<const ChoiceParameter>(&entry)) {
      for (const ChoiceItem& item : choice->items()) {
        line += std::string(" ") + (item.settings_text != nullptr ? item.settings_text : "-") + '/' +
                (item.display_text != nullptr ? item.display_text : "-");
      }
    }
    for (int j = 0; j < entry.value_count(); ++j) {
      const char* text = entry.value_to_text(j);
      line += std::string(" v=") + (text != nullptr ? text : "-");
    }
    for (int i = 0; i < kMaxVariants; ++i) {
      if (const char* text = entry.display_text(i)) line += std::string(" d=") + text;
    }
    lines.push_back(std::move(line));
  }
  lines.push_back("registry " + std::to_string(registry.active_page) + ' ' +
                  std::to_string(registry.active_bottom_block) + ' ' + std::to_string(registry.display_size) + ' ' +
                  std::to_string(registry.derived_level_pending) + ' ' + std::to_string(registry.interface_flags[1]));
  return lines;
}

// Sets a choice to the row after its current one.
void select_next_row(ParameterRegistry& registry, int number) {
  auto* choice = entry_cast<ChoiceParameter>(registry.find_parameter(number));
  ASSERT_NE(choice, nullptr) << number;
  ASSERT_GE(choice->items().size(), 2u) << number;
  const std::size_t next = (static_cast<std::size_t>(std::max(choice->selected_index(), 0)) + 1) %
                           choice->items().size();
  choice->set_from_text(0, choice->items()[next].settings_text);
}

void set_text(ParameterRegistry& registry, int number, const char* text) {
  Parameter* entry = registry.find_parameter(number);
  ASSERT_NE(entry, nullptr) << number;
  entry->set_from_text(0, text);
}

void toggle_switch(ParameterRegistry& registry, int number) {
  auto* flag = entry_cast<BoolParameter>(registry.find_parameter(number));
  ASSERT_NE(flag, nullptr) << number;
  flag->set_from_text(0, flag->value() ? "0" : "1");
}

TEST(RegistrySnapshot, PutsBackValuesDerivedStatesLayoutAndChangeFlags) {
  auto settings = std::make_unique<EngineSettings>();
  reset_global_defaults(*settings, true);
  ParameterRegistry registry(*settings);
  const std::vector<std::string> built = snapshot_state_lines(registry);
  const RegistrySnapshot snapshot(registry);

  // Values whose rules reach other entries: the pre-emphasis time switches the
  // programme-type list, switches enable and disable whole pages, band counts
  // show and hide columns, the post gain moves its slider's end.
  select_next_row(registry, 111);
  for (const int number : {25, 98, 109, 113, 434, 539}) toggle_switch(registry, number);
  set_text(registry, 7, "3.5");
  set_text(registry, 10569, "2");
  set_text(registry, 2585, "0.75");
  registry.update_states();
  registry.sync_to_engine(*settings);
  registry.sync_from_engine(*settings);
  // Direct writes and the views' change flags.
  registry.entry(5).layout.width = 7;
  registry.entry(6).hide();
  registry.entry(8).take_changed(2, 0.0);
  registry.entry(9).clear_enabled_changed(9);
  registry.active_page = 1;
  registry.display_size = 4;
  registry.derived_level_pending = true;
  registry.interface_flags[1] = 0;

  const std::vector<std::string> changed = snapshot_state_lines(registry);
  ASSERT_EQ(changed.size(), built.size());
  int differing = 0;
  for (std::size_t i = 0; i < built.size(); ++i) differing += changed[i] != built[i] ? 1 : 0;
  // The changes above reach far beyond the entries set.
  EXPECT_GT(differing, 20);

  snapshot.restore(registry);
  const std::vector<std::string> restored = snapshot_state_lines(registry);
  ASSERT_EQ(restored.size(), built.size());
  for (std::size_t i = 0; i < built.size(); ++i) {
    EXPECT_EQ(restored[i], built[i]) << "line " << i;
  }
  // Restored entries keep working in their registry: the rules still reach
  // them and a second change is put back as well.
  select_next_row(registry, 111);
  registry.update_states();
  EXPECT_NE(snapshot_state_lines(registry), built);
  snapshot.restore(registry);
  EXPECT_EQ(snapshot_state_lines(registry), built);

  // Shown texts that a language rewrote, in the entry's own room (shorter) or
  // in a new one (longer), come back as they were built, and twice over.
  for (const char* wording : {"x", "a wording far longer than any this registry was built with, to need new room"}) {
    SCOPED_TRACE(wording);
    std::array<FixedText, kMaxVariants> texts{};
    for (FixedText& text : texts) std::snprintf(text.data(), text.size(), "%s", wording);
    for (int index = 0; index < registry.size(); index += 7) registry.entry(index).set_translated(kMaxVariants, texts);
    EXPECT_NE(snapshot_state_lines(registry), built);
    snapshot.restore(registry);
    EXPECT_EQ(snapshot_state_lines(registry), built);
  }
}

// An entry of a class the registry never builds.
class UnlistedEntry : public IntParameter {
 public:
  using IntParameter::IntParameter;
};

TEST(RegistrySnapshot, RefusesEntriesItCannotCopyAndRegistriesThatChanged) {
  auto registry = ParameterRegistry::unfilled("");
  const auto add_int = [&](int number, int index) {
    registry->add(number,
                  std::make_unique<IntParameter>(registry->scratch_texts(), number, IntRange{0, 10, 10}, 3,
                                                 EntryNames{"K", "S", "N"}, Texts{"x|%d"}),
                  index);
  };
  add_int(500, 0);
  add_int(501, 1);
  const RegistrySnapshot two(*registry);
  registry->entry(1).set_from_text(0, "9");
  two.restore(*registry);
  EXPECT_STREQ(registry->entry(1).value_to_text(0), "3");

  add_int(502, 2);
  EXPECT_THROW(two.restore(*registry), std::logic_error);

  registry->add(503,
                std::make_unique<UnlistedEntry>(registry->scratch_texts(), 503, IntRange{0, 10, 10}, 3,
                                                EntryNames{"K", "S", "N"}, Texts{"x|%d"}),
                3);
  EXPECT_THROW(RegistrySnapshot{*registry}, std::logic_error);
}

TEST(KeptWalk, MeetsEveryEntryAsTheRowWalkDoesAndKeepsEveryVisitAPassActsOn) {
  auto settings = std::make_unique<EngineSettings>();
  ParameterRegistry registry(*settings);
  const ParameterRegistry::KeptWalk& kept = registry.kept_walk();

  std::vector<KeptVisit> walked;
  for (std::span<const EntryRow> group : registration_groups()) {
    walk_rows(group, registry.conditions(), [&](const RowVisit& visit) {
      if (visit.row.row != RowKind::settings_end) walked.push_back({&visit.row, visit.band, visit.label, visit.section});
    });
  }
  ASSERT_EQ(kept.visits.size(), walked.size());
  ASSERT_EQ(static_cast<int>(kept.visits.size()), registry.size());
  for (std::size_t i = 0; i < walked.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kept.visits[i].row, walked[i].row);
    EXPECT_EQ(kept.visits[i].band, walked[i].band);
    EXPECT_EQ(kept.visits[i].label, walked[i].label);
    EXPECT_EQ(kept.visits[i].section, walked[i].section);
    EXPECT_EQ(kept.visits[i].visit().number(), registry.entry(static_cast<int>(i)).number());
  }

  // The ruled numbers, straight from the rule tables.
  std::vector<const definitions::EnableRuleRow*> ruled;
  for (const auto& table : definitions::enable_rule_tables()) {
    for (const definitions::EnableRuleRow& row : table) {
      for (int k = 0; k < row.count; ++k) {
        const auto number = static_cast<std::size_t>(row.first + k);
        if (number >= ruled.size()) ruled.resize(number + 1, nullptr);
        ruled[number] = &row;
      }
    }
  }
  const auto rule_of = [&](int number) -> const definitions::EnableRuleRow* {
    return number >= 0 && static_cast<std::size_t>(number) < ruled.size() ? ruled[static_cast<std::size_t>(number)]
                                                                           : nullptr;
  };
  // In order, each visit with a rule or post-add steps once, and no other.
  std::size_t next = 0;
  for (std::size_t i = 0; i < kept.visits.size(); ++i) {
    const RowVisit visit = kept.visits[i].visit();
    const definitions::EnableRuleRow* rule = rule_of(visit.number());
    if (rule == nullptr && visit.row.post_count == 0) continue;
    ASSERT_LT(next, kept.updated.size()) << i;
    EXPECT_EQ(kept.updated[next].index, static_cast<int>(i));
    EXPECT_EQ(kept.updated[next].rule, rule) << i;
    ++next;
  }
  EXPECT_EQ(next, kept.updated.size());
  // The same lists on every call.
  EXPECT_EQ(&registry.kept_walk(), &kept);
}

}  // namespace
}  // namespace orvalis
