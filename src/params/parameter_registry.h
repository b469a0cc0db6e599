// Owns every registry entry in registration order and finds entries by
// number. Built once per run, right after the engine: it lists the interface
// languages, registers the four groups of rows (configuration, processing part
// 1 and 2, interface elements) with one running index, and sets the default
// crossovers. Numbers map to their last registration; references never enter
// the map. Identify entries by number, never by key (keys repeat).
//
// Main thread only: the scratch texts and the format ring are shared.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "params/choice_parameter.h"
#include "params/parameter.h"
#include "params/row_walk.h"
#include "params/settings_hold.h"
#include "records/engine_settings.h"

namespace orvalis {

namespace definitions {
struct EnableRuleRow;
}
struct CopyStepState;
struct StepTouches;

// Where a layout refresh stands: the position of the next entry to visit and
// the column mode handed from the configuration pass to the later ones.
struct LayoutIndex {
  int index = 0;
  int column_mode = -1;
};

struct SettingsRange {
  int first = 0;
  int count = 0;
};

class ParameterRegistry {
 public:
  static constexpr int kProcessingPage = 10177;  // the "Processing" page heading
  static constexpr int kFirstBottomBlock = 10340;  // layout block "BOTTOM 1"

  // Builds the complete registry; initial values come from `settings`.
  explicit ParameterRegistry(const EngineSettings& settings);
  // Only the language table, no entries (for callers that register their own).
  static std::unique_ptr<ParameterRegistry> unfilled(std::string_view language_folder);
  ~ParameterRegistry();
  ParameterRegistry(const ParameterRegistry&) = delete;
  ParameterRegistry& operator=(const ParameterRegistry&) = delete;

  void add(int number, std::unique_ptr<Parameter> entry, int index);
  Parameter* find_parameter(int number) const;
  // The engine value behind entry `number`: the binding of the row that
  // registered it and the band the row's loop gave it. Null binding when no
  // entry has the number or the entry was not registered from the rows.
  struct BoundEntry {
    const EngineBinding* binding = nullptr;
    int band = 0;
  };
  BoundEntry bound_entry(int number);
  int index_of(int number) const;
  int size() const { return static_cast<int>(entries_.size()); }
  Parameter& entry(int index) const { return *entries_[static_cast<std::size_t>(index)]; }

  SettingsRange settings_range() const { return {0, settings_count_}; }
  void set_settings_count(int count) { settings_count_ = count; }

  // Formats into the next of eight ring texts; a result stays valid for the
  // next seven calls. A format whose conversions do not fit is copied as is.
  const char* format_with_int(const char* format, int value);
  const char* format_with_text(const char* format, const char* text);

  // Default crossover frequencies and RMS block sizes of one multiband section
  // (0 Vuviviror Evazivodiv 3, 1 Vudadud Ovevorad); see default_crossovers.cpp.
  void set_default_crossovers(bool apply, int section, bool keep);
  void set_all_default_crossovers(bool apply);

  // Interface languages: row 0 the built-in texts, then one row per ".orl"
  // file of the language folder.
  std::span<const ChoiceItem> languages() const { return {language_items_.data(), language_names_.size() + 1}; }
  int language_count() const { return static_cast<int>(language_names_.size()) + 1; }
  // Loads language `name` (empty: the built-in texts) from `folder` and
  // rewrites every entry's shown texts. Only names of the language table are
  // read; any other name loads the built-in texts.
  void load_language(std::string_view folder, std::string_view name);
  const std::map<std::string, std::string, std::less<>>& translations() const { return translations_; }

  // The two copies between the entries and the engine's settings. Each walks
  // the four groups in registration order and copies every entry that has a
  // binding by the rule of its class (entry_copy.h); entries without one
  // (layout elements, displays, literals) are stepped over. At each entry the
  // walk also runs the side effects of binding_side_effects.h and repeats the
  // registration's post-add steps, in both directions. The copy from the
  // engine ends with the enable-state update passes; the copy to the engine
  // leaves `derived_level_pending` to the caller, which owns the stages that
  // the derived level goes to. Main thread, no block running.
  void sync_from_engine(EngineSettings& settings);
  void sync_to_engine(EngineSettings& settings);

