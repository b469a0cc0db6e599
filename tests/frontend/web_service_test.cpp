// Starting the web interface for a run: only when the settings enable it, on
// their port, with the messages a user needs when it cannot listen or listens
// beyond this machine; stopping it joins the server thread.
#include "frontend/web_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/aligned_memory.h"
#include "core/fft_plan_table.h"
#include "engine/engine.h"
#include "frontend/test_support.h"
#include "output/monitor_ring.h"
#include "params/display_element.h"
#include "params/parameter_registry.h"
#include "web/display_readers.h"
#include "web/page_writer.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using test::Console;

// A port that was free a moment ago.
int free_port() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(socket);
  return ntohs(address.sin_port);
}

// One request over loopback; the reply, up to the server's close.
std::string loopback_exchange(int port, const std::string& request) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string reply;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(socket, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    ::shutdown(socket, SHUT_WR);
    char buffer[4096];
    for (ssize_t got; (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) {
      reply.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(socket);
  return reply;
}

class WebServiceStart : public ::testing::Test {
 protected:
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  ParameterRegistry registry{engine->settings};
};

TEST_F(WebServiceStart, ServesOnlyWhenEnabled) {
  engine->settings.WebEnab = 0;
  Console console;
  EXPECT_EQ(WebService::start(registry, *engine, "127.0.0.1", false, console.stream()), nullptr);
  EXPECT_EQ(console.text(), "");
  EXPECT_FALSE(engine->history_feeds()) << "no server: the block loop feeds no displays";

  engine->settings.WebEnab = 1;
  engine->settings.WebPort = free_port();
  Console started;
  std::unique_ptr<WebService> service = WebService::start(registry, *engine, "127.0.0.1", false, started.stream());
  ASSERT_NE(service, nullptr) << started.text();
  EXPECT_EQ(started.text(), "Web interface on http://127.0.0.1:" + std::to_string(engine->settings.WebPort) + "/\n");
  EXPECT_EQ(service->web().server.port, engine->settings.WebPort);
  // The displays are bound before serving; the rings wait for a page that reads them.
  EXPECT_TRUE(engine->history_feeds());
  EXPECT_FALSE(engine->monitor_ring_feeds());
  const auto& meter = dynamic_cast<const DisplayElement&>(*registry.find_parameter(10320));
  EXPECT_NE(meter.feed().history[0], nullptr);
  service.reset();  // stops and joins
}

// The monitor rings are fed only while pages read the displays: from the gap
// between blocks after a change reply that read a shown display, until
// DisplayReaders::kHold has passed without one. A page of no display, or a
// page shown but not yet asked, feeds nothing; the rings' transforms are
// planned by the first read, not before.
TEST_F(WebServiceStart, TheRingsAreFedWhilePagesReadTheDisplays) {
  using Clock = DisplayReaders::Clock;
  const auto rings_planned = [] {
    return FftPlanTable::has_order(MonitorRing::kFrameOrder) && FftPlanTable::has_order(MonitorRing::kInterpolatedOrder);
  };
  // As in a fresh run, which plans only what its configuration transforms.
  FftPlanTable::destroy();
  engine->settings.WebEnab = 1;
  engine->settings.WebPort = free_port();
  Console console;
  const std::unique_ptr<WebService> service = WebService::start(registry, *engine, "127.0.0.1", true, console.stream());
  ASSERT_NE(service, nullptr) << console.text();
  const int port = engine->settings.WebPort;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  const auto page = [&](int number) {
    const std::string reply = loopback_exchange(port, "GET /right/" + std::to_string(number) + " HTTP/1.0\r\n" + host);
    ASSERT_EQ(reply.rfind("HTTP/1.0 200", 0), 0u) << reply.substr(0, 200);
  };
  // A command naming no entry changes nothing; its reply still reports what
  // the pages have shown.
  const auto command = [&] {
    const std::string reply = loopback_exchange(port, "POST /0=0 HTTP/1.0\r\n" + host);
    ASSERT_EQ(reply.rfind("HTTP/1.0 200", 0), 0u) << reply.substr(0, 200);
  };
  const auto rings_after_gap = [&](Clock::time_point now) {
    service->between_blocks(now);
    return engine->monitor_ring_feeds();
  };

  EXPECT_FALSE(rings_after_gap(Clock::now())) << "no page yet";
  page(PageWriter::kConfigurationPage);  // shows no display
  command();
  EXPECT_FALSE(rings_after_gap(Clock::now())) << "the reply read no display";
  page(PageWriter::kProcessingPage);  // shows one
  EXPECT_FALSE(rings_after_gap(Clock::now())) << "shown, not read yet";
  EXPECT_FALSE(rings_planned()) << "nothing read the displays yet";
  const Clock::time_point asked = Clock::now();
  command();
  const Clock::time_point answered = Clock::now();
  EXPECT_TRUE(rings_planned());
  EXPECT_TRUE(rings_after_gap(Clock::now())) << "the reply read the page's display";
  const auto a_moment = std::chrono::milliseconds(1);
  EXPECT_TRUE(rings_after_gap(asked + DisplayReaders::kHold - a_moment));
  EXPECT_FALSE(rings_after_gap(answered + DisplayReaders::kHold + a_moment)) << "no read since";
  command();
  EXPECT_TRUE(rings_after_gap(Clock::now())) << "the page read again";
}

TEST_F(WebServiceStart, APortThatCannotBeHadIsSaidAndTheRunGoesOn) {
  engine->settings.WebEnab = 1;
  engine->settings.WebPort = free_port();
  Console first_console;
  const std::unique_ptr<WebService> first =
      WebService::start(registry, *engine, "127.0.0.1", true, first_console.stream());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first_console.text(), "");  // quiet

  Console console;
  EXPECT_EQ(WebService::start(registry, *engine, "127.0.0.1", true, console.stream()), nullptr);
  EXPECT_EQ(console.text(), "Warning: the web interface cannot listen on 127.0.0.1 port " +
                                std::to_string(engine->settings.WebPort) +
                                ": Address already in use; processing goes on without it.\n");

  for (const int port : {0, -5, 70000}) {
    engine->settings.WebPort = port;
    Console refused;
    EXPECT_EQ(WebService::start(registry, *engine, "127.0.0.1", true, refused.stream()), nullptr);
    EXPECT_NE(refused.text().find("processing goes on without it"), std::string::npos) << refused.text();
  }
}

TEST_F(WebServiceStart, AnAddressBeyondLoopbackIsWarnedAbout) {
  engine->settings.WebEnab = 1;
  engine->settings.WebPort = free_port();
  Console console;
  const std::unique_ptr<WebService> service = WebService::start(registry, *engine, "0.0.0.0", true, console.stream());
  ASSERT_NE(service, nullptr) << console.text();
  EXPECT_NE(console.text().find("anyone who can reach that port can change the processing"), std::string::npos)
      << console.text();

  engine->settings.WebPort = free_port();
  Console loopback;
  const std::unique_ptr<WebService> local = WebService::start(registry, *engine, "127.0.0.2", true, loopback.stream());
  ASSERT_NE(local, nullptr) << loopback.text();
  EXPECT_EQ(loopback.text(), "");
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
