// The example settings files of the repository through the built program: each
// loads without a line the program does not know (its export equals the file),
// and runs a short programme at its rate to a full-length, audible output of
// the kind the example describes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "frontend/test_support.h"

namespace ORVALIS_FILE_NAMESPACE {

namespace fs = std::filesystem;
using orvalis::test::bytes_to_words;
using orvalis::test::contains;
using orvalis::test::read_file;
using orvalis::test::write_file;

const fs::path kExamples = ORVALIS_EXAMPLES;

// Stereo programme at `rate_hz`: a bass line, a note with harmonics per channel
// and a little noise, swelling between a quarter and nine tenths of full scale
// twice a second, so that the level stages have something to do.
std::string example_programme(double seconds, std::uint32_t rate_hz) {
  const int frames = static_cast<int>(seconds * rate_hz);
  std::vector<std::int16_t> words;
  words.reserve(2 * static_cast<std::size_t>(frames));
  std::uint32_t state = 2024u;
  const auto noise = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(static_cast<std::int32_t>(state)) / 2147483648.0;
  };
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate_hz;
    const double swell = 0.25 + 0.65 * (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 2.0 * t));
    const double bass = 0.4 * std::sin(2.0 * std::numbers::pi * 55.0 * t);
    double left = bass + 0.02 * noise();
    double right = -bass + 0.02 * noise();
    for (int h = 1; h <= 4; ++h) {
      left += 0.3 / h * std::sin(2.0 * std::numbers::pi * 440.0 * h * t);
      right += 0.3 / h * std::sin(2.0 * std::numbers::pi * 660.0 * h * t + 0.7);
    }
    for (const double x : {left, right}) {
      words.push_back(static_cast<std::int16_t>(std::lround(std::clamp(swell * x * 32767.0, -32768.0, 32767.0))));
    }
  }
  return orvalis::test::stereo_wave_bytes(orvalis::test::words_to_bytes(words), rate_hz);
}

// Amplitude of the `frequency_hz` component of one channel of interleaved words.
double component_amplitude(const std::vector<std::int16_t>& words, int channel, double frequency_hz,
                           double rate_hz) {
  double re = 0;
  double im = 0;
  std::size_t count = 0;
  for (std::size_t i = static_cast<std::size_t>(channel); i < words.size(); i += 2, ++count) {
    const double phase = 2.0 * std::numbers::pi * frequency_hz * static_cast<double>(count) / rate_hz;
    re += words[i] * std::cos(phase);
    im += words[i] * std::sin(phase);
  }
  return count ? 2.0 * std::hypot(re, im) / static_cast<double>(count) : 0.0;
}

double rms(const std::vector<std::int16_t>& words) {
  double sum = 0;
  for (const std::int16_t w : words) sum += static_cast<double>(w) * w;
  return words.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(words.size()));
}

int largest_channel_difference(const std::vector<std::int16_t>& words) {
  int largest = 0;
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) largest = std::max(largest, std::abs(words[i] - words[i + 1]));
  return largest;
}

// The first line where two settings texts differ, for a short failure message
// instead of two whole files.
std::string first_difference(const std::string& expected, const std::string& actual) {
  std::size_t line = 1;
  std::size_t start = 0;
  while (true) {
    const std::size_t expected_end = expected.find('\n', start);
    const std::size_t actual_end = actual.find('\n', start);
    const std::string expected_line = expected.substr(start, expected_end - start);
    const std::string actual_line = actual.substr(start, actual_end - start);
    if (expected_line != actual_line || expected_end != actual_end) {
      return "line " + std::to_string(line) + ": example \"" + expected_line + "\", export \"" + actual_line + "\"";
    }
    if (expected_end == std::string::npos) return "no difference";
    start = expected_end + 1;
    ++line;
  }
}

