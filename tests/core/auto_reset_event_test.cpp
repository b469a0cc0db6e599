#include "core/auto_reset_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Polls `done` for up to five seconds; true when it came true in time.
template <typename Predicate>
bool comes_true_soon(Predicate done) {
  const auto end = std::chrono::steady_clock::now() + seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return done();
}

// A set that arrives within the spin is taken without sleeping.
TEST(AutoResetEventTest, ASetWithinTheSpinIsTakenWithoutSleeping) {
  for (bool offer_core : {false, true}) {
    SCOPED_TRACE(offer_core ? "offering the core" : "pausing only");
    AutoResetEvent event;
    std::atomic<bool> returned{false};
    // The spin outlasts the test by far: only a set can end this wait.
    std::thread waiter([&] {
      event.wait_spinning(seconds(60), offer_core);
      returned = true;
    });
    std::this_thread::sleep_for(milliseconds(5));
    EXPECT_FALSE(returned.load());
    event.set();
    waiter.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(event.blocked_wait_count(), 0u);
    EXPECT_FALSE(event.try_wait());  // the wait cleared the event
  }
}

// When the spin runs out the waiter sleeps, and a later set still wakes it.
TEST(AutoResetEventTest, ASpinThatRunsOutEndsInASleepThatASetEnds) {
  AutoResetEvent event;
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    event.wait_spinning(milliseconds(2), true);
    returned = true;
  });
  const bool slept = comes_true_soon([&] { return event.blocked_wait_count() == 1; });
  EXPECT_TRUE(slept);
  EXPECT_FALSE(returned.load());
  event.set();  // also ends a waiter that, wrongly, still spins
  waiter.join();
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(event.try_wait());
}

// Sets before the wait count as one; a spinning wait consumes it at once, and the
// next wait has to wait for a new set.
TEST(AutoResetEventTest, SetsBeforeASpinningWaitCountAsOne) {
  AutoResetEvent event;
  event.set();
  event.set();
  event.wait_spinning(seconds(60), false);
  EXPECT_EQ(event.set_count(), 2u);
  EXPECT_EQ(event.blocked_wait_count(), 0u);
  EXPECT_FALSE(event.try_wait());
  // Without a signal a zero spin sleeps at once.
  std::thread waiter([&] { event.wait_spinning(std::chrono::nanoseconds(0), false); });
  EXPECT_TRUE(comes_true_soon([&] { return event.blocked_wait_count() == 1; }));
  event.set();
  waiter.join();
}

// Many hand-offs back and forth between two threads that both spin, with data
// passed each way: every write before a set is seen after the matching wait.
TEST(AutoResetEventTest, SpinningPingPongPassesDataBothWays) {
  constexpr int kRounds = 20000;
  AutoResetEvent ping;
  AutoResetEvent pong;
  int value = 0;  // written by each side before its set, read after the wait
  std::thread partner([&] {
    for (int i = 0; i < kRounds; ++i) {
      ping.wait_spinning(std::chrono::microseconds(50), true);
      value += 1;
      pong.set();
    }
  });
  bool all_seen = true;
  for (int i = 0; i < kRounds; ++i) {
    value += 1;
    ping.set();
    pong.wait_spinning(std::chrono::microseconds(50), false);
    all_seen = all_seen && value == 2 * (i + 1);
  }
  partner.join();
  EXPECT_TRUE(all_seen);
  EXPECT_EQ(value, 2 * kRounds);
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
