// Plain rows that describe registry entries. A group's rows are one table in
// registration order; every pass over the registry (registration, binding,
// state updates, settings files) walks the same table with walk_rows(), so the
// order is written once. A row holds no value: it names the entry's kind,
// texts and set-up, where its initial value comes from, and the steps applied
// right after it is added.
//
// Structural rows: section() sets the settings section of the rows after it;
// band_loop() .. end_loop() repeat their rows once per band (number + band,
// band-patterned texts printed with the band label); settings_end() marks where
// the entries that settings files cover end.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "params/choice_parameter.h"
#include "params/display_element.h"
#include "params/engine_binding.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/layout_elements.h"
#include "params/type_code.h"

namespace orvalis {

enum class RowKind : std::uint8_t { entry, section, loop_begin, loop_end, settings_end };

// Entries that exist only in other editions of the program; every walk skips
// them under the same condition. `host_plugin_edition` is the Winamp host;
// `vst_host_edition` rows exist only under the VST host without the Winamp one
// (an entry with texts per host is written once per host). `no_sound_card_edition`
// rows stand in for a `sound_card_edition` row where editions without sound
// cards word the same entry differently.
enum class RowCondition : std::uint8_t {
  always,
  host_plugin_edition,
  sound_card_edition,
  vst_host_edition,
  no_sound_card_edition,
};

// Rules applied after adding that later passes repeat.
// pty_list_from_preemphasis: the choice shows its `alternate_items` while the
// pre-emphasis time choice (111) stands on 75 us, its `items` otherwise.
// curve_scale_from_distortion_base: the clipper's threshold curve gets the
// scale 20 log10(1 + max(base, 0)) of the controlled-distortion base (2585).
// The Vuviviror Evazivodiv 3 time entries show the time in force, not the
// stored one: mb3_release_display (the release and hold multipliers, divided
// by the aggressiveness; an aggressiveness that is not a number divides by
// 0.01, where the display_scale_inverse_of step would show no number),
// mb3_band_attack/release/hold_display (a band's times times
// the matching multiplier). band_clip_check: a classic multiband clip position
// that is negative or not a number becomes 20 (off), and a position above
// 19.99 disables its entry.
//
// The interface blocks show band meters and alternative panels by values the
// registry holds when the rule runs: n, the Vudadud Ovevorad band count (entry
// 10569); S, the multiband selector (entry 10482; 0 the classic multiband
// compressor, else the number of Vuviviror Evazivodiv 3 bands shown); c, whether
// the classic single-band compressor (281) is active. A band rule counts the
// loop's band from 0. The vertical levels layout follows the registry's
// arrangement switches: margins A and B (7 and 3 while the margin switch is
// set, else 0) and the extra-meter switch X.
enum class RowRule : std::int32_t {
  waveform_enable_from_interval,
  post_amplifier_limit,
  pty_list_from_preemphasis,
  curve_scale_from_distortion_base,
  mb3_release_display,
  mb3_band_attack_display,
  mb3_band_release_display,
  mb3_band_hold_display,
  band_clip_check,
  shown_below_nd_band_count,      // visible when band < n
  nd_band_columns,                // column count n
  shown_with_classic_multiband,   // visible when S == 0
  shown_with_mb3,                 // visible when S != 0
  shown_below_mb3_selector,       // visible when band < S
  mb3_selector_columns,           // column count S
  shown_with_classic_singleband,  // visible when c
  shown_without_classic_singleband,
  vertical_levels_group,          // offset A (+ B with X); 5 columns with X, else 4
  vertical_levels_panel,          // offset A + B; 5 columns with X, else 4
  vertical_levels_placeholder,    // offset A with X, else A + 3
  shown_with_extra_meter,         // visible when X
  extra_meter_placeholder,        // offset B + 7, visible when X
  // The registry's column mode M (display_size; -1 in this program):
  column_mode_switch_width,       // width 50 when M >= 2, else 100
  column_mode_columns,            // column count 3 when M >= 2, else 2
};

// Where a choice's rows come from: its own table, or the registry's table of
// interface languages (built when the registry starts).
enum class ItemSource : std::uint8_t { row, languages };

enum class PostOp : std::uint8_t {
  hide, show, not_visible, internal, not_resettable, not_persisted, not_listed, disabled,
  width, height, column_offset, row_break, layout_mode, rule,
  display_scale,             // float display multiplier := arg
  display_scale_inverse_of,  // float display multiplier := 1 / max(value of entry arg, 0.01)
  margin_column_offset,         // column offset A + arg (A: margin A, see RowRule)
  double_margin_column_offset,  // column offset 2A + arg
  layout_extra, layout_flag_b,
  overload_mode,                // a dual meter's overload indicator mode (1 input, 2 output)
};

struct PostStep {
  PostOp op = PostOp::hide;
  std::int32_t arg = 0;
};

// A text of a row; `banded` texts are printf patterns filled with the band
// label of the loop they stand in ("%%" becomes "%"), plus `label_offset` for
// texts that name a neighbouring band. A `printed` text is a pattern filled
// with a fixed number or text when the entry is built, for the irregular loops
// a table writes out pass by pass.
struct RowText {
  std::string_view text{};
  bool banded = false;
  int label_offset = 0;
  bool numbered = false;             // printed with fill_number
  std::int32_t fill_number = 0;
  const char* fill_text = nullptr;   // printed with this text
  constexpr RowText() = default;
  constexpr RowText(const char* t) : text(t) {}  // NOLINT: rows are written with plain literals
};

constexpr RowText banded(const char* pattern, int label_offset = 0) {
  RowText text(pattern);
  text.banded = true;
  text.label_offset = label_offset;
  return text;
}

constexpr RowText printed(const char* pattern, std::int32_t number) {
  RowText text(pattern);
  text.numbered = true;
  text.fill_number = number;
  return text;
}

constexpr RowText printed(const char* pattern, const char* fill) {
  RowText text(pattern);
  text.fill_text = fill;
  return text;
}

struct RowTexts {
  std::array<RowText, 4> variants{};
  int count = 0;
  constexpr RowTexts() = default;
  constexpr RowTexts(std::initializer_list<RowText> list) {
    for (const RowText& text : list) {
      if (count < 4) variants[count++] = text;
    }
  }
};

// Initial values computed once from an engine value the entry is not bound
// to. legacy_flat_response: the older flat-response measure x = v^2 / 0.76^2
// of the amount v in use, 0 for v = 0, else within [0.01, 1].
enum class InitialDerivation : std::uint8_t { none, legacy_flat_response };

// Where an initial value comes from: the bound engine value (or registry
// value), a value derived from an unbound engine value, else the literal.
struct Initial {
  EngineBinding binding{};
  double number = 0.0;
  std::string_view text{};
  // Read once at registration only; the copy passes never see it.
  EngineBinding derived_source{};
  InitialDerivation derivation = InitialDerivation::none;
  constexpr Initial(EngineBinding b) : binding(b) {}  // NOLINT: a binding is the usual source
  constexpr Initial() = default;
};

constexpr Initial literal(double number) {
  Initial initial;
  initial.number = number;
  return initial;
}

constexpr Initial derived_from(EngineBinding source, InitialDerivation derivation) {
  Initial initial;
  initial.derived_source = source;
  initial.derivation = derivation;
  return initial;
}

// Kind-specific set-ups that select the value() builder.
struct Switch {};
struct DecibelScale {
  FloatScale scale;
  float reference = 0.0f;
};
struct RatioScale {};
struct TextCapacity {
  int capacity = 0;
};
struct HexDigits {
  IntRange limits;
  int digits = 0;
};
struct DecimalDigits {
  IntRange limits;
  int digits = 0;
};
struct CurveFlag {
  bool flag = false;
};

struct EntryRow {
  RowKind row = RowKind::entry;
  RowCondition condition = RowCondition::always;
  TypeCode kind = TypeCode::base;
  std::int32_t number = -1;
  RowText key{};
  RowText name{};  // settings name; for a section row, the section
  RowTexts texts{};

