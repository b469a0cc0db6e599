/*
 * A thread alternates timed waits with log write-outs until the destructor flags, wakes and joins
 * it.
 */
#include "core/assertion_log_writer.h"

#include "core/assertion_log.h"

namespace orvalis {

AssertionLogWriter::AssertionLogWriter(std::chrono::milliseconds period)
    : thread_([this, period] { run(period); }) {}

AssertionLogWriter::~AssertionLogWriter() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  // What was recorded after the thread's last write-out.
  write_pending_assertions();
}

void AssertionLogWriter::run(std::chrono::milliseconds period) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The flag is tested before each sleep, so a stop raised during a write-out is not missed.
  while (!wake_.wait_for(lock, period, [this] { return stopping_; })) {
    // Released so that the destructor can set the flag during file work.
    lock.unlock();
    write_pending_assertions();
    lock.lock();
  }
}

}  // namespace orvalis
