// The history rows of the chain's meters: what each row takes and which meters
// start afresh afterwards.
#include "engine/chain_meter_rows.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/engine.h"
#include "engine/processing_chain.h"
#include "stages/clip.h"
#include "stages/declipper_wrapper.h"
#include "stages/fm_hiss_filter.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

class ChainMeterRowsTest : public test::WithFftPlans {};

TEST_F(ChainMeterRowsTest, RowsTakeTheMetersAndRestartThem) {
  auto engine = std::make_unique<Engine>();
  ProcessingChain& chain = engine->chain();
  Clip& clip = chain.clip();
  clip.channel_energy_ratio[0] = 0.8f;
  clip.channel_energy_ratio[1] = 0.7f;
  clip.bass_level_min[1] = 0.125f;
  clip.bass_level_max[1] = 0.5f;
  clip.meter_reset[0] = clip.meter_reset[1] = 0;
  DeclipperWrapper& declipper = chain.declipper_wrapper();
  declipper.input_peak[0] = 65536.0f;
  declipper.output_peak[1] = 32768.0f;
  declipper.meter_restart = 0;
  FmHissFilter& hiss = chain.fm_hiss_filter();
  hiss.input_magnitude = 400.0f;
  hiss.removed_magnitude = 100.0f;

  LevelHistory::Entry rows[OutputStage::kHistoryCount];
  for (auto& row : rows) row = {-1.0f, -1.0f, -1.0f};
  ChainMeterRows(chain).take_rows(rows, OutputStage::kHistoryCount);

  EXPECT_FLOAT_EQ(rows[47].a, 0.8f);
  EXPECT_FLOAT_EQ(rows[48].a, 0.7f);
  EXPECT_FLOAT_EQ(rows[50].a, 0.125f);
  EXPECT_FLOAT_EQ(rows[50].b, 0.5f);
  EXPECT_FLOAT_EQ(rows[59].a, 1.0f);
  EXPECT_FLOAT_EQ(rows[60].b, 0.5f);
  EXPECT_FLOAT_EQ(rows[125].a, 0.25f);
  EXPECT_FLOAT_EQ(rows[47].b, -1.0f) << "series a meter does not use stay absent";
  EXPECT_FLOAT_EQ(rows[46].a, -1.0f);
  EXPECT_EQ(clip.meter_reset[0], 1);
  EXPECT_EQ(clip.meter_reset[1], 1);
  EXPECT_EQ(declipper.meter_restart, 1);

  // A silent hiss filter removes nothing.
  hiss.input_magnitude = 0.0f;
  ChainMeterRows(chain).take_rows(rows, OutputStage::kHistoryCount);
  EXPECT_FLOAT_EQ(rows[125].a, 0.0f);
}

}  // namespace
}  // namespace orvalis
