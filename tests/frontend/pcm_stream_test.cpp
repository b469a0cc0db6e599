#include "frontend/pcm_stream.h"
#include "frontend/fake_engine_base.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "output/level_meters.h"
#include "frontend/audio_pass.h"
#include "frontend/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using Bytes = std::string;
using test::append_u16;
using test::append_u32;
using test::Console;
using test::PipeFeeder;
using test::read_file;
using test::ScratchFolder;
using test::write_file;

// Adds 1 to every sample without delay, so that a test sees exactly which words
// were taken as samples and which were copied.
struct PlusOneEngine : FakeEngineBase {
  void process_sample(float* sample, float /*rate*/, bool /*periodic_check*/, int /*channel*/) { *sample += 1.0f; }
};

// A chunk header; the caller appends the body.
void append_chunk_header(Bytes& bytes, const char* id, std::uint32_t size_bytes) {
  bytes.append(id, 4);
  append_u32(bytes, size_bytes);
}

Bytes riff_wave_start() {
  Bytes bytes = "RIFF";
  append_u32(bytes, 0x12345678);  // never read
  bytes += "WAVE";
  // A format that agrees with what is processed (16-bit stereo at 44,100 Hz),
  // so that no warning joins the header messages.
  append_chunk_header(bytes, "fmt ", 16);
  for (const std::uint16_t word : {1, 2, 44100, 0, 44100 * 4 % 65536, 44100 * 4 / 65536, 4, 16}) {
    append_u16(bytes, word);
  }
  return bytes;
}

Bytes sample_words(int count, int first_value) {
  Bytes bytes;
  for (int i = 0; i < count; ++i) append_u16(bytes, static_cast<std::uint16_t>(first_value + 7 * i));
  return bytes;
}

// The words of `bytes` from `begin` (bytes) for `count` words, each plus one.
Bytes plus_one(const Bytes& bytes, std::size_t begin, std::size_t count) {
  Bytes out = bytes;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t word = 0;
    std::memcpy(&word, bytes.data() + begin + 2 * i, 2);
    word = static_cast<std::uint16_t>(word + 1);
    std::memcpy(out.data() + begin + 2 * i, &word, 2);
  }
  return out;
}

// What a pass of the plus-one engine writes for `header` and `samples` when it
// stops after them: the samples plus one, and a WAVE header's sizes made true
// to them (a raw input has no header).
Bytes stopped_output(const Bytes& header, const Bytes& samples) {
  Bytes expected = plus_one(header + samples, header.size(), samples.size() / 2);
  if (!header.empty()) {
    const std::uint32_t riff_bytes = static_cast<std::uint32_t>(expected.size() - 8);
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size());
    std::memcpy(expected.data() + 4, &riff_bytes, 4);
    std::memcpy(expected.data() + header.size() - 4, &data_bytes, 4);
  }
  return expected;
}

// A pass that SIGTERM stopped: its status, its one message and its output.
void expect_stopped_by_sigterm(int status, const std::string& console, const Bytes& output, const Bytes& expected,
                               const char* seconds) {
  EXPECT_EQ(status, 143);
  EXPECT_EQ(console, std::string("Interrupted by SIGTERM: the output holds the first ") + seconds +
                         " seconds, processed\n");
  EXPECT_EQ(output.size(), expected.size());
  EXPECT_TRUE(output == expected);
}

struct PassRun {
  int status = 0;
  std::string console;
  Bytes output;
};

// A quiet pass of the plus-one engine from a pipe's read end into a file,
// which `stop_flag` may stop; `output` is what was written (empty when no file
// was made, which `output_written` tells).
struct PipePassRun : PassRun {
  bool output_written = false;
};

PipePassRun run_pipe_pass(const ScratchFolder& folder, std::FILE* input, const volatile std::sig_atomic_t* stop_flag) {
  PlusOneEngine engine;
  ProgressState progress;
  Console console;
  PassOptions options{"-", folder.file("out.wav"), 44100.0f, true};
  options.stop_signal = stop_flag;
  PipePassRun run;
  run.status = run_audio_pass_with(engine, options, PassStreams{input, stdout, console.stream()}, progress);
  run.console = console.text();
  run.output_written = std::filesystem::exists(folder.file("out.wav"));
  if (run.output_written) run.output = read_file(folder.file("out.wav"));
  return run;
}

PassRun run_file_pass(const ScratchFolder& folder, const Bytes& input, bool quiet) {
  write_file(folder.file("in.wav"), input);
  PlusOneEngine engine;
  ProgressState progress;
  Console console;
  const PassOptions options{folder.file("in.wav"), folder.file("out.wav"), 44100.0f, quiet};
  PassRun run;
  run.status = run_audio_pass_with(engine, options, PassStreams{stdin, stdout, console.stream()}, progress);
  run.console = console.text();
  run.output = read_file(folder.file("out.wav"));
  return run;
}

TEST(PcmStream, WordsAndFloatsRoundTripAcrossBlocks) {
  ScratchFolder folder;
  const std::string path = folder.file("words.raw");
  constexpr int kWords = 3 * kPcmBlockWords + 123;
  std::vector<float> floats = {1.0f, -0.0f, 3.14159f, -32768.0f, 1e-30f, 12345.678f};
  {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    PcmWriter writer;
    writer.reset(out);
    for (int i = 0; i < kWords; ++i) writer.write_sample_word(static_cast<std::int16_t>(i * 31 - 20000));
    for (float value : floats) writer.write_float_sample(value);
    EXPECT_TRUE(writer.flush_sample_words());
    std::fclose(out);
  }
  const Bytes bytes = read_file(path);
  ASSERT_EQ(bytes.size(), 2u * kWords + 4 * floats.size());
  // 1.0f is 0x3F800000: the high word first, each word little-endian.
  EXPECT_EQ(bytes.substr(2 * kWords, 4), Bytes("\x80\x3F\x00\x00", 4));

  std::FILE* in = std::fopen(path.c_str(), "rb");
  PcmReader reader;
  reader.reset(in);
  for (int i = 0; i < kWords; ++i) {
    std::int16_t word = 0;
    ASSERT_TRUE(reader.read_sample_word(&word)) << i;
    ASSERT_EQ(word, static_cast<std::int16_t>(i * 31 - 20000)) << i;
  }
  for (float value : floats) {
    float read = 0.0f;
    ASSERT_TRUE(reader.read_float_sample(&read));
    EXPECT_EQ(std::memcmp(&read, &value, sizeof value), 0) << value;
  }
  float past_end = 0.0f;
  EXPECT_FALSE(reader.read_float_sample(&past_end));
  std::int16_t word = 0;
  EXPECT_FALSE(reader.read_sample_word(&word));
  std::fclose(in);
}

