// The server object and the one routine the page writers send a text with.
#include "web/web_server.h"

namespace orvalis {

WebServer::WebServer(ParameterRegistry& registry_, Engine& engine_)
    : registry(registry_), engine(engine_), shown_on_page(static_cast<std::size_t>(kHighestNumber) + 1, 0) {}

void send_text(WebConnection& out, std::string_view text) { out.send(text); }

}  // namespace orvalis
