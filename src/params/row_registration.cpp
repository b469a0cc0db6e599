// Registration: one entry per visited row, added with the running index, then
// the row's post-add steps.
#include <algorithm>
#include <cmath>
#include <memory>

#include "params/bool_parameter.h"
#include "params/curve_parameter.h"
#include "params/display_element.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/layout_elements.h"
#include "params/number_text.h"
#include "params/parameter_registry.h"
#include "params/text_parameter.h"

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
constexpr float kLog10E = 0.4342945f;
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

// The older flat-response measure: 2480 = 0.76 * sqrt(1866).
constexpr float kFlatResponseRatio = 1.0f / 0.76f;
constexpr float kFlatResponseFloor = 0.01f;

double derive_initial(InitialDerivation derivation, double source) {
  switch (derivation) {
    case InitialDerivation::legacy_flat_response: {
      const float v = static_cast<float>(source);
      if (v == 0.0f) return 0.0;
      // Single precision, in this order, as the amount is kept.
      const float x = v * v * kFlatResponseRatio * kFlatResponseRatio;
      return std::clamp(x, kFlatResponseFloor, 1.0f);
    }
    case InitialDerivation::none:
      break;
  }
  return source;
}

float offset_value_of(const ParameterRegistry& registry, int number) {
  const auto* entry = dynamic_cast<const FloatParameter*>(registry.find_parameter(number));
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
  const auto* entry = dynamic_cast<const IntParameter*>(registry.find_parameter(number));
  return entry != nullptr ? entry->value() : 0;
}

bool is_active_switch(const ParameterRegistry& registry, int number) {
  const auto* entry = dynamic_cast<const BoolParameter*>(registry.find_parameter(number));
  return entry != nullptr && entry->is_active();
}

// Column groups and panels both carry a column count.
void set_column_count(Parameter& entry, int count) {
  if (auto* group = dynamic_cast<ColumnBreakElement*>(&entry)) group->set_column_count(count);
  if (auto* box = dynamic_cast<PanelElement*>(&entry)) box->column_count = count;
}

struct RowTextsResolved {
  EntryNames names;
  Texts texts;
};

class EntryBuilder {
 public:
  EntryBuilder(ParameterRegistry& registry, const EngineSettings& settings, const RowVisit& visit)
      : registry_(registry), settings_(settings), visit_(visit), row_(visit.row) {}

