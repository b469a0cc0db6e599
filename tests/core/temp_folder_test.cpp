#include "core/temp_folder.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// The heap-free copy the block thread uses must name the same folder as the
// string form, for every shape TMPDIR can take.
TEST(TempFolderTest, BothFormsNameTheSameFolder) {
  test::ScopedTempFolder guard;  // restores TMPDIR afterwards
  struct Case {
    const char* tmpdir;  // null: unset
    const char* folder;
  };
  const Case cases[] = {
      {nullptr, "/tmp"}, {"", "/tmp"}, {"/var/spool/x", "/var/spool/x"}, {"/var/x///", "/var/x"}, {"/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
    if (c.tmpdir) {
      setenv("TMPDIR", c.tmpdir, 1);
    } else {
      unsetenv("TMPDIR");
    }
    EXPECT_EQ(system_temp_folder(), c.folder);
    char buffer[64];
    const std::size_t length = copy_system_temp_folder(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, length), c.folder);
    EXPECT_EQ(buffer[length], '\0');
  }
}

TEST(TempFolderTest, CopyThatDoesNotFitReturnsZero) {
  test::ScopedTempFolder guard;
  setenv("TMPDIR", "/var/tmp", 1);
  char buffer[9];
  EXPECT_EQ(copy_system_temp_folder(buffer, 8), 0u);  // 8 characters need 9 bytes
  EXPECT_EQ(copy_system_temp_folder(buffer, 9), 8u);
  EXPECT_STREQ(buffer, "/var/tmp");
}

}  // namespace
}  // namespace orvalis
