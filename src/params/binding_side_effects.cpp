#include "params/binding_side_effects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/curve_parameter.h"
#include "params/entry_cast.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/layout_elements.h"
#include "params/parameter_registry.h"
#include "params/settings_hold.h"
#include "params/step_touches.h"

namespace orvalis {

namespace {

// The language choice of the configuration page.
constexpr int kLanguage = 2607;

// The noise gate's overall level and its seven band levels (bands 1..7 are
// entries 218..224 and slots 1..7 of the thresholds).
constexpr int kNoiseGateLevel = 13;
constexpr int kFirstNoiseGateBand = 218;
constexpr int kNoiseGateBands = 7;
// 16-bit full scale / 100, and the share of it one band's detector sees.
constexpr float kNoiseGateScale = 327.68f;
constexpr float kNoiseGateBandShare = 0.125f;
// Below this a band's gate would never open on any signal.
constexpr float kNoiseGateLeast = 0.1f;

// The clipper's controlled-distortion base level and its threshold curve,
// whose floor follows the base level.
constexpr int kDistortionBase = 2585;
constexpr int kClipperCurve = 2520;
constexpr float kLog10E = 0.4342944622f;

// Entries that stand for nothing in this edition: their value is always zero
// and no interface shows them or keeps them in a file.
constexpr std::array<int, 3> kAlwaysZero{26, 2732, 1866};
// The interface layout's band counters; more than nine bands are never laid out.
constexpr std::array<int, 2> kLayoutCounters{10569, 10483};
constexpr int kMostLaidOutBands = 9;

// Message boxes and the don't-show switch an answer goes to. Boxes that are
// not listed (the calibration and remote-interface notices) have no switch.
struct BoxSwitch {
  int box;
  int dont_show_switch;
};
constexpr std::array<BoxSwitch, 9> kBoxSwitches{{
    {10431, 417},   // performance warning
    {10429, 497},   // FM processing warning
    {10430, 496},   // low-latency quality warning
    {10428, 541},   // FM synchronisation warning
    {10432, 498},   // BS412 information
    {10520, 2162},  // composite clipper
    {10501, 1883},  // band-count question of the multiband compressor
    {10597, 2454},  // band-count question of the natural-dynamics section
    {10609, 2591},  // close warning
}};

// The classic multiband compressor's link switches and the first of their ten
// band speeds; its band loop ends with the last band's clip entry.
constexpr int kClassicBands = 10;
constexpr int kLastClassicBandClip = 74;
constexpr int kAttackLink = 88;
constexpr int kFirstAttackSpeed = 45;
constexpr int kDecayLink = 89;
constexpr int kFirstDecaySpeed = 55;
// The change view kept for rules of the walks; interfaces use the others.
constexpr int kRuleView = 9;

template <std::size_t N>
bool listed(const std::array<int, N>& numbers, int number) {
  return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

// Entry to engine only. The name is the language file's, without extension;
// an empty name loads the built-in texts.
void reload_language_if_changed(ParameterRegistry& registry, const Parameter& entry, EngineSettings& settings,
                                std::int32_t before) {
  const auto* choice = entry_cast<const ChoiceParameter>(&entry);
  if (choice == nullptr) return;
  const std::int32_t key = choice->selected_key();
  if (key == before) return;
  std::string_view name;
  if (key == kCustomKey) {
    name = choice->custom_text();
  } else if (key > 0 && key < registry.language_count()) {
    const char* text = registry.languages()[static_cast<std::size_t>(key)].display_text;
    name = text != nullptr ? text : "";
  }
  settings.derived.interface_language = key;
  registry.load_language(settings.derived.language_folder, name);
}

// The entry's value as the stages read it: held within its bound by the
// settings hold. `absent` where the entry is not a float of the rows.
float held_float_value_of(ParameterRegistry& registry, int number, float absent) {
  const int index = registry.index_of(number);
  const auto* entry = entry_cast<const FloatParameter>(registry.find_parameter(number));
  const auto& visits = registry.kept_walk().visits;
  if (entry == nullptr || index < 0 || static_cast<std::size_t>(index) >= visits.size()) return absent;
  const std::optional<HeldBound> bound = held_bound(*entry, *visits[static_cast<std::size_t>(index)].row);
  if (!bound) return entry->offset_value();
  return static_cast<float>(held_value(entry->offset_value(), *bound));
}

// From the levels as the stages read them, so that a stored level beyond its
// bound gives the threshold of the held one.
void write_noise_gate_threshold(ParameterRegistry& registry, const Parameter& entry, const RowVisit& visit,
                                EngineSettings& settings, int band) {
  const auto* level = entry_cast<const FloatParameter>(&entry);
  if (level == nullptr) return;
  const float total = held_float_value_of(registry, kNoiseGateLevel, 0.0f);
  const std::optional<HeldBound> bound = held_bound(entry, visit.row);
  const float band_level =
      bound ? static_cast<float>(held_value(level->offset_value(), *bound)) : level->offset_value();
  settings.noise_gate.derived.band_level[band] = noise_gate_band_threshold(total, band_level);
}

void clear_unused_entry(Parameter& entry) {
  if (auto* flag = entry_cast<BoolParameter>(&entry)) flag->set_value(false);
  if (auto* real = entry_cast<FloatParameter>(&entry)) real->set_value(0.0f);
  entry.set_visible(false);
  entry.persisted = false;
}

void limit_layout_counter(Parameter& entry) {
  if (auto* counter = entry_cast<IntParameter>(&entry)) {
    counter->set_value(std::min(counter->value(), kMostLaidOutBands));
  }
}

const BoxSwitch* switch_of_box(int number) {
  for (const BoxSwitch& pair : kBoxSwitches) {
    if (pair.box == number) return &pair;
  }
  return nullptr;
}

void copy_message_box(ParameterRegistry& registry, MessageBoxElement& box, const RowVisit& visit,
                      EngineSettings& settings, bool to_engine, CopyStepState& state) {
  const BoxSwitch* pair = switch_of_box(visit.number());
  if (!to_engine) {
    const std::optional<double> engine = read_engine_number(visit.row.initial.binding, settings, visit.band);
    box.set_dont_show_again(pair != nullptr && engine && *engine != 0.0);
    return;
  }
  // An answer is handed on once; the switch belongs to the configuration
  // group, already copied in this walk, so it reaches the engine next time.
  if (!box.take_answered() || pair == nullptr) return;
  if (auto* flag = entry_cast<BoolParameter>(registry.find_parameter(pair->dont_show_switch))) {
    if (flag->value() != box.dont_show_again()) state.switch_left_behind = true;
    flag->set_value(box.dont_show_again());
  }
}

// With the link on, a speed changed in one band goes to all ten (the last
// changed band wins). A link switched on in the same change propagates
// nothing yet, so switching it on never overwrites the bands by itself.
void propagate_link(ParameterRegistry& registry, int link_number, int first_speed) {
  auto* link = entry_cast<BoolParameter>(registry.find_parameter(link_number));
  if (link == nullptr || !link->is_active()) return;
  float speed = -1.0f;
  bool changed = false;
  for (int band = 0; band < kClassicBands; ++band) {
    auto* entry = entry_cast<FloatParameter>(registry.find_parameter(first_speed + band));
    if (entry != nullptr && entry->take_changed(kRuleView, 0.0)) {
      speed = entry->value();
      changed = true;
    }
  }
  if (!changed || link->take_changed(kRuleView, 0.0)) return;
  for (int band = 0; band < kClassicBands; ++band) {
    if (auto* entry = entry_cast<FloatParameter>(registry.find_parameter(first_speed + band))) {
      entry->set_value(speed);
    }
  }
}

// What propagate_linked_speeds reads and changes: the speeds, and the link
// switches whose change flags it takes.
void add_linked_speed_touches(StepTouches& touches) {
  for (const int link : {kAttackLink, kDecayLink}) touches.write(link);
  for (int band = 0; band < kClassicBands; ++band) {
    touches.write(kFirstAttackSpeed + band);
    touches.write(kFirstDecaySpeed + band);
  }
}

}  // namespace

float noise_gate_band_threshold(float total_level, float band_level) {
  // A product that is not a number gets the floor as well.
  const float level = kNoiseGateScale * total_level * band_level * kNoiseGateBandShare;
  return level > kNoiseGateLeast ? level : kNoiseGateLeast;
}

float distortion_curve_floor_db(float base_level) {
  const float base = base_level > 0.0f ? base_level : 0.0f;
  return std::log(base + 1.0f) * 20.0f * kLog10E;
}

float distortion_curve_floor_db(ParameterRegistry& registry) {
  // From the base as the clipper reads it: a stored base beyond its slider
  // gives the floor of the slider's end, as it gives that end's sound.
  return distortion_curve_floor_db(held_float_value_of(registry, kDistortionBase, 0.0f));
}

// The engine block's floor is set before the curve's own copy: going to the
// engine that copy then writes the entry's block over it, so a new floor
// reaches the engine one copy later, with the entry's raised revision.
void set_engine_curve_floor(ParameterRegistry& registry, const RowVisit& visit, EngineSettings& settings) {
  const EngineBinding& binding = visit.row.initial.binding;
  if (binding.type != BoundType::curve || binding.curve == nullptr) return;
  CurveBlock* block = binding.curve(settings, visit.band);
  if (block == nullptr || registry.find_parameter(kDistortionBase) == nullptr) return;
  set_curve_block_scale(*block, distortion_curve_floor_db(registry));
}

void add_copy_side_effect_touches(int number, StepTouches& touches) {
  if (number == kLanguage) touches.whole_registry = true;
  if (number == kClipperCurve) touches.read(kDistortionBase);
  if (number >= kFirstNoiseGateBand && number < kFirstNoiseGateBand + kNoiseGateBands) touches.read(kNoiseGateLevel);
  if (number == kLastClassicBandClip) add_linked_speed_touches(touches);
  if (const BoxSwitch* pair = switch_of_box(number)) touches.write(pair->dont_show_switch);
}

void propagate_linked_speeds(ParameterRegistry& registry) {
  propagate_link(registry, kAttackLink, kFirstAttackSpeed);
  propagate_link(registry, kDecayLink, kFirstDecaySpeed);
}

void before_entry_copy(ParameterRegistry& registry, Parameter& /*entry*/, const RowVisit& visit,
                       EngineSettings& settings, bool to_engine, CopyStepState& state) {
  const int number = visit.number();
  if (number == kLanguage && to_engine) state.language_before = settings.LANGUAGE;
  if (number == kClipperCurve) set_engine_curve_floor(registry, visit, settings);
}

void after_entry_copy(ParameterRegistry& registry, Parameter& entry, const RowVisit& visit,
                      EngineSettings& settings, bool to_engine, CopyStepState& state) {
  const int number = visit.number();
  if (number == kLanguage && to_engine) reload_language_if_changed(registry, entry, settings, state.language_before);
  if (number >= kFirstNoiseGateBand && number < kFirstNoiseGateBand + kNoiseGateBands) {
    write_noise_gate_threshold(registry, entry, visit, settings, number - kFirstNoiseGateBand + 1);
  }
  if (!to_engine && listed(kAlwaysZero, number)) clear_unused_entry(entry);
  if (!to_engine && listed(kLayoutCounters, number)) limit_layout_counter(entry);
  if (number == kLastClassicBandClip) {
    // Right after the band loop: the linked speeds reach the engine next copy.
    propagate_linked_speeds(registry);
  }
  // Only message boxes carry their type code (checked first: this runs for
  // every entry of every copy).
  if (entry.type_code() != TypeCode::message_box) return;
  if (auto* box = dynamic_cast<MessageBoxElement*>(&entry)) {
    copy_message_box(registry, *box, visit, settings, to_engine, state);
  }
}

}  // namespace orvalis
