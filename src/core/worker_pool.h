// Seven worker threads that take over shares of one block's heaviest work.
//
// The thread that runs the chain (the block thread) does share 0 of a fanned-out
// job itself and hands shares 1..n-1 to the workers of slots 1..n-1: it writes the
// job code into the slot, marks the job pending, sets the slot's start event, runs
// share 0, then waits for each share before it uses any share's result. Slot 0 is
// never used by a thread.
//
// A share runs once, on whichever thread claims its pending mark first: the
// worker when it wakes, or the block thread when it comes to wait for a share the
// worker has not begun (a worker that wakes late then finds nothing to do and
// sleeps again). Waking a sleeping thread costs tens to hundreds of microseconds
// on a loaded machine, often more than a share takes; the block thread then does
// the share itself instead of idling until the worker has woken and done it. A
// share's result must therefore not depend on the thread that runs it (each
// share works on the buffers of its slot index; every thread rounds alike).
//
// To save the wake-ups where work follows soon, both sides spin for a bounded
// time before they sleep: a worker after its job, for the next share that often
// follows within the same stage (the second half of a multiband stage, the next
// job of the composite clipper, the clip stage's next round of frames),
// offering its core every few microseconds after the first ones; the block
// thread in wait_done(), for a worker that is about to finish. The worker's
// spin is long on a machine with a core for every thread of the pool and short
// otherwise (core/spin_budget.h). After its spin each blocks on its event as
// before, so an idle pool burns no core; a pool fed one block per hop in real
// time spins up to about a millisecond per block and worker.
//
// The pool knows no stage: a share goes as (job code, slot index) to the
// WorkerJobRunner given to start() — the processing chain — which finds the stage
// and the share. A code the runner does not know runs nothing, and the share is
// reported done all the same, so a poster never waits forever.
//
// Threads: start(), stop(), post(), wait_done() and run_shares() belong to the
// block thread alone, except that a share may fan out further through
// run_shares_from() to slots the block thread left to it. A share's data passes
// to a worker with the release of its pending mark (and the set of the start
// event) and back with the set of its done
// event. Every worker switches its floating-point unit to flush-to-zero and
// denormals-are-zero before anything else, so that all threads round alike and
// single- and multi-core runs agree.
//
// Real-time contract: post(), wait_done() and run_shares() neither allocate nor
// create threads (a fan-out costs one event set and one wait per worker); wait_done()
// blocks until the share is done, without time-out. start() and stop() create and
// join threads and are not real-time safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "core/auto_reset_event.h"
#include "core/spin_budget.h"

namespace orvalis {

class WorkerPool;

// Implemented by the owner of the stages (the processing chain). Called on a
// worker thread; must return having done nothing for codes it does not know.
class WorkerJobRunner {
 public:
  virtual void run_job(std::int32_t job_code, std::int32_t slot_index) = 0;

 protected:
  ~WorkerJobRunner() = default;
};

struct WorkerSlot {
  WorkerPool* owner = nullptr;  // the pool whose run_worker() the thread runs
  std::int32_t index = 0;       // 1..7: the slot number and the share the worker runs
  std::thread thread;
  AutoResetEvent start_event;   // set by a poster (or by stop()) to wake the worker
  AutoResetEvent done_event;    // set by the worker when its job (or its exit) is complete
  std::int32_t job = 0;         // written by the poster before it marks the job pending
  // 1 from the post until a thread claims the job (exchanging it for 0): the
  // worker, or the block thread in wait_done() when the worker has not begun.
  std::atomic<std::uint8_t> job_pending{0};
  // Jobs of this slot that the block thread ran itself (diagnostics and tests).
  std::uint64_t jobs_taken_back = 0;
};

class WorkerPool {
 public:
  static constexpr int kSlotCount = 8;    // slots 0..7; slot 0 is the block thread's share
  static constexpr int kWorkerCount = 7;  // slots 1..7 have threads
  static constexpr int kMaxShares = 8;

  // How the two sides of a hand-off wait for each other.
  struct HandOff {
    // A worker after its job, watching for the next share before it sleeps.
    std::chrono::nanoseconds worker_spin{spin_budget().worker};
    // The block thread in wait_done(), watching for the worker to finish.
    std::chrono::nanoseconds poster_spin{std::chrono::microseconds(300)};
    // wait_done() runs a share itself when its worker has not begun it.
    bool take_back_unstarted = true;
  };

