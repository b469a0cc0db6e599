#include "params/text_parameter.h"

#include "params/text_format.h"

namespace orvalis {

TextParameter::TextParameter(ScratchTexts& scratch, int number, int capacity, std::string_view initial,
                             const EntryNames& names, const Texts& texts)
    : Parameter(scratch, number, names, texts),
      capacity_(capacity < 0 ? 0 : capacity),
      default_text_(initial.substr(0, static_cast<std::size_t>(capacity_))),
      text_(default_text_) {
  // A text entry carries a value but does not report one (its value mark stays
  // clear); the settings writer asks value_to_text() directly.
  set_type(TypeCode::text, false);
}

void TextParameter::reset() {
  if (resettable) set_text(default_text_);
}

void TextParameter::set_text(std::string_view text) {
  const std::string_view kept = text.substr(0, static_cast<std::size_t>(capacity_));
  if (kept == text_) return;
  text_.assign(kept);
  mark_value_changed();
}

const char* TextParameter::value_to_text(int /*j*/) { return text_.c_str(); }

void TextParameter::set_from_text(int /*j*/, std::string_view text) { set_text(text); }

const char* TextParameter::value_text() { return text_.c_str(); }

const char* TextParameter::display_text(int i) {
  if (!is_shown_variant(i)) return nullptr;
  format_text(display_scratch(), kTextSize, shown_variant(i), text_.c_str());
  return display_scratch();
}

}  // namespace orvalis
