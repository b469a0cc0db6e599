// RdsEncoder::clock_sample, which runs once per composite sample: real-time
// factor (seconds of audio per second) and ns per sample at 192 kHz, with RDS
// on, over one second of samples (groups built and entries expanded included).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "fm/rds_encoder.h"

namespace orvalis {
namespace {

constexpr int kRate = 192000;

void bm_rds_encoder_second(benchmark::State& state) {
  RdsEncoder encoder;
  encoder.set_sample_rate(static_cast<float>(state.range(0)));
  encoder.set_ps_text("2s:ORVALIS/<A SCROLLING STATION NAME/1s:\\T2h\\:\\T02m");
  encoder.set_rt_text("5s:Radio text for the benchmark/5s:second entry \\DY");
  encoder.rds_active = true;
  const auto samples = static_cast<int>(state.range(0));
  double total_seconds = 0.0;
  double worst_seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    float sum = 0.0f;
    for (int i = 0; i < samples; ++i) {
      const RdsClockSample s = encoder.clock_sample();
      sum += s.rds_baseband * s.rds_carrier + s.pilot_sin;
    }
    benchmark::DoNotOptimize(sum);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total_seconds += seconds;
    worst_seconds = std::max(worst_seconds, seconds);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["realtime_factor"] = iterations / total_seconds;  // one second of audio per iteration
  state.counters["ns_per_sample"] = total_seconds * 1e9 / (iterations * samples);
  state.counters["worst_second_ms"] = worst_seconds * 1e3;
}
BENCHMARK(bm_rds_encoder_second)->Arg(kRate)->Arg(176400)->Arg(96000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvalis
