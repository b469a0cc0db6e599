// The enable-state update passes: which entries can be operated follows the
// current values and enabled states of the switches they depend on. Each pass
// goes over the rows in registration order (the registry's kept walk, made by
// walk_rows as registration walks), decides the visited entry's enabled state by its row in the enable
// rule tables and then repeats the row's post-add steps, which restore fixed
// attributes and re-run the value-following rules (row_rules.h). The post-add
// steps come last so that a step that decides the enabled state itself (the
// waveform interval, the band clip check) has the final word.
#include <algorithm>
#include <cassert>
#include <initializer_list>
#include <vector>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/definition_tables.h"
#include "params/definitions/enable_rule_rows.h"
#include "params/entry_cast.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/parameter_registry.h"
#include "params/row_rules.h"
#include "params/step_touches.h"

namespace orvalis {

namespace {

using definitions::BandFeature;
using definitions::CompoundRule;
using definitions::EnableRule;
using definitions::EnableRuleRow;

// Numbers the compound rules read.
constexpr int kClipperValue = 8;  // LdVal
constexpr int kAgcEnable = 25;
constexpr int kBandpassEnable = 98;
constexpr int kBandpassHighFrequency = 100;
constexpr int kFmEnable = 109;
constexpr int kPreemphasisOn = 110;
constexpr int kPreemphasisOutput = 112;
constexpr int kStereoEncoder = 113;
constexpr int kRdsEncoder = 114;
constexpr int kFmOverdrive = 159;
constexpr int kBandpassMode = 243;
constexpr int kClipperQuality = 397;
constexpr int kBs412Enable = 422;
constexpr int kVarnoEnable = 434;
constexpr int kClipperEnable = 539;
constexpr int kCompositeClipping = 2151;
constexpr int kCompositeQuality = 2161;
constexpr int kDistortionControl = 2584;
constexpr int kDistortionSlope = 2586;
constexpr int kVarnoSmoothing = 2588;
constexpr int kAgcMatrix = 2608;
// The overdrive display shows only a drive that actually overdrives.
constexpr float kOverdriveShown = 1.01f;
// The bandpass mode whose filter order is fixed.
constexpr int kFixedOrderMode = 1;
// Clipper reflection is a feature of the lower quality settings only.
constexpr float kReflectionQualityLimit = 6.0f;

bool is_on(const ParameterRegistry& registry, int number) { return is_active_switch(registry, number); }

bool is_enabled(const ParameterRegistry& registry, int number) {
  const Parameter* entry = registry.find_parameter(number);
  return entry != nullptr && entry->is_enabled();
}

// The value the engine uses: offset value of a float, the key of a choice.
float value_of(const ParameterRegistry& registry, int number) {
  const Parameter* entry = registry.find_parameter(number);
  if (const auto* f = entry_cast<const FloatParameter>(entry)) return f->offset_value();
  if (const auto* i = entry_cast<const IntParameter>(entry)) return static_cast<float>(i->value());
  if (const auto* b = entry_cast<const BoolParameter>(entry)) return b->value() ? 1.0f : 0.0f;
  if (const auto* c = entry_cast<const ChoiceParameter>(entry)) return static_cast<float>(c->selected_key());
  return 0.0f;
}

int key_of(const ParameterRegistry& registry, int number) {
  const auto* choice = entry_cast<const ChoiceParameter>(registry.find_parameter(number));
  return choice != nullptr ? choice->selected_key() : 0;
}

// The pre-emphasis output does not stand in the way of the composite path.
bool preemphasis_path_clear(const ParameterRegistry& r) {
  return is_on(r, kPreemphasisOutput) || !is_enabled(r, kPreemphasisOutput) || !is_on(r, kPreemphasisOn);
}

bool preemphasis_output(const ParameterRegistry& r) {
  return is_on(r, kPreemphasisOn) && !is_on(r, kStereoEncoder) && !is_on(r, kRdsEncoder);
}
bool rf_view(const ParameterRegistry& r) {
  return is_on(r, kFmEnable) && is_on(r, kStereoEncoder) && preemphasis_path_clear(r);
}
bool fm_overdrive(const ParameterRegistry& r) {
  return (is_on(r, kRdsEncoder) || is_on(r, kStereoEncoder)) && !is_on(r, kCompositeClipping);
}
bool overdrive_display(const ParameterRegistry& r) {
  return is_enabled(r, kFmOverdrive) && value_of(r, kFmOverdrive) > kOverdriveShown;
}
bool composite_clipping(const ParameterRegistry& r) {
  return is_enabled(r, kClipperValue) && is_on(r, kFmEnable) && is_on(r, kStereoEncoder) && preemphasis_path_clear(r);
}
bool composite_multipath(const ParameterRegistry& r) {
  return is_on(r, kCompositeClipping) && !is_on(r, kVarnoEnable);
}
bool bandpass_order(const ParameterRegistry& r) {
  return is_on(r, kBandpassEnable) && value_of(r, kBandpassHighFrequency) > 0.0f &&
         key_of(r, kBandpassMode) != kFixedOrderMode;
}
bool clipper_reflection(const ParameterRegistry& r) {
  return is_on(r, kClipperEnable) && !is_on(r, kCompositeClipping) &&
         value_of(r, kClipperQuality) < kReflectionQualityLimit;
}
// The clipper's own quality gives way to the composite quality while that one
// can be operated.
bool clipper_quality(const ParameterRegistry& r) { return !is_enabled(r, kCompositeQuality); }
bool distortion_threshold(const ParameterRegistry& r) {
  return is_on(r, kClipperEnable) && is_on(r, kDistortionControl) && value_of(r, kDistortionSlope) > 0.0f;
}
bool varno_level(const ParameterRegistry& r) {
  return is_on(r, kVarnoEnable) && !is_on(r, kStereoEncoder) && !is_on(r, kRdsEncoder);
}
bool varno_smoothing_factor(const ParameterRegistry& r) {
  return is_on(r, kVarnoEnable) && is_on(r, kCompositeClipping) && !is_on(r, kVarnoSmoothing);
}
bool agc_bs412(const ParameterRegistry& r) {
  return is_on(r, kAgcEnable) && is_on(r, kBs412Enable) && !is_on(r, kAgcMatrix);
}

bool decide_compound(const ParameterRegistry& r, CompoundRule rule) {
  switch (rule) {
    case CompoundRule::preemphasis_output: return preemphasis_output(r);
    case CompoundRule::rf_view: return rf_view(r);
    case CompoundRule::fm_overdrive: return fm_overdrive(r);
    case CompoundRule::overdrive_display: return overdrive_display(r);
    case CompoundRule::composite_clipping: return composite_clipping(r);
    case CompoundRule::composite_multipath: return composite_multipath(r);
    case CompoundRule::bandpass_order: return bandpass_order(r);
    case CompoundRule::clipper_reflection: return clipper_reflection(r);
    case CompoundRule::clipper_quality: return clipper_quality(r);
    case CompoundRule::distortion_threshold: return distortion_threshold(r);
    case CompoundRule::varno_level: return varno_level(r);
    case CompoundRule::varno_smoothing_factor: return varno_smoothing_factor(r);
    case CompoundRule::agc_bs412: return agc_bs412(r);
  }
  return true;
}

// The entries each compound rule reads, as its function above reads them.
void add_compound_reads(CompoundRule rule, StepTouches& touches) {
  const auto read = [&](std::initializer_list<int> numbers) {
    for (int number : numbers) touches.read(number);
  };
  switch (rule) {
    case CompoundRule::preemphasis_output: read({kPreemphasisOn, kStereoEncoder, kRdsEncoder}); break;
    case CompoundRule::rf_view: read({kFmEnable, kStereoEncoder, kPreemphasisOutput, kPreemphasisOn}); break;
    case CompoundRule::fm_overdrive: read({kRdsEncoder, kStereoEncoder, kCompositeClipping}); break;
    case CompoundRule::overdrive_display: read({kFmOverdrive}); break;
    case CompoundRule::composite_clipping:
      read({kClipperValue, kFmEnable, kStereoEncoder, kPreemphasisOutput, kPreemphasisOn});
      break;
    case CompoundRule::composite_multipath: read({kCompositeClipping, kVarnoEnable}); break;
    case CompoundRule::bandpass_order: read({kBandpassEnable, kBandpassHighFrequency, kBandpassMode}); break;
    case CompoundRule::clipper_reflection: read({kClipperEnable, kCompositeClipping, kClipperQuality}); break;
    case CompoundRule::clipper_quality: read({kCompositeQuality}); break;
    case CompoundRule::distortion_threshold: read({kClipperEnable, kDistortionControl, kDistortionSlope}); break;
    case CompoundRule::varno_level: read({kVarnoEnable, kStereoEncoder, kRdsEncoder}); break;
    case CompoundRule::varno_smoothing_factor: read({kVarnoEnable, kCompositeClipping, kVarnoSmoothing}); break;
    case CompoundRule::agc_bs412: read({kAgcEnable, kBs412Enable, kAgcMatrix}); break;
  }
}

const BandFeature* band_feature(int enable_switch) {
  for (const BandFeature& feature : definitions::kBandFeatures) {
    if (feature.enable_switch == enable_switch) return &feature;
  }
  return nullptr;
}

// Band k of a feature can be operated while the feature is on and k is below
// its band count.
bool band_in_use(const ParameterRegistry& r, const BandFeature& feature, int band) {
  return is_on(r, feature.enable_switch) && static_cast<float>(band) < value_of(r, feature.band_count);
}

bool decide(const ParameterRegistry& r, const EnableRuleRow& row, int number, bool current) {
  const int band = number - row.first;
  switch (row.rule) {
    case EnableRule::follows_switch: return is_on(r, row.source);
    case EnableRule::follows_switch_off: return !is_on(r, row.source);
    case EnableRule::copies_enabled: return is_enabled(r, row.source);
    case EnableRule::always_enabled: return true;
    case EnableRule::always_disabled: return false;
    case EnableRule::switch_and_above: return is_on(r, row.source) && value_of(r, row.other) > row.threshold;
    case EnableRule::switch_and_at_least: return is_on(r, row.source) && value_of(r, row.other) >= row.threshold;
    case EnableRule::switch_and_not_at_least:
      return is_on(r, row.source) && !(value_of(r, row.other) >= row.threshold);
    case EnableRule::switch_and_key_equals:
      return is_on(r, row.source) && key_of(r, row.other) == static_cast<int>(row.threshold);
    case EnableRule::switch_and_key_at_least:
      return is_on(r, row.source) && key_of(r, row.other) >= static_cast<int>(row.threshold);
    case EnableRule::switch_and_key_at_most:
      return is_on(r, row.source) && key_of(r, row.other) <= static_cast<int>(row.threshold);
    case EnableRule::switch_and_other_on: return is_on(r, row.source) && is_on(r, row.other);
    case EnableRule::switch_and_other_off: return is_on(r, row.source) && !is_on(r, row.other);
    case EnableRule::band_setting:
    case EnableRule::band_rms_block:
    case EnableRule::band_peak_setting: {
      const BandFeature* feature = band_feature(row.source);
      if (feature == nullptr || !band_in_use(r, *feature, band)) return false;
      if (row.rule == EnableRule::band_setting) return true;
      const bool rms = key_of(r, feature->first_detection + band) > 0;
      return row.rule == EnableRule::band_rms_block ? rms : !rms;
    }
    case EnableRule::follows_band_switch: return is_on(r, row.source + band);
    case EnableRule::compound: return decide_compound(r, static_cast<CompoundRule>(row.source));
  }
  return current;
}

// The entries decide() reads for `number` under `row`.
void add_rule_reads(const EnableRuleRow& row, int number, StepTouches& touches) {
  const int band = number - row.first;
  switch (row.rule) {
    case EnableRule::always_enabled:
    case EnableRule::always_disabled:
      break;
    case EnableRule::follows_switch:
    case EnableRule::follows_switch_off:
    case EnableRule::copies_enabled:
      touches.read(row.source);
      break;
    case EnableRule::switch_and_above:
    case EnableRule::switch_and_at_least:
    case EnableRule::switch_and_not_at_least:
    case EnableRule::switch_and_key_equals:
    case EnableRule::switch_and_key_at_least:
    case EnableRule::switch_and_key_at_most:
    case EnableRule::switch_and_other_on:
    case EnableRule::switch_and_other_off:
      touches.read(row.source);
      touches.read(row.other);
      break;
    case EnableRule::band_setting:
    case EnableRule::band_rms_block:
    case EnableRule::band_peak_setting:
      touches.read(row.source);
      if (const BandFeature* feature = band_feature(row.source)) {
        touches.read(feature->enable_switch);
        touches.read(feature->band_count);
        touches.read(feature->first_detection + band);
      }
      break;
    case EnableRule::follows_band_switch:
      touches.read(row.source + band);
      break;
    case EnableRule::compound:
      add_compound_reads(static_cast<CompoundRule>(row.source), touches);
      break;
  }
}

// The rule row of every ruled number, indexed by number (null where none);
// the update-rule test checks that no number is ruled twice. Built on first use.
const std::vector<const EnableRuleRow*>& rule_slots() {
  static const std::vector<const EnableRuleRow*> slots = [] {
    std::vector<const EnableRuleRow*> rows;
    for (const auto& table : definitions::enable_rule_tables()) {
      for (const EnableRuleRow& row : table) {
        for (int k = 0; k < row.count; ++k) {
          const auto number = static_cast<std::size_t>(row.first + k);
          if (number >= rows.size()) rows.resize(number + 1, nullptr);
          rows[number] = &row;
        }
      }
    }
    return rows;
  }();
  return slots;
}

const EnableRuleRow* rule_for(int number) {
  const auto& slots = rule_slots();
  return number >= 0 && static_cast<std::size_t>(number) < slots.size() ? slots[static_cast<std::size_t>(number)]
                                                                         : nullptr;
}

}  // namespace

void ParameterRegistry::keep_walk() {
  kept_walk_.visits.clear();
  kept_walk_.updated.clear();
  const auto groups = registration_groups();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    keep_entry_visits(groups[g], conditions_, kept_walk_.visits);
    kept_walk_.group_ends[g] = static_cast<std::int32_t>(kept_walk_.visits.size());
  }
  for (std::size_t i = 0; i < kept_walk_.visits.size(); ++i) {
    const RowVisit visit = kept_walk_.visits[i].visit();
    const EnableRuleRow* rule = rule_for(visit.number());
    if (rule == nullptr && visit.row.post_count == 0) continue;
    kept_walk_.updated.push_back(UpdateVisit{static_cast<std::int32_t>(i), rule});
  }
  walk_kept_ = true;
}

