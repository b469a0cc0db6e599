// Loudness normalisation: the gain search, the decisions between passes, the
// passes over files with stand-in engines, and whole runs of the program whose
// output an independent loudness meter reads.

#include "frontend/r128_passes.h"
#include "frontend/fake_engine_base.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <numbers>

#include "frontend/command_line.h"
#include "frontend/loudness_meter.h"
#include "frontend/r128_gain_search.h"
#include "frontend/r128_normalisation.h"
#include "frontend/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

namespace fs = std::filesystem;
using Bytes = std::string;
using test::append_u32;
using test::bytes_to_words;
using test::Console;
using test::contains;
using test::ProgramStreams;
using test::read_file;
using test::run_built_program;
using test::ScopedTempFolder;
using test::stereo_wave_bytes;
using test::words_to_bytes;
using test::write_file;
using test::write_file;
constexpr int kRate = 44100;

// ---- Files, folders and the console ---------------------------------------------

// Names in `folder` that the test did not make itself.
std::vector<std::string> leftovers(const ScopedTempFolder& folder, const std::vector<std::string>& own) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    const std::string leaf = entry.path().filename().string();
    if (std::find(own.begin(), own.end(), leaf) == own.end()) found.push_back(leaf);
  }
  return found;
}

// The console text as its lines would stand on a terminal: what follows the last
// carriage return or backspace of each line (progress lines and erased texts go).
std::vector<std::string> visible_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    const std::size_t cut = line.find_last_of("\r\b");
    if (cut != std::string::npos) line = line.substr(cut + 1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The lines that start with "R128" (the pass lines and decisions), in order.
std::vector<std::string> r128_lines(const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : visible_lines(text)) {
    if (line.rfind("R128", 0) == 0) found.push_back(line);
  }
  return found;
}

// ---- Audio ------------------------------------------------------------------------

using Words = std::vector<std::int16_t>;

// A stereo 16-bit WAVE file, with optional whole chunks before and after "data".
Bytes wave_bytes(const Words& samples, const Bytes& chunks_before = {}, const Bytes& chunks_after = {}) {
  return stereo_wave_bytes(words_to_bytes(samples), kRate, chunks_before, chunks_after);
}

// Where the samples of a WAVE file written by wave_bytes start, and how many bytes they take.
std::pair<std::size_t, std::size_t> data_chunk(const Bytes& file) {
  std::size_t at = 12;
  while (at + 8 <= file.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, file.data() + at + 4, 4);
    if (file.compare(at, 4, "data") == 0) return {at + 8, std::min<std::size_t>(size, file.size() - at - 8)};
    at += 8 + size + (size & 1);
  }
  return {file.size(), 0};
}

Words wave_samples(const Bytes& file) {
  const auto [begin, bytes] = data_chunk(file);
  return bytes_to_words(file.substr(begin, bytes));
}

double reference_loudness(const std::vector<float>& interleaved, int rate_hz) {
  ebur128_state* state = ebur128_init(2, static_cast<unsigned long>(rate_hz), EBUR128_MODE_I);
  std::vector<float> scaled(interleaved.size());
  for (std::size_t i = 0; i < interleaved.size(); ++i) scaled[i] = interleaved[i] / 32768.0f;
  ebur128_add_frames_float(state, scaled.data(), scaled.size() / 2);
  double loudness = 0.0;
  ebur128_loudness_global(state, &loudness);
  ebur128_destroy(&state);
  return loudness;
}

// The largest true peak of both channels in dB relative to full scale (32768).
double reference_true_peak_db(const Words& samples, int rate_hz) {
  ebur128_state* state = ebur128_init(2, static_cast<unsigned long>(rate_hz), EBUR128_MODE_TRUE_PEAK);
  std::vector<float> scaled(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) scaled[i] = samples[i] / 32768.0f;
  ebur128_add_frames_float(state, scaled.data(), scaled.size() / 2);
  double peak = 0.0;
  for (unsigned c = 0; c < 2; ++c) {
    double channel_peak = 0.0;
    ebur128_true_peak(state, c, &channel_peak);
    peak = std::max(peak, channel_peak);
  }
  ebur128_destroy(&state);
  return 20.0 * std::log10(std::max(peak, 1e-9));
}

double reference_loudness(const Words& samples, int rate_hz) {
  return reference_loudness(std::vector<float>(samples.begin(), samples.end()), rate_hz);
}

std::int16_t to_word(double x) { return static_cast<std::int16_t>(std::lrint(std::clamp(x, -32768.0, 32767.0))); }

// A stereo 1 kHz sine whose loudness (per the independent meter) is `lufs`.
Words sine_words(double lufs, double seconds) {
  // -23 dBFS peak reads -23 LUFS with BS.1770's 1 kHz weighting to within 0.01.
  const double amplitude = 32768.0 * std::pow(10.0, lufs / 20.0);
  const int frames = static_cast<int>(seconds * kRate);
  Words words;
  for (int n = 0; n < frames; ++n) {
    const std::int16_t x = to_word(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * n / kRate));
    words.push_back(x);
    words.push_back(x);
  }
  return words;
}

// Something like music: a melody of three partials with vibrato, a bass line,
// noise bursts on the beat, a slow swell and a quiet bar; scaled so that the
// independent meter reads `lufs`. Deterministic.
Words programme_words(double lufs, double seconds, int rate_hz) {
  const int frames = static_cast<int>(seconds * rate_hz);
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  const double notes[] = {220.0, 261.63, 329.63, 392.0, 293.66, 440.0, 349.23, 246.94};
  std::uint32_t noise_state = 2024;
  double melody_phase = 0.0;
  double bass_phase = 0.0;
  for (int n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate_hz;
    const double note = notes[static_cast<int>(t * 2.0) % 8];
    melody_phase += 2.0 * std::numbers::pi * note * (1.0 + 0.004 * std::sin(2.0 * std::numbers::pi * 5.5 * t)) / rate_hz;
    const double melody = std::sin(melody_phase) + 0.5 * std::sin(2.0 * melody_phase) + 0.25 * std::sin(3.0 * melody_phase);
    bass_phase += 2.0 * std::numbers::pi * (static_cast<int>(t) % 2 ? 55.0 : 82.41) / rate_hz;
    const double bass = 0.8 * std::sin(bass_phase);
    noise_state = noise_state * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(noise_state >> 8) / 16777216.0 - 0.5);
    const double beat = std::fmod(t, 0.25);
    const double burst = noise * std::exp(-beat * 30.0);
    const double swell = 0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 0.3 * t);
    const double bar = std::fmod(t, 4.0) > 3.5 ? 0.1 : 1.0;  // a quiet half second every four
    // In 16-bit scale around -20 LUFS, well above the meters' gate, before the
    // final scaling.
    const double mono = bar * swell * (melody + bass + 0.6 * burst);
    x[2 * static_cast<std::size_t>(n)] = static_cast<float>(2000.0 * (mono + 0.2 * bass));
    x[2 * static_cast<std::size_t>(n) + 1] = static_cast<float>(2000.0 * (mono + 0.3 * burst));
  }
  const double gain = std::pow(10.0, (lufs - reference_loudness(x, rate_hz)) / 20.0);
  Words words;
  for (float v : x) words.push_back(to_word(v * gain));
  return words;
}

