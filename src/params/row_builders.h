// The named builders that tables are written with.
#pragma once

#include "params/entry_row.h"

namespace orvalis {

namespace row_detail {

constexpr EntryRow named(TypeCode kind, std::int32_t number, RowText key, RowText name, RowTexts texts,
                         Initial initial) {
  EntryRow row;
  row.kind = kind;
  row.number = number;
  row.key = key;
  row.name = name;
  row.texts = texts;
  row.initial = initial;
  return row;
}

constexpr EntryRow integer(TypeCode kind, std::int32_t number, RowText key, RowText name, RowTexts texts,
                           IntRange limits, int digits, Initial initial) {
  EntryRow row = named(kind, number, key, name, texts, initial);
  row.int_range = limits;
  row.digits = digits;
  return row;
}

constexpr EntryRow floating(TypeCode kind, std::int32_t number, RowText key, RowText name, RowTexts texts,
                            FloatScale scale, float reference, Initial initial) {
  EntryRow row = named(kind, number, key, name, texts, initial);
  row.float_scale = scale;
  row.reference = reference;
  return row;
}

}  // namespace row_detail

constexpr EntryRow section(const char* name) {
  EntryRow row;
  row.row = RowKind::section;
  row.name = RowText(name);
  return row;
}

constexpr EntryRow band_loop(int count, int first_label = 1) {
  EntryRow row;
  row.row = RowKind::loop_begin;
  row.loop_count = count;
  row.loop_first_label = first_label;
  return row;
}

constexpr EntryRow end_loop() {
  EntryRow row;
  row.row = RowKind::loop_end;
  return row;
}

constexpr EntryRow settings_end() {
  EntryRow row;
  row.row = RowKind::settings_end;
  return row;
}

constexpr EntryRow value(std::int32_t number, RowText key, RowText name, RowTexts texts, Switch, Initial initial) {
  return row_detail::named(TypeCode::boolean, number, key, name, texts, initial);
}

constexpr EntryRow value(std::int32_t number, RowText key, RowText name, RowTexts texts, IntRange limits,
                         Initial initial) {
  return row_detail::integer(TypeCode::integer, number, key, name, texts, limits, 0, initial);
}

constexpr EntryRow value(std::int32_t number, RowText key, RowText name, RowTexts texts, HexDigits shape,
                         Initial initial) {
  return row_detail::integer(TypeCode::hex_integer, number, key, name, texts, shape.limits, shape.digits, initial);
}

constexpr EntryRow value(std::int32_t number, RowText key, RowText name, RowTexts texts, DecimalDigits shape,
                         Initial initial) {
  return row_detail::integer(TypeCode::decimal_integer, number, key, name, texts, shape.limits, shape.digits,
                             initial);
}

constexpr EntryRow value(std::int32_t number, RowText key, RowText name, RowTexts texts, FloatScale scale,
                         Initial initial) {
  return row_detail::floating(TypeCode::floating, number, key, name, texts, scale, 0.0f, initial);
}

constexpr EntryRow value(std::int32_t number, RowText key, RowText name, RowTexts texts, DecibelScale shape,
                         Initial initial) {
  return row_detail::floating(TypeCode::decibel, number, key, name, texts, shape.scale, shape.reference, initial);
}

constexpr EntryRow value(std::int32_t number, RowText key, RowText name, RowTexts texts, RatioScale,
                         Initial initial) {
  return row_detail::floating(TypeCode::ratio, number, key, name, texts, RatioParameter::kScale, 0.0f, initial);
}

constexpr EntryRow value(std::int32_t number, RowText key, RowText name, RowTexts texts, TextCapacity shape,
                         Initial initial) {
  EntryRow row = row_detail::named(TypeCode::text, number, key, name, texts, initial);
  row.capacity = shape.capacity;
  return row;
}

constexpr EntryRow value(std::int32_t number, RowText key, RowText name, RowTexts texts, CurveFlag shape,
                         Initial initial) {
  EntryRow row = row_detail::named(TypeCode::curve, number, key, name, texts, initial);
  row.flag = shape.flag;
  return row;
}

constexpr EntryRow choice(std::int32_t number, RowText key, RowText name, RowTexts texts,
                          std::span<const ChoiceItem> items, std::int32_t range, Initial initial_key,
                          bool custom_allowed = false) {
  EntryRow row = row_detail::named(TypeCode::choice, number, key, name, texts, initial_key);
  row.items = items;
  row.int_range = IntRange{0, 0, range};
  row.custom_allowed = custom_allowed;
  return row;
}

// A choice over the registry's interface-language table (row 0 the built-in
// texts, then one row per language file).
constexpr EntryRow language_choice(std::int32_t number, RowText key, RowText name, RowTexts texts,
                                   std::int32_t range, Initial initial_key, bool custom_allowed) {
  EntryRow row = choice(number, key, name, texts, {}, range, initial_key, custom_allowed);
  row.item_source = ItemSource::languages;
  return row;
}

constexpr EntryRow heading(std::int32_t number, int level, RowTexts texts) {
  EntryRow row = row_detail::named(TypeCode::heading, number, {}, {}, texts, {});
  row.level = level;
  return row;
}

constexpr EntryRow panel(std::int32_t number, RowText title, int columns, int section_link = -1,
                         bool collapsible = true) {
  EntryRow row = row_detail::named(TypeCode::panel, number, {}, {}, {title}, {});
  row.columns = columns;
  row.section_link = section_link;
  row.flag = collapsible;
  return row;
}

constexpr EntryRow column_break(bool line_break, bool column_start, int columns) {
  EntryRow row = row_detail::named(TypeCode::column_break, -1, {}, {}, {}, {});
  row.line_break = line_break;
  row.column_start = column_start;
  row.columns = columns;
  return row;
}

// Shows entry `shown_number` again; plain references use -1 for the geometry.
constexpr EntryRow reference(std::int32_t shown_number, bool flag_a = false, bool flag_b = false, int width = -1,
                             int height = -1, int row_offset = -1) {
  EntryRow row = row_detail::named(TypeCode::reference, shown_number, {}, {}, {}, {});
  row.geometry.flag_a = flag_a ? 1 : 0;
  row.geometry.flag_b = flag_b ? 1 : 0;
  row.geometry.width = width;
  row.geometry.height = height;
  row.geometry.row_offset = row_offset;
  return row;
}

constexpr EntryRow marker(std::int32_t number, const char* text) {
  return row_detail::named(TypeCode::scope_marker, number, {}, {}, {RowText(text)}, {});
}

// The three forms of a column break: a new column sized for `count` columns, a
// new row of widgets, a new row after an empty space.
constexpr EntryRow columns(int count) { return column_break(false, true, count); }
constexpr EntryRow line_break() { return column_break(true, false, 0); }
constexpr EntryRow spaced_line_break() { return column_break(false, false, 0); }

// Meters over the engine level histories kept for the meter's own number (a
// dual meter shows the pair kept under that number). `scale` is the dual
// meter's dB range or the level meter's scale word; `code` the display code.
constexpr EntryRow level_meter(std::int32_t number, float scale, bool flag_a, bool flag_b, std::int32_t code) {
  EntryRow row = row_detail::named(TypeCode::level_meter, number, {}, {}, {}, {});
  row.display = DisplaySetup{DisplaySource::level_history, number, -1, scale, code,
                             static_cast<std::uint8_t>(flag_a), static_cast<std::uint8_t>(flag_b), {}};
  return row;
}
constexpr EntryRow dual_meter(std::int32_t number, float range, bool flag_a, bool flag_b, std::int32_t code) {
  EntryRow row = level_meter(number, range, flag_a, flag_b, code);
  row.kind = TypeCode::dual_meter;
  row.display.second_index = number;
  return row;
}

// A display of an engine object that holds no value (azimuth, graphs).
constexpr EntryRow display_element(std::int32_t number, TypeCode kind, DisplaySetup setup) {
  EntryRow row = row_detail::named(kind, number, {}, {}, {}, {});
  row.display = setup;
  return row;
}

constexpr EntryRow empty_element() { return row_detail::named(TypeCode::empty, -1, {}, {}, {}, {}); }

constexpr EntryRow action_button(std::int32_t number, RowTexts texts) {
  return row_detail::named(TypeCode::action_button, number, {}, {}, texts, {});
}

// A display that watches an engine object; one empty display text.
constexpr EntryRow display(std::int32_t number, TypeCode kind, DisplaySetup setup) {
  EntryRow row = row_detail::named(kind, number, {}, {}, {""}, {});
  row.display = setup;
  return row;
}

// A waveform display over an engine sample ring; `master_number` names an
// earlier display whose time scale it follows (-1: none).
constexpr EntryRow waveform(std::int32_t number, RowText key, RowText name, RowTexts texts, DisplaySetup setup,
                            float interval, std::int32_t master_number = -1) {
  EntryRow row = row_detail::named(TypeCode::waveform_display, number, key, name, texts, {});
  row.display = setup;
  row.interval = interval;
  row.master_number = master_number;
  return row;
}

// A meter, graph or curve display watching an engine object; `master_number`
// names the display whose change state it repeats (-1: none).
constexpr EntryRow display(TypeCode kind, std::int32_t number, DisplaySetup setup,
                           std::int32_t master_number = -1) {
  EntryRow row = row_detail::named(kind, number, {}, {}, {}, {});
  row.display = setup;
  row.master_number = master_number;
  return row;
}

// Interface elements.

// A sized reference: drawn at 100 x 100 with both layout flags or flag a only.
constexpr EntryRow sized_reference(std::int32_t shown_number, bool flag_b) {
  return reference(shown_number, true, flag_b, 100, 100, 0);
}

// A top-bar button with a drop-down list. `items` may point at a table while
// listing none of it (a span of length 0): the buttons list no items.
constexpr EntryRow menu_button(std::int32_t number, RowText name, RowTexts texts,
                               std::span<const ChoiceItem> items = {}) {
  EntryRow row = row_detail::named(TypeCode::menu_button, number, {}, name, texts, {});
  row.items = items;
  return row;
}

constexpr EntryRow preset_button(std::int32_t number, RowText name, RowTexts texts,
                                 std::span<const ChoiceItem> items = {}) {
  EntryRow row = menu_button(number, name, texts, items);
  row.kind = TypeCode::preset_button;
  return row;
}

constexpr EntryRow placeholder(std::int32_t number, float range, bool flag) {
  EntryRow row = row_detail::named(TypeCode::placeholder, number, {}, {}, {""}, {});
  row.display.range = range;
  row.flag = flag;
  return row;
}

constexpr EntryRow gap(std::int32_t number) {
  return row_detail::named(TypeCode::gap, number, {}, {}, {""}, {});
}

// A status-bar field (status_range, status_text, status_number, status_flag)
// showing `text` unfilled.
constexpr EntryRow status_field(std::int32_t number, TypeCode kind, const char* text) {
  return row_detail::named(kind, number, {}, {}, {RowText(text)}, {});
}

// A message box; `dont_show` is the switch whose value starts its don't-show
// state (literal(0) for a box without one).
constexpr EntryRow message_box(std::int32_t number, const MessageBoxTexts& box, Initial dont_show) {
  EntryRow row = row_detail::named(TypeCode::message_box, number, {}, {}, {}, dont_show);
  row.message_box = &box;
  return row;
}

}  // namespace orvalis
