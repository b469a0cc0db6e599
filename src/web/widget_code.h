// The code of an entry's widget, and the texts a widget carries into the
// browser: an entry's display text split into its label and value part, and
// every text of a registry entry escaped for where it lands.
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

class Parameter;
class WebConnection;

// The texts the widget code is formed in, kept by its caller so that they
// grow once rather than on every widget.
struct WidgetScratch {
  std::string code;
  std::string piece;
};

// Writes the widget code of one entry. Page mode writes the script element
// that draws the entry's box and control; reply mode (`reply_mode`) writes the
// kind, style and code fields of a change record. A slider numbered
// `dragged_id` gets only its value text in reply mode (-1: none). Callers pass
// the entry a reference shows, never the reference.
void write_widget_code(WebConnection& out, Parameter& entry, bool reply_mode, int dragged_id, WidgetScratch& scratch);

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
