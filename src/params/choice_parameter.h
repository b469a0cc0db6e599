// One row of a fixed table. Settings files hold the row's settings text, which
// may differ from the text shown; the key is what presets and the web
// interface select by. Tables are static data owned by their definitions.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "params/parameter.h"

namespace orvalis {

struct ChoiceItem {
  std::int32_t key = 0;  // kCustomKey is reserved for the custom entry
  const char* settings_text = "";
  const char* display_text = "";
};

inline constexpr std::int32_t kCustomKey = -9999;

class ChoiceParameter : public Parameter {
 public:
  static constexpr ValueClass kValueClass = ValueClass::choice;
  ValueClass value_class() const final { return kValueClass; }
  ChoiceParameter(ScratchTexts& scratch, int number, std::span<const ChoiceItem> items, bool custom_allowed,
                  std::int32_t range, std::int32_t initial_key, const EntryNames& names, const Texts& texts);

  void reset() override;
  const char* value_to_text(int j) override;
  void set_from_text(int j, std::string_view text) override;
  float normalized_value(int j) const override;
  void set_normalized_value(int j, float x) override;
  const char* value_text() override;
  const char* display_text(int i) override;

  virtual void select_key(std::int32_t key);
  // Selects the row at `index` of the shown list (the web interface's option
  // values); marks a change only when the index differs. A custom value stays
  // listed: `index` equal to the item count selects it again. The caller keeps
  // `index` within the list.
  void select_index(int index);
  std::int32_t selected_key() const;
  // Index of the selected row; -1 when none, the item count or more while the
  // custom entry is selected.
  int selected_index() const { return selected_; }
  bool is_custom() const;
  // Whether a text that names no row is kept as the custom entry.
  bool allows_custom() const { return custom_allowed_; }
  // The row whose settings text is exactly `text` (the last such row), or -1.
  int row_named(std::string_view text) const;
  std::string_view custom_text() const { return custom_text_.data(); }
  std::span<const ChoiceItem> items() const { return items_; }
  // Shows another table with the same keys in the same positions (a list in
  // another naming), so the selection stays valid.
  void set_items(std::span<const ChoiceItem> items) { items_ = items; }
  std::int32_t default_key() const { return default_key_; }

 protected:
  // The row in force: the selection clamped to the table, nullptr with no rows
  // or while the custom entry is in force.
  const ChoiceItem* effective_item() const;
  const char* effective_display_text() const;

 private:
  std::span<const ChoiceItem> items_;
  std::int32_t range_;
  std::int32_t default_key_;
  int selected_ = -1;
  FixedText custom_text_{};
  bool custom_selected_ = false;
  bool custom_allowed_;
};

// A button of the top bar with a drop-down list (registered without rows).
class MenuButtonParameter : public ChoiceParameter {
 public:
  MenuButtonParameter(ScratchTexts& scratch, int number, std::span<const ChoiceItem> items, const EntryNames& names,
                      const Texts& texts);
};

// The preset button: shows the selected row, never a custom entry.
class PresetButtonParameter : public MenuButtonParameter {
 public:
  PresetButtonParameter(ScratchTexts& scratch, int number, std::span<const ChoiceItem> items,
                        const EntryNames& names, const Texts& texts);
  const char* display_text(int i) override;
};

}  // namespace orvalis
