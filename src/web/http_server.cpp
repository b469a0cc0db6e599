// The serving loop: one connection at a time, one request per connection, one
// reply, then the connection is closed.
//
// What a client can make the server do is bounded: a request is read for at
// most a few seconds and 8,192 bytes and acted on only when its request line
// ended; replies go out with sends that never raise SIGPIPE and give up after
// a few seconds without progress; a failing accept backs off instead of
// spinning. Commands change settings only when posted, from no page or from a
// page of this server, and every request must name this server in its Host
// field when it has one (a page elsewhere must not reach the settings through
// a browser on the station's machine).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "params/layout_elements.h"
#include "params/parameter_registry.h"
#include "web/command_applier.h"
#include "web/http_server.h"
#include "web/web_images.h"

namespace orvalis {

namespace {

using Clock = std::chrono::steady_clock;

// The status line and content type of each kind of reply; send_header adds
// the fields every reply carries and the empty line that ends the header.
constexpr std::string_view kTextStatus = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1\r\n";
constexpr std::string_view kImageStatus = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n";
constexpr std::string_view kNotFoundStatus =
    "HTTP/1.0 404 NOT FOUND\r\nContent-Type: text/html; charset=ISO-8859-1\r\n";
constexpr std::string_view kForbiddenStatus =
    "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html; charset=ISO-8859-1\r\n";
constexpr std::string_view kNoContentStatus = "HTTP/1.0 204 No Content\r\n";
constexpr std::string_view kNotFoundText = "Page not found!";

// Only pages of this server may show its replies in a frame: a page elsewhere
// could otherwise lay the settings under a decoy of its own and take the
// user's clicks. Not "DENY": the frameset's own two frames are pages of this
// server. Both fields, for browsers that know only the older one.
constexpr std::string_view kFramingFields =
    "X-Frame-Options: SAMEORIGIN\r\nContent-Security-Policy: frame-ancestors 'self'\r\n\r\n";

// The browser asks for a site icon by itself; the pages name none, and "no
// content" is the one answer it takes without logging an error.
constexpr std::string_view kSiteIconPath = "/favicon.ico";

// How long one request may take to arrive, and how long a reply may go
// without any byte taken by the client.
constexpr int kReceiveMilliseconds = 5000;
constexpr int kSendStallMilliseconds = 5000;
constexpr int kReplyMilliseconds = 60000;
// After a stop request, how long a connection may still wait for its client;
// waits look at the stop flag this often.
constexpr int kStopGraceMilliseconds = 1000;
constexpr int kWaitSliceMilliseconds = 50;
// How long, and how many bytes, a closing connection is drained.
constexpr int kClosingMilliseconds = 500;
constexpr std::size_t kClosingDrainBytes = 65536;
// Back-off after a failed accept (too many open files, no memory): doubled
// per failure up to the longest.
constexpr int kFirstBackOffMilliseconds = 10;
constexpr int kLongestBackOffMilliseconds = 1000;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

int milliseconds_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for a connection's socket in short slices, so that a stop request
// cuts any wait of the connection to a short grace: the program's end never
// waits long on a slow client.
class Patience {
 public:
  explicit Patience(const std::atomic<bool>& stop) : stop_(stop) {}

  // Whether `socket` became ready for `events` (or failed) before `limit`.
  bool wait(int socket, short events, Clock::time_point limit) {
    for (;;) {
      if (stop_.load() && stop_limit_ == Clock::time_point::max()) {
        stop_limit_ = Clock::now() + std::chrono::milliseconds(kStopGraceMilliseconds);
      }
      const int left = milliseconds_left(std::min(limit, stop_limit_));
      if (left == 0) return false;
      pollfd ready{socket, events, 0};
      const int count = ::poll(&ready, 1, std::min(left, kWaitSliceMilliseconds));
      if (count > 0) return true;
      if (count < 0 && errno != EINTR) return false;
    }
  }

 private:
  const std::atomic<bool>& stop_;
  Clock::time_point stop_limit_ = Clock::time_point::max();
};

// An accepted connection. A send that fails, cannot go on for
// kSendStallMilliseconds or is still going at the reply's deadline marks the
// connection failed; what follows is dropped.
class SocketConnection final : public WebConnection {
 public:
  SocketConnection(int socket, Patience& patience)
      : socket_(socket),
        patience_(patience),
        deadline_(Clock::now() + std::chrono::milliseconds(kReplyMilliseconds)) {}

