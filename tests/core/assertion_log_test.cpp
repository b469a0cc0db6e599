#include "core/assertion_log.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/allocation_counter.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using test::assertion_log_exists;
using test::read_assertion_log;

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
  std::ifstream file(target);
  const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep me\n");
  EXPECT_TRUE(std::filesystem::is_symlink(assertion_log_path()));

  // A dangling link is not followed either: nothing is created behind it.
  const std::string missing = elsewhere.file("not_there");
  std::filesystem::remove(assertion_log_path());
  std::filesystem::create_symlink(missing, assertion_log_path());
  report_assertion(false, "nor here");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// Reports may come from the block loop, where nothing may allocate.
TEST(AssertionLogTest, ReportAllocatesNothing) {
  if (!test::counts_allocations()) GTEST_SKIP() << "the sanitizers own the allocation functions";
  test::ScopedTempFolder folder;
  {
    test::AllocationScope scope;
    report_assertion(false, "from the block loop");
    report_assertion(true, "passing");
    EXPECT_EQ(scope.count(), 0);
  }
  EXPECT_EQ(read_assertion_log(), "Orvalis: ASSERT failed: from the block loop\n");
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
