#include "core/worker_pool.h"

#include <pthread.h>
#include <sched.h>

#include "core/assertion_log.h"
#include "core/fp_mode.h"

namespace orvalis {

int worker_thread_main(WorkerSlot* slot) {
  // Before any job: every thread that processes audio rounds the same way.
  enable_flush_to_zero();
  WorkerPool* pool = slot->owner;
  const int index = slot->index;
  pool->run_worker(index);
  return 0;
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::start(WorkerJobRunner* runner) {
  if (running_) return;
  runner_ = runner;
  stop_flag_.store(false, std::memory_order_release);
  for (int i = 1; i <= kWorkerCount; ++i) {
    WorkerSlot& slot = slots_[i];
    // A previous stop() can leave a start event signalled (a worker that ended at
    // its last done never consumed it); a new worker must not wake on it.
    slot.start_event.try_wait();
    slot.done_event.try_wait();
    slot.owner = this;
    slot.index = i;
    slot.job = 0;
    slot.job_pending.store(0, std::memory_order_relaxed);
  }
  // The events outlive a stop; a worker of this start is asleep once its count
  // has grown.
  std::uint64_t sleeps_before[kSlotCount] = {};
  for (int i = 1; i <= kWorkerCount; ++i) sleeps_before[i] = slots_[i].start_event.blocked_wait_count();
  for (int i = 1; i <= kWorkerCount; ++i) {
    WorkerSlot& slot = slots_[i];
    try {
      slot.thread = std::thread([&slot] { worker_thread_main(&slot); });
    } catch (...) {
      // The threads made so far are ended before the failure goes to the caller;
      // a joinable std::thread must never be destroyed.
      end_workers(i - 1);
      runner_ = nullptr;
      throw;
    }
    sched_param param{};
    int policy = SCHED_OTHER;
    if (pthread_getschedparam(slot.thread.native_handle(), &policy, &param) == 0) {
      worker_policy_[i] = policy;
      worker_priority_[i] = param.sched_priority;
    } else {
      worker_policy_[i] = SCHED_OTHER;
      worker_priority_[i] = 0;
    }
  }
  // Every worker is asleep on its start event before the pool is handed out, so
  // a worker's first lock of its event comes now rather than during some later
  // block when a loaded machine schedules the new thread late.
  for (int i = 1; i <= kWorkerCount; ++i) {
    while (slots_[i].start_event.blocked_wait_count() == sleeps_before[i]) std::this_thread::yield();
  }
  running_ = true;
}

void WorkerPool::stop() {
  if (!running_) return;
  end_workers(kWorkerCount);
  running_ = false;
  runner_ = nullptr;
}

void WorkerPool::end_workers(int last_slot) {
  stop_flag_.store(true, std::memory_order_release);
  // Every worker is woken before the first is waited for: they end side by side,
  // not one scheduling round trip after another.
  for (int i = 1; i <= last_slot; ++i) slots_[i].start_event.set();
  for (int i = 1; i <= last_slot; ++i) slots_[i].done_event.wait();
  for (int i = 1; i <= last_slot; ++i) {
    if (slots_[i].thread.joinable()) slots_[i].thread.join();
  }
}

void WorkerPool::run_worker(int index) {
  if (!is_worker_index(index)) return;
  WorkerSlot& slot = slots_[index];
  auto stopping = [this] { return stop_flag_.load(std::memory_order_acquire); };
  if (stopping()) {
    slot.done_event.set();
    return;
  }
  // The first wait sleeps at once: start() waits for every worker to be asleep,
  // and no share can come before it returns.
  slot.start_event.wait();
  for (bool first = true;; first = false) {
    if (!first) slot.start_event.wait_spinning(hand_off_.worker_spin, true);
    if (stopping()) {
      slot.done_event.set();
      return;
    }
    // The block thread took the job back, or a later post's set coalesced with
    // this one: nothing to do, and no done to report.
    if (slot.job_pending.exchange(0, std::memory_order_acq_rel) == 0) continue;
    if (runner_ != nullptr) runner_->run_job(slot.job, index);
    if (stopping()) {
      slot.done_event.set();
      return;
    }
    slot.done_event.set();
    if (stopping()) {
      // The stop that follows waits for one more done; it finds this one.
      slot.done_event.set();
      return;
    }
  }
}

void WorkerPool::post(int slot_index, std::int32_t job_code, bool copy_priority) {
  if (!is_worker_index(slot_index)) {
    report_assertion(false, "WorkerPool::post: slot index within 1..7");
    return;
  }
  WorkerSlot& slot = slots_[slot_index];
  slot.job = job_code;
  if (!running_) {
    // No thread to hand the share to: run it here, so the poster's wait returns.
    if (runner_ != nullptr) runner_->run_job(job_code, slot_index);
    slot.done_event.set();
    return;
  }
  if (copy_priority) copy_caller_priority(slot_index);
  // Releases the job code and every input the share reads to whichever thread
  // claims the mark.
  slot.job_pending.store(1, std::memory_order_release);
  slot.start_event.set();
}

void WorkerPool::wait_done(int slot_index) {
  if (!is_worker_index(slot_index)) {
    report_assertion(false, "WorkerPool::wait_done: slot index within 1..7");
    return;
  }
  WorkerSlot& slot = slots_[slot_index];
  if (hand_off_.take_back_unstarted && slot.job_pending.exchange(0, std::memory_order_acq_rel) != 0) {
    // The worker has not woken to it yet: the share is run here, and the worker,
    // when it wakes, finds no job and reports nothing.
    ++slot.jobs_taken_back;
    if (runner_ != nullptr) runner_->run_job(slot.job, slot_index);
    return;
  }
  slot.done_event.wait_spinning(hand_off_.poster_spin, false);
}

int WorkerPool::clamp_shares(int shares) {
  if (shares < 1) return 1;
  if (shares > kMaxShares) return kMaxShares;
  return shares;
}

// The worker runs its share at the block thread's scheduling policy and priority.
// On Linux this copies what pthread scheduling parameters carry: a real-time policy
// and priority are copied (when the process may set them), a per-thread nice value
// of SCHED_OTHER is not. A refused change is not retried until the block thread's
// priority changes again, and is otherwise ignored: the share still runs.
void WorkerPool::copy_caller_priority(int slot_index) {
  int policy = SCHED_OTHER;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return;
  if (policy == worker_policy_[slot_index] && param.sched_priority == worker_priority_[slot_index]) return;
  worker_policy_[slot_index] = policy;
  worker_priority_[slot_index] = param.sched_priority;
  pthread_setschedparam(slots_[slot_index].thread.native_handle(), policy, &param);
}

}  // namespace orvalis
