// Runs of the built program whose input's WAVE sizes are not what comes: an
// output the program can rewind ends with the RIFF and "data" sizes of what it
// holds, whatever the input's header claimed; a whole, well-formed input keeps
// its header byte for byte.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frontend/test_support.h"

namespace ORVALIS_FILE_NAMESPACE {

namespace fs = std::filesystem;
using orvalis::test::append_u32;
using orvalis::test::read_file;
using orvalis::test::u32_at;
using orvalis::test::write_file;

// A programme of tones and noise.
std::string programme_words(int frames) {
  return orvalis::test::tones_and_noise_words(frames, 3, {220.0, 9000.0, 1500.0, 5000.0},
                                              {330.0, 11000.0, 2500.0, 4000.0}, 2000.0);
}

struct RunResult {
  int exit_status = -1;
  std::string err;
};

// While it lasts, no regular file may grow past `bytes`: a write beyond that
// fails with EFBIG (SIGXFSZ ignored, so the write fails instead of ending the
// writer), as one to a full disk fails, on a file that can still be rewound
// and rewritten below that size. A program started meanwhile keeps both for
// its whole run.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    limited_ = bytes <= saved_.rlim_max && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    saved_action_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    std::signal(SIGXFSZ, saved_action_);
    setrlimit(RLIMIT_FSIZE, &saved_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool limited() const { return limited_; }

 private:
  rlimit saved_{};
  bool limited_ = false;
  void (*saved_action_)(int) = SIG_DFL;
};

class WaveSizesRun : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(home_); }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // No out.wav yet; where the output named is standard output, out.wav
  // stands behind it, truncated or (with `appended`) appended to.
  orvalis::test::ProgramStreams fresh_output(const std::vector<std::string>& arguments, bool appended) const {
    fs::remove(path("out.wav"));
    orvalis::test::ProgramStreams streams;
    if (arguments[1] == "-") {
      streams.standard_output = path("out.wav").string();
      streams.append_standard_output = appended;
    }
    return streams;
  }

  // Runs the program quietly on the defaults. Standard input is `input_file`,
  // or (with `piped`) a FIFO that a thread feeds with that file's bytes. With
  // `file_size_limit`, the program can write no file longer than that.
  RunResult run(const std::vector<std::string>& arguments, const std::optional<fs::path>& input_file, bool piped,
                const orvalis::test::ProgramStreams& given = {},
                const std::optional<rlim_t>& file_size_limit = std::nullopt) const {
    orvalis::test::ProgramStreams streams = given;
    streams.standard_error = path("captured_stderr").string();
    std::optional<orvalis::test::FifoFeeder> feeder;
    if (input_file) {
      streams.standard_input = input_file->string();
      if (piped) {
        streams.standard_input = path("in.fifo").string();
        feeder.emplace(path("in.fifo"), read_file(*input_file));
      }
    }
    std::vector<std::string> all = arguments;
    all.insert(all.end(), {"-s", "", "-q"});
    const orvalis::test::EnvironmentChanges environment = {{"HOME", home_.string()}, {"USERPROFILE", std::nullopt}};
    pid_t program = -1;
    {
      // The limit lasts for the start only (the program keeps it): this
      // process writes its files unlimited.
      std::optional<FileSizeLimit> limit;
      if (file_size_limit) {
        limit.emplace(*file_size_limit);
        EXPECT_TRUE(limit->limited());
      }
      program = orvalis::test::start_built_program(all, dir_.string(), environment, streams);
    }
    RunResult result;
    result.exit_status = orvalis::test::wait_for_built_program(program);
    feeder.reset();
    result.err = read_file(path("captured_stderr"));
    return result;
  }

  const orvalis::test::ScratchFolder folder_;
  const fs::path dir_ = folder_.path();
  const fs::path home_ = dir_ / "home";
};

// The header's sizes and length agree with what the output holds: RIFF is
// the file's length less 8, "data" the samples' bytes after the 44-byte header.
void expect_true_sizes(const std::string& output, std::size_t sample_bytes) {
  ASSERT_EQ(output.size(), 44 + sample_bytes);
  EXPECT_EQ(u32_at(output, 4), output.size() - 8);
  EXPECT_EQ(u32_at(output, 40), sample_bytes);
}

// An input that ends before its "data" chunk's stated size: a file says so
// and a pipe does not (a pipe's header may be written before its length is
// known), and in both the output file's sizes are those of the samples that
// came. Standard output redirected to a file is rewound as well; one that
// appends every write (">>") cannot be and keeps the sizes as they came.
TEST_F(WaveSizesRun, AnInputThatEndsEarlyGivesAnOutputFileItsTrueSizes) {
  const std::string whole = orvalis::test::stereo_wave_bytes(programme_words(40000), 44100);
  const std::size_t kept_bytes = 100000;
  write_file(path("short.wav"), whole.substr(0, 44 + kept_bytes));
  const std::string file_message = "Unexpected end of file encountered, c=50000\n";

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool piped;
    bool appended;  // standard output appended to out.wav
    std::string message;
    bool rewound;
  };
  const Case cases[] = {
      {"file to file", {"short.wav", "out.wav"}, false, false, file_message, true},
      {"pipe to file", {"-", "out.wav"}, true, false, "", true},
      {"file to standard output, a file", {"short.wav", "-"}, false, false, file_message, true},
      {"file to standard output, appended", {"short.wav", "-"}, false, true, file_message, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const orvalis::test::ProgramStreams streams = fresh_output(c.arguments, c.appended);
    const RunResult result = run(c.arguments, c.piped ? std::optional<fs::path>(path("short.wav")) : std::nullopt,
                                 c.piped, streams);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, c.message);
    const std::string output = read_file(path("out.wav"));
    if (c.rewound) {
      expect_true_sizes(output, kept_bytes);
    } else {
      ASSERT_EQ(output.size(), 44 + kept_bytes);
      EXPECT_TRUE(output.substr(0, 44) == whole.substr(0, 44));
    }
    EXPECT_TRUE(output.substr(8, 32) == whole.substr(8, 32));
  }
}

