// The web interface's costs on the server thread: writing the largest settings
// page, and a slider change from the command to the reply, each in memory and
// over a real loopback connection (request, reply and close included); and a
// command of the most pieces a page sends, a slider dragged while a request
// was on its way.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "params/entry_cast.h"
#include "params/float_parameter.h"
#include "params/layout_elements.h"
#include "params/parameter_registry.h"
#include "web/web_interface.h"

namespace {

using orvalis::PageWriter;
using orvalis::WebInterface;

// The settings heading used for the slider: the processing page shows the
// pre amplifier's slider.
constexpr int kSliderNumber = 6;

// An engine, its registry and a server on them, as the program has them while
// it runs (the engine's blocks aside).
struct WebFixture {
  orvalis::AlignedObject<orvalis::Engine> engine = orvalis::make_aligned_object<orvalis::Engine>();
  orvalis::ParameterRegistry registry{engine->settings};
  WebInterface parts{registry, *engine};
  std::atomic<bool> no_stop{false};

  // The heading whose settings page is the longest, and its length.
  int largest_page = PageWriter::kProcessingPage;
  std::size_t largest_bytes = 0;

  WebFixture() {
    registry.sync_from_engine(engine->settings);
    for (int i = 0; i < registry.size(); ++i) {
      const orvalis::Parameter& entry = registry.entry(i);
      if (dynamic_cast<const orvalis::HeadingElement*>(&entry) == nullptr) continue;
      orvalis::TextConnection page;
      page_writer(entry.number()).write_settings_page(page);
      if (page.text.size() > largest_bytes) {
        largest_bytes = page.text.size();
        largest_page = entry.number();
      }
    }
  }

  PageWriter page_writer(int page) {
    return PageWriter(registry, parts.hand_over.settings(), parts.shown, no_stop, page, "");
  }

  // The page a user changes the slider on has been shown, so that the reply
  // carries the records of its widgets.
  void show_slider_page() {
    orvalis::TextConnection page;
    page_writer(PageWriter::kProcessingPage).write_settings_page(page);
  }
};

WebFixture& fixture() {
  static WebFixture* shared = new WebFixture;
  return *shared;
}

// A server of its own on the fixture's registry and engine, running on a
// loopback port on a thread of its own.
class RunningServer {
 public:
  explicit RunningServer(WebFixture& fixture) : web_(fixture.registry, *fixture.engine) {
    orvalis::HttpServer& server = web_.server;
    server.port = 0;
    std::string error;
    if (!server.open_listener(error)) {
      std::fprintf(stderr, "cannot listen: %s\n", error.c_str());
      std::abort();
    }
    port_ = server.listening_port();
    thread_ = server.start_thread();
  }
  ~RunningServer() {
    web_.server.stop();
    thread_.join();
  }

  // One request, the reply read until the server closes; the reply's length.
  std::size_t exchange(std::string_view request) const {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();
    while (!request.empty()) {
      const ssize_t sent = ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
      if (sent <= 0) std::abort();
      request.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(socket, SHUT_WR);
    std::size_t received = 0;
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      received += static_cast<std::size_t>(got);
    }
    ::close(socket);
    return received;
  }

  std::string host_field() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

