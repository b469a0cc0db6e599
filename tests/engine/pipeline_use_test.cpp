// Where the engine pipelines its blocks when asked to only where that pays: the
// chains whose cost the pipeline's groups share out run pipelined, light chains
// and chains whose cost sits in one group keep the delay their configuration
// derives; the choice holds through a run until the block geometry changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "core/aligned_memory.h"
#include "engine/chain_table.h"
#include "engine/engine.h"
#include "records/engine_settings.h"
#include "support/stage_switches.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using test::switch_every_stage_on;

// An FM station's output section: the AGC, the clip stage with the composite
// clipper, BS412, stereo and RDS.
void fm_station(EngineSettings& s) {
  s.FmEnab = s.FmEncSte = s.FmEncRds = 1;
  s.LdEnab = s.COMPOS = s.LdVarno = 1;
  s.AgEnable = s.B412On = 1;
}

// One sample with the periodic check: the reconfiguration that decides.
void reconfigure_now(Engine& engine, float rate_hz) {
  float x = 0.0f;
  engine.process_sample(&x, rate_hz, true, 0);
  x = 0.0f;
  engine.process_sample(&x, rate_hz, false, 1);
}

AlignedObject<Engine> multicore_engine(const std::function<void(EngineSettings&)>& setup, Engine::PipelineUse use) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  engine->settings.GlobMCor = 1;
  engine->settings.derived.multicore_allowed = 1;
  setup(engine->settings);
  engine->apply_settings();
  engine->set_pipeline_use(use);
  return engine;
}

class PipelineUseTest : public test::WithFftPlans {};

TEST_F(PipelineUseTest, OnlyChainsWhoseCostTheGroupsShareRunPipelined) {
  struct Case {
    const char* name;
    std::function<void(EngineSettings&)> setup;
    float rate_hz;
    bool pays;
  };
  const Case cases[] = {
      {"default road", [](EngineSettings&) {}, 44100.0f, false},
      {"clip stage alone", [](EngineSettings& s) { s.LdEnab = 1; }, 44100.0f, false},
      {"declipper alone", [](EngineSettings& s) { s.DcEnable = 1; }, 44100.0f, false},
      {"FM station, its cost in the output group", fm_station, 192000.0f, false},
      {"every stage on", switch_every_stage_on, 44100.0f, true},
      {"both multiband dynamics instances",
       [](EngineSettings& s) {
         s.Mb3Enab2176 = 1;
         s.Mb3Enab = 1;
       },
       44100.0f, true},
      {"declipper ahead of the clip stage",
       [](EngineSettings& s) {
         s.DcEnable = 1;
         s.LdEnab = 1;
       },
       44100.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlignedObject<Engine> engine = multicore_engine(c.setup, Engine::PipelineUse::where_it_pays);
    reconfigure_now(*engine, c.rate_hz);
    EXPECT_EQ(engine->pipeline_active(), c.pays);
    EXPECT_EQ(engine->output_delay() > engine->derived.output_delay, c.pays);
    EXPECT_EQ(engine->pipeline_delay(), engine->output_delay() - engine->derived.output_delay);

    // The two other uses ignore the cost.
    engine->set_pipeline_use(Engine::PipelineUse::never);
    reconfigure_now(*engine, c.rate_hz);
    EXPECT_FALSE(engine->pipeline_active());
    EXPECT_EQ(engine->output_delay(), engine->derived.output_delay);
    engine->set_pipeline_use(Engine::PipelineUse::always);
    reconfigure_now(*engine, c.rate_hz);
    EXPECT_TRUE(engine->pipeline_active());
  }
}

// A stage switched during a run (from the web interface) must not move the
// output in time: the choice waits for the next change of the block geometry,
// which moves the output anyway.
TEST_F(PipelineUseTest, TheChoiceHoldsUntilTheBlockGeometryChanges) {
  struct Case {
    const char* name;
    std::function<void(EngineSettings&)> start;
    std::function<void(EngineSettings&)> change;
    bool pays_before;
  };
  const Case cases[] = {
      {"every stage switched off", switch_every_stage_on,
       [](EngineSettings& s) {
         for (const test::StageSwitch& sw : test::kStageSwitches) s.*sw.field = 0;
       },
       true},
      {"every stage switched on", [](EngineSettings&) {}, switch_every_stage_on, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlignedObject<Engine> engine = multicore_engine(c.start, Engine::PipelineUse::where_it_pays);
    reconfigure_now(*engine, 44100.0f);
    ASSERT_EQ(engine->pipeline_active(), c.pays_before);
    const std::int32_t delay = engine->output_delay();

    c.change(engine->settings);
    engine->apply_settings();
    reconfigure_now(*engine, 44100.0f);
    EXPECT_EQ(engine->pipeline_active(), c.pays_before);
    EXPECT_EQ(engine->output_delay(), delay);

    engine->settings.GlobLate = engine->derived.active_block_order == 12 ? 11 : 12;
    engine->apply_settings();
    reconfigure_now(*engine, 44100.0f);
    EXPECT_EQ(engine->pipeline_active(), !c.pays_before);
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