double peak_of(const Words& samples) {
  double peak = 0.0;
  for (std::int16_t s : samples) peak = std::max(peak, std::fabs(static_cast<double>(s)));
  return peak;
}

// ---- The gain search --------------------------------------------------------------

// A histogram of block levels: bin i stands for an rms of i / 2 sample units.
class Blocks {
 public:
  Blocks() : counts_(LoudnessMeter::kHistogramBins, 0) {}
  // `count` blocks in the bin of `lufs`; returns that bin's level in sample units.
  double add(double lufs, std::uint64_t count) {
    const int bin = static_cast<int>(2.0 * std::pow(10.0, (lufs + kLoudnessOffsetDb) / 20.0));
    counts_[bin] += count;
    used_ = std::max(used_, bin + 1);
    return bin / 2.0;
  }
  const std::uint64_t* data() const { return counts_.data(); }
  int used() const { return used_; }

 private:
  std::vector<std::uint64_t> counts_;
  int used_ = 0;
};

double level_of_lufs(double lufs) { return std::pow(10.0, (lufs + kLoudnessOffsetDb) / 20.0); }

TEST(R128GainSearch, BringsTheGatedBlockLevelToTheTarget) {
  // A single level: the gain is the ratio of the levels.
  {
    Blocks blocks;
    const double level = blocks.add(-30.0, 120);
    EXPECT_NEAR(search_r128_gain(blocks.data(), blocks.used(), -23.0f), level_of_lufs(-23.0) / level, 1e-5);
  }
  // Blocks more than 10 dB below the others fall under the relative gate and
  // change nothing; blocks within 10 dB count with their power.
  {
    Blocks blocks;
    const double loud = blocks.add(-20.0, 60);
    blocks.add(-40.0, 200);
    const double soft = blocks.add(-26.0, 60);
    const double mean_level = std::sqrt((loud * loud + soft * soft) / 2.0);
    EXPECT_NEAR(search_r128_gain(blocks.data(), blocks.used(), -23.0f), level_of_lufs(-23.0) / mean_level, 1e-5);
    EXPECT_NEAR(integrated_loudness_lufs(blocks.data(), blocks.used()), 20.0 * std::log10(mean_level) - kLoudnessOffsetDb,
                1e-4);
  }
  // The target moves the gain, not the gating.
  {
    Blocks blocks;
    const double level = blocks.add(-14.0, 80);
    EXPECT_NEAR(search_r128_gain(blocks.data(), blocks.used(), -16.0f), level_of_lufs(-16.0) / level, 1e-5);
  }
}

TEST(R128GainSearch, SilenceAndVerySoftProgrammesEndJustBelowEight) {
  Blocks silence;
  silence.add(-90.0, 50);
  silence.add(-75.0, 50);
  EXPECT_FALSE(has_block_above_absolute_gate(silence.data(), silence.used()));
  EXPECT_TRUE(std::isinf(integrated_loudness_lufs(silence.data(), silence.used())));
  // 8 - 2^-22 in exact arithmetic; the last single-precision step rounds it to 8.
  const float silent_gain = search_r128_gain(silence.data(), silence.used(), -23.0f);
  EXPECT_LE(silent_gain, 8.0f);
  EXPECT_GT(silent_gain, 8.0f - 1e-6f);

  Blocks soft;
  soft.add(-50.0, 100);  // needs 27 dB, more than 8 gives
  EXPECT_TRUE(has_block_above_absolute_gate(soft.data(), soft.used()));
  EXPECT_GT(search_r128_gain(soft.data(), soft.used(), -23.0f), 8.0f - 1e-6f);
}

// ---- Decisions between passes -----------------------------------------------------

struct Step {
  float gain;
  bool silent;
  bool final;
  std::string message;
};

struct DecisionCase {
  const char* name;
  R128Options options;
  std::vector<Step> steps;
};

TEST(R128Decisions, FollowTheGainThroughThePasses) {
  const R128Options defaults;
  R128Options wide_peak = defaults;
  wide_peak.true_peak_db = -3.0f;
  R128Options coarse = defaults;
  coarse.precision_db = 3.0f;
  R128Options vanishing = defaults;
  vanishing.precision_db = 1e-9f;  // the window rounds to nothing

  const std::vector<DecisionCase> cases = {
      {"reached at once", defaults, {{1.0058f, false, true, "R128 target level reached, writing output...\n\n"}}},
      {"far too loud goes straight to the final pass",
       defaults,
       {{0.708f, false, true, "R128 output is too loud, needs to be reduced to 70.8%.\n\n"}}},
      {"a little too loud is processed again, then turned down",
       defaults,
       {{0.944f, false, false, "R128 output is too loud, needs to be reduced to 94.4%.\n\n"},
        {0.98f, false, true, "R128 output is too loud, needs to be reduced to 98.0%.\n\n"}}},
      {"too soft is processed again until reached",
       defaults,
       {{2.5f, false, false, "R128 output is too soft, needs to be increased to 250.0%.\n\n"},
        {1.002f, false, true, "R128 target level reached, writing output...\n\n"}}},
      {"further passes are bounded",
       defaults,
       {{1.5f, false, false, "R128 output is too soft, needs to be increased to 150.0%.\n\n"},
        {1.2f, false, false, "R128 output is too soft, needs to be increased to 120.0%.\n\n"},
        {1.1f, false, false, "R128 output is too soft, needs to be increased to 110.0%.\n\n"},
        {1.05f, false, false, "R128 output is too soft, needs to be increased to 105.0%.\n\n"},
        {1.03f, false, true,
         "R128 output is too soft, needs to be increased to 103.0%.\n\n"
         "R128 passes stopped after 5 passes, writing output at 103.0% to meet the target level...\n\n"}}},
      {"a pass that gets no closer ends the processing",
       defaults,
       {{1.5f, false, false, "R128 output is too soft, needs to be increased to 150.0%.\n\n"},
        {1.6f, false, true,
         "R128 output is too soft, needs to be increased to 160.0%.\n\n"
         "R128 passes stopped after 2 passes, writing output at 160.0% to meet the target level...\n\n"}}},
      {"silence is written unchanged",
       defaults,
       {{7.9999995f, true, true, "R128 no programme above the -70 LUFS gate (silence), writing output unchanged...\n\n"}}},
      {"a wider true-peak margin processes moderate overloads again",
       wide_peak,
       {{0.75f, false, false, "R128 output is too loud, needs to be reduced to 75.0%.\n\n"}}},
      {"a coarse precision accepts more", coarse, {{1.3f, false, true, "R128 target level reached, writing output...\n\n"}}},
      {"unity is reached even with an empty window",
       vanishing,
       {{1.0f, false, true, "R128 target level reached, writing output...\n\n"}}},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    R128Normalisation normalisation(c.options);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("pass " + std::to_string(i + 1));
      const Step& step = c.steps[i];
      Console console;
      // Stored samples without peaks: the ceiling confirms every final pass.
      const bool final = normalisation.decide(step.gain, step.silent, static_cast<int>(i) + 1, console.stream()) &&
                         normalisation.keep_ceiling(StoredPeaks{}, console.stream());
      EXPECT_EQ(final, step.final);
      EXPECT_EQ(console.text(), step.message);
      // After silence the final pass undoes the headroom of the stored samples.
      EXPECT_FLOAT_EQ(normalisation.gain() * (step.silent ? normalisation.headroom() : 1.0f),
                      step.silent ? 1.0f : step.gain);
      EXPECT_FLOAT_EQ(normalisation.engine_gain(), normalisation.gain() / normalisation.headroom());
    }
  }

  const R128Normalisation plain(defaults);
  EXPECT_NEAR(plain.headroom(), 0.7943, 1e-4);     // 2 dB below the true peak of -1 dB
  EXPECT_NEAR(plain.loud_limit(), 0.8913, 1e-4);
  EXPECT_NEAR(plain.precision_window(), 1.0116, 1e-4);
  EXPECT_NEAR(R128Normalisation(wide_peak).headroom(), 0.6310, 1e-4);
}

