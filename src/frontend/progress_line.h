// The progress line with level meters on the console, refreshed while a pass runs.
//
// Main thread only, at most once per 4,096 samples; builds the line in a fixed
// buffer and writes it with one call. How often a line is due depends on the
// time passed, read from a monotonic clock only at those checks.
#pragma once

#include <cstdint>
#include <cstdio>

#include "output/level_meters.h"

namespace orvalis {

// A monotonic clock in nanoseconds.
using ProgressClock = std::int64_t (*)();
std::int64_t monotonic_clock_ns();

// Paces the progress lines by time: the accumulator grows by the engine's
// `GlobRefr` for every interval that passes and a line is printed while it is
// at least 1, so that a long run writes a bounded number of lines whatever the
// speed of the processing. Starts at 0 when the engine is created and carries
// over from pass to pass; the caller owns it.
struct ProgressState {
  float accumulator = 0.0f;
  // Tests substitute a clock of their own.
  ProgressClock clock = monotonic_clock_ns;
  // The time one refresh takes at a refresh speed of 1; 0 until the first check
  // chooses it from the console (kTerminalRefreshNs on a terminal, which the
  // line overwrites in place, kLogRefreshNs on a file or pipe, which keeps
  // every line).
  std::int64_t interval_ns = 0;
  std::int64_t last_check_ns = -1;  // -1: no check yet
};

inline constexpr std::int64_t kTerminalRefreshNs = 250'000'000;
inline constexpr std::int64_t kLogRefreshNs = 5'000'000'000;

// One periodic check of the pacing (the sample loop calls it every 4,096
// samples): reads the clock once and adds `refresh_speed` times the intervals
// passed since the last check (one whole interval at the first), up to 1 (a
// stall is no reason for a burst of lines). A speed of 0 or less (or NaN)
// adds nothing: no lines but the closing one.
void advance_progress_pacing(ProgressState& progress, float refresh_speed, std::FILE* console);

// Prints "%10lldK" (`bytes_processed` / 1024), ten band meters of four characters,
// the input and output meters of seven characters and a carriage return, the bars
// drawn with block glyphs in UTF-8. Then sets the four input and output level
// values to 0 and decreases the accumulator by 1.
void print_progress_line(std::FILE* console, std::int64_t bytes_processed, LevelMeters& meters,
                         ProgressState& progress);

}  // namespace orvalis
