// The last word of the console program on a failure it cannot go on from.
//
// Failures of that kind are thrown while the run is being set up (no memory for
// the engine's buffers, no FFT plan, no thread) and travel up to main, the one
// place that ends the program: it says what happened in one line on the
// console and exits with status 1. Nothing that runs blocks throws.
#pragma once

#include <cstdio>
#include <utility>

namespace orvalis {

// Called inside a catch block: says what the exception being handled was on
// `console` ("Error: Out of memory", "Error: <what()>" for any other standard
// exception, a line of its own for anything else) and returns 1.
int report_run_failure(std::FILE* console) noexcept;

// Returns what `run()` returns, or, when it throws, the status of
// report_run_failure().
template <typename Run>
int run_reporting_failures(std::FILE* console, Run&& run) noexcept {
  try {
    return std::forward<Run>(run)();
  } catch (...) {
    return report_run_failure(console);
  }
}

}  // namespace orvalis
