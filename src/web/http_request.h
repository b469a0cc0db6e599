// Reading one request of the web interface: the method and path of its request
// line, the two header fields the server checks (Host and Origin), and the
// checks themselves. Pure functions over the received bytes, shared by the
// serving loop and the fuzz target; nothing here touches a socket.
//
// A request is taken only whole: its request line must end (LF) within the
// bytes received, so a line cut off by the size cap, a time-out or a client
// that closed early is never acted on.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvalis {

// The most bytes read of one request (request line and header fields).
inline constexpr int kRequestCapacity = 8192;

// The most pieces ("number=value", joined by "&") that one command may carry;
// the page script sends far fewer per post.
inline constexpr int kMaxCommandPieces = 256;

enum class RequestMethod : std::uint8_t { none, get, post };

struct HttpRequest {
  RequestMethod method = RequestMethod::none;
  // Up to the first blank, tab, CR or LF after the method; points into the
  // received bytes.
  std::string_view path;
  // The request line ended within the received bytes.
  bool line_complete = false;
  // The header fields ended (an empty line) within the received bytes.
  bool header_complete = false;
  // Values of the Host and Origin fields, blanks trimmed; a field sent twice
  // makes the request ambiguous.
  bool has_host = false;
  bool has_origin = false;
  bool duplicate_field = false;
  std::string_view host;
  std::string_view origin;
};

// Reads the method (GET or POST in any letter case, followed by a blank or a
// tab), the path and the Host and Origin fields from `bytes`. Any other method
// leaves `method` at none.
HttpRequest parse_request(std::string_view bytes);

// True when `bytes` hold the end of the header fields (an empty line), so
// that reading may stop.
bool request_head_complete(std::string_view bytes);

// What the server answers to, as the accepted connection's local address.
struct ServerIdentity {
  std::uint32_t address = 0;  // IPv4, host byte order
  std::uint16_t port = 0;
};

// Whether a Host value ("name" or "name:port") names this server: the
// connection's local address in dotted form, or "localhost" when that address
// is a loopback address; a port, when given, must be the server's, and
// without one the server must be on port 80.
bool host_names_server(std::string_view host, const ServerIdentity& server);

// Whether an Origin value ("http://" and a host as above) names this server.
bool origin_names_server(std::string_view origin, const ServerIdentity& server);

// The page number after "/left/" or "/right/", read as the C library reads a
// decimal integer (leading blanks, a sign, digits up to the first other
// character), saturated to the int range; 0 when no digit comes first.
std::int32_t read_page_number(std::string_view text);

// Pieces of a command: one more than its "&" separators.
int command_piece_count(std::string_view command);

}  // namespace orvalis