// A pipe is read a whole block at a time however its data come (a short block
// would read as the end of the data), and a stop flag set while the reader
// waits for the rest of a block ends the data at what came, soon after (it
// looks at the flag every check period); without the flag the reader waits on.
TEST(PcmStream, APipeFillsWholeBlocksAndAStopFlagEndsAWaitForMore) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::FILE* read_end = fdopen(ends[0], "rb");
  const auto words_from = [](int first, int count) {
    std::vector<std::int16_t> words(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) words[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(first + i);
    return test::words_to_bytes(words);
  };
  volatile std::sig_atomic_t stop_flag = 0;
  PcmReader reader;
  reader.reset(read_end);
  reader.watch_stop_signal(&stop_flag);
  // The first block comes in three pieces with pauses between them, then a
  // fifth of the next one, and the writer stays open.
  std::thread writer([&] {
    test::write_all(ends[1], words_from(0, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    test::write_all(ends[1], words_from(10000, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    test::write_all(ends[1], words_from(30000, kPcmBlockWords - 30000 + 6000));
  });
  std::int16_t word = 0;
  ASSERT_TRUE(reader.read_sample_word(&word));
  EXPECT_EQ(word, 0);
  EXPECT_EQ(reader.buffered_words(), kPcmBlockWords - 1);
  for (int i = 1; i < kPcmBlockWords; ++i) {
    ASSERT_TRUE(reader.read_sample_word(&word)) << i;
    ASSERT_EQ(word, static_cast<std::int16_t>(i)) << i;
  }
  writer.join();
  // The second block waits for the rest; the flag, set by another thread as a
  // signal taken there would be, ends the wait with the words that came. The
  // source stalls a while first: a read that took the part for the end of
  // the data would return before the flag.
  using Clock = std::chrono::steady_clock;
  std::atomic<Clock::time_point> flag_set_at{Clock::time_point::max()};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    flag_set_at = Clock::now();
    stop_flag = SIGTERM;
  });
  struct ReadEnd {
    bool valid = false;
    Clock::time_point at;
  };
  std::future<ReadEnd> waiting_read = std::async(std::launch::async, [&] {
    const bool valid = reader.read_sample_word(&word);
    return ReadEnd{valid, Clock::now()};
  });
  // A reader that never looks at the flag would wait for ever: closing the
  // pipe's write end then ends its wait, so that the test fails, not hangs.
  const bool returned = waiting_read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  int write_end = ends[1];
  if (!returned) {
    close(write_end);
    write_end = -1;
  }
  const ReadEnd read_end_state = waiting_read.get();
  stopper.join();
  if (write_end >= 0) close(write_end);
  ASSERT_TRUE(returned) << "the read still waited 10 s after it began, the stop flag set after 0.3 s";
  EXPECT_TRUE(read_end_state.valid);
  EXPECT_EQ(word, static_cast<std::int16_t>(kPcmBlockWords));
  EXPECT_TRUE(reader.stopped());
  EXPECT_FALSE(reader.has_failed());
  // Not before the flag; and after it within a few check periods, with room
  // for a busy machine to wake the reader late (a reader that never looks at
  // the flag fails above).
  const double after_flag = std::chrono::duration<double>(read_end_state.at - flag_set_at.load()).count();
  EXPECT_GE(after_flag, 0.0);
  EXPECT_LT(after_flag, 20.0 * kStopWaitCheckMs / 1000.0);
  for (int i = 1; i < 6000; ++i) {
    ASSERT_TRUE(reader.read_sample_word(&word)) << i;
    ASSERT_EQ(word, static_cast<std::int16_t>(kPcmBlockWords + i)) << i;
  }
  EXPECT_FALSE(reader.read_sample_word(&word));
  std::fclose(read_end);
}

TEST(PcmStream, DeliverAgainRepeatsTheWordsTakenFromTheBuffer) {
  ScratchFolder folder;
  write_file(folder.file("in.raw"), sample_words(5, 100));
  std::FILE* in = std::fopen(folder.file("in.raw").c_str(), "rb");
  PcmReader reader;
  reader.reset(in);
  std::int16_t word = 0;
  for (int i = 0; i < 6; ++i) reader.read_sample_word(&word);  // one past the end
  std::vector<int> words;
  bool deliver_again = true;
  while (reader.read_sample_word(&word, deliver_again)) {
    words.push_back(word);
    deliver_again = false;
  }
  EXPECT_EQ(words, (std::vector<int>{100, 107, 114, 121, 128}));
  std::fclose(in);
}

// One stream read and overwritten in the same pass, as the loudness passes do with
// their temporary file: the last partial block must land where it was read, not at
// the end of the file where the reader left the stream.
TEST(PcmStream, OneStreamIsRewrittenInPlace) {
  ScratchFolder folder;
  const std::string path = folder.file("shared.raw");
  constexpr int kWords = 2 * kPcmBlockWords + 1000;
  write_file(path, sample_words(kWords, -30000));
  std::FILE* stream = std::fopen(path.c_str(), "r+b");
  PcmReader reader;
  PcmWriter writer;
  reader.reset(stream);
  writer.reset(stream);
  std::int16_t word = 0;
  while (reader.read_sample_word(&word)) writer.write_sample_word(static_cast<std::int16_t>(word + 1));
  EXPECT_TRUE(writer.flush_sample_words());
  std::fclose(stream);
  EXPECT_EQ(read_file(path), plus_one(sample_words(kWords, -30000), 0, kWords));
}

// Runs stored straight into the writer's buffer, mixed with single words, give
// the same stream as single words alone: runs of 1, an odd length, and runs that
// end the buffer exactly (which writes it out) or right before it, over several
// buffers.
TEST(PcmStream, RunsStoredStraightIntoTheBufferWriteAsSingleWordsDo) {
  ScratchFolder folder;
  const std::string path = folder.file("runs.raw");
  std::FILE* stream = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(stream, nullptr);
  PcmWriter writer;
  writer.reset(stream);
  std::vector<std::int16_t> expected;
  const auto next_word = [&] {
    expected.push_back(static_cast<std::int16_t>(expected.size() * 7919u));
    return expected.back();
  };
  const auto store_run = [&](std::int32_t length) {
    ASSERT_LE(length, writer.room());
    std::int16_t* words = writer.free_words();
    for (std::int32_t i = 0; i < length; ++i) words[i] = next_word();
    writer.took_words(length);
  };
  EXPECT_EQ(writer.room(), kPcmBlockWords);
  store_run(1);
  writer.write_sample_word(next_word());
  store_run(2047);
  store_run(writer.room());  // ends the first buffer exactly
  EXPECT_EQ(writer.room(), kPcmBlockWords);
  writer.write_sample_word(next_word());
  store_run(writer.room() - 1);
  writer.write_sample_word(next_word());  // ends the second buffer
  store_run(writer.room());
  store_run(5);
  ASSERT_TRUE(writer.flush_sample_words());
  std::fclose(stream);

  Bytes expected_bytes;
  for (const std::int16_t word : expected) append_u16(expected_bytes, static_cast<std::uint16_t>(word));
  EXPECT_EQ(expected.size(), 3u * kPcmBlockWords + 5u);
  EXPECT_EQ(read_file(path), expected_bytes);
}

// Offsets past 4 GB (a sparse file): nothing wraps at 2 or 4 GB.
TEST(PcmStream, OffsetsBeyondFourGigabytes) {
  ScratchFolder folder;
  const std::string path = folder.file("sparse.raw");
  constexpr off_t kStart = (off_t{5} << 30) + 2;
  std::FILE* stream = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(stream, nullptr);
  if (ftruncate(fileno(stream), kStart + 4 * kPcmBlockBytes) != 0) GTEST_SKIP() << "no sparse file here";
  ASSERT_EQ(fseeko(stream, kStart, SEEK_SET), 0);
  PcmWriter writer;
  writer.reset(stream);
  for (int i = 0; i < kPcmBlockWords + 10; ++i) writer.write_sample_word(static_cast<std::int16_t>(i));
  ASSERT_TRUE(writer.flush_sample_words());

  ASSERT_EQ(fseeko(stream, kStart, SEEK_SET), 0);
  PcmReader reader;
  reader.reset(stream);
  std::int16_t word = -1;
  for (int i = 0; i < kPcmBlockWords + 10; ++i) {
    ASSERT_TRUE(reader.read_sample_word(&word));
    ASSERT_EQ(word, static_cast<std::int16_t>(i)) << i;
  }
  ASSERT_EQ(fseeko(stream, kStart - 2, SEEK_SET), 0);
  EXPECT_EQ(count_stream_words(stream), 4 * kPcmBlockWords + 1);
  std::fclose(stream);
}

// A stream that keeps nothing: it counts the bytes written to it and checks
// them against the words `word_at` gives, in order.
class CheckingSink {
 public:
  static std::int16_t word_at(std::int64_t index) { return static_cast<std::int16_t>(index * 7919); }

  CheckingSink() {
    cookie_io_functions_t functions{};
    functions.write = [](void* cookie, const char* bytes, std::size_t size) -> ssize_t {
      static_cast<CheckingSink*>(cookie)->take(bytes, size);
      return static_cast<ssize_t>(size);
    };
    stream_ = fopencookie(this, "wb", functions);
  }
  ~CheckingSink() {
    if (stream_) std::fclose(stream_);
  }
  CheckingSink(const CheckingSink&) = delete;
  CheckingSink& operator=(const CheckingSink&) = delete;

  std::FILE* stream() const { return stream_; }
  // Bytes that reached the sink through the stream's buffer.
  std::int64_t bytes() {
    std::fflush(stream_);
    return bytes_;
  }
  bool in_order() const { return in_order_; }

 private:
  void take(const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i, ++bytes_) {
      const auto word = static_cast<std::uint16_t>(word_at(bytes_ / 2));
      const auto expected = static_cast<char>(bytes_ % 2 == 0 ? word & 0xFF : word >> 8);
      if (bytes[i] != expected) in_order_ = false;
    }
  }

  std::FILE* stream_ = nullptr;
  std::int64_t bytes_ = 0;
  bool in_order_ = true;
};

// A header held back from the output stays in memory up to kPcmHeldWordsLimit
// words and no further: the buffer that takes it past the limit releases
// everything held, in order, before the header is complete, and the writer
// writes on as usual.
TEST(PcmStream, AHeldHeaderIsWrittenOutWhenItPassesTheLimit) {
  CheckingSink sink;
  ASSERT_NE(sink.stream(), nullptr);
  PcmWriter writer;
  writer.reset(sink.stream());
  writer.hold_words(true);
  std::int64_t written = 0;
  const auto write_words = [&](std::int64_t count) {
    for (const std::int64_t end = written + count; written < end; ++written) {
      writer.write_sample_word(CheckingSink::word_at(written));
    }
  };
  write_words(static_cast<std::int64_t>(kPcmHeldWordsLimit));
  EXPECT_TRUE(writer.holding());
  EXPECT_EQ(sink.bytes(), 0);
  write_words(kPcmBlockWords);
  EXPECT_FALSE(writer.holding());
  EXPECT_EQ(sink.bytes(), 2 * written);
  write_words(kPcmBlockWords + 3);
  ASSERT_TRUE(writer.flush_sample_words());
  EXPECT_EQ(sink.bytes(), 2 * written);
  EXPECT_TRUE(sink.in_order());
}

struct WaveLayoutCase {
  const char* name;
  Bytes input;
  Bytes expected_output;
  std::string expected_console;
};

std::vector<WaveLayoutCase> wave_layout_cases() {
  std::vector<WaveLayoutCase> cases;
  {
    // LIST chunks before and after "data": everything but the samples is copied.
    Bytes in = riff_wave_start();
    append_chunk_header(in, "LIST", 26);
    in += Bytes(26, 'L');
    append_chunk_header(in, "data", 40);
    const std::size_t samples_at = in.size();
    in += sample_words(20, -500);
    append_chunk_header(in, "LIST", 4);
    in += "tail";
    cases.push_back({"list_chunks_around_data", in, plus_one(in, samples_at, 20),
                     "Encountered RIFF/WAVE header \"fmt \", copying 16 bytes\n"
                     "Encountered RIFF/WAVE header \"LIST\", copying 26 bytes\n"
                     "Encountered RIFF/WAVE header \"data\", processing 40 bytes\n"});
  }
  {
    // An odd size 5 carries its pad byte: 6 bytes are copied.
    Bytes in = riff_wave_start();
    append_chunk_header(in, "odd ", 5);
    in += Bytes("abcde\0", 6);
    append_chunk_header(in, "data", 8);
    const std::size_t samples_at = in.size();
    in += sample_words(4, 1000);
    cases.push_back({"odd_chunk_size", in, plus_one(in, samples_at, 4),
                     "Encountered RIFF/WAVE header \"fmt \", copying 16 bytes\n"
                     "Encountered RIFF/WAVE header \"odd \", copying 5 bytes\n"
                     "Encountered RIFF/WAVE header \"data\", processing 8 bytes\n"});
  }
  {
    // "data" smaller than the samples that follow: only size / 2 are processed,
    // and an odd size leaves its last byte to the copy.
    Bytes in = riff_wave_start();
    append_chunk_header(in, "data", 13);
    const std::size_t samples_at = in.size();
    in += sample_words(30, 2000);
    cases.push_back({"data_size_smaller_than_data", in, plus_one(in, samples_at, 6),
                     "Encountered RIFF/WAVE header \"fmt \", copying 16 bytes\n"
                     "Encountered RIFF/WAVE header \"data\", processing 13 bytes\n"});
  }
  {
    // A chunk whose identifier holds a line break, a control byte and a byte
    // above 0x7E: copied as it is, named with those bytes escaped.
    Bytes in = riff_wave_start();
    append_chunk_header(in, "a\n\x01\xE9", 2);
    in += "zz";
    append_chunk_header(in, "data", 8);
    const std::size_t samples_at = in.size();
    in += sample_words(4, 1000);
    cases.push_back({"chunk_id_with_control_bytes", in, plus_one(in, samples_at, 4),
                     "Encountered RIFF/WAVE header \"fmt \", copying 16 bytes\n"
                     "Encountered RIFF/WAVE header \"a\\x0A\\x01\\xE9\", copying 2 bytes\n"
                     "Encountered RIFF/WAVE header \"data\", processing 8 bytes\n"});
  }
  {
    // Raw PCM of 10 bytes: 5 samples, the first of them the words read for the test.
    const Bytes in = sample_words(5, 300);
    cases.push_back({"raw_ten_bytes", in, plus_one(in, 0, 5), "No RIFF/WAVE header found, assuming raw PCM data.\n"});
  }
  {
    const Bytes in = sample_words(9000, -9000);
    cases.push_back({"raw_long", in, plus_one(in, 0, 9000), "No RIFF/WAVE header found, assuming raw PCM data.\n"});
  }
  {
    // Raw PCM of odd length: the last half word is no sample, but it is the input's
    // and comes out unchanged after the samples.
    const Bytes in = sample_words(5, 300) + Bytes(1, 'z');
    cases.push_back({"raw_odd_length", in, plus_one(in, 0, 5), "No RIFF/WAVE header found, assuming raw PCM data.\n"});
  }
  {
    // A file ending in half a word after its trailing chunk keeps that byte too.
    Bytes in = riff_wave_start();
    append_chunk_header(in, "data", 8);
    const std::size_t samples_at = in.size();
    in += sample_words(4, 70);
    append_chunk_header(in, "LIST", 3);
    in += "abc";
    cases.push_back({"wave_odd_length", in, plus_one(in, samples_at, 4),
                     "Encountered RIFF/WAVE header \"fmt \", copying 16 bytes\n"
                     "Encountered RIFF/WAVE header \"data\", processing 8 bytes\n"});
  }
  {
    // A "data" size of 0 (what a writer that streams leaves there) with samples
    // after it: they run to the end of the file, as from a pipe, and the run
    // says so once. A last half word is copied after them.
    Bytes in = riff_wave_start();
    append_chunk_header(in, "data", 0);
    const std::size_t samples_at = in.size();
    in += sample_words(30, 2000) + Bytes(1, 'z');
    cases.push_back({"data_size_zero", in, plus_one(in, samples_at, 30),
                     "Encountered RIFF/WAVE header \"fmt \", copying 16 bytes\n"
                     "Encountered RIFF/WAVE header \"data\", processing 0 bytes\n"
                     "Warning: the file says 0 bytes of samples; processing the 60 bytes up to its end\n"});
  }
  {
    // Nothing after a size of 0: an empty recording, nothing to say.
    Bytes in = riff_wave_start();
    append_chunk_header(in, "data", 0);
    cases.push_back({"data_size_zero_without_samples", in, in,
                     "Encountered RIFF/WAVE header \"fmt \", copying 16 bytes\n"
                     "Encountered RIFF/WAVE header \"data\", processing 0 bytes\n"});
  }
  {
    // A size of 2 GB and more is unsigned: it reads past the data and the short
    // input is reported, not taken as a negative count. The output file's
    // sizes are those of the 6 samples that came.
    Bytes in = riff_wave_start();
    append_chunk_header(in, "data", 0x80000010u);
    const std::size_t samples_at = in.size();
    in += sample_words(6, 40);
    Bytes out = plus_one(in, samples_at, 6);
    const std::uint32_t riff_bytes = static_cast<std::uint32_t>(out.size() - 8);
    const std::uint32_t data_bytes = 2 * 6;
    std::memcpy(out.data() + 4, &riff_bytes, 4);
    std::memcpy(out.data() + samples_at - 4, &data_bytes, 4);
    cases.push_back({"data_size_beyond_two_gigabytes", in, out,
                     "Encountered RIFF/WAVE header \"fmt \", copying 16 bytes\n"
                     "Encountered RIFF/WAVE header \"data\", processing 2147483664 bytes\n"
                     "Unexpected end of file encountered, c=6\n"});
  }
  {
    // A "data" size beyond what the file holds: its 40,001 bytes, their pad
    // byte and the chunk after them are all taken as samples, to the end of
    // the file, and the file's odd last byte is copied after them. The sizes
    // made true count that byte in the RIFF size, not in the "data" size.
    Bytes in = riff_wave_start();
    append_chunk_header(in, "data", 100000);
    const std::size_t samples_at = in.size();
    in += sample_words(20000, -20000) + Bytes("d\0", 2);
    append_chunk_header(in, "LIST", 3);
    in += "abc";
    const std::size_t words = (in.size() - samples_at) / 2;
    Bytes out = plus_one(in, samples_at, words);
    const std::uint32_t riff_bytes = static_cast<std::uint32_t>(out.size() - 8);
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(2 * words);
    std::memcpy(out.data() + 4, &riff_bytes, 4);
    std::memcpy(out.data() + samples_at - 4, &data_bytes, 4);
    cases.push_back({"data_size_beyond_the_file_with_a_chunk_after_it", in, out,
                     "Encountered RIFF/WAVE header \"fmt \", copying 16 bytes\n"
                     "Encountered RIFF/WAVE header \"data\", processing 100000 bytes\n"
                     "Unexpected end of file encountered, c=20006\n"});
  }
  return cases;
}

// The console text before "Determining delay...": the header messages.
std::string header_messages(const std::string& console) { return console.substr(0, console.find("Determining")); }

TEST(AudioPassStreams, HeaderAndTrailingChunksAreCopiedAroundTheSamples) {
  for (const WaveLayoutCase& layout : wave_layout_cases()) {
    SCOPED_TRACE(layout.name);
    ScratchFolder folder;
    const PassRun loud = run_file_pass(folder, layout.input, false);
    EXPECT_EQ(loud.status, 0);
    EXPECT_EQ(loud.output, layout.expected_output);
    std::string unexpected_end;
    const std::size_t end_at = loud.console.find("Unexpected end");
    if (end_at != std::string::npos) unexpected_end = loud.console.substr(end_at, loud.console.find('\n', end_at) + 1 - end_at);
    EXPECT_EQ(header_messages(loud.console) + unexpected_end, layout.expected_console);

    // Quiet changes nothing but the messages; a short input is still reported.
    const PassRun quiet = run_file_pass(folder, layout.input, true);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.output, layout.expected_output);
    EXPECT_EQ(quiet.console, unexpected_end);
  }
}

