// The built program's audio path end to end, with the built-in settings: what the
// engine does to 16-bit stereo files and pipes at the common rates, the decimated
// chain at high rates, the delay it reports and the length of what it writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>
#include <numbers>

#include "frontend/test_support.h"

namespace ORVALIS_FILE_NAMESPACE {

namespace fs = std::filesystem;
using orvalis::test::bytes_to_words;
using orvalis::test::read_file;
using orvalis::test::stereo_wave_bytes;
using orvalis::test::words_to_bytes;
using orvalis::test::write_file;

std::string wave_file(const std::vector<std::int16_t>& words, std::uint32_t rate_hz) {
  return stereo_wave_bytes(words_to_bytes(words), rate_hz);
}

std::int16_t to_word(double x) { return static_cast<std::int16_t>(std::lround(std::clamp(x, -32768.0, 32767.0))); }

// Music-like stereo: notes with harmonics and decaying envelopes over a bass line,
// a noise burst on every beat, and loud passages clipped hard to both 16-bit limits.
std::vector<std::int16_t> music(double seconds, double rate_hz) {
  const int frames = static_cast<int>(seconds * rate_hz);
  std::vector<std::int16_t> words(2 * static_cast<std::size_t>(frames));
  std::uint32_t state = 12345u;
  auto noise = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(static_cast<std::int32_t>(state)) / 2147483648.0;
  };
  const double notes_hz[] = {261.63, 329.63, 392.0, 523.25, 440.0, 349.23};
  for (int i = 0; i < frames; ++i) {
    const double t = i / rate_hz;
    const int beat = static_cast<int>(t * 4.0);
    const double since_beat = t - beat / 4.0;
    const double note = notes_hz[beat % 6];
    const double envelope = std::exp(-6.0 * since_beat);
    double voice = 0.0;
    for (int h = 1; h <= 6; ++h) voice += std::sin(2.0 * std::numbers::pi * note * h * t + 0.3 * h) / h;
    const double bass = 7000.0 * std::sin(2.0 * std::numbers::pi * 55.0 * t);
    const double hit = since_beat < 0.03 ? 9000.0 * noise() : 0.0;
    // Every fourth beat is driven far past full scale.
    const double drive = beat % 4 == 3 ? 3.5 : 1.0;
    const double left = drive * (9000.0 * envelope * voice + bass + hit) + 300.0 * noise();
    const double right = drive * (7000.0 * envelope * std::sin(2.0 * std::numbers::pi * note * 1.5 * t) - bass + hit) +
                         300.0 * noise();
    words[2 * static_cast<std::size_t>(i)] = to_word(left);
    words[2 * static_cast<std::size_t>(i) + 1] = to_word(right);
  }
  return words;
}

// A stereo tone (the right channel inverted and at half level), faded in and out
// over 20 ms so that it has no abrupt edge for a low-pass to ring on.
std::vector<std::int16_t> tone(double seconds, double rate_hz, double frequency_hz, double amplitude) {
  const int frames = static_cast<int>(seconds * rate_hz);
  const int fade = static_cast<int>(0.02 * rate_hz);
  std::vector<std::int16_t> words(2 * static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const int edge = std::min(i, frames - 1 - i);
    const double g = edge < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * edge / fade) : 1.0;
    const double x = amplitude * g * std::sin(2.0 * std::numbers::pi * frequency_hz * i / rate_hz);
    words[2 * static_cast<std::size_t>(i)] = to_word(x);
    words[2 * static_cast<std::size_t>(i) + 1] = to_word(-0.5 * x);
  }
  return words;
}

std::vector<std::int16_t> noise_words(std::size_t count, std::uint32_t seed) {
  std::vector<std::int16_t> words(count);
  for (std::int16_t& w : words) {
    seed = seed * 1664525u + 1013904223u;
    w = static_cast<std::int16_t>(seed >> 16);
  }
  return words;
}

struct RunResult {
  int exit_status = -1;
  std::string err;
};

