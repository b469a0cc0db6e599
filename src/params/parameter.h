// Base of every registry entry: settings values, layout elements and displays.
//
// An entry has a fixed number (-1 for entries without identity), a type code,
// flags, up to four display variants ("label|format"), the section and name of
// its value in a settings file, a key of at most eight characters (keys repeat),
// per-view change flags and layout attributes. Values cross the boundary only
// as text: value_to_text() for settings files, set_from_text() from files and
// presets. Entries never own processing values; the engine settings do.
//
// Texts returned by display_text() and value_to_text() live in the registry's
// two shared scratch texts and stay valid until the next call of the same
// operation on any entry of that registry. One thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "params/type_code.h"

namespace orvalis {

inline constexpr int kViewCount = 10;      // view 2 is the web interface
inline constexpr int kTextSize = 129;      // every fixed text field, terminator included
inline constexpr int kMaxVariants = 4;
inline constexpr int kKeyLength = 8;

using FixedText = std::array<char, kTextSize>;

// Room for the entries' texts: each copy takes its length and a terminator,
// cut one after another from blocks that last as long as the arena. Thousands
// of entries are built at every start, most with one or two short texts: fixed
// fields of 129 characters per text made the entries ten times larger.
class TextArena {
 public:
  TextArena() = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  // A copy of `text` (with terminator) in room of `bytes` bytes, bytes > text.size().
  char* store(std::string_view text, std::size_t bytes);

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{32} << 10;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = kBlockBytes;  // bytes cut from the last block
};

// The registry's two shared result texts, and the room of its entries' texts
// (so every entry must be gone before this is).
struct ScratchTexts {
  FixedText display{};
  FixedText value{};
  TextArena texts;
};

// Up to four display variants, longest wording first.
struct Texts {
  std::array<std::string_view, kMaxVariants> variants{};
  int count = 0;
  constexpr Texts() = default;
  constexpr Texts(std::initializer_list<std::string_view> list) {
    for (std::string_view text : list) {
      if (count < kMaxVariants) variants[count++] = text;
    }
  }
};

// What identifies an entry and where its value sits in a settings file.
struct EntryNames {
  std::string_view key;
  std::string_view section;
  std::string_view entry_name;
};

// Layout attributes; only `width` (percent of a column) is read by this system,
// the others are stored for editions that draw the entries.
struct LayoutAttributes {
  std::int32_t width = 100;
  std::int32_t height = 50;
  std::int32_t column_offset = 0;
  std::int32_t row_offset = 0;
  std::uint8_t flag_a = 0;
  std::uint8_t flag_b = 0;
  std::int32_t mode = 0;
  std::uint8_t row_break = 1;
};

// The six value classes; entry_cast (entry_cast.h) tells them apart.
enum class ValueClass : std::uint8_t { none, boolean, floating, integer, choice, text, curve };

class Parameter {
 public:
  Parameter(ScratchTexts& scratch, int number, const EntryNames& names, const Texts& texts);
  virtual ~Parameter() = default;

  virtual void reset() {}
  virtual bool has_value() const { return holds_value_; }
  virtual int value_count() const { return 1; }
  virtual int display_value_count() const { return 1; }
  // Whether a view must redraw; clears that view's value flag. `seconds` is
  // the time since the view last asked (only meters use it).
  virtual bool take_changed(int view, double seconds);
  virtual const char* settings_name(int j);
  virtual const char* value_to_text(int j);  // nullptr: nothing to store
  virtual void set_from_text(int j, std::string_view text);
  virtual float normalized_value(int j) const;
  virtual void set_normalized_value(int j, float x);
  virtual const char* value_text();
  virtual const char* display_text(int i);  // nullptr when i is not a shown variant
  // The value class this entry is or derives from; each value class answers
  // for itself and its subclasses.
  virtual ValueClass value_class() const { return ValueClass::none; }

  int number() const { return number_; }
  TypeCode type_code() const { return type_code_; }
  std::string_view key() const { return key_.data(); }
  std::string_view section() const { return section_; }
  std::string_view entry_name() const { return entry_name_; }
  int variant_count() const { return variant_count_; }
  std::string_view variant(int i) const { return variants_[i]; }
  int translated_count() const { return translated_count_; }
  std::string_view translated_variant(int i) const { return translated_[i]; }

