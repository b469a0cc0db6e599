/*
 * Runs the sample loop over fake engines and temporary streams and checks the words, engine calls,
 * meter readings and console text that result. The usual path goes from test_words into a stream,
 * through a PcmReader, the engine and a PcmWriter inside run_words, and comes back as a LoopRun.
 * The two-pass test and the failing-write test connect the same pieces by hand. DelayEngine
 * records its calls in order, so a test can tell the delay measurement at the front from the input
 * and from the zeros that push out the delayed tail. A writer has to be flushed before its stream
 * is read back, because it may still hold words.
 */
#include "frontend/sample_loop.h"
#include "frontend/fake_engine_base.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "output/level_meters.h"
#include "frontend/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using test::Console;

struct Call {
  float sample;
  bool periodic_check;
  int channel;
};

// Returns each sample `delay` calls late (zeros at first) and records every call.
struct DelayEngine : FakeEngineBase {
  // The ring has at least one slot even for a delay of 0, so the modulo in process_sample never
  // divides by zero.
  explicit DelayEngine(int delay) : ring(static_cast<std::size_t>(std::max(delay, 1)), 0.0f) { delay_samples = delay; }
  void process_sample(float* sample, float /*rate*/, bool periodic_check, int channel) {
    // Recorded before the sample is overwritten below, so the log holds what the loop passed in,
    // not what the engine gave back.
    calls.push_back({*sample, periodic_check, channel});
    if (delay_samples == 0) return;
    // The slot about to be overwritten holds the sample from ring.size() calls ago. With a delay
    // of 6, the seventh call returns the first call's sample and the first six return the initial
    // zeros.
    const float late = ring[position];
    ring[position] = *sample;
    position = (position + 1) % ring.size();
    *sample = late;
  }
  std::vector<float> ring;
  std::size_t position = 0;
  std::vector<Call> calls;
};

// The measuring mode's engine: returns its output divided by 128.
struct QuietEngine : FakeEngineBase {
  // Mode 1 is the one for which engine_output_scale gives 128, the inverse of the division below.
  // Dividing by a power of two leaves 16-bit values exact in a float, so the round trip can be
  // compared for equality.
  QuietEngine() { mode = 1; }
  void process_sample(float* sample, float /*rate*/, bool /*periodic_check*/, int /*channel*/) { *sample /= 128.0f; }
};

// Stands in for a loudness meter: the loop takes its meter as a template argument, so a matching
// add_sample is enough and no base class is needed. The three vectors grow together, one entry per
// call.
struct RecordingMeter {
  void add_sample(int rate_hz, float sample, int channel) {
    rates.push_back(rate_hz);
    samples.push_back(sample);
    channels.push_back(channel);
  }
  std::vector<int> rates;
  std::vector<float> samples;
  std::vector<int> channels;
};

// Returns a temporary stream positioned at its start, ready for a reader; the caller closes it.
// Empty input skips the write, since an empty vector's data() may be null.
std::FILE* stream_with(const void* data, std::size_t bytes) {
  std::FILE* stream = std::tmpfile();
  if (bytes > 0) std::fwrite(data, 1, bytes, stream);
  std::rewind(stream);
  return stream;
}

template <typename T>
std::vector<T> read_all(std::FILE* stream) {
  // The stream was last written to, and C requires a repositioning between writing and reading.
  // This also leaves the position at the end afterwards, so a caller that reads the stream again
  // must rewind it.
  std::rewind(stream);
  std::vector<T> values;
  T value{};
  while (std::fread(&value, sizeof value, 1, stream) == 1) values.push_back(value);
  return values;
}

// Repeatable pseudo-random words: the 32-bit state wraps on overflow and its upper half becomes
// the word. The first state is 87628868, which gives the word 1337 when count is 1.
std::vector<std::int16_t> test_words(int count) {
  std::vector<std::int16_t> words;
  std::uint32_t state = 12345;
  for (int i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    words.push_back(static_cast<std::int16_t>(state >> 16));
  }
  // Both ends of the 16-bit range are put in, so a clipping or rounding slip at the limits shows
  // up in the comparisons. Two words get only the minimum, and a single word stays as generated.
  if (count > 1) words[0] = -32768;
  if (count > 2) words[1] = 32767;
  return words;
}

struct LoopRun {
  SampleLoopResult result;
  std::vector<std::int16_t> output;
  std::string console;
};

