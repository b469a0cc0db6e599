// The web interface's one object: what the server reaches of the rest of the
// program (the registry and the engine), its port and stop flag, the scratch
// texts of the page writers, the parameters the settings pages have shown, and
// the little state the page writers carry from one piece of a page to the next.
//
// Every member except `stop_requested` is used by the server thread alone. The
// member functions are defined, each with the part of the interface it belongs
// to, in the web/ sources named beside them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "web/web_connection.h"

namespace orvalis {

class Engine;
class ParameterRegistry;

class WebServer {
 public:
  // Numbers 0 to kHighestNumber can be flagged as shown on a page.
  static constexpr int kHighestNumber = 10641;
  static constexpr int kProcessingPage = 10177;     // the "Processing" page heading
  static constexpr int kConfigurationPage = 10178;  // the "Configuration" page heading

  WebServer(ParameterRegistry& registry, Engine& engine);
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  ParameterRegistry& registry;
  Engine& engine;
  std::uint16_t port = 8080;
  std::atomic<bool> stop_requested{false};

  // Scratch texts, used strictly one after another by the routine running on
  // the server thread; they grow as a text needs.
  std::string work_buffer;
  std::string aux_buffer;

  // 1 for every parameter number a settings page has written the widget of
  // since the server started (index: the number).
  std::vector<std::uint8_t> shown_on_page;

  // State of the settings page being written.
  bool column_open = false;
  bool panel_open = false;
  bool filter_open = false;

  std::int32_t current_page = kProcessingPage;
  std::int32_t box_width = 150;
  std::int32_t box_margin = 0;

  // Serving loop and routing (web_server_loop.cpp).
  void run();

  // Pages (web_pages.cpp and the files named there).
  void write_frameset_page(WebConnection& out);
  void write_index_page(WebConnection& out);
  void write_settings_page(WebConnection& out);

  // Commands: `command` is the path without its leading "/"; the handler may
  // cut it up in place (web_command.cpp).
  void handle_command(WebConnection& out, std::string& command);
};

// Sends `text` as it is, without a terminating zero.
void send_text(WebConnection& out, std::string_view text);

}  // namespace orvalis