class EngineRun : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) const { return dir_ / name; }

  // Runs the program in the test folder with "-s ''" (built-in settings, whatever
  // the environment holds) and the given arguments; standard input comes from
  // `standard_input` (else /dev/null) and standard output goes to "stdout.bin".
  RunResult run(std::vector<std::string> arguments, const std::string& standard_input = "") const {
    arguments.insert(arguments.begin(), {"-s", ""});
    orvalis::test::ProgramStreams streams;
    if (!standard_input.empty()) streams.standard_input = path(standard_input).string();
    streams.standard_output = path("stdout.bin").string();
    streams.standard_error = path("stderr.txt").string();

    RunResult result;
    result.exit_status = orvalis::test::run_built_program(arguments, dir_.string(), {}, streams);
    result.err = read_file(streams.standard_error);
    return result;
  }

  // Converts file `input` into "out.bin" at `rate_hz` (quietly) and returns its bytes.
  std::string convert(const std::string& input, double rate_hz) const {
    const RunResult result = run({"-q", "-r", std::to_string(static_cast<long>(rate_hz)), input, "out.bin"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return read_file(path("out.bin"));
  }

  const orvalis::test::ScratchFolder folder_;
  const fs::path dir_ = folder_.path();
};

std::string delay_line(int delay) {
  return "DELAY: " + std::to_string(delay) + " samples (" + std::to_string(delay / 2) + " stereo samples)\n";
}

// ---- Below 63 kHz the built-in settings change nothing ------------------------------

struct CopyCase {
  double rate_hz;
  bool wave;
  double seconds;
};

void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << c.rate_hz << " Hz, " << (c.wave ? "WAVE" : "raw") << ", " << c.seconds << " s";
}

class EngineRunCopy : public EngineRun, public ::testing::WithParamInterface<CopyCase> {};

// The blocks join into the input again within far less than the dither's reach, so
// every word, full-scale ones included, comes back as it was.
TEST_P(EngineRunCopy, OutputIsByteIdenticalToTheInput) {
  const CopyCase c = GetParam();
  const std::vector<std::int16_t> words = music(c.seconds, c.rate_hz);
  const std::string input =
      c.wave ? wave_file(words, static_cast<std::uint32_t>(c.rate_hz)) : words_to_bytes(words);
  write_file(path("in.bin"), input);

  const RunResult result = run({"-r", std::to_string(static_cast<long>(c.rate_hz)), "in.bin", "out.bin"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.err.find(delay_line(8192)), std::string::npos) << result.err;
  const std::string output = read_file(path("out.bin"));
  ASSERT_EQ(output.size(), input.size());
  EXPECT_TRUE(output == input) << "first difference at byte "
                               << std::mismatch(output.begin(), output.end(), input.begin()).first - output.begin();
}

INSTANTIATE_TEST_SUITE_P(RatesAndFormats, EngineRunCopy,
                         ::testing::Values(CopyCase{44100.0, true, 4.0}, CopyCase{44100.0, false, 4.0},
                                           CopyCase{48000.0, true, 3.0}, CopyCase{48000.0, false, 3.0},
                                           CopyCase{62999.0, false, 1.0}, CopyCase{22050.0, true, 1.0}),
                         [](const ::testing::TestParamInfo<CopyCase>& info) {
                           return std::to_string(static_cast<long>(info.param.rate_hz)) + "Hz_" +
                                  (info.param.wave ? "wave" : "raw");
                         });

// ---- From 63 kHz up the chain runs decimated ----------------------------------------

struct ToneCase {
  double rate_hz;
  double frequency_hz;
  bool above_band;  // above the internal band's cut-off
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.frequency_hz << " Hz tone at " << c.rate_hz << " Hz"; }

class EngineRunDecimated : public EngineRun, public ::testing::WithParamInterface<ToneCase> {};

// A tone inside the internal band comes back within one 16-bit step of every input
// word (the decimation also removes the part of the input's rounding noise above
// the band, and the output is dithered again); a tone above the internal band's
// cut-off is removed.
TEST_P(EngineRunDecimated, TonesInsideTheBandPassAndAboveItAreRemoved) {
  const ToneCase c = GetParam();
  const std::vector<std::int16_t> input = tone(0.5, c.rate_hz, c.frequency_hz, 30000.0);
  write_file(path("in.raw"), words_to_bytes(input));
  const std::vector<std::int16_t> output = bytes_to_words(convert("in.raw", c.rate_hz));
  ASSERT_EQ(output.size(), input.size());

  if (c.above_band) {
    int peak = 0;
    for (std::int16_t w : output) peak = std::max(peak, std::abs(static_cast<int>(w)));
    // 30,000 down to a few steps: more than 75 dB.
    EXPECT_LE(peak, 5);
    return;
  }
  std::size_t worst = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (std::abs(output[i] - input[i]) > std::abs(output[worst] - input[worst])) worst = i;
  }
  EXPECT_LE(std::abs(output[worst] - input[worst]), 1)
      << "word " << worst << ": " << input[worst] << " became " << output[worst];
}

INSTANTIATE_TEST_SUITE_P(
    RatesAndTones, EngineRunDecimated,
    ::testing::Values(ToneCase{96000.0, 1000.0, false}, ToneCase{96000.0, 10000.0, false},
                      ToneCase{192000.0, 1000.0, false}, ToneCase{192000.0, 10000.0, false},
                      ToneCase{63000.0, 1000.0, false}, ToneCase{125999.0, 10000.0, false},
                      ToneCase{126000.0, 1000.0, false}, ToneCase{96000.0, 30000.0, true},
                      ToneCase{192000.0, 30000.0, true}, ToneCase{126000.0, 20000.0, true}),
    [](const ::testing::TestParamInfo<ToneCase>& info) {
      return std::to_string(static_cast<long>(info.param.rate_hz)) + "Hz_" +
             std::to_string(static_cast<long>(info.param.frequency_hz)) + "Hz";
    });

// ---- Delay and length -----------------------------------------------------------------

// Two blocks of 4,096 samples at the internal rate, in interleaved samples at the
// input rate: the block length doubles with each halving of the rate. The
// default road is too light for the pipeline to pay, so the delay is the same
// on every core count.
TEST_F(EngineRun, DelayLineFollowsTheDecimationOfTheRate) {
  struct Case {
    long rate_hz;
    int delay;
  };
  const Case cases[] = {{8000, 8192},    {44100, 8192},    {62999, 8192},    {63000, 16384},
                        {96000, 16384},  {125999, 16384},  {126000, 32768},  {192000, 32768}};
  const std::vector<std::int16_t> words = noise_words(10, 3u);
  write_file(path("in.raw"), words_to_bytes(words));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate_hz);
    const RunResult result = run({"-r", std::to_string(c.rate_hz), "in.raw", "out.raw"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(result.err.find(delay_line(c.delay)), std::string::npos) << result.err;
    EXPECT_EQ(read_file(path("out.raw")).size(), 2 * words.size());
  }
}

// The output is exactly as long as the input, also when the input is shorter than
// the delay or ends after a left sample, for files and pipes alike; at 44.1 kHz
// both carry the input unchanged.
TEST_F(EngineRun, OutputIsAsLongAsTheInputForFilesAndPipes) {
  const std::size_t counts[] = {3, 10, 8191, 8193, 40001};
  for (std::size_t count : counts) {
    SCOPED_TRACE(::testing::Message() << count << " words");
    const std::string input = words_to_bytes(noise_words(count, static_cast<std::uint32_t>(count)));
    write_file(path("in.raw"), input);

    EXPECT_TRUE(convert("in.raw", 44100.0) == input);
    const RunResult piped = run({"-q", "-", "-"}, "in.raw");
    EXPECT_EQ(piped.exit_status, 0) << piped.err;
    EXPECT_TRUE(read_file(path("stdout.bin")) == input);

    // Decimated: shorter than the delay (16,384 and 32,768) or longer.
    EXPECT_EQ(convert("in.raw", 96000.0).size(), input.size());
    EXPECT_EQ(convert("in.raw", 192000.0).size(), input.size());
  }

  // A WAVE file through the pipes keeps its header and its odd number of words.
  const std::string wave = wave_file(noise_words(8193, 9u), 44100);
  write_file(path("in.wav"), wave);
  const RunResult piped = run({"-q", "-", "-"}, "in.wav");
  EXPECT_EQ(piped.exit_status, 0) << piped.err;
  EXPECT_TRUE(read_file(path("stdout.bin")) == wave);
}

}  // namespace
