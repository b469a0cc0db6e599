// The web server's request handler on any bytes a client could send: the
// request reading, the host, origin and method checks, the routing and what
// the routes call (pages, images, commands), as one connection's worth of
// received bytes (at most what the serving loop reads).
//
// Beyond the sanitizers' findings, an input fails when a reply begins with
// no status line of the server or lets other sites frame it (its header lacks
// the framing fields), when settings were queued for the engine by
// anything but a POST whose request line ended, or when the current page is
// no heading of the registry.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "params/layout_elements.h"
#include "params/parameter_registry.h"
#include "web/http_request.h"
#include "web/web_interface.h"

namespace {

struct Server {
  orvalis::AlignedObject<orvalis::Engine> engine = orvalis::make_aligned_object<orvalis::Engine>();
  orvalis::ParameterRegistry registry{engine->settings};
  orvalis::WebInterface web{registry, *engine};
};

Server& server() {
  static Server* built = new Server();
  return *built;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_web_request: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(orvalis::kRequestCapacity)) size = orvalis::kRequestCapacity;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Server& s = server();
  orvalis::TextConnection out;
  // A loopback server on port 8080.
  s.web.server.serve_request(out, bytes, orvalis::ServerIdentity{0x7F000001u, 8080});

  const std::string_view reply = out.text;
  if (!reply.empty() && !starts_with(reply, "HTTP/1.0 200 OK\r\n") && !starts_with(reply, "HTTP/1.0 404 NOT FOUND\r\n") &&
      !starts_with(reply, "HTTP/1.0 403 Forbidden\r\n") && !starts_with(reply, "HTTP/1.0 204 No Content\r\n")) {
    fail("a reply without a status line of the server");
  }
  const std::string_view header = reply.substr(0, reply.find("\r\n\r\n") + 2);
  if (!reply.empty() && (header.find("\r\nX-Frame-Options: SAMEORIGIN\r\n") == std::string_view::npos ||
                         header.find("\r\nContent-Security-Policy: frame-ancestors 'self'\r\n") ==
                             std::string_view::npos)) {
    fail("a reply that another site may frame");
  }
  if (s.web.hand_over.pending()) {
    const orvalis::HttpRequest request = orvalis::parse_request(bytes);
    if (request.method != orvalis::RequestMethod::post || !request.line_complete || !request.header_complete) {
      fail("settings queued by a request that may not change them");
    }
    s.web.hand_over.apply_between_blocks();
  }
  if (dynamic_cast<const orvalis::HeadingElement*>(s.registry.find_parameter(s.web.server.current_page())) == nullptr) {
    fail("the current page is no heading");
  }
  return 0;
}
