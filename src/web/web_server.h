// The web interface's one object: what the server reaches of the rest of the
// program (the registry and the engine), its port and stop flag, the scratch
// texts of the page writers, the parameters the settings pages have shown, and
// the little state the page writers carry from one piece of a page to the next.
//
// Every member except `stop_requested` and `display_readers` is used by the
// server thread alone. The member functions are defined, each with the part of
// the interface it belongs to, in the web/ sources named beside them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "web/display_readers.h"
#include "web/http_request.h"
#include "web/settings_hand_over.h"
#include "web/web_connection.h"

namespace orvalis {

class Engine;
class Parameter;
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

  // Serving loop, routing, start and stop (web_server_loop.cpp).
  //
  // While blocks run, the server thread reads and writes the settings through
  // `hand_over.settings()`, never through `engine.settings`; the serving loop
  // queues them for the block thread after every command.
  SettingsHandOver hand_over{engine};
  // When a change reply last read the displays, which the block thread asks
  // between blocks to feed the engine's monitor rings only while pages read them.
  DisplayReaders display_readers;
  // Numeric IPv4 address to bind; the loopback address unless the user names another.
  std::string bind_address = "127.0.0.1";

  ~WebServer();
  // Binds `bind_address` and `port` (0: any free port) and listens; false,
  // with the system's reason in `error`, when it cannot. run() calls it when
  // it has not been called.
  bool open_listener(std::string& error);
  // The port listened on (after open_listener()).
  std::uint16_t listening_port() const;
  // Serves until stop() (server thread); closes the listening socket at the end.
  void run();
  // Sets the stop flag and wakes the serving loop; the request being served is
  // still answered, with at most a second more for a slow client (any thread).
  void stop();
  // Answers one request of `bytes` received on a connection to `identity`:
  // checks, routing and the replies' header lines (server thread).
  void serve_request(WebConnection& out, std::string_view bytes, const ServerIdentity& identity);

  // Pages (web_pages.cpp and the files named there).
  void write_frameset_page(WebConnection& out);
  void write_index_page(WebConnection& out);
  void write_settings_page(WebConnection& out);

  // Page head, style sheet and page script (page_head.cpp, page_script.cpp).
  // The style sheet sets `box_width` and `box_margin`, which the script that
  // follows it reads, so the head writes the style sheet first.
  void write_settings_head(WebConnection& out, bool small_buttons);
  void write_css(WebConnection& out, bool small_buttons);
  void write_script(WebConnection& out, bool small_buttons);
  // Address prefix of an external skin: when not empty, the settings pages
  // take their images from it and load its "skin.js" and "skin.css". Nothing
  // in the program sets it.
  std::string skin_url_prefix;

  // Commands: `command` is the path without its leading "/"; the handler may
  // cut it up in place (web_command.cpp).
  void handle_command(WebConnection& out, std::string& command);
  // Commands and the change reply (web_command.cpp). apply_setting applies one
  // piece and returns its number, -1 when the piece named no entry; when it
  // names another entry than `awaiting_walks` (the entry of the pieces before
  // whose walks have not run, -1: none), follow_applied_values() runs first.
  int apply_setting(WebConnection& out, std::string_view piece, int awaiting_walks);
  // The registry's state updates, layout refresh and copy into the server's
  // settings, after the values of a run of pieces.
  void follow_applied_values();
  void write_change_reply(WebConnection& out, int last_set);

  // Widget code of one entry (widget_code.cpp). Page mode writes the script
  // element that draws the entry's box and control; reply mode (`reply_mode`)
  // writes the kind, style and code fields of a change record. A slider
  // numbered `dragged_id` gets only its value text in reply mode (-1: none).
  // Callers pass the entry a reference shows, never the reference.
  void make_widget_code(WebConnection& out, Parameter& entry, bool reply_mode, int dragged_id);

  // Containers of a settings page and a panel's heading block
  // (settings_page.cpp). Each close writes its closing tags only while its
  // container is open, so it may be called any number of times.
  void open_filter_container(WebConnection& out);
  void close_filter_container(WebConnection& out);
  void close_column(WebConnection& out);
  void close_panel(WebConnection& out);
  // Leaves the panel open for its boxes; `title` is the panel's display text.
  void write_panel_heading(WebConnection& out, bool collapsible, int number, const char* title, int column_count,
                           Parameter& panel);
  // The settings page after its head, for the section of `current_page`:
  // the boxes, their containers and the page's closing tags. The registry
  // holds the engine's values already.
  void write_settings_body(WebConnection& out);
  // Marks `number` in `shown_on_page` (numbers outside it are left alone).
  void flag_shown_on_page(int number);

 private:
  // Serving loop state (web_server_loop.cpp).
  void serve_connection(int socket, char* request_buffer);
  void select_page(std::string_view number_text);
  int listen_socket_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::string command_text_;
};

// The server thread's entry: runs `server` (a WebServer) until it stops.
std::uint32_t web_server_thread(void* server);

// Sends `text` as it is, without a terminating zero.
void send_text(WebConnection& out, std::string_view text);

}  // namespace orvalis