  std::unique_ptr<Parameter> build() {
    ScratchTexts& scratch = registry_.scratch_texts();
    const int number = visit_.number();
    // Each printed text is copied by the entry's constructor before the ring
    // comes round: a row prints at most six texts.
    // An entry without a settings name (layout and display elements) has no
    // section either.
    const std::string_view section =
        row_.name.text.empty() && !row_.keeps_section ? std::string_view{} : visit_.section;
    const EntryNames names{text(row_.key), section, text(row_.name)};
    Texts texts;
    texts.count = row_.texts.count;
    for (int i = 0; i < row_.texts.count; ++i) texts.variants[i] = text(row_.texts.variants[i]);
    if (row_.kind == TypeCode::heading || row_.kind == TypeCode::panel || row_.kind == TypeCode::scope_marker ||
        row_.kind == TypeCode::action_button) {
      // Layout elements have no key, section or settings name.
      return build_layout(scratch, number, texts);
    }
    switch (row_.kind) {
      case TypeCode::boolean: {
        // A switch held in an engine float is on when the float is nonzero; a
        // NaN counts as zero.
        const double initial = initial_number();
        return std::make_unique<BoolParameter>(scratch, number, initial != 0.0 && !std::isnan(initial), names,
                                               texts);
      }
      case TypeCode::integer:
        return std::make_unique<IntParameter>(scratch, number, row_.int_range, initial_int(), names, texts);
      case TypeCode::hex_integer:
        return std::make_unique<HexIntParameter>(scratch, number, row_.int_range, initial_int(), row_.digits, names,
                                                 texts);
      case TypeCode::decimal_integer:
        return std::make_unique<DecimalIntParameter>(scratch, number, row_.int_range, initial_int(), row_.digits,
                                                     names, texts);
      case TypeCode::floating:
        return std::make_unique<FloatParameter>(scratch, number, row_.float_scale, initial_float(), names, texts);
      case TypeCode::decibel:
        return std::make_unique<DecibelParameter>(scratch, number, row_.float_scale, initial_float(),
                                                  row_.reference, names, texts);
      case TypeCode::ratio:
        return std::make_unique<RatioParameter>(scratch, number, initial_float(), names, texts);
      case TypeCode::choice:
        return std::make_unique<ChoiceParameter>(scratch, number, items(), row_.custom_allowed,
                                                 row_.int_range.range, initial_int(), names, texts);
      case TypeCode::text:
        return std::make_unique<TextParameter>(scratch, number, row_.capacity, initial_text(), names, texts);
      case TypeCode::curve: {
        const CurveBlock* block = read_engine_curve(row_.initial.binding, settings_, visit_.band);
        return std::make_unique<CurveParameter>(scratch, number, row_.flag, block ? *block : CurveBlock{}, names,
                                                texts);
      }
      case TypeCode::waveform_display:
      case TypeCode::linked_waveform_display: {
        auto* master = dynamic_cast<WaveformDisplayElement*>(registry_.find_parameter(row_.master_number));
        return std::make_unique<WaveformDisplayElement>(scratch, number,
                                                        row_.kind == TypeCode::linked_waveform_display,
                                                        row_.display, row_.interval, master, names, texts);
      }
      case TypeCode::column_break:
        return std::make_unique<ColumnBreakElement>(scratch, row_.line_break, row_.column_start, row_.columns);
      case TypeCode::reference:
        return std::make_unique<ReferenceElement>(scratch, number, row_.geometry.flag_a != 0,
                                                  row_.geometry.flag_b != 0, row_.geometry.width,
                                                  row_.geometry.height, row_.geometry.row_offset);
      case TypeCode::empty:
        return std::make_unique<EmptyElement>(scratch);
      case TypeCode::menu_button:
        return std::make_unique<MenuButtonParameter>(scratch, number, row_.items, names, texts);
      case TypeCode::preset_button:
        return std::make_unique<PresetButtonParameter>(scratch, number, row_.items, names, texts);
      case TypeCode::placeholder:
        return std::make_unique<PlaceholderElement>(scratch, number, row_.display.range, row_.flag);
      case TypeCode::gap:
        return std::make_unique<GapElement>(scratch, number, texts);
      case TypeCode::status_range:
      case TypeCode::status_text:
      case TypeCode::status_number:
      case TypeCode::status_flag:
        return std::make_unique<StatusElement>(scratch, number, row_.kind, texts);
      case TypeCode::message_box: {
        MessageBoxTexts box = row_.message_box != nullptr ? *row_.message_box : MessageBoxTexts{};
        box.dont_show_again = initial_number() != 0.0;
        return std::make_unique<MessageBoxElement>(scratch, number, box);
      }
      default: {
        DisplaySetup setup = row_.display;
        if (setup.per_band) setup.source_index += visit_.band;
        return std::make_unique<DisplayElement>(scratch, number, row_.kind, setup, names, texts);
      }
    }
  }

 private:
  std::unique_ptr<Parameter> build_layout(ScratchTexts& scratch, int number, const Texts& texts) {
    switch (row_.kind) {
      case TypeCode::heading:
        return std::make_unique<HeadingElement>(scratch, number, row_.level, texts);
      case TypeCode::panel:
        return std::make_unique<PanelElement>(scratch, number, texts.variants[0], row_.flag, row_.columns,
                                              row_.section_link);
      case TypeCode::scope_marker:
        return std::make_unique<ScopeMarkerElement>(scratch, number, texts.variants[0]);
      default:
        return std::make_unique<ActionButtonElement>(scratch, number, texts);
    }
  }

  std::span<const ChoiceItem> items() const {
    return row_.item_source == ItemSource::languages ? registry_.languages() : row_.items;
  }

  std::string_view text(const RowText& row_text) {
    if (row_text.banded) return registry_.format_with_int(row_text.text.data(), visit_.label + row_text.label_offset);
    if (row_text.numbered) return registry_.format_with_int(row_text.text.data(), row_text.fill_number);
    if (row_text.fill_text != nullptr) return registry_.format_with_text(row_text.text.data(), row_text.fill_text);
    return row_text.text;
  }