  void send(std::string_view bytes) override {
    while (!failed_ && !bytes.empty()) {
      const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      // A client that takes a byte now and then still cannot hold the server
      // past the reply's deadline.
      const Clock::time_point stall_limit =
          std::min(Clock::now() + std::chrono::milliseconds(kSendStallMilliseconds), deadline_);
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && patience_.wait(socket_, POLLOUT, stall_limit)) {
        continue;
      }
      failed_ = true;
    }
  }

 private:
  int socket_;
  Patience& patience_;
  Clock::time_point deadline_;
  bool failed_ = false;
};

int next_back_off(int milliseconds) {
  return milliseconds == 0 ? kFirstBackOffMilliseconds : std::min(2 * milliseconds, kLongestBackOffMilliseconds);
}

void drain(int pipe_end) {
  char bytes[64];
  while (::read(pipe_end, bytes, sizeof bytes) > 0) {
  }
}

// Ends a connection without losing the reply: closing a socket that still
// holds unread bytes from the client (a body, fields past the size cap) makes
// the system reset the connection, and the client may then drop the reply it
// has not read yet. So the reply's end is signalled first, and what the client
// still sends is read and dropped until it closes, for a short bounded time.
void close_after_reply(int socket, char* scratch, Patience& patience) {
  ::shutdown(socket, SHUT_WR);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kClosingMilliseconds);
  std::size_t drained = 0;
  while (drained < kClosingDrainBytes && patience.wait(socket, POLLIN, deadline)) {
    const ssize_t got = ::recv(socket, scratch, kRequestCapacity, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) break;
    drained += static_cast<std::size_t>(got);
  }
  ::close(socket);
}

void send_header(WebConnection& out, std::string_view status) {
  out.send(status);
  out.send(kFramingFields);
}

void send_refusal(WebConnection& out, std::string_view reason) {
  send_header(out, kForbiddenStatus);
  out.send(reason);
}

}  // namespace

HttpServer::HttpServer(ParameterRegistry& registry, EngineSettings& settings, ShownEntries& shown,
                       CommandApplier& commands)
    : registry_(registry), settings_(settings), shown_(shown), commands_(commands) {}

HttpServer::~HttpServer() {
  if (listen_socket_ >= 0) ::close(listen_socket_);
  for (int& end : wake_pipe_) {
    if (end >= 0) ::close(end);
    end = -1;
  }
}

bool HttpServer::open_listener(std::string& error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, bind_address.c_str(), &address.sin_addr) != 1) {
    error = "'" + bind_address + "' is no numeric IPv4 address";
    return false;
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) {
    error = std::strerror(errno);
    return false;
  }
  // A restarted program may take its port again while connections of the
  // last run linger; it still cannot share the port with a listener.
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0) {
    error = std::strerror(errno);
    ::close(listener);
    return false;
  }
  if (wake_pipe_[0] < 0 && ::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::strerror(errno);
    ::close(listener);
    return false;
  }
  if (listen_socket_ >= 0) ::close(listen_socket_);
  listen_socket_ = listener;
  return true;
}