// The true-peak ceiling after a decision for the final pass (defaults: -1 dBTP,
// precision 0.1 dB). Peaks in 16-bit units; the ceiling is 32768 x 10^-0.05.
TEST(R128Decisions, TheFinalGainKeepsTheTruePeakCeiling) {
  const R128Options defaults;
  const float ceiling = 32768.0f * std::pow(10.0f, -0.05f);
  struct CeilingStep {
    float gain;            // found by the search
    StoredPeaks peaks;
    bool final;
    float final_gain;      // when final
    float pass_headroom;   // after the step
    std::string message;
  };
  struct CeilingCase {
    const char* name;
    std::vector<CeilingStep> steps;
  };
  const float h = 0.7943282f;
  // Stored samples with peaks at the ceiling, inter-sample peaks 2 dB above.
  const float over = ceiling * std::pow(10.0f, 0.1f);
  const std::vector<CeilingCase> cases = {
      {"within the ceiling: nothing changes",
       {{1.0f, {0.5f * ceiling, ceiling / 1.0f}, true, 1.0f, h, "R128 target level reached, writing output...\n\n"}}},
      {"just over, within the precision: the gain is held",
       {{1.0f, {0.9f * ceiling, 1.005f * ceiling}, true, 1.0f / 1.005f, h,
         "R128 true peak held at -1.0 dBTP: writing output at 99.5%, 0.0 dB below the target level...\n\n"}}},
      // The harder pass stores so that the samples' 2 dB overshoot lands on the
      // ceiling: headroom = ceiling / 32768 x sample / true peak.
      {"over: a harder-limited pass, then reached",
       {{1.0f, {ceiling, over}, false, 0.0f, std::pow(10.0f, -0.05f) / std::pow(10.0f, 0.1f),
         "R128 true peak would pass -1.0 dBTP by 2.0 dB, processing again with harder limiting...\n\n"},
        {1.0f, {0.8f * ceiling, 0.99f * ceiling}, true, 1.0f, std::pow(10.0f, -0.05f) / std::pow(10.0f, 0.1f),
         "R128 target level reached, writing output...\n\n"}}},
      {"an overshoot that does not shrink ends with the gain held",
       {{1.0f, {ceiling, over}, false, 0.0f, std::pow(10.0f, -0.05f) / std::pow(10.0f, 0.1f),
         "R128 true peak would pass -1.0 dBTP by 2.0 dB, processing again with harder limiting...\n\n"},
        {1.0f, {ceiling, 2.0f * ceiling}, true, 0.5f, std::pow(10.0f, -0.05f) / std::pow(10.0f, 0.1f),
         "R128 true peak held at -1.0 dBTP: writing output at 50.0%, 6.0 dB below the target level...\n\n"}}},
      // A harder pass whose samples still overshoot less than the pass before
      // keeps the headroom it had: it never goes back to a softer one.
      {"never softer than the pass before",
       {{1.0f, {0.5f * ceiling, 2.0f * ceiling}, false, 0.0f, std::pow(10.0f, -0.05f) / 4.0f,
         "R128 true peak would pass -1.0 dBTP by 6.0 dB, processing again with harder limiting...\n\n"},
        {1.0f, {ceiling, 1.1f * ceiling}, false, 0.0f, std::pow(10.0f, -0.05f) / 4.0f,
         "R128 true peak would pass -1.0 dBTP by 0.8 dB, processing again with harder limiting...\n\n"}}},
      // A decision for the final pass announces it ("writing output") only when
      // that pass follows: not when the ceiling asks for another pass (as in
      // the cases above), nor when it lowers the gain, which it says itself.
      // Processing that stops short of the target writes at the last gain.
      {"stopped short of the target, then processed again for the ceiling",
       {{1.5f, {ceiling, over}, false, 0.0f, std::pow(10.0f, -0.05f) / std::pow(10.0f, 0.1f),
         "R128 output is too soft, needs to be increased to 150.0%.\n\n"
         "R128 true peak would pass -1.0 dBTP by 5.5 dB, processing again with harder limiting...\n\n"},
        {1.6f, {0.5f * ceiling, 0.6f * ceiling}, true, 1.6f, std::pow(10.0f, -0.05f) / std::pow(10.0f, 0.1f),
         "R128 output is too soft, needs to be increased to 160.0%.\n\n"
         "R128 passes stopped after 3 passes, writing output at 160.0% to meet the target level...\n\n"}}},
      {"stopped short of the target, gain held at the ceiling",
       {{1.5f, {0.6f * ceiling, 0.67f * ceiling}, true, 1.0f / 0.67f, h,
         "R128 output is too soft, needs to be increased to 150.0%.\n\n"
         "R128 true peak held at -1.0 dBTP: writing output at 149.3%, 0.0 dB below the target level...\n\n"}}},
      {"at most 12 dB harder per pass, and two passes for the ceiling",
       {{1.0f, {0.01f * ceiling, 8.0f * ceiling}, false, 0.0f, h / 4.0f,
         "R128 true peak would pass -1.0 dBTP by 18.1 dB, processing again with harder limiting...\n\n"},
        {1.0f, {0.01f * ceiling, 4.0f * ceiling}, false, 0.0f, h / 16.0f,
         "R128 true peak would pass -1.0 dBTP by 12.0 dB, processing again with harder limiting...\n\n"},
        {1.0f, {0.5f * ceiling, 2.0f * ceiling}, true, 0.5f, h / 16.0f,
         "R128 true peak held at -1.0 dBTP: writing output at 50.0%, 6.0 dB below the target level...\n\n"}}},
  };
  for (const CeilingCase& c : cases) {
    SCOPED_TRACE(c.name);
    R128Normalisation normalisation(defaults);
    ASSERT_NEAR(normalisation.ceiling(), ceiling, 0.01f);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const CeilingStep& step = c.steps[i];
      Console console;
      const bool final = normalisation.decide(step.gain, false, static_cast<int>(i) + 2, console.stream()) &&
                         normalisation.keep_ceiling(step.peaks, console.stream());
      EXPECT_EQ(final, step.final);
      EXPECT_EQ(console.text(), step.message);
      EXPECT_NEAR(normalisation.pass_headroom(), step.pass_headroom, 1e-5f);
      if (final) {
        EXPECT_NEAR(normalisation.gain(), step.final_gain, 1e-5f);
        EXPECT_LE(normalisation.gain() * step.peaks.true_peak, ceiling * 1.00001f);
      } else {
        // The further pass undoes its own headroom inside the engine.
        EXPECT_FLOAT_EQ(normalisation.engine_gain(), normalisation.gain() / normalisation.pass_headroom());
      }
    }
  }

  // Quiet: the same decisions without a word.
  R128Normalisation quiet(defaults, true);
  Console console;
  EXPECT_TRUE(quiet.decide(1.0f, false, 1, console.stream()));
  EXPECT_FALSE(quiet.keep_ceiling({ceiling, 2.0f * ceiling}, console.stream()));
  EXPECT_FALSE(quiet.decide(1.5f, false, 2, console.stream()));
  EXPECT_TRUE(quiet.decide(1.0f, false, 3, console.stream()));
  EXPECT_TRUE(quiet.keep_ceiling({ceiling, 4.0f * ceiling}, console.stream()));  // not shrinking: held
  EXPECT_EQ(console.text(), "");
}

TEST(R128Decisions, PrecisionOfZeroOrLessIsRefusedOnTheCommandLine) {
  const std::string banner = "QZ ORVALIS 7.41 CONSOLE APPLICATION - (C) 2026 The Orvalis developers\n";
  for (const auto& [value, shown] : std::vector<std::pair<std::string, std::string>>{
           {"0", "0"}, {"0.0", "0.0"}, {"x", "x"}, {"nan", "nan"}}) {
    SCOPED_TRACE(value);
    Console console;
    const char* argv[] = {"orvalis", "-1", "in.wav", "out.wav", "--r128-precision", value.c_str()};
    const ParseResult parsed = parse_command_line(6, argv, {}, console.stream());
    ASSERT_TRUE(parsed.exit_status.has_value());
    EXPECT_EQ(*parsed.exit_status, 1);
    const std::string text = console.text();
    EXPECT_EQ(text.rfind(banner + "\nError: --r128-precision: Invalid R128 precision value (" + shown +
                             ").\n       Try values like 0.1 (above 0)\n\nUsage:\n",
                         0),
              0u)
        << text;
  }
  // A negative value cannot be given (it would read as an option); a small
  // positive one is taken.
  Console console;
  const char* argv[] = {"orvalis", "in.wav", "out.wav", "--r128-precision", "0.01"};
  const ParseResult parsed = parse_command_line(5, argv, {}, console.stream());
  ASSERT_FALSE(parsed.exit_status.has_value()) << console.text();
  EXPECT_EQ(parsed.options.r128_precision_db, 0.01f);
}

// ---- The passes over files, with stand-in engines -----------------------------------

// Stands in for the engine: a fixed delay, the measuring mode's division by 128,
// 1 added to every sample in the normal mode (3) of a pass without normalisation,
// and in the further passes (mode 2) a gain: G^e / h for the gain G = r128_gain x
// h that the search found, so that e = 1 applies the whole gain (as the clipper
// will), e = 0.5 half of it in dB, and e = 0 none at all (as the chain does
// before the clipper exists).
struct R128Engine : FakeEngineBase {
  explicit R128Engine(double exponent) : gain_exponent(exponent), ring(kDelay, 0.0f) { delay_samples = kDelay; }
  void process_sample(float* sample, float /*rate*/, bool /*periodic_check*/, int /*channel*/) {
    float x = *sample;
    if (mode == 1) x /= 128.0f;
    if (mode == 3) x += 1.0f;  // the plain pass: shows which words were taken as samples
    if (mode == 2 && gain_exponent > 0.0) {
      x *= static_cast<float>(std::pow(settings.derived.r128_gain * headroom, gain_exponent) / headroom);
    }
    const float late = ring[position];
    ring[position] = x;
    position = (position + 1) % ring.size();
    *sample = late;
    if (modes.empty() || modes.back() != mode) modes.push_back(mode);
  }
  static constexpr int kDelay = 66;
  struct {
    struct {
      float r128_gain = 1.0f;
    } derived;
  } settings;
  double gain_exponent;
  float headroom = 0.7943282f;
  std::vector<float> ring;
  std::size_t position = 0;
  std::vector<int> modes;  // the modes the engine ran in, in order
};

struct DriverRun {
  int status = -1;
  std::string console;
  std::vector<std::string> lines;  // the "R128" lines
  std::vector<int> modes;
  Bytes output;
};

DriverRun run_driver(const ScopedTempFolder& folder, const Bytes& input, double gain_exponent, bool quiet = false,
                     const std::string& output_leaf = "out.wav", std::FILE* standard_input = stdin,
                     const std::string& input_leaf = "in.wav") {
  if (standard_input == stdin) write_file(folder.file(input_leaf), input);
  R128Engine engine(gain_exponent);
  ProgressState progress;
  Console console;
  auto meter = std::make_unique<LoudnessMeter>();
  const std::string input_name = standard_input == stdin ? folder.file(input_leaf) : "-";
  const PassOptions options{input_name, folder.file(output_leaf), static_cast<float>(kRate), quiet};
  DriverRun run;
  run.status = run_r128_passes_with(engine, options, R128Options{}, PassStreams{standard_input, stdout, console.stream()},
                                    progress, *meter);
  run.console = console.text();
  run.lines = r128_lines(run.console);
  run.modes = engine.modes;
  if (fs::is_regular_file(folder.file(output_leaf))) run.output = read_file(folder.file(output_leaf));
  return run;
}

