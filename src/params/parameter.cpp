#include "params/parameter.h"

#include <algorithm>
#include <cassert>

#include "params/text_format.h"

namespace orvalis {

namespace {

// Section, entry name and the translated copies keep at most 127 characters;
// registered variants keep 128.
constexpr std::size_t kShortText = kTextSize - 1;

}  // namespace

Parameter::Parameter(ScratchTexts& scratch, int number, const EntryNames& names, const Texts& texts)
    : scratch_(&scratch), number_(number) {
  variant_count_ = texts.count;
  for (int i = 0; i < kMaxVariants; ++i) {
    variants_[i][0] = '\0';
    translated_[i][0] = '\0';
  }
  for (int i = 0; i < texts.count; ++i) {
    copy_text(variants_[i].data(), kTextSize, texts.variants[i]);
    copy_text(translated_[i].data(), kShortText, std::string_view(variants_[i].data(), std::min<std::size_t>(
                                                                   texts.variants[i].size(), kTextSize - 1)));
  }
  translated_count_ = variant_count_;
  copy_text(key_.data(), key_.size(), names.key);
  copy_text(section_.data(), kShortText, names.section);
  copy_text(entry_name_.data(), kShortText, names.entry_name);
}

// A member added to Parameter must be added to the assignment below too (or be
// fixed at construction); this size check is the reminder.
static_assert(sizeof(Parameter) == 1400, "a new member of Parameter: see operator=");

Parameter& Parameter::operator=(const Parameter& other) {
  assert(number_ == other.number_ && scratch_ == other.scratch_);
  type_code_ = other.type_code_;
  visible_ = other.visible_;
  translate_ = other.translate_;
  enabled_ = other.enabled_;
  holds_value_ = other.holds_value_;
  translated_count_ = other.translated_count_;
  translated_ = other.translated_;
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

const char* Parameter::settings_name(int /*j*/) { return entry_name_.data(); }

const char* Parameter::value_to_text(int /*j*/) { return nullptr; }

void Parameter::set_from_text(int /*j*/, std::string_view /*text*/) {}

float Parameter::normalized_value(int /*j*/) const { return -1.0f; }

void Parameter::set_normalized_value(int /*j*/, float /*x*/) {}

const char* Parameter::value_text() { return ""; }

const char* Parameter::display_text(int i) {
  if (!is_shown_variant(i)) return nullptr;
  copy_text(display_scratch(), kTextSize, translated_[i].data());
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
    const char* from = variants_[i].data();
    char* to = translated_[i].data();
    std::size_t length = 0;
    for (; *from != '\0' && length < kShortText - 1; ++from) {
      if (*from != '{' && *from != '}') to[length++] = *from;
    }
    to[length] = '\0';
  }
}

void Parameter::set_translated(int count, const std::array<FixedText, kMaxVariants>& texts) {
  translated_count_ = count;
  translated_ = texts;
}

}  // namespace orvalis
