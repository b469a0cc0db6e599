// The server on an ephemeral loopback port, driven by raw sockets: the
// routing rows, the reply texts, the refusals of the request checks, and
// starting and stopping.
#include "web/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/aligned_memory.h"
#include "core/fp_mode.h"
#include "engine/engine.h"
#include "params/parameter_registry.h"
#include "web/web_images.h"
#include "web/web_interface.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr std::string_view kTextHeader =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1\r\n"
    "X-Frame-Options: SAMEORIGIN\r\nContent-Security-Policy: frame-ancestors 'self'\r\n\r\n";
constexpr std::string_view kImageHeader =
    "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n"
    "X-Frame-Options: SAMEORIGIN\r\nContent-Security-Policy: frame-ancestors 'self'\r\n\r\n";
constexpr std::string_view kNotFound =
    "HTTP/1.0 404 NOT FOUND\r\nContent-Type: text/html; charset=ISO-8859-1\r\n"
    "X-Frame-Options: SAMEORIGIN\r\nContent-Security-Policy: frame-ancestors 'self'\r\n\r\nPage not found!";
constexpr std::string_view kForbidden = "HTTP/1.0 403 Forbidden\r\n";

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

int connect_to(std::uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  return socket;
}

void send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Everything until the server closes (at most `seconds`).
std::string read_reply(int socket, int seconds = 10) {
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd readable{socket, POLLIN, 0};
    if (::poll(&readable, 1, 100) <= 0) continue;
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  return reply;
}

class WebServerSockets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_ = new AlignedObject<Engine>(make_aligned_object<Engine>());
    registry_ = new ParameterRegistry((*engine_)->settings);
  }
  static void TearDownTestSuite() {
    delete registry_;
    delete engine_;
  }

  void SetUp() override {
    web_ = std::make_unique<WebInterface>(*registry_, **engine_);
    server_ = &web_->server;
    server_->port = 0;
    std::string error;
    ASSERT_TRUE(server_->open_listener(error)) << error;
    port_ = server_->listening_port();
    ASSERT_NE(port_, 0);
    thread_ = server_->start_thread();
  }
  void TearDown() override {
    server_->stop();
    thread_.join();
  }

  // One request, sent whole; the client then stops sending.
  std::string exchange(std::string_view request) {
    const int socket = connect_to(port_);
    EXPECT_GE(socket, 0);
    if (socket < 0) return {};
    send_all(socket, request);
    ::shutdown(socket, SHUT_WR);
    std::string reply = read_reply(socket);
    ::close(socket);
    return reply;
  }
  std::string host_field() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

  // Whether a command was taken (its settings queued for the engine), and
  // clears that for the next request.
  bool command_taken() {
    const bool taken = web_->hand_over.pending();
    if (taken) web_->hand_over.apply_between_blocks();
    return taken;
  }

  static AlignedObject<Engine>* engine_;
  static ParameterRegistry* registry_;
  std::unique_ptr<WebInterface> web_;
  HttpServer* server_ = nullptr;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

AlignedObject<Engine>* WebServerSockets::engine_ = nullptr;
ParameterRegistry* WebServerSockets::registry_ = nullptr;