struct DriverCase {
  const char* name;
  double input_lufs;
  double gain_exponent;
  std::vector<int> modes;
  std::vector<std::string> decisions;  // the lines after "R128 " of each decision
};

TEST(R128Passes, ReachTheTargetOverTheTemporaryFile) {
  const std::vector<DriverCase> cases = {
      // Stored 2 dB below the input: -14 needs 9 dB less, far below the loud limit.
      {"too loud", -12.0, 1.0, {1}, {"R128 output is too loud, needs to be reduced to"}},
      // 0.5 dB too loud after the headroom: processed once more with the gain.
      {"slightly too loud", -20.5, 1.0, {1, 2}, {"R128 output is too loud", "R128 target level reached"}},
      {"too soft", -30.0, 1.0, {1, 2}, {"R128 output is too soft", "R128 target level reached"}},
      // An engine that does not apply the gain (the current chain in mode 2): the
      // pass that gets no closer ends the processing, the final gain still fits.
      {"too soft, gain not applied",
       -30.0,
       0.0,
       {1, 2},
       {"R128 output is too soft", "R128 output is too soft", "R128 passes stopped after 2 passes"}},
      // Half the gain each time: closer every pass, bounded after four more.
      {"too soft, converging slowly",
       -33.0,
       0.5,
       {1, 2},
       {"R128 output is too soft", "R128 output is too soft", "R128 output is too soft", "R128 output is too soft",
        "R128 output is too soft", "R128 passes stopped after 5 passes"}},
  };
  for (const DriverCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempFolder folder;
    const Words input = sine_words(c.input_lufs, 3.0);
    const DriverRun run = run_driver(folder, wave_bytes(input), c.gain_exponent);
    ASSERT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(run.modes, c.modes);
    // The pass lines, then the decisions in order, then the final pass.
    std::vector<std::string> decisions;
    int passes = 0;
    for (const std::string& line : run.lines) {
      if (line.rfind("R128 pass ", 0) == 0) {
        EXPECT_EQ(line, "R128 pass " + std::to_string(++passes));
      } else if (line.rfind("R128: Using temporary file ", 0) != 0 && line.rfind("R128 final pass: ", 0) != 0) {
        decisions.push_back(line);
      }
    }
    ASSERT_EQ(decisions.size(), c.decisions.size()) << run.console;
    for (std::size_t i = 0; i < decisions.size(); ++i) EXPECT_EQ(decisions[i].rfind(c.decisions[i], 0), 0u) << decisions[i];
    EXPECT_EQ(run.lines.back(), "R128 final pass: Writing output to " + folder.file("out.wav"));

    const Words output = wave_samples(run.output);
    ASSERT_EQ(output.size(), input.size());
    // The meter reads 0.006 LU low and the reference weights 1 kHz 0.003 dB more
    // at 44.1 kHz; the rest is the 16-bit rounding of a steady tone.
    EXPECT_NEAR(reference_loudness(output, kRate), -23.0, 0.03);
    EXPECT_EQ(leftovers(folder, {"in.wav", "out.wav"}), std::vector<std::string>{});
  }
}

TEST(R128Passes, CarryTheHeaderAndTheChunksAroundTheSamplesToTheOutput) {
  ScopedTempFolder folder;
  Bytes list_before = "LIST";
  append_u32(list_before, 5);
  list_before += Bytes("abcde\0", 6);  // odd size with its pad byte
  Bytes list_after = "LIST";
  append_u32(list_after, 8);
  list_after += "trailing";
  const Words input = sine_words(-30.0, 2.0);
  const Bytes file = wave_bytes(input, list_before, list_after);
  const DriverRun run = run_driver(folder, file, 1.0);
  ASSERT_EQ(run.status, 0) << run.console;
  ASSERT_EQ(run.output.size(), file.size());
  const auto [begin, bytes] = data_chunk(file);
  EXPECT_EQ(run.output.substr(0, begin), file.substr(0, begin));
  EXPECT_EQ(run.output.substr(begin + bytes), file.substr(begin + bytes));
  EXPECT_NE(run.output.substr(begin, bytes), file.substr(begin, bytes));
  EXPECT_FALSE(contains(run.console, "Unexpected end of file")) << run.console;
}

TEST(R128Passes, RawAndPipedInputsKeepTheirLength) {
  ScopedTempFolder folder;
  // An odd number of samples: the last left sample has no partner.
  Words input = sine_words(-30.0, 2.0);
  input.push_back(1234);
  const DriverRun raw = run_driver(folder, words_to_bytes(input), 1.0, false, "out.raw", stdin, "in.raw");
  ASSERT_EQ(raw.status, 0) << raw.console;
  EXPECT_EQ(bytes_to_words(raw.output).size(), input.size());
  EXPECT_FALSE(contains(raw.console, "Unexpected end of file")) << raw.console;
  EXPECT_NEAR(reference_loudness(bytes_to_words(raw.output), kRate), -23.0, 0.03);

  // Standard input has no count in the first pass; later passes read the
  // temporary file, whose length they know.
  std::FILE* piped = std::tmpfile();
  const Bytes wave = wave_bytes(input);
  std::fwrite(wave.data(), 1, wave.size(), piped);
  std::rewind(piped);
  const DriverRun from_stdin = run_driver(folder, {}, 1.0, true, "piped.wav", piped);
  std::fclose(piped);
  ASSERT_EQ(from_stdin.status, 0) << from_stdin.console;
  EXPECT_EQ(wave_samples(from_stdin.output).size(), input.size());
  EXPECT_FALSE(contains(from_stdin.console, "Unexpected end of file")) << from_stdin.console;
}

TEST(R128Passes, SilenceIsWrittenAtUnityGain) {
  ScopedTempFolder folder;
  const Words input(2 * kRate, 0);
  const DriverRun run = run_driver(folder, wave_bytes(input), 1.0);
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(run.modes, std::vector<int>{1});
  EXPECT_TRUE(contains(run.console, "R128 no programme above the -70 LUFS gate (silence), writing output unchanged...\n\n"));
  EXPECT_EQ(wave_samples(run.output), input);
}

// A programme below the -70 LUFS gate counts as silence, and its output is what
// the processing gave, not the stored samples with their headroom.
TEST(R128Passes, ProgrammeBelowTheGateIsWrittenUnchanged) {
  ScopedTempFolder folder;
  const Words input = sine_words(-75.0, 2.0);
  ASSERT_GT(peak_of(input), 4.0);
  const DriverRun run = run_driver(folder, wave_bytes(input), 1.0);
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(run.modes, std::vector<int>{1});
  EXPECT_TRUE(contains(run.console, "writing output unchanged")) << run.console;
  EXPECT_EQ(wave_samples(run.output), input);
}

