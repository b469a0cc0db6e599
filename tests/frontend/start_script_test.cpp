// The start script orvalis.sh: it builds the program only, says that it builds
// and shows the build's steps (on one line on a terminal, in a few lines
// elsewhere), shows the build's output only when the build fails, and a call
// on a built tree starts the program at once without a word of its own.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "frontend/test_support.h"

namespace ORVALIS_FILE_NAMESPACE {

namespace fs = std::filesystem;
using orvalis::test::read_file;
using orvalis::test::write_file;

struct ScriptRun {
  int exit_status = -1;
  std::string err;
  double seconds = 0.0;
};

class StartScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v ninja > /dev/null 2>&1") != 0) GTEST_SKIP() << "ninja is not installed";
  }

  // A tree of its own holding a copy of the script, so that the build folder
  // the script uses is the test's.
  fs::path tree(const std::string& name) const {
    const fs::path root = folder_ / name;
    fs::create_directories(root);
    const fs::path source_root = fs::path(ORVALIS_TEST_DATA).parent_path().parent_path();
    fs::copy_file(source_root / "orvalis.sh", root / "orvalis.sh");
    return root;
  }

  ScriptRun run(const fs::path& root, const std::string& arguments) const {
    const fs::path err = folder_ / "script_stderr";
    const std::string command =
        "cd '" + folder_.string() + "' && '" + (root / "orvalis.sh").string() + "' " + arguments +
        " > /dev/null 2> '" + err.string() + "'";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    ScriptRun result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = read_file(err);
    return result;
  }

  const orvalis::test::ScratchFolder scratch_;
  const fs::path folder_ = scratch_.path();
};

// A build folder whose only target writes a stand-in program (which reports
// its arguments) and prints as a compiler would.
void write_fake_build(const fs::path& build, const std::string& rule_command) {
  fs::create_directories(build);
  write_file(build / "build.ninja", "rule make\n  command = " + rule_command + "\nbuild orvalis: make\n");
}

TEST_F(StartScript, BuildOutputIsShownOnlyWhenTheBuildFails) {
  const fs::path quiet = tree("quiet");
  write_fake_build(quiet / "build",
                   "echo compiling loudly && echo 'compiler note' >&2 && "
                   "printf '#!/bin/sh\\necho \"ran: $$*\" >&2\\n' > orvalis && chmod +x orvalis");
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    const ScriptRun run_result = run(quiet, "in.wav out.wav");
    EXPECT_EQ(run_result.exit_status, 0) << run_result.err;
    // The first call built (and kept what the build printed in the log); the
    // second had nothing to build and says nothing.
    if (call == 1) {
      EXPECT_EQ(run_result.err, "Building orvalis...\nBuilding orvalis... done\nran: in.wav out.wav\n");
      EXPECT_TRUE(orvalis::test::contains(read_file(quiet / "build" / "orvalis-build.log"), "compiling loudly"));
    } else {
      EXPECT_EQ(run_result.err, "ran: in.wav out.wav\n");
    }
  }

  const fs::path broken = tree("broken");
  write_fake_build(broken / "build", "echo 'broken.cpp:1: error: expected a program' >&2 && exit 3");
  write_file(broken / "build" / "orvalis", "#!/bin/sh\necho stale program ran >&2\n");
  fs::permissions(broken / "build" / "orvalis", fs::perms::owner_all);
  const ScriptRun failed = run(broken, "in.wav out.wav");
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_TRUE(orvalis::test::contains(failed.err, "Building orvalis... failed\n")) << failed.err;
  EXPECT_TRUE(orvalis::test::contains(failed.err, "broken.cpp:1: error: expected a program\n")) << failed.err;
  EXPECT_FALSE(orvalis::test::contains(failed.err, "stale program ran")) << failed.err;
}