TEST_F(WebServerSockets, RoutesByPathWithTheFixedReplies) {
  const std::string gif(reinterpret_cast<const char*>(find_web_image("web__s.gif")->bytes.data()),
                        find_web_image("web__s.gif")->bytes.size());
  ASSERT_EQ(gif.size(), 43u);
  const struct {
    std::string request;
    std::string reply;  // exact
  } exact[] = {
      {"GET\t/image/web__s.gif HTTP/1.0\r\n\r\n", std::string(kImageHeader) + gif},
      {"pOsT /image/web__S.gif HTTP/1.0\r\n\r\n", std::string(kImageHeader)},  // names are case-sensitive
      {"get /image/web__widget_closed.png HTTP/1.0\r\n\r\n", std::string(kImageHeader)},
      {"GET /image/ HTTP/1.0\r\n\r\n", std::string(kNotFound)},
      {"GET x HTTP/1.0\r\n\r\n", std::string(kNotFound)},
      {"GET \r\n\r\n", std::string(kNotFound)},
      // Closed without a reply: no GET or POST, a path glued to the method,
      // one or two bytes, a request line that never ended.
      {"HEAD / HTTP/1.0\r\n\r\n", ""},
      {"GET/ HTTP/1.0\r\n\r\n", ""},
      {"G", ""},
      {"GE", ""},
      {"GET /image/web__s.gif HTTP/1.0", ""},
      {"GET /image/web__s.gif", ""},
  };
  for (const auto& c : exact) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(exchange(c.request), c.reply);
  }
  for (const char* page : {"GET / HTTP/1.0\r\n\r\n", "GET /left/ HTTP/1.0\r\n\r\n", "GET /right/ HTTP/1.0\r\n\r\n"}) {
    SCOPED_TRACE(page);
    const std::string reply = exchange(page);
    EXPECT_TRUE(starts_with(reply, kTextHeader));
    EXPECT_GT(reply.size(), kTextHeader.size());
    EXPECT_FALSE(command_taken());
  }
}

// The header lines of a reply, up to the empty line that ends them (none
// when the header never ends).
std::vector<std::string> header_lines(const std::string& reply) {
  std::vector<std::string> lines;
  const std::size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos) return lines;
  for (std::size_t at = 0; at <= end;) {
    const std::size_t line_end = reply.find("\r\n", at);
    lines.push_back(reply.substr(at, line_end - at));
    at = line_end + 2;
  }
  return lines;
}

// Every kind of reply, refusals and errors included, lets only pages of this
// server show it in a frame.
TEST_F(WebServerSockets, EveryReplyMayBeFramedOnlyByThisServer) {
  const std::string port = std::to_string(port_);
  const struct {
    std::string request;
    const char* status;
  } cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
      {"GET /left/10178 HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
      {"GET /right/ HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
      {"GET /image/web__widget_on.png HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
      {"GET /image/web__widget_closed.png HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},  // a name without a picture
      {"POST /10170=1 HTTP/1.0\r\n" + host_field() + "\r\n", "HTTP/1.0 200 OK"},
      {"POST /x HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},  // a command whose piece is refused
      {"GET /image/ HTTP/1.0\r\n\r\n", "HTTP/1.0 404 NOT FOUND"},
      {"GET x HTTP/1.0\r\n\r\n", "HTTP/1.0 404 NOT FOUND"},
      {"GET /10170=1 HTTP/1.0\r\n\r\n", "HTTP/1.0 403 Forbidden"},
      {"GET / HTTP/1.0\r\nHost: evil.example:" + port + "\r\n\r\n", "HTTP/1.0 403 Forbidden"},
      {"GET /favicon.ico HTTP/1.0\r\n\r\n", "HTTP/1.0 204 No Content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const std::vector<std::string> lines = header_lines(exchange(c.request));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.status);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "X-Frame-Options: SAMEORIGIN"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Content-Security-Policy: frame-ancestors 'self'"), 1);
    command_taken();
  }
}

// The site icon the browser asks for by itself: no content, which it takes
// without logging an error, by either method, and no command.
TEST_F(WebServerSockets, TheSiteIconIsNoContent) {
  constexpr std::string_view kNoContent =
      "HTTP/1.0 204 No Content\r\n"
      "X-Frame-Options: SAMEORIGIN\r\nContent-Security-Policy: frame-ancestors 'self'\r\n\r\n";
  for (const std::string& request : {"GET /favicon.ico HTTP/1.1\r\n" + host_field() + "\r\n",
                                    std::string("POST /favicon.ico HTTP/1.0\r\n\r\n")}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(exchange(request), kNoContent);
    EXPECT_FALSE(command_taken());
  }
  // Only that path: another icon is still a command path.
  EXPECT_TRUE(starts_with(exchange("GET /favicon.png HTTP/1.0\r\n\r\n"), kForbidden));
}

TEST_F(WebServerSockets, EveryBuiltInImageIsServedWhole) {
  ASSERT_EQ(web_images().size(), 13u);
  for (const WebImage& image : web_images()) {
    SCOPED_TRACE(std::string(image.name));
    const std::string reply = exchange("GET /image/" + std::string(image.name) + " HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(starts_with(reply, kImageHeader));
    EXPECT_EQ(reply.substr(kImageHeader.size()),
              std::string(reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size()));
  }
}

TEST_F(WebServerSockets, PageNumbersSelectOnlyHeadings) {
  const struct {
    const char* path;
    std::int32_t page;
  } cases[] = {
      {"/left/10178", 10178}, {"/left/0", 10177},   {"/right/10184", 10184},  // a section heading
      {"/left/", 10184},      {"/right/", 10184},   // nothing after the prefix keeps the page
      {"/left/abc", 10177},   {"/left/10178", 10178}, {"/right/524", 10177},   // 524 is a setting
      {"/left/-10178", 10177}, {"/left/99999999999999", 10177},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string reply = exchange(std::string("GET ") + c.path + " HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(starts_with(reply, kTextHeader));
    EXPECT_EQ(server_->current_page(), c.page);
  }
}

TEST_F(WebServerSockets, CommandsArePostedFromThisServerOnly) {
  const std::string port = std::to_string(port_);
  const struct {
    std::string request;
    bool taken;
  } cases[] = {
      {"POST /x HTTP/1.0\r\n\r\n", true},
      {"POST /LEFT/1 HTTP/1.0\r\n" + host_field() + "\r\n", true},  // paths are case-sensitive
      {"POST /x HTTP/1.0\r\nHost: localhost:" + port + "\r\nOrigin: http://localhost:" + port + "\r\n\r\n", true},
      {"POST /x HTTP/1.0\r\n" + host_field() + "Origin: http://127.0.0.1:" + port + "\r\n\r\n", true},
      {"GET /x HTTP/1.0\r\n\r\n", false},
      {"POST /x HTTP/1.0\r\nOrigin: http://evil.example\r\n\r\n", false},
      {"POST /x HTTP/1.0\r\nOrigin: null\r\n\r\n", false},
      {"POST /x HTTP/1.0\r\nOrigin: http://127.0.0.1:" + std::to_string(port_ + 1) + "\r\n\r\n", false},
      // A page opened from a file, with this server's host and port.
      {"POST /x HTTP/1.0\r\n" + host_field() + "Origin: file://127.0.0.1:" + port + "\r\n\r\n", false},
      // Another page's origin, then this server's: a second Origin is refused.
      {"POST /x HTTP/1.0\r\nOrigin: http://evil.example\r\nOrigin: http://127.0.0.1:" + port + "\r\n\r\n",
       false},
      {"POST /x HTTP/1.0\r\nHost: evil.example:" + port + "\r\n\r\n", false},
      {"POST /x HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", false},
      {"POST /x HTTP/1.0\r\n" + host_field() + host_field() + "\r\n", false},
      // The fields never ended: an Origin may have followed.
      {"POST /x HTTP/1.0\r\n" + host_field(), false},
      {"POST /x HTTP/1.0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string reply = exchange(c.request);
    EXPECT_EQ(command_taken(), c.taken);
    if (c.taken) {
      EXPECT_TRUE(starts_with(reply, kTextHeader));
    } else if (!reply.empty()) {
      EXPECT_TRUE(starts_with(reply, kForbidden)) << reply;
    }
  }
  // A page asked for by a page of another host is refused as well.
  EXPECT_TRUE(starts_with(exchange("GET / HTTP/1.0\r\nHost: evil.example:" + port + "\r\n\r\n"), kForbidden));
}

// A posted command changes the setting, is answered with the change of a
// parameter a page has shown, and reaches the engine when the block thread
// takes the settings between blocks; the same command by GET changes nothing.
TEST_F(WebServerSockets, ACommandReachesTheEngineBetweenBlocks) {
  constexpr int kSmallButtons = 10170;  // shown on the "Web interface" page
  const std::string page = exchange("GET /right/10184 HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(starts_with(page, kTextHeader));
  ASSERT_TRUE(web_->shown.is_shown(kSmallButtons));
  const std::uint8_t before = (*engine_)->settings.WebSmall;
  const std::string value = before != 0 ? "0" : "1";

  EXPECT_TRUE(starts_with(exchange("GET /10170=" + value + " HTTP/1.0\r\n\r\n"), kForbidden));
  EXPECT_FALSE(web_->hand_over.pending());
  EXPECT_EQ(web_->hand_over.settings().WebSmall, before);

  const std::string reply = exchange("POST /10170=" + value + " HTTP/1.0\r\n" + host_field() + "\r\n");
  ASSERT_TRUE(starts_with(reply, kTextHeader));
  EXPECT_NE(reply.find("10170|"), std::string::npos) << reply;
  EXPECT_NE(web_->hand_over.settings().WebSmall, before);
  EXPECT_EQ((*engine_)->settings.WebSmall, before);  // no block gap yet
  ASSERT_TRUE(web_->hand_over.apply_between_blocks());
  EXPECT_NE((*engine_)->settings.WebSmall, before);
}

// Commands arrive while the engine processes audio on a thread of its own,
// which takes the settings between blocks; the last change holds at the end.
// Run under ThreadSanitizer by tools/tsan.sh.
TEST_F(WebServerSockets, CommandsWhileTheEngineProcesses) {
  ASSERT_TRUE(starts_with(exchange("GET /right/10184 HTTP/1.0\r\n\r\n"), kTextHeader));
  Engine& engine = **engine_;
  std::atomic<bool> stop_blocks{false};
  std::thread block_thread([&] {
    enable_flush_to_zero();
    for (int c = 0; !stop_blocks.load() || web_->hand_over.pending(); ++c) {
      if ((c & 0x7FF) == 0) web_->hand_over.apply_between_blocks();
      float sample = static_cast<float>((c * 53) % 3000 - 1500);
      engine.process_sample(&sample, 44100.0f, (c & 0x7FF) == 0, c & 1);
    }
  });
  for (int i = 0; i < 20; ++i) {
    const std::string reply = exchange("POST /10170=" + std::to_string(i & 1) + " HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(starts_with(reply, kTextHeader));
  }
  stop_blocks.store(true);
  block_thread.join();
  EXPECT_EQ(engine.settings.WebSmall, 1);
}

TEST_F(WebServerSockets, OneCommandCarriesAtMostTheCappedPieces) {
  std::string pieces = "1=0";
  for (int i = 1; i < kMaxCommandPieces; ++i) pieces += "&1=0";
  EXPECT_TRUE(starts_with(exchange("POST /" + pieces + " HTTP/1.0\r\n\r\n"), kTextHeader));
  EXPECT_TRUE(command_taken());
  EXPECT_TRUE(starts_with(exchange("POST /" + pieces + "&1=0 HTTP/1.0\r\n\r\n"), kForbidden));
  EXPECT_FALSE(command_taken());
}

TEST_F(WebServerSockets, AnOversizedRequestLineChangesNothing) {
  const std::string long_line = "POST /1=" + std::string(kRequestCapacity, '5') + " HTTP/1.0\r\n\r\n";
  EXPECT_EQ(exchange(long_line), "");
  EXPECT_FALSE(command_taken());
  // The server goes on serving.
  EXPECT_EQ(exchange("GET /image/ HTTP/1.0\r\n\r\n"), kNotFound);
}

// Bytes the server does not read (a body, fields past the size cap) do not
// cost the client its reply.
TEST_F(WebServerSockets, UnreadBytesAfterTheRequestKeepTheReplyWhole) {
  const WebImage& image = *find_web_image("web__widget_on.png");
  const std::string expected =
      std::string(kImageHeader) + std::string(reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size());
  for (const std::size_t extra : {std::size_t{100}, std::size_t{30000}}) {
    SCOPED_TRACE(extra);
    const int socket = connect_to(port_);
    ASSERT_GE(socket, 0);
    send_all(socket, "GET /image/web__widget_on.png HTTP/1.0\r\n\r\n" + std::string(extra, 'x'));
    ::shutdown(socket, SHUT_WR);
    std::string reply;
    char buffer[4096];
    ssize_t got = 0;
    errno = 0;
    while ((got = ::recv(socket, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(got));
    // The connection ends in an orderly close, not a reset (after which some
    // systems drop what the client has not read yet).
    EXPECT_EQ(got, 0) << std::strerror(errno);
    EXPECT_EQ(reply, expected);
    ::close(socket);
  }
}

TEST_F(WebServerSockets, AClientThatVanishesLeavesTheServerServing) {
  // Gone before the reply: the first send draws a reset, the next ones fail
  // without a signal.
  for (int i = 0; i < 3; ++i) {
    const int socket = connect_to(port_);
    ASSERT_GE(socket, 0);
    send_all(socket, "GET /image/web__widget_on.png HTTP/1.0\r\n\r\n");
    ::close(socket);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Reset by the client right after the request.
  for (int i = 0; i < 3; ++i) {
    const int socket = connect_to(port_);
    ASSERT_GE(socket, 0);
    send_all(socket, "GET /image/web__widget_on.png HTTP/1.0\r\n\r\n");
    const linger reset{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(socket);
  }
  EXPECT_EQ(exchange("GET /image/ HTTP/1.0\r\n\r\n"), kNotFound);
}

TEST_F(WebServerSockets, ASilentClientIsDroppedAfterTheTimeOut) {
  const int silent = connect_to(port_);
  ASSERT_GE(silent, 0);
  const auto start = std::chrono::steady_clock::now();
  // Served once the silent client's time is up.
  EXPECT_EQ(exchange("GET /image/ HTTP/1.0\r\n\r\n"), kNotFound);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(3));
  EXPECT_LE(waited, std::chrono::seconds(9));
  EXPECT_EQ(read_reply(silent, 1), "");
  ::close(silent);
}

TEST_F(WebServerSockets, StopWakesAWaitingServerAndEndsAfterTheRequestBeingServed) {
  // A request half sent when the stop comes is still answered.
  const int socket = connect_to(port_);
  ASSERT_GE(socket, 0);
  send_all(socket, "GET /image/ HTTP/1.0\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server_->stop();
  send_all(socket, "\r\n");
  EXPECT_EQ(read_reply(socket), kNotFound);
  ::close(socket);
  auto joined = std::async(std::launch::async, [this] { thread_.join(); });
  EXPECT_EQ(joined.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  joined.wait();
  // The listening socket is closed: nobody answers any more.
  EXPECT_LT(connect_to(port_), 0);

  // A server waiting for a connection ends at once when stopped.
  web_ = std::make_unique<WebInterface>(*registry_, **engine_);
  server_ = &web_->server;
  server_->port = 0;
  std::string error;
  ASSERT_TRUE(server_->open_listener(error)) << error;
  std::atomic<bool> returned{false};
  thread_ = std::thread([this, &returned] {
    server_->run();
    returned.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  server_->stop();
  while (!returned.load() && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(returned.load()) << "the stop did not wake the waiting server";
  // A connection ends the wait of a server that was not woken.
  if (!returned.load()) ::close(connect_to(server_->listening_port()));
  thread_.join();
  // TearDown stops and joins again: a restartable thread object.
  thread_ = std::thread([] {});
}

// A client that sends nothing cannot hold the program's end: after a stop,
// waits on a connection end within a short grace.
TEST_F(WebServerSockets, AStopCutsTheWaitForASilentClient) {
  const int silent = connect_to(port_);
  ASSERT_GE(silent, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  server_->stop();
  thread_.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  ::close(silent);
  thread_ = std::thread([] {});
}

TEST(WebServerListener, APortInUseOrABadAddressIsReported) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  ParameterRegistry registry(engine->settings);
  WebInterface first_web(registry, *engine);
  HttpServer& first = first_web.server;
  first.port = 0;
  std::string error;
  ASSERT_TRUE(first.open_listener(error)) << error;

  WebInterface second_web(registry, *engine);
  HttpServer& second = second_web.server;
  second.port = first.listening_port();
  EXPECT_FALSE(second.open_listener(error));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;

  WebInterface third_web(registry, *engine);
  HttpServer& third = third_web.server;
  third.bind_address = "localhost";
  EXPECT_FALSE(third.open_listener(error));
  EXPECT_NE(error.find("numeric"), std::string::npos) << error;
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
