// The console program's entry: signals caught first, then the run
// (program_run.h) with failures reported.

#include <clocale>
#include <csignal>

#include "core/assertion_log_writer.h"
#include "core/fp_mode.h"
#include "frontend/failure_report.h"
#include "frontend/interrupt_signals.h"
#include "frontend/program_run.h"

int main(int argc, char** argv) {
  // Before anything that takes time: a signal from here on ends an audio run
  // with its message and exit status, however early it comes.
  const volatile std::sig_atomic_t* const stop_signal = orvalis::catch_interrupt_signals();
  orvalis::enable_flush_to_zero();
  // Numbers in texts and files always use '.', whatever the user's locale.
  std::setlocale(LC_ALL, "C");
  return orvalis::run_reporting_failures(stderr, [&] {
    // The threads that run blocks only record failed checks; this thread of
    // its own writes them to the log while the run lasts and at its end.
    const orvalis::AssertionLogWriter assertion_log_writer;
    return orvalis::run_program(argc, argv, stop_signal);
  });
}