// How many samples a pass takes: a file keeps to its header (its own length decides
// for raw data, and after a "data" size of 0); a pipe keeps to a stated size as far
// as it goes, and runs to its end for a size that writers put before they know the
// length.
TEST(AudioPassStreams, SampleCountOfFilesAndPipes) {
  struct Case {
    const char* name;
    PcmHeaderKind kind;
    std::uint32_t data_bytes;
    std::int64_t stream_words;  // -1: a pipe
    std::int64_t words_per_sample;
    PassSampleCount expected;
  };
  constexpr std::int64_t kPipe = -1;
  const std::vector<Case> cases = {
      {"file, stated size", PcmHeaderKind::kWave, 4001, 100, 1, {true, 2000, false}},
      // A size of 0 in a file: everything after the 44 bytes of header.
      {"file, size 0", PcmHeaderKind::kWave, 0, 100, 1, {true, 78, false, true}},
      {"file of floats, size 0", PcmHeaderKind::kWave, 0, 101, 2, {true, 39, false, true}},
      {"file, size 0, nothing after the header", PcmHeaderKind::kWave, 0, 22, 1, {true, 0, false, false}},
      {"file, size 0xFFFFFFFF", PcmHeaderKind::kWave, 0xFFFFFFFFu, 100, 1, {true, 0x7FFFFFFF, false}},
      {"raw file", PcmHeaderKind::kRaw, 0, 101, 1, {true, 101, false}},
      {"raw file of floats", PcmHeaderKind::kRaw, 0, 101, 2, {true, 50, false}},
      {"pipe, stated size", PcmHeaderKind::kWave, 4001, kPipe, 1, {true, 2000, true}},
      {"pipe, size just above 2 GiB", PcmHeaderKind::kWave, 0x80000000u, kPipe, 1, {true, 0x40000000, true}},
      {"pipe, placeholder 0", PcmHeaderKind::kWave, 0, kPipe, 1, {false, 0, false}},
      {"pipe, placeholder 0xFFFFFFFF", PcmHeaderKind::kWave, 0xFFFFFFFFu, kPipe, 1, {false, 0, false}},
      {"pipe, placeholder 2 GiB less 4 KiB", PcmHeaderKind::kWave, 0x7FFFF000u, kPipe, 1, {false, 0, false}},
      {"raw pipe", PcmHeaderKind::kRaw, 0, kPipe, 1, {false, 0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcmHeader header;
    header.kind = c.kind;
    header.data_bytes = c.data_bytes;
    if (c.kind == PcmHeaderKind::kWave) header.sample_offset_bytes = 44;
    const PassSampleCount count = pass_sample_count(header, c.stream_words, c.words_per_sample);
    EXPECT_EQ(count.has_count, c.expected.has_count);
    if (count.has_count) {
      EXPECT_EQ(count.samples, c.expected.samples);
    }
    EXPECT_EQ(count.may_end_early, c.expected.may_end_early);
    EXPECT_EQ(count.size_unstated, c.expected.size_unstated);
  }
}

// A read that fails (here: standard input connected to a directory) ends the pass
// with status 1 and the file's name and the system's reason, never as a short
// input.
TEST(AudioPassStreams, ReadFailureEndsThePassWithItsReason) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder.file("folder"));
  std::FILE* directory = std::fopen(folder.file("folder").c_str(), "rb");
  ASSERT_NE(directory, nullptr);
  for (bool quiet : {false, true}) {
    PlusOneEngine engine;
    ProgressState progress;
    Console console;
    const int status = run_audio_pass_with(engine, PassOptions{"-", folder.file("out.raw"), 44100.0f, quiet},
                                           PassStreams{directory, stdout, console.stream()}, progress);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(console.text(), "Error reading file -: Is a directory\n");
    EXPECT_EQ(read_file(folder.file("out.raw")), "");
  }
  std::fclose(directory);

  // Named, a directory is refused before the output is made.
  PlusOneEngine engine;
  ProgressState progress;
  Console console;
  const int status = run_audio_pass_with(engine, PassOptions{folder.file("folder"), folder.file("never.raw"), 44100.0f, true},
                                         PassStreams{stdin, stdout, console.stream()}, progress);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(console.text(), "Error reading file " + folder.file("folder") + ": Is a directory\n");
  EXPECT_FALSE(std::filesystem::exists(folder.file("never.raw")));
}

