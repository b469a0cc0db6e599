#include "core/worker_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>

#include "core/fp_mode.h"
#include "support/flush_to_zero_off.h"
#include "support/lock_counter.h"
#include "support/test_support.h"


namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr std::int32_t kKnownJob = 10;
constexpr std::int32_t kDataJob = 40;

// Stands in for the processing chain: knows two job codes, runs nothing for any
// other. Every call is recorded per slot; the records are written on the worker and
// read by the test only after the slot's done event, as a posting stage would.
class RecordingRunner final : public WorkerJobRunner {
 public:
  struct Record {
    int runs = 0;            // calls of a known job
    int calls = 0;           // calls of any code
    std::int32_t last_code = 0;
    std::int32_t last_slot = 0;
    std::thread::id thread;
    bool flush_to_zero = false;
  };

  void run_job(std::int32_t job_code, std::int32_t slot_index) override {
    if (slot_index < 0 || slot_index >= WorkerPool::kSlotCount) return;
    Record& record = records[slot_index];
    ++record.calls;
    record.last_code = job_code;
    record.last_slot = slot_index;
    if (job_code == kKnownJob) {
      ++record.runs;
      record.thread = std::this_thread::get_id();
      record.flush_to_zero = flush_to_zero_enabled();
    } else if (job_code == kDataJob) {
      // Each share works on its own element; the block thread sums them afterwards.
      ++record.runs;
      shares[slot_index] += slot_index;
    }
  }

  std::array<Record, WorkerPool::kSlotCount> records{};
  std::array<std::int64_t, WorkerPool::kSlotCount> shares{};
};

// A pool whose block thread never runs a posted share itself: every share runs on
// its worker.
WorkerPool::HandOff workers_only_hand_off() {
  WorkerPool::HandOff hand_off;
  hand_off.take_back_unstarted = false;
  return hand_off;
}

// Cycle c posts 2 + c % 7 shares (2..8): how many of `cycles` cycles give
// worker `slot` a share.
int cycles_with_slot(int slot, int cycles) {
  int count = 0;
  for (int cycle = 0; cycle < cycles; ++cycle) count += (2 + cycle % 7) > slot ? 1 : 0;
  return count;
}

TEST(WorkerPoolTest, EachPostedJobRunsOnItsOwnWorkerWithFlushToZero) {
  test::ScopedFlushToZeroOff flush_off;
  ASSERT_FALSE(flush_to_zero_enabled());
  RecordingRunner runner;
  WorkerPool pool(workers_only_hand_off());
  pool.start(&runner);
  ASSERT_TRUE(pool.is_running());

  for (int k = 1; k <= WorkerPool::kWorkerCount; ++k) pool.post(k, kKnownJob);
  for (int k = 1; k <= WorkerPool::kWorkerCount; ++k) pool.wait_done(k);

  std::set<std::thread::id> threads;
  for (int k = 1; k <= WorkerPool::kWorkerCount; ++k) {
    SCOPED_TRACE("slot " + std::to_string(k));
    const RecordingRunner::Record& record = runner.records[k];
    EXPECT_EQ(record.runs, 1);
    EXPECT_EQ(record.last_slot, k);
    EXPECT_EQ(record.last_code, kKnownJob);
    EXPECT_NE(record.thread, std::this_thread::get_id());
    EXPECT_EQ(record.thread, pool.slot(k).thread.get_id());
    EXPECT_TRUE(record.flush_to_zero);
    threads.insert(record.thread);
  }
  EXPECT_EQ(threads.size(), 7u);
  EXPECT_EQ(runner.records[0].calls, 0);  // slot 0 has no thread
  EXPECT_FALSE(flush_to_zero_enabled());  // the workers changed only their own mode
}

TEST(WorkerPoolTest, SharesWakeOnlyTheWorkersTheyNeed) {
  RecordingRunner runner;
  WorkerPool pool;
  pool.start(&runner);
  for (int shares = 1; shares <= WorkerPool::kMaxShares; ++shares) {
    SCOPED_TRACE("shares " + std::to_string(shares));
    std::array<std::uint64_t, WorkerPool::kSlotCount> starts_before{};
    std::array<int, WorkerPool::kSlotCount> runs_before{};
    for (int k = 1; k < WorkerPool::kSlotCount; ++k) {
      starts_before[k] = pool.slot(k).start_event.set_count();
      runs_before[k] = runner.records[k].runs;
    }
    int share_zero_runs = 0;
    std::thread::id share_zero_thread;
    pool.run_shares(shares, kKnownJob, [&] {
      ++share_zero_runs;
      share_zero_thread = std::this_thread::get_id();
    });
    EXPECT_EQ(share_zero_runs, 1);
    EXPECT_EQ(share_zero_thread, std::this_thread::get_id());
    for (int k = 1; k < WorkerPool::kSlotCount; ++k) {
      SCOPED_TRACE("slot " + std::to_string(k));
      const int expected = k < shares ? 1 : 0;
      EXPECT_EQ(runner.records[k].runs - runs_before[k], expected);
      EXPECT_EQ(pool.slot(k).start_event.set_count() - starts_before[k], static_cast<std::uint64_t>(expected));
    }
  }
}

