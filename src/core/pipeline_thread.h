// A second block thread for one job at a time: the engine's pipeline runs the
// back half of one block on it while the block thread runs the front half of
// the next.
//
// post() hands it the job and returns at once; wait_done() returns when the job
// is done. The hand-over goes through two auto-reset events, so everything the
// block thread wrote before post() is seen by the job, and everything the job
// wrote is seen by the block thread after wait_done(). The thread switches its
// floating-point unit to flush-to-zero and denormals-are-zero before anything
// else, and takes the block thread's scheduling policy and priority with each
// job (as the worker pool does), so that both threads round and run alike.
//
// Threads: start(), stop(), post() and wait_done() belong to the block thread.
// Real-time contract: post() and wait_done() neither allocate nor create
// threads; wait_done() blocks until the job is done. start() and stop() create
// and join the thread and are not real-time safe.
#pragma once

#include <atomic>
#include <thread>

#include "core/auto_reset_event.h"
#include "core/spin_budget.h"

namespace orvalis {

class PipelineThread {
 public:
  // What the thread runs for each post().
  class Job {
   public:
    virtual void run_pipeline_job() = 0;

   protected:
    ~Job() = default;
  };

  PipelineThread() = default;
  ~PipelineThread() { stop(); }
  PipelineThread(const PipelineThread&) = delete;
  PipelineThread& operator=(const PipelineThread&) = delete;

  // Creates the thread; `job` must outlive it (until stop() returns). Does
  // nothing when running.
  void start(Job* job);
  // Ends the thread after a job it is running; does nothing when stopped.
  void stop();
  bool is_running() const { return thread_.joinable(); }

  void post();
  void wait_done();

 private:
  void run();
  void follow_poster_priority();

  Job* job_ = nullptr;
  std::thread thread_;
  AutoResetEvent start_event_;
  AutoResetEvent done_event_;
  std::atomic<bool> stop_flag_{false};
  const SpinBudget spin_ = spin_budget();
  int policy_ = 0;
  int priority_ = 0;
  int poster_policy_ = 0;
  int poster_priority_ = 0;
};

}  // namespace orvalis
