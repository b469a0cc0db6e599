// Signals that stop a run of the built program whose input is a live pipe: a
// source that stalls does not keep the run from ending, a second signal ends
// the program at once, and what an interrupted run writes is what a run on the
// input cut at the same sample writes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frontend/test_support.h"

namespace ORVALIS_FILE_NAMESPACE {

namespace fs = std::filesystem;
using orvalis::test::append_u16;
using orvalis::test::contains;
using orvalis::test::read_file;
using orvalis::test::u32_at;
using orvalis::test::write_file;
using Clock = std::chrono::steady_clock;

// A programme of tones and noise loud enough for the limiters to work on.
std::string programme_words(int frames) {
  return orvalis::test::tones_and_noise_words(frames, 7, {110.0, 14000.0, 2300.0, 7000.0},
                                              {165.0, 12000.0, 4100.0, 6000.0}, 3000.0);
}

// How a started program ended: its exit status, or the signal that killed it.
struct Ending {
  bool ended = false;
  int exit_status = -1;     // when it exited
  int killed_by = 0;        // when a signal killed it
  double seconds = 0.0;     // from the wait's start
};

// Waits up to `limit` for `pid`; a program still running then is killed, so
// that no test leaves one behind (and the ending says it had not ended).
Ending wait_at_most(pid_t pid, std::chrono::milliseconds limit) {
  Ending ending;
  const auto start = Clock::now();
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() - start < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ending.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return ending;
  }
  ending.ended = true;
  if (WIFEXITED(status)) ending.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ending.killed_by = WTERMSIG(status);
  return ending;
}

class InterruptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(home_);
    write_file(home_ / "dsp_orvalis.ini", "");
    write_file(path("defaults.orv"), "");
  }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // A run whose standard input is a FIFO the test writes to (`write_end`, open
  // until closed by the test) and whose messages go to `name`.err.
  struct LiveRun {
    pid_t pid = -1;
    int write_end = -1;
  };
  LiveRun start_live(const std::vector<std::string>& arguments, const std::string& name) const {
    const fs::path fifo = path(name + ".fifo");
    fs::remove(fifo);
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    LiveRun run;
    // The program's open of its standard input waits for this writer. Runs
    // started later do not hold it too: its close ends this run's input.
    std::thread opener([&] { run.write_end = open(fifo.c_str(), O_WRONLY | O_CLOEXEC); });
    orvalis::test::ProgramStreams streams;
    streams.standard_input = fifo.string();
    streams.standard_error = path(name + ".err").string();
    run.pid = orvalis::test::start_built_program(arguments, dir_.string(), environment(), streams);
    opener.join();
    return run;
  }

  orvalis::test::EnvironmentChanges environment() const {
    return {{"HOME", home_.string()}, {"USERPROFILE", std::nullopt}};
  }

  // Waits until the run's messages hold `text` (at most a minute).
  bool wait_for_message(const std::string& name, const std::string& text) const {
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    while (!contains(read_file(path(name + ".err")), text) && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return contains(read_file(path(name + ".err")), text);
  }

  // Waits until the program `pid` no longer catches `signal_number` (at most a
  // minute): its handler, undone by the first signal, has taken that signal.
  static bool wait_for_signal_taken(pid_t pid, int signal_number) {
    const fs::path status = fs::path("/proc") / std::to_string(pid) / "status";
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < give_up) {
      const std::string text = read_file(status);
      const std::size_t at = text.find("SigCgt:");
      if (at != std::string::npos) {
        const unsigned long long caught = std::stoull(text.substr(at + 7), nullptr, 16);
        if ((caught >> (signal_number - 1) & 1) == 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Waits until the run has read everything written to `write_end` (at most a
  // minute): a live run then waits for the rest of its block, everything
  // before it processed (it reads a block only once it has processed the last).
  static bool wait_until_taken(int write_end) {
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    int unread = 1;
    while (ioctl(write_end, FIONREAD, &unread) == 0 && unread > 0 && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return unread == 0;
  }

  const orvalis::test::ScratchFolder folder_;
  const fs::path dir_ = folder_.path();
  const fs::path home_ = dir_ / "home";
};

// A live source that stalls: the run is waiting for its next block when the
// signal comes, and ends promptly (the source never ends it) with 128 + the
// signal's number, its output ended at what came, with a header true to it. A
// program that cannot end its output (a reader of standard output that takes
// nothing more) is ended at once by a second signal. The time bounds leave
// room for a busy machine: each stands for "without waiting for the stalled
// source or output", which would never come.
TEST_F(InterruptRun, ASignalEndsARunWhoseInputPipeSendsNothingWithinASecondAndASecondAtOnce) {
  signal(SIGPIPE, SIG_IGN);
  // Two blocks and a part of a third: the reader waits for the rest.
  const std::string sent = orvalis::test::stereo_wave_bytes(programme_words(44100 * 10), 44100)
                               .substr(0, 2 * 65536 + 12000);
  struct Case {
    int signal_number;
    const char* name;
    int status;
  };
  for (const Case& c : {Case{SIGTERM, "SIGTERM", 143}, Case{SIGINT, "SIGINT", 130}, Case{SIGHUP, "SIGHUP", 129}}) {
    SCOPED_TRACE(c.name);
    fs::remove(path("out.wav"));
    const LiveRun run = start_live({"-", "out.wav", "-s", "defaults.orv"}, "live");
    ASSERT_GT(run.pid, 0);
    ASSERT_GE(run.write_end, 0);
    orvalis::test::write_all(run.write_end, sent);
    const bool processing = wait_for_message("live", "DELAY:");
    // The two blocks are processed and the run waits in the read of the third.
    const bool taken = wait_until_taken(run.write_end);
    kill(run.pid, c.signal_number);
    // Promptly: from the signal to the message that ends the output.
    const auto signalled = Clock::now();
    const bool said = wait_for_message("live", "Interrupted by ");
    const double to_message = std::chrono::duration<double>(Clock::now() - signalled).count();
    const Ending ending = wait_at_most(run.pid, std::chrono::seconds(60));
    close(run.write_end);
    const std::string err = read_file(path("live.err"));
    ASSERT_TRUE(processing) << err;
    ASSERT_TRUE(taken) << err;
    ASSERT_TRUE(ending.ended) << "still running a minute after the signal\n" << err;
    ASSERT_TRUE(said) << err;
    EXPECT_LT(to_message, 10.0);
    EXPECT_EQ(ending.exit_status, c.status) << err;
    EXPECT_TRUE(contains(err, std::string("Interrupted by ") + c.name + ": the output holds the first ")) << err;
    EXPECT_FALSE(contains(err, "Unexpected end of file")) << err;
    const std::string output = read_file(path("out.wav"));
    ASSERT_GT(output.size(), 44u + 2 * 65536 - 44);
    EXPECT_LE(output.size(), sent.size());
    EXPECT_EQ(u32_at(output, 4), output.size() - 8);
    EXPECT_EQ(u32_at(output, 40), output.size() - 44);
  }

  // The second signal.
  write_file(path("in.wav"), orvalis::test::stereo_wave_bytes(programme_words(44100 * 10), 44100));
  const fs::path fifo = path("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int read_end = -1;
  // The program's open of its standard output waits for this reader, which
  // then reads nothing: the pipe fills and the program waits in a write.
  std::thread opener([&] { read_end = open(fifo.c_str(), O_RDONLY | O_CLOEXEC); });
  orvalis::test::ProgramStreams streams;
  streams.standard_output = fifo.string();
  streams.standard_error = path("stuck.err").string();
  const pid_t pid =
      orvalis::test::start_built_program({"in.wav", "-", "-s", "defaults.orv"}, dir_.string(), environment(), streams);
  opener.join();
  ASSERT_GT(pid, 0);
  ASSERT_GE(read_end, 0);
  ASSERT_TRUE(wait_for_message("stuck", "DELAY:"));
  // The output pipe is full: the program waits in a write that never ends.
  const int capacity = fcntl(read_end, F_GETPIPE_SZ);
  const auto give_up = Clock::now() + std::chrono::seconds(60);
  int unread = 0;
  while (ioctl(read_end, FIONREAD, &unread) == 0 && unread < capacity && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(unread, capacity);
  kill(pid, SIGTERM);
  const bool taken = wait_for_signal_taken(pid, SIGTERM);
  // Time for a program that wrongly ends at the first signal to show it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  const bool still_running = waitpid(pid, &status, WNOHANG) == 0;
  if (still_running) kill(pid, SIGTERM);
  const Ending ending = still_running ? wait_at_most(pid, std::chrono::seconds(60)) : Ending{};
  close(read_end);
  EXPECT_TRUE(taken);
  ASSERT_TRUE(still_running) << "the first signal ended a program that could not write";
  ASSERT_TRUE(ending.ended);
  EXPECT_LT(ending.seconds, 10.0);
  EXPECT_EQ(ending.killed_by, SIGTERM);
}

// A live source that sends its header and then nothing: a signal ends the run
// before it had audio to write, so an output file that was there keeps its
// content, and one the run created is removed.
TEST_F(InterruptRun, AStopBeforeTheFirstSampleLeavesAnExistingOutputAsItWas) {
  signal(SIGPIPE, SIG_IGN);
  const std::string header = orvalis::test::stereo_wave_bytes(programme_words(44100), 44100).substr(0, 44);
  const std::string kept = "an earlier recording, kept";
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "existing output" : "no output before");
    fs::remove(path("out.wav"));
    if (existed) write_file(path("out.wav"), kept);
    const LiveRun run = start_live({"-", "out.wav", "-s", "defaults.orv"}, "header");
    ASSERT_GT(run.pid, 0);
    ASSERT_GE(run.write_end, 0);
    orvalis::test::write_all(run.write_end, header);
    // Once it has taken the header it waits for the rest of its first block.
    const bool ready = wait_until_taken(run.write_end);
    kill(run.pid, SIGTERM);
    const Ending ending = wait_at_most(run.pid, std::chrono::seconds(60));
    close(run.write_end);
    const std::string err = read_file(path("header.err"));
    ASSERT_TRUE(ready) << err;
    ASSERT_TRUE(ending.ended) << err;
    EXPECT_EQ(ending.exit_status, 143) << err;
    EXPECT_TRUE(contains(err, "Interrupted by SIGTERM before the first sample: no output was written")) << err;
    if (existed) {
      EXPECT_EQ(read_file(path("out.wav")), kept);
    } else {
      EXPECT_FALSE(fs::exists(path("out.wav")));
    }
  }
}

// Interrupted when exactly `cut` samples had come, a live run writes the
// samples of a run whose input ends there: the engine's delay is flushed with
// silence in both. A run that goes on writes the same samples up to the last
// delay's worth, where it has heard the audio after the cut. The three draw
// the same random numbers: the program's seed is the test's. The cut falls at
// the end of one of the reader's blocks, or inside one (also inside the
// first), whose part that had come the signal hands over whole.
TEST_F(InterruptRun, AnInterruptedOutputEqualsTheRunOnTheInputCutThere) {
  signal(SIGPIPE, SIG_IGN);
  const std::string settings = (fs::path(ORVALIS_EXAMPLES) / "web-stream-44k.orv").string();
  const std::string whole = orvalis::test::stereo_wave_bytes(programme_words(44100 * 4), 44100);
  struct Case {
    const char* name;
    std::size_t cut_words;
    const char* seconds;  // as the message gives what the output holds
  };
  const Case cases[] = {
      // Four of the reader's blocks (64 KiB with the header): the stalled run
      // waits for the fifth, which the signal ends empty.
      {"four whole blocks", (4 * 65536 - 44) / 2, "1.5"},
      {"two blocks and a part of the third", 2 * 44100, "1.0"},
      {"a part of the first block", 2 * 8820, "0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t cut_words = c.cut_words;
    const std::string cut = whole.substr(0, 44 + 2 * cut_words);

    const LiveRun stalled = start_live({"-", "interrupted.wav", "-s", settings}, "interrupted");
    const LiveRun short_input = start_live({"-", "ended.wav", "-s", settings}, "ended");
    const LiveRun whole_input = start_live({"-", "went_on.wav", "-s", settings}, "went_on");
    ASSERT_GT(stalled.pid, 0);
    ASSERT_GT(short_input.pid, 0);
    ASSERT_GT(whole_input.pid, 0);
    std::thread feed_whole([&] {
      orvalis::test::write_all(whole_input.write_end, whole);
      close(whole_input.write_end);
    });
    orvalis::test::write_all(short_input.write_end, cut);
    close(short_input.write_end);
    orvalis::test::write_all(stalled.write_end, cut);
    // The stalled run has taken all that came: the signal finds it waiting
    // for more, or busy with the last of it, which it processes all the same.
    const bool taken = wait_until_taken(stalled.write_end);
    kill(stalled.pid, SIGTERM);
    const Ending stalled_ending = wait_at_most(stalled.pid, std::chrono::seconds(60));
    close(stalled.write_end);
    const Ending short_ending = wait_at_most(short_input.pid, std::chrono::seconds(60));
    feed_whole.join();
    const Ending whole_ending = wait_at_most(whole_input.pid, std::chrono::seconds(60));
    const std::string err = read_file(path("interrupted.err"));
    ASSERT_TRUE(taken) << err;
    ASSERT_EQ(short_ending.exit_status, 0) << read_file(path("ended.err"));
    ASSERT_EQ(whole_ending.exit_status, 0) << read_file(path("went_on.err"));
    ASSERT_TRUE(stalled_ending.ended) << "still running a minute after the signal\n" << err;
    ASSERT_EQ(stalled_ending.exit_status, 143) << err;
    const std::size_t at = err.find("DELAY: ");
    ASSERT_NE(at, std::string::npos) << err;
    const int delay_words = std::stoi(err.substr(at + 7));
    const std::string interrupted = read_file(path("interrupted.wav"));
    const std::string ended = read_file(path("ended.wav"));
    const std::string went_on = read_file(path("went_on.wav"));
    EXPECT_TRUE(contains(err, std::string("Interrupted by SIGTERM: the output holds the first ") + c.seconds +
                                  " seconds, processed\n"))
        << err;
    ASSERT_EQ(interrupted.size(), cut.size());
    EXPECT_EQ(u32_at(interrupted, 4), cut.size() - 8);
    EXPECT_EQ(u32_at(interrupted, 40), 2 * cut_words);
    ASSERT_EQ(ended.size(), cut.size());
    EXPECT_TRUE(interrupted.substr(44) == ended.substr(44))
        << "first difference at byte "
        << std::mismatch(interrupted.begin() + 44, interrupted.end(), ended.begin() + 44).first - interrupted.begin();

    // Against the run that went on: equal before the last delay's worth of
    // words, and the flush with silence does show in that tail.
    ASSERT_EQ(went_on.size(), whole.size());
    ASSERT_GT(delay_words, 0);
    ASSERT_LT(static_cast<std::size_t>(delay_words), cut_words);
    const std::size_t tail_from = 44 + 2 * (cut_words - static_cast<std::size_t>(delay_words));
    EXPECT_TRUE(interrupted.compare(44, tail_from - 44, went_on, 44, tail_from - 44) == 0)
        << "first difference at byte "
        << std::mismatch(interrupted.begin() + 44, interrupted.end(), went_on.begin() + 44).first -
               interrupted.begin();
    EXPECT_FALSE(interrupted.compare(tail_from, std::string::npos, went_on, tail_from, cut.size() - tail_from) == 0);
  }
}

// A whole live pipeline stopped: the signal and the end of the input come
// together, in either order, after the run has taken everything its source
// sent (a WAVE header with placeholder sizes, as a recorder writes it, and
// its frames: in the first block, past it, or a frame short of two blocks).
// The output holds every frame, with sizes true to them, and the message
// says so, as when the source stays open.
TEST_F(InterruptRun, AStoppedPipelineKeepsEveryFrameThatHadCome) {
  signal(SIGPIPE, SIG_IGN);
  const std::string settings = (fs::path(ORVALIS_EXAMPLES) / "web-stream-44k.orv").string();
  struct Case {
    int frames;
    bool closed_first;
    const char* seconds;
  };
  const Case cases[] = {{12288, true, "0.3"},  {12288, false, "0.3"}, {20000, true, "0.5"},
                        {20000, false, "0.5"}, {16383, true, "0.4"},  {16383, false, "0.4"}};
  // Each run's source writes from a thread; whatever a failed check leaves,
  // the thread is joined and the program ended.
  struct Started {
    std::string name;
    LiveRun run;
    std::thread source;
    Started(std::string run_name, LiveRun live) : name(std::move(run_name)), run(live) {}
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    ~Started() {
      // Ended first, the program no longer holds up a source left writing.
      if (run.pid > 0) wait_at_most(run.pid, std::chrono::seconds(0));
      if (source.joinable()) source.join();
      if (run.write_end >= 0) close(run.write_end);
    }
  };
  std::vector<std::unique_ptr<Started>> started;
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.frames) + (c.closed_first ? "_closed_first" : "_signal_first");
    std::string sent = orvalis::test::stereo_wave_bytes(programme_words(c.frames), 44100);
    std::memcpy(sent.data() + 4, "\xFF\xFF\xFF\xFF", 4);
    std::memcpy(sent.data() + 40, "\xFF\xFF\xFF\xFF", 4);
    Started& run = *started.emplace_back(
        std::make_unique<Started>(name, start_live({"-", name + ".wav", "-s", settings}, name)));
    ASSERT_GT(run.run.pid, 0);
    ASSERT_GE(run.run.write_end, 0);
    run.source = std::thread([write_end = run.run.write_end, sent] { orvalis::test::write_all(write_end, sent); });
  }
  for (std::size_t i = 0; i < started.size(); ++i) {
    const Case& c = cases[i];
    Started& run = *started[i];
    SCOPED_TRACE(run.name);
    run.source.join();
    // Everything sent is taken: the run waits for the rest of its block.
    const bool taken = wait_until_taken(run.run.write_end);
    if (c.closed_first) close(std::exchange(run.run.write_end, -1));
    kill(run.run.pid, SIGTERM);
    if (!c.closed_first) close(std::exchange(run.run.write_end, -1));
    const Ending ending = wait_at_most(std::exchange(run.run.pid, -1), std::chrono::seconds(60));
    const std::string err = read_file(path(run.name + ".err"));
    EXPECT_TRUE(taken) << err;
    EXPECT_TRUE(ending.ended) << err;
    // Closed first, the run may have ended the input and finished before the
    // signal came, if the machine held this test up between the two: then it
    // ends as any finished run does. Either way it keeps every frame.
    const bool finished_first = c.closed_first && ending.exit_status == 0;
    if (finished_first) {
      EXPECT_TRUE(contains(err, "Done.\n")) << err;
    } else {
      EXPECT_EQ(ending.exit_status, 143) << err;
      EXPECT_TRUE(contains(err, std::string("Interrupted by SIGTERM: the output holds the first ") + c.seconds +
                                    " seconds, processed\n"))
          << err;
      EXPECT_FALSE(contains(err, "Done.")) << err;
    }
    const std::string output = read_file(path(run.name + ".wav"));
    EXPECT_EQ(output.size(), 44u + 4 * static_cast<std::size_t>(c.frames)) << err;
    if (output.size() < 44) continue;
    EXPECT_EQ(u32_at(output, 4), output.size() - 8);
    EXPECT_EQ(u32_at(output, 40), output.size() - 44);
  }
}

// A signal that comes while the program is still starting (its banner
// written, the engine being built) ends an audio run as one before its first
// sample does: with its message and the status the signal stands for, the
// output as it was, and no settings exported, rather than killing the
// program. (The settings take a
// while to build and to measure the delay with, so that the signal comes
// before the first sample even on a busy machine; with -1 the message may
// name the first pass.)
TEST_F(InterruptRun, ASignalWhileTheProgramStartsEndsTheRunWithItsMessage) {
  write_file(path("in.wav"), orvalis::test::stereo_wave_bytes(programme_words(4410), 44100));
  const std::string settings = (fs::path(ORVALIS_EXAMPLES) / "web-stream-44k.orv").string();
  const std::string kept = "an earlier recording, kept";
  struct Case {
    int signal_number;
    const char* name;
    int status;
    bool r128;
    bool output_there;
  };
  const Case cases[] = {{SIGTERM, "SIGTERM", 143, false, true},
                        {SIGINT, "SIGINT", 130, true, false},
                        {SIGHUP, "SIGHUP", 129, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path("out.wav"));
    if (c.output_there) write_file(path("out.wav"), kept);
    fs::remove(path("export.orv"));
    std::vector<std::string> arguments = {"in.wav", "out.wav", "-s", settings, "-x", "export.orv"};
    if (c.r128) arguments.insert(arguments.begin(), "-1");
    orvalis::test::ProgramStreams streams;
    streams.standard_error = path("start.err").string();
    const pid_t pid = orvalis::test::start_built_program(arguments, dir_.string(), environment(), streams);
    ASSERT_GT(pid, 0);
    const bool starting = wait_for_message("start", "Creating processing objects...");
    kill(pid, c.signal_number);
    const Ending ending = wait_at_most(pid, std::chrono::seconds(60));
    const std::string err = read_file(path("start.err"));
    ASSERT_TRUE(starting) << err;
    ASSERT_TRUE(ending.ended) << err;
    EXPECT_EQ(ending.killed_by, 0) << err;
    EXPECT_EQ(ending.exit_status, c.status) << err;
    EXPECT_TRUE(contains(err, std::string("Interrupted by ") + c.name + " ")) << err;
    // A machine that holds this test up between seeing the banner and
    // sending the signal lets the run go on further first (its export
    // written, its audio begun); the run still ends with its message. Taken
    // while the engine is built, as it nearly always is, the signal ends the
    // run before anything is written.
    if (!contains(err, " before the first sample: no output was written\n") &&
        !(c.r128 && contains(err, ": no output was written\n")))
      continue;
    if (c.output_there) {
      EXPECT_EQ(read_file(path("out.wav")), kept);
    } else {
      EXPECT_FALSE(fs::exists(path("out.wav")));
    }
    EXPECT_FALSE(fs::exists(path("export.orv")));
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
