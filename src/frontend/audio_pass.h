// One audio pass of the console program without loudness normalisation: opens the
// input and output streams, copies the RIFF/WAVE header, measures the engine delay,
// moves every sample through the engine with dither, feeds the tail, copies what
// follows the audio and closes the streams. The loudness normalisation passes
// (r128_passes.h) share the part between opening and closing.
//
// Main thread only; all messages go to the console stream (stderr for
// run_audio_pass). Returns the process exit status: 0 on success, 1 when the input
// cannot be opened or ends inside its RIFF header, 2 when the output cannot be
// opened or a write to it fails.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "frontend/pcm_stream.h"
#include "frontend/progress_line.h"
#include "frontend/sample_loop.h"

namespace orvalis {

class Engine;

struct PassOptions {
  std::string input_name;   // "-" for standard input
  std::string output_name;  // "-" for standard output
  float sample_rate;        // Hz, handed to the engine as is
  bool quiet;
};

int run_audio_pass(Engine& engine, const PassOptions& options);

// The streams that "-" stands for and the console; tests substitute pipes and
// memory streams for them.
struct PassStreams {
  std::FILE* standard_input;
  std::FILE* standard_output;
  std::FILE* console;
};

// What one pass over already opened streams produced.
struct StreamPassResult {
  int status = 0;           // 1 when the input ended inside its RIFF header
  bool written = true;      // false when a write to the output failed
};

// One pass over streams the caller opened and closes: header handling, the sample
// loop with `loop` (its count and deliver-again fields are filled here from the
// header), the words after the audio, and the flush of the output. The count
// comes from the "data" chunk, else from the length of a counted input (in floats
// when the input holds floats); an uncounted input (standard input, a pipe) runs
// to the end of its data. Both streams may be the same seekable file: reader and
// writer then keep their own offsets from its current position.
template <typename EngineT, typename MeterT>
StreamPassResult run_pass_on_streams(EngineT& engine, std::FILE* input, std::FILE* output, const std::string& input_name,
                                     bool input_counted, SampleLoopSettings loop, ProgressState& progress,
                                     MeterT& meter, std::FILE* console) {
  PcmReader reader;
  PcmWriter writer;
  reader.reset(input);
  writer.reset(output);
  const std::int64_t input_words = input_counted ? count_stream_words(input) : -1;
  const PcmHeader header = handle_pcm_header(reader, writer, input_name, loop.quiet, console);

  StreamPassResult result;
  if (header.kind == PcmHeaderKind::kTruncated) {
    result.status = 1;
  } else {
    const std::int64_t words_per_sample = loop.input_format == SampleFormat::kFloat ? 2 : 1;
    loop.has_count = input_words >= 0;
    loop.count_samples = header.kind == PcmHeaderKind::kWave ? header.data_bytes / 2 : input_words / words_per_sample;
    loop.deliver_again_first = header.deliver_again_first;
    const SampleLoopResult looped = run_sample_loop(engine, reader, writer, loop, progress, console, meter);
    if (!looped.write_failed) copy_trailing_words(reader, writer);
  }
  result.written = writer.flush_sample_words();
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
  std::FILE* const input = open_pcm_input(options.input_name, streams.standard_input);
  if (input == nullptr) {
    std::fprintf(console, "Error reading file %s\n", options.input_name.c_str());
    return 1;
  }
  std::FILE* const output = open_pcm_output(options.output_name, streams.standard_output);
  if (output == nullptr) {
    close_pcm_input(input, streams.standard_input);
    std::fprintf(console, "Error writing file %s\n", options.output_name.c_str());
    return 2;
  }

  engine.set_engine_mode(3);
  SampleLoopSettings loop;
  loop.rate_hz = options.sample_rate;
  loop.quiet = options.quiet;
  loop.scale = engine_output_scale(engine.engine_mode());
  NoLoudnessMeter no_meter;
  // Standard input, and any input that cannot be positioned (a named pipe), has no
  // count: the end of its data ends the pass.
  const StreamPassResult result = run_pass_on_streams(engine, input, output, options.input_name,
                                                      input != streams.standard_input, loop, progress, no_meter,
                                                      console);

  const bool written = close_pcm_output(output, streams.standard_output) && result.written;
  close_pcm_input(input, streams.standard_input);
  if (!written) {
    std::fprintf(console, "Error writing file %s\n", options.output_name.c_str());
    return 2;
  }
  return result.status;
}

}  // namespace orvalis
