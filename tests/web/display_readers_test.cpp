// The monitor rings follow the pages' reads: on at the first gap after a read,
// on while reads keep coming within the hold, off once it has passed.
#include "web/display_readers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "core/aligned_memory.h"
#include "core/fft_plan_table.h"
#include "core/fp_mode.h"
#include "engine/engine.h"
#include "output/monitor_ring.h"
#include "params/display_element.h"
#include "params/parameter_registry.h"
#include "support/test_support.h"
#include "web/display_feeds.h"
#include "web/web_connection.h"
#include "web/web_interface.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using Clock = DisplayReaders::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

class DisplayReadersTest : public test::WithFftPlans {};

TEST_F(DisplayReadersTest, TheRingsFollowTheReadsWithinTheHold) {
  static_assert(DisplayReaders::kHold == seconds(5));
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  DisplayReaders readers;
  // Any origin: the steady clock's is the machine's start.
  const Clock::time_point t0 = Clock::time_point{} + seconds(100);
  struct Step {
    const char* what;
    Clock::duration at;
    bool read;  // a reply reads the displays at `at`, before the gap
    bool fed;   // the rings after the gap at `at`
  };
  const Step steps[] = {
      {"nothing read yet", seconds(0), false, false},
      {"a page reads", seconds(10), true, true},
      {"within the hold", seconds(10) + milliseconds(4999), false, true},
      {"the hold has passed", seconds(15), false, false},
      {"long after", seconds(60), false, false},
      {"a page reads again", seconds(70), true, true},
      {"and keeps reading", seconds(74), true, true},
      {"within the hold of the last read", seconds(78), false, true},
      {"the last hold has passed", seconds(79), false, false},
      // The server's clock ran ahead of the block thread's: a read noted after
      // the gap's time is recent too.
      {"a read noted ahead of the gap", seconds(90), true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.read) {
      readers.note_read(t0 + step.at + (step.at == seconds(90) ? milliseconds(3) : milliseconds(0)));
    }
    EXPECT_EQ(readers.read_recently(t0 + step.at), step.fed);
    readers.steer_ring_feeds(*engine, t0 + step.at);
    EXPECT_EQ(engine->monitor_ring_feeds(), step.fed);
    // Asked again at the same gap: the same answer.
    readers.steer_ring_feeds(*engine, t0 + step.at);
    EXPECT_EQ(engine->monitor_ring_feeds(), step.fed);
  }
}

// A run plans only what its configuration transforms; the first reply that
// reads the displays plans the rings' transforms on the serving thread while
// the block thread goes on transforming (at 96 kHz it decimates by
// transforms), and the rings come on at a gap after it. Nothing the two
// threads share is unguarded (run under ThreadSanitizer by tools/tsan.sh),
// and no transform runs without its plan (which fails the test).
TEST_F(DisplayReadersTest, TheFirstReadPlansTheRingsWhileBlocksRun) {
  constexpr float kRate = 96000.0f;
  FftPlanTable::destroy();
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  ParameterRegistry registry(engine->settings);
  WebInterface server(registry, *engine);
  bind_display_feeds(registry, *engine, server.hand_over.settings());
  for (int i = 0; i < registry.size(); ++i) {
    if (auto* display = dynamic_cast<DisplayElement*>(&registry.entry(i))) server.shown.flag(display->number());
  }

  std::atomic<bool> stop{false};
  std::atomic<long> gaps{0};
  std::atomic<long> gaps_fed{0};
  std::atomic<long> samples{0};
  std::thread block_thread([&] {
    enable_flush_to_zero();
    long c = 0;
    for (; !stop.load(std::memory_order_relaxed); ++c) {
      if ((c & 0x7FF) == 0) {
        server.display_readers.steer_ring_feeds(*engine, Clock::now());
        gaps.fetch_add(1, std::memory_order_relaxed);
        if (engine->monitor_ring_feeds()) gaps_fed.fetch_add(1, std::memory_order_relaxed);
      }
      float sample = 20000.0f * std::sin(6.2831853f * (c & 1 ? 440.0f : 1250.0f) * static_cast<float>(c >> 1) / kRate);
      engine->process_sample(&sample, kRate, (c & 0x7FF) == 0, static_cast<int>(c & 1));
    }
    samples.store(c);
  });

  const auto wait_for = [](const std::function<bool()>& done) {
    const auto end = Clock::now() + seconds(20);
    while (!done() && Clock::now() < end) std::this_thread::sleep_for(milliseconds(2));
    return done();
  };
  // 4,096-point blocks decimated by two: transforms of 8,192 points.
  const bool decimating = wait_for([&] { return FftPlanTable::has_order(13) && gaps.load() > 4; });
  const bool planned_early = FftPlanTable::has_order(MonitorRing::kFrameOrder);
  TextConnection out;
  std::string command = "0=0";
  server.commands.handle_command(out, command);
  const bool planned = FftPlanTable::has_order(MonitorRing::kFrameOrder) &&
                       FftPlanTable::has_order(MonitorRing::kInterpolatedOrder);
  const bool fed = wait_for([&] { return gaps_fed.load() > 8; });
  stop.store(true);
  block_thread.join();

  EXPECT_TRUE(decimating) << "the engine planned its own transforms";
  EXPECT_FALSE(planned_early) << "no read yet: the rings' transforms unplanned";
  EXPECT_TRUE(planned);
  EXPECT_TRUE(fed) << "the rings came on";
  EXPECT_GT(engine->output_channel_ring(0).write_index, 0);
  EXPECT_GT(samples.load(), 0);
  // The other tests of this process expect every plan.
  FftPlanTable::create();
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