TEST(WorkerPoolTest, UnknownJobCodesStillReportDone) {
  RecordingRunner runner;
  WorkerPool pool;
  pool.start(&runner);
  const std::int32_t unknown_codes[] = {0, 11, 23, -1, 1000};
  for (std::int32_t code : unknown_codes) {
    SCOPED_TRACE("code " + std::to_string(code));
    for (int k = 1; k <= WorkerPool::kWorkerCount; ++k) pool.post(k, code);
    // Returning at all is the point: a worker that ran nothing must still be done.
    for (int k = 1; k <= WorkerPool::kWorkerCount; ++k) pool.wait_done(k);
    for (int k = 1; k <= WorkerPool::kWorkerCount; ++k) {
      EXPECT_EQ(runner.records[k].last_code, code);
      EXPECT_EQ(runner.records[k].runs, 0);
    }
  }
}

// start() hands out a pool whose workers all sleep on their start events: a
// new thread that a loaded machine schedules late would otherwise take its
// event's lock during some later block. Each start is one sleep per worker, and
// nothing locks while the pool idles.
TEST(WorkerPoolTest, StartReturnsWithEveryWorkerAsleep) {
  RecordingRunner runner;
  WorkerPool pool;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::array<std::uint64_t, WorkerPool::kSlotCount> sleeps_before{};
    for (int k = 1; k < WorkerPool::kSlotCount; ++k) sleeps_before[k] = pool.slot(k).start_event.blocked_wait_count();
    pool.start(&runner);
    for (int k = 1; k <= WorkerPool::kWorkerCount; ++k) {
      EXPECT_EQ(pool.slot(k).start_event.blocked_wait_count() - sleeps_before[k], 1u) << "slot " << k;
    }
    {
      test::LockScope locks;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (test::counts_locks()) {
        EXPECT_EQ(locks.count(), 0);
      }
    }
    pool.stop();
  }
}

// Stopping right after start() ends every worker, each done event set exactly
// once by the stop, round after round.
TEST(WorkerPoolTest, StopRightAfterStartEndsAllWorkersWithOneDoneEach) {
  RecordingRunner runner;
  WorkerPool pool;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::array<std::uint64_t, WorkerPool::kSlotCount> done_before{};
    for (int k = 1; k < WorkerPool::kSlotCount; ++k) done_before[k] = pool.slot(k).done_event.set_count();
    pool.start(&runner);
    pool.stop();
    EXPECT_FALSE(pool.is_running());
    for (int k = 1; k <= WorkerPool::kWorkerCount; ++k) {
      EXPECT_FALSE(pool.slot(k).thread.joinable());
      EXPECT_EQ(pool.slot(k).done_event.set_count() - done_before[k], 1u);
    }
  }
  for (int k = 1; k <= WorkerPool::kWorkerCount; ++k) EXPECT_EQ(runner.records[k].calls, 0);
}

TEST(WorkerPoolTest, StopAfterWorkSetsEachDoneEventOnce) {
  RecordingRunner runner;
  WorkerPool pool;
  pool.start(&runner);
  std::array<std::uint64_t, WorkerPool::kSlotCount> sleeps_after_start{};
  for (int k = 1; k < WorkerPool::kSlotCount; ++k) sleeps_after_start[k] = pool.slot(k).start_event.blocked_wait_count();
  pool.run_shares(WorkerPool::kMaxShares, kKnownJob, [] {});
  std::array<std::uint64_t, WorkerPool::kSlotCount> done_before{};
  for (int k = 1; k < WorkerPool::kSlotCount; ++k) done_before[k] = pool.slot(k).done_event.set_count();
  pool.stop();
  for (int k = 1; k <= WorkerPool::kWorkerCount; ++k) {
    SCOPED_TRACE("slot " + std::to_string(k));
    EXPECT_FALSE(pool.slot(k).thread.joinable());
    EXPECT_EQ(pool.slot(k).done_event.set_count() - done_before[k], 1u);
  }
  // A restarted pool runs jobs again, and no leftover event wakes a new worker.
  pool.start(&runner);
  pool.run_shares(WorkerPool::kMaxShares, kKnownJob, [] {});
  for (int k = 1; k <= WorkerPool::kWorkerCount; ++k) EXPECT_EQ(runner.records[k].runs, 2);
}

