// The console program's run, from its arguments to its exit status.
#pragma once

#include <csignal>

namespace orvalis {

// Runs the program on `argv` and returns its exit status. `stop_signal` is the
// flag catch_interrupt_signals() gave: an audio run answers a signal noted
// there with an output true to what it processed and 128 + its number; every
// other road (an option or usage error, a listing, an export alone, a refusal
// before the audio) gives the signals back their default action before it
// returns (release_interrupt_signals), so that one noted meanwhile ends the
// program as it would have without the handler.
int run_program(int argc, char** argv, const volatile std::sig_atomic_t* stop_signal);

}  // namespace orvalis
