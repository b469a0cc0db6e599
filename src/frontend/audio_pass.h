// One audio pass of the console program without loudness normalisation: opens the
// input and output streams, copies the RIFF/WAVE header, measures the engine delay,
// moves every sample through the engine with dither, feeds the tail, copies what
// follows the audio and closes the streams. The loudness normalisation passes
// (r128_passes.h) share the part between opening and closing.
//
// Main thread only; all messages go to the console stream (stderr for
// run_audio_pass). Returns the process exit status: 0 on success, 1 when the input
// cannot be opened or read or ends inside its RIFF header, 2 when the output cannot
// be opened or a write to it fails. Failed opens, reads and writes name the file
// and the system's reason.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "frontend/pcm_stream.h"
#include "frontend/progress_line.h"
#include "frontend/rate_notes.h"
#include "frontend/sample_loop.h"

namespace orvalis {

class Engine;

struct PassOptions {
  std::string input_name;   // "-" for standard input
  std::string output_name;  // "-" for standard output
  float sample_rate;        // Hz, handed to the engine as is
  bool quiet;
  // Runs between blocks at every periodic check of every pass (may be null).
  BlockGap* block_gap = nullptr;
};

int run_audio_pass(Engine& engine, const PassOptions& options);

// The streams that "-" stands for and the console; tests substitute pipes and
// memory streams for them.
struct PassStreams {
  std::FILE* standard_input;
  std::FILE* standard_output;
  std::FILE* console;
};

// The user's input and output, opened; or, when one of them cannot be, the
// exit status (1 for the input, 2 for the output), with the file's name and
// the system's reason said on the console and nothing left open.
struct OpenedPassFiles {
  std::FILE* input = nullptr;
  std::FILE* output = nullptr;
  int status = 0;
};
OpenedPassFiles open_pass_files(const PassOptions& options, const PassStreams& streams);

// What one pass over already opened streams produced.
struct StreamPassResult {
  int status = 0;           // 1 when the input ended inside its RIFF header or a read failed
  bool written = true;      // false when a write to the output failed
  int write_error = 0;      // the system's error number of that failure
  std::int64_t samples_read = 0;  // the samples the pass took (before the tail)
};

// One pass over streams the caller opened and closes: header handling, the sample
// loop with `loop` (its count and deliver-again fields are filled here from the
// header), the words after the audio, and the flush of the output. The count is
// `known_samples` when it is 0 or more (the passes after the first of loudness
// normalisation take exactly what the first one took); otherwise
// pass_sample_count() decides from the header and the input's length (in floats
// when the input holds floats). Both streams may be the same seekable file:
// reader and writer then keep their own offsets from its current position. A
// failed read prints "Error reading file %s: %s\n" (`input_name`, the reason) and
// gives status 1.
template <typename EngineT, typename MeterT>
StreamPassResult run_pass_on_streams(EngineT& engine, std::FILE* input, std::FILE* output, const std::string& input_name,
                                     bool input_counted, SampleLoopSettings loop, ProgressState& progress,
                                     MeterT& meter, std::FILE* console, std::int64_t known_samples = -1) {
  PcmReader reader;
  PcmWriter writer;
  reader.reset(input);
  writer.reset(output);
  const std::int64_t input_words = input_counted ? count_stream_words(input) : -1;
  const PcmHeader header = handle_pcm_header(reader, writer, input_name, loop.quiet, console);

  // Only the pass that reads the user's input (no count handed down) speaks
  // about its header: later passes of loudness normalisation read the copy of
  // it in the temporary file.
  if (known_samples < 0 && !loop.quiet) warn_about_wave_format(header, loop.rate_hz, console);

  StreamPassResult result;
  if (header.kind == PcmHeaderKind::kTruncated) {
    result.status = 1;
  } else if (header.kind != PcmHeaderKind::kUnreadable) {
    const std::int64_t words_per_sample = loop.input_format == SampleFormat::kFloat ? 2 : 1;
    const PassSampleCount count = pass_sample_count(header, input_words, words_per_sample);
    loop.has_count = known_samples >= 0 || count.has_count;
    loop.count_samples = known_samples >= 0 ? known_samples : count.samples;
    loop.may_end_early = known_samples < 0 && count.may_end_early;
    loop.deliver_again_first = header.deliver_again_first;
    const SampleLoopResult looped = run_sample_loop(engine, reader, writer, loop, progress, console, meter);
    result.samples_read = looped.samples_read;
    if (!looped.write_failed) copy_trailing_words(reader, writer);
  }
  if (reader.has_failed()) {
    std::fprintf(console, "Error reading file %s: %s\n", input_name.c_str(), io_failure_reason(reader.error_number()));
    result.status = 1;
  }
  result.written = writer.flush_sample_words();
  result.write_error = writer.error_number();
  return result;
}

// The same pass over an engine of any type with process_sample, output_delay,
// engine_mode, GlobRefr and meters (sample_loop.h). `progress` carries the
// progress-line accumulator from pass to pass of one engine.
// Sets the engine to its normal mode (3).
template <typename EngineT>
int run_audio_pass_with(EngineT& engine, const PassOptions& options, const PassStreams& streams,
                        ProgressState& progress) {
  std::FILE* const console = streams.console;
  const OpenedPassFiles files = open_pass_files(options, streams);
  if (files.status != 0) return files.status;
  std::FILE* const input = files.input;
  std::FILE* const output = files.output;

  engine.set_engine_mode(3);
  SampleLoopSettings loop;
  loop.rate_hz = options.sample_rate;
  loop.quiet = options.quiet;
  loop.block_gap = options.block_gap;
  loop.scale = engine_output_scale(engine.engine_mode());
  NoLoudnessMeter no_meter;
  // Standard input, and any input that cannot be positioned (a named pipe), has no
  // length: the header's "data" size, or the end of its data, ends the pass.
  StreamPassResult result = run_pass_on_streams(engine, input, output, options.input_name,
                                                input != streams.standard_input, loop, progress, no_meter, console);

  int close_error = 0;
  if (!close_pcm_output(output, streams.standard_output, &close_error)) {
    if (result.written) result.write_error = close_error;
    result.written = false;
  }
  close_pcm_input(input, streams.standard_input);
  if (!result.written) {
    std::fprintf(console, "Error writing file %s: %s\n", options.output_name.c_str(),
                 io_failure_reason(result.write_error));
    return 2;
  }
  return result.status;
}

}  // namespace orvalis