// One complete pass from words to words. The progress state and the meter belong to the caller, so
// a test can prepare the pacing beforehand and inspect both afterwards.
template <typename EngineT, typename MeterT>
LoopRun run_words(EngineT& engine, const std::vector<std::int16_t>& input, const SampleLoopSettings& settings,
                  ProgressState& progress, MeterT& meter) {
  std::FILE* in = stream_with(input.data(), input.size() * sizeof(std::int16_t));
  std::FILE* out = std::tmpfile();
  PcmReader reader;
  PcmWriter writer;
  reader.reset(in);
  writer.reset(out);
  Console console;
  LoopRun run;
  run.result = run_sample_loop(engine, reader, writer, settings, progress, console.stream(), meter);
  // Must come before read_all, which sees only what has reached the stream.
  EXPECT_TRUE(writer.flush_sample_words());
  run.output = read_all<std::int16_t>(out);
  run.console = console.text();
  std::fclose(in);
  std::fclose(out);
  return run;
}

template <typename EngineT>
LoopRun run_words(EngineT& engine, const std::vector<std::int16_t>& input, const SampleLoopSettings& settings) {
  ProgressState progress;
  NoLoudnessMeter meter;
  return run_words(engine, input, settings, progress, meter);
}

// The count is in single samples over both channels, not in stereo frames, so it equals the number
// of words in the input.
SampleLoopSettings counted(std::int64_t count, bool quiet = true) {
  SampleLoopSettings settings;
  settings.quiet = quiet;
  settings.count_samples = count;
  return settings;
}

// Engine calls the loop makes to measure the delay before it passes on any input. The number is
// even, so the input still starts on channel 0, and the call for input word c has index
// kMeasuringCalls + c.
constexpr std::size_t kMeasuringCalls = 65536;

TEST(SampleLoop, OutputEqualsInputForLengthsAroundTheDelay) {
  for (int delay : {0, 1, 6, 7, 4100}) {
    // Lengths on both sides of the delay cover input that ends before the first delayed sample
    // emerges. A delay of 0 makes delay - 1 negative, which is skipped below.
    std::vector<int> lengths = {0, 1, 2, 3, delay - 1, delay, delay + 1, 2 * delay + 1, 9001};
    for (int length : lengths) {
      if (length < 0) continue;
      SCOPED_TRACE("delay " + std::to_string(delay) + ", length " + std::to_string(length));
      DelayEngine engine(delay);
      const std::vector<std::int16_t> input = test_words(length);
      const LoopRun run = run_words(engine, input, counted(length));
      EXPECT_EQ(run.output, input);
      EXPECT_EQ(run.result.samples_written, length);
      EXPECT_EQ(run.result.samples_read, length);
      EXPECT_EQ(run.result.delay_samples, delay);
      EXPECT_EQ(run.console, "");

      // The engine always sees left and right in turn and is left after a right
      // sample: an odd total gets one more call on channel 1.
      const std::size_t run_calls = static_cast<std::size_t>(std::max(length, delay) + std::min(length, delay));
      // The larger plus the smaller is simply length + delay: the input plus the zeros that push
      // out its tail. For delay 7 and length 2 that is 9, and the odd total gets one filler call,
      // making 10.
      EXPECT_EQ(engine.calls.size(), kMeasuringCalls + run_calls + (run_calls & 1));
      for (std::size_t i = 0; i < engine.calls.size(); ++i) {
        if (engine.calls[i].channel != static_cast<int>(i & 1)) {
          ADD_FAILURE() << "call " << i << " on channel " << engine.calls[i].channel;
          // One report is enough; after a single slip in the alternation the remaining calls would
          // probably fail too.
          break;
        }
      }
    }
  }
}

TEST(SampleLoop, DelayMeasurementAndPeriodicChecks) {
  DelayEngine engine(6);
  const std::vector<std::int16_t> input = test_words(5001);
  run_words(engine, input, counted(5001));
  // 5001 input samples and 6 zeros make 5007, so one filler call completes the last stereo pair.
  ASSERT_EQ(engine.calls.size(), kMeasuringCalls + 5001 + 6 + 1);
  EXPECT_TRUE(engine.calls[0].periodic_check);
  for (std::size_t i = 0; i < kMeasuringCalls; ++i) {
    ASSERT_EQ(engine.calls[i].sample, 0.0f) << i;
    if (i > 0) {
      ASSERT_FALSE(engine.calls[i].periodic_check) << i;
    }
  }
  for (std::size_t c = 0; c < 5001; ++c) {
    const Call& call = engine.calls[kMeasuringCalls + c];
    // The engine gets the word's value as a float, not scaled to a range of one.
    ASSERT_EQ(call.sample, static_cast<float>(input[c])) << c;
    // For 5001 samples the checks fall at 0, 2048 and 4096, counted from the first input sample
    // and not from the start of the measurement.
    ASSERT_EQ(call.periodic_check, c % 2048 == 0) << c;
  }
  // The last seven calls, six for the delay and one filler, carry silence and no check.
  for (std::size_t i = kMeasuringCalls + 5001; i < engine.calls.size(); ++i) {
    EXPECT_EQ(engine.calls[i].sample, 0.0f);
    EXPECT_FALSE(engine.calls[i].periodic_check);
  }
}