// A build of many steps shows its progress: elsewhere than on a terminal the
// announcement, the step reached at each quarter and the end, and nothing the
// compiler said; on a terminal one line rewritten with each step.
TEST_F(StartScript, ABuildShowsItsStepsOnFewLines) {
  const fs::path root = tree("steps");
  std::string rules = "rule step\n  command = echo compiling $out && touch $out\n"
                      "rule link\n  command = printf '#!/bin/sh\\necho ran >&2\\n' > orvalis && chmod +x orvalis\n";
  std::string objects;
  for (int i = 0; i < 20; ++i) {
    rules += "build object" + std::to_string(i) + ": step\n";
    objects += " object" + std::to_string(i);
  }
  fs::create_directories(root / "build");
  write_file(root / "build" / "build.ninja", rules + "build orvalis: link" + objects + "\n");

  const ScriptRun logged = run(root, "");
  EXPECT_EQ(logged.exit_status, 0) << logged.err;
  EXPECT_EQ(logged.err, "Building orvalis...\n  [6/21]\n  [11/21]\n  [16/21]\nBuilding orvalis... done\nran\n");
  EXPECT_TRUE(orvalis::test::contains(read_file(root / "build" / "orvalis-build.log"), "compiling object19"));

  // A terminal, through `script`, which gives the script one.
  if (std::system("command -v script > /dev/null 2>&1") != 0) GTEST_SKIP() << "script is not installed";
  fs::remove_all(root / "build");
  fs::create_directories(root / "build");
  write_file(root / "build" / "build.ninja", rules + "build orvalis: link" + objects + "\n");
  const fs::path typescript = folder_ / "terminal";
  const std::string command = "script -qec \"'" + (root / "orvalis.sh").string() + "' 2>&1\" '" +
                              typescript.string() + "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string shown = read_file(typescript);
  EXPECT_TRUE(orvalis::test::contains(shown, "Building orvalis... [1/21]\r\033[KBuilding orvalis... [2/21]"))
      << shown;
  EXPECT_TRUE(orvalis::test::contains(shown, "[21/21]\r\033[KBuilding orvalis... done\r\nran\r\n")) << shown;
  EXPECT_FALSE(orvalis::test::contains(shown, "compiling")) << shown;
}

// On a built tree, a call checks the build and starts the program at once, and
// prints only what the program prints. The tree is the test's own: its one
// rule copies the program these tests run, so no call here ever asks ninja to
// rebuild the program that other tests start at the same time.
TEST_F(StartScript, ACallOnABuiltTreeStartsTheProgramAtOnce) {
  const fs::path program = orvalis::test::program_binary();
  const fs::path root = tree("built");
  std::string ninja_path;
  for (const char c : program.string()) {
    if (c == ' ' || c == ':' || c == '$') ninja_path += '$';
    ninja_path += c;
  }
  // The rule's input is the program, so the copy is up to date once made.
  fs::create_directories(root / "build");
  write_file(root / "build" / "build.ninja", "rule make\n  command = cp '" + program.string() +
                                                 "' orvalis\nbuild orvalis: make " + ninja_path + "\n");

  // The program itself, by the name the script starts it with (the usage names it).
  const ScriptRun first = run(root, "-h");
  EXPECT_EQ(first.exit_status, 0) << first.err;
  EXPECT_TRUE(orvalis::test::contains(first.err, "Building orvalis... done\n")) << first.err;
  const std::string direct_command =
      "'" + (root / "build" / "orvalis").string() + "' -h 2> '" + (folder_ / "direct_stderr").string() + "'";
  ASSERT_EQ(std::system(direct_command.c_str()), 0);
  const std::string direct_err = read_file(folder_ / "direct_stderr");

  // The second call has nothing to build: the program's own words alone. Its
  // time bound catches a call that builds or hangs, with room for a busy
  // machine; a build of the program takes minutes.
  const ScriptRun second = run(root, "-h");
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(second.err, direct_err);
  EXPECT_LT(second.seconds, 60.0);
}

}  // namespace