TEST(AudioPassStreams, RiffEndingInsideItsHeaderFailsWithoutHanging) {
  struct Case {
    const char* name;
    Bytes input;
    std::string message;
  };
  const Bytes start = riff_wave_start();
  Bytes list_runs_past_end = start;
  append_chunk_header(list_runs_past_end, "LIST", 1000);
  list_runs_past_end += Bytes(100, 'x');
  Bytes huge_chunk = start;
  append_chunk_header(huge_chunk, "junk", 0xFFFFFFFFu);
  huge_chunk += Bytes(3 * kPcmBlockBytes + 6, 'j');
  const std::vector<Case> cases = {
      {"riff_only", Bytes("RIFF\x10\0\0\0", 8), "(chunk \"RIFF\")"},
      {"inside_chunk_id", start + "da", "(chunk \"da\")"},
      {"inside_chunk_size", start + Bytes("data\x10\0", 6), "(chunk \"data\")"},
      {"chunk_runs_past_end", list_runs_past_end, "(chunk \"LIST\")"},
      {"huge_chunk_runs_past_end", huge_chunk, "(chunk \"junk\")"},
      {"no_data_chunk", start, ""},
      // Identifiers are named with their non-printing bytes (and a quote)
      // escaped: a line break cannot start a line of its own.
      {"line_break_in_chunk_id", start + Bytes("L\n\x1b\"\xe8\x03\0\0", 8) + Bytes(10, 'x'),
       "(chunk \"L\\x0A\\x1B\\x22\")"},
      {"zero_bytes_in_chunk_id", start + Bytes("da\0\0\x10\0", 6), "(chunk \"da\\x00\\x00\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    for (bool quiet : {false, true}) {
      const PassRun run = run_file_pass(folder, c.input, quiet);
      EXPECT_EQ(run.status, 1);
      const std::string in_name = folder.file("in.wav");
      const std::string expected = c.message.empty()
                                       ? "Error: RIFF/WAVE file " + in_name + " has no \"data\" chunk\n"
                                       : "Error: RIFF/WAVE file " + in_name + " ends inside its header " + c.message + "\n";
      EXPECT_NE(run.console.find(expected), std::string::npos) << run.console;
      EXPECT_EQ(run.console.find("Determining"), std::string::npos);
      // No sample followed: the output the pass made is removed again.
      EXPECT_FALSE(std::filesystem::exists(folder.file("out.wav")));
    }
  }
}