class ExampleSettings : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(home_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // HOME is an empty folder of the test, so no user's settings file is read.
  int run(const std::vector<std::string>& arguments, std::string& err) const {
    const orvalis::test::EnvironmentChanges variables = {{"HOME", home_.string()}, {"USERPROFILE", std::nullopt}};
    orvalis::test::ProgramStreams streams;
    streams.standard_error = path("captured_stderr");
    const int status = orvalis::test::run_built_program(arguments, dir_.string(), variables, streams);
    err = read_file(streams.standard_error);
    return status;
  }

  const orvalis::test::ScratchFolder folder_;
  const fs::path dir_ = folder_.path();
  const fs::path home_ = dir_ / "home";
};

struct ExampleCase {
  const char* file;
  std::uint32_t rate_hz;
  bool multiplex;  // the output is the FM composite signal in both channels
};

const ExampleCase kExampleCases[] = {
    {"fm-station-192k.orv", 192000, true},
    {"web-stream-44k.orv", 44100, false},
};

// A settings file that has gone stale (a setting renamed, added or removed) or
// holds a line the program does not know no longer equals its own export;
// regenerate it by loading and exporting it again.
TEST_F(ExampleSettings, EachExampleIsAFullExportThatLoadsBackUnchanged) {
  for (const ExampleCase& c : kExampleCases) {
    SCOPED_TRACE(c.file);
    const std::string example = read_file(kExamples / c.file);
    ASSERT_FALSE(example.empty()) << (kExamples / c.file);
    std::string err;
    ASSERT_EQ(run({"-s", (kExamples / c.file).string(), "-x", "again.orv"}, err), 0) << err;
    EXPECT_FALSE(contains(err, "Could not open")) << err;
    const std::string again = read_file(path("again.orv"));
    EXPECT_TRUE(again == example) << first_difference(example, again);
  }
}

TEST_F(ExampleSettings, EachExampleRunsAProgrammeAtItsRate) {
  for (const ExampleCase& c : kExampleCases) {
    SCOPED_TRACE(c.file);
    const std::string input = example_programme(0.6, c.rate_hz);
    write_file(path("in.wav"), input);
    std::string err;
    const int status = run({"in.wav", "out.wav", "-r", std::to_string(c.rate_hz), "-s", (kExamples / c.file).string()},
                           err);
    ASSERT_EQ(status, 0) << err;
    EXPECT_FALSE(contains(err, "Could not open")) << err;
    EXPECT_TRUE(contains(err, "using settings from " + (kExamples / c.file).string())) << err;

    const std::string output = read_file(path("out.wav"));
    ASSERT_EQ(output.size(), input.size());
    EXPECT_EQ(output.substr(0, 44), input.substr(0, 44));
    const std::vector<std::int16_t> words = bytes_to_words(output.substr(44));
    // Audible in both halves: a stage that falls silent part way, or a
    // not-a-number inside the engine (which leaves as silence), shows here.
    // Not pinned to a rail either, where an infinity or a runaway gain ends up.
    const auto middle = words.begin() + static_cast<std::ptrdiff_t>(words.size() / 2 & ~std::size_t{1});
    EXPECT_GT(rms({words.begin(), middle}), 1000.0);
    EXPECT_GT(rms({middle, words.end()}), 1000.0);
    const auto railed =
        std::count_if(words.begin(), words.end(), [](std::int16_t w) { return w == -32768 || w == 32767; });
    EXPECT_LT(static_cast<double>(railed), 0.001 * static_cast<double>(words.size()));

    const std::vector<std::int16_t> second_half(middle, words.end());
    if (c.multiplex) {
      // The composite signal leaves in both channels (apart from each channel's
      // own dither) and carries the stereo pilot at 19 kHz.
      EXPECT_LE(largest_channel_difference(words), 1);
      EXPECT_GT(component_amplitude(second_half, 0, 19000.0, c.rate_hz), 0.05 * 32768.0);
    } else {
      EXPECT_GT(largest_channel_difference(words), 1000);
      EXPECT_LT(component_amplitude(second_half, 0, 19000.0, c.rate_hz), 0.001 * 32768.0);
    }
  }
}

}  // namespace
