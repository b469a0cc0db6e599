// The PCM input of one audio pass: the RIFF/WAVE header walk, the chunk copying,
// the sample loop and the copy of what follows the samples, run through the
// same pass as the program's with an engine that only delays its input, the
// output written to memory.
//
// Input: one control byte, then the stream. Bit 0 of the control byte reads the
// stream as a named regular file (its length known, seekable) instead of as
// standard input from a pipe; bit 1 makes the pass quiet; bits 2..7 are the
// engine's delay in interleaved samples.
//
// Because the engine returns every sample unchanged and dither never moves a
// whole sample, a pass that succeeds must reproduce its input byte for byte,
// and a pass that stops inside the header must have written a prefix of it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/audio_pass.h"
#include "output/level_meters.h"

namespace {

using orvalis::LevelMeters;

// Returns every interleaved sample `delay` samples late, as the engine does with
// its own delay; the pass measures that delay and removes it.
class DelayEngine {
 public:
  explicit DelayEngine(int delay) : delay_(delay) {}

  // A stand-in, not code under test: left uninstrumented, since the pass calls
  // it 65,536 times per input to measure the delay.
  __attribute__((noinline, no_sanitize("address", "undefined", "coverage"))) void process_sample(
      float* sample, float /*rate*/, bool /*periodic_check*/, int /*channel*/) {
    line_[write_ & kMask] = *sample;
    *sample = line_[(write_ - delay_) & kMask];
    ++write_;
  }
  std::int32_t output_delay() const { return delay_; }
  int engine_mode() const { return mode_; }
  void set_engine_mode(int mode) { mode_ = mode; }
  float display_refresh_speed() const { return 0.25f; }

  LevelMeters meters;

 private:
  static constexpr unsigned kMask = 127;
  float line_[kMask + 1] = {};
  unsigned write_ = 0;
  int delay_;
  int mode_ = 0;
};

// One regular file in memory for the whole run, rewritten per input, named
// through /proc so that the pass opens it by name as the program opens a file.
int file_descriptor() {
  static const int descriptor = memfd_create("pcm-input", 0);
  if (descriptor < 0) std::abort();
  return descriptor;
}

std::FILE* open_as_pipe(const std::uint8_t* data, std::size_t size) {
  // A memory stream has no descriptor, so the pass takes it as a stream that
  // cannot be positioned; an empty one reads from /dev/null.
  if (size == 0) return std::fopen("/dev/null", "rb");
  return fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::uint8_t* stream = data + 1;
  const std::size_t stream_size = size - 1;
  const bool as_file = (control & 1) != 0;
  const bool quiet = (control & 2) != 0;
  DelayEngine engine(control >> 2);

  char* written = nullptr;
  std::size_t written_size = 0;
  std::FILE* output = open_memstream(&written, &written_size);
  std::FILE* console = std::fopen("/dev/null", "w");
  std::FILE* standard_input = nullptr;
  orvalis::PassOptions options{"-", "-", 44100.0f, quiet};
  if (as_file) {
    const int descriptor = file_descriptor();
    if (ftruncate(descriptor, 0) != 0 ||
        pwrite(descriptor, stream, stream_size, 0) != static_cast<ssize_t>(stream_size)) {
      std::abort();
    }
    options.input_name = "/proc/self/fd/" + std::to_string(descriptor);
  } else {
    standard_input = open_as_pipe(stream, stream_size);
  }
  if (output == nullptr || console == nullptr || (!as_file && standard_input == nullptr)) std::abort();

  orvalis::ProgressState progress;
  const orvalis::PassStreams streams{standard_input, output, console};
  const int status = orvalis::run_audio_pass_with(engine, options, streams, progress);
  std::fclose(output);
  std::fclose(console);
  if (standard_input != nullptr) std::fclose(standard_input);

  const bool prefix = written_size <= stream_size && std::memcmp(written, stream, written_size) == 0;
  if (status == 0 && !(prefix && written_size == stream_size)) {
    std::fprintf(stderr, "pass succeeded but its output (%zu bytes) is not its input (%zu bytes)\n",
                 written_size, stream_size);
    std::abort();
  }
  if (status == 1 && !prefix) {
    std::fprintf(stderr, "pass stopped in the header but wrote what its input does not start with\n");
    std::abort();
  }
  if (status != 0 && status != 1) {
    std::fprintf(stderr, "pass into memory reported a write failure (status %d)\n", status);
    std::abort();
  }
  std::free(written);
  return 0;
}
