// Commands from the settings pages and the change reply.
//
// The pieces are applied in the order of the command, each value stored by its
// entry's class. After a piece the registry's state updates and layout refresh
// run and the registry is copied into the server's copy of the engine's
// settings (which the serving loop hands to the block thread after the
// command): a later piece meets the slider ends, lists and neighbour order the
// pieces before it left. A run of pieces on one entry (a dragged slider sends
// one per movement) shares one round of these walks, after its last piece: a
// round costs as much as thousands of pieces, while a piece on the same entry
// reads none of what the round changes. The reply then names every
// parameter a page has shown whose value, enabled state or layout changed since
// the web view last asked, one record of five "|"-separated fields each.
#include "web/web_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/display_element.h"
#include "params/entry_cast.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/number_text.h"
#include "params/parameter_registry.h"
#include "params/text_parameter.h"
#include "web/http_request.h"
#include "web/web_server.h"

namespace orvalis {

namespace {

constexpr int kWebView = 2;

constexpr std::string_view kFormError = "String should have form INT=VALUE\n";
constexpr std::string_view kNotFoundError = "Requested element not found\n";
constexpr std::string_view kTooManyPiecesError = "Too many settings in one command\n";

int digit_value(char c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9') {
    d = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    d = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    d = c - 'A' + 10;
  }
  return d < base ? d : -1;
}

// A nibble of a percent escape: any character that is no hexadecimal digit
// counts as 0.
int nibble(char c) { return std::max(digit_value(c, 16), 0); }

bool refuse_text(std::string& out) {
  out.clear();
  return false;
}

// Slider positions move the value within the entry's slider range; a setup
// that computes no number there (a zero display multiplier rounds through
// 0/0) keeps the value the entry had.
void set_float_position(FloatParameter& entry, float position) {
  const float before = entry.value();
  entry.set_slider_position(position);
  if (!std::isfinite(entry.value())) entry.set_value(before);
}

void set_int_position(IntParameter& entry, float position) {
  entry.set_slider_position(position);
  // Rounding half up and truncating toward zero can step past a range that
  // ends below zero.
  entry.set_value(entry.clamp(entry.value()));
}

WebValueResult set_choice_row(ChoiceParameter& entry, std::string_view value) {
  // The list a page shows: the rows, and the custom value while it is in force.
  const int last = static_cast<int>(entry.items().size()) - (entry.is_custom() ? 0 : 1);
  if (last < 0) return WebValueResult::refused;
  entry.select_index(std::clamp(parse_leading_int(value), 0, last));
  return WebValueResult::applied;
}

}  // namespace

std::optional<std::int32_t> read_digits(std::string_view text, int base) {
  std::size_t at = 0;
  while (at < text.size() && digit_value(text[at], base) < 0) ++at;
  if (at == text.size()) return std::nullopt;
  constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
  std::int64_t n = 0;
  for (; at < text.size(); ++at) {
    const int d = digit_value(text[at], base);
    if (d < 0) break;
    n = std::min(n * base + d, kLimit);
  }
  return static_cast<std::int32_t>(n);
}

std::optional<float> read_position(std::string_view text) {
  const std::optional<float> position = parse_finite_float(text);
  if (!position) return std::nullopt;
  return std::clamp(*position, 0.0f, 1.0f);
}

bool decode_web_text(std::string_view text, std::string& out) {
  out.clear();
  std::size_t at = 0;
  while (at < text.size() && out.size() < kMaxDecodedText) {
    char c = text[at];
    if (c == '%' && at + 1 < text.size() && (text[at + 1] == 'u' || text[at + 1] == 'U')) {
      // The page's escape of a character beyond one byte: "%u" and exactly
      // four hexadecimal digits. One the 8-bit text cannot hold, or a broken
      // escape, refuses the whole text rather than store a part of its digits.
      if (at + 6 > text.size()) return refuse_text(out);
      int code = 0;
      for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int d = digit_value(text[i], 16);
        if (d < 0) return refuse_text(out);
        code = code * 16 + d;
      }
      if (code > 0xFF) return refuse_text(out);
      c = static_cast<char>(code);
      at += 6;
    } else if (c == '%' && at + 2 < text.size()) {
      c = static_cast<char>(nibble(text[at + 1]) * 16 + nibble(text[at + 2]));
      at += 3;
    } else if (c == '%' && at + 2 == text.size()) {
      c = '?';
      at += 2;
    } else {
      ++at;
    }
    if (c == '\0') break;
    out.push_back(c);
  }
  return true;
}

bool carries_file_macro(std::string_view text) {
  for (std::size_t at = 0; at + 1 < text.size(); ++at) {
    if (text[at] != '\\') continue;
    const char x = text[at + 1];
    if (x == 'R' || x == 'r' || x == 'F' || x == 'f') return true;
    ++at;  // a backslash takes the next character with it
  }
  return false;
}

