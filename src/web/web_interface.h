// The web interface's parts on one registry and engine, made together in the
// order they need each other: the settings hand-over (the one part that
// reaches the engine, and only between blocks), the display readers, the
// parameters shown, the command applier and the HTTP server.
//
// Made on the main thread before blocks run; from then on the registry
// belongs to the server thread (http_server.h), the hand-over's and the
// display readers' block side to the block thread.
#pragma once

#include "web/command_applier.h"
#include "web/display_readers.h"
#include "web/http_server.h"
#include "web/settings_hand_over.h"
#include "web/shown_entries.h"

namespace orvalis {

class Engine;
class ParameterRegistry;

struct WebInterface {
  WebInterface(ParameterRegistry& registry, Engine& engine)
      : hand_over(engine),
        commands(registry, hand_over, shown, display_readers),
        server(registry, hand_over.settings(), shown, commands) {}
  WebInterface(const WebInterface&) = delete;
  WebInterface& operator=(const WebInterface&) = delete;

  SettingsHandOver hand_over;
  // When a change reply last read the displays, which the block thread asks
  // between blocks to feed the engine's monitor rings only while pages read them.
  DisplayReaders display_readers;
  ShownEntries shown;
  CommandApplier commands;
  HttpServer server;
};

}  // namespace orvalis