  double initial_number() const {
    if (row_.initial.derivation != InitialDerivation::none) {
      const auto source = read_engine_number(row_.initial.derived_source, settings_, visit_.band);
      return source ? derive_initial(row_.initial.derivation, *source) : row_.initial.number;
    }
    const EngineBinding& binding = row_.initial.binding;
    if (binding.type == BoundType::registry_int) return registry_.registry_value(binding.registry);
    if (const auto value = read_engine_number(binding, settings_, visit_.band)) return *value;
    return row_.initial.number;
  }
  std::int32_t initial_int() const { return saturating_trunc(initial_number()); }
  float initial_float() const { return static_cast<float>(initial_number()); }
  std::string_view initial_text() const {
    if (row_.initial.binding.type == BoundType::text) {
      return read_engine_text(row_.initial.binding, settings_, visit_.band);
    }
    return row_.initial.text;
  }

  ParameterRegistry& registry_;
  const EngineSettings& settings_;
  const RowVisit& visit_;
  const EntryRow& row_;
};

void set_display_scale(ParameterRegistry& registry, int number, float multiplier) {
  if (auto* entry = dynamic_cast<FloatParameter*>(registry.find_parameter(number))) {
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
      if (auto* clip = dynamic_cast<FloatParameter*>(registry.find_parameter(number))) {
        // Written as a negated comparison so that a position that is not a
        // number is caught too.
        if (!(clip->value() >= 0.0f)) clip->set_value(kClipOff);
        if (clip->value() > kClipOffThreshold) clip->set_enabled(false);
      }
      break;
    case RowRule::pty_list_from_preemphasis:
      if (auto* list = dynamic_cast<ChoiceParameter*>(registry.find_parameter(number))) {
        const auto* time = dynamic_cast<const ChoiceParameter*>(registry.find_parameter(kPreemphasisTimeNumber));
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
      auto* curve = dynamic_cast<CurveParameter*>(registry.find_parameter(number));
      const auto* base = dynamic_cast<const FloatParameter*>(registry.find_parameter(kDistortionBase));
      if (curve == nullptr || base == nullptr) break;
      // In single precision, as the clipper computes its floor.
      const float level = std::max(base->offset_value(), 0.0f) + 1.0f;
      curve->set_scale(std::log(level) * 20.0f * kLog10E);
      break;
    }
    case RowRule::post_amplifier_limit: {
      // A post gain above 0 dB cannot be kept under a 0 dB limit: the limit
      // gives way, never the gain.
      auto* gain = dynamic_cast<FloatParameter*>(registry.find_parameter(kPostAmplifier));
      if (gain == nullptr) break;
      if (gain->offset_value() > 1.0f) {
        if (auto* limit = dynamic_cast<BoolParameter*>(registry.find_parameter(kPostAmplifierLimit))) {
          limit->set_value(false);
        }
      }
      const auto* limit = dynamic_cast<BoolParameter*>(registry.find_parameter(kPostAmplifierLimit));
      const bool limited = limit != nullptr && limit->value();
      gain->set_slider_max(limited ? kLimitedPostMax : kOpenPostMax);
      break;
    }
  }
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
        if (auto* value = dynamic_cast<FloatParameter*>(&entry)) value->set_display_scale(static_cast<float>(step.arg));
        break;
      case PostOp::display_scale_inverse_of:
        if (auto* value = dynamic_cast<FloatParameter*>(&entry)) {
          const auto* divisor = dynamic_cast<const FloatParameter*>(registry.find_parameter(step.arg));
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
        if (auto* meter = dynamic_cast<DisplayElement*>(&entry)) meter->configure_overload(step.arg);
        break;
    }
  }
}

}  // namespace

void ParameterRegistry::register_rows(std::span<const EntryRow> rows, const EngineSettings& settings, int& index) {
  walk_rows(rows, conditions_, [&](const RowVisit& visit) {
    if (visit.row.row == RowKind::settings_end) {
      set_settings_count(size());
      return;
    }
    std::unique_ptr<Parameter> entry = EntryBuilder(*this, settings, visit).build();
    Parameter& added = *entry;
    add(visit.number(), std::move(entry), index);
    ++index;
    apply_post_steps(*this, added, visit.row, visit.number(), visit.band);
  });
}

void ParameterRegistry::repeat_post_steps(Parameter& entry, const RowVisit& visit) {
  apply_post_steps(*this, entry, visit.row, visit.number(), visit.band);
}

}  // namespace orvalis