  FloatScale float_scale{};
  float reference = 0.0f;
  IntRange int_range{};
  int digits = 0;
  std::span<const ChoiceItem> items{};
  std::span<const ChoiceItem> alternate_items{};  // the table a rule may switch to
  ItemSource item_source = ItemSource::row;
  bool custom_allowed = false;
  int capacity = 0;
  bool flag = false;  // curve flag; panels: collapsible
  // Layout elements: heading level, column counts, reference geometry.
  int level = 0;
  bool line_break = false;
  bool column_start = false;
  int columns = 0;
  int section_link = -1;
  LayoutAttributes geometry{};
  DisplaySetup display{};
  float interval = 0.0f;
  std::int32_t master_number = -1;
  // Message boxes: title, body, size and flags; the initial value is the
  // don't-show state.
  const MessageBoxTexts* message_box = nullptr;
  // Entries without a settings name normally carry no section either; these
  // keep the section in force (interface entries of section "Common").
  bool keeps_section = false;

  Initial initial{};
  // Loops: passes and the label of band 0 (what band patterns print).
  int loop_count = 0;
  int loop_first_label = 1;

  // Inside a loop, the row exists only for the band labels in
  // [band_first, band_last]; 0 .. 0 means every band.
  int band_first = 0;
  int band_last = 0;

