// What one fan-out costs the block thread: run_shares() with shares that do no
// work, so the time is the hand-off alone (post, the worker's wake-up, its done,
// the poster's wake-up; or, where the block thread takes back a share its worker
// has not begun, the post alone). Back to back the workers are still awake from
// the last fan-out; after a gap the block thread has worked on alone for a while,
// as it does between two stages that fan out, and the workers may have gone to
// sleep.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "core/worker_pool.h"

namespace orvalis {
namespace {

// Knows no job code: every share returns at once.
class IdleRunner final : public WorkerJobRunner {
 public:
  void run_job(std::int32_t, std::int32_t) override {}
};

// The block thread's own work between two fan-outs.
void busy_for(std::chrono::microseconds gap) {
  const auto end = std::chrono::steady_clock::now() + gap;
  while (std::chrono::steady_clock::now() < end) {
  }
}

// Args: shares, microseconds of block-thread work before each fan-out, and 1 for
// the pool's hand-off or 0 for the plain one (no spins, every wait sleeps at once,
// the block thread never takes a share back).
void bm_worker_pool_round_trip(benchmark::State& state) {
  const int shares = static_cast<int>(state.range(0));
  const std::chrono::microseconds gap(state.range(1));
  const WorkerPool::HandOff plain{std::chrono::nanoseconds(0), std::chrono::nanoseconds(0), false};
  IdleRunner runner;
  WorkerPool pool(state.range(2) != 0 ? WorkerPool::HandOff{} : plain);
  pool.start(&runner);
  for (auto _ : state) {
    if (gap.count() > 0) busy_for(gap);
    const auto start = std::chrono::steady_clock::now();
    pool.run_shares(shares, 1, [] {});
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  pool.stop();
}
BENCHMARK(bm_worker_pool_round_trip)
    ->ArgsProduct({{2, 4, 8}, {0, 30, 300, 3000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvalis
