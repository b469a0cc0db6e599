#include "core/spin_budget.h"

#include <sched.h>

#include <thread>

namespace orvalis {

SpinBudget spin_budget_for(unsigned hardware_threads) {
  using std::chrono::microseconds;
  if (hardware_threads >= kCoresForLongSpins) {
    // The worker's spin outlasts the serial stretches between a stage's rounds
    // (a whole-block transform, an overlap-add: a few hundred microseconds at
    // 192 kHz); the block thread's covers the slowest group, a millisecond or
    // more after its own group on a fast run. With the short spins most of the
    // clip stage's rounds found their workers asleep, the posting thread ran a
    // third or more of the shares itself, and every block of the pipeline paid
    // a scheduling round trip: the clip stage and the FM chain ran 15-40 %
    // slower on eight cores.
    return {microseconds(1000), microseconds(500), microseconds(3000)};
  }
  return {microseconds(100), microseconds(50), microseconds(200)};
}

// The cores this process may run on (a CPU affinity mask, as taskset or a
// container sets it, can leave fewer than the machine has), else the machine's.
SpinBudget spin_budget() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return spin_budget_for(static_cast<unsigned>(count));
  }
  return spin_budget_for(std::thread::hardware_concurrency());
}

}  // namespace orvalis
