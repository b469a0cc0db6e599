// The texts a widget carries into the browser: an entry's display text split
// into its label and value part, and every text of a registry entry escaped
// for where it lands.
//
// Widget texts travel inside single-quoted script strings that a page writes
// into its markup (or a change reply hands to the page script to evaluate), so
// they are escaped once for both places: every character that means something
// to markup, to a script string or to the script element around it becomes a
// numeric or named character reference, which the browser turns back into the
// character when the markup is built. Nothing of an entry's text can then end
// the string, the script element or a tag.
//
// Server thread only; nothing here allocates beyond the growth of the text it
// appends to.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvalis {

// A display text "label|value" split in one pass: the label keeps at most 31
// characters before the first '|'; the value part keeps at most 32 of the
// characters after it, every later '|' left out. A text with no '|' has an
// empty value part and `has_split` false.
struct WidgetTextSplit {
  static constexpr std::size_t kMaxLabel = 31;
  static constexpr std::size_t kMaxValue = 32;

  std::array<char, kMaxLabel + 1> label_chars{};
  std::size_t label_length = 0;
  std::array<char, kMaxValue> value_chars{};
  std::size_t value_length = 0;
  bool has_split = false;

  std::string_view label() const { return {label_chars.data(), label_length}; }
  std::string_view value() const { return {value_chars.data(), value_length}; }
};

WidgetTextSplit split_widget_text(std::string_view text);

// Appends `text` to `out` with '&', '<', '>', '"', '\'', '\\' and the control
// characters replaced by character references ('"' as "&#34;", '\'' as
// "&#39;"); all other characters pass unchanged.
void append_widget_escaped(std::string& out, std::string_view text);

}  // namespace orvalis
