// One audio pass of the console program without loudness normalisation: opens the
// input and output streams, copies the RIFF/WAVE header, measures the engine delay,
// moves every sample through the engine with dither, feeds the tail, copies what
// follows the audio and closes the streams.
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

  PcmReader reader;
  PcmWriter writer;
  reader.reset(input);
  writer.reset(output);
  // Standard input, and any input that cannot be positioned (a named pipe), has no
  // count: the end of its data ends the pass.
  const std::int64_t input_words = input == streams.standard_input ? -1 : count_stream_words(input);
  const PcmHeader header = handle_pcm_header(reader, writer, options.input_name, options.quiet, console);

  int status = 0;
  if (header.kind == PcmHeaderKind::kTruncated) {
    status = 1;
  } else {
    engine.set_engine_mode(3);
    SampleLoopSettings settings;
    settings.rate_hz = options.sample_rate;
    settings.quiet = options.quiet;
    settings.has_count = input_words >= 0;
    settings.count_samples = header.kind == PcmHeaderKind::kWave ? header.data_bytes / 2 : input_words;
    settings.deliver_again_first = header.deliver_again_first;
    settings.scale = engine_output_scale(engine.engine_mode());
    const SampleLoopResult result = run_sample_loop(engine, reader, writer, settings, progress, console);
    if (!result.write_failed) copy_trailing_words(reader, writer);
  }

  bool written = writer.flush_sample_words();
  written = close_pcm_output(output, streams.standard_output) && written;
  close_pcm_input(input, streams.standard_input);
  if (!written) {
    std::fprintf(console, "Error writing file %s\n", options.output_name.c_str());
    return 2;
  }
  return status;
}

}  // namespace orvalis
