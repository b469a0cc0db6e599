// Helpers shared by the frontend tests: a captured console, byte files and 16-bit
// stereo WAVE images, and runs of the built program. The folder helpers
// (ScratchFolder, ScopedTempFolder) come from the engine tests' support.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

extern char** environ;

namespace orvalis::test {

// Collects what the code under test writes to a console stream.
class Console {
 public:
  Console() : stream_(open_memstream(&text_, &size_)) {}
  ~Console() {
    if (stream_) std::fclose(stream_);
    std::free(text_);
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  std::FILE* stream() const { return stream_; }
  // Everything written so far.
  std::string text() {
    std::fflush(stream_);
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

inline bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// ---- Byte files -------------------------------------------------------------------

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The whole file, or "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian values, as WAVE headers and 16-bit sample data hold them.
inline void append_u16(std::string& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<char>(value & 0xFF));
  bytes.push_back(static_cast<char>(value >> 8));
}

inline void append_u32(std::string& bytes, std::uint32_t value) {
  append_u16(bytes, static_cast<std::uint16_t>(value & 0xFFFF));
  append_u16(bytes, static_cast<std::uint16_t>(value >> 16));
}

// The little-endian 32-bit value at byte `at` (a RIFF or chunk size).
inline std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// Two tones on each channel at 44,100 Hz and a noise of `noise` peak, added to
// the left channel and taken from the right, as little-endian stereo words: a
// loud programme the limiters and clippers work on. `seed` starts the noise.
struct TonePair {
  double low_hz, low_level, high_hz, high_level;
};
inline std::string tones_and_noise_words(int frames, std::uint32_t seed, TonePair left, TonePair right,
                                         double noise) {
  std::string data;
  std::uint32_t state = seed;
  for (int i = 0; i < frames; ++i) {
    state = state * 1664525u + 1013904223u;
    const double n = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    const double w = 2.0 * std::numbers::pi * i / 44100.0;
    const double l = left.low_level * std::sin(w * left.low_hz) + left.high_level * std::sin(w * left.high_hz) + noise * n;
    const double r =
        right.low_level * std::sin(w * right.low_hz) + right.high_level * std::sin(w * right.high_hz) - noise * n;
    append_u16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(l))));
    append_u16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(r))));
  }
  return data;
}

// Little-endian 16-bit words, as the raw format and a WAVE data chunk hold them.
inline std::string words_to_bytes(const std::vector<std::int16_t>& words) {
  std::string bytes;
  bytes.reserve(2 * words.size());
  for (std::int16_t w : words) append_u16(bytes, static_cast<std::uint16_t>(w));
  return bytes;
}

// The whole words of `bytes`; an odd last byte is left out.
inline std::vector<std::int16_t> bytes_to_words(const std::string& bytes) {
  std::vector<std::int16_t> words(bytes.size() / 2);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto low = static_cast<std::uint8_t>(bytes[2 * i]);
    const auto high = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    words[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
  }
  return words;
}

// A 16-bit stereo PCM WAVE file at `rate_hz` around the sample bytes `data`, with
// optional whole chunks before and after the "data" chunk.
inline std::string stereo_wave_bytes(const std::string& data, std::uint32_t rate_hz,
                                     const std::string& chunks_before = {}, const std::string& chunks_after = {}) {
  std::string bytes = "RIFF";
  append_u32(bytes, static_cast<std::uint32_t>(36 + chunks_before.size() + data.size() + chunks_after.size()));
  bytes += "WAVEfmt ";
  append_u32(bytes, 16);
  append_u16(bytes, 1);  // PCM
  append_u16(bytes, 2);  // channels
  append_u32(bytes, rate_hz);
  append_u32(bytes, rate_hz * 4);  // bytes per second
  append_u16(bytes, 4);            // block align
  append_u16(bytes, 16);           // bits
  bytes += chunks_before;
  bytes += "data";
  append_u32(bytes, static_cast<std::uint32_t>(data.size()));
  return bytes + data + chunks_after;
}

// The body of a plain "fmt " chunk (16 bytes): format tag (1: PCM, 3: float,
// ...), channels, rate, bytes per second, block alignment, bits per sample.
inline std::string format_chunk_body(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits,
                                     std::uint32_t rate_hz = 44100) {
  const auto block_bytes = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
  std::string body;
  append_u16(body, tag);
  append_u16(body, channels);
  append_u32(body, rate_hz);
  append_u32(body, rate_hz * block_bytes);
  append_u16(body, block_bytes);
  append_u16(body, bits);
  return body;
}

// The GUID that stands for format tag `tag` as an extensible chunk's
// sub-format, in the bytes the chunk holds: the tag, then the rest of
// 00000000-0000-0010-8000-00AA00389B71.
inline std::string sub_format_of_tag(std::uint16_t tag) {
  std::string guid;
  append_u16(guid, tag);
  return guid + std::string("\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71", 14);
}

// The body of an extensible "fmt " chunk (40 bytes): the plain fields under
// tag 0xFFFE, the extension's size (22), the valid bits, the channel mask and
// the sub-format GUID's 16 bytes.
inline std::string extensible_format_chunk_body(const std::string& sub_format, std::uint16_t channels,
                                                std::uint16_t bits) {
  std::string body = format_chunk_body(0xFFFE, channels, bits);
  append_u16(body, 22);
  append_u16(body, bits);
  append_u32(body, channels == 2 ? 3 : 0);
  return body + sub_format;
}