  // The hold of settings_hold.h over `settings`: both copies end with it, and
  // every road that writes the engine's settings without the registry (a
  // preset's direct bodies and variant steps) calls it when done. The copy
  // from the engine gives the entries the stored values, not the held ones.
  void hold_settings(EngineSettings& settings) { hold_.hold(*this, settings); }
  // Every value of `settings` is about to be written anew (a preset's reset):
  // none is still the stored value of a value held before.
  void forget_held_values() { hold_.forget_all(); }
  // `settings` with the stored values in place of the held ones: what the
  // listing shows.
  EngineSettings stored_settings(const EngineSettings& settings) const { return hold_.stored_settings(settings); }
  const SettingsHold& settings_hold() const { return hold_; }

  // The enable-state update passes: three sweeps over the four groups in
  // registration order, each deciding every ruled entry's enabled state from
  // the switches it depends on (definitions/enable_rule_rows.h) and repeating
  // the rows' post-add steps. Changes states, layout and the few value
  // fix-ups of those steps; a call on settled entries marks no change flag.
  // Main thread, no other walk of the registry running.
  void update_states();
  static constexpr int kUpdateSweeps = 3;

  // One visit the update passes act on: an entry with a ruled number or with
  // post-add steps (a sweep leaves every other entry as it is).
  struct UpdateVisit {
    std::int32_t index = 0;                          // the entry, and its visit in kept_walk().visits
    const definitions::EnableRuleRow* rule = nullptr;  // its enable rule, if its number has one
  };
  // The walk over the four groups, made once (on first use) and kept, since
  // neither the rows nor the row conditions ever change: every visit in
  // registration order (settings-end markers left out, so visit n is entry
  // n's in a registry built from the groups), and the visits the update passes
  // act on, in the same order. The copy walks and the update passes go over
  // these lists instead of walking the rows again.
  struct KeptWalk {
    std::vector<KeptVisit> visits;
    std::vector<UpdateVisit> updated;
    // Where each registration group's visits end (one past its last).
    std::array<std::int32_t, 4> group_ends{};
  };
  const KeptWalk& kept_walk();

  // The layout refresh (layout_refresh.cpp): after a change from an
  // interface, four passes (one per registration group, in registration order,
  // handing `LayoutIndex` on) repeat every row's post-add steps, and add the
  // rules that follow values changed since the last refresh (crossover and
  // bass-boost frequency order, the linked classic multiband speeds). Writes
  // three things of `settings`: the noise gate's band levels, the clipper
  // curve block's scale and the request that the engine give every RDS group
  // builder the first builder's flags and alternative frequencies again
  // (Engine::apply_settings does that between blocks). So call it where
  // sync_to_engine may run: no block running, or on a copy handed over
  // between blocks.
  void refresh_layout(EngineSettings& settings);
  void refresh_configuration_layout(EngineSettings& settings, LayoutIndex& at);
  void refresh_processing_part1_layout(EngineSettings& settings, LayoutIndex& at);
  void refresh_processing_part2_layout(EngineSettings& settings, LayoutIndex& at);
  void refresh_interface_layout(LayoutIndex& at);

  // The round of walks that follows a change from an interface, in this
  // order: update_states(), refresh_layout(settings), sync_to_engine(settings).
  void follow_change(EngineSettings& settings);
  // The same round after a change of entry `number` alone, for a registry and
  // settings that a round of either kind left and nothing but that entry's
  // value changed since (the caller knows; nothing here can tell). Only the
  // visits the change can reach run: the entry's own, those whose steps read
  // or change an entry such a visit may change, and so on (change_follow.cpp),
  // each in every walk of the round and in the walks' order; every other
  // visit would only repeat what the round before left. The registry, its
  // change flags and the settings end as the full round leaves them. The
  // full round runs instead where a reached step may rewrite every entry (the
  // interface language), or where the round before left a switch behind.
  void follow_change_of(int number, EngineSettings& settings);

  ScratchTexts& scratch_texts() { return scratch_; }
  const RowConditions& conditions() const { return conditions_; }
  std::int32_t registry_value(RegistryValue value) const;

