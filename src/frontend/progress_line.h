// The progress line with level meters on the console, refreshed while a pass runs.
//
// Main thread only, at most once per 4,096 samples; builds the line in a fixed
// buffer and writes it with one call.
#pragma once

#include <cstdint>
#include <cstdio>

#include "output/level_meters.h"

namespace orvalis {

// Paces the progress lines: grows by the engine's `GlobRefr` every 4,096 samples
// and a line is printed while it is at least 1. Starts at 0 when the engine is
// created and carries over from pass to pass; the caller owns it.
struct ProgressState {
  float accumulator = 0.0f;
};

// Prints "%10lldK" (`bytes_processed` / 1024), ten band meters of four characters,
// the input and output meters of seven characters and a carriage return, the bars
// drawn with block glyphs in UTF-8. Then sets the four input and output level
// values to 0 and decreases the accumulator by 1.
void print_progress_line(std::FILE* console, std::int64_t bytes_processed, LevelMeters& meters,
                         ProgressState& progress);

}  // namespace orvalis
