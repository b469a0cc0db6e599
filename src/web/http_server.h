// The web interface's HTTP side: the listening socket, the serving loop, the
// checks every request passes and the routing to the pages, the images and
// the command applier. It owns the listener and the pipe that wakes the loop
// for a stop, and remembers across requests which page the browser is on.
// It reaches the rest of the program only through the registry, the server's
// copy of the engine's settings and the command applier; never the engine.
//
// The listener is opened before the server thread starts; from then on every
// member is the server thread's alone, except stop() and stop_requested().
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "web/http_request.h"
#include "web/page_writer.h"
#include "web/web_connection.h"

namespace orvalis {

class CommandApplier;
class ParameterRegistry;
class ShownEntries;
struct EngineSettings;

class HttpServer {
 public:
  // `settings`: the server's copy of the engine's settings, which the
  // settings pages show (the command applier's hand-over keeps it).
  HttpServer(ParameterRegistry& registry, EngineSettings& settings, ShownEntries& shown, CommandApplier& commands);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port = 8080;
  // Numeric IPv4 address to bind; the loopback address unless the user names another.
  std::string bind_address = "127.0.0.1";
  // Address prefix of an external skin: when not empty, the settings pages
  // take their images from it and load its "skin.js" and "skin.css". Nothing
  // in the program sets it.
  std::string skin_url_prefix;

  // Binds `bind_address` and `port` (0: any free port) and listens; false,
  // with the system's reason in `error`, when it cannot. run() calls it when
  // it has not been called.
  bool open_listener(std::string& error);
  // The port listened on (after open_listener()).
  std::uint16_t listening_port() const;
  // Serves until stop(); closes the listening socket at the end.
  void run();
  // A thread that runs run().
  std::thread start_thread() { return std::thread([this] { run(); }); }
  // Sets the stop flag and wakes the serving loop; the request being served is
  // still answered, with at most a second more for a slow client (any thread).
  void stop();
  bool stop_requested() const { return stop_requested_.load(); }

  // Answers one request of `bytes` received on a connection to `identity`:
  // checks, routing and the replies' header lines.
  void serve_request(WebConnection& out, std::string_view bytes, const ServerIdentity& identity);

  // The heading the index opens and the settings page shows; a request for
  // "/left/N" or "/right/N" sets it.
  std::int32_t current_page() const { return current_page_; }

 private:
  // A writer for one page on the server's state.
  PageWriter page_writer() {
    return PageWriter(registry_, settings_, shown_, stop_requested_, current_page_, skin_url_prefix);
  }
  void serve_connection(int socket, char* request_buffer);
  void select_page(std::string_view number_text);

  ParameterRegistry& registry_;
  EngineSettings& settings_;
  ShownEntries& shown_;
  CommandApplier& commands_;
  std::atomic<bool> stop_requested_{false};
  std::int32_t current_page_ = PageWriter::kProcessingPage;
  int listen_socket_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::string command_text_;
};

}  // namespace orvalis