  bool is_visible() const { return visible_; }
  bool is_enabled() const { return enabled_; }
  bool is_translated() const { return translate_; }
  Parameter& set_visible(bool visible);
  Parameter& hide();
  Parameter& set_enabled(bool enabled);
  Parameter& mark_layout_changed();
  Parameter& set_height(int height);
  Parameter& set_row_break(bool row_break);
  Parameter& set_column_offset(int offset);
  void set_layout_mode(int mode) { layout.mode = mode; }

  // Rewrites the shown variants from a loaded language (see language_file.h).
  void set_translated(int count, const std::array<FixedText, kMaxVariants>& texts);
  // The shown variants as registered, braces removed (no language loaded).
  void restore_built_in_texts();

  bool value_changed(int view) const { return value_changed_[view] != 0; }
  bool enabled_changed(int view) const { return enabled_changed_[view] != 0; }
  bool layout_changed(int view) const { return layout_changed_[view] != 0; }
  void clear_enabled_changed(int view) { enabled_changed_[view] = 0; }
  void clear_layout_changed(int view) { layout_changed_[view] = 0; }

  // Flags that registrations and later passes store directly.
  bool listed = true;      // headings show in the web index only when also visible
  bool persisted = true;   // read from and written to settings files
  bool resettable = true;  // reset() restores the default
  bool internal = false;   // bookkeeping entry no interface shows
  LayoutAttributes layout;

 protected:
  // Whole-entry copies belong to RegistrySnapshot, which copies each entry as
  // its exact class; nothing else copies entries (they share the registry's
  // scratch texts and may point at other entries of it). Assignment only ever
  // goes between copies of one entry (the snapshot puts an entry back from its
  // copy), so it leaves out what the constructor fixed for good (number,
  // names, key and registered texts). The shown texts are copied as texts:
  // an entry may rewrite its own in place, so a copy takes rooms of its own.
  Parameter(const Parameter& other);
  Parameter& operator=(const Parameter& other);
  void set_type(TypeCode code, bool holds_value) {
    type_code_ = code;
    holds_value_ = holds_value;
  }
  void mark_value_changed() { value_changed_.fill(1); }
  // Stores a new value and marks every view; a value equal to the stored one
  // (floats compared exactly) marks nothing. True when it stored.
  template <class T>
  bool store_if_changed(T& field, T value) {
    if (field == value) return false;
    field = value;
    mark_value_changed();
    return true;
  }
  char* display_scratch() { return scratch_->display.data(); }
  char* value_scratch() { return scratch_->value.data(); }
  // The shown variant i, for formatting; callers check i first.
  const char* shown_variant(int i) const { return translated_[i]; }
  bool is_shown_variant(int i) const { return i >= 0 && i < translated_count_; }

 private:
  ScratchTexts* scratch_;
  int number_;
  TypeCode type_code_ = TypeCode::base;
  bool visible_ = true;
  bool translate_ = true;
  bool enabled_ = true;
  bool holds_value_ = false;
  int variant_count_ = 0;
  int translated_count_ = 0;
  // Rewrites shown variant i, in place when its room holds the new text.
  void set_shown_variant(int i, std::string_view text);

  // Texts live in the scratch's arena (empty ones in a shared literal). The
  // registered variants keep at most 128 characters; the shown (translated)
  // copies, section and entry name at most 127 unless a language gives 128.
  std::array<const char*, kMaxVariants> variants_;
  std::array<const char*, kMaxVariants> translated_;
  std::array<std::uint8_t, kMaxVariants> translated_room_{};  // bytes, terminator included; 0: none of its own
  const char* section_;
  const char* entry_name_;
  std::array<char, kKeyLength + 1> key_;
  std::array<std::uint8_t, kViewCount> value_changed_{};
  std::array<std::uint8_t, kViewCount> enabled_changed_{};
  std::array<std::uint8_t, kViewCount> layout_changed_{};
};

}  // namespace orvalis