// A WAVE file whose "fmt " chunk holds `format` (its body), after the whole
// chunks `chunks_before`, around the sample bytes `data`.
inline std::string wave_bytes_of_format(const std::string& format, const std::string& data,
                                        const std::string& chunks_before = {}) {
  std::string bytes = "RIFF";
  const std::size_t padded_format = format.size() + format.size() % 2;
  append_u32(bytes, static_cast<std::uint32_t>(4 + chunks_before.size() + 8 + padded_format + 8 + data.size()));
  bytes += "WAVE" + chunks_before + "fmt ";
  append_u32(bytes, static_cast<std::uint32_t>(format.size()));
  bytes += format;
  if (format.size() % 2 != 0) bytes += '\0';
  bytes += "data";
  append_u32(bytes, static_cast<std::uint32_t>(data.size()));
  return bytes + data;
}

// ---- Pipes ---------------------------------------------------------------------------

// An APEv2 tag of one item, as taggers append it to MPEG audio: its footer
// (and its header, `with_header`) state the tag's size without the header,
// off by `stated_size_error`, and in their flags' top bit whether a header
// stands ahead.
inline std::string apev2_tag(bool with_header, std::uint32_t stated_size_error = 0) {
  const std::string item("\x05\0\0\0\0\0\0\0" "Title\0" "Words", 19);
  const auto header_or_footer = [&](bool is_header) {
    std::string bytes = "APETAGEX";
    append_u32(bytes, 2000);
    append_u32(bytes, static_cast<std::uint32_t>(item.size()) + 32 + stated_size_error);
    append_u32(bytes, 1);
    append_u32(bytes, (with_header ? 0x80000000u : 0u) | (is_header ? 0x20000000u : 0u));
    return bytes + std::string(8, '\0');
  };
  return (with_header ? header_or_footer(true) : std::string()) + item + header_or_footer(false);
}

// Writes all of `bytes` to `fd` unless the reader goes away first.
inline void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

// Feeds a pipe from a thread, so that inputs larger than the pipe's buffer work.
class PipeFeeder {
 public:
  explicit PipeFeeder(std::string bytes) : bytes_(std::move(bytes)) {
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (pipe(ends) != 0) return;
    read_end_ = fdopen(ends[0], "rb");
    const int write_end = ends[1];
    thread_ = std::thread([this, write_end] {
      write_all(write_end, bytes_);
      close(write_end);
    });
  }
  ~PipeFeeder() {
    // Closing the read end first frees a writer that the pass left blocked.
    if (read_end_) std::fclose(read_end_);
    if (thread_.joinable()) thread_.join();
  }
  std::FILE* stream() const { return read_end_; }

 private:
  std::string bytes_;
  std::FILE* read_end_ = nullptr;
  std::thread thread_;
};

// Makes a FIFO at `fifo` and feeds it `bytes` from a thread, as a source
// writing into a real pipe does: the program given its name as standard
// input reads a stream it cannot position. A program that ends before it has
// read everything (a refused input, a failed write) closes the FIFO: the
// write then fails here, where SIGPIPE would end the test. Joined when it
// goes.
class FifoFeeder {
 public:
  FifoFeeder(const std::filesystem::path& fifo, std::string bytes) {
    std::filesystem::remove(fifo);
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    thread_ = std::thread([fifo, bytes = std::move(bytes)] {
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      const int fd = open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      write_all(fd, bytes);
      close(fd);
    });
  }
  ~FifoFeeder() { thread_.join(); }
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;

 private:
  std::thread thread_;
};

// ---- Runs of the built program ----------------------------------------------------

// Changes to this process's environment for one run: a value sets the variable,
// nullopt removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// Files the run's standard streams are connected to; outputs are created or
// truncated.
struct ProgramStreams {
  std::string standard_input = "/dev/null";
  std::string standard_output = "/dev/null";
  std::string standard_error = "/dev/null";
  // Standard output is opened for appending instead (kept, not truncated).
  bool append_standard_output = false;
};

// The random seed every run gets unless its test names one (or unsets it with
// nullopt), so that runs compared by their bytes draw the same numbers however
// far apart a busy machine starts them.
inline constexpr char kProgramTestSeed[] = "20261216";

// Starts the built program with `arguments` in `folder` and returns its process
// id, or -1 when it could not be started (which also fails the test). SIGINT,
// SIGTERM and SIGHUP start with their default action and unblocked, whatever
// the test runner does with them.
inline pid_t start_built_program(const std::vector<std::string>& arguments, const std::string& folder,
                                 const EnvironmentChanges& environment, const ProgramStreams& streams) {
  EnvironmentChanges changes = environment;
  changes.try_emplace("ORVALIS_RANDOM_SEED", kProgramTestSeed);
  std::vector<std::string> env_texts;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!changes.count(entry.substr(0, entry.find('=')))) env_texts.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env_texts.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (std::string& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  std::vector<std::string> argument_texts = {orvalis::test::program_binary()};
  argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, streams.standard_input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, streams.standard_output.c_str(),
                                   O_WRONLY | O_CREAT | (streams.append_standard_output ? O_APPEND : O_TRUNC), 0644);
  posix_spawn_file_actions_addopen(&actions, 2, streams.standard_error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << std::strerror(spawned);
  return spawned == 0 ? pid : -1;
}

// Waits for a program start_built_program started. Returns its exit status, or -1
// when it was ended by a signal (which also fails the test).
inline int wait_for_built_program(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the built program with `arguments` in `folder` and waits for it. Returns
// its exit status, or -1 when it could not be started or was ended by a signal
// (both also fail the test).
inline int run_built_program(const std::vector<std::string>& arguments, const std::string& folder,
                             const EnvironmentChanges& environment, const ProgramStreams& streams) {
  return wait_for_built_program(start_built_program(arguments, folder, environment, streams));
}

// Whether `command` (a tool or a shell the tests run) is on the PATH.
inline bool command_installed(const std::string& command) {
  return std::system(("command -v " + command + " > /dev/null 2>&1").c_str()) == 0;
}

}  // namespace orvalis::test