// Drains a pipe in a thread; collected() after the write end is closed.
class PipeDrain {
 public:
  PipeDrain() {
    int ends[2];
    if (pipe(ends) != 0) return;
    write_end_ = fdopen(ends[1], "wb");
    const int read_end = ends[0];
    thread_ = std::thread([this, read_end] {
      char block[4096];
      ssize_t n = 0;
      while ((n = read(read_end, block, sizeof block)) > 0) bytes_.append(block, static_cast<std::size_t>(n));
      close(read_end);
    });
  }
  ~PipeDrain() { collected(); }
  std::FILE* stream() const { return write_end_; }
  Bytes collected() {
    if (write_end_) std::fclose(write_end_);
    write_end_ = nullptr;
    if (thread_.joinable()) thread_.join();
    return bytes_;
  }

 private:
  Bytes bytes_;
  std::FILE* write_end_ = nullptr;
  std::thread thread_;
};

TEST(AudioPassStreams, StandardStreamsThroughPipesGiveTheFileResult) {
  Bytes wave = riff_wave_start();
  append_chunk_header(wave, "LIST", 7);
  wave += Bytes("abcdefg\0", 8);
  constexpr int kSamples = 2 * kPcmBlockWords + 777;  // crosses blocks and the pipe buffer
  append_chunk_header(wave, "data", 2 * kSamples);
  wave += sample_words(kSamples, -12000);
  const Bytes raw = sample_words(kSamples + 1, 5);
  // A size of 0: to the end of the data, in a file as from a pipe.
  Bytes unstated = riff_wave_start();
  append_chunk_header(unstated, "data", 0);
  unstated += sample_words(kSamples, 99);
  for (const Bytes* input : std::vector<const Bytes*>{&wave, &raw, &unstated}) {
    SCOPED_TRACE(input == &wave ? "wave" : input == &raw ? "raw" : "data size 0");
    ScratchFolder folder;
    const PassRun from_files = run_file_pass(folder, *input, true);
    ASSERT_EQ(from_files.status, 0);

    PipeFeeder feeder(*input);
    PipeDrain drain;
    PlusOneEngine engine;
    ProgressState progress;
    Console console;
    const int status = run_audio_pass_with(engine, PassOptions{"-", "-", 44100.0f, true},
                                           PassStreams{feeder.stream(), drain.stream(), console.stream()}, progress);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(drain.collected(), from_files.output);
    EXPECT_EQ(console.text(), "");  // the end of a pipe is no unexpected end
  }
}

// A RIFF size that a writer left as a placeholder (all ones, or 0) ahead of a
// true "data" size: an output the pass can rewind gets the RIFF size of what it
// holds, the samples and every byte copied after them (an odd "data" size
// leaves its last byte and the pad byte to that copy), from a file and from a
// pipe alike; the "data" size stays as it came, a stated 0 too. An output that
// is a pipe, or a file opened for appending, keeps the header as it came.
TEST(AudioPassStreams, APlaceholderRiffSizeBecomesTrueInAnOutputThatCanBeRewound) {
  const auto with_riff_size = [](Bytes bytes, std::uint32_t riff_bytes) {
    std::memcpy(bytes.data() + 4, &riff_bytes, 4);
    return bytes;
  };
  Bytes chunk_after;
  append_chunk_header(chunk_after, "LIST", 4);
  chunk_after += "tail";
  struct Input {
    const char* name;
    Bytes bytes;
    std::size_t sample_words;  // processed after the 44-byte header
  };
  std::vector<Input> inputs;
  {
    Bytes in = riff_wave_start();
    append_chunk_header(in, "data", 40001);
    in += sample_words(20000, -20000) + Bytes("d\0", 2) + chunk_after;
    inputs.push_back({"all ones before an odd data size", with_riff_size(in, 0xFFFFFFFFu), 20000});
  }
  {
    Bytes in = riff_wave_start();
    append_chunk_header(in, "data", 40000);
    in += sample_words(20000, 300) + chunk_after;
    inputs.push_back({"0 before an even data size", with_riff_size(in, 0), 20000});
  }
  {
    // A "data" size of 0 takes the samples to the end: only an odd last byte
    // is copied after them.
    Bytes in = riff_wave_start();
    append_chunk_header(in, "data", 0);
    in += sample_words(20000, 300) + Bytes(1, 'z');
    inputs.push_back({"all ones before a data size of 0", with_riff_size(in, 0xFFFFFFFFu), 20000});
  }
  enum class Output { kFile, kPipe, kAppendedFile };
  for (const Input& input : inputs) {
    const Bytes processed = plus_one(input.bytes, 44, input.sample_words);
    for (const bool piped : {false, true}) {
      for (const Output output : {Output::kFile, Output::kPipe, Output::kAppendedFile}) {
        SCOPED_TRACE(std::string(input.name) + (piped ? ", from a pipe" : ", from a file") +
                     (output == Output::kFile   ? ", to a file"
                      : output == Output::kPipe ? ", to a pipe"
                                                : ", appended to a file"));
        ScratchFolder folder;
        write_file(folder.file("in.wav"), input.bytes);
        std::optional<PipeFeeder> feeder;
        if (piped) feeder.emplace(input.bytes);
        PipeDrain drain;
        std::FILE* const appended =
            output == Output::kAppendedFile ? std::fopen(folder.file("out.wav").c_str(), "ab") : nullptr;
        std::FILE* const standard_output = output == Output::kPipe ? drain.stream() : appended ? appended : stdout;
        PlusOneEngine engine;
        ProgressState progress;
        Console console;
        const PassOptions options{piped ? "-" : folder.file("in.wav"),
                                  output == Output::kFile ? folder.file("out.wav") : "-", 44100.0f, true};
        const int status = run_audio_pass_with(
            engine, options, PassStreams{piped ? feeder->stream() : stdin, standard_output, console.stream()},
            progress);
        if (appended != nullptr) std::fclose(appended);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(console.text(), "");
        const Bytes written = output == Output::kPipe ? drain.collected() : read_file(folder.file("out.wav"));
        ASSERT_EQ(written.size(), input.bytes.size());
        if (output == Output::kFile) {
          EXPECT_EQ(test::u32_at(written, 4), written.size() - 8);
          EXPECT_TRUE(written == with_riff_size(processed, static_cast<std::uint32_t>(written.size() - 8)));
        } else {
          EXPECT_TRUE(written == processed);
        }
      }
    }
  }
}