// A WAVE from a pipe whose "data" size is wrong or a placeholder, with a LIST
// chunk after the samples. The normalisation passes must take the samples that
// a plain pass takes, and carry the same trailing bytes: a stated size short of
// the stream leaves the rest as trailing bytes; a larger size or a placeholder
// (0, 0xFFFFFFFF) runs to the end of the stream, which cannot tell samples from
// a chunk after them.
TEST(R128Passes, PipedInputsTakeTheSamplesOfAPlainPass) {
  const Words samples = sine_words(-30.0, 2.0);
  Bytes list = "LIST";
  append_u32(list, 12);
  list += "trailing tag";
  const std::size_t to_the_end = samples.size() + list.size() / 2;
  // The output file's "data" size is made true to the words taken where the
  // stated size was not theirs (a stated 0 stays); the RIFF size, true to the
  // stream's length here, stays.
  struct Case {
    const char* name;
    std::uint32_t stated_bytes;
    std::size_t taken_words;
    bool size_made_true;
  };
  const std::vector<Case> cases = {
      {"stated size right", static_cast<std::uint32_t>(2 * samples.size()), samples.size(), false},
      {"stated size smaller", static_cast<std::uint32_t>(2 * (samples.size() - 3001)), samples.size() - 3001, false},
      {"stated size larger", static_cast<std::uint32_t>(2 * samples.size() + 4000), to_the_end, true},
      {"placeholder 0", 0u, to_the_end, false},
      {"placeholder 0xFFFFFFFF", 0xFFFFFFFFu, to_the_end, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes input = wave_bytes(samples, {}, list);
    const std::size_t samples_at = data_chunk(input).first;
    std::memcpy(input.data() + samples_at - 4, &c.stated_bytes, 4);
    const std::size_t trailing_at = samples_at + 2 * c.taken_words;
    Bytes header = input.substr(0, samples_at);
    if (c.size_made_true) {
      const std::uint32_t taken_bytes = static_cast<std::uint32_t>(2 * c.taken_words);
      std::memcpy(header.data() + samples_at - 4, &taken_bytes, 4);
    }
    ScopedTempFolder folder;

    // The plain pass adds 1 to every sample it takes.
    Bytes plain;
    {
      test::PipeFeeder feeder(input);
      R128Engine engine(1.0);
      ProgressState progress;
      Console console;
      const PassOptions options{"-", folder.file("plain.wav"), static_cast<float>(kRate), true};
      ASSERT_EQ(run_audio_pass_with(engine, options, PassStreams{feeder.stream(), stdout, console.stream()}, progress), 0);
      EXPECT_EQ(console.text(), "");
      plain = read_file(folder.file("plain.wav"));
    }
    ASSERT_EQ(plain.size(), input.size());
    EXPECT_EQ(plain.substr(0, samples_at), header);
    EXPECT_EQ(bytes_to_words(plain.substr(samples_at, 2 * c.taken_words)),
              [&] {
                Words plus_one = bytes_to_words(input.substr(samples_at, 2 * c.taken_words));
                for (std::int16_t& w : plus_one) ++w;
                return plus_one;
              }());
    EXPECT_EQ(plain.substr(trailing_at), input.substr(trailing_at));

    test::PipeFeeder feeder(input);
    const DriverRun r128 = run_driver(folder, {}, 1.0, true, "r128.wav", feeder.stream());
    ASSERT_EQ(r128.status, 0) << r128.console;
    EXPECT_FALSE(contains(r128.console, "Unexpected end of file")) << r128.console;
    ASSERT_EQ(r128.output.size(), input.size());
    EXPECT_EQ(r128.output.substr(0, samples_at), header);
    EXPECT_EQ(r128.output.substr(trailing_at), input.substr(trailing_at));
    // The programme itself is normalised. The words of a LIST chunk taken as
    // samples are far louder than the tone: as part of the output they keep the
    // true-peak ceiling, which then holds the whole output below the target.
    const Words programme = bytes_to_words(r128.output.substr(samples_at, 2 * std::min(c.taken_words, samples.size())));
    EXPECT_LT(peak_of(programme), 32767.0);
    if (c.taken_words <= samples.size()) {
      EXPECT_NEAR(reference_loudness(programme, kRate), -23.0, 0.3);
    }
    EXPECT_LE(reference_true_peak_db(bytes_to_words(r128.output.substr(samples_at, 2 * c.taken_words)), kRate), -0.9);
  }
}

TEST(R128Passes, QuietSilencesTheDecisionsToo) {
  ScopedTempFolder folder;
  // Stored 2 dB down at -14 LUFS: 9 dB too loud, and too soft: both decide.
  for (const double lufs : {-12.0, -30.0}) {
    SCOPED_TRACE(lufs);
    const DriverRun run = run_driver(folder, wave_bytes(sine_words(lufs, 2.0)), 1.0, true);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.console, "");
  }
}

TEST(R128Passes, FailuresEndWithTheirStatusAndLeaveNoTemporaryFile) {
  ScopedTempFolder folder;
  // An output that cannot be written ends the run before the first pass.
  fs::create_directory(folder.file("folder.wav"));
  for (const auto& [leaf, reason] : std::vector<std::pair<std::string, std::string>>{
           {"missing/out.wav", "No such file or directory"}, {"folder.wav", "Is a directory"}}) {
    SCOPED_TRACE(leaf);
    const DriverRun run = run_driver(folder, wave_bytes(sine_words(-12.0, 1.0)), 1.0, false, leaf);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.console, "Error writing file " + folder.file(leaf) + ": " + reason + "\n")) << run.console;
    EXPECT_EQ(run.modes, std::vector<int>{});
    EXPECT_FALSE(contains(run.console, "R128 pass")) << run.console;
    EXPECT_FALSE(contains(run.console, "Determining delay")) << run.console;
  }
  fs::remove(folder.file("folder.wav"));
  // A run that fails before the final pass leaves no output it created; one
  // that was there keeps what it held.
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    if (existing) write_file(folder.file("out.wav"), "old");
    const DriverRun run = run_driver(folder, Bytes("RIFF\x10\0\0\0WAV", 11), 1.0, true);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(fs::exists(folder.file("out.wav")), existing);
    if (existing) {
      EXPECT_EQ(read_file(folder.file("out.wav")), "old");
    }
    fs::remove(folder.file("out.wav"));
  }
  {
    R128Engine engine(1.0);
    ProgressState progress;
    Console console;
    auto meter = std::make_unique<LoudnessMeter>();
    const PassOptions options{folder.file("absent.wav"), folder.file("out.wav"), static_cast<float>(kRate), true};
    EXPECT_EQ(run_r128_passes_with(engine, options, R128Options{}, PassStreams{stdin, stdout, console.stream()},
                                   progress, *meter),
              1);
    EXPECT_EQ(console.text(), "Error reading file " + folder.file("absent.wav") + ": No such file or directory\n");
  }
  EXPECT_EQ(leftovers(folder, {"in.wav"}), std::vector<std::string>{});
}