TEST(WorkerPoolTest, ManyFanOutsHandShareDataBackAndForth) {
  constexpr int kCycles = 10000;
  RecordingRunner runner;
  WorkerPool pool;
  pool.start(&runner);
  std::int64_t share_zero_total = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const int shares = 2 + cycle % 7;  // 2..8 shares
    pool.run_shares(shares, kDataJob, [&] { ++share_zero_total; });
  }
  EXPECT_EQ(share_zero_total, kCycles);
  for (int k = 1; k <= WorkerPool::kWorkerCount; ++k) {
    SCOPED_TRACE("slot " + std::to_string(k));
    // Worker k takes part in every cycle with more than k shares.
    const int cycles_with_k = cycles_with_slot(k, kCycles);
    EXPECT_EQ(runner.records[k].runs, cycles_with_k);
    EXPECT_EQ(runner.shares[k], static_cast<std::int64_t>(cycles_with_k) * k);
  }
}

TEST(WorkerPoolTest, PostingToAStoppedPoolRunsTheShareOnTheCaller) {
  RecordingRunner runner;
  WorkerPool pool;
  pool.start(&runner);
  pool.stop();
  pool.post(3, kKnownJob);  // no worker runs; without this the wait would never return
  pool.wait_done(3);
  EXPECT_EQ(runner.records[3].calls, 0);  // the runner left with the workers

  WorkerPool never_started;
  never_started.post(2, kKnownJob);
  never_started.wait_done(2);
}

TEST(WorkerPoolTest, SlotIndexOutsideTheWorkersIsReportedAndIgnored) {
  test::ScopedTempFolder folder;
  RecordingRunner runner;
  WorkerPool pool;
  pool.start(&runner);
  pool.post(0, kKnownJob);
  pool.post(8, kKnownJob);
  pool.wait_done(0);
  EXPECT_EQ(test::read_assertion_log(), test::assertion_line("WorkerPool::post: slot index within 1..7") +
                                            test::assertion_line("WorkerPool::post: slot index within 1..7") +
                                            test::assertion_line("WorkerPool::wait_done: slot index within 1..7"));
  for (const RecordingRunner::Record& record : runner.records) EXPECT_EQ(record.calls, 0);
}

TEST(WorkerPoolTest, DestructorEndsRunningWorkers) {
  RecordingRunner runner;
  std::thread::id worker;
  {
    WorkerPool pool;
    pool.start(&runner);
    pool.run_shares(2, kKnownJob, [] {});
    worker = runner.records[1].thread;
  }  // a joinable std::thread left behind would terminate the test program here
  EXPECT_NE(worker, std::thread::id());
}

// After its spin a worker with no job sleeps on its start event, and the next post
// wakes it to run the share on its own thread.
TEST(WorkerPoolTest, AWorkerPastItsSpinSleepsAndWakesForTheNextShare) {
  WorkerPool::HandOff hand_off = workers_only_hand_off();
  hand_off.worker_spin = std::chrono::milliseconds(1);
  RecordingRunner runner;
  WorkerPool pool(hand_off);
  pool.start(&runner);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::uint64_t sleeps_before = pool.slot(1).start_event.blocked_wait_count();
    pool.run_shares(2, kKnownJob, [] {});
    EXPECT_EQ(runner.records[1].runs, round);
    EXPECT_EQ(runner.records[1].thread, pool.slot(1).thread.get_id());
    // The worker's spin runs out and it goes to sleep (a worker that spun on
    // without end would never count a blocked wait).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pool.slot(1).start_event.blocked_wait_count() == sleeps_before && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(pool.slot(1).start_event.blocked_wait_count(), sleeps_before);
  }
}

// Stopping ends workers in the middle of their spins at once (far within a spin
// that outlasts the test), each with one done.
TEST(WorkerPoolTest, StopEndsWorkersWhileTheySpin) {
  WorkerPool::HandOff hand_off;
  hand_off.worker_spin = std::chrono::seconds(60);
  RecordingRunner runner;
  WorkerPool pool(hand_off);
  pool.start(&runner);
  std::array<std::uint64_t, WorkerPool::kSlotCount> sleeps_after_start{};
  for (int k = 1; k < WorkerPool::kSlotCount; ++k) sleeps_after_start[k] = pool.slot(k).start_event.blocked_wait_count();
  pool.run_shares(WorkerPool::kMaxShares, kKnownJob, [] {});
  std::array<std::uint64_t, WorkerPool::kSlotCount> done_before{};
  for (int k = 1; k < WorkerPool::kSlotCount; ++k) done_before[k] = pool.slot(k).done_event.set_count();
  const auto start = std::chrono::steady_clock::now();
  pool.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  for (int k = 1; k <= WorkerPool::kWorkerCount; ++k) {
    SCOPED_TRACE("slot " + std::to_string(k));
    EXPECT_FALSE(pool.slot(k).thread.joinable());
    EXPECT_EQ(pool.slot(k).done_event.set_count() - done_before[k], 1u);
    // Asleep once at the start, never again during the spin.
    EXPECT_EQ(pool.slot(k).start_event.blocked_wait_count(), sleeps_after_start[k]);
  }
}

