// What a page writer works on, kept as the server keeps it across requests:
// the web interface's parts, the stop flag, the current page and the skin.
// writer() makes the writer of one request.
#pragma once

#include <atomic>
#include <string>

#include "params/parameter_registry.h"
#include "web/page_writer.h"
#include "web/web_interface.h"

namespace orvalis::test {

struct PageSite {
  PageSite(ParameterRegistry& registry_, Engine& engine) : registry(registry_), web(registry_, engine) {}

  PageWriter writer() {
    return PageWriter(registry, web.hand_over.settings(), web.shown, stop, current_page, skin_url_prefix);
  }

  ParameterRegistry& registry;
  WebInterface web;
  std::atomic<bool> stop{false};
  int current_page = PageWriter::kProcessingPage;
  std::string skin_url_prefix;
};

}  // namespace orvalis::test