std::uint16_t HttpServer::listening_port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (listen_socket_ < 0 || ::getsockname(listen_socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

void HttpServer::stop() {
  stop_requested_.store(true);
  if (wake_pipe_[1] >= 0) {
    const char wake = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(wake_pipe_[1], &wake, 1);
  }
}

void HttpServer::run() {
  if (listen_socket_ < 0) {
    std::string error;
    if (!open_listener(error)) return;
  }
  // The one request buffer; a request never grows past it.
  char request_buffer[kRequestCapacity];
  int back_off_ms = 0;
  while (!stop_requested_.load()) {
    if (back_off_ms > 0) {
      // The back-off ends early when the server is stopped.
      pollfd wake{wake_pipe_[0], POLLIN, 0};
      ::poll(&wake, 1, back_off_ms);
      if (stop_requested_.load()) break;
    }
    pollfd waits[2] = {{listen_socket_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0 && errno != EINTR) {
      back_off_ms = next_back_off(back_off_ms);
      continue;
    }
    if (stop_requested_.load()) break;
    if ((waits[1].revents & POLLIN) != 0) drain(wake_pipe_[0]);
    if ((waits[0].revents & POLLIN) == 0) continue;
    const int connection = ::accept4(listen_socket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // A client that gave up before it was accepted is no failure.
      const bool passing = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
      back_off_ms = passing ? 0 : next_back_off(back_off_ms);
      continue;
    }
    back_off_ms = 0;
    serve_connection(connection, request_buffer);
  }
  ::close(listen_socket_);
  listen_socket_ = -1;
}

void HttpServer::serve_connection(int socket, char* request_buffer) {
  Patience patience(stop_requested_);
  // Reads until the header fields end, the buffer is full, the client stops
  // sending or the time is up, whichever comes first.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReceiveMilliseconds);
  std::size_t received = 0;
  while (received < static_cast<std::size_t>(kRequestCapacity) && patience.wait(socket, POLLIN, deadline)) {
    const ssize_t got = ::recv(socket, request_buffer + received, kRequestCapacity - received, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) break;
    received += static_cast<std::size_t>(got);
    if (request_head_complete(std::string_view(request_buffer, received))) break;
  }

  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    const ServerIdentity identity{ntohl(local.sin_addr.s_addr), ntohs(local.sin_port)};
    SocketConnection out(socket, patience);
    serve_request(out, std::string_view(request_buffer, received), identity);
  }
  close_after_reply(socket, request_buffer, patience);
}

void HttpServer::select_page(std::string_view number_text) {
  const std::int32_t number = read_page_number(number_text);
  // Only a heading of the registry can be a page; anything else (0, text, a
  // number of no heading) shows the processing page.
  current_page_ = dynamic_cast<const HeadingElement*>(registry_.find_parameter(number)) != nullptr
                      ? number
                      : PageWriter::kProcessingPage;
}

void HttpServer::serve_request(WebConnection& out, std::string_view bytes, const ServerIdentity& identity) {
  const HttpRequest request = parse_request(bytes);
  // Another method, a request of one or two bytes, a request line that never
  // ended (cut off by the size cap, the time-out or the client): no reply.
  if (request.method == RequestMethod::none || !request.line_complete) return;
  if (request.duplicate_field) {
    send_refusal(out, "Refused: a header field is sent twice.");
    return;
  }
  if (request.has_host && !host_names_server(request.host, identity)) {
    send_refusal(out, "Refused: the request names another host.");
    return;
  }

  const std::string_view path = request.path;
  if (path == kSiteIconPath) {
    send_header(out, kNoContentStatus);
  } else if (path == "/") {
    send_header(out, kTextStatus);
    page_writer().write_frameset_page(out);
  } else if (starts_with(path, "/left/")) {
    send_header(out, kTextStatus);
    if (path.size() > 6) select_page(path.substr(6));
    page_writer().write_index_page(out);
  } else if (starts_with(path, "/right/")) {
    send_header(out, kTextStatus);
    if (path.size() > 7) select_page(path.substr(7));
    page_writer().write_settings_page(out);
  } else if (starts_with(path, "/image/") && path.size() > 7) {
    send_header(out, kImageStatus);
    if (const WebImage* image = find_web_image(path.substr(7))) {
      out.send(std::string_view(reinterpret_cast<const char*>(image->bytes.data()), image->bytes.size()));
    }
  } else if (path.size() >= 2 && path != "/image/") {
    // A command changes settings: only posted (a link or an image elsewhere
    // cannot send a post), whole, from no page or a page of this server.
    if (request.method != RequestMethod::post) {
      send_refusal(out, "Refused: settings change only by POST.");
      return;
    }
    if (!request.header_complete) {
      send_refusal(out, "Refused: the request's header fields did not arrive whole.");
      return;
    }
    if (request.has_origin && !origin_names_server(request.origin, identity)) {
      send_refusal(out, "Refused: the request comes from a page of another server.");
      return;
    }
    if (command_piece_count(path) > kMaxCommandPieces) {
      send_refusal(out, "Refused: too many changes in one request.");
      return;
    }
    send_header(out, kTextStatus);
    command_text_.assign(path.substr(1));
    commands_.apply(out, command_text_);
  } else {
    send_header(out, kNotFoundStatus);
    out.send(kNotFoundText);
  }
}

}  // namespace orvalis
