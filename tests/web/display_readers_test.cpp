// The monitor rings follow the pages' reads: on at the first gap after a read,
// on while reads keep coming within the hold, off once it has passed.
#include "web/display_readers.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using Clock = DisplayReaders::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

class DisplayReadersTest : public test::WithFftPlans {};

TEST_F(DisplayReadersTest, TheRingsFollowTheReadsWithinTheHold) {
  static_assert(DisplayReaders::kHold == seconds(5));
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  engine->prepare_monitor_rings();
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

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
