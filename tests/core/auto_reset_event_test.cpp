#include "core/auto_reset_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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

// Many hand-offs back and forth between two threads, with data passed each
// way: every write before a set is seen after the matching wait. Both sides
// spin, or both go to sleep at once, so that every set races with a waiter on
// its way to sleep.
TEST(AutoResetEventTest, PingPongPassesDataBothWays) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds spin;
    int rounds;
  };
  const Case cases[] = {
      {"spinning", std::chrono::microseconds(50), 20000},
      {"sleeping at once", std::chrono::nanoseconds(0), 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutoResetEvent ping;
    AutoResetEvent pong;
    int value = 0;  // written by each side before its set, read after the wait
    std::thread partner([&] {
      for (int i = 0; i < c.rounds; ++i) {
        ping.wait_spinning(c.spin, true);
        value += 1;
        pong.set();
      }
    });
    bool all_seen = true;
    for (int i = 0; i < c.rounds; ++i) {
      value += 1;
      ping.set();
      pong.wait_spinning(c.spin, false);
      all_seen = all_seen && value == 2 * (i + 1);
    }
    partner.join();
    EXPECT_TRUE(all_seen);
    EXPECT_EQ(value, 2 * c.rounds);
  }
}

// With several waiters asleep, each set wakes exactly one of them.
TEST(AutoResetEventTest, EachSetWakesOneOfSeveralSleepers) {
  constexpr int kSleepers = 3;
  AutoResetEvent event;
  std::atomic<int> returned{0};
  std::thread sleepers[kSleepers];
  for (std::thread& t : sleepers) {
    t = std::thread([&] {
      event.wait();
      ++returned;
    });
  }
  ASSERT_TRUE(comes_true_soon([&] { return event.blocked_wait_count() == kSleepers; }));
  for (int k = 1; k <= kSleepers; ++k) {
    event.set();
    EXPECT_TRUE(comes_true_soon([&] { return returned.load() >= k; }));
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(returned.load(), k);
  }
  for (std::thread& t : sleepers) t.join();
  EXPECT_FALSE(event.try_wait());
}

// Once the waiter that slept has taken its signal, the event is back to its
// plain state: the next set is taken by the first look of a spin.
TEST(AutoResetEventTest, AfterASleeperLeavesASpinTakesTheNextSetAtOnce) {
  AutoResetEvent event;
  std::thread sleeper([&] { event.wait_spinning(std::chrono::nanoseconds(0), false); });
  ASSERT_TRUE(comes_true_soon([&] { return event.blocked_wait_count() == 1; }));
  event.set();
  sleeper.join();
  event.set();
  const auto start = std::chrono::steady_clock::now();
  event.wait_spinning(seconds(3), false);
  // The signal was there before the spin began; a spin that cannot see it
  // runs its three seconds out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(1));
  EXPECT_EQ(event.blocked_wait_count(), 1u);
  EXPECT_FALSE(event.try_wait());
}

// The waiter may destroy the event as soon as its wait returns: the set that
// released it touches the event no more, whether the waiter took the signal
// in its spin or was woken from sleep. A touch after that shows in the
// sanitizer runs as a use of freed memory.
TEST(AutoResetEventTest, AWaiterMayDestroyTheEventAsSoonAsItsWaitReturns) {
  for (const auto spin : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(20000)}) {
    SCOPED_TRACE(spin.count() == 0 ? "sleeping at once" : "spinning");
    for (int i = 0; i < 2000; ++i) {
      auto event = std::make_unique<AutoResetEvent>();
      AutoResetEvent* shared = event.get();
      std::thread setter([shared] { shared->set(); });
      event->wait_spinning(spin, false);
      event.reset();
      setter.join();
    }
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
