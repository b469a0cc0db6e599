// The one place that turns a registry entry into the browser code of its
// widget: which builder of the page script draws it, with which arguments, and
// which background picture its box gets. Settings pages write the code as a
// script element that writes the box; change replies send it as the last three
// fields of a change record, for the page script to evaluate in place of the
// old control. Both go through here, so a parameter looks the same on a fresh
// page and after a change.
#include "web/widget_code.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "params/entry_cast.h"
#include "params/layout_elements.h"
#include "web/web_connection.h"

namespace orvalis {

WidgetTextSplit split_widget_text(std::string_view text) {
  WidgetTextSplit split;
  std::size_t scanned = 0;
  for (const char c : text) {
    if (!split.has_split) {
      if (c == '|') {
        split.has_split = true;
      } else if (scanned < WidgetTextSplit::kMaxLabel + 1) {
        // Up to 32 characters are taken and the label then cut to 31.
        if (split.label_length < WidgetTextSplit::kMaxLabel) split.label_chars[split.label_length++] = c;
        ++scanned;
      }
    } else if (c != '|' && split.value_length < WidgetTextSplit::kMaxValue) {
      split.value_chars[split.value_length++] = c;
    }
  }
  return split;
}

void append_widget_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&#34;");
        break;
      case '\'':
        out.append("&#39;");
        break;
      case '\\':
        out.append("&#92;");
        break;
      default:
        // A line end or other control character would end a script string.
        if (byte < 0x20 || byte == 0x7F) {
          char reference[8];
          const int length = std::snprintf(reference, sizeof reference, "&#%u;", static_cast<unsigned>(byte));
          out.append(reference, static_cast<std::size_t>(length));
        } else {
          out.push_back(c);
        }
        break;
    }
  }
}

namespace {

// Appends printf output of numbers (never texts) to `out`.
[[gnu::format(printf, 2, 3)]] void append_widget_numbers(std::string& out, const char* format, ...) {
  char text[160];
  std::va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length > 0) out.append(text, std::min(static_cast<std::size_t>(length), sizeof text - 1));
}

// Type codes whose entries show their first display variant filled with the
// value; every other entry shows the fixed text " | ".
bool widget_shows_display_text(int code) {
  switch (code) {
    case 2: case 3: case 4: case 6: case 7: case 8: case 9: case 10: case 16: case 39:
      return true;
    default:
      return false;
  }
}

// Boxes that hold no control: the empty element and the display elements.
bool widget_is_empty_box(int code) {
  switch (code) {
    case 1: case 18: case 19: case 21: case 22: case 23: case 24: case 25: case 27: case 28: case 31: case 32:
      return true;
    default:
      return false;
  }
}

// The page script takes a slider's position as a number from 0 to 1 and its
// step as a number: a value outside the slider's span (or an empty span) must
// not reach it as a position outside 0..1, "nan" or "inf", which would stop
// the page's script.
float widget_slider_position(float position) {
  if (!(position >= 0.0f)) return 0.0f;
  return std::min(position, 1.0f);
}

float widget_slider_step(float steps) {
  const float step = 1.0f / steps;
  return std::isfinite(step) ? step : 0.0f;
}

struct WidgetSliderNumbers {
  float position = 0.0f;
  float steps = 0.0f;
};

bool widget_slider_numbers(Parameter& entry, int code, WidgetSliderNumbers& numbers) {
  if (code == static_cast<int>(TypeCode::integer)) {
    const IntParameter* integer = entry_cast<IntParameter>(&entry);
    if (integer == nullptr) return false;
    numbers = {integer->slider_position(), integer->slider_steps()};
    return true;
  }
  const FloatParameter* floating = entry_cast<FloatParameter>(&entry);
  if (floating == nullptr) return false;
  numbers = {floating->slider_position(), floating->slider_steps()};
  return true;
}

void append_widget_options(std::string& code, const ChoiceParameter& choice) {
  const int count = static_cast<int>(choice.items().size());
  const bool custom = choice.is_custom();
  const int n = count + (custom ? 1 : 0);
  if (n == 0) return;
  const int selected = std::max(std::min(choice.selected_index(), n - 1), 0);
  for (int j = 0; j < n; ++j) {
    append_widget_numbers(code, "<option value=\"%d\"%s>", j, j == selected ? " selected" : "");
    const std::string_view text =
        custom && j == count ? choice.custom_text() : std::string_view(choice.items()[static_cast<std::size_t>(j)].display_text);
    append_widget_escaped(code, text);
    code.append("</option>");
  }
}

}  // namespace

