// How long a thread that hands work to another, or waits for it, spins before
// it sleeps on its event.
//
// A long spin saves the wake-up (tens to hundreds of microseconds) when the
// next job follows soon, but the spinning thread holds a core while it looks.
// With a core for every thread that may spin at once (the block thread and the
// seven workers of a pool), the looks cost nothing the audio needs; on a
// smaller machine they take turns with the threads doing the work, and the
// short spins of old serve better. The decision is made once per pool or
// thread, when it is built, not per block.
#pragma once

#include <chrono>

namespace orvalis {

struct SpinBudget {
  // A worker after its job, for the next share of the same stage.
  std::chrono::nanoseconds worker;
  // A pipeline thread after its group's block, for the next block.
  std::chrono::nanoseconds pipeline_thread;
  // The block thread waiting for the slowest pipeline group.
  std::chrono::nanoseconds block_thread;
};

// The block thread and the seven workers of a pool.
inline constexpr unsigned kCoresForLongSpins = 8;

// The budget for a machine with `hardware_threads` threads (0 when unknown,
// as std::thread::hardware_concurrency reports it): the long spins from
// kCoresForLongSpins threads on.
SpinBudget spin_budget_for(unsigned hardware_threads);
// The budget for the cores this process may use.
SpinBudget spin_budget();

}  // namespace orvalis
