// The monitor rings rest while nothing reads them: the audio is the same bytes
// whether they are fed, rest or come and go; while they rest the chain's
// history rows go on as if nothing rested, and when they come back what the
// rings take and the output peak rows show is what an engine that never rested
// them shows, with no value left over from before the rest (the output wave's
// interpolator starting as in an engine whose rings first come on then).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "core/random.h"
#include "engine/engine.h"
#include "output/monitor_ring.h"
#include "output/output_stage.h"
#include "records/engine_settings.h"
#include "records/level_history.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kRate = 44100.0f;
constexpr std::size_t kCheck = 0x800;  // interleaved samples between two gaps

// Stereo tones with noise, loud up to `quiet_from` (interleaved samples) and
// 34 dB down from there, so that a peak left over from before shows.
std::vector<float> programme(double seconds, std::size_t quiet_from) {
  const auto frames = static_cast<std::size_t>(kRate * seconds);
  std::vector<float> x(2 * frames);
  std::uint32_t state = 99;
  for (std::size_t i = 0; i < frames; ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    const double w = 2.0 * std::numbers::pi * static_cast<double>(i) / kRate;
    const double gain = 2 * i >= quiet_from ? 0.02 : 1.0;
    x[2 * i] = static_cast<float>(gain * (15000.0 * std::sin(w * 97.0) + 8000.0 * std::sin(w * 3100.0) + 2000.0 * noise));
    x[2 * i + 1] = static_cast<float>(gain * (14000.0 * std::sin(w * 211.0) + 9000.0 * std::sin(w * 770.0) - 2000.0 * noise));
  }
  return x;
}

// Whether the rings are fed from the gap before interleaved sample c on.
using RingPlan = std::function<bool(std::size_t c)>;

struct FeedRun {
  AlignedObject<Engine> engine;
  std::vector<float> output;
  // Each ring's write index, and the histories' write position, when the
  // rings last came back on (or started).
  std::int32_t ring_index_at_return[Engine::kMonitorRingCount] = {};
  std::int32_t history_position_at_return = 0;
  std::int32_t history_position_at_rest = -1;
};

// Dynamics stages whose meters fill many rows, and short blocks (four per
// history tick), as the web interface runs them: the history rows fed, the
// rings' plans made, the rings switched at the gaps.
FeedRun run_engine(const std::vector<float>& input, bool pipelined, bool history, const RingPlan& rings) {
  FeedRun run;
  run.engine = make_aligned_object<Engine>();
  Engine& engine = *run.engine;
  EngineSettings& s = engine.settings;
  s.GlobMCor = 1;
  s.derived.multicore_allowed = 1;
  s.MbEnable = 1;
  s.AgEnable = 1;
  s.NoisEnab = 1;
  s.DcEnable = 1;
  s.LdEnab = 1;
  s.GlobLate = 10;
  engine.apply_settings();
  engine.set_pipelined(pipelined);
  engine.set_history_feeds(history);
  engine.prepare_monitor_rings();
  seed_random(5);  // after construction, which seeds with the run's seed

  run.output.reserve(input.size());
  for (std::size_t c = 0; c < input.size(); ++c) {
    if (c % kCheck == 0) {
      const bool was_on = engine.monitor_ring_feeds();
      engine.set_monitor_ring_feeds(rings(c));
      if (was_on && !engine.monitor_ring_feeds()) {
        run.history_position_at_rest = engine.history(0)->write_position;
      }
      if (!was_on && engine.monitor_ring_feeds()) {
        for (int r = 0; r < Engine::kMonitorRingCount; ++r) run.ring_index_at_return[r] = engine.monitor_ring(r).write_index;
        run.history_position_at_return = engine.history(0)->write_position;
      }
    }
    float x = input[c];
    engine.process_sample(&x, kRate, c % kCheck == 0, static_cast<int>(c & 1));
    run.output.push_back(x);
  }
  // The blocks still on their way through the groups finish.
  engine.set_pipelined(false);
  return run;
}

bool same_bytes(const void* a, const void* b, std::size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

bool is_absent(const LevelHistory::Entry& e) { return e.a == -1.0f && e.b == -1.0f && e.c == -1.0f; }

class EngineRingFeedsTest : public test::WithFftPlans {};

TEST_F(EngineRingFeedsTest, TheAudioIsTheSameWhetherTheRingsAreFedOrRest) {
  const std::vector<float> input = programme(2.0, 0);
  for (const bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined ? "pipelined" : "one block at a time");
    const FeedRun unfed = run_engine(input, pipelined, false, [](std::size_t) { return false; });
    const struct {
      const char* name;
      bool history;
      RingPlan rings;
    } runs[] = {
        {"every feed on", true, [](std::size_t) { return true; }},
        // On for three gaps, off for five: the rings come and go, as with a
        // page opened and closed again and again.
        {"rings coming and going", true, [](std::size_t c) { return (c / kCheck) % 8 < 3; }},
        {"history rows alone", true, [](std::size_t) { return false; }},
    };
    for (const auto& r : runs) {
      SCOPED_TRACE(r.name);
      const FeedRun fed = run_engine(input, pipelined, r.history, r.rings);
      ASSERT_EQ(fed.output.size(), unfed.output.size());
      EXPECT_TRUE(same_bytes(fed.output.data(), unfed.output.data(), fed.output.size() * sizeof(float)));
    }
  }
}

