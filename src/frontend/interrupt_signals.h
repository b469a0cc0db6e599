// SIGINT, SIGTERM and SIGHUP during an audio run.
//
// Killed at once, a run would leave an output whose header claims the input's
// whole length. Instead the first SIGINT, SIGTERM or SIGHUP (a closed terminal
// or remote session) only notes its number in a flag; the sample loop reads the
// flag at its periodic check (every 2,048 samples), and a read waiting on a
// pipe that sends nothing looks at it every tenth of a second (PcmReader); the run
// stops reading (a live input's after what had come), ends its output at what
// it has processed and exits with 128 + the signal's number. A second signal of
// the same kind ends the program at once, as without the handler (a pass
// blocked on an output that takes nothing more never gets to end its output).
// A signal that was ignored when the program started (a background job of a
// shell, nohup) stays ignored.
#pragma once

#include <csignal>

namespace orvalis {

// Installs the handlers and returns the flag they set: 0 until the first of the
// signals arrives, then its number. Main thread, once, first thing at start:
// a signal while the program still builds its engine ends the run before its
// first sample, with its message, instead of killing it.
const volatile std::sig_atomic_t* catch_interrupt_signals();

// For a run that turns out to process no audio (a listing, an export): the
// signals get their default action back, as if never caught, and one that
// came meanwhile ends the program as it would have then.
void release_interrupt_signals();

// The exit status of a run ended by `signal_number`: 130 for SIGINT, 143 for
// SIGTERM, 129 for SIGHUP, as the shell reports a program killed by them.
constexpr int interrupted_exit_status(int signal_number) { return 128 + signal_number; }

// "SIGINT", "SIGTERM", "SIGHUP", or "a signal" for any other.
const char* interrupt_signal_name(int signal_number);

}  // namespace orvalis