// Raises the stop flag as the measuring pass flushes the engine's delay, after
// its last sample: the signal comes between that pass and the final one.
struct StopAfterTheInputEngine : R128Engine {
  StopAfterTheInputEngine(std::int64_t input_samples, volatile std::sig_atomic_t* flag)
      : R128Engine(1.0), stop_at(65536 + input_samples + 1), stop_flag(flag) {}
  void process_sample(float* sample, float rate, bool periodic_check, int channel) {
    R128Engine::process_sample(sample, rate, periodic_check, channel);
    if (++calls == stop_at) *stop_flag = SIGTERM;
  }
  std::int64_t stop_at;
  std::int64_t calls = 0;
  volatile std::sig_atomic_t* stop_flag;
};

// A stop before the final pass's first sample leaves the output as it was (an
// existing file keeps its content, one the run made is gone) and says that no
// output was written, not that it holds 0 seconds.
TEST(R128Passes, AStopBeforeTheFinalPassesFirstSampleLeavesTheOutputAsItWas) {
  // Too loud: measured once, then the final pass.
  const Words input = sine_words(-12.0, 1.0);
  const std::string old_output = "an older output";
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "existing output" : "no output before");
    ScopedTempFolder folder;
    write_file(folder.file("in.wav"), wave_bytes(input));
    if (existing) write_file(folder.file("out.wav"), old_output);
    volatile std::sig_atomic_t stop_flag = 0;
    StopAfterTheInputEngine engine(static_cast<std::int64_t>(input.size()), &stop_flag);
    ProgressState progress;
    Console console;
    auto meter = std::make_unique<LoudnessMeter>();
    PassOptions options{folder.file("in.wav"), folder.file("out.wav"), static_cast<float>(kRate), true};
    options.stop_signal = &stop_flag;
    const int status = run_r128_passes_with(engine, options, R128Options{},
                                            PassStreams{stdin, stdout, console.stream()}, progress, *meter);
    EXPECT_EQ(status, 143);
    EXPECT_EQ(engine.modes, std::vector<int>{1});
    EXPECT_EQ(console.text(), "Interrupted by SIGTERM in R128 pass 2: no output was written\n");
    if (existing) {
      EXPECT_EQ(read_file(folder.file("out.wav")), old_output);
    } else {
      EXPECT_FALSE(fs::exists(folder.file("out.wav")));
    }
    EXPECT_EQ(leftovers(folder, {"in.wav", "out.wav"}), std::vector<std::string>{});
  }
}

// ---- Whole runs of the program ----------------------------------------------------

struct ProgramRun {
  int exit_status = -1;
  std::string err;
};

// Runs the built program in `folder` with TMPDIR pointing there. HOME points
// there too, with an empty default settings file: the run uses the engine's
// defaults whatever the user's own settings file holds, and says nothing
// about a missing one.
ProgramRun run_program(const ScopedTempFolder& folder, const std::vector<std::string>& arguments) {
  ProgramStreams streams;
  streams.standard_error = folder.file("captured_stderr");
  write_file(folder.file("dsp_orvalis.ini"), "");
  ProgramRun result;
  result.exit_status = run_built_program(
      arguments, folder.path(), {{"TMPDIR", folder.path()}, {"HOME", folder.path()}, {"USERPROFILE", std::nullopt}},
      streams);
  result.err = read_file(streams.standard_error);
  fs::remove(streams.standard_error);
  fs::remove(folder.file("dsp_orvalis.ini"));
  return result;
}

struct ProgramCase {
  const char* name;
  double input_lufs;
  std::vector<std::string> options;
  double target_lufs;
};

TEST(R128Program, ProgrammesTooLoudAndTooSoftEndAtTheTarget) {
  const std::vector<ProgramCase> cases = {
      {"too loud", -13.0, {}, -23.0},
      {"too soft", -30.0, {}, -23.0},
      {"own target", -30.0, {"--r128-target", "18"}, -18.0},
      {"own target, loud", -11.0, {"--r128-target", "16"}, -16.0},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempFolder folder;
    const Words input = programme_words(c.input_lufs, 6.0, kRate);
    ASSERT_LT(peak_of(input), 32767.0);
    ASSERT_NEAR(reference_loudness(input, kRate), c.input_lufs, 0.01);
    write_file(folder.file("in.wav"), wave_bytes(input));
    std::vector<std::string> arguments = {"in.wav", "out.wav", "-1"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ProgramRun run = run_program(folder, arguments);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "; level reduced to 79.4% for TruePeak\n")) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - 6), "Done.\n");
    const Words output = wave_samples(read_file(folder.file("out.wav")));
    ASSERT_EQ(output.size(), input.size());
    EXPECT_LT(peak_of(output), 32767.0);  // nothing clipped on the way
    EXPECT_NEAR(reference_loudness(output, kRate), c.target_lufs, 0.15);
    EXPECT_EQ(leftovers(folder, {"in.wav", "out.wav"}), std::vector<std::string>{});
  }
}

