// Runs of the built program on one core and on several: live (piped) audio and
// light chains keep the delay their configuration derives, whatever the core
// count, and a file run that pipelines its blocks writes the bytes of the
// single-core run with the same seed, with and without R128.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "frontend/test_support.h"

namespace ORVALIS_FILE_NAMESPACE {

namespace fs = std::filesystem;
using orvalis::test::append_u16;
using orvalis::test::read_file;
using orvalis::test::stereo_wave_bytes;
using orvalis::test::write_file;

// Every stage the chain has, switched on by a settings file.
constexpr char kEveryStage[] =
    "[Declipper]\nEnabled=1\n[FM Hiss]\nEnabled=1\n[Noise Gate]\nEnabled=1\n[Phase Rotator]\nEnabled=1\n"
    "[Stereo]\nStereo AZIMUTH Enabled=1\nStereo Image Enabled=1\nStereo Boost Enabled=1\n"
    "[Vudadud Ovevorad 2]\nEnabled=1\n[Pre Compressor]\nEnabled=1\n[Phase Equalizer]\nEnabled=1\n"
    "[Pre Compressor Bass]\nEnabled=1\n[Post Agc Compressor]\nEnabled=1\n[Equalizer]\nEnabled=1\n"
    "[Vuviviror Evazivodiv 3]\nEnabled=1\n[Output Filter]\nEnabled=1\n[Bass Boost]\nEnabled=1\n"
    "[BS412]\nEnabled=1\n[Singleband Compressor 2]\nEnabled=1\n"
    "[Common]\nExtra loudness - Enabled=1\nBass protection - Enabled=1\nHard limit output=1\n"
    "[Final Limiter]\nEnabled=1\n";

// A loud programme of tones and noise, different in the two channels.
std::string programme_wave(double seconds) {
  return stereo_wave_bytes(orvalis::test::tones_and_noise_words(static_cast<int>(44100 * seconds), 99,
                                                                {97.0, 12000.0, 1870.0, 6000.0},
                                                                {143.0, 11000.0, 5300.0, 5000.0}, 2500.0),
                           44100);
}

struct RunResult {
  int exit_status = -1;
  std::string err;
};

// The stereo samples of the run's "DELAY:" line, or -1 without one.
int stereo_delay(const std::string& err) {
  const std::size_t at = err.find("DELAY: ");
  if (at == std::string::npos) return -1;
  const std::size_t open = err.find('(', at);
  return open == std::string::npos ? -1 : std::stoi(err.substr(open + 1));
}

class PipelineRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(home_);
    write_file(home_ / "dsp_orvalis.ini", "");
    write_file(path("every.orv"), kEveryStage);
    write_file(path("defaults.orv"), "");
  }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // Runs the program with NUMBER_OF_PROCESSORS at `processors`; standard input
  // from `input` (a file, or a FIFO that a thread feeds with the file's bytes).
  RunResult run(const std::vector<std::string>& arguments, int processors, const std::string& error_name,
                const std::optional<fs::path>& piped = std::nullopt) const {
    orvalis::test::ProgramStreams streams;
    streams.standard_error = path(error_name).string();
    std::thread feeder;
    if (piped) {
      const fs::path fifo = path(error_name + ".fifo");
      fs::remove(fifo);
      EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      streams.standard_input = fifo.string();
      feeder = std::thread([fifo, bytes = read_file(*piped)] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        orvalis::test::write_all(fd, bytes);
        close(fd);
      });
    }
    RunResult result;
    result.exit_status = orvalis::test::run_built_program(
        arguments, dir_.string(),
        {{"HOME", home_.string()}, {"USERPROFILE", std::nullopt}, {"NUMBER_OF_PROCESSORS", std::to_string(processors)}},
        streams);
    if (feeder.joinable()) feeder.join();
    result.err = read_file(path(error_name));
    return result;
  }

  const orvalis::test::ScratchFolder folder_;
  const fs::path dir_ = folder_.path();
  const fs::path home_ = dir_ / "home";
};

// A presenter hears the piped output as it is processed: no core count may add
// to the delay. The presets named for their low delay keep it.
TEST_F(PipelineRun, LiveAudioAndLightChainsKeepTheDelayOfOneCore) {
  struct Case {
    const char* name;
    std::vector<std::string> settings;
    bool piped;
    int at_most_stereo_samples;  // 0: no bound of its own
  };
  const Case cases[] = {
      {"defaults, piped", {"-s", "defaults.orv"}, true, 0},
      {"every stage on, piped", {"-s", "every.orv"}, true, 0},
      // 13 ms at 44.1 kHz.
      {"the 12 ms preset, piped", {"-p", "generic/movie"}, true, 573},
      {"the 13 ms preset, piped", {"-p", "europe/quick response"}, true, 573},
      {"defaults from a file", {"-s", "defaults.orv"}, false, 0},
  };
  write_file(path("in.wav"), programme_wave(1.0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int delays[2] = {};
    for (const int processors : {1, 4}) {
      std::vector<std::string> arguments = {c.piped ? "-" : "in.wav", "out.wav"};
      arguments.insert(arguments.end(), c.settings.begin(), c.settings.end());
      const RunResult result = run(arguments, processors, "err.txt",
                                   c.piped ? std::optional<fs::path>(path("in.wav")) : std::nullopt);
      ASSERT_EQ(result.exit_status, 0) << result.err;
      delays[processors == 1 ? 0 : 1] = stereo_delay(result.err);
      EXPECT_EQ(fs::file_size(path("out.wav")), fs::file_size(path("in.wav")));
    }
    ASSERT_GT(delays[0], 0);
    EXPECT_EQ(delays[1], delays[0]);
    if (c.at_most_stereo_samples > 0) {
      EXPECT_LE(delays[1], c.at_most_stereo_samples);
    }
  }
}

// The random draws follow the samples, not the delay: the dither and the
// noise floor, and with R128 the loudness meter, get the same numbers for the
// same samples whether the blocks were pipelined or not. Both runs take the
// tests' one seed, so they agree however far apart a busy machine starts them:
// one comparison, no second try.
TEST_F(PipelineRun, AFileRunThatPipelinesWritesTheBytesOfOneCore) {
  write_file(path("in.wav"), programme_wave(2.0));
  for (const bool r128 : {false, true}) {
    SCOPED_TRACE(r128 ? "R128" : "one pass");
    std::vector<std::string> extra = {"-s", "every.orv"};
    if (r128) extra.push_back("-1");
    const auto arguments = [&](const char* output) {
      std::vector<std::string> all = {"in.wav", output};
      all.insert(all.end(), extra.begin(), extra.end());
      return all;
    };
    RunResult four;
    std::thread other([&] { four = run(arguments("four.wav"), 4, "four.txt"); });
    const RunResult one = run(arguments("one.wav"), 1, "one.txt");
    other.join();
    ASSERT_EQ(one.exit_status, 0) << one.err;
    ASSERT_EQ(four.exit_status, 0) << four.err;
    ASSERT_GT(stereo_delay(four.err), stereo_delay(one.err)) << "the blocks were not pipelined";
    const std::string one_bytes = read_file(path("one.wav"));
    const std::string four_bytes = read_file(path("four.wav"));
    ASSERT_EQ(one_bytes.size(), four_bytes.size());
    EXPECT_TRUE(one_bytes == four_bytes)
        << "first difference at byte "
        << std::mismatch(one_bytes.begin(), one_bytes.end(), four_bytes.begin()).first - one_bytes.begin();
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
