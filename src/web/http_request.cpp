/*
 * Turns the raw bytes of one request into an HttpRequest and decides whether its Host and Origin
 * values name this server. parse_request makes one forward pass: the method, the path, the rest of
 * the request line, then header lines until an empty one. Nothing is copied: path, host and origin
 * are views into the caller's buffer and hold only while its bytes stay unchanged. Input that
 * stops early is reported through line_complete and header_complete, so a caller checks those
 * flags before relying on the fields. The other functions keep no state between calls.
 */
#include "web/http_request.h"

#include <climits>
#include <cstdio>

namespace orvalis {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char lower_case(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_case(a[i]) != lower_case(b[i])) return false;
  }
  return true;
}

// CR is trimmed along with blanks, so the "\r" left at the end of "GET /\r\n" does not count as a
// protocol version in parse_request.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (is_blank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The method and the offset at which the path is sought.
RequestMethod read_method(std::string_view bytes, std::size_t& path_start) {
  // The size test comes first because bytes[3] is read directly; a bare "GET" with nothing after
  // it is not yet a method. On none, path_start keeps the caller's value.
  if (bytes.size() >= 4 && same_letters(bytes.substr(0, 3), "GET") && is_blank(bytes[3])) {
    path_start = 4;
    return RequestMethod::get;
  }
  if (bytes.size() >= 5 && same_letters(bytes.substr(0, 4), "POST") && is_blank(bytes[4])) {
    path_start = 5;
    return RequestMethod::post;
  }
  return RequestMethod::none;
}

// One header field line (without its LF): notes Host and Origin.
void read_field(std::string_view line, HttpRequest& request) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim_blanks(line.substr(colon + 1));
  if (same_letters(name, "Host")) {
    // The flag is raised even when both values are equal, and the later value replaces the earlier
    // one.
    if (request.has_host) request.duplicate_field = true;
    request.has_host = true;
    request.host = value;
  } else if (same_letters(name, "Origin")) {
    if (request.has_origin) request.duplicate_field = true;
    request.has_origin = true;
    request.origin = value;
  }
}

// Reads digits only (no sign, no blank) as a port; false for anything else.
bool read_port(std::string_view text, std::uint32_t& port) {
  // Five digits at most keep the sum within 99999, so it cannot overflow before the range test;
  // "70000" is read whole and then fails it.
  if (text.empty() || text.size() > 5) return false;
  port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return port <= 65535;
}

bool is_loopback(std::uint32_t address) { return (address >> 24) == 127; }

}  // namespace

HttpRequest parse_request(std::string_view bytes) {
  HttpRequest request;
  std::size_t position = 0;
  request.method = read_method(bytes, position);
  if (request.method == RequestMethod::none) return request;

  while (position < bytes.size() && is_blank(bytes[position])) ++position;
  const std::size_t path_start = position;
  while (position < bytes.size()) {
    const char c = bytes[position];
    // A NUL byte ends the path too.
    if (is_blank(c) || c == '\r' || c == '\n' || c == '\0') break;
    ++position;
  }
  request.path = bytes.substr(path_start, position - path_start);

  const std::size_t line_end = bytes.find('\n', position);
  if (line_end == std::string_view::npos) return request;
  request.line_complete = true;
  // A request line of a method and a path alone (no protocol version) has no
  // header fields after it.
  if (trim_blanks(bytes.substr(position, line_end - position)).empty()) {
    request.header_complete = true;
    return request;
  }

  std::size_t line_start = line_end + 1;
  while (line_start < bytes.size()) {
    const std::size_t end = bytes.find('\n', line_start);
    if (end == std::string_view::npos) return request;  // the last field is cut off
    std::string_view line = bytes.substr(line_start, end - line_start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      request.header_complete = true;
      return request;
    }
    read_field(line, request);
    line_start = end + 1;
  }
  // Reached when the bytes end just after a field's LF: header_complete stays false although the
  // fields so far are noted.
  return request;
}

bool request_head_complete(std::string_view bytes) {
  // Five bytes settle the method: "POST" alone still reads as none, and only the next byte tells.
  // Each call parses from the start, so it may be repeated as bytes arrive.
  const HttpRequest request = parse_request(bytes);
  // A request that is no GET or POST is refused whatever follows.
  return request.header_complete || (bytes.size() >= 5 && request.method == RequestMethod::none);
}

bool host_names_server(std::string_view host, const ServerIdentity& server) {
  std::string_view name = host;
  std::uint32_t port = 80;
  const std::size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    name = host.substr(0, colon);
    // "localhost:" fails here, since a colon must be followed by digits.
    if (!read_port(host.substr(colon + 1), port)) return false;
  }
  if (port != server.port) return false;
  if (is_loopback(server.address) && same_letters(name, "localhost")) return true;
  char dotted[16];
  std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", (server.address >> 24) & 255u, (server.address >> 16) & 255u,
                (server.address >> 8) & 255u, server.address & 255u);
  return name == dotted;
}

bool origin_names_server(std::string_view origin, const ServerIdentity& server) {
  constexpr std::string_view kScheme = "http://";
  if (origin.size() <= kScheme.size() || !same_letters(origin.substr(0, kScheme.size()), kScheme)) return false;
  return host_names_server(origin.substr(kScheme.size()), server);
}

std::int32_t read_page_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (is_blank(text[i]) || text[i] == '\n' || text[i] == '\r' || text[i] == '\v' ||
                             text[i] == '\f')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamping at each digit keeps the next multiplication within long long. The limit is INT_MAX
    // + 1 so that "-2147483648" still gives INT_MIN, while the positive value is cut to INT_MAX
    // below.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<std::int32_t>(value);
}

// Empty pieces count: "1=2&&3=4" gives 3, and an empty command gives 1.
int command_piece_count(std::string_view command) {
  int pieces = 1;
  for (const char c : command) {
    if (c == '&') ++pieces;
  }
  return pieces;
}

}  // namespace orvalis
