/*
 * Checks the scratch file that carries float samples between passes: its place and name, its
 * console message, its removal and its failure to open. Tests of a working file create a
 * TempSampleFile inside a ScopedTempFolder, so that a leftover shows up as a folder entry. The
 * middle test runs a PcmWriter and a PcmReader over the one open stream, rewinding and resetting
 * both before each later pass.
 */
#include "frontend/temp_sample_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "frontend/pcm_stream.h"
#include "frontend/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using test::Console;
using test::ScopedTempFolder;

TEST(TempSampleFile, CreatedInTheTemporaryFolderAndReported) {
  ScopedTempFolder folder;
  Console console;
  TempSampleFile file;
  ASSERT_TRUE(file.create(console.stream(), false));
  ASSERT_NE(file.stream(), nullptr);
  const std::string prefix = folder.path() + "/_orvalis_";
  EXPECT_EQ(file.name().substr(0, prefix.size()), prefix);
  EXPECT_GT(file.name().size(), prefix.size());
  EXPECT_EQ(console.text(), "R128: Using temporary file " + file.name() + "\n\n");

  Console quiet_console;
  TempSampleFile second;
  // The first file is still open here, so the two names have to differ.
  ASSERT_TRUE(second.create(quiet_console.stream(), true));
  EXPECT_NE(second.name(), file.name());
  EXPECT_EQ(quiet_console.text(), "");
}

// Floats of a first pass are read back and overwritten in place by a later pass on
// the same open stream.
TEST(TempSampleFile, HoldsFloatsAcrossPassesAndRewritesInPlace) {
  ScopedTempFolder folder;
  Console console;
  TempSampleFile file;
  ASSERT_TRUE(file.create(console.stream(), true));
  constexpr int kFloats = kPcmBlockWords + 501;  // a full block and a partial one
  PcmReader reader;
  PcmWriter writer;
  writer.reset(file.stream());
  // Quarter steps and doubling are exact in float at moderate sizes, which lets the passes compare
  // with equality.
  for (int i = 0; i < kFloats; ++i) writer.write_float_sample(0.25f * static_cast<float>(i) - 1000.0f);
  ASSERT_TRUE(writer.flush_sample_words());

  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    std::rewind(file.stream());
    reader.reset(file.stream());
    writer.reset(file.stream());
    float value = 0.0f;
    int count = 0;
    while (reader.read_float_sample(&value)) {
      // Each pass doubles what it reads: sample 4 is -999 in pass 1, -1998 in pass 2, and is left
      // as -3996.
      ASSERT_EQ(value, (0.25f * static_cast<float>(count) - 1000.0f) * static_cast<float>(1 << (pass - 1))) << count;
      writer.write_float_sample(2.0f * value);
      ++count;
    }
    EXPECT_EQ(count, kFloats);
    ASSERT_TRUE(writer.flush_sample_words());
  }
  ASSERT_EQ(fseeko(file.stream(), 0, SEEK_END), 0);
  // Four bytes per float, as after the first writing: the later passes replaced samples and
  // appended none.
  EXPECT_EQ(ftello(file.stream()), off_t{4} * kFloats);
  EXPECT_TRUE(file.close());
  EXPECT_EQ(file.stream(), nullptr);
}

// Nothing is left behind, whether the program ends normally or leaves through an
// exit status without unwinding.
TEST(TempSampleFile, LeavesNothingBehind) {
  ScopedTempFolder folder;
  {
    Console console;
    TempSampleFile file;
    ASSERT_TRUE(file.create(console.stream(), true));
    std::fputs("some samples", file.stream());
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

  // Empties the stdio buffers so that the child inherits no pending output.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TempSampleFile file;
    if (!file.create(stderr, true)) _exit(3);
    std::fputs("some samples", file.stream());
    std::fflush(file.stream());
    // _exit runs no destructors or atexit handlers, so the file has to vanish without their help.
    _exit(1);  // as an error exit deep inside a pass would
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 3 would mean that no file was created, and the empty folder would then prove nothing.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// The quiet flag silences the name report but not this error.
TEST(TempSampleFile, UnusableFolderIsReported) {
  ScopedTempFolder folder;
  setenv("TMPDIR", (folder.path() + "/missing").c_str(), 1);
  for (bool quiet : {false, true}) {
    Console console;
    TempSampleFile file;
    EXPECT_FALSE(file.create(console.stream(), quiet));
    EXPECT_EQ(file.stream(), nullptr);
    EXPECT_EQ(console.text(), "Cannot create temporary file - sorry!\n");
  }
}

}  // namespace
}  // namespace orvalis
