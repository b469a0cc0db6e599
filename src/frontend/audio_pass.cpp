#include "frontend/audio_pass.h"

#include "engine/engine.h"

namespace orvalis {

OpenedPassFiles open_pass_files(const PassOptions& options, const PassStreams& streams) {
  OpenedPassFiles files;
  files.input = open_user_input(options, streams);
  if (files.input == nullptr) {
    files.status = 1;
    return files;
  }
  files.output = open_user_output(options, streams, &files.output_created);
  if (files.output == nullptr) {
    close_pcm_input(files.input, streams.standard_input);
    files.input = nullptr;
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
