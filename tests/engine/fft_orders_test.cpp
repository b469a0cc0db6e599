// The engine plans the FFT orders its configuration transforms and no others:
// with the plan table emptied before each run, no stage meets an order that is
// not planned, at every rate class, block order and stage switch; the default
// road plans only what decimation and the displays need; and the output is the
// same bits as with every plan made up front.

#include "engine/fft_orders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/aligned_memory.h"
#include "core/fft_plan_table.h"
#include "core/random.h"
#include "engine/engine.h"
#include "output/monitor_ring.h"
#include "records/engine_settings.h"
#include "support/allocation_counter.h"
#include "support/stage_switches.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using Setup = std::function<void(EngineSettings&)>;

using test::kStageSwitches;
using Switch = test::StageSwitch;

// Stages whose transforms depend on more than their switch.
void agc_three_bands(EngineSettings& s) {
  s.AgEnable = 1;
  s.agc.AgBands = 3;
  s.agc.AgSepBOn = 1;
  s.agc.AHSepHOn = 1;
}
void multiband_nine_bands(EngineSettings& s) {
  s.Mb3Enab = 1;
  s.Mb3Enab2176 = 1;
  s.mb3.band_count = 9;
  s.nd.band_count = 9;
}
void limiters(EngineSettings& s) {
  s.final_limiter.FiLiEnab = 1;
  s.final_limiter.FiLiPrOn = 1;
  s.HaEnab = 1;
  s.OvEnab = 1;
}
const std::pair<const char*, void (*)(EngineSettings&)> kSetups[] = {
    {"agc three bands", agc_three_bands},
    {"multiband nine bands", multiband_nine_bands},
    {"limiters", limiters},
    {"bass protection", [](EngineSettings& s) {
       s.LdBsPrEn = 1;
       s.LdEnab = 1;
     }},
    {"composite clipper", [](EngineSettings& s) {
       s.FmEnab = 1;
       s.FmEncSte = 1;
       s.LdEnab = 1;
       s.COMPOS = 1;
       s.extra_loudness.COMPLimP = 1;
     }},
    {"mask pass", [](EngineSettings& s) {
       s.FmEnab = 1;
       s.FmEncSte = 1;
       s.LdEnab = 1;
       s.LdVarno = 1;
     }},
    // The hard limit on the overdriven multiplex raises it to sixteen times
    // the rate, with no composite clipper asking for that order.
    {"hard limit on the overdriven multiplex", [](EngineSettings& s) {
       s.FmEnab = 1;
       s.FmEncSte = 1;
       s.FmEncRds = 1;
       s.HaEnab = 1;
       s.FmOverdr = 1.5f;
     }},
    // The main output path's test-signal stage transforms the output at the
    // output rate in the path's extra mode.
    {"test signal in the extra mode", [](EngineSettings& s) {
       s.derived.output_path_mode = 1;
       s.derived.test_tones.signal_on = 1;
       s.derived.test_tones.tone_mode = 1;
       s.derived.test_tones.tone_select = 6;
     }},
};

// The multiplex generators run ahead of the chain with filters of their own
// orders, whatever the block order.
void fm_with_rds(EngineSettings& s) {
  s.FmEnab = 1;
  s.FmEncSte = 1;
  s.FmEncRds = 1;
}
void fm_with_rds_and_clip_stage(EngineSettings& s) {
  fm_with_rds(s);
  s.LdEnab = 1;
}
void fm_with_sca(EngineSettings& s) {
  s.FmEnab = 1;
  s.derived.sca1_enabled = 1;
  s.derived.sca2_enabled = 1;
}
const std::pair<const char*, void (*)(EngineSettings&)> kMultiplexSetups[] = {
    {"FM with RDS", fm_with_rds},
    {"FM with RDS and the clip stage", fm_with_rds_and_clip_stage},
    {"FM with SCA", fm_with_sca},
};

void all_on(EngineSettings& s) {
  for (const Switch& sw : kStageSwitches) s.*sw.field = 1;
  agc_three_bands(s);
  multiband_nine_bands(s);
  limiters(s);
}

struct EngineRun {
  float rate_hz = 44100.0f;
  int order = 12;
  Setup setup = [](EngineSettings&) {};
  bool feeds = false;
  int mode = Engine::kModeNormal;
};

std::string describe(const EngineRun& run, const std::string& name) {
  return name + " at " + std::to_string(static_cast<int>(run.rate_hz)) + " Hz, order " + std::to_string(run.order) +
         (run.feeds ? ", display feeds" : "") + ", mode " + std::to_string(run.mode);
}

