/*
 * Keeps a selection in a fixed table of rows, made by key, index or settings text, plus an
 * optional custom text outside the table. selected_ is stored raw and may lie outside the table,
 * so code that needs the row in force goes through effective_item or is_custom, which clamp it.
 * Only set_from_text turns custom_selected_ on, and while it is on the position after the last row
 * stands for the custom text.
 */
#include "params/choice_parameter.h"

#include <algorithm>

#include "params/number_text.h"
#include "params/text_format.h"

namespace orvalis {

namespace {

// The custom text keeps 128 characters; settings texts are written with 127.
constexpr std::size_t kSettingsTextSize = kTextSize - 1;

}  // namespace

ChoiceParameter::ChoiceParameter(ScratchTexts& scratch, int number, std::span<const ChoiceItem> items,
                                 bool custom_allowed, std::int32_t range, std::int32_t initial_key,
                                 const EntryNames& names, const Texts& texts)
    : Parameter(scratch, number, names, texts),
      items_(items),
      range_(range),
      default_key_(initial_key),
      custom_allowed_(custom_allowed) {
  set_type(TypeCode::choice, true);
  select_key(initial_key);
}

// With 3 rows, a selection of -1 gives row 0. With the custom entry listed, 4 is clamped to 3, one
// past the last row, hence nullptr.
const ChoiceItem* ChoiceParameter::effective_item() const {
  const int count = static_cast<int>(items_.size());
  const int last = custom_selected_ ? count : count - 1;
  if (last < 0) return nullptr;
  const int index = std::clamp(selected_, 0, last);
  if (index >= count) return nullptr;  // the custom entry
  return &items_[index];
}

bool ChoiceParameter::is_custom() const {
  return custom_selected_ && std::clamp(selected_, 0, static_cast<int>(items_.size())) ==
                                 static_cast<int>(items_.size());
}

const char* ChoiceParameter::effective_display_text() const {
  if (is_custom()) return custom_text_.data();
  const ChoiceItem* item = effective_item();
  return item != nullptr ? item->display_text : "";
}

// The custom key returns to a custom text only while one is still listed; any other key takes it
// off the list. A key without a row leaves selected_ at -1 and marks no change, and reads then
// fall back to the first row. If several rows share the key, the last one wins.
void ChoiceParameter::select_key(std::int32_t key) {
  if (custom_selected_ && key == kCustomKey) {
    selected_ = static_cast<int>(items_.size());
    mark_value_changed();
    return;
  }
  custom_selected_ = false;
  selected_ = -1;
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    if (items_[i].key == key) selected_ = i;
  }
  // A matching row marks a change even when it was already selected.
  if (selected_ >= 0) mark_value_changed();
}

void ChoiceParameter::select_index(int index) {
  if (index == selected_) return;
  selected_ = index;
  mark_value_changed();
}

std::int32_t ChoiceParameter::selected_key() const {
  if (is_custom()) return kCustomKey;
  const ChoiceItem* item = effective_item();
  return item != nullptr ? item->key : 0;
}

void ChoiceParameter::reset() {
  if (resettable) select_key(default_key_);
}

int ChoiceParameter::row_named(std::string_view text) const {
  int match = -1;
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    if (text == items_[i].settings_text) match = i;
  }
  return match;
}

void ChoiceParameter::set_from_text(int /*j*/, std::string_view text) {
  const int match = row_named(text);
  if (match >= 0) {
    custom_selected_ = false;
    if (match != selected_) {
      selected_ = match;
      mark_value_changed();
    }
    return;
  }
  if (custom_allowed_) {
    copy_text(custom_text_.data(), custom_text_.size(), text);
    custom_selected_ = true;
    // One beyond the custom entry's own position; the clamps in effective_item and is_custom bring
    // it back to the item count.
    selected_ = static_cast<int>(items_.size()) + 1;
    mark_value_changed();
    return;
  }
  // selected_ is left alone, so a text that names no row keeps the current row in force.
  custom_selected_ = false;
}

const char* ChoiceParameter::value_to_text(int /*j*/) {
  const ChoiceItem* item = effective_item();
  const char* text = is_custom() ? custom_text_.data() : (item != nullptr ? item->settings_text : "");
  copy_text(value_scratch(), kSettingsTextSize, text);
  return value_scratch();
}

const char* ChoiceParameter::value_text() { return is_custom() ? "---" : effective_display_text(); }

const char* ChoiceParameter::display_text(int i) {
  if (!is_shown_variant(i)) return nullptr;
  format_text(display_scratch(), kTextSize, shown_variant(i), effective_display_text());
  return display_scratch();
}

float ChoiceParameter::normalized_value(int /*j*/) const {
  if (range_ == 0) return 0.0f;  // the menu buttons have no rows and no range
  return static_cast<float>(selected_key()) / static_cast<float>(range_);
}

void ChoiceParameter::set_normalized_value(int /*j*/, float x) {
  // The 0.125 makes up for float rounding before the truncation. With range 10, key 7 is read out
  // as a float just below 0.7; times 10 that is just under 7, and adding 0.125 lets it truncate to
  // 7 instead of 6. This is not rounding to nearest: 0.68 gives 6.925 and so key 6.
  select_key(saturating_trunc(static_cast<double>(range_) * x + 0.125));
}

MenuButtonParameter::MenuButtonParameter(ScratchTexts& scratch, int number, std::span<const ChoiceItem> items,
                                         const EntryNames& names, const Texts& texts)
    : ChoiceParameter(scratch, number, items, false, 0, 0, names, texts) {
  // Runs after the base constructor has set the plain choice type, so this later call names the
  // button's own type.
  set_type(TypeCode::menu_button, true);
}

PresetButtonParameter::PresetButtonParameter(ScratchTexts& scratch, int number, std::span<const ChoiceItem> items,
                                             const EntryNames& names, const Texts& texts)
    : MenuButtonParameter(scratch, number, items, names, texts) {
  set_type(TypeCode::preset_button, true);
}

const char* PresetButtonParameter::display_text(int i) {
  if (!is_shown_variant(i)) return nullptr;
  const ChoiceItem* item = effective_item();
  format_text(display_scratch(), kTextSize, shown_variant(i), item != nullptr ? item->display_text : "");
  return display_scratch();
}

}  // namespace orvalis
