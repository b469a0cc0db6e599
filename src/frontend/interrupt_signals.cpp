#include "frontend/interrupt_signals.h"

#include <signal.h>

namespace orvalis {

namespace {

volatile std::sig_atomic_t interrupt_signal = 0;

// Only the flag: nothing else is safe in a handler. The first signal is kept.
extern "C" void note_interrupt_signal(int signal_number) {
  if (interrupt_signal == 0) interrupt_signal = signal_number;
}

void catch_signal(int signal_number) {
  struct sigaction current {};
  if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = note_interrupt_signal;
  sigemptyset(&action.sa_mask);
  // Reads and writes of the passes go on where the signal found them (their
  // errors would otherwise read as failures of the files); the handler is
  // undone by its first signal, so a second one ends the program.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(signal_number, &action, nullptr);
}

// Back to the default action where the handler is still in place.
void release_signal(int signal_number) {
  struct sigaction current {};
  if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != note_interrupt_signal) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

const volatile std::sig_atomic_t* catch_interrupt_signals() {
  catch_signal(SIGINT);
  catch_signal(SIGTERM);
  catch_signal(SIGHUP);
  return &interrupt_signal;
}

void release_interrupt_signals() {
  release_signal(SIGINT);
  release_signal(SIGTERM);
  release_signal(SIGHUP);
  // The handler undid itself when it noted the signal: raised again, it has
  // its default effect.
  if (interrupt_signal != 0) raise(interrupt_signal);
}

const char* interrupt_signal_name(int signal_number) {
  if (signal_number == SIGINT) return "SIGINT";
  if (signal_number == SIGTERM) return "SIGTERM";
  if (signal_number == SIGHUP) return "SIGHUP";
  return "a signal";
}

}  // namespace orvalis