// Loud, clipped tones with noise, long enough for several blocks at any rate.
std::vector<float> programme(const EngineRun& run) {
  const int decimation = run.rate_hz >= 126000.0f ? 4 : (run.rate_hz >= 63000.0f ? 2 : 1);
  const int frames = 4 * (1 << run.order) * decimation + 4096;
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  test::TestNoise noise(99);
  for (int i = 0; i < frames; ++i) {
    const double t = i / static_cast<double>(run.rate_hz);
    const double left = 24000.0 * std::sin(2.0 * 3.141592653589793 * 441.0 * t) + 2000.0 * noise.next();
    const double right = 20000.0 * std::sin(2.0 * 3.141592653589793 * 97.0 * t) + 3000.0 * noise.next();
    x[2 * static_cast<std::size_t>(i)] = static_cast<float>(std::clamp(left, -16000.0, 16000.0));
    x[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(std::clamp(right, -16000.0, 16000.0));
  }
  return x;
}

std::vector<float> run_engine(const EngineRun& run) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  seed_random(7);  // after construction, which seeds with the run's seed
  engine->settings.GlobLate = run.order;
  run.setup(engine->settings);
  engine->set_display_feeds(run.feeds);
  engine->set_engine_mode(run.mode);
  std::vector<float> samples = programme(run);
  for (std::size_t c = 0; c < samples.size(); ++c) {
    engine->process_sample(&samples[c], run.rate_hz, (c & 0x7FF) == 0, static_cast<int>(c & 1));
  }
  return samples;
}

std::vector<int> planned_orders() {
  std::vector<int> orders;
  for (int order = FftPlanTable::kMinOrder; order <= FftPlanTable::kMaxOrder; ++order) {
    if (FftPlanTable::has_order(order)) orders.push_back(order);
  }
  return orders;
}

class FftOrdersTest : public ::testing::Test {
 protected:
  // The other tests of this process expect every plan.
  void TearDown() override { FftPlanTable::create(); }

  test::ScopedTempFolder temp_;
};

// A transform at an order the engine did not plan is reported to the assertion
// log (and gives zeros): after every run from an empty table the log holds no
// such report.
TEST_F(FftOrdersTest, EveryOrderAConfigurationUsesIsPlanned) {
  struct Geometry {
    float rate_hz;
    std::vector<int> orders;
  };
  const Geometry geometries[] = {
      {44100.0f, {9, 10, 11, 12}}, {32000.0f, {9, 12}}, {96000.0f, {9, 11}}, {192000.0f, {10, 12}}};
  const std::string missing = "plan_for_order";
  // Each switch runs at one block order per rate, the next switch at the next
  // order, so that every switch meets several orders over the rates; all
  // stages together run at every order (each run starts from an empty table,
  // which makes the runs slow under the sanitizers).
  for (const Geometry& geometry : geometries) {
    std::vector<std::pair<std::string, EngineRun>> runs;
    std::size_t next = 0;
    const auto order = [&] { return geometry.orders[next++ % geometry.orders.size()]; };
    runs.push_back({"default", EngineRun{geometry.rate_hz, order()}});
    for (const Switch& sw : kStageSwitches) {
      runs.push_back({sw.name, EngineRun{geometry.rate_hz, order(), [&sw](EngineSettings& s) { s.*sw.field = 1; }}});
    }
    for (const auto& [name, setup] : kSetups) runs.push_back({name, EngineRun{geometry.rate_hz, order(), setup}});
    for (const auto& [name, setup] : kMultiplexSetups) {
      runs.push_back({name, EngineRun{geometry.rate_hz, order(), setup}});
    }
    // The stereo boost's reverb copy is limited by the overshoot limiter.
    runs.push_back({"StBoosEn with reverb", EngineRun{geometry.rate_hz, order(), [](EngineSettings& s) {
                                                  s.StBoosEn = 1;
                                                  s.stereo_boost_reverb.StBoRevb = 1;
                                                }}});
    for (int every : geometry.orders) {
      runs.push_back({"all", EngineRun{geometry.rate_hz, every, all_on, true}});
      runs.push_back({"all", EngineRun{geometry.rate_hz, every, all_on, false, 2}});
    }
    for (const auto& [name, run] : runs) {
      FftPlanTable::destroy();
      std::filesystem::remove(assertion_log_path());
      run_engine(run);
      const std::string log = test::read_assertion_log();
      EXPECT_EQ(log.find(missing), std::string::npos) << describe(run, name) << ":\n" << log;
    }
  }
}

