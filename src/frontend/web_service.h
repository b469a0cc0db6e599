// The web interface during a run: started before the first sample when the
// settings enable it, stopped and joined when processing ends. Between blocks
// it hands the settings the browser changed to the engine, and feeds the
// engine's monitor rings only while pages read the displays (BlockGap).
//
// Main thread: start() and the destructor; the block thread: between_blocks().
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "frontend/sample_loop.h"
#include "web/web_interface.h"

namespace orvalis {

class Engine;
class ParameterRegistry;

class WebService final : public BlockGap {
 public:
  // Serves when `engine.settings` enable the web interface, on their port at
  // `address` (numeric IPv4). Says on `console` where it serves, warns when
  // the address is no loopback address, and when it cannot listen says why:
  // the run then goes on without it (nullptr). Also nullptr when disabled.
  // The registry belongs to the server thread from here on.
  static std::unique_ptr<WebService> start(ParameterRegistry& registry, Engine& engine, const std::string& address,
                                           bool quiet, std::FILE* console);
  // Stops serving and joins the server thread.
  ~WebService();
  WebService(const WebService&) = delete;
  WebService& operator=(const WebService&) = delete;

  void between_blocks() override { between_blocks(DisplayReaders::Clock::now()); }
  // The same at the time `now`.
  void between_blocks(DisplayReaders::Clock::time_point now);
  const WebInterface& web() const { return web_; }

 private:
  WebService(ParameterRegistry& registry, Engine& engine);
  Engine& engine_;
  WebInterface web_;
  std::thread thread_;
};

}  // namespace orvalis