  std::int32_t active_page = kProcessingPage;
  std::int32_t active_bottom_block = kFirstBottomBlock;
  // The column mode: -1 from the configuration group's registration on, and
  // nothing in this program changes it (see RowRule).
  std::int32_t display_size = -1;
  bool derived_level_pending = false;
  std::array<std::uint8_t, 3> interface_flags{0, 1, 0};

  // Registers a table's entries at the running index, with their post-add
  // steps; the constructor does this per group, callers of unfilled() for the
  // tables they need.
  void register_rows(std::span<const EntryRow> rows, const EngineSettings& settings, int& index);
  // The steps a row's registration runs right after adding its entry; the
  // copy walks run them again at the same position.
  void repeat_post_steps(Parameter& entry, const RowVisit& visit);

 private:
  friend class RegistrySnapshot;
  explicit ParameterRegistry(std::string_view language_folder);
  void register_configuration_parameters(const EngineSettings& settings, int& index);
  void register_processing_parameters_part1(const EngineSettings& settings, int& index);
  void register_processing_parameters_part2(const EngineSettings& settings, int& index);
  void register_interface_elements(const EngineSettings& settings, int& index);
  enum class CopyDirection : std::uint8_t { from_engine, to_engine };
  void sync_walk(EngineSettings& settings, CopyDirection direction);
  // One visit of each walk, at position `at` of the kept walk.
  void sync_visit(int at, EngineSettings& settings, CopyDirection direction, CopyStepState& state);
  // The update passes' sweeps over `updates` (all of kept_walk().updated, or
  // those a change reaches), in their order.
  void run_update_sweeps(std::span<const UpdateVisit> updates);
  void refresh_visit(int at, EngineSettings& settings);
  void add_rule_touches(const UpdateVisit& update, StepTouches& touches) const;
  void keep_walk();
  void run_update_passes_after_copy(const EngineSettings& settings);
  std::int32_t* registry_slot(RegistryValue value);

  // Index by number: numbers from 0 up look up their slot directly (the update
  // passes and rules look numbers up thousands of times per pass); the few
  // other numbers go through the map. -1 marks a number without an entry.
  std::vector<std::int32_t> number_slots_;
  std::map<std::int32_t, std::int32_t> other_number_index_;
  std::vector<std::unique_ptr<Parameter>> entries_;
  ScratchTexts scratch_;
  std::array<FixedText, 8> format_ring_{};
  int format_ring_next_ = 0;
  int settings_count_ = 0;
  std::vector<std::string> language_names_;
  std::vector<ChoiceItem> language_items_;
  std::map<std::string, std::string, std::less<>> translations_;
  RowConditions conditions_;
  KeptWalk kept_walk_;
  bool walk_kept_ = false;
  SettingsHold hold_;

  // What a partial round runs after a change of one entry.
  struct FollowPlan {
    std::vector<std::int32_t> visits;   // positions in kept_walk_.visits, in walk order
    std::vector<UpdateVisit> updated;   // the visits of kept_walk_.updated among them
    bool whole_registry = false;        // a reached step may rewrite every entry
    bool built = false;
  };
  // The places of the walks (entries, then the engine values two visits copy
  // to) and which visits read or change each; made on the first partial round.
  struct ChangeReach {
    bool built = false;
    bool usable = false;  // a registry built from the groups' rows
    std::vector<std::vector<std::int32_t>> readers;  // place -> visits reading or changing it
    std::vector<std::vector<std::int32_t>> changes;  // visit -> places it may change
    std::vector<std::uint8_t> whole_registry;       // visit -> a step may rewrite every entry
    std::vector<std::int32_t> update_of;            // visit -> position in updated, -1: none
    std::vector<FollowPlan> plans;                  // entry index -> its plan, made on first use
  };
  // `settings` only locates the engine values the copies write.
  void build_change_reach(EngineSettings& settings);
  const FollowPlan* follow_plan(int index, EngineSettings& settings);
  ChangeReach reach_;
  bool copy_left_switch_behind_ = false;
  // The last round was one of follow_change()'s or follow_change_of()'s and
  // left nothing for the next copy.
  bool follow_settled_ = false;
};

}  // namespace orvalis
