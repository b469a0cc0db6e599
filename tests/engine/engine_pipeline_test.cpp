// The pipelined engine: each group of the chain working on its own block beside
// the others gives the bytes the engine gives without the pipeline (one hop per
// group boundary later, which output_delay() reports), with every stage on,
// with the BS412 limiter, with the FM multiplex held by the composite clipper,
// with the declipper alone, and across changes made between calls: settings,
// including one that moves a stage from one group to another and ones that
// switch the composite clipper on and off, and the AGC's start level seeded
// anew; after a change of the block geometry it resumes. With the display
// feeds on, the displays get from the pipelined engine what they get without
// the pipeline: every history row, every monitor ring and the moments the
// input side's rings are published.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "core/aligned_memory.h"
#include "core/random.h"
#include "engine/chain_table.h"
#include "engine/engine.h"
#include "engine/processing_chain.h"
#include "output/monitor_ring.h"
#include "output/output_stage.h"
#include "records/engine_settings.h"
#include "records/level_history.h"
#include "records/shared_field.h"
#include "support/engine_signals.h"
#include "support/stage_switches.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

struct Programme {
  const char* name;
  float rate_hz;
  double seconds;
  std::function<void(EngineSettings&)> setup;
  // Made between two calls in the middle of the run, right before a periodic
  // check, as the web interface hands its settings over.
  std::function<void(EngineSettings&)> change;
  // Called on the engine after the change has been handed over, or null.
  std::function<void(Engine&)> after_change = nullptr;
};

struct EngineRun {
  std::vector<float> output;  // as the program writes it: the delay dropped, the tail run out
  std::int32_t delay = 0;
  bool pipeline_active = false;
};

EngineRun run_programme(const Programme& p, bool pipelined) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  EngineSettings& s = engine->settings;
  s.GlobMCor = 1;
  s.derived.multicore_allowed = 1;
  s.rds.FmRdsClo = 0;
  std::snprintf(s.rds.FmRdsPS, sizeof s.rds.FmRdsPS, "%s", "ORVALIS");
  p.setup(s);
  engine->apply_settings();
  engine->set_pipelined(pipelined);
  seed_random(1);

  const std::vector<float> input = test::loud_stereo_programme(p.rate_hz, p.seconds);
  const std::size_t middle = (input.size() / 2) & ~std::size_t{0x7FF};
  EngineRun run;
  std::vector<float> output;
  output.reserve(input.size() * 2);
  run.pipeline_active = false;
  const auto feed = [&](std::size_t c, float x) {
    engine->process_sample(&x, p.rate_hz, (c & 0x7FF) == 0, static_cast<int>(c & 1));
    output.push_back(x);
  };
  for (std::size_t c = 0; c < input.size(); ++c) {
    if (c == middle) {
      run.pipeline_active = engine->pipeline_active();
      p.change(s);
      engine->apply_settings();
      if (p.after_change) p.after_change(*engine);
    }
    feed(c, input[c]);
    // The delay as the program takes it, once at the start.
    if (c == 0) run.delay = engine->output_delay();
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(run.delay); ++i) feed(input.size() + i, 0.0f);
  run.output.assign(output.begin() + run.delay, output.end());
  return run;
}