// The RDS low-pass and the SCA filters transform at orders of their own
// (8192 and 16384 points), which no chain stage asks for at most block orders:
// with the composite at 192 kHz every block order finds them planned, the clip
// stage at a latency of 1024 samples among them.
TEST_F(FftOrdersTest, MultiplexGeneratorsFindTheirPlansAtEveryBlockOrder) {
  for (const auto& [name, setup] : kMultiplexSetups) {
    for (int order = 9; order <= 12; ++order) {
      const EngineRun run{192000.0f, order, setup};
      FftPlanTable::destroy();
      std::filesystem::remove(assertion_log_path());
      run_engine(run);
      EXPECT_FALSE(test::assertion_log_exists()) << describe(run, name) << ":\n" << test::read_assertion_log();
    }
  }
}

// What start-up pays for: the default road transforms only to decimate and
// raise the rate again, the displays only when they are fed.
TEST_F(FftOrdersTest, DefaultRoadPlansOnlyDecimationAndDisplays) {
  struct Case {
    EngineRun run;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {EngineRun{44100.0f, 12}, {}},
      {EngineRun{22050.0f, 9}, {}},
      {EngineRun{48000.0f, 11}, {}},
      {EngineRun{44100.0f, 12, [](EngineSettings&) {}, true}, {8, 10}},
      {EngineRun{96000.0f, 12}, {12, 13}},
      {EngineRun{192000.0f, 10}, {10, 12}},
  };
  for (const Case& c : cases) {
    FftPlanTable::destroy();
    run_engine(c.run);
    EXPECT_EQ(planned_orders(), c.expected) << describe(c.run, "default");
  }
  EXPECT_FALSE(test::assertion_log_exists()) << test::read_assertion_log();
}

// The web interface makes the rings' plans when it starts and switches the
// rings on and off between blocks in the block loop, where nothing may plan:
// the switches find every plan made and allocate nothing, one block at a time
// and pipelined.
TEST_F(FftOrdersTest, RingsSwitchedBetweenBlocksFindTheirPlansMade) {
  if (!test::counts_allocations()) GTEST_SKIP() << "the sanitizers own the allocation functions";
  for (const bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined ? "pipelined" : "one block at a time");
    FftPlanTable::destroy();
    std::filesystem::remove(assertion_log_path());
    const EngineRun run{44100.0f, 10};
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->settings.GlobLate = run.order;
    engine->settings.GlobMCor = 1;
    engine->settings.derived.multicore_allowed = 1;
    engine->set_pipelined(pipelined);
    engine->set_history_feeds(true);
    engine->prepare_monitor_rings();
    std::vector<float> samples = programme(run);
    samples.resize(samples.size() * 4, 0.0f);
    const std::size_t start = samples.size() / 4;
    for (std::size_t c = 0; c < start; ++c) {
      engine->process_sample(&samples[c], run.rate_hz, (c & 0x7FF) == 0, static_cast<int>(c & 1));
    }
    ASSERT_EQ(engine->pipeline_active(), pipelined);
    test::AllocationScope allocations;
    for (std::size_t c = start; c < samples.size(); ++c) {
      // On for two gaps, off for two.
      if ((c & 0x7FF) == 0) engine->set_monitor_ring_feeds((c >> 12 & 1) == 0);
      engine->process_sample(&samples[c], run.rate_hz, (c & 0x7FF) == 0, static_cast<int>(c & 1));
    }
    const std::int64_t allocation_count = allocations.count();
    EXPECT_EQ(allocation_count, 0);
    EXPECT_GT(engine->monitor_ring(8).write_index, 0) << "the rings were fed";
    EXPECT_FALSE(test::assertion_log_exists()) << test::read_assertion_log();
  }
}

// Plans made on demand give the same bits as the whole table made first.
TEST_F(FftOrdersTest, SameOutputAsWithEveryPlan) {
  const std::pair<std::string, EngineRun> runs[] = {
      {"default", EngineRun{44100.0f, 12}},
      {"default", EngineRun{192000.0f, 11}},
      {"all", EngineRun{44100.0f, 12, all_on, true}},
      {"all", EngineRun{44100.0f, 9, all_on}},
      {"all", EngineRun{96000.0f, 10, all_on}},
      {"DcEnable", EngineRun{48000.0f, 11, [](EngineSettings& s) { s.DcEnable = 1; }}},
  };
  for (const auto& [name, run] : runs) {
    FftPlanTable::destroy();
    const std::vector<float> on_demand = run_engine(run);
    FftPlanTable::create();
    const std::vector<float> every_plan = run_engine(run);
    ASSERT_EQ(on_demand.size(), every_plan.size());
    EXPECT_EQ(0, std::memcmp(on_demand.data(), every_plan.data(), on_demand.size() * sizeof(float)))
        << describe(run, name);
  }
}

}  // namespace
}  // namespace orvalis
