#include "core/assertion_log.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>

#include "support/test_support.h"

namespace orvalis {
namespace {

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

}  // namespace
}  // namespace orvalis