void write_widget_code(WebConnection& out, Parameter& entry, bool reply_mode, int dragged_id, WidgetScratch& scratch) {
  const int code_type = static_cast<int>(entry.type_code());
  const int number = entry.number();

  const char* text = widget_shows_display_text(code_type) ? entry.display_text(0) : " | ";
  const WidgetTextSplit split = split_widget_text(text != nullptr ? text : "");
  if (!split.has_split) std::fprintf(stderr, "Missing split in entry \"%s\"\n", text != nullptr ? text : "");

  std::string& code = scratch.code;
  code.clear();
  const char* style = "empty";
  int kind = 1;
  bool written = true;
  WidgetSliderNumbers slider;

  switch (code_type) {
    case 2:
      if (const BoolParameter* button = entry_cast<BoolParameter>(&entry)) {
        const bool on = button->value();
        append_widget_numbers(code, "WidgetButton(%d, %d)", number, on ? 0 : 1);
        style = entry.is_enabled() ? (on ? "on" : "off") : (on ? "on-disabled" : "off-disabled");
      } else {
        written = false;
      }
      break;
    case 3:
    case 4:
    case 6:
    case 7:
      if (!widget_slider_numbers(entry, code_type, slider)) {
        written = false;
      } else if (reply_mode && number == dragged_id) {
        code.append("function f() {return '");
        append_widget_escaped(code, split.value());
        code.append("';} f();");
        style = "panel2";
        kind = 2;
      } else {
        append_widget_numbers(code, "WidgetSlider(%d, %f, %f, '", number, widget_slider_position(slider.position),
                             widget_slider_step(slider.steps));
        append_widget_escaped(code, split.value());
        code.append("', '");
        append_widget_escaped(code, split.label());
        append_widget_numbers(code, "', %d)", entry.is_enabled() ? 1 : 0);
        style = "panel2";
      }
      break;
    case 8:
      if (const auto* hex = dynamic_cast<const HexIntParameter*>(&entry)) {
        append_widget_numbers(code, "WidgetHex(%d, '%04X', %d)", number, static_cast<unsigned>(hex->value()),
                             hex->digits());
        style = "panel2";
      } else {
        written = false;
      }
      break;
    case 9:
      if (const auto* decimal = dynamic_cast<const DecimalIntParameter*>(&entry)) {
        append_widget_numbers(code, "WidgetDec(%d, '%d', %d)", number, decimal->value(), decimal->digits());
        style = "panel2";
      } else {
        written = false;
      }
      break;
    case 10:
      if (const ChoiceParameter* choice = entry_cast<ChoiceParameter>(&entry)) {
        append_widget_numbers(code, "WidgetEnum(%d, '", number);
        append_widget_options(code, *choice);
        code.append("')");
        style = "panel2";
      } else {
        written = false;
      }
      break;
    case 16:
      if (const TextParameter* field = entry_cast<TextParameter>(&entry)) {
        append_widget_numbers(code, "WidgetString(%d, '", number);
        append_widget_escaped(code, field->text());
        code.append("')");
        style = "panel2";
      } else {
        written = false;
      }
      break;
    case 39:
      append_widget_numbers(code, "WidgetOpenButton(%d, 0)", number);
      style = "closed";
      break;
    default:
      if (widget_is_empty_box(code_type)) {
        code.append("''");
        style = "panel2";
      } else {
        written = false;
      }
      break;
  }
  if (!written) {
    // Any other entry: its value part stands as the code (for the types that
    // get here it is the " " of the fixed text).
    code.clear();
    append_widget_escaped(code, split.value());
    style = "empty";
    kind = 1;
  }

  std::string& piece = scratch.piece;
  piece.clear();
  if (!reply_mode) {
    // The browser writes box opening, control and box closing as one string.
    append_widget_numbers(piece, "<script type=\"text/javascript\">document.write(BoxIn(%d, '%s', '", number, style);
    append_widget_escaped(piece, split.label());
    append_widget_numbers(piece, "', '%s', false, %d)", entry.is_enabled() ? "enabled" : "disabled",
                         static_cast<int>(entry.layout.width));
    piece.append(" + ");
    piece.append(code);
    piece.append(" + BoxOut());</script>");
    send_text(out, piece);
    return;
  }
  // The record's fields are separated by '|' and the page script unescapes
  // the code before evaluating it, so '|' and '%' travel encoded.
  append_widget_numbers(piece, "%d|%s|", kind, style);
  for (const char c : code) {
    if (c == '|') {
      piece.append("%7C");
    } else if (c == '%') {
      piece.append("%25");
    } else {
      piece.push_back(c);
    }
  }
  send_text(out, piece);
}

}  // namespace orvalis