// The work between blocks runs once per periodic check, right before the
// engine call that carries the check, and never in the delay measurement.
TEST(SampleLoop, BlockGapRunsBeforeEveryPeriodicCheck) {
  struct CallCounts final : BlockGap {
    explicit CallCounts(const DelayEngine& engine) : engine(engine) {}
    // The number of calls made so far is also the index of the next call, so these entries can be
    // compared directly with the positions of the periodic checks.
    void between_blocks() override { calls_before.push_back(engine.calls.size()); }
    const DelayEngine& engine;
    std::vector<std::size_t> calls_before;
  };
  DelayEngine engine(6);
  CallCounts gap(engine);
  SampleLoopSettings settings = counted(5001);
  settings.block_gap = &gap;
  run_words(engine, test_words(5001), settings);
  EXPECT_EQ(gap.calls_before, (std::vector<std::size_t>{kMeasuringCalls, kMeasuringCalls + 2048,
                                                         kMeasuringCalls + 4096}));
}

std::string repeated(char character, int length) { return std::string(static_cast<std::size_t>(length), character); }

TEST(SampleLoop, ConsoleMessagesAndQuiet) {
  // The notice is 20 characters long; it is wiped by stepping back over it, writing blanks and
  // stepping back again, so that the delay line starts in the same column.
  const std::string delay_prefix = "Determining delay..." + repeated('\b', 20) + repeated(' ', 20) + repeated('\b', 20);
  const std::string columns = " bnd1 bnd2 bnd3 bnd4 bnd5 bnd6 bnd7 bnd8 bnd9 bnd0 input   output\n";
  const std::string line_end = repeated(' ', 77) + repeated('\b', 77);
  struct Case {
    const char* name;
    float reported_headroom;
    std::string delay_line;
  };
  const std::vector<Case> cases = {
      {"normal", 0.0f, "DELAY: 6 samples (3 stereo samples)\n"},
      {"first_loudness_pass", 0.7943282f, "DELAY: 6 samples (3 stereo samples); level reduced to 79.4% for TruePeak\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DelayEngine engine(6);
    SampleLoopSettings settings = counted(3000, false);
    settings.reported_headroom = c.reported_headroom;
    const LoopRun run = run_words(engine, test_words(3000), settings);
    // The 5K is the file size: 3000 samples of 2 bytes are 6000 bytes, and 6000 / 1024 rounds down
    // to 5.
    const std::string head = delay_prefix + c.delay_line + "         5K" + columns;
    // Guards the substr calls below, whose unsigned lengths would wrap around on a shorter text.
    ASSERT_GE(run.console.size(), head.size() + line_end.size());
    EXPECT_EQ(run.console.substr(0, head.size()), head);
    EXPECT_EQ(run.console.substr(run.console.size() - line_end.size()), line_end);
    // Only the closing progress line lies between them (3,000 samples, 5 KiB).
    const std::string middle = run.console.substr(head.size(), run.console.size() - head.size() - line_end.size());
    EXPECT_EQ(middle.substr(0, 11), "         5K");
    EXPECT_EQ(std::count(middle.begin(), middle.end(), '\r'), 1);
    EXPECT_EQ(middle.back(), '\r');
  }
  DelayEngine engine(6);
  EXPECT_EQ(run_words(engine, test_words(20000), counted(20000, true)).console, "");
}

TEST(SampleLoop, ShortInputIsReportedEvenWhenQuietAndKeepsItsLength) {
  const std::vector<std::int16_t> input = test_words(61);
  for (bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    DelayEngine engine(6);
    // The settings promise 100 samples while the stream holds 61, so the loop has to notice the
    // end by itself and still push out the six delayed samples.
    const LoopRun run = run_words(engine, input, counted(100, quiet));
    EXPECT_EQ(run.output, input);
    EXPECT_EQ(run.result.samples_read, 61);
    EXPECT_NE(run.console.find("Unexpected end of file encountered, c=61\n"), std::string::npos) << run.console;
  }
  // Without a count (standard input) the end of the data is the normal end.
  DelayEngine engine(6);
  SampleLoopSettings uncounted = counted(0);
  // With this off, the count of 0 must not be taken as an empty input.
  uncounted.has_count = false;
  const LoopRun run = run_words(engine, input, uncounted);
  EXPECT_EQ(run.output, input);
  EXPECT_EQ(run.console, "");
}

// The byte counts ("%10lldK") of the progress lines in a console text, in order.
std::vector<long long> progress_kib(const std::string& console) {
  std::vector<long long> kib;
  std::size_t start = console.find("output\n");
  if (start == std::string::npos) return kib;
  // Skips the 7 characters of the match, so that start is at the first progress line. Without the
  // column heading, as in a quiet run, the list stays empty.
  start += 7;
  for (std::size_t end = console.find('\r', start); end != std::string::npos; end = console.find('\r', start)) {
    // The size field is 10 wide and padded on the left; stoll skips the blanks. Text after the
    // last carriage return, such as the closing blanks, is ignored.
    kib.push_back(std::stoll(console.substr(start, 10)));
    start = end + 1;
  }
  return kib;
}

// A clock that advances one refresh interval per reading, so that each periodic
// check of the loop (one per 4,096 samples) sees one interval pass.
std::int64_t clock_readings = 0;
// The counter is shared by the tests and never reset, so the time only moves forward; it is the
// step between readings that matters.
std::int64_t one_interval_per_reading() { return ++clock_readings * kLogRefreshNs; }

// Takes the wall clock out of the pacing, so the number of progress lines does not depend on how
// fast the machine is.
ProgressState stepped_progress(float accumulator = 0.0f) {
  ProgressState progress{accumulator};
  progress.clock = one_interval_per_reading;
  progress.interval_ns = kLogRefreshNs;
  return progress;
}

TEST(SampleLoop, ProgressLinesFollowTheRefreshSpeed) {
  struct Case {
    float refresh;
    int every_samples;
  };
  constexpr int kSamples = 40000;
  // At speed 0.5 a line takes two intervals, which gives 16, 32, 48, 64 and the closing 78. Speed
  // 2 prints no more often than speed 1, because there is at most one line per check.
  for (const Case& c : {Case{0.5f, 8192}, Case{1.0f, 4096}, Case{2.0f, 4096}}) {
    SCOPED_TRACE(c.refresh);
    DelayEngine engine(0);
    engine.refresh_speed = c.refresh;
    ProgressState progress = stepped_progress();
    NoLoudnessMeter meter;
    const LoopRun run = run_words(engine, test_words(kSamples), counted(kSamples, false), progress, meter);
    std::vector<long long> expected;
    for (int sample = c.every_samples; sample < kSamples; sample += c.every_samples) expected.push_back(sample * 2 / 1024);
    expected.push_back(kSamples * 2 / 1024);  // the closing line
    EXPECT_EQ(progress_kib(run.console), expected);
  }
  // The pacing is carried in from earlier passes: a state already at 1 prints at once.
  DelayEngine engine(0);
  ProgressState progress = stepped_progress(1.0f);
  NoLoudnessMeter meter;
  const LoopRun run = run_words(engine, test_words(100), counted(100, false), progress, meter);
  // The first 0 is the line printed at the first check and the second is the closing line; 100
  // samples are 200 bytes, less than 1 KiB.
  EXPECT_EQ(progress_kib(run.console), (std::vector<long long>{0, 0}));
}

TEST(SampleLoop, MeasuringModeScaleRestoresTheLevel) {
  EXPECT_EQ(engine_output_scale(1), 128.0f);
  EXPECT_EQ(engine_output_scale(2), 1.0f);
  EXPECT_EQ(engine_output_scale(3), 1.0f);
  QuietEngine engine;
  const std::vector<std::int16_t> input = test_words(1000);
  SampleLoopSettings settings = counted(1000);
  settings.scale = engine_output_scale(engine.engine_mode());
  EXPECT_EQ(run_words(engine, input, settings).output, input);
}

// A first pass stores scaled floats (and feeds the meter, dropped samples too); a
// gain-only pass reads them back without the engine and writes words.
TEST(SampleLoop, FloatPassesThroughTheTemporaryFormat) {
  constexpr int kDelay = 6;
  constexpr int kSamples = 1001;
  std::vector<std::int16_t> input = test_words(kSamples);
  for (std::int16_t& word : input) word = static_cast<std::int16_t>(word & ~1);  // even: halves stay exact

  DelayEngine engine(kDelay);
  std::FILE* words = stream_with(input.data(), input.size() * sizeof(std::int16_t));
  std::FILE* floats = std::tmpfile();
  PcmReader reader;
  PcmWriter writer;
  ProgressState progress;
  RecordingMeter meter;
  Console console;
  SampleLoopSettings first = counted(kSamples);
  first.rate_hz = 48000.0f;
  first.output_format = SampleFormat::kFloat;
  first.scale = 0.5f;
  reader.reset(words);
  writer.reset(floats);
  run_sample_loop(engine, reader, writer, first, progress, console.stream(), meter);
  ASSERT_TRUE(writer.flush_sample_words());

  std::vector<std::uint16_t> stored = read_all<std::uint16_t>(floats);
  ASSERT_EQ(stored.size(), 2u * kSamples);
  for (int i = 0; i < kSamples; ++i) {
    // A float is stored as two 16-bit words, upper half first. The first sample, 0.5 * -32768 =
    // -16384, has the bits C6800000 and is stored as C680, then 0000.
    const std::uint32_t bits = (static_cast<std::uint32_t>(stored[2 * i]) << 16) | stored[2 * i + 1];
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    ASSERT_EQ(value, 0.5f * input[i]) << i;
  }
  // The meter gets 1007 samples, including the six zeros that are dropped from the output, but not
  // the filler call that the odd total adds for the engine.
  ASSERT_EQ(meter.samples.size(), static_cast<std::size_t>(kSamples + kDelay));
  for (std::size_t i = 0; i < meter.samples.size(); ++i) {
    const float expected = i < kDelay ? 0.0f : 0.5f * input[i - kDelay];
    ASSERT_EQ(meter.samples[i], expected) << i;
    ASSERT_EQ(meter.channels[i], static_cast<int>(i & 1)) << i;
    ASSERT_EQ(meter.rates[i], 48000) << i;
  }

  // read_all left the stream at its end, and the second pass has to read it from the beginning.
  std::rewind(floats);
  std::FILE* out = std::tmpfile();
  // Not quiet, so the missing delay messages checked below show that no measurement took place,
  // not that printing was off.
  SampleLoopSettings final_pass = counted(kSamples, false);
  final_pass.input_format = SampleFormat::kFloat;
  final_pass.run_engine = false;
  // Undoes the first pass's scale of 0.5, so the words must match the input exactly.
  final_pass.gain = 2.0f;
  const std::size_t calls_before = engine.calls.size();
  reader.reset(floats);
  writer.reset(out);
  Console final_console;
  const SampleLoopResult result = run_sample_loop(engine, reader, writer, final_pass, progress, final_console.stream());
  ASSERT_TRUE(writer.flush_sample_words());
  EXPECT_EQ(result.samples_written, kSamples);
  EXPECT_EQ(read_all<std::int16_t>(out), input);
  EXPECT_EQ(engine.calls.size(), calls_before);
  EXPECT_EQ(final_console.text().find("Determining"), std::string::npos);
  EXPECT_EQ(final_console.text().find("DELAY"), std::string::npos);
  std::fclose(words);
  std::fclose(floats);
  std::fclose(out);
}

TEST(SampleLoop, FailedWriteStopsThePass) {
  // Eight blocks of input leave plenty unread when the first write fails, so an early stop can be
  // told from a normal end.
  constexpr int kSamples = 8 * kPcmBlockWords;
  const std::vector<std::int16_t> input = test_words(kSamples);
  std::FILE* in = stream_with(input.data(), input.size() * sizeof(std::int16_t));
  // This Linux device opens normally, but writes to it fail as if the disk were full.
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  DelayEngine engine(0);
  PcmReader reader;
  PcmWriter writer;
  reader.reset(in);
  writer.reset(full);
  ProgressState progress;
  Console console;
  const SampleLoopResult result = run_sample_loop(engine, reader, writer, counted(kSamples), progress, console.stream());
  EXPECT_TRUE(result.write_failed);
  // The first block fails; the loop notices at its next 4,096-sample mark.
  EXPECT_LE(result.samples_read, kPcmBlockWords + 4096);
  // The closing flush must report the failure too, so a caller that checks only this result still
  // learns of it.
  EXPECT_FALSE(writer.flush_sample_words());
  std::fclose(in);
  std::fclose(full);
}

}  // namespace
}  // namespace orvalis
