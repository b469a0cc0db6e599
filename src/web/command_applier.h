// Applies the commands of the settings pages to the registry and answers with
// the change reply. A command is a list of pieces joined by "&", each a
// parameter number, "=" and a value text (web_command.h reads the values).
//
// The server's copy of the engine's settings (SettingsHandOver) follows the
// registry after every command and is queued for the block thread; the
// engine itself is never touched here. Server thread only; nothing here locks
// but the hand-over's queueing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "web/widget_code.h"

namespace orvalis {

class DisplayReaders;
class ParameterRegistry;
class SettingsHandOver;
class ShownEntries;
class WebConnection;

class CommandApplier {
 public:
  // `shown`: the parameters pages have shown, the only ones a reply names.
  // `display_readers` learns of every reply that reads displays.
  CommandApplier(ParameterRegistry& registry, SettingsHandOver& hand_over, ShownEntries& shown,
                 DisplayReaders& display_readers);

  // Applies `command` (the path without its leading "/"; cut up in place),
  // writes the reply and queues the settings for the block thread.
  void apply(WebConnection& out, std::string& command);
  // The same without the queueing.
  void handle_command(WebConnection& out, std::string& command);
  // The records of every shown parameter whose value, enabled state or layout
  // changed since the web view last asked, or whose value was refused since
  // the last reply. The slider numbered `last_set` is being dragged: only its
  // value text is sent (-1: none).
  void write_change_reply(WebConnection& out, int last_set);

  // With false, every round of walks between the pieces of a command is the
  // full one: the reference the rounds after a single entry's change are
  // checked against.
  void set_rounds_of_changed_entries(bool on) { rounds_of_changed_entries_ = on; }

 private:
  // Applies one piece and returns its number, -1 when the piece named no
  // entry. When it names another entry than `awaiting_walks` (the entry of
  // the pieces before whose walks have not run, -1: none),
  // follow_applied_values() runs first.
  int apply_setting(WebConnection& out, std::string_view piece, int awaiting_walks);
  // The registry's state updates, layout refresh and copy into the server's
  // settings, after the values of a run of pieces on entry `number`.
  void follow_applied_values(int number);
  // The page that sent a refused value shows it as if it were stored: the
  // next reply rebuilds that entry's widget from what the registry holds.
  void note_refused(int number);

  ParameterRegistry& registry_;
  SettingsHandOver& hand_over_;
  ShownEntries& shown_;
  DisplayReaders& display_readers_;
  // Scratch texts, used strictly one after another.
  std::string text_;
  std::string line_;
  WidgetScratch widget_;
  // Per parameter number: a value of this entry was refused since the last
  // reply.
  std::vector<std::uint8_t> refused_;
  // A round of walks has run in this command, so that a later round needs to
  // visit only what the entry changed since can reach.
  bool round_done_ = false;
  bool rounds_of_changed_entries_ = true;
};

}  // namespace orvalis