// A soft programme with loud peaks (hits at nearly full scale): the gain that
// brings it to the target would push the peaks far past full scale, so the
// further pass applies it with hard limiting, and the output meets both the
// target and the true-peak ceiling (-1 dBTP by default).
TEST(R128Program, FurtherPassesMeetTheTargetAndTheTruePeakCeiling) {
  ScopedTempFolder folder;
  Words input = programme_words(-33.0, 8.0, kRate);
  // Short hits once a second: 2 ms bursts of 2.5 kHz, nearly full scale.
  const std::size_t burst = static_cast<std::size_t>(0.002 * kRate);
  for (std::size_t frame = 1000; frame + burst < input.size() / 2; frame += kRate) {
    for (std::size_t k = 0; k < burst; ++k) {
      const double envelope = std::sin(std::numbers::pi * static_cast<double>(k) / static_cast<double>(burst));
      const double x = 31000.0 * envelope * std::sin(2.0 * std::numbers::pi * 2500.0 * static_cast<double>(k) / kRate);
      input[2 * (frame + k)] = to_word(x);
      input[2 * (frame + k) + 1] = to_word(-0.9 * x);
    }
  }
  const double input_lufs = reference_loudness(input, kRate);
  ASSERT_LT(input_lufs, -25.5);  // needs more than 2.5 dB: the hits would pass full scale
  ASSERT_GT(reference_true_peak_db(input, kRate), -0.6);
  write_file(folder.file("in.wav"), wave_bytes(input));
  const ProgramRun run = run_program(folder, {"in.wav", "out.wav", "-1"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(contains(run.err, "\nR128 pass 2\n")) << run.err;
  const Words output = wave_samples(read_file(folder.file("out.wav")));
  ASSERT_EQ(output.size(), input.size());
  EXPECT_NEAR(reference_loudness(output, kRate), -23.0, 0.2) << run.err;
  EXPECT_LE(reference_true_peak_db(output, kRate), -1.0) << run.err;
}

// Hot, clipped music: a bed of partials, bass and noise, with a drum hit of
// two high tones and noise on every beat, driven past full scale and clipped
// there; about -9.4 LUFS. Its samples stop at full scale; the points between
// them (the true peak) reach about +2.7 dBTP.
Words hot_clipped_words(double seconds) {
  const int frames = static_cast<int>(seconds * kRate);
  Words words(2 * static_cast<std::size_t>(frames));
  const double notes[] = {220.0, 261.63, 329.63, 392.0, 293.66, 440.0, 349.23, 246.94};
  std::uint32_t noise_state = 7;
  double melody_phase = 0.0;
  double bass_phase = 0.0;
  for (int n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / kRate;
    melody_phase += 2.0 * std::numbers::pi * notes[static_cast<int>(t * 2.0) % 8] / kRate;
    const double melody = std::sin(melody_phase) + 0.5 * std::sin(2.0 * melody_phase) + 0.3 * std::sin(3.0 * melody_phase);
    bass_phase += 2.0 * std::numbers::pi * (static_cast<int>(t) % 2 ? 55.0 : 82.41) / kRate;
    noise_state = noise_state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(noise_state >> 8) / 16777216.0 - 0.5;
    const double tones = std::sin(2.0 * std::numbers::pi * 3000.0 * t) +
                         0.7 * std::sin(2.0 * std::numbers::pi * 7100.0 * t + 1.0);
    const double hit = 6.2 * std::exp(-175.0 * std::fmod(t, 0.25)) * (tones + noise);
    for (int c = 0; c < 2; ++c) {
      const double bed = 0.05 * tones + 0.5 * melody + 0.6 * std::sin(bass_phase) + 0.4 * noise * (c ? 1.0 : -1.0);
      const double x = std::clamp(0.3 * (bed + hit * (c ? 1.0 : 0.9)), -1.0, 1.0);
      words[2 * static_cast<std::size_t>(n) + c] = to_word(32767.0 * x);
    }
  }
  return words;
}

// Hot music normalised to a moderate and to a loud target reaches both under
// the true-peak ceiling asked for (-1 dBTP), as the independent meter reads
// them: the further passes limit the true peak, so the ceiling costs no
// loudness. Any line that speaks of writing the output comes right before the
// final pass.
TEST(R128Program, HotClippedProgrammeReachesTheTargetUnderTheTruePeakCeiling) {
  ScopedTempFolder folder;
  const Words input = hot_clipped_words(4.0);
  ASSERT_NEAR(reference_loudness(input, kRate), -9.4, 0.2);
  ASSERT_NEAR(reference_true_peak_db(input, kRate), 2.7, 0.2);
  write_file(folder.file("in.wav"), wave_bytes(input));
  for (const char* target : {"12", "10"}) {
    SCOPED_TRACE(target);
    const ProgramRun run =
        run_program(folder, {"in.wav", "out.wav", "-1", "--r128-target", target, "--r128-true-peak", "1"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const Words output = wave_samples(read_file(folder.file("out.wav")));
    ASSERT_EQ(output.size(), input.size());
    EXPECT_LE(reference_true_peak_db(output, kRate), -1.0) << run.err;
    EXPECT_NEAR(reference_loudness(output, kRate), -std::stod(target), 0.25) << run.err;
    const std::vector<std::string> lines = r128_lines(run.err);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!contains(lines[i], "writing output")) continue;
      ASSERT_LT(i + 1, lines.size());
      EXPECT_EQ(lines[i + 1].rfind("R128 final pass: ", 0), 0u) << run.err;
    }
  }
}

TEST(R128Program, OptionsShapeThePasses) {
  ScopedTempFolder folder;
  // 1.5 dB too loud once stored: below the default loud limit (1 dB under the
  // true peak) the final pass turns it down at once.
  const Words input = programme_words(-19.5, 4.0, kRate);
  ASSERT_LT(peak_of(input), 32767.0);
  ASSERT_NEAR(reference_loudness(input, kRate), -19.5, 0.01);
  write_file(folder.file("in.wav"), wave_bytes(input));
  const ProgramRun plain = run_program(folder, {"in.wav", "out.wav", "-1"});
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_EQ(r128_lines(plain.err).size(), 4u) << plain.err;  // file, pass 1, decision, final

  // A true peak of -3 dB keeps 4 dB of headroom, and the same input stored 4 dB
  // down is now too soft: processed once more.
  const ProgramRun peak = run_program(folder, {"in.wav", "out.wav", "-1", "--r128-true-peak", "3"});
  ASSERT_EQ(peak.exit_status, 0) << peak.err;
  EXPECT_TRUE(contains(peak.err, "; level reduced to 63.1% for TruePeak\n")) << peak.err;
  EXPECT_TRUE(contains(peak.err, "\nR128 pass 2\n")) << peak.err;
  EXPECT_NEAR(reference_loudness(wave_samples(read_file(folder.file("out.wav"))), kRate), -23.0, 0.15);

  // A precision of 3 dB takes the 1.5 dB as reached.
  const ProgramRun coarse = run_program(folder, {"in.wav", "out.wav", "-1", "--r128-precision", "3"});
  ASSERT_EQ(coarse.exit_status, 0) << coarse.err;
  EXPECT_TRUE(contains(coarse.err, "R128 target level reached, writing output...\n\n")) << coarse.err;
  EXPECT_NEAR(reference_loudness(wave_samples(read_file(folder.file("out.wav"))), kRate), -23.0, 0.15);

  // Quiet: nothing at all, the decisions included.
  const ProgramRun quiet = run_program(folder, {"-q", "in.wav", "out.wav", "-1"});
  ASSERT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.err, "");

  // An output that cannot be written (a folder that does not exist, a
  // folder) fails before the first pass, as a write error, and nothing is left.
  fs::create_directory(folder.file("folder.wav"));
  for (const char* output : {"missing/out.wav", "folder.wav"}) {
    SCOPED_TRACE(output);
    const ProgramRun failed = run_program(folder, {"in.wav", output, "-1"});
    EXPECT_EQ(failed.exit_status, 2);
    EXPECT_TRUE(contains(failed.err, std::string("Error writing file ") + output + ": ")) << failed.err;
    EXPECT_FALSE(contains(failed.err, "R128 pass")) << failed.err;
    EXPECT_FALSE(contains(failed.err, "Determining delay")) << failed.err;
    EXPECT_FALSE(contains(failed.err, "Done.")) << failed.err;
    EXPECT_EQ(leftovers(folder, {"in.wav", "out.wav", "folder.wav"}), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace orvalis