WebValueResult set_from_web(Parameter& entry, std::string_view value, std::string& scratch) {
  switch (entry.type_code()) {
    case TypeCode::boolean:
      if (auto* b = entry_cast<BoolParameter>(&entry)) {
        b->set_value(parse_leading_int(value) != 0);
        return WebValueResult::applied;
      }
      break;
    case TypeCode::floating:
    case TypeCode::decibel:
      if (auto* f = entry_cast<FloatParameter>(&entry)) {
        const std::optional<float> position = read_position(value);
        if (!position) return WebValueResult::refused;
        set_float_position(*f, *position);
        return WebValueResult::applied;
      }
      break;
    case TypeCode::integer:
      if (auto* i = entry_cast<IntParameter>(&entry)) {
        const std::optional<float> position = read_position(value);
        if (!position) return WebValueResult::refused;
        set_int_position(*i, *position);
        return WebValueResult::applied;
      }
      break;
    case TypeCode::hex_integer:
    case TypeCode::decimal_integer:
      if (auto* i = entry_cast<IntParameter>(&entry)) {
        const std::optional<std::int32_t> n = read_digits(value, entry.type_code() == TypeCode::hex_integer ? 16 : 10);
        if (!n) return WebValueResult::refused;
        i->set_value(i->clamp(*n));
        return WebValueResult::applied;
      }
      break;
    case TypeCode::choice:
      if (auto* c = entry_cast<ChoiceParameter>(&entry)) return set_choice_row(*c, value);
      break;
    case TypeCode::text:
      if (auto* t = entry_cast<TextParameter>(&entry)) {
        if (!decode_web_text(value, scratch) || carries_file_macro(scratch)) return WebValueResult::refused;
        t->set_text(scratch);
        return WebValueResult::applied;
      }
      break;
    default:
      break;
  }
  return WebValueResult::unknown_type;
}

void WebServer::handle_command(WebConnection& out, std::string& command) {
  const std::string_view text = command;
  int last_set = -1;
  if (command_piece_count(text) > kMaxCommandPieces) {
    send_text(out, kTooManyPiecesError);
  } else {
    // The entry whose run of pieces waits for the walks; -1: none.
    int awaiting_walks = -1;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = std::min(text.find('&', start), text.size());
      last_set = apply_setting(out, text.substr(start, end - start), awaiting_walks);
      if (last_set >= 0) awaiting_walks = last_set;
      if (end == text.size()) break;
      start = end + 1;
    }
    if (awaiting_walks >= 0) follow_applied_values();
  }
  write_change_reply(out, last_set);
}

void WebServer::follow_applied_values() {
  // Also after a refused value: the states, the layout and the settings follow
  // the registry as it stands. The settings are the copy the serving loop hands
  // to the block thread between two blocks.
  registry.update_states();
  registry.refresh_layout(hand_over.settings());
  registry.sync_to_engine(hand_over.settings());
}

int WebServer::apply_setting(WebConnection& out, std::string_view piece, int awaiting_walks) {
  const std::size_t equals = piece.find('=');
  if (equals == std::string_view::npos) {
    send_text(out, kFormError);
    return -1;
  }
  const int number = parse_leading_int(piece.substr(0, equals));
  Parameter* entry = registry.find_parameter(number);
  if (entry == nullptr) {
    send_text(out, kNotFoundError);
    return -1;
  }
  // The pieces before, on another entry, are followed through before this one
  // is read.
  if (awaiting_walks >= 0 && awaiting_walks != number) follow_applied_values();
  if (number == kPolledSettingsFileName) {
    std::fprintf(stderr, "Refused from the web - id=%d\n", number);
  } else {
    switch (set_from_web(*entry, piece.substr(equals + 1), work_buffer)) {
      case WebValueResult::applied:
        break;
      case WebValueResult::refused:
        if (entry->type_code() == TypeCode::text) std::fprintf(stderr, "Refused from the web - id=%d\n", number);
        break;
      case WebValueResult::unknown_type:
        std::fprintf(stderr, "Don't know what to do with this type - id=%d\n", number);
        break;
    }
  }
  return number;
}

void WebServer::write_change_reply(WebConnection& out, int last_set) {
  bool first = true;
  bool displays_read = false;
  for (int number = 0; number <= kHighestNumber; ++number) {
    if (shown_on_page[static_cast<std::size_t>(number)] == 0) continue;
    Parameter* entry = registry.find_parameter(number);
    if (entry == nullptr) continue;
    displays_read = displays_read || dynamic_cast<const DisplayElement*>(entry) != nullptr;
    const bool value = entry->take_changed(kWebView, 0.0);
    const bool layout = entry->layout_changed(kWebView);
    entry->clear_layout_changed(kWebView);
    // A change of the enabled state alone makes a short record; along with a
    // new value or layout it waits for the next reply.
    if (!value && !layout) {
      const bool enabled = entry->enabled_changed(kWebView);
      entry->clear_enabled_changed(kWebView);
      if (!enabled) continue;
    }
    if (!first) send_text(out, "|");
    first = false;
    work_buffer = std::to_string(number);
    work_buffer += entry->is_enabled() ? "|1|" : "|0|";
    send_text(out, work_buffer);
    if (value || layout) {
      // A slider whose layout changed is rebuilt whole, even while dragged.
      make_widget_code(out, *entry, true, layout ? -1 : last_set);
    } else {
      send_text(out, "0||");
    }
  }
  // The displays' sources keep being filled while pages go on reading them.
  if (displays_read) display_readers.note_read(DisplayReaders::Clock::now());
}

}  // namespace orvalis
