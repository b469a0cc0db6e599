#include "params/parameter.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "params/text_format.h"

namespace orvalis {

namespace {

// Section, entry name and the translated copies keep at most 127 characters;
// registered variants keep 128.
constexpr std::size_t kShortText = kTextSize - 1;

// Texts without room of their own (empty, never rewritten in place).
constexpr const char* kNoText = "";

// `text` up to its first terminator and at most `limit` characters: what a
// fixed field of limit + 1 characters would hold.
std::string_view fitted_text(std::string_view text, std::size_t limit) {
  const std::size_t end = text.find('\0');
  if (end != std::string_view::npos) text = text.substr(0, end);
  return text.substr(0, std::min(text.size(), limit));
}

const char* stored_text(TextArena& arena, std::string_view text, std::size_t limit) {
  const std::string_view fitted = fitted_text(text, limit);
  return fitted.empty() ? kNoText : arena.store(fitted, fitted.size() + 1);
}

}  // namespace

char* TextArena::store(std::string_view text, std::size_t bytes) {
  if (bytes > kBlockBytes) bytes = kBlockBytes;
  if (used_ + bytes > kBlockBytes) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
    used_ = 0;
  }
  char* room = blocks_.back().get() + used_;
  used_ += bytes;
  copy_text(room, bytes, text);
  return room;
}

Parameter::Parameter(ScratchTexts& scratch, int number, const EntryNames& names, const Texts& texts)
    : scratch_(&scratch), number_(number) {
  TextArena& arena = scratch.texts;
  variant_count_ = texts.count;
  variants_.fill(kNoText);
  translated_.fill(kNoText);
  for (int i = 0; i < texts.count; ++i) {
    variants_[i] = stored_text(arena, texts.variants[i], kTextSize - 1);
    set_shown_variant(i, fitted_text(variants_[i], kShortText - 1));
  }
  translated_count_ = variant_count_;
  copy_text(key_.data(), key_.size(), names.key);
  section_ = stored_text(arena, names.section, kShortText - 1);
  entry_name_ = stored_text(arena, names.entry_name, kShortText - 1);
}

void Parameter::set_shown_variant(int i, std::string_view text) {
  const auto index = static_cast<std::size_t>(i);
  if (text.size() < translated_room_[index]) {
    // The room is the entry's own (an arena copy), so it may be written.
    copy_text(const_cast<char*>(translated_[index]), translated_room_[index], text);
    return;
  }
  if (text.empty()) {
    translated_[index] = kNoText;
    return;
  }
  translated_[index] = scratch_->texts.store(text, text.size() + 1);
  translated_room_[index] = static_cast<std::uint8_t>(text.size() + 1);
}

// A member added to Parameter must be added to the copy and the assignment
// below too (or be fixed at construction); this size check is the reminder.
static_assert(sizeof(Parameter) == 200, "a new member of Parameter: see its copy and operator=");

// What construction fixed for good is copied here; the rest is the assignment's.
// The copy's shown texts start empty, so the assignment gives them rooms of
// their own: the entry copied may rewrite its texts in place.
Parameter::Parameter(const Parameter& other)
    : scratch_(other.scratch_),
      number_(other.number_),
      variant_count_(other.variant_count_),
      variants_(other.variants_),
      section_(other.section_),
      entry_name_(other.entry_name_),
      key_(other.key_) {
  translated_.fill(kNoText);
  *this = other;
}

Parameter& Parameter::operator=(const Parameter& other) {
  assert(number_ == other.number_ && scratch_ == other.scratch_);
  type_code_ = other.type_code_;
  visible_ = other.visible_;
  translate_ = other.translate_;
  enabled_ = other.enabled_;
  holds_value_ = other.holds_value_;
  translated_count_ = other.translated_count_;
  for (int i = 0; i < kMaxVariants; ++i) set_shown_variant(i, other.translated_[static_cast<std::size_t>(i)]);
  value_changed_ = other.value_changed_;
  enabled_changed_ = other.enabled_changed_;
  layout_changed_ = other.layout_changed_;
  listed = other.listed;
  persisted = other.persisted;
  resettable = other.resettable;
  internal = other.internal;
  layout = other.layout;
  return *this;
}

bool Parameter::take_changed(int view, double /*seconds*/) {
  const bool changed = value_changed_[view] != 0;
  value_changed_[view] = 0;
  return changed;
}

const char* Parameter::settings_name(int /*j*/) { return entry_name_; }

const char* Parameter::value_to_text(int /*j*/) { return nullptr; }

void Parameter::set_from_text(int /*j*/, std::string_view /*text*/) {}

float Parameter::normalized_value(int /*j*/) const { return -1.0f; }

void Parameter::set_normalized_value(int /*j*/, float /*x*/) {}

const char* Parameter::value_text() { return ""; }

const char* Parameter::display_text(int i) {
  if (!is_shown_variant(i)) return nullptr;
  copy_text(display_scratch(), kTextSize, translated_[i]);
  return display_scratch();
}

Parameter& Parameter::set_visible(bool visible) {
  if (visible != visible_) {
    visible_ = visible;
    mark_value_changed();
  }
  return *this;
}

Parameter& Parameter::hide() {
  translate_ = false;
  if (visible_) {
    visible_ = false;
    mark_value_changed();
  }
  return *this;
}

Parameter& Parameter::set_enabled(bool enabled) {
  if (enabled != enabled_) {
    enabled_changed_.fill(1);
    enabled_ = enabled;
  }
  return *this;
}

Parameter& Parameter::mark_layout_changed() {
  layout_changed_.fill(1);
  return *this;
}

Parameter& Parameter::set_height(int height) {
  layout.height = height;
  return *this;
}

Parameter& Parameter::set_row_break(bool row_break) {
  layout.row_break = row_break ? 1 : 0;
  return *this;
}

Parameter& Parameter::set_column_offset(int offset) {
  layout.column_offset = offset;
  return *this;
}

void Parameter::restore_built_in_texts() {
  if (!translate_) return;
  translated_count_ = variant_count_;
  for (int i = 0; i < variant_count_; ++i) {
    const char* from = variants_[i];
    FixedText stripped;
    std::size_t length = 0;
    for (; *from != '\0' && length < kShortText - 1; ++from) {
      if (*from != '{' && *from != '}') stripped[length++] = *from;
    }
    set_shown_variant(i, std::string_view(stripped.data(), length));
  }
}

void Parameter::set_translated(int count, const std::array<FixedText, kMaxVariants>& texts) {
  translated_count_ = count;
  for (int i = 0; i < kMaxVariants; ++i) set_shown_variant(i, fitted_text({texts[i].data(), kTextSize}, kTextSize - 1));
}

}  // namespace orvalis
