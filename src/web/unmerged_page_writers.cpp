// Stand-ins, linked only while the page writers and the command handler are
// not part of this branch; their own definitions replace these. Each says so
// in its reply.
#include "web/web_server.h"

namespace orvalis {

[[gnu::weak]] void WebServer::write_frameset_page(WebConnection& out) { out.send("[frameset page]"); }
[[gnu::weak]] void WebServer::write_index_page(WebConnection& out) { out.send("[index page]"); }
[[gnu::weak]] void WebServer::write_settings_page(WebConnection& out) { out.send("[settings page]"); }
[[gnu::weak]] void WebServer::handle_command(WebConnection& out, std::string& command) {
  out.send("[command ");
  out.send(command);
  out.send("]");
}

}  // namespace orvalis
