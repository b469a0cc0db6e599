/*
 * Runs the web interface beside the processing: start() checks the port, opens the listener, binds
 * the displays and only then starts the server thread. While blocks are processed,
 * between_blocks() applies handed-over settings and then steers the ring feeds. A null result from
 * start() means the run goes on without a service. Destruction stops the server and waits for its
 * thread.
 */
#include "frontend/web_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "engine/engine.h"
#include "web/display_feeds.h"

namespace orvalis {

namespace {

bool is_loopback_address(const std::string& address) {
  in_addr parsed{};
  return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

}  // namespace

WebService::WebService(ParameterRegistry& registry, Engine& engine) : engine_(engine), web_(registry, engine) {}

std::unique_ptr<WebService> WebService::start(ParameterRegistry& registry, Engine& engine,
                                              const std::string& address, bool quiet, std::FILE* console) {
  if (engine.settings.WebEnab == 0) return nullptr;
  const std::int32_t port = engine.settings.WebPort;
  if (port < 1 || port > 65535) {
    std::fprintf(console, "Warning: the web interface cannot listen on port %d (ports are 1 to 65535); "
                 "processing goes on without it.\n", port);
    return nullptr;
  }
  std::unique_ptr<WebService> service(new WebService(registry, engine));
  HttpServer& server = service->web_.server;
  server.port = static_cast<std::uint16_t>(port);
  server.bind_address = address;
  std::string error;
  if (!server.open_listener(error)) {
    std::fprintf(console, "Warning: the web interface cannot listen on %s port %d: %s; processing goes on "
                 "without it.\n", address.c_str(), port, error.c_str());
    return nullptr;
  }
  if (!is_loopback_address(address)) {
    std::fprintf(console, "Warning: the web interface listens on %s port %d: anyone who can reach that port "
                 "can change the processing.\n", address.c_str(), port);
  }
  if (!quiet) {
    std::fprintf(console, "Web interface on http://%s:%d/\n", address.c_str(), static_cast<int>(server.listening_port()));
  }
  // The displays are bound once, before the first page can ask them; from here
  // on the block loop also fills the chain's history rows, and the monitor
  // rings while pages read them.
  bind_display_feeds(registry, engine, service->web_.hand_over.settings());
  service->thread_ = server.start_thread();
  return service;
}

void WebService::between_blocks(DisplayReaders::Clock::time_point now) {
  web_.hand_over.apply_between_blocks();
  web_.display_readers.steer_ring_feeds(engine_, now);
}

WebService::~WebService() {
  web_.server.stop();
  // A service dropped after open_listener failed has no thread yet, so there is nothing to join. A
  // started one must be joined, since destroying a joinable std::thread ends the program.
  if (thread_.joinable()) thread_.join();
}

}  // namespace orvalis
