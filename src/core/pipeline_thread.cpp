#include "core/pipeline_thread.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>

#include "core/fp_mode.h"

namespace orvalis {

void PipelineThread::start(Job* job) {
  if (is_running()) return;
  job_ = job;
  stop_flag_.store(false, std::memory_order_release);
  thread_ = std::thread([this] { run(); });
  sched_param param{};
  int policy = SCHED_OTHER;
  if (pthread_getschedparam(thread_.native_handle(), &policy, &param) != 0) {
    policy = SCHED_OTHER;
    param.sched_priority = 0;
  }
  policy_ = policy;
  priority_ = param.sched_priority;
}

void PipelineThread::stop() {
  if (!is_running()) return;
  stop_flag_.store(true, std::memory_order_release);
  start_event_.set();
  thread_.join();
}

void PipelineThread::post() {
  sched_param param{};
  int policy = SCHED_OTHER;
  if (pthread_getschedparam(pthread_self(), &policy, &param) == 0) {
    poster_policy_ = policy;
    poster_priority_ = param.sched_priority;
  }
  start_event_.set();
}

// A job follows within one block period; a spin saves the wake-up when blocks
// come fast (core/spin_budget.h), and the thread sleeps otherwise.
void PipelineThread::wait_done() { done_event_.wait_spinning(spin_.block_thread, true); }

void PipelineThread::run() {
  enable_flush_to_zero();
  for (;;) {
    start_event_.wait_spinning(spin_.pipeline_thread, true);
    if (stop_flag_.load(std::memory_order_acquire)) return;
    follow_poster_priority();
    job_->run_pipeline_job();
    done_event_.set();
  }
}

// A refused change is not retried until the poster's priority changes again;
// the job runs all the same.
void PipelineThread::follow_poster_priority() {
  if (poster_policy_ == policy_ && poster_priority_ == priority_) return;
  policy_ = poster_policy_;
  priority_ = poster_priority_;
  sched_param param{};
  param.sched_priority = priority_;
  pthread_setschedparam(pthread_self(), policy_, &param);
}

}  // namespace orvalis
