#include "frontend/audio_pass.h"

#include "engine/engine.h"

namespace orvalis {

int run_audio_pass(Engine& engine, const PassOptions& options) {
  // One pass per engine without loudness normalisation: the progress pacing starts
  // at 0 as it does when the engine is created.
  ProgressState progress;
  const PassStreams streams{stdin, stdout, stderr};
  return run_audio_pass_with(engine, options, streams, progress);
}

}  // namespace orvalis
