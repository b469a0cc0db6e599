// Asked for by the web interface's layout refresh, the engine gives every RDS
// group builder the first builder's station flags and alternative frequencies
// again, between blocks.
#include <gtest/gtest.h>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "engine/rds_station_update.h"
#include "fm/rds_encoder.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

TEST(RdsBuilderRestoreTest, LaterBuildersTakeTheFirstBuildersValues) {
  RdsEncoder encoder;
  RdsStationUpdate update(encoder);
  encoder.set_tp(1);
  encoder.set_af(3, 87);
  encoder.set_windows1252(1);
  RdsGroupBuilder& text_builder = encoder.scheduler().builder(kRdsGroup2A);
  RdsGroupBuilder& clock_builder = encoder.scheduler().builder(kRdsGroup4A);
  text_builder.tp = 0;
  clock_builder.af_codes[3] = 5;
  clock_builder.di_compressed = encoder.get_compressed() != 0 ? 0 : 1;
  text_builder.windows1252 = 0;
  clock_builder.windows1252 = 0;
  const long long calls = update.setter_calls();

  update.restore_builders();

  EXPECT_EQ(text_builder.tp, 1);
  EXPECT_EQ(clock_builder.tp, 1);
  EXPECT_EQ(clock_builder.af_codes[3], 87);
  EXPECT_EQ(clock_builder.di_compressed, encoder.get_compressed());
  EXPECT_EQ(text_builder.windows1252, 1);
  EXPECT_EQ(clock_builder.windows1252, 0);  // clock time carries no text: it keeps its own
  EXPECT_EQ(encoder.get_tp(), 1);           // the first builder keeps what it held
  EXPECT_EQ(encoder.get_af(3), 87);
  EXPECT_EQ(update.setter_calls(), calls);  // no value of the settings was handed over
}

class RdsBuilderRestoreEngineTest : public test::WithFftPlans {};

TEST_F(RdsBuilderRestoreEngineTest, ApplySettingsRestoresOnceWhenAskedAndClearsTheRequest) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  const long long calls = engine->rds_setter_calls();
  engine->settings.derived.rds_builders_restore = 1;
  engine->apply_settings();
  EXPECT_EQ(engine->settings.derived.rds_builders_restore, 0);
  EXPECT_EQ(engine->rds_setter_calls(), calls);
  // A changed value still arrives after a restore.
  engine->settings.rds.FmRdsTp = engine->settings.rds.FmRdsTp != 0 ? 0 : 1;
  engine->settings.derived.rds_builders_restore = 1;
  engine->apply_settings();
  EXPECT_EQ(engine->rds_encoder().get_tp(), engine->settings.rds.FmRdsTp);
  EXPECT_EQ(engine->rds_setter_calls(), calls + 1);
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