// Holds the worker of slot 1 inside a job until released, standing in for a
// worker that has not woken yet when the block thread comes to wait.
class StallingRunner final : public WorkerJobRunner {
 public:
  static constexpr std::int32_t kStallJob = 77;

  void run_job(std::int32_t job_code, std::int32_t slot_index) override {
    if (job_code == kStallJob) {
      stalled = true;
      while (!released) std::this_thread::yield();
      ++stall_runs;
      return;
    }
    if (job_code == kKnownJob && slot_index == 1) {
      ++known_runs;
      known_thread = std::this_thread::get_id();
    }
  }

  std::atomic<bool> stalled{false};
  std::atomic<bool> released{false};
  std::atomic<int> stall_runs{0};
  std::atomic<int> known_runs{0};
  std::thread::id known_thread;  // written by the thread that ran the share, read after
};

// A share whose worker has not begun it by the wait runs on the waiting thread,
// exactly once; the worker, when it comes to the share's start, runs nothing and
// reports no done for it.
TEST(WorkerPoolTest, TheBlockThreadRunsAShareItsWorkerHasNotBegun) {
  StallingRunner runner;
  WorkerPool pool;
  pool.start(&runner);
  pool.post(1, StallingRunner::kStallJob);
  ASSERT_TRUE([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!runner.stalled && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    return runner.stalled.load();
  }());
  // The worker is busy: the next share must not wait for it.
  pool.post(1, kKnownJob);
  pool.wait_done(1);
  EXPECT_EQ(runner.known_runs.load(), 1);
  EXPECT_EQ(runner.known_thread, std::this_thread::get_id());
  EXPECT_EQ(pool.slot(1).jobs_taken_back, 1u);

  // Counted while the worker is still inside the stalled job, where it cannot
  // block: read after the release, the count may already hold the sleep below.
  const std::uint64_t sleeps = pool.slot(1).start_event.blocked_wait_count();
  runner.released = true;
  pool.wait_done(1);  // the stalled job's done
  EXPECT_EQ(runner.stall_runs.load(), 1);
  // The worker wakes to the second post's start, finds the share taken and goes
  // back to sleep: no second run, no extra done.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (pool.slot(1).start_event.blocked_wait_count() == sleeps && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(pool.slot(1).start_event.blocked_wait_count(), sleeps);
  EXPECT_EQ(runner.known_runs.load(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(pool.slot(1).done_event.set_count(), 1u);
  pool.stop();
}

// Many fan-outs with every kind of hand-off (plain sleeps, spins, shares taken
// back): each share runs exactly once and its data comes back.
TEST(WorkerPoolTest, EveryHandOffRunsEachShareOnce) {
  const WorkerPool::HandOff kinds[] = {
      {std::chrono::nanoseconds(0), std::chrono::nanoseconds(0), false},
      {std::chrono::nanoseconds(0), std::chrono::nanoseconds(0), true},
      {std::chrono::microseconds(100), std::chrono::microseconds(300), false},
      WorkerPool::HandOff{},
  };
  for (const WorkerPool::HandOff& kind : kinds) {
    SCOPED_TRACE("worker spin " + std::to_string(kind.worker_spin.count()) + " ns, take back " +
                 std::to_string(kind.take_back_unstarted));
    constexpr int kCycles = 3000;
    RecordingRunner runner;
    WorkerPool pool(kind);
    pool.start(&runner);
    for (int cycle = 0; cycle < kCycles; ++cycle) pool.run_shares(2 + cycle % 7, kDataJob, [] {});
    std::uint64_t taken_back = 0;
    for (int k = 1; k <= WorkerPool::kWorkerCount; ++k) {
      SCOPED_TRACE("slot " + std::to_string(k));
      const int cycles_with_k = cycles_with_slot(k, kCycles);
      EXPECT_EQ(runner.records[k].runs, cycles_with_k);
      EXPECT_EQ(runner.shares[k], static_cast<std::int64_t>(cycles_with_k) * k);
      // A share the worker ran reports one done; a share taken back reports none.
      EXPECT_EQ(pool.slot(k).done_event.set_count() + pool.slot(k).jobs_taken_back,
                static_cast<std::uint64_t>(cycles_with_k));
      taken_back += pool.slot(k).jobs_taken_back;
    }
    if (!kind.take_back_unstarted) {
      EXPECT_EQ(taken_back, 0u);
    }
    pool.stop();
  }
}

}  // namespace
}  // namespace orvalis