  std::array<PostStep, 8> post{};
  int post_count = 0;

  constexpr EntryRow then(PostOp op, std::int32_t arg = 0) const {
    EntryRow copy = *this;
    copy.post[copy.post_count++] = PostStep{op, arg};
    return copy;
  }
  constexpr EntryRow hidden() const { return then(PostOp::hide); }
  // Made visible again after adding (a no-op on a new entry, kept because the
  // later passes repeat the step).
  constexpr EntryRow shown() const { return then(PostOp::show); }
  // Not shown, but still translated (hidden() clears both).
  constexpr EntryRow not_visible() const { return then(PostOp::not_visible); }
  constexpr EntryRow internal() const { return then(PostOp::internal); }
  constexpr EntryRow not_resettable() const { return then(PostOp::not_resettable); }
  constexpr EntryRow not_persisted() const { return then(PostOp::not_persisted); }
  constexpr EntryRow disabled() const { return then(PostOp::disabled); }
  constexpr EntryRow width(int w) const { return then(PostOp::width, w); }
  constexpr EntryRow height(int h) const { return then(PostOp::height, h); }
  constexpr EntryRow column_offset(int x) const { return then(PostOp::column_offset, x); }
  constexpr EntryRow row_break(bool b) const { return then(PostOp::row_break, b ? 1 : 0); }
  constexpr EntryRow layout_mode(int m) const { return then(PostOp::layout_mode, m); }
  constexpr EntryRow rule(RowRule r) const { return then(PostOp::rule, static_cast<std::int32_t>(r)); }
  constexpr EntryRow margin_offset(int plus = 0) const { return then(PostOp::margin_column_offset, plus); }
  constexpr EntryRow double_margin_offset(int plus) const { return then(PostOp::double_margin_column_offset, plus); }
  constexpr EntryRow layout_extra(int x) const { return then(PostOp::layout_extra, x); }
  constexpr EntryRow layout_flag_b() const { return then(PostOp::layout_flag_b, 1); }
  constexpr EntryRow overload_mode(int mode) const { return then(PostOp::overload_mode, mode); }
  constexpr EntryRow with_section() const {
    EntryRow copy = *this;
    copy.keeps_section = true;
    return copy;
  }
  constexpr EntryRow only_bands(int first_label, int last_label) const {
    EntryRow copy = *this;
    copy.band_first = first_label;
    copy.band_last = last_label;
    return copy;
  }
  constexpr EntryRow display_scale(std::int32_t multiplier) const { return then(PostOp::display_scale, multiplier); }
  // Shows the value divided by the value (plus offset) of float entry `number`,
  // which is registered earlier; a divisor below 0.01 counts as 0.01.
  constexpr EntryRow display_scale_inverse_of(std::int32_t number) const {
    return then(PostOp::display_scale_inverse_of, number);
  }
  constexpr EntryRow only_in(RowCondition c) const {
    EntryRow copy = *this;
    copy.condition = c;
    return copy;
  }
};

}  // namespace orvalis