TEST_F(EngineRingFeedsTest, AfterARestTheFeedsShowWhatTheyWouldHaveShown) {
  // Rings on, resting from gap 30 to gap 60, on again to the end; the
  // programme turns quiet in the middle of the rest.
  constexpr std::size_t kRestFrom = 30 * kCheck;
  constexpr std::size_t kBackAt = 60 * kCheck;
  const std::vector<float> input = programme(2.5, 45 * kCheck);
  for (const bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined ? "pipelined" : "one block at a time");
    const FeedRun always = run_engine(input, pipelined, true, [](std::size_t) { return true; });
    const FeedRun rested =
        run_engine(input, pipelined, true, [](std::size_t c) { return c < kRestFrom || c >= kBackAt; });
    Engine& a = *always.engine;
    Engine& b = *rested.engine;
    ASSERT_GT(rested.history_position_at_rest, 0);
    ASSERT_GT(rested.history_position_at_return, rested.history_position_at_rest);

    int fresh_peaks = 0;
    for (int row = 0; row < OutputStage::kHistoryCount; ++row) {
      SCOPED_TRACE(testing::Message() << "history row " << row);
      const LevelHistory& h_a = *a.history(row);
      const LevelHistory& h_b = *b.history(row);
      ASSERT_EQ(h_a.write_position, h_b.write_position);
      ASSERT_GT(h_a.write_position, rested.history_position_at_return + 20);
      const bool ring_row =
          row >= OutputStage::kFirstOutputPeakRow && row < OutputStage::kFirstOutputPeakRow + 4;
      if (!ring_row) {
        // The chain's meters went on through the rest.
        EXPECT_TRUE(same_bytes(h_a.entries, h_b.entries, sizeof h_a.entries));
        EXPECT_TRUE(same_bytes(&h_a.current_value, &h_b.current_value, sizeof(float)));
        continue;
      }
      for (int k = 0; k < h_a.write_position; ++k) {
        SCOPED_TRACE(testing::Message() << "entry " << k);
        const LevelHistory::Entry& e_a = h_a.entries[k];
        const LevelHistory::Entry& e_b = h_b.entries[k];
        ASSERT_FALSE(is_absent(e_a));
        if (k < rested.history_position_at_rest) {
          ASSERT_TRUE(same_bytes(&e_a, &e_b, sizeof e_a));
        } else if (k < rested.history_position_at_return) {
          ASSERT_TRUE(is_absent(e_b)) << "the rings rest: no peak";
        } else if (!is_absent(e_b)) {
          // Back on: a peak only over signal taken since, and then the
          // peak the engine that never rested shows.
          ASSERT_TRUE(same_bytes(&e_a, &e_b, sizeof e_a)) << e_a.a << " shown, " << e_b.a << " after the rest";
          ++fresh_peaks;
        }
      }
      EXPECT_FALSE(is_absent(h_b.entries[h_b.write_position - 1])) << "the peaks came back";
    }
    EXPECT_GT(fresh_peaks, 4 * 20);

    // What each ring that takes the signal as it is holds since it came back
    // is the newest stretch of the ring that never rested; the input side's
    // rings, the declipper's marks and the output channels' and monitor
    // copies' rings.
    for (const int r : {1, 2, 3, 4, 5, 8, 9, 11, 12}) {
      SCOPED_TRACE(testing::Message() << "monitor ring " << r);
      const MonitorRing& ring_a = a.monitor_ring(r);
      const MonitorRing& ring_b = b.monitor_ring(r);
      const std::int32_t since = ring_b.write_index - rested.ring_index_at_return[r];
      ASSERT_EQ(ring_b.wrap_count, 0);
      ASSERT_GT(since, 4096);
      // The newest `since` values, oldest first (ring_a may have wrapped).
      std::vector<std::int16_t> newest_a;
      for (std::int32_t k = since; k > 0; --k) {
        newest_a.push_back(ring_a.samples[(ring_a.write_index - k + ring_a.capacity) % ring_a.capacity]);
      }
      EXPECT_TRUE(same_bytes(newest_a.data(), ring_b.samples + rested.ring_index_at_return[r],
                             sizeof(std::int16_t) * static_cast<std::size_t>(since)));
    }
    // The output wave's interpolator takes up again as at the start: from the
    // return on, the ring holds what it holds in an engine whose rings first
    // came on then.
    const FeedRun late = run_engine(input, pipelined, true, [](std::size_t c) { return c >= kBackAt; });
    const MonitorRing& wave_b = b.monitor_ring(7);
    const MonitorRing& wave_late = late.engine->monitor_ring(7);
    ASSERT_GT(wave_late.write_index, 4096);
    ASSERT_EQ(wave_late.wrap_count, 0);
    ASSERT_EQ(wave_b.wrap_count, 0);
    EXPECT_EQ(wave_b.write_index - rested.ring_index_at_return[7], wave_late.write_index);
    EXPECT_EQ(wave_b.valid_run, wave_late.valid_run);
    EXPECT_TRUE(same_bytes(wave_b.samples + rested.ring_index_at_return[7], wave_late.samples,
                           sizeof(std::int16_t) * static_cast<std::size_t>(wave_late.write_index)));
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