double rms_of(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

constexpr auto every_stage_on = test::switch_every_stage_on;

void fm_station(EngineSettings& s) {
  s.FmEnab = 1;
  s.FmEncSte = 1;
  s.FmEncRds = 1;
  s.LdEnab = 1;
  s.COMPOS = 1;
  s.LdVarno = 1;
}

class EnginePipelineTest : public test::WithFftPlans {};

TEST_F(EnginePipelineTest, PipelinedRunGivesTheSerialBytesOneHopPerGroupBoundaryLater) {
  const Programme programmes[] = {
      {"every stage on", 44100.0f, 1.5, every_stage_on,
       [](EngineSettings& s) {
         // Both halves read these: the multiband stage and the input gain in
         // the front, the de-esser and the final limiter in the back.
         s.MainPreA = 1.6f;
         s.mb3.drive = 1.5f;
         s.deesser_limit.LdHiDees = 9000.0f;
         s.final_limiter.FiLiDiff = 1;
       }},
      {"BS412 limiter", 44100.0f, 1.5,
       [](EngineSettings& s) {
         s.B412On = 1;
         s.LdEnab = 1;
         s.AgEnable = 1;
         s.FmPreOn = 1;
         s.FmEnab = 1;
       },
       [](EngineSettings& s) { s.bs412.B412Dev = 50.0f; }},
      {"phase rotator moving to the output group", 44100.0f, 1.5,
       [](EngineSettings& s) {
         s.GlobLate = 12;
         s.PrEnable = 1;
         s.PrEarly = 1;
         s.SiEnab = 1;
         s.LdEnab = 1;
       },
       [](EngineSettings& s) { s.PrEarly = 0; }},
      {"FM multiplex with the composite clipper", 192000.0f, 0.75, fm_station,
       [](EngineSettings& s) {
         s.extra_loudness.VarnLoos = 1.4f;
         s.mpx.COMPOSSB = 1;
         s.mpx.COMPSSBT = 2;
         std::snprintf(s.rds.FmRdsPS, sizeof s.rds.FmRdsPS, "%s", "CHANGED");
       }},
      // The composite mode changes the front's clip levels and the back's
      // multiplex of the same block, and the clipper drive of the following
      // blocks (`LdValCom` counts once the composite clipper has run).
      {"composite clipper switched on", 192000.0f, 0.75,
       [](EngineSettings& s) {
         fm_station(s);
         s.COMPOS = 0;
         s.LdValCom = 1.3f;
       },
       [](EngineSettings& s) { s.COMPOS = 1; }},
      {"composite clipper switched off", 192000.0f, 0.75,
       [](EngineSettings& s) {
         fm_station(s);
         s.LdValCom = 1.3f;
       },
       [](EngineSettings& s) { s.COMPOS = 0; }},
      // The dearest stage of group 0 with the groups after it idle.
      {"declipper alone", 44100.0f, 1.5, [](EngineSettings& s) { s.DcEnable = 1; },
       [](EngineSettings& s) { s.MainPreA = 1.3f; }},
      // The same settings, but the AGC (in a later group than the block
      // thread's) seeded with its start level between two blocks: the blocks
      // already past it in the run without the pipeline must not see it.
      {"AGC start level seeded mid-programme", 44100.0f, 1.5,
       [](EngineSettings& s) {
         s.AgEnable = 1;
         s.LdEnab = 1;
         s.agc.AgStart = 0.05f;
       },
       [](EngineSettings&) {}, [](Engine& engine) { engine.update_derived_level(); }},
  };
  for (const Programme& p : programmes) {
    SCOPED_TRACE(p.name);
    const EngineRun serial = run_programme(p, false);
    const EngineRun pipelined = run_programme(p, true);
    EXPECT_FALSE(serial.pipeline_active);
    ASSERT_TRUE(pipelined.pipeline_active);
    EXPECT_GT(pipelined.delay, serial.delay);
    ASSERT_EQ(serial.output.size(), pipelined.output.size());
    EXPECT_GT(rms_of(serial.output), 1000.0);
    const auto mismatch = std::mismatch(serial.output.begin(), serial.output.end(), pipelined.output.begin(),
                                        [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; });
    EXPECT_TRUE(mismatch.first == serial.output.end())
        << "first difference at sample " << (mismatch.first - serial.output.begin()) << " of "
        << serial.output.size();
  }
}

// A change of the block geometry changes the hop, and with it the pipeline's
// part of the delay: around the change the output cannot be the serial one
// shifted by one constant. After it the pipeline works again, at the new hop:
// its output is the serial output shifted by the difference of the two hops
// (4,096 interleaved samples at block order 12, 2,048 at order 11) for each
// boundary between groups, sample for sample.
TEST_F(EnginePipelineTest, AfterAChangeOfBlockGeometryThePipelinedOutputIsTheSerialOneShifted) {
  const Programme p{"block order 12 to 11", 44100.0f, 1.5,
                    [](EngineSettings& s) {
                      s.GlobLate = 12;
                      s.LdEnab = 1;
                      s.AgEnable = 1;
                    },
                    [](EngineSettings& s) { s.GlobLate = 11; }};
  const EngineRun serial = run_programme(p, false);
  const EngineRun pipelined = run_programme(p, true);
  ASSERT_TRUE(pipelined.pipeline_active);
  ASSERT_EQ(serial.output.size(), pipelined.output.size());
  // The last third, well past the change in the middle.
  const std::size_t begin = serial.output.size() * 2 / 3;
  const std::size_t length = serial.output.size() - begin - 16384;
  EXPECT_GT(rms_of(std::vector<float>(serial.output.begin() + static_cast<std::ptrdiff_t>(begin),
                                      serial.output.end())),
            1000.0);
  // The shorter hop after the change returns the pipelined output earlier than
  // before it: the serial output is ahead by the difference.
  std::ptrdiff_t found = -1;
  for (std::ptrdiff_t shift = 0; shift <= 16384 && found < 0; shift += 2) {
    if (std::memcmp(serial.output.data() + begin + shift, pipelined.output.data() + begin,
                    length * sizeof(float)) == 0) {
      found = shift;
    }
  }
  EXPECT_EQ(found, (kChainGroups - 1) * (4096 - 2048))
      << "the serial output shifted by the difference of the hops, once per group boundary";
}

// The pipeline needs multicore processing, also while the display feeds are
// on, and stays out of the way of the SCA generator, which only a composite at
// four times the audio rate carries; the reported delay follows it, one hop per
// group boundary.
TEST_F(EnginePipelineTest, PipelineRunsWithMulticoreAndWithoutTheScaGenerator) {
  struct Case {
    const char* name;
    bool multicore;
    bool display_feeds;
    bool sca;
    bool active;
  };
  const Case cases[] = {
      {"multicore", true, false, false, true},
      {"one core", false, false, false, false},
      {"display feeds", true, true, false, true},
      {"display feeds on one core", false, true, false, false},
      {"SCA generator", true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->settings.GlobMCor = 1;
    engine->settings.derived.multicore_allowed = c.multicore ? 1 : 0;
    engine->set_display_feeds(c.display_feeds);
    engine->set_pipelined(true);
    const float rate_hz = c.sca ? 192000.0f : 44100.0f;
    if (c.sca) {
      fm_station(engine->settings);
      engine->settings.derived.sca1_enabled = 1;
    }
    float x = 0.0f;
    engine->process_sample(&x, rate_hz, true, 0);
    EXPECT_EQ(engine->pipeline_active(), c.active);
    const std::int32_t hop_samples = engine->derived.hop * 2 * engine->derived.decimation_factor;
    EXPECT_EQ(engine->output_delay(),
              engine->derived.output_delay + (c.active ? (kChainGroups - 1) * hop_samples : 0));
  }
}

// One programme through an engine with the display feeds on, as the web
// interface runs it: the audio returned, and for every monitor ring each value
// its published write index took, with the call after which it did.
struct FedRun {
  AlignedObject<Engine> engine;
  std::vector<float> output;
  std::int32_t delay = 0;
  bool pipeline_active = false;
  struct Published {
    std::size_t call;
    std::int32_t write_index;
  };
  std::vector<Published> published[Engine::kMonitorRingCount];
};

struct FedProgramme {
  const char* name;
  float rate_hz;
  double seconds;
  std::function<void(EngineSettings&)> setup;
  // Made between two calls in the middle of the run, or null.
  std::function<void(EngineSettings&)> change = nullptr;
};

FedRun run_with_display_feeds(const FedProgramme& p, bool pipelined) {
  FedRun run;
  run.engine = make_aligned_object<Engine>();
  Engine& engine = *run.engine;
  EngineSettings& s = engine.settings;
  s.GlobMCor = 1;
  s.derived.multicore_allowed = 1;
  p.setup(s);
  engine.apply_settings();
  engine.set_display_feeds(true);
  engine.set_pipelined(pipelined);
  seed_random(7);

  const std::vector<float> input = test::loud_stereo_programme(p.rate_hz, p.seconds);
  const std::size_t middle = (input.size() / 2) & ~std::size_t{0x7FF};
  run.output.reserve(input.size());
  for (std::size_t c = 0; c < input.size(); ++c) {
    if (c == middle && p.change) {
      p.change(s);
      engine.apply_settings();
    }
    float x = input[c];
    engine.process_sample(&x, p.rate_hz, (c & 0x7FF) == 0, static_cast<int>(c & 1));
    run.output.push_back(x);
    if (c == 0) run.delay = engine.output_delay();
    if (c == middle) run.pipeline_active = engine.pipeline_active();
    for (int r = 0; r < Engine::kMonitorRingCount; ++r) {
      const std::int32_t index = load_shared(engine.monitor_ring(r).published_write_index);
      std::vector<FedRun::Published>& seen = run.published[r];
      if (seen.empty() || seen.back().write_index != index) seen.push_back({c, index});
    }
  }
  // The blocks still on their way through the groups finish.
  engine.set_pipelined(false);
  return run;
}

bool same_bytes(const void* a, const void* b, std::size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

class EnginePipelineDisplayTest : public test::WithFftPlans {};

TEST_F(EnginePipelineDisplayTest, DisplaysShowWhatTheSerialEngineShows) {
  const auto dynamics = [](EngineSettings& s) {
    s.MbEnable = 1;
    s.AgEnable = 1;
    s.NoisEnab = 1;
    s.DcEnable = 1;
    s.LdEnab = 1;
  };
  const FedProgramme programmes[] = {
      // At order 12 every block ends a history tick; at order 10 every fourth.
      {"multiband, AGC, noise gate and declipper, a tick per block", 44100.0f, 1.5, dynamics},
      {"the same, a tick every fourth block", 44100.0f, 1.5,
       [&](EngineSettings& s) {
         dynamics(s);
         s.GlobLate = 10;
       }},
      // Every row in use, with the multiband medians taken every eighth tick.
      {"every stage on", 44100.0f, 1.5,
       [](EngineSettings& s) {
         every_stage_on(s);
         s.GlobLate = 11;
         s.mb3.band_count = 9;
         s.nd.band_count = 9;
       }},
      // Output at four times the internal rate: four output samples per
      // history sample.
      {"FM multiplex with every stage on", 192000.0f, 0.6, every_stage_on},
      // The geometry change inserts silence ahead of one block's output, which
      // moves the history clock by more than a block.
      {"block order 10 to 12", 44100.0f, 1.5,
       [&](EngineSettings& s) {
         dynamics(s);
         s.Mb3Enab = 1;
         s.GlobLate = 10;
       },
       [](EngineSettings& s) { s.GlobLate = 12; }},
  };
  for (const FedProgramme& p : programmes) {
    SCOPED_TRACE(p.name);
    const FedRun serial = run_with_display_feeds(p, false);
    const FedRun pipelined = run_with_display_feeds(p, true);
    ASSERT_FALSE(serial.pipeline_active);
    ASSERT_TRUE(pipelined.pipeline_active);
    const Engine& a = *serial.engine;
    const Engine& b = *pipelined.engine;

    // The audio: the serial bytes, later by the pipeline's hops (where the
    // geometry stays).
    if (!p.change) {
      const std::size_t shift = static_cast<std::size_t>(pipelined.delay - serial.delay);
      ASSERT_GT(shift, 0u);
      const std::size_t length = serial.output.size() - shift;
      EXPECT_GT(rms_of(serial.output), 1000.0);
      EXPECT_TRUE(same_bytes(serial.output.data(), pipelined.output.data() + shift, length * sizeof(float)));
    }

    // Every history row, entry by entry, and the values shown beside them.
    int rows_in_use = 0;
    for (int row = 0; row < OutputStage::kHistoryCount; ++row) {
      SCOPED_TRACE(testing::Message() << "history row " << row);
      LevelHistory& h_serial = *serial.engine->history(row);
      LevelHistory& h_pipelined = *pipelined.engine->history(row);
      ASSERT_EQ(h_serial.write_position, h_pipelined.write_position);
      EXPECT_TRUE(same_bytes(h_serial.entries, h_pipelined.entries, sizeof h_serial.entries));
      EXPECT_TRUE(same_bytes(&h_serial.current_value, &h_pipelined.current_value, sizeof(float)));
      EXPECT_TRUE(same_bytes(&h_serial.interval_seconds, &h_pipelined.interval_seconds, sizeof(float)));
      bool in_use = false;
      for (int k = 0; k < h_serial.write_position; ++k) in_use = in_use || h_serial.entries[k].a != -1.0f;
      rows_in_use += in_use ? 1 : 0;
    }
    EXPECT_GT(serial.engine->history(0)->write_position, 10);
    // The rows the feeds add: far more than the output stage's own.
    EXPECT_GT(rows_in_use, 40);

    // Every monitor ring: its contents and positions once both have run every
    // block. The input side's rings are published at the same calls; the
    // output side's take the same values, the pipeline's hops later.
    for (int r = 0; r < Engine::kMonitorRingCount; ++r) {
      SCOPED_TRACE(testing::Message() << "monitor ring " << r);
      const MonitorRing& ring_a = a.monitor_ring(r);
      const MonitorRing& ring_b = b.monitor_ring(r);
      ASSERT_EQ(ring_a.capacity, ring_b.capacity);
      EXPECT_EQ(ring_a.write_index, ring_b.write_index);
      EXPECT_EQ(ring_a.wrap_count, ring_b.wrap_count);
      EXPECT_EQ(ring_a.read_index, ring_b.read_index);
      EXPECT_EQ(ring_a.published_write_index, ring_b.published_write_index);
      EXPECT_EQ(ring_a.valid_run, ring_b.valid_run);
      EXPECT_TRUE(same_bytes(ring_a.samples, ring_b.samples, sizeof(std::int16_t) * ring_a.capacity));

      const std::vector<FedRun::Published>& seen_a = serial.published[r];
      const std::vector<FedRun::Published>& seen_b = pipelined.published[r];
      if (r >= Engine::kMonitorRingCount / 2) {
        // In order, none of its own; blocks run at once to settle the
        // pipeline (at the geometry change) publish only their last value.
        std::size_t k = 0;
        for (const FedRun::Published& value : seen_b) {
          while (k < seen_a.size() && seen_a[k].write_index != value.write_index) ++k;
          ASSERT_LT(k, seen_a.size()) << "published " << value.write_index << " after call " << value.call;
        }
        // A ring the blocks write: all but the blocks still on their way.
        if (!p.change && seen_a.size() > 1) {
          EXPECT_EQ(seen_b.size() + kChainGroups - 1, seen_a.size());
        }
      } else {
        ASSERT_EQ(seen_a.size(), seen_b.size());
        for (std::size_t k = 0; k < seen_a.size(); ++k) {
          ASSERT_EQ(seen_a[k].call, seen_b[k].call) << "published value " << k;
          ASSERT_EQ(seen_a[k].write_index, seen_b[k].write_index) << "published value " << k;
        }
      }
    }
    // The input side's rings and the output waves were written.
    EXPECT_GT(a.monitor_ring(1).write_index, 10000);
    EXPECT_GT(a.monitor_ring(5).write_index, 1000);
    EXPECT_GT(a.output_channel_ring(1).write_index, 10000);
  }
}

}  // namespace
}  // namespace orvalis
