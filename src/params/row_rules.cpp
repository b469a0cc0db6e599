// The post-add steps and the rules they name; see row_rules.h.
#include "params/entry_cast.h"
#include "params/row_rules.h"

#include <algorithm>
#include <cmath>

#include "params/binding_side_effects.h"
#include "params/bool_parameter.h"
#include "params/curve_parameter.h"
#include "params/display_element.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/layout_elements.h"
#include "params/parameter_registry.h"
#include "params/step_touches.h"

namespace orvalis {

namespace {

// The smallest interval at which the main waveform displays can be operated.
constexpr float kWaveformEnableInterval = 0.0025f;
// The pre-emphasis time choice and its 75 us key, which select the programme-type
// names of the RBDS list.
constexpr int kPreemphasisTimeNumber = 111;
constexpr std::int32_t kPreemphasis75us = 1;

// The post amplifier and its limit switch; the slider ends at 0 dB while the
// limit holds and at +20 dB otherwise.
constexpr int kPostAmplifier = 7;
constexpr int kPostAmplifierLimit = 540;
constexpr float kLimitedPostMax = 1.0f;
constexpr float kOpenPostMax = 10.0f;

// Below this a divisor entry (an aggressiveness) no longer speeds the shown times up.
constexpr float kSmallestDisplayDivisor = 0.01f;

// The clipper's controlled-distortion base level; its threshold curve's floor
// is that level in dB over 1.
constexpr int kDistortionBase = 2585;
// Vuviviror Evazivodiv 3: aggressiveness, the three global time multipliers
// and the first band's attack, release and hold times. Times shown are divided
// by the aggressiveness, never by less than 0.01.
constexpr int kMb3Aggressiveness = 1891;
constexpr int kMb3AttackMultiplier = 1804;
constexpr int kMb3ReleaseMultiplier = 1805;
constexpr int kMb3HoldMultiplier = 1882;
constexpr float kMb3MinAggressiveness = 0.01f;

// A classic multiband clip position at 20 or more switches the band's clipping
// off; the entry is then disabled above this.
constexpr float kClipOff = 20.0f;
constexpr float kClipOffThreshold = 19.99f;

float offset_value_of(const ParameterRegistry& registry, int number) {
  const auto* entry = entry_cast<const FloatParameter>(registry.find_parameter(number));
  return entry != nullptr ? entry->offset_value() : 1.0f;
}

float mb3_release_factor(const ParameterRegistry& registry) {
  return 1.0f / std::max(kMb3MinAggressiveness, offset_value_of(registry, kMb3Aggressiveness));
}

// The values the interface blocks' rules read (see RowRule).
constexpr int kNdBandCount = 10569;
constexpr int kMultibandSelector = 10482;
constexpr int kClassicSinglebandSwitch = 281;
constexpr int kMarginA = 7;
constexpr int kMarginB = 3;

// From this column mode on, the Vudadud Ovevorad switches sit side by side
// and its "Strength" block takes a third column.
constexpr int kWideColumnMode = 2;
constexpr int kNarrowSwitchWidth = 50;
constexpr int kWideSwitchWidth = 100;
constexpr int kWideModeColumns = 3;
constexpr int kColumns = 2;

struct Arrangement {
  int margin_a = 0;
  int margin_b = 0;
  bool extra_meter = false;
};

// interface_flags: [0] the sound-card switch, [1] the levels margin switch,
// [2] the extra meter switch.
Arrangement arrangement_of(const ParameterRegistry& registry) {
  const bool margin = registry.interface_flags[1] != 0;
  return {margin ? kMarginA : 0, margin ? kMarginB : 0, registry.interface_flags[2] != 0};
}

int int_value_of(const ParameterRegistry& registry, int number) {
  const auto* entry = entry_cast<const IntParameter>(registry.find_parameter(number));
  return entry != nullptr ? entry->value() : 0;
}


// Column groups and panels both carry a column count.
void set_column_count(Parameter& entry, int count) {
  if (auto* group = dynamic_cast<ColumnBreakElement*>(&entry)) group->set_column_count(count);
  if (auto* box = dynamic_cast<PanelElement*>(&entry)) box->column_count = count;
}

void set_display_scale(ParameterRegistry& registry, int number, float multiplier) {
  if (auto* entry = entry_cast<FloatParameter>(registry.find_parameter(number))) {
    entry->set_display_scale(multiplier);
  }
}

void apply_rule(ParameterRegistry& registry, Parameter& entry, const EntryRow& row, RowRule rule, int number,
                int band) {
  const Arrangement layout = arrangement_of(registry);
  switch (rule) {
    case RowRule::shown_below_nd_band_count:
      entry.set_visible(band < int_value_of(registry, kNdBandCount));
      break;
    case RowRule::nd_band_columns:
      set_column_count(entry, int_value_of(registry, kNdBandCount));
      break;
    case RowRule::shown_with_classic_multiband:
      entry.set_visible(int_value_of(registry, kMultibandSelector) == 0);
      break;
    case RowRule::shown_with_mb3:
      entry.set_visible(int_value_of(registry, kMultibandSelector) != 0);
      break;
    case RowRule::shown_below_mb3_selector:
      entry.set_visible(band < int_value_of(registry, kMultibandSelector));
      break;
    case RowRule::mb3_selector_columns:
      set_column_count(entry, int_value_of(registry, kMultibandSelector));
      break;
    case RowRule::shown_with_classic_singleband:
      entry.set_visible(is_active_switch(registry, kClassicSinglebandSwitch));
      break;
    case RowRule::shown_without_classic_singleband:
      entry.set_visible(!is_active_switch(registry, kClassicSinglebandSwitch));
      break;
    case RowRule::vertical_levels_group:
      entry.set_column_offset(layout.margin_a + (layout.extra_meter ? layout.margin_b : 0));
      set_column_count(entry, layout.extra_meter ? 5 : 4);
      break;
    case RowRule::vertical_levels_panel:
      entry.set_column_offset(layout.margin_a + layout.margin_b);
      set_column_count(entry, layout.extra_meter ? 5 : 4);
      break;
    case RowRule::vertical_levels_placeholder:
      entry.set_column_offset(layout.margin_a + (layout.extra_meter ? 0 : 3));
      break;
    case RowRule::shown_with_extra_meter:
      entry.set_visible(layout.extra_meter);
      break;
    case RowRule::extra_meter_placeholder:
      entry.set_column_offset(layout.margin_b + 7);
      entry.set_visible(layout.extra_meter);
      break;
    case RowRule::column_mode_switch_width:
      entry.layout.width = registry.display_size >= kWideColumnMode ? kNarrowSwitchWidth : kWideSwitchWidth;
      break;
    case RowRule::column_mode_columns:
      set_column_count(entry, registry.display_size >= kWideColumnMode ? kWideModeColumns : kColumns);
      break;
    case RowRule::mb3_release_display:
      set_display_scale(registry, number, mb3_release_factor(registry));
      break;
    case RowRule::mb3_band_attack_display:
      set_display_scale(registry, number, offset_value_of(registry, kMb3AttackMultiplier));
      break;
    case RowRule::mb3_band_release_display:
      set_display_scale(registry, number,
                        offset_value_of(registry, kMb3ReleaseMultiplier) * mb3_release_factor(registry));
      break;
    case RowRule::mb3_band_hold_display:
      set_display_scale(registry, number,
                        offset_value_of(registry, kMb3HoldMultiplier) * mb3_release_factor(registry));
      break;
    case RowRule::band_clip_check:
      if (auto* clip = entry_cast<FloatParameter>(registry.find_parameter(number))) {
        // Written as a negated comparison so that a position that is not a
        // number is caught too.
        if (!(clip->value() >= 0.0f)) clip->set_value(kClipOff);
        if (clip->value() > kClipOffThreshold) clip->set_enabled(false);
      }
      break;
    case RowRule::pty_list_from_preemphasis:
      if (auto* list = entry_cast<ChoiceParameter>(registry.find_parameter(number))) {
        const auto* time = entry_cast<const ChoiceParameter>(registry.find_parameter(kPreemphasisTimeNumber));
        const bool rbds = time != nullptr && time->selected_key() == kPreemphasis75us;
        list->set_items(rbds ? row.alternate_items : row.items);
      }
      break;
    case RowRule::waveform_enable_from_interval:
      if (auto* display = dynamic_cast<WaveformDisplayElement*>(registry.find_parameter(number))) {
        display->set_enabled(display->interval() >= kWaveformEnableInterval);
      }
      break;
    case RowRule::curve_scale_from_distortion_base: {
      auto* curve = entry_cast<CurveParameter>(registry.find_parameter(number));
      if (curve == nullptr || registry.find_parameter(kDistortionBase) == nullptr) break;
      // The same floor the copy walks give the engine's block.
      curve->set_scale(distortion_curve_floor_db(registry));
      break;
    }
    case RowRule::post_amplifier_limit: {
      // A post gain above 0 dB cannot be kept under a 0 dB limit: the limit
      // gives way, never the gain.
      auto* gain = entry_cast<FloatParameter>(registry.find_parameter(kPostAmplifier));
      if (gain == nullptr) break;
      if (gain->offset_value() > 1.0f) {
        if (auto* limit = entry_cast<BoolParameter>(registry.find_parameter(kPostAmplifierLimit))) {
          limit->set_value(false);
        }
      }
      const auto* limit = entry_cast<BoolParameter>(registry.find_parameter(kPostAmplifierLimit));
      const bool limited = limit != nullptr && limit->value();
      gain->set_slider_max(limited ? kLimitedPostMax : kOpenPostMax);
      break;
    }
  }
}

// What apply_rule reads for `rule`, and what it changes besides the visited
// entry. Asked once per registry (cold), so that it stays out of the way of
// the steps themselves, which run thousands of times per walk.
[[gnu::cold]] void add_rule_touches(RowRule rule, int number, StepTouches& touches) {
  switch (rule) {
    case RowRule::shown_below_nd_band_count:
    case RowRule::nd_band_columns:
      touches.read(kNdBandCount);
      break;
    case RowRule::shown_with_classic_multiband:
    case RowRule::shown_with_mb3:
    case RowRule::shown_below_mb3_selector:
    case RowRule::mb3_selector_columns:
      touches.read(kMultibandSelector);
      break;
    case RowRule::shown_with_classic_singleband:
    case RowRule::shown_without_classic_singleband:
      touches.read(kClassicSinglebandSwitch);
      break;
    // The arrangement and the column mode are the registry's own values,
    // which no walk changes.
    case RowRule::vertical_levels_group:
    case RowRule::vertical_levels_panel:
    case RowRule::vertical_levels_placeholder:
    case RowRule::shown_with_extra_meter:
    case RowRule::extra_meter_placeholder:
    case RowRule::column_mode_switch_width:
    case RowRule::column_mode_columns:
      break;
    case RowRule::mb3_release_display:
      touches.read(kMb3Aggressiveness);
      touches.write(number);
      break;
    case RowRule::mb3_band_attack_display:
      touches.read(kMb3AttackMultiplier);
      touches.write(number);
      break;
    case RowRule::mb3_band_release_display:
      touches.read(kMb3ReleaseMultiplier);
      touches.read(kMb3Aggressiveness);
      touches.write(number);
      break;
    case RowRule::mb3_band_hold_display:
      touches.read(kMb3HoldMultiplier);
      touches.read(kMb3Aggressiveness);
      touches.write(number);
      break;
    case RowRule::band_clip_check:
    case RowRule::waveform_enable_from_interval:
      touches.write(number);
      break;
    case RowRule::pty_list_from_preemphasis:
      touches.read(kPreemphasisTimeNumber);
      touches.write(number);
      break;
    case RowRule::curve_scale_from_distortion_base:
      touches.read(kDistortionBase);
      touches.write(number);
      break;
    case RowRule::post_amplifier_limit:
      touches.read(kPostAmplifier);
      touches.write(kPostAmplifier);
      touches.write(kPostAmplifierLimit);
      break;
  }
}

}  // namespace

[[gnu::cold]] void add_post_step_touches(const EntryRow& row, int number, StepTouches& touches) {
  for (int i = 0; i < row.post_count; ++i) {
    const PostStep& step = row.post[static_cast<std::size_t>(i)];
    if (step.op == PostOp::rule) add_rule_touches(static_cast<RowRule>(step.arg), number, touches);
    if (step.op == PostOp::display_scale_inverse_of) touches.read(step.arg);
  }
}

bool is_active_switch(const ParameterRegistry& registry, int number) {
  const auto* entry = entry_cast<const BoolParameter>(registry.find_parameter(number));
  return entry != nullptr && entry->is_active();
}

void apply_post_steps(ParameterRegistry& registry, Parameter& entry, const EntryRow& row, int number, int band) {
  const int margin_a = arrangement_of(registry).margin_a;
  for (int i = 0; i < row.post_count; ++i) {
    const PostStep& step = row.post[static_cast<std::size_t>(i)];
    switch (step.op) {
      case PostOp::hide: entry.hide(); break;
      case PostOp::show: entry.set_visible(true); break;
      case PostOp::not_visible: entry.set_visible(false); break;
      case PostOp::internal: entry.internal = true; break;
      case PostOp::not_resettable: entry.resettable = false; break;
      case PostOp::not_persisted: entry.persisted = false; break;
      case PostOp::not_listed: entry.listed = false; break;
      case PostOp::disabled: entry.set_enabled(false); break;
      case PostOp::width: entry.layout.width = step.arg; break;
      case PostOp::height: entry.set_height(step.arg); break;
      case PostOp::column_offset: entry.set_column_offset(step.arg); break;
      case PostOp::row_break: entry.set_row_break(step.arg != 0); break;
      case PostOp::layout_mode: entry.set_layout_mode(step.arg); break;
      case PostOp::rule: apply_rule(registry, entry, row, static_cast<RowRule>(step.arg), number, band); break;
      case PostOp::display_scale:
        if (auto* value = entry_cast<FloatParameter>(&entry)) value->set_display_scale(static_cast<float>(step.arg));
        break;
      case PostOp::display_scale_inverse_of:
        if (auto* value = entry_cast<FloatParameter>(&entry)) {
          const auto* divisor = entry_cast<const FloatParameter>(registry.find_parameter(step.arg));
          // Single precision, as the engine divides its times.
          const float d = divisor != nullptr ? divisor->offset_value() : 1.0f;
          value->set_display_scale(1.0f / std::max(d, kSmallestDisplayDivisor));
        }
        break;
      case PostOp::margin_column_offset: entry.set_column_offset(margin_a + step.arg); break;
      case PostOp::double_margin_column_offset: entry.set_column_offset(2 * margin_a + step.arg); break;
      case PostOp::layout_extra: entry.layout.row_offset = step.arg; break;
      case PostOp::layout_flag_b: entry.layout.flag_b = step.arg != 0 ? 1 : 0; break;
      case PostOp::overload_mode:
        if (auto* meter = dynamic_cast<DualMeterElement*>(&entry)) meter->configure(step.arg, DualMeterElement::kOverloadHold);
        break;
    }
  }
}

}  // namespace orvalis