// A pipe whose writer could not know the length (placeholder sizes of all ones,
// as a converter writing to a pipe leaves them): the output file gets the
// sizes of what came.
TEST_F(WaveSizesRun, APipesPlaceholderSizesBecomeTheTrueSizesInAnOutputFile) {
  const std::size_t sample_bytes = 4 * 30000;
  std::string input = orvalis::test::stereo_wave_bytes(programme_words(30000), 44100);
  std::string all_ones;
  append_u32(all_ones, 0xFFFFFFFFu);
  input.replace(4, 4, all_ones);
  input.replace(40, 4, all_ones);
  write_file(path("placeholder.wav"), input);
  const RunResult result = run({"-", "out.wav"}, path("placeholder.wav"), true);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string output = read_file(path("out.wav"));
  expect_true_sizes(output, sample_bytes);
  EXPECT_TRUE(output.substr(8, 32) == input.substr(8, 32));
}

// A whole, well-formed input, with a chunk after its samples: the header and
// the chunk after the samples come out byte for byte, from a file and from a
// pipe alike.
TEST_F(WaveSizesRun, AWholeWellFormedInputKeepsItsHeaderByteForByte) {
  std::string list_after = "LIST";
  append_u32(list_after, 10);
  list_after += "INFOabcdef";
  const std::size_t sample_bytes = 4 * 30000;
  const std::string input =
      orvalis::test::stereo_wave_bytes(programme_words(30000), 44100, std::string(), list_after);
  write_file(path("whole.wav"), input);
  for (const bool piped : {false, true}) {
    SCOPED_TRACE(piped ? "piped" : "from a file");
    fs::remove(path("out.wav"));
    const RunResult result = piped ? run({"-", "out.wav"}, path("whole.wav"), true)
                                   : run({"whole.wav", "out.wav"}, std::nullopt, false);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string output = read_file(path("out.wav"));
    ASSERT_EQ(output.size(), input.size());
    EXPECT_TRUE(output.substr(0, 44) == input.substr(0, 44));
    EXPECT_TRUE(output.substr(44 + sample_bytes) == list_after);
  }
}

// A write that fails part way (the output may grow no further, as on a full
// disk) ends the run with status 2, the file's name and the system's reason;
// an output the program can rewind still ends with the sizes of what it holds,
// whatever the input's header claimed (its whole length, more than the input
// holds, a pipe's placeholders). One it appends to keeps them as they came.
TEST_F(WaveSizesRun, AWriteFailureLeavesAnOutputFileTheSizesOfWhatItHolds) {
  // Not a whole number of the program's 64 KiB writes: the one that meets the
  // limit is cut short.
  constexpr std::size_t kLimit = 250000;
  const std::string whole = orvalis::test::stereo_wave_bytes(programme_words(100000), 44100);
  write_file(path("whole.wav"), whole);
  // Says 400,000 bytes of samples and holds 300,000: still more than fit.
  write_file(path("short.wav"), whole.substr(0, 44 + 300000));
  std::string placeholder = whole;
  std::string all_ones;
  append_u32(all_ones, 0xFFFFFFFFu);
  placeholder.replace(4, 4, all_ones);
  placeholder.replace(40, 4, all_ones);
  write_file(path("placeholder.wav"), placeholder);

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool piped;  // the input file comes through a FIFO as standard input
    bool appended;  // standard output appended to out.wav
    const std::string& input;
    bool rewound;
  };
  const Case cases[] = {
      {"whole file to file", {"whole.wav", "out.wav"}, false, false, whole, true},
      {"short file to file", {"short.wav", "out.wav"}, false, false, whole, true},
      {"pipe with placeholder sizes to file", {"-", "out.wav"}, true, false, placeholder, true},
      {"whole file to standard output, a file", {"whole.wav", "-"}, false, false, whole, true},
      {"file with placeholder sizes to standard output, appended", {"placeholder.wav", "-"}, false, true,
       placeholder, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const orvalis::test::ProgramStreams streams = fresh_output(c.arguments, c.appended);
    const RunResult result = run(c.arguments, c.piped ? std::optional<fs::path>(path("placeholder.wav")) : std::nullopt,
                                 c.piped, streams, kLimit);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err, "Error writing file " + c.arguments[1] + ": File too large\n");
    const std::string output = read_file(path("out.wav"));
    ASSERT_EQ(output.size(), kLimit);
    if (c.rewound) {
      EXPECT_EQ(u32_at(output, 4), kLimit - 8);
      EXPECT_EQ(u32_at(output, 40), kLimit - 44);
    } else {
      EXPECT_TRUE(output.substr(0, 44) == c.input.substr(0, 44));
    }
    EXPECT_TRUE(output.substr(8, 32) == c.input.substr(8, 32));
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
