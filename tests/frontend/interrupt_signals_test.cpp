// SIGINT, SIGTERM and SIGHUP in a process of their own: the handler notes the
// first and keeps the program running, a second ends it at once, and the
// release gives the signals their default action back and ends the program by
// the one noted. Every road of the program that processes no audio releases
// them, so that a signal that came while it ran ends it as by default; the
// audio road answers it with its message and status instead.
//
// Death tests: each case runs in a child process (forked; these suites run
// before the program's other tests, so no thread of theirs is copied).

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/interrupt_signals.h"
#include "frontend/program_run.h"
#include "frontend/test_support.h"

namespace ORVALIS_FILE_NAMESPACE {

namespace fs = std::filesystem;
using orvalis::catch_interrupt_signals;
using orvalis::release_interrupt_signals;

// The three signals with their default action and unblocked, whatever the
// test runner left them as.
void start_with_default_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    std::signal(signal_number, SIG_DFL);
    sigaddset(&set, signal_number);
  }
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Exit statuses of the children when they go on where they should have ended.
constexpr int kNotNoted = 3;
constexpr int kNotEnded = 4;

TEST(InterruptSignalsDeathTest, TheFirstSignalIsNotedAndTheReleaseEndsTheProgramByIt) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    EXPECT_EXIT(
        {
          start_with_default_signals();
          const volatile std::sig_atomic_t* const noted = catch_interrupt_signals();
          raise(signal_number);
          if (*noted != signal_number) _exit(kNotNoted);
          release_interrupt_signals();
          _exit(kNotEnded);
        },
        ::testing::KilledBySignal(signal_number), "");
  }
}

// A signal of another kind after the first is noted no more (the first is
// kept) and does not end the program; the release ends it by the first.
TEST(InterruptSignalsDeathTest, TheFirstOfTwoKindsIsKept) {
  EXPECT_EXIT(
      {
        start_with_default_signals();
        const volatile std::sig_atomic_t* const noted = catch_interrupt_signals();
        raise(SIGHUP);
        raise(SIGTERM);
        if (*noted != SIGHUP) _exit(kNotNoted);
        release_interrupt_signals();
        _exit(kNotEnded);
      },
      ::testing::KilledBySignal(SIGHUP), "");
}

// The handler undoes itself: a second signal of the same kind ends the
// program at once, as without it.
TEST(InterruptSignalsDeathTest, ASecondSignalOfTheSameKindEndsTheProgramAtOnce) {
  EXPECT_EXIT(
      {
        start_with_default_signals();
        const volatile std::sig_atomic_t* const noted = catch_interrupt_signals();
        raise(SIGINT);
        if (*noted != SIGINT) _exit(kNotNoted);
        raise(SIGINT);
        _exit(kNotEnded);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

// With nothing noted the release leaves the program running, and a signal
// after it has its default effect again.
TEST(InterruptSignalsDeathTest, AReleaseWithNothingNotedGivesBackTheDefaultAction) {
  EXPECT_EXIT(
      {
        start_with_default_signals();
        const volatile std::sig_atomic_t* const noted = catch_interrupt_signals();
        release_interrupt_signals();
        if (*noted != 0) _exit(kNotNoted);
        raise(SIGTERM);
        _exit(kNotEnded);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// A signal ignored when the program started (nohup) stays ignored: neither
// noted nor raised by the release.
TEST(InterruptSignalsDeathTest, AnIgnoredSignalStaysIgnored) {
  EXPECT_EXIT(
      {
        start_with_default_signals();
        std::signal(SIGHUP, SIG_IGN);
        const volatile std::sig_atomic_t* const noted = catch_interrupt_signals();
        raise(SIGHUP);
        release_interrupt_signals();
        _exit(*noted == 0 ? 0 : kNotNoted);
      },
      ::testing::ExitedWithCode(0), "");
}

// Runs the program's whole road in this child, with SIGTERM noted before it
// starts, and ends the child with the run's exit status.
[[noreturn]] void run_with_sigterm_noted(std::vector<std::string> arguments) {
  start_with_default_signals();
  const volatile std::sig_atomic_t* const noted = catch_interrupt_signals();
  raise(SIGTERM);
  if (*noted != SIGTERM) _exit(kNotNoted);
  arguments.insert(arguments.begin(), "orvalis");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  _exit(orvalis::run_program(static_cast<int>(arguments.size()), argv.data(), noted));
}

// Every road that processes no audio ends by the signal that came meanwhile,
// from a listing or a usage error to an export of a preset (which is then not
// written) and a refusal of the files; the audio road instead says that it
// stopped before its first sample and exits with 128 + the signal's number.
TEST(ProgramRoadsDeathTest, EveryRoadWithoutAudioEndsByTheSignalThatCame) {
  const orvalis::test::ScratchFolder folder;
  const std::string in = folder.file("in.wav");
  const std::string out = folder.file("out.wav");
  const std::string exported = folder.file("exported.orv");
  orvalis::test::write_file(in, orvalis::test::stereo_wave_bytes(std::string(4 * 1000, '\0'), 44100));
  orvalis::test::write_file(folder.file("notes.txt"), "nothing this program knows\n");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"preset categories listed (-p)", {"-p"}},
      {"one category listed (-p am)", {"-p", "am"}},
      {"a preset name that matches nothing", {"-p", "no such preset at all"}},
      {"help (-h)", {"-h"}},
      {"an unknown option", {"--no-such-option"}},
      {"one file name only", {in}},
      {"an export of a preset alone", {"-p", "75/extreme", "-x", exported}},
      {"an export of the defaults alone", {"-s", "", "-x", exported}},
      {"the settings listing with an export", {"-s", "", "-V", "-x", exported}},
      {"input and output the same file", {"-s", "", in, in}},
      {"a named settings file that is none", {"-s", folder.file("notes.txt"), in, out}},
      {"an export naming the input", {"-s", "", in, out, "-x", in}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(exported);
    EXPECT_EXIT(run_with_sigterm_noted(c.arguments), ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_FALSE(fs::exists(exported));
    EXPECT_FALSE(fs::exists(out));
  }

  EXPECT_EXIT(run_with_sigterm_noted({"-s", "", in, out, "-x", exported}), ::testing::ExitedWithCode(143),
              "Interrupted by SIGTERM before the first sample: no output was written");
  EXPECT_FALSE(fs::exists(exported));
  EXPECT_FALSE(fs::exists(out));
}

// A refused random seed ends the run before anything else: that road too. The
// seed is read once a process, so this child starts afresh (threadsafe style)
// and sets it before the first read.
TEST(ProgramRoadsDeathTest, ARefusedRandomSeedEndsByTheSignalThatCame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("ORVALIS_RANDOM_SEED", "12x", 1);
        run_with_sigterm_noted({"-s", "", "in.wav", "out.wav"});
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace ORVALIS_FILE_NAMESPACE