  WorkerPool() = default;
  explicit WorkerPool(HandOff hand_off) : hand_off_(hand_off) {}
  // Stops the workers when they still run.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Creates the seven worker threads and returns once each sleeps on its start
  // event. The runner must outlive the threads (until stop() returns). Does
  // nothing when running.
  void start(WorkerJobRunner* runner);
  // Sets the stop flag, wakes every worker and waits for its done event, then joins
  // all threads. Each worker ends within one wake-up. Does nothing when stopped.
  void stop();
  bool is_running() const { return running_; }

  // Hands `job_code` to the worker of slot_index (1..7): writes the job word, gives
  // the worker the calling thread's scheduling policy and priority when
  // `copy_priority` is set, and sets the start event. On a pool that is not
  // running, the job runs at once on the calling thread and is reported done, so
  // the matching wait_done() returns. An index outside 1..7 is reported to the
  // assertion log and ignored.
  void post(int slot_index, std::int32_t job_code, bool copy_priority = true);
  // Returns when the share posted to slot_index is done: runs it on the calling
  // thread when the worker has not begun it, else waits for the worker, without
  // time-out.
  void wait_done(int slot_index);

  // The whole posting protocol for a job split into `shares` shares (1..8): posts
  // shares 1..shares-1 to workers 1..shares-1 in order, runs share 0 by calling
  // `run_share_zero()` on this thread, then waits for workers 1..shares-1 in order.
  // Every share's input must be ready before the call. Allocation-free: the
  // callable is taken by reference and called directly.
  template <typename ShareZero>
  void run_shares(int shares, std::int32_t job_code, ShareZero&& run_share_zero, bool copy_priority = true) {
    const int count = clamp_shares(shares);
    for (int k = 1; k < count; ++k) post(k, job_code, copy_priority);
    run_share_zero();
    for (int k = 1; k < count; ++k) wait_done(k);
  }

  // run_shares() for a share that fans out further: shares 1..shares-1 go to the
  // workers of slots first_slot..first_slot+shares-2, which must lie within 1..7
  // (a slot outside is reported by post() and its share never runs). The thread
  // that runs a share may call it for slots that the block thread left to that
  // share alone: no other thread posts to them or waits on them until it returns.
  template <typename ShareZero>
  void run_shares_from(int first_slot, int shares, std::int32_t job_code, ShareZero&& run_share_zero,
                       bool copy_priority = true) {
    const int count = clamp_shares(shares);
    for (int k = 1; k < count; ++k) post(first_slot + k - 1, job_code, copy_priority);
    run_share_zero();
    for (int k = 1; k < count; ++k) wait_done(first_slot + k - 1);
  }

  // The worker loop of slot `index`; runs on that slot's thread until the stop flag
  // ends it (public so that the thread entry can reach it).
  void run_worker(int index);

  // Read-only view of a slot (0..7), for owners and tests.
  const WorkerSlot& slot(int index) const { return slots_[index]; }

 private:
  static int clamp_shares(int shares);
  static bool is_worker_index(int index) { return index >= 1 && index <= kWorkerCount; }
  void copy_caller_priority(int slot_index);
  // The stop protocol for the workers of slots 1..last_slot.
  void end_workers(int last_slot);

  WorkerSlot slots_[kSlotCount];
  // Written by the block thread before it sets the start events for the last time
  // and read by the workers around their waits. Atomic because a worker reads it
  // first thing after it starts, which may overlap a stop() issued right after
  // start(); later reads are also ordered by the start event.
  std::atomic<bool> stop_flag_{false};
  WorkerJobRunner* runner_ = nullptr;
  const HandOff hand_off_{};
  bool running_ = false;
  // Scheduling policy and priority last given to each worker, so that an unchanged
  // priority costs no system call per post.
  int worker_policy_[kSlotCount] = {};
  int worker_priority_[kSlotCount] = {};
};

// Thread entry of a worker: switches to flush-to-zero, then runs the owner pool's
// worker loop for the slot's index. Returns 0 when the loop ends.
int worker_thread_main(WorkerSlot* slot);

}  // namespace orvalis
