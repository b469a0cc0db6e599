#include "core/assertion_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/temp_folder.h"

namespace orvalis {

namespace {

constexpr char kLogLeaf[] = "/log";
constexpr char kLinePrefix[] = "Orvalis: ASSERT failed: ";
constexpr std::size_t kPathCapacity = 4096;
constexpr std::size_t kLineCapacity = 1024;

// One report's line, complete once `filled` holds its claim number + 1 (the
// numbers of one record differ by the capacity, so a record still holding an
// older line is never taken for a newer one).
struct AssertionRecord {
  std::atomic<std::uint64_t> filled{0};
  std::size_t length = 0;
  char line[kLineCapacity] = {};
};

// A bounded queue of many recording threads and one write-out at a time. A
// report claims the next number, fills record (number % capacity) and
// publishes it; a write-out takes the records in number order as far as they
// are filled and hands them back by advancing `written`. A claim only moves a
// counter: with every record still waiting for the write-out it fails and is
// counted in `lost`.
struct AssertionQueue {
  std::atomic<std::uint64_t> claimed{0};
  std::atomic<std::uint64_t> written{0};  // advanced by the write-out alone
  std::atomic<std::uint64_t> lost{0};
  AssertionRecord records[kAssertionRecordCapacity];
};

// Constant-initialised (all zero, in no page until used), so a report made
// while other files' static objects are still being constructed is recorded.
constinit AssertionQueue assertion_queue;
std::mutex write_out_mutex;

// Appends as much of `text` as fits in `capacity` (keeping one byte back) and
// returns the new length.
std::size_t append(char* buffer, std::size_t length, std::size_t capacity, const char* text) {
  const std::size_t room = capacity - 1 - length;
  std::size_t count = std::strlen(text);
  if (count > room) count = room;
  std::memcpy(buffer + length, text, count);
  return length + count;
}

void write_all(int fd, const char* data, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd, data, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    count -= static_cast<std::size_t>(written);
  }
}

// The log opened for appending, or -1 when it cannot be (no such folder, a
// path too long, a symbolic link in its place).
int open_log() {
  char path[kPathCapacity];
  const std::size_t folder_length = copy_system_temp_folder(path, sizeof path - sizeof kLogLeaf);
  if (folder_length == 0) return -1;  // a temp folder path this long has no room for the log
  std::memcpy(path + folder_length, kLogLeaf, sizeof kLogLeaf);
  return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// Writes out whatever waits when the process ends normally: a program or test
// that never ran a write-out still leaves its reports in the log. Declared
// after the queue and the lock, so it is destroyed before them.
struct WriteOutAtExit {
  ~WriteOutAtExit() { write_pending_assertions(); }
} write_out_at_exit;

}  // namespace

std::string assertion_log_path() { return system_temp_folder() + kLogLeaf; }

void report_assertion(bool condition, const char* check_text) {
  if (condition) return;
  std::uint64_t number = assertion_queue.claimed.load(std::memory_order_relaxed);
  do {
    // The record this number would take still holds a line not written out. (A
    // number older than the write-out's is stale, and its claim fails below.)
    if (number >= assertion_queue.written.load(std::memory_order_acquire) + kAssertionRecordCapacity) {
      assertion_queue.lost.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  } while (!assertion_queue.claimed.compare_exchange_weak(number, number + 1, std::memory_order_relaxed));
  AssertionRecord& record = assertion_queue.records[number % kAssertionRecordCapacity];
  std::size_t length = append(record.line, 0, sizeof record.line, kLinePrefix);
  length = append(record.line, length, sizeof record.line, check_text ? check_text : "");
  record.line[length++] = '\n';  // append() kept this byte free
  record.length = length;
  record.filled.store(number + 1, std::memory_order_release);
}

void write_pending_assertions() {
  const std::lock_guard<std::mutex> lock(write_out_mutex);
  const std::uint64_t first = assertion_queue.written.load(std::memory_order_relaxed);
  std::uint64_t end = first;
  // A report still filling its record holds back the ones after it, which wait
  // for the next write-out: the log keeps the order of the claims.
  while (end - first < kAssertionRecordCapacity &&
         assertion_queue.records[end % kAssertionRecordCapacity].filled.load(std::memory_order_acquire) == end + 1) {
    ++end;
  }
  const std::uint64_t lost = assertion_queue.lost.exchange(0, std::memory_order_relaxed);
  if (end == first && lost == 0) return;  // nothing waits: the log is not even created

  const int fd = open_log();
  if (fd >= 0) {
    // One write per line with O_APPEND: lines of processes sharing the temp
    // folder never interleave.
    for (std::uint64_t number = first; number < end; ++number) {
      const AssertionRecord& record = assertion_queue.records[number % kAssertionRecordCapacity];
      write_all(fd, record.line, record.length);
    }
    if (lost > 0) {
      char line[kLineCapacity];
      const int length = std::snprintf(line, sizeof line, "%s%llu further reports lost (the log fell behind)\n",
                                       kLinePrefix, static_cast<unsigned long long>(lost));
      if (length > 0) write_all(fd, line, static_cast<std::size_t>(length));
    }
    ::close(fd);
  }
  // The records go back to the reports only now that their lines are out.
  assertion_queue.written.store(end, std::memory_order_release);
}

}  // namespace orvalis