 private:
  WebInterface web_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

void BM_WriteLargestSettingsPage(benchmark::State& state) {
  WebFixture& web = fixture();
  // One text kept across the rounds: growing a fresh one to 300 KB piece by
  // piece cost more than writing the page.
  orvalis::TextConnection page;
  std::size_t bytes = 0;
  for (auto _ : state) {
    page.text.clear();
    web.page_writer(web.largest_page).write_settings_page(page);
    bytes = page.text.size();
    benchmark::DoNotOptimize(page.text.data());
  }
  state.counters["page"] = web.largest_page;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteLargestSettingsPage)->Unit(benchmark::kMicrosecond);

void BM_ServeLargestSettingsPageOverLoopback(benchmark::State& state) {
  WebFixture& web = fixture();
  RunningServer running(web);
  const std::string request =
      "GET /right/" + std::to_string(web.largest_page) + " HTTP/1.0\r\n" + running.host_field() + "\r\n";
  std::size_t bytes = 0;
  for (auto _ : state) bytes = running.exchange(request);
  state.counters["page"] = web.largest_page;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ServeLargestSettingsPageOverLoopback)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Applies the two commands in turn, each reply written and the settings
// taken as the block thread takes them between blocks.
void run_commands(benchmark::State& state, WebInterface& web, const std::string (&commands)[2]) {
  std::size_t bytes = 0;
  int round = 0;
  for (auto _ : state) {
    std::string command = commands[round++ & 1];
    orvalis::TextConnection reply;
    web.commands.apply(reply, command);
    web.hand_over.apply_between_blocks();
    bytes = reply.text.size();
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

// A slider moved in the page: the command sets the value, the states and the
// layout follow, the registry is copied to the server's settings, the reply
// lists what changed, and the copy is queued for the engine and taken as the
// block thread takes it. Every round moves the slider to the other of two
// places, so that every command changes something.
void BM_SliderCommand(benchmark::State& state) {
  WebFixture& web = fixture();
  web.show_slider_page();
  const std::string commands[2] = {std::to_string(kSliderNumber) + "=0.3",
                                   std::to_string(kSliderNumber) + "=0.6"};
  run_commands(state, web.parts, commands);
}
BENCHMARK(BM_SliderCommand)->Unit(benchmark::kMicrosecond);

// A slider dragged while a request was on its way: the page queues one piece
// per movement and sends them as one command, here the most a command may
// carry, each piece at another place.
void BM_DraggedSliderCommand(benchmark::State& state) {
  WebFixture& web = fixture();
  web.show_slider_page();
  std::string commands[2];
  for (int i = 0; i < orvalis::kMaxCommandPieces; ++i) {
    for (int round = 0; round < 2; ++round) {
      if (i > 0) commands[round] += '&';
      commands[round] += std::to_string(kSliderNumber) + "=" + std::to_string((i + round) % 100 / 100.0);
    }
  }
  run_commands(state, web.parts, commands);
  state.counters["pieces"] = orvalis::kMaxCommandPieces;
}
BENCHMARK(BM_DraggedSliderCommand)->Unit(benchmark::kMicrosecond);

// A command that moves many different sliders at once: the most pieces a
// command may carry, each on another slider, spread over the whole registry.
// Each piece meets the states, layout and copy the pieces before it left. The
// command goes to a server of its own that has shown no page, so that the
// reply (a whole record per changed slider a page shows, the same however the
// walks run) stays out of the figure.
void BM_ManyEntriesCommand(benchmark::State& state) {
  WebFixture& web = fixture();
  WebInterface quiet{web.registry, *web.engine};
  std::vector<int> sliders;
  for (int i = 0; i < web.registry.size(); ++i) {
    const orvalis::Parameter& entry = web.registry.entry(i);
    const bool slider = entry.type_code() == orvalis::TypeCode::floating ||
                        entry.type_code() == orvalis::TypeCode::decibel;
    if (slider && orvalis::entry_cast<const orvalis::FloatParameter>(&entry) != nullptr && entry.number() >= 0 &&
        web.registry.find_parameter(entry.number()) == &entry) {
      sliders.push_back(entry.number());
    }
  }
  const std::size_t pieces = std::min<std::size_t>(sliders.size(), orvalis::kMaxCommandPieces);
  std::string commands[2];
  for (std::size_t i = 0; i < pieces; ++i) {
    const int number = sliders[i * sliders.size() / pieces];
    for (int round = 0; round < 2; ++round) {
      if (i > 0) commands[round] += '&';
      commands[round] += std::to_string(number) + (round == 0 ? "=0.3" : "=0.6");
    }
  }
  // Once before the rounds, so that they all start from the same kind of state.
  std::string first = commands[1];
  orvalis::TextConnection reply;
  quiet.commands.handle_command(reply, first);
  run_commands(state, quiet, commands);
  state.counters["pieces"] = static_cast<double>(pieces);
}
BENCHMARK(BM_ManyEntriesCommand)->Unit(benchmark::kMicrosecond);

void BM_SliderCommandOverLoopback(benchmark::State& state) {
  WebFixture& web = fixture();
  RunningServer running(web);
  std::string requests[2];
  for (int i = 0; i < 2; ++i) {
    requests[i] = "POST /" + std::to_string(kSliderNumber) + (i == 0 ? "=0.3" : "=0.6") + " HTTP/1.0\r\n" +
                  running.host_field() + "Content-Length: 0\r\n\r\n";
  }
  // The page is asked for first, as the browser does, so that the replies
  // carry the records of its widgets.
  running.exchange("GET /right/" + std::to_string(PageWriter::kProcessingPage) + " HTTP/1.0\r\n" +
                   running.host_field() + "\r\n");
  std::size_t bytes = 0;
  int round = 0;
  for (auto _ : state) bytes = running.exchange(requests[round++ & 1]);
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SliderCommandOverLoopback)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
