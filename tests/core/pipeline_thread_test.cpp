// The pipeline thread: each post() runs the job once on the thread, which rounds
// like the block thread (flush-to-zero on), and wait_done() sees all it wrote.

#include <gtest/gtest.h>

#include <thread>

#include "core/fp_mode.h"
#include "core/pipeline_thread.h"
#include "support/flush_to_zero_off.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

struct CountingJob final : PipelineThread::Job {
  void run_pipeline_job() override {
    ++runs;
    thread = std::this_thread::get_id();
    flush_to_zero = flush_to_zero_enabled();
    total += value;
  }
  int runs = 0;
  long long value = 0;
  long long total = 0;
  bool flush_to_zero = false;
  std::thread::id thread;
};

TEST(PipelineThreadTest, EachPostRunsTheJobOnceOnTheThreadWithFlushToZero) {
  // Off here, so that the thread, which starts with this thread's mode, must
  // switch it on itself.
  test::ScopedFlushToZeroOff flush_off;
  ASSERT_FALSE(flush_to_zero_enabled());
  CountingJob job;
  PipelineThread pipeline;
  EXPECT_FALSE(pipeline.is_running());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    pipeline.start(&job);
    ASSERT_TRUE(pipeline.is_running());
    job.runs = 0;
    job.total = 0;
    for (int i = 1; i <= 200; ++i) {
      // Written before the post, read by the job; the job's writes are read
      // after the wait.
      job.value = i;
      pipeline.post();
      pipeline.wait_done();
      ASSERT_EQ(job.runs, i);
    }
    EXPECT_EQ(job.total, 200 * 201 / 2);
    EXPECT_NE(job.thread, std::this_thread::get_id());
    EXPECT_TRUE(job.flush_to_zero);
    pipeline.stop();
    EXPECT_FALSE(pipeline.is_running());
  }
  EXPECT_FALSE(flush_to_zero_enabled());  // the thread changed only its own mode
}

}  // namespace
}  // namespace orvalis