// A standard input redirected from a file that has already been read from is read
// from where it stands, without a count.
TEST(AudioPassStreams, RedirectedStandardInputIsReadFromItsPosition) {
  ScratchFolder folder;
  const Bytes raw = sample_words(100, 70);
  write_file(folder.file("in.raw"), Bytes("skip", 4) + raw);
  std::FILE* input = std::fopen(folder.file("in.raw").c_str(), "rb");
  char skipped[4];
  ASSERT_EQ(std::fread(skipped, 1, 4, input), 4u);
  PlusOneEngine engine;
  ProgressState progress;
  Console console;
  const int status = run_audio_pass_with(engine, PassOptions{"-", folder.file("out.raw"), 44100.0f, true},
                                         PassStreams{input, stdout, console.stream()}, progress);
  std::fclose(input);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(folder.file("out.raw")), plus_one(raw, 0, 100));
}

TEST(AudioPassStreams, OpenAndWriteFailuresGiveTheirStatus) {
  ScratchFolder folder;
  write_file(folder.file("small.raw"), sample_words(10, 1));
  write_file(folder.file("large.raw"), sample_words(5 * kPcmBlockWords, 1));
  struct Case {
    const char* name;
    std::string input;
    std::string output;
    bool output_is_standard;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing_input", folder.file("missing.raw"), folder.file("never.raw"), false, 1,
       "Error reading file " + folder.file("missing.raw") + ": No such file or directory\n"},
      {"output_folder_missing", folder.file("small.raw"), folder.file("no/such/out.raw"), false, 2,
       "Error writing file " + folder.file("no/such/out.raw") + ": No such file or directory\n"},
      {"full_device_small", folder.file("small.raw"), "/dev/full", false, 2, "Error writing file /dev/full: No space left on device\n"},
      {"full_device_large", folder.file("large.raw"), "/dev/full", false, 2, "Error writing file /dev/full: No space left on device\n"},
      {"full_device_as_standard_output", folder.file("small.raw"), "-", true, 2, "Error writing file -: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* standard_output = c.output_is_standard ? std::fopen("/dev/full", "wb") : stdout;
    ASSERT_NE(standard_output, nullptr);
    PlusOneEngine engine;
    ProgressState progress;
    Console console;
    const int status = run_audio_pass_with(engine, PassOptions{c.input, c.output, 44100.0f, true},
                                           PassStreams{stdin, standard_output, console.stream()}, progress);
    if (c.output_is_standard) std::fclose(standard_output);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(console.text(), c.message);
  }
  EXPECT_FALSE(std::filesystem::exists(folder.file("never.raw")));
}


// A stream that delivers `bytes` (in as many reads as asked) and then fails, as a
// failing disk does.
class FailingSource {
 public:
  explicit FailingSource(Bytes bytes) : bytes_(std::move(bytes)) {
    const cookie_io_functions_t functions{&FailingSource::read, nullptr, nullptr, nullptr};
    stream_ = fopencookie(this, "rb", functions);
  }
  ~FailingSource() {
    if (stream_ != nullptr) std::fclose(stream_);
  }
  std::FILE* stream() const { return stream_; }

 private:
  static ssize_t read(void* cookie, char* buffer, std::size_t size) {
    auto* source = static_cast<FailingSource*>(cookie);
    if (source->delivered_ == source->bytes_.size()) {
      errno = EIO;
      return -1;
    }
    const std::size_t count = std::min(size, source->bytes_.size() - source->delivered_);
    std::memcpy(buffer, source->bytes_.data() + source->delivered_, count);
    source->delivered_ += count;
    return static_cast<ssize_t>(count);
  }

  Bytes bytes_;
  std::size_t delivered_ = 0;
  std::FILE* stream_ = nullptr;
};

