#include "core/assertion_log.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/assertion_log_writer.h"
#include "support/allocation_counter.h"
#include "support/lock_counter.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using test::assertion_log_exists;
using test::read_assertion_log;

// The log as it is on disk, without writing out what waits (read_assertion_log
// writes it out first).
std::string log_on_disk() {
  std::ifstream file(assertion_log_path(), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(AssertionLogTest, LogLivesInTheSystemTempFolder) {
  test::ScopedTempFolder folder;
  EXPECT_EQ(assertion_log_path(), folder.path() + "/log");
}

TEST(AssertionLogTest, PassingCheckDoesNotEvenCreateTheFile) {
  test::ScopedTempFolder folder;
  report_assertion(true, "never written");
  EXPECT_FALSE(assertion_log_exists());
}

TEST(AssertionLogTest, FailedChecksAppendOneLineEachInCallOrder) {
  test::ScopedTempFolder folder;
  {
    std::ofstream earlier(assertion_log_path());
    earlier << "earlier line\n";
  }
  report_assertion(false, "release_ss: ss_inuse[index]");
  report_assertion(true, "not this one");
  report_assertion(false, "endpos1 must be >= 0 (#1)");
  EXPECT_EQ(read_assertion_log(),
            "earlier line\n"
            "Orvalis: ASSERT failed: release_ss: ss_inuse[index]\n"
            "Orvalis: ASSERT failed: endpos1 must be >= 0 (#1)\n");
}

TEST(AssertionLogTest, TextIsWrittenVerbatimNotAsAFormat) {
  test::ScopedTempFolder folder;
  report_assertion(false, "100% %s %d");
  EXPECT_EQ(read_assertion_log(), "Orvalis: ASSERT failed: 100% %s %d\n");
}

TEST(AssertionLogTest, MissingFolderIsSilentlyIgnored) {
  test::ScopedTempFolder folder;
  const std::string missing = folder.path() + "/no/such/folder";
  setenv("TMPDIR", missing.c_str(), 1);  // the guard restores the caller's value
  report_assertion(false, "lost");
  report_assertion(false, "lost again");
  EXPECT_FALSE(assertion_log_exists());
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(AssertionLogTest, NewLogIsWritableByItsOwnerOnly) {
  test::ScopedTempFolder folder;
  report_assertion(false, "first");
  write_pending_assertions();
  struct stat info {};
  ASSERT_EQ(stat(assertion_log_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0133, 0u) << std::oct << (info.st_mode & 0777);
}

// Anyone may create files in a shared temp folder: a symbolic link named "log"
// must not turn a report into a write to the file it points at.
TEST(AssertionLogTest, SymbolicLinkInPlaceOfTheLogIsNotFollowed) {
  test::ScopedTempFolder folder;
  test::ScratchFolder elsewhere;
  const std::string target = elsewhere.file("precious");
  {
    std::ofstream file(target);
    file << "keep me\n";
  }
  std::filesystem::create_symlink(target, assertion_log_path());
  report_assertion(false, "must not land in the target");
  write_pending_assertions();
  std::ifstream file(target);
  const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep me\n");
  EXPECT_TRUE(std::filesystem::is_symlink(assertion_log_path()));

  // A dangling link is not followed either: nothing is created behind it.
  const std::string missing = elsewhere.file("not_there");
  std::filesystem::remove(assertion_log_path());
  std::filesystem::create_symlink(missing, assertion_log_path());
  report_assertion(false, "nor here");
  write_pending_assertions();
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// Reports may come from the block loop, where nothing may allocate or lock.
TEST(AssertionLogTest, ReportAllocatesNothingAndTakesNoLock) {
  if (!test::counts_allocations()) GTEST_SKIP() << "the sanitizers own the allocation functions";
  test::ScopedTempFolder folder;
  {
    test::AllocationScope allocations;
    test::LockScope locks;
    report_assertion(false, "from the block loop");
    report_assertion(true, "passing");
    EXPECT_EQ(allocations.count(), 0);
    if (test::counts_locks()) {
      EXPECT_EQ(locks.count(), 0);
    }
  }
  EXPECT_EQ(read_assertion_log(), "Orvalis: ASSERT failed: from the block loop\n");
}

// A block thread only records: the file is touched by the write-out, which
// then appends the same line a direct write would have.
TEST(AssertionLogTest, ReportFromABlockThreadWaitsForTheWriteOut) {
  test::ScopedTempFolder folder;
  std::thread block_thread([] { report_assertion(false, "claim_ss: result != NULL"); });
  block_thread.join();
  EXPECT_FALSE(std::filesystem::exists(assertion_log_path()));
  write_pending_assertions();
  EXPECT_EQ(log_on_disk(), "Orvalis: ASSERT failed: claim_ss: result != NULL\n");
  // Written out once: a second write-out adds nothing.
  write_pending_assertions();
  EXPECT_EQ(log_on_disk(), "Orvalis: ASSERT failed: claim_ss: result != NULL\n");
}

// The program's writer thread writes out within its period while it runs, and
// what is left when it ends.
TEST(AssertionLogTest, WriterThreadWritesOutPeriodicallyAndWhenItEnds) {
  test::ScopedTempFolder folder;
  const std::string first = "Orvalis: ASSERT failed: first\n";
  {
    const AssertionLogWriter writer(std::chrono::milliseconds(2));
    report_assertion(false, "first");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log_on_disk() != first && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(log_on_disk(), first);
  }
  {
    const AssertionLogWriter writer(std::chrono::hours(1));
    report_assertion(false, "second");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(log_on_disk(), first) << "written out before the period ended";
  }
  EXPECT_EQ(log_on_disk(), first + "Orvalis: ASSERT failed: second\n");
}

// A write-out that falls behind loses the reports that find no free record and
// says how many; the records are free again after it.
TEST(AssertionLogTest, ReportsBeyondTheRecordsAreCountedAsLost) {
  test::ScopedTempFolder folder;
  const int kept = static_cast<int>(kAssertionRecordCapacity);
  std::string expected;
  for (int i = 0; i < kept + 3; ++i) {
    const std::string text = "report " + std::to_string(i);
    report_assertion(false, text.c_str());
    if (i < kept) expected += test::assertion_line(text);
  }
  expected += test::assertion_line("3 further reports lost (the log fell behind)");
  write_pending_assertions();
  EXPECT_EQ(log_on_disk(), expected);
  report_assertion(false, "after the write-out");
  write_pending_assertions();
  EXPECT_EQ(log_on_disk(), expected + test::assertion_line("after the write-out"));
}

// Several block threads report at once while another thread writes out as
// fast as it can: every line arrives whole, once, in the order its thread made
// it, and what found no free record is counted. The texts are long, so that
// write-outs often meet a record still being filled.
TEST(AssertionLogTest, ConcurrentReportsArriveWholeAndInOrder) {
  test::ScopedTempFolder folder;
  constexpr int kThreads = 4;
  constexpr int kReports = 5000;
  const std::string padding(600, '.');
  std::atomic<bool> reporting{true};
  std::thread writer([&reporting] {
    while (reporting.load()) write_pending_assertions();
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < kReports; ++i) {
        const std::string text = "thread " + std::to_string(t) + " report " + std::to_string(i) + " " + padding;
        report_assertion(false, text.c_str());
        // About the pace at which the writer keeps up, so that most reports
        // are written rather than lost.
        const auto next = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
        while (std::chrono::steady_clock::now() < next) {
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  reporting.store(false);
  writer.join();
  write_pending_assertions();

  std::istringstream lines(log_on_disk());
  std::string line;
  int last[kThreads] = {-1, -1, -1, -1};
  long long arrived = 0;
  long long lost = 0;
  const std::string prefix = "Orvalis: ASSERT failed: ";
  while (std::getline(lines, line)) {
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::string text = line.substr(prefix.size());
    int t = -1;
    int i = -1;
    long long count = 0;
    if (std::sscanf(text.c_str(), "thread %d report %d", &t, &i) == 2 && t >= 0 && t < kThreads) {
      ASSERT_EQ(text, "thread " + std::to_string(t) + " report " + std::to_string(i) + " " + padding);
      EXPECT_GT(i, last[t]) << "thread " << t << ": report " << i << " after " << last[t];
      last[t] = i;
      ++arrived;
    } else {
      ASSERT_EQ(std::sscanf(text.c_str(), "%lld further reports lost", &count), 1) << line;
      ASSERT_EQ(text, std::to_string(count) + " further reports lost (the log fell behind)");
      lost += count;
    }
  }
  EXPECT_EQ(arrived + lost, static_cast<long long>(kThreads) * kReports);
  EXPECT_GT(arrived, 0);
}

// A text longer than the line buffer is cut short, but the line stays one line.
TEST(AssertionLogTest, OverlongTextIsCutToOneWholeLine) {
  test::ScopedTempFolder folder;
  const std::string text(5000, 'x');
  report_assertion(false, text.c_str());
  report_assertion(false, "next");
  const std::string log = read_assertion_log();
  const std::size_t first_end = log.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_EQ(log.rfind("Orvalis: ASSERT failed: xxx", 0), 0u);
  EXPECT_GT(first_end, 500u);
  EXPECT_LT(first_end, text.size());
  EXPECT_EQ(log.substr(first_end + 1), "Orvalis: ASSERT failed: next\n");
}

}  // namespace
}  // namespace orvalis
