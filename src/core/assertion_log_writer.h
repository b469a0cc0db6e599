// The thread that writes recorded assertion reports out to the log
// (assertion_log.h), so that no block thread ever touches the file.
//
// It writes out every `period` while it lives, and once more when it is
// destroyed. The console program keeps one for its whole run, so a long run's
// log stays current and a report reaches the file within a period. Created and
// destroyed by one thread that runs no blocks; the constructor throws
// std::system_error when no thread can be made.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvalis {

class AssertionLogWriter {
 public:
  static constexpr std::chrono::milliseconds kDefaultPeriod{100};

  explicit AssertionLogWriter(std::chrono::milliseconds period = kDefaultPeriod);
  ~AssertionLogWriter();
  AssertionLogWriter(const AssertionLogWriter&) = delete;
  AssertionLogWriter& operator=(const AssertionLogWriter&) = delete;

 private:
  void run(std::chrono::milliseconds period);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;     // last: starts once the members above exist
};

}  // namespace orvalis
