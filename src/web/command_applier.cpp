// Commands from the settings pages and the change reply.
//
// The pieces are applied in the order of the command, each value stored by its
// entry's class. After a piece the registry's state updates and layout refresh
// run and the registry is copied into the server's copy of the engine's
// settings (which is queued for the block thread after the command): a later
// piece meets the slider ends, lists and neighbour order the pieces before it
// left. A run of pieces on one entry (a dragged slider sends one per movement)
// shares one round of these walks, after its last piece: a round costs as much
// as thousands of pieces, while a piece on the same entry reads none of what
// the round changes. The first round of a command is the full one; the rounds
// after it visit only what the entry changed since can reach (the registry's
// follow_change_of), with the same results. The reply then names every
// parameter a page has shown whose value, enabled state or layout changed
// since the web view last asked, one record of five "|"-separated fields each;
// an entry whose value was refused gets its record too, so that the page drops
// what the user typed and shows the value kept.
#include "web/command_applier.h"

#include <algorithm>
#include <cstdio>

#include "params/display_element.h"
#include "params/number_text.h"
#include "params/parameter_registry.h"
#include "web/display_readers.h"
#include "web/http_request.h"
#include "web/settings_hand_over.h"
#include "web/shown_entries.h"
#include "web/web_command.h"
#include "web/web_connection.h"

namespace orvalis {

namespace {

// The change view of the web interface; the registry's other users have their own.
constexpr int kWebView = 2;

constexpr std::string_view kFormError = "String should have form INT=VALUE\n";
constexpr std::string_view kNotFoundError = "Requested element not found\n";
constexpr std::string_view kTooManyPiecesError = "Too many settings in one command\n";

}  // namespace

CommandApplier::CommandApplier(ParameterRegistry& registry, SettingsHandOver& hand_over, ShownEntries& shown,
                               DisplayReaders& display_readers)
    : registry_(registry),
      hand_over_(hand_over),
      shown_(shown),
      display_readers_(display_readers),
      refused_(static_cast<std::size_t>(ShownEntries::kHighestNumber) + 1, 0) {}

void CommandApplier::apply(WebConnection& out, std::string& command) {
  handle_command(out, command);
  hand_over_.publish();
}

void CommandApplier::handle_command(WebConnection& out, std::string& command) {
  const std::string_view text = command;
  int last_set = -1;
  if (command_piece_count(text) > kMaxCommandPieces) {
    send_text(out, kTooManyPiecesError);
  } else {
    // The entry whose run of pieces waits for the walks; -1: none.
    int awaiting_walks = -1;
    round_done_ = false;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = std::min(text.find('&', start), text.size());
      last_set = apply_setting(out, text.substr(start, end - start), awaiting_walks);
      if (last_set >= 0) awaiting_walks = last_set;
      if (end == text.size()) break;
      start = end + 1;
    }
    if (awaiting_walks >= 0) follow_applied_values(awaiting_walks);
  }
  write_change_reply(out, last_set);
}

void CommandApplier::follow_applied_values(int number) {
  // Also after a refused value: the states, the layout and the settings follow
  // the registry as it stands. The settings are the copy the serving loop hands
  // to the block thread between two blocks. Before this command's first round
  // anything may have changed the registry or the settings.
  if (round_done_ && rounds_of_changed_entries_) {
    registry_.follow_change_of(number, hand_over_.settings());
  } else {
    registry_.follow_change(hand_over_.settings());
  }
  round_done_ = true;
}

void CommandApplier::note_refused(int number) {
  if (number >= 0 && number <= ShownEntries::kHighestNumber) refused_[static_cast<std::size_t>(number)] = 1;
}

int CommandApplier::apply_setting(WebConnection& out, std::string_view piece, int awaiting_walks) {
  const std::size_t equals = piece.find('=');
  if (equals == std::string_view::npos) {
    send_text(out, kFormError);
    return -1;
  }
  const int number = parse_leading_int(piece.substr(0, equals));
  Parameter* entry = registry_.find_parameter(number);
  if (entry == nullptr) {
    send_text(out, kNotFoundError);
    return -1;
  }
  // The pieces before, on another entry, are followed through before this one
  // is read.
  if (awaiting_walks >= 0 && awaiting_walks != number) follow_applied_values(awaiting_walks);
  if (number == kPolledSettingsFileName) {
    std::fprintf(stderr, "Refused from the web - id=%d\n", number);
    note_refused(number);
  } else {
    switch (set_from_web(*entry, piece.substr(equals + 1), text_)) {
      case WebValueResult::applied:
        break;
      case WebValueResult::refused:
        if (entry->type_code() == TypeCode::text) std::fprintf(stderr, "Refused from the web - id=%d\n", number);
        note_refused(number);
        break;
      case WebValueResult::unknown_type:
        std::fprintf(stderr, "Don't know what to do with this type - id=%d\n", number);
        break;
    }
  }
  return number;
}

void CommandApplier::write_change_reply(WebConnection& out, int last_set) {
  bool first = true;
  bool displays_read = false;
  for (int number = 0; number <= ShownEntries::kHighestNumber; ++number) {
    if (!shown_.is_shown(number)) continue;
    Parameter* entry = registry_.find_parameter(number);
    if (entry == nullptr) continue;
    displays_read = displays_read || dynamic_cast<const DisplayElement*>(entry) != nullptr;
    const bool value = entry->take_changed(kWebView, 0.0) || refused_[static_cast<std::size_t>(number)] != 0;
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
    line_ = std::to_string(number);
    line_ += entry->is_enabled() ? "|1|" : "|0|";
    send_text(out, line_);
    if (value || layout) {
      // A slider whose layout changed is rebuilt whole, even while dragged.
      write_widget_code(out, *entry, true, layout ? -1 : last_set, widget_);
    } else {
      send_text(out, "0||");
    }
  }
  std::fill(refused_.begin(), refused_.end(), std::uint8_t{0});
  // The displays' sources keep being filled while pages go on reading them.
  if (displays_read) display_readers_.note_read(DisplayReaders::Clock::now());
}

}  // namespace orvalis
