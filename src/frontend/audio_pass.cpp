#include "frontend/audio_pass.h"

#include "engine/engine.h"

namespace orvalis {

OpenedPassFiles open_pass_files(const PassOptions& options, const PassStreams& streams) {
  OpenedPassFiles files;
  files.input = open_pcm_input(options.input_name, streams.standard_input);
  if (files.input == nullptr) {
    std::fprintf(streams.console, "Error reading file %s: %s\n", options.input_name.c_str(), io_failure_reason(errno));
    files.status = 1;
    return files;
  }
  files.output = open_pcm_output(options.output_name, streams.standard_output, &files.output_created);
  if (files.output == nullptr) {
    const int error_number = errno;
    close_pcm_input(files.input, streams.standard_input);
    files.input = nullptr;
    std::fprintf(streams.console, "Error writing file %s: %s\n", options.output_name.c_str(),
                 io_failure_reason(error_number));
    files.status = 2;
  }
  return files;
}

int run_audio_pass(Engine& engine, const PassOptions& options) {
  // One pass per engine without loudness normalisation: the progress pacing starts
  // at 0 as it does when the engine is created.
  ProgressState progress;
  const PassStreams streams{stdin, stdout, stderr};
  return run_audio_pass_with(engine, options, streams, progress);
}

}  // namespace orvalis