const ParameterRegistry::KeptWalk& ParameterRegistry::kept_walk() {
  if (!walk_kept_) keep_walk();
  return kept_walk_;
}

void ParameterRegistry::update_states() {
  const KeptWalk& walk = kept_walk();
  assert(walk.visits.size() == entries_.size());
  // Three sweeps settle the rules that read entries visited later in the walk
  // (the composite clipper reads the clipper of a later group, and the FM
  // overdrive reads the composite clipper): each sweep carries a change one
  // backward link further. Each sweep visits, in registration order, only the
  // entries with a rule or post-add steps: at any other a visit does nothing.
  run_update_sweeps(walk.updated);
}

void ParameterRegistry::run_update_sweeps(std::span<const UpdateVisit> updates) {
  const KeptWalk& walk = kept_walk_;
  for (int sweep = 0; sweep < kUpdateSweeps; ++sweep) {
    for (const UpdateVisit& update : updates) {
      const RowVisit visit = walk.visits[static_cast<std::size_t>(update.index)].visit();
      Parameter& visited = entry(update.index);
      const int number = visit.number();
      // References show another entry and take its state from there.
      if (update.rule != nullptr && visited.type_code() != TypeCode::reference) {
        visited.set_enabled(decide(*this, *update.rule, number, visited.is_enabled()));
      }
      apply_post_steps(*this, visited, visit.row, number, visit.band);
    }
  }
}

void ParameterRegistry::add_rule_touches(const UpdateVisit& update, StepTouches& touches) const {
  if (update.rule == nullptr) return;
  add_rule_reads(*update.rule, kept_walk_.visits[static_cast<std::size_t>(update.index)].visit().number(), touches);
}

}  // namespace orvalis
