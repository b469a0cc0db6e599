#include "frontend/r128_passes.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "engine/engine.h"

namespace orvalis {

bool names_nothing_yet(const std::string& name) {
  struct stat status {};
  return name != "-" && lstat(name.c_str(), &status) != 0 && errno == ENOENT;
}

int run_r128_passes(Engine& engine, const PassOptions& options, const R128Options& r128) {
  // The progress pacing starts at 0 as it does when the engine is created, and
  // carries over from pass to pass.
  ProgressState progress;
  const PassStreams streams{stdin, stdout, stderr};
  // About 17 MiB (mostly the block histogram): on the heap, and only with -1.
  const auto meter = std::make_unique<LoudnessMeter>();
  return run_r128_passes_with(engine, options, r128, streams, progress, *meter);
}

}  // namespace orvalis
