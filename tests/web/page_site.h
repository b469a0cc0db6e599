// What a page writer works on, kept as the server keeps it across requests:
// the web interface's parts, the stop flag, the current page and the skin.
// writer() makes the writer of one request. Also the pages' asset files as
// they stand in the source tree.
#pragma once

#include <atomic>
#include <fstream>
#include <sstream>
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

// The text of the asset file `name` (src/web/assets) as it stands.
inline std::string web_asset_file(const std::string& name) {
  std::ifstream file(std::string(ORVALIS_WEB_ASSETS) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace orvalis::test
