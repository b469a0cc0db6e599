// Starting the web interface for a run: only when the settings enable it, on
// their port, with the messages a user needs when it cannot listen or listens
// beyond this machine; stopping it joins the server thread.
#include "frontend/web_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "frontend/test_support.h"
#include "params/display_element.h"
#include "params/parameter_registry.h"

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
  EXPECT_FALSE(engine->display_feeds()) << "no server: the block loop feeds no displays";

  engine->settings.WebEnab = 1;
  engine->settings.WebPort = free_port();
  Console started;
  std::unique_ptr<WebService> service = WebService::start(registry, *engine, "127.0.0.1", false, started.stream());
  ASSERT_NE(service, nullptr) << started.text();
  EXPECT_EQ(started.text(), "Web interface on http://127.0.0.1:" + std::to_string(engine->settings.WebPort) + "/\n");
  EXPECT_EQ(service->server().port, engine->settings.WebPort);
  // The displays are bound before serving.
  EXPECT_TRUE(engine->display_feeds());
  const auto& meter = dynamic_cast<const DisplayElement&>(*registry.find_parameter(10320));
  EXPECT_NE(meter.feed().history[0], nullptr);
  service.reset();  // stops and joins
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