// A read that fails before the first sample leaves no output the pass made; a
// file that was there before is never removed (and one the failure came before
// is not even opened).
TEST(AudioPassStreams, ReadErrorInsideTheHeaderLeavesNoOutputThePassMade) {
  // The header test's read fails, or the walk through a chunk longer than the
  // first block (which is read whole) reaches the failing second one.
  Bytes long_chunk = riff_wave_start();
  append_chunk_header(long_chunk, "LIST", 100000);
  long_chunk += Bytes(kPcmBlockBytes - long_chunk.size(), 'L');
  const Bytes old_output = "the user's old file";
  struct Case {
    const char* name;
    Bytes readable;
    bool output_exists;
    bool output_kept_unchanged;
  };
  const Case cases[] = {
      {"failing header test, new output", "", false, false},
      {"failing header test, existing output", "", true, true},
      {"failing chunk walk, new output", long_chunk, false, false},
      {"failing chunk walk, existing output", long_chunk, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    if (c.output_exists) write_file(folder.file("out.wav"), old_output);
    FailingSource source(c.readable);
    ASSERT_NE(source.stream(), nullptr);
    PlusOneEngine engine;
    ProgressState progress;
    Console console;
    const int status = run_audio_pass_with(engine, PassOptions{"-", folder.file("out.wav"), 44100.0f, true},
                                           PassStreams{source.stream(), stdout, console.stream()}, progress);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(console.text(), "Error reading file -: Input/output error\n");
    EXPECT_EQ(std::filesystem::exists(folder.file("out.wav")), c.output_exists);
    if (c.output_kept_unchanged) {
      EXPECT_EQ(read_file(folder.file("out.wav")), old_output);
    }
  }
}

// Compressed and container formats are refused by their signature before the
// output is opened, from a file or a pipe; raw PCM that starts like an MPEG frame
// sync (0xFF 0xFF is a sample of -1) is still processed.
TEST(AudioPassStreams, CompressedInputIsRefusedBeforeAnythingIsWritten) {
  Bytes avi = "RIFF";
  append_u32(avi, 1000);
  avi += "AVI LIST";
  append_u32(avi, 4);
  avi += "hdrl";
  const struct {
    const char* name;
    Bytes input;
    const char* format;
  } refused[] = {
      {"ogg", Bytes("OggS\0\x02\0\0\0\0\0\0\0\0", 14) + sample_words(20, 1), "an Ogg"},
      {"flac", Bytes("fLaC\0\0\0\x22\x10\0\x10\0", 12) + sample_words(20, 1), "a FLAC"},
      {"mp3", Bytes("ID3\x04\0\0\0\0\x01\x05", 10) + sample_words(20, 1), "an MP3"},
      {"avi", avi + sample_words(20, 1), "a RIFF/AVI"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    // The message's advice is checked where it is made (compressed_input_test).
    const std::string message = std::string(" is ") + c.format + " file, not PCM; ";
    const PassRun from_file = run_file_pass(folder, c.input, false);
    EXPECT_EQ(from_file.status, 1);
    const std::string in_name = folder.file("in.wav");
    EXPECT_EQ(from_file.console.rfind("Error: " + in_name + message, 0), 0u) << from_file.console;
    EXPECT_EQ(std::count(from_file.console.begin(), from_file.console.end(), '\n'), 1) << from_file.console;
    EXPECT_FALSE(std::filesystem::exists(folder.file("out.wav")));

    // Through pipes, into an output that was there before: it is left as it was.
    write_file(folder.file("out.wav"), "old");
    PipeFeeder feeder(c.input);
    PlusOneEngine engine;
    ProgressState progress;
    Console console;
    const int status = run_audio_pass_with(engine, PassOptions{"-", folder.file("out.wav"), 44100.0f, false},
                                           PassStreams{feeder.stream(), stdout, console.stream()}, progress);
    EXPECT_EQ(status, 1);
    const std::string said = console.text();
    EXPECT_EQ(said.rfind("Error: <stdin>" + message, 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(read_file(folder.file("out.wav")), "old");
  }

  for (const std::uint16_t first_word : {0xFFFFu, 0xFBFFu}) {
    SCOPED_TRACE(first_word);
    ScratchFolder folder;
    Bytes raw;
    append_u16(raw, first_word);
    raw += sample_words(21, -3);
    const PassRun run = run_file_pass(folder, raw, true);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, plus_one(raw, 0, 22));
  }
}

// Adds 1 to every sample, and raises `stop_flag` to `stop_signal` when it is
// handed sample `stop_at` of the pass (after the delay measurement's 65,536).
struct InterruptedEngine : FakeEngineBase {
  void process_sample(float* sample, float /*rate*/, bool /*periodic_check*/, int /*channel*/) {
    if (++calls == 65536 + stop_at) *stop_flag = stop_signal;
    *sample += 1.0f;
  }
  volatile std::sig_atomic_t* stop_flag = nullptr;
  int stop_signal = 0;
  std::int64_t stop_at = 0;
  std::int64_t calls = 0;
};

std::uint32_t u32_at(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// A stop signal while a pipe's header is still coming ends the pass before its
// first sample: nothing is written, and the output the pass made is gone.
TEST(AudioPassStreams, AStopWhileAPipesHeaderIsComingWritesNothing) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::FILE* read_end = fdopen(ends[0], "rb");
  Bytes wave = riff_wave_start();
  append_chunk_header(wave, "data", 2 * 1000);
  test::write_all(ends[1], wave.substr(0, 30));
  volatile std::sig_atomic_t stop_flag = 0;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop_flag = SIGTERM;
  });
  ScratchFolder folder;
  const PipePassRun run = run_pipe_pass(folder, read_end, &stop_flag);
  stopper.join();
  EXPECT_EQ(run.status, 143);
  EXPECT_EQ(run.console, "Interrupted by SIGTERM before the first sample: no output was written\n");
  EXPECT_FALSE(run.output_written);
  close(ends[1]);
  std::fclose(read_end);
}

// A stop signal ends the pass at the periodic check after it (every 2,048
// samples): the output holds what was processed, without the input's rest or its
// trailing chunks, and a WAVE header that can be rewritten states that length.
TEST(AudioPassStreams, StopSignalEndsTheOutputAtWhatWasProcessed) {
  constexpr int kSamples = 20000;
  constexpr int kStopAt = 5000;
  constexpr int kProcessed = 6144;  // the next periodic check after it
  Bytes wave = riff_wave_start();
  append_chunk_header(wave, "data", 2 * kSamples);
  const std::size_t samples_at = wave.size();
  wave += sample_words(kSamples, -7001);  // never 32767, which plus one would clip
  append_chunk_header(wave, "LIST", 4);
  wave += "tail";
  const Bytes raw = sample_words(kSamples, 11);
  Bytes wave_processed = plus_one(wave, samples_at, kProcessed).substr(0, samples_at + 2 * kProcessed);
  Bytes wave_resized = wave_processed;
  const std::uint32_t riff_bytes = static_cast<std::uint32_t>(wave_resized.size() - 8);
  const std::uint32_t data_bytes = 2 * kProcessed;
  std::memcpy(wave_resized.data() + 4, &riff_bytes, 4);
  std::memcpy(wave_resized.data() + samples_at - 4, &data_bytes, 4);

  struct Case {
    const char* name;
    Bytes input;
    bool to_pipe;
    int stop_signal;
    Bytes output;
    int status;
  };
  const Case cases[] = {
      {"wave file, SIGTERM", wave, false, SIGTERM, wave_resized, 143},
      {"wave file, SIGINT", wave, false, SIGINT, wave_resized, 130},
      {"raw file", raw, false, SIGTERM, plus_one(raw, 0, kProcessed).substr(0, 2 * kProcessed), 143},
      // A pipe cannot be rewritten: the header stays as it came.
      {"wave to a pipe", wave, true, SIGTERM, wave_processed, 143},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    write_file(folder.file("in.wav"), c.input);
    volatile std::sig_atomic_t stop_flag = 0;
    InterruptedEngine engine;
    engine.stop_flag = &stop_flag;
    engine.stop_signal = c.stop_signal;
    engine.stop_at = kStopAt;
    ProgressState progress;
    Console console;
    PipeDrain drain;
    PassOptions options{folder.file("in.wav"), c.to_pipe ? "-" : folder.file("out.wav"), 44100.0f, true};
    options.stop_signal = &stop_flag;
    const int status =
        run_audio_pass_with(engine, options, PassStreams{stdin, drain.stream(), console.stream()}, progress);
    EXPECT_EQ(status, c.status);
    const Bytes output = c.to_pipe ? drain.collected() : read_file(folder.file("out.wav"));
    EXPECT_EQ(output.size(), c.output.size());
    EXPECT_TRUE(output == c.output);
    if (c.input == wave && !c.to_pipe) {
      EXPECT_EQ(u32_at(output, 4), output.size() - 8);
    }
    EXPECT_EQ(console.text(), std::string("Interrupted by ") + (c.stop_signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                  ": the output holds the first 0.1 seconds, processed\n");
  }
}

// A live source that has sent its last samples: a stop while the pass waits
// for the rest of a block processes what had come, up to the last whole frame
// (a part of a frame after it is dropped, counted from the first sample
// whatever the header's length). The output holds all of it, as the pass on an
// input that ends there writes it, with sizes true to it, and the message
// says how much that is. The same when the source closes its end right after
// the stop (a whole pipeline stopped), where the reader may meet the end of
// the data before it looks at the stop: that end must not lose what had come.
// (The other order is AStopThatComesAfterALivePipesEnd... below.)
TEST(AudioPassStreams, AStopWhileALivePipeWaitsProcessesTheWholeFramesThatHadCome) {
  // Far from full scale, so that plus one never clips.
  const auto frames_of = [](int frames) {
    Bytes bytes;
    for (int i = 0; i < 2 * frames; ++i) append_u16(bytes, static_cast<std::uint16_t>(i * 7 % 60001 - 30000));
    return bytes;
  };
  Bytes odd_chunk;  // 5 words: the samples begin at an odd word
  append_chunk_header(odd_chunk, "LIST", 2);
  odd_chunk += "ab";
  struct Case {
    const char* name;
    bool raw;
    Bytes chunk_before;
    int frames;
    Bytes part_after;  // of a frame, sent after the whole ones
    bool part_kept;    // the part is among the words the header test took
    const char* seconds;
  };
  const Case cases[] = {
      {"two blocks and a part of a third", false, {}, 44100, {}, false, "1.0"},
      {"a part of the first block", false, {}, 8820, {}, false, "0.2"},
      {"half a frame and a byte after", false, {}, 8820, Bytes("\x11\x22\x33", 3), false, "0.2"},
      {"samples from an odd word on", false, odd_chunk, 44100, Bytes("\x11\x22", 2), false, "1.0"},
      {"raw, half a frame after", true, {}, 8820, Bytes("\x11\x22", 2), false, "0.2"},
      // Six bytes, fewer than the header test takes: the words it took are
      // delivered again whole, the stop's cut takes none of them back.
      {"raw, six bytes", true, {}, 1, Bytes("\x11\x22", 2), true, "0.0"},
  };
  for (const Case& c : cases) {
    for (const bool closed_after_the_stop : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (closed_after_the_stop ? ", closed after the stop" : ", held open"));
      const Bytes samples = frames_of(c.frames) + (c.part_kept ? c.part_after : Bytes());
      Bytes header;
      if (!c.raw) {
        header = riff_wave_start() + c.chunk_before;
        append_chunk_header(header, "data", 10 * 44100 * 4);  // more than comes
      }
      const Bytes sent = header + samples + (c.part_kept ? Bytes() : c.part_after);
      const Bytes expected = stopped_output(header, samples);

      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      std::FILE* read_end = fdopen(ends[0], "rb");
      int write_end = ends[1];
      volatile std::sig_atomic_t stop_flag = 0;
      // Everything is sent; once the pass has taken it all (the pipe is
      // empty) it waits for the rest of its block, which never comes.
      std::thread source([&] {
        test::write_all(write_end, sent);
        int unread = 1;
        while (ioctl(ends[0], FIONREAD, &unread) == 0 && unread > 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stop_flag = SIGTERM;
        if (closed_after_the_stop) close(std::exchange(write_end, -1));
      });
      ScratchFolder folder;
      const PipePassRun run = run_pipe_pass(folder, read_end, &stop_flag);
      source.join();
      if (write_end >= 0) close(write_end);
      std::fclose(read_end);
      expect_stopped_by_sigterm(run.status, run.console, run.output, expected, c.seconds);
    }
  }
}

// A whole pipeline stopped, where the source's end reaches the pass before
// the stop does: the reader has met the end of the data (the pipe closed
// after a WAVE header with placeholder sizes and its frames), and the stop
// comes while the engine measures its delay (before the first sample), while
// it processes the first block or the second, or at the last sample (after
// the last periodic check). Every frame is processed all the same, the sizes
// are made true, and the message says what the output holds; a part of a
// frame after them is dropped, as by a stop that ends a wait.
TEST(AudioPassStreams, AStopThatComesAfterALivePipesEndKeepsEveryFrameThatHadCome) {
  struct Case {
    const char* name;
    int frames;
    Bytes part_after;      // of a frame, after the whole ones
    std::int64_t stop_at;  // the sample whose processing raises the flag
    const char* seconds;
  };
  const Case cases[] = {
      {"while the delay is measured", 12288, {}, -100, "0.3"},
      {"while the delay is measured, a part of a frame after", 12288, Bytes("\x11\x22\x33", 3), -100, "0.3"},
      {"in the first block", 12288, {}, 5000, "0.3"},
      {"in the second block", 20000, {}, 36000, "0.5"},
      {"in the second block, a part of a frame after", 20000, Bytes("\x11\x22", 2), 36000, "0.5"},
      {"at the last sample", 16383, {}, 2 * 16383, "0.4"},
      // The last block holds the end of the frames and half a frame, and no
      // periodic check: the stop, raised in that block after the reader met
      // the source's end, is first seen where the whole frames end.
      {"in the last block, after the last check, half a frame after", 32762, Bytes("\x11\x22", 2), 65520, "0.7"},
      {"at the last whole sample, half a frame after", 32762, Bytes("\x11\x22", 2), 2 * 32762, "0.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes header = riff_wave_start();
    std::memcpy(header.data() + 4, "\xFF\xFF\xFF\xFF", 4);
    append_chunk_header(header, "data", 0xFFFFFFFFu);
    Bytes samples;  // far from full scale, so that plus one never clips
    for (int i = 0; i < 2 * c.frames; ++i) append_u16(samples, static_cast<std::uint16_t>(i * 7 % 60001 - 30000));
    const Bytes expected = stopped_output(header, samples);

    PipeFeeder source(header + samples + c.part_after);  // closes its end after the last byte
    volatile std::sig_atomic_t stop_flag = 0;
    InterruptedEngine engine;
    engine.stop_flag = &stop_flag;
    engine.stop_signal = SIGTERM;
    engine.stop_at = c.stop_at;
    ScratchFolder folder;
    ProgressState progress;
    Console console;
    PassOptions options{"-", folder.file("out.wav"), 44100.0f, true};
    options.stop_signal = &stop_flag;
    const int status =
        run_audio_pass_with(engine, options, PassStreams{source.stream(), stdout, console.stream()}, progress);
    EXPECT_EQ(stop_flag, SIGTERM);
    expect_stopped_by_sigterm(status, console.text(), read_file(folder.file("out.wav")), expected, c.seconds);
  }
}

// A live source that ends in half a frame with no stop: the half frame is
// processed and written, as the input's last word, whether the block it ends
// holds a periodic check or not, or holds nothing else (16,384 raw frames fill
// the first block whole): the reader holds it back until the pass has looked
// for a stop at the end of the whole frames, then delivers it.
TEST(AudioPassStreams, ALivePipeThatEndsInHalfAFrameWithoutAStopKeepsIt) {
  for (const int frames : {20001, 32762, 16384}) {
    for (const bool raw : {false, true}) {
      SCOPED_TRACE(std::to_string(frames) + (raw ? " frames, raw" : " frames, WAVE with placeholder sizes"));
      Bytes header;
      if (!raw) {
        header = riff_wave_start();
        std::memcpy(header.data() + 4, "\xFF\xFF\xFF\xFF", 4);
        append_chunk_header(header, "data", 0xFFFFFFFFu);
      }
      Bytes samples;
      for (int i = 0; i < 2 * frames; ++i) append_u16(samples, static_cast<std::uint16_t>(i * 7 % 60001 - 30000));
      samples += Bytes("\x11\x22", 2);
      const Bytes expected = stopped_output(header, samples);  // sizes true to all that came
      PipeFeeder source(header + samples);
      volatile std::sig_atomic_t stop_flag = 0;
      PlusOneEngine engine;
      ScratchFolder folder;
      ProgressState progress;
      Console console;
      PassOptions options{"-", folder.file("out.wav"), 44100.0f, true};
      options.stop_signal = &stop_flag;
      const int status =
          run_audio_pass_with(engine, options, PassStreams{source.stream(), stdout, console.stream()}, progress);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(console.text(), "");
      const Bytes output = read_file(folder.file("out.wav"));
      EXPECT_EQ(output.size(), expected.size());
      EXPECT_TRUE(output == expected);
    }
  }
}

// The rest of a frame that a block began is taken when the stop comes before
// the next block is read and that rest has come already: the data end after a
// whole frame, and nothing after it is read.
TEST(PcmStream, AStopBetweenBlocksCompletesTheFrameBegunWhenItsRestHasCome) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::FILE* read_end = fdopen(ends[0], "rb");
  volatile std::sig_atomic_t stop_flag = 0;
  PcmReader reader;
  reader.reset(read_end);
  reader.watch_stop_signal(&stop_flag);
  // One word of header: the block's last word is the left half of a frame.
  reader.set_frames(1, 2);
  std::vector<std::int16_t> words(kPcmBlockWords + 5);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::int16_t>(i);
  std::thread source([&] { test::write_all(ends[1], test::words_to_bytes(words)); });
  std::int16_t word = 0;
  for (int i = 0; i < kPcmBlockWords; ++i) {
    ASSERT_TRUE(reader.read_sample_word(&word)) << i;
  }
  source.join();
  stop_flag = SIGINT;
  ASSERT_TRUE(reader.read_sample_word(&word));
  EXPECT_EQ(word, static_cast<std::int16_t>(kPcmBlockWords));
  EXPECT_FALSE(reader.read_sample_word(&word));
  EXPECT_TRUE(reader.stopped());
  int unread = 0;
  ASSERT_EQ(ioctl(ends[0], FIONREAD, &unread), 0);
  EXPECT_EQ(unread, 2 * 4);
  close(ends[1]);
  std::fclose(read_end);
}

}  // namespace
}  // namespace orvalis
