// The history rows of the chain's meters: what each row takes and which meters
// start afresh afterwards.
#include "engine/chain_meter_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/agc_core.h"
#include "dynamics/agc_stage.h"
#include "dynamics/band_processor.h"
#include "dynamics/multiband_dynamics.h"
#include "core/random.h"
#include "engine/chain_table.h"
#include "engine/engine.h"
#include "engine/processing_chain.h"
#include "dsp/agc_core.h"
#include "dynamics/low_band_agc.h"
#include "dynamics/singleband_agc.h"
#include "dynamics/singleband_compressor.h"
#include "records/engine_settings.h"
#include "stages/bass_boost.h"
#include "stages/clipper/clip.h"
#include "stages/de_esser.h"
#include "stages/stereo_image_stage.h"
#include "stages/declipper_wrapper.h"
#include "stages/fm_hiss_filter.h"
#include "stages/noise_gate.h"
#include "support/engine_run.h"
#include "support/engine_signals.h"
#include "support/stage_switches.h"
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
  EXPECT_FLOAT_EQ(rows[46].b, -1.0f);
  EXPECT_EQ(clip.meter_reset[0], 1);
  EXPECT_EQ(clip.meter_reset[1], 1);
  EXPECT_EQ(declipper.meter_restart, 1);

  // A silent hiss filter removes nothing.
  hiss.input_magnitude = 0.0f;
  ChainMeterRows(chain).take_rows(rows, OutputStage::kHistoryCount);
  EXPECT_FLOAT_EQ(rows[125].a, 0.0f);
}

TEST_F(ChainMeterRowsTest, AgcAndCompressorRowsTakeTheirMetersAndRestartThem) {
  auto engine = std::make_unique<Engine>();
  ProcessingChain& chain = engine->chain();
  AgcStage& agc = chain.agc();
  agc.max_bass_gain_meter[0] = 1.5f;
  agc.max_bass_gain_meter[1] = 1.25f;
  agc.max_highs_gain_meter[0] = 2.0f;
  agc.max_highs_gain_meter[1] = 1.0f;
  // The second band core, right channel; gains in hundredths.
  AgcCore& band2 = *agc.band2_core;
  band2.min_chunk_gain[1] = 0.005f;
  band2.output_gain[1] = 0.02f;
  band2.min_gain_ratio[1] = 0.75f;
  band2.restart_chunk_meter[1] = 0;
  band2.restart_ratio_meter = 0;
  agc.band1_core->gate_factor = 0.25f;
  BandProcessor& post = chain.post_agc_compressor();
  post.meter_gain[0] = 0.5f;
  post.meter_out_gain[0] = 0.625f;
  post.limiter_min_meter[0] = 0.875f;
  BandProcessor& sb2 = chain.singleband2();
  sb2.limiter_min_meter[1] = 0.5f;
  BandProcessor& nd_band = chain.natural_dynamics().band(3);
  nd_band.meter_gain[1] = 0.375f;
  nd_band.limiter_min_meter[1] = 0.25f;

  LevelHistory::Entry rows[OutputStage::kHistoryCount];
  for (auto& row : rows) row = {-1.0f, -1.0f, -1.0f};
  ChainMeterRows(chain).take_rows(rows, OutputStage::kHistoryCount);

  // Extra bass and treble gains of the pre-stage as a rise above unity.
  EXPECT_FLOAT_EQ(rows[0].a, 0.5f);
  EXPECT_FLOAT_EQ(rows[1].a, 0.25f);
  EXPECT_FLOAT_EQ(rows[2].a, 1.0f);
  EXPECT_FLOAT_EQ(rows[3].a, 0.0f);
  EXPECT_FLOAT_EQ(rows[0].b, -1.0f);
  // The core's gains in true scale and the ramp's reduction.
  EXPECT_FLOAT_EQ(rows[7].a, 0.5f);
  EXPECT_FLOAT_EQ(rows[7].b, 2.0f);
  EXPECT_FLOAT_EQ(rows[7].c, 0.25f);
  EXPECT_EQ(band2.restart_chunk_meter[1], 1);
  EXPECT_EQ(band2.restart_ratio_meter, 1);
  EXPECT_FLOAT_EQ(rows[10].a, 0.75f);
  // Compressors: raw gain meters and the limiter's deepest reduction, which
  // starts afresh.
  EXPECT_FLOAT_EQ(rows[11].a, 0.5f);
  EXPECT_FLOAT_EQ(rows[11].b, 0.625f);
  EXPECT_FLOAT_EQ(rows[11].c, 0.125f);
  EXPECT_FLOAT_EQ(post.limiter_min_meter[0], 1.0f);
  EXPECT_FLOAT_EQ(rows[64].c, 0.5f);
  EXPECT_FLOAT_EQ(rows[65 + 4 * 3 + 1].a, 0.375f);
  EXPECT_FLOAT_EQ(rows[65 + 4 * 3 + 1].c, 0.75f);
  EXPECT_FLOAT_EQ(nd_band.limiter_min_meter[1], 1.0f);
  // The band's second pair: its coupled gain and its dynamics detection.
  EXPECT_FLOAT_EQ(rows[65 + 4 * 3 + 3].a, 0.0f);
  EXPECT_FLOAT_EQ(rows[65 + 4 * 3 + 3].c, 1.0f);

  // The restarted limiter meter reads no reduction at the next entry.
  ChainMeterRows(chain).take_rows(rows, OutputStage::kHistoryCount);
  EXPECT_FLOAT_EQ(rows[11].c, 0.0f);
}

TEST_F(ChainMeterRowsTest, BandRowsOfTheMultibandStagesAndTheNoiseGate) {
  auto engine = std::make_unique<Engine>();
  ProcessingChain& chain = engine->chain();
  // A Vudadud Ovevorad band's second pair.
  BandProcessor& nd_band = chain.natural_dynamics().band(2);
  nd_band.coupled_gain_meter[0] = 0.75f;
  nd_band.dynamics_factor[0] = 0.25f;
  // A Vuviviror Evazivodiv 3 band whose coupling pulled the output gain from
  // 0.5 down to 0.25.
  engine->settings.mb3.coupling = 0.4f;
  BandProcessor& mb3_band = chain.mb3().band(4);
  mb3_band.meter_gain[1] = 0.8f;
  mb3_band.meter_out_gain[1] = 0.5f;
  mb3_band.coupled_gain_meter[1] = 0.25f;
  mb3_band.limiter_min_meter[1] = 0.625f;
  // The noise gate's third band, right channel, passes 0.25 of the signal.
  chain.noise_gate().detector.saved_gain[3][1] = 0.25f;

  LevelHistory::Entry rows[OutputStage::kHistoryCount];
  for (auto& row : rows) row = {-1.0f, -1.0f, -1.0f};
  ChainMeterRows(chain).take_rows(rows, OutputStage::kHistoryCount);

  EXPECT_FLOAT_EQ(rows[65 + 4 * 2 + 2].a, 0.75f);
  EXPECT_FLOAT_EQ(rows[65 + 4 * 2 + 2].b, 0.25f);
  EXPECT_FLOAT_EQ(rows[65 + 4 * 2 + 2].c, 0.75f);
  const LevelHistory::Entry& mb3_row = rows[101 + 2 * 4 + 1];
  EXPECT_FLOAT_EQ(mb3_row.a, 0.4f);
  EXPECT_FLOAT_EQ(mb3_row.b, 0.25f);
  EXPECT_FLOAT_EQ(mb3_row.c, 0.375f);
  EXPECT_FLOAT_EQ(mb3_band.limiter_min_meter[1], 1.0f);
  EXPECT_FLOAT_EQ(rows[33 + 2 * 2 + 1].a, 0.75f);
  EXPECT_FLOAT_EQ(rows[33 + 2 * 2].a, 0.0f);
  EXPECT_FLOAT_EQ(rows[46].b, -1.0f);
  // The older compressor does not run here: its bands read 0.
  EXPECT_FLOAT_EQ(rows[13].a, 0.0f);
  EXPECT_FLOAT_EQ(rows[32].b, 0.0f);
  EXPECT_FLOAT_EQ(rows[32].c, -1.0f);

  // Without coupling the gain meters are shown as they are.
  engine->settings.mb3.coupling = 0.0f;
  mb3_band.meter_gain[1] = 0.8f;
  ChainMeterRows(chain).take_rows(rows, OutputStage::kHistoryCount);
  EXPECT_FLOAT_EQ(rows[101 + 2 * 4 + 1].a, 0.8f);
  EXPECT_FLOAT_EQ(rows[101 + 2 * 4 + 1].b, 0.5f);
  EXPECT_FLOAT_EQ(rows[101 + 2 * 4 + 1].c, 0.0f);
}

TEST_F(ChainMeterRowsTest, StereoImageBassAndSinglebandRows) {
  auto engine = std::make_unique<Engine>();
  ProcessingChain& chain = engine->chain();
  chain.stereo_image_after_boost().difference_in = 0.5f;
  chain.stereo_image_after_boost().difference_out = 0.25f;
  AgcCore& low = *chain.bass_agc().low_core;
  // A core that keeps its gains in hundredths.
  low.gain_scale = 100.0f;
  low.output_gain[1] = 0.005f;
  low.min_gain_ratio[1] = 0.75f;
  low.restart_ratio_meter = 0;
  BassBoost& boost = chain.bass_boost();
  boost.held_peaks[BassBoost::input_right] = 0.5f;
  boost.held_peaks[BassBoost::output_right] = 0.875f;
  // The classic single-band stage in its compressor form.
  engine->settings.SiAgc = 0;
  chain.singleband_compressor().envelope_gain = 0.625f;

  LevelHistory::Entry rows[OutputStage::kHistoryCount];
  for (auto& row : rows) row = {-1.0f, -1.0f, -1.0f};
  ChainMeterRows(chain).take_rows(rows, OutputStage::kHistoryCount);

  EXPECT_FLOAT_EQ(rows[53].a, 0.5f);
  EXPECT_FLOAT_EQ(rows[53].b, 0.25f);
  EXPECT_FLOAT_EQ(rows[53].c, -1.0f);
  EXPECT_FLOAT_EQ(rows[56].a, 0.5f) << "the low-band gain in true scale";
  EXPECT_FLOAT_EQ(rows[56].c, 0.25f);
  EXPECT_EQ(low.restart_ratio_meter, 1);
  EXPECT_FLOAT_EQ(rows[58].a, 0.5f);
  EXPECT_FLOAT_EQ(rows[58].b, 0.875f);
  EXPECT_FLOAT_EQ(boost.held_peaks[BassBoost::output_right], 0.0f) << "held peaks start afresh once read";
  EXPECT_FLOAT_EQ(rows[61].a, 0.625f);
  EXPECT_FLOAT_EQ(rows[62].a, 0.625f);

  // In its AGC form the row reads the AGC core.
  engine->settings.SiAgc = 1;
  AgcCore& core = *chain.singleband_agc().core;
  core.output_gain[0] = 0.25f * core.gain_unit;
  core.min_gain_ratio[0] = 0.5f;
  ChainMeterRows(chain).take_rows(rows, OutputStage::kHistoryCount);
  EXPECT_FLOAT_EQ(rows[61].a, 0.25f);
  EXPECT_FLOAT_EQ(rows[61].c, 0.5f);
  EXPECT_FLOAT_EQ(rows[58].b, 0.0f);
}

TEST_F(ChainMeterRowsTest, Mb3RowsTakeTheirMedianGainEveryEighthEntry) {
  auto engine = std::make_unique<Engine>();
  ProcessingChain& chain = engine->chain();
  BandProcessor& band = chain.mb3().band(1);
  // Right channel: 4 entries at bin 32, 3 at bin 96; the middle one is in bin 32.
  band.gain_histogram[1][32] = 4;
  band.gain_histogram[1][96] = 3;
  band.gain_histogram_total[1] = 7;
  auto histories = std::make_unique<LevelHistory[]>(OutputStage::kHistoryCount);
  ChainMeterRows meters(chain);
  for (int i = 0; i < ChainMeterRows::kMedianInterval - 1; ++i) {
    meters.take_current_values(histories.get(), OutputStage::kHistoryCount);
  }
  EXPECT_FLOAT_EQ(histories[104].current_value, -1.0f) << "not before the eighth entry";
  meters.take_current_values(histories.get(), OutputStage::kHistoryCount);
  EXPECT_FLOAT_EQ(histories[104].current_value, 0.25f);
  EXPECT_FLOAT_EQ(histories[103].current_value, -1.0f) << "an empty histogram has no median";

  // The median switched off the display shows none.
  engine->settings.mb3.hide_median = 1;
  for (int i = 0; i < ChainMeterRows::kMedianInterval; ++i) {
    meters.take_current_values(histories.get(), OutputStage::kHistoryCount);
  }
  EXPECT_FLOAT_EQ(histories[104].current_value, -1.0f);
}

// The treble limiter's row follows whichever limiter ran: the de-esser, or with
// FM pre-emphasis the limiter pair in its place; with the limiting off the row
// stays absent.
TEST_F(ChainMeterRowsTest, TrebleLimiterRowFollowsTheLimiterThatRan) {
  struct Case {
    const char* name;
    bool preemphasis;
    float limit;
    bool expect_reduction;
  };
  const Case cases[] = {
      {"de-esser", false, 1500.0f, true},
      {"limiter pair", true, 1500.0f, true},
      {"limiting off", false, kTrebleLimiterOff, false},
  };
  constexpr float kRate = 44100.0f;
  const std::vector<float> input = test::faded_tones({{7000.0, 12000.0}, {500.0, 6000.0}}, 44100, kRate);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = std::make_unique<Engine>();
    EngineSettings& s = engine->settings;
    s.LdEnab = 1;
    s.FmEnab = c.preemphasis ? 1 : 0;
    s.FmPreOn = c.preemphasis ? 1 : 0;
    s.deesser_limit.LdHiDees = c.limit;
    engine->set_display_feeds(true);
    test::run_engine(*engine, input, kRate);

    const LevelHistory& row = *engine->history(ChainMeterRows::kTrebleLimiterRow);
    ASSERT_GT(row.write_position, 10);
    float deepest = -1.0f;
    float deepest_hold = -1.0f;
    for (int k = 0; k < row.write_position; ++k) {
      deepest = std::max(deepest, row.entries[k].a);
      deepest_hold = std::max(deepest_hold, row.entries[k].c);
      EXPECT_FLOAT_EQ(row.entries[k].b, -1.0f);
    }
    if (c.expect_reduction) {
      EXPECT_GT(deepest, 0.1f) << "a loud treble tone far above the limit is held down";
      EXPECT_LT(deepest, 1.0f);
      EXPECT_GE(deepest_hold, 0.0f);
    } else {
      EXPECT_FLOAT_EQ(deepest, -1.0f);
      EXPECT_FLOAT_EQ(deepest_hold, -1.0f);
    }
  }
}

// With the chain's groups on different blocks, each group takes the rows of
// its own stages right after its run of a block. Together the groups take
// what reading every row at once takes, no row twice, and each row in the
// group of the stage whose meters it shows.
TEST_F(ChainMeterRowsTest, EachGroupTakesTheRowsOfItsOwnStagesOnly) {
  constexpr float kRate = 44100.0f;
  const std::vector<float> input = test::faded_tones({{90.0, 9000.0}, {900.0, 6000.0}, {7000.0, 5000.0}}, 22050, kRate);
  // Two engines alike, every stage on, after the same programme.
  const auto prepared = [&] {
    auto engine = std::make_unique<Engine>();
    for (const test::StageSwitch& sw : test::kStageSwitches) engine->settings.*sw.field = 1;
    engine->settings.MbEnable = 1;
    engine->set_display_feeds(true);
    seed_random(11);
    test::run_engine(*engine, input, kRate);
    return engine;
  };
  const auto whole = prepared();
  const auto grouped = prepared();

  LevelHistory::Entry expected[OutputStage::kHistoryCount];
  for (auto& row : expected) row = {-1.0f, -1.0f, -1.0f};
  ChainMeterRows(whole->chain()).take_rows(expected, OutputStage::kHistoryCount);

  ProcessingChain& chain = grouped->chain();
  ProcessingChain::Handoff block;
  block.snapshot = chain.back_snapshot();
  for (int b = 0; b < MultibandCompressor::kBands; ++b) {
    for (int c = 0; c < 2; ++c) block.band_display[b][c] = chain.band_display(b, c);
  }
  ASSERT_TRUE(block.snapshot.treble_limiter);
  ChainMeterRows meters(chain);
  int taken_by[OutputStage::kHistoryCount];
  std::fill(std::begin(taken_by), std::end(taken_by), -1);
  LevelHistory::Entry merged[OutputStage::kHistoryCount];
  for (auto& row : merged) row = {-1.0f, -1.0f, -1.0f};
  for (int g = 0; g < kChainGroups; ++g) {
    auto own = std::make_unique<ChainMeterRows::BlockRows>();
    own->clear();
    meters.take_group_rows(g, block, *own);
    for (int r = 0; r < OutputStage::kHistoryCount; ++r) {
      const LevelHistory::Entry& e = own->rows[r];
      if (e.a == -1.0f && e.b == -1.0f && e.c == -1.0f) continue;
      EXPECT_EQ(taken_by[r], -1) << "row " << r << " taken by group " << taken_by[r] << " and group " << g;
      taken_by[r] = g;
      merged[r] = e;
    }
  }
  int rows_taken = 0;
  for (int r = 0; r < OutputStage::kHistoryCount; ++r) {
    EXPECT_EQ(std::memcmp(&expected[r], &merged[r], sizeof merged[r]), 0) << "row " << r;
    rows_taken += taken_by[r] >= 0 ? 1 : 0;
  }
  EXPECT_GT(rows_taken, 100);

  // The stage behind a row of each kind.
  struct RowOf {
    int row;
    ChainStep step;
  };
  const RowOf rows_of[] = {
      {ChainMeterRows::kDeclipperPeakRow, ChainStep::declipper},
      {ChainMeterRows::kFmHissRow, ChainStep::fm_hiss},
      {ChainMeterRows::kNoiseGateRow, ChainStep::noise_gate},
      {ChainMeterRows::kStereoImageRow, ChainStep::image_a},
      {ChainMeterRows::kStereoImageRow + 1, ChainStep::image_b},
      {ChainMeterRows::kNaturalDynamicsRow, ChainStep::nd},
      {ChainMeterRows::kAgcBandCoreRow, ChainStep::agc},
      {ChainMeterRows::kLowBandAgcRow, ChainStep::bass_agc},
      {ChainMeterRows::kPostAgcRow, ChainStep::post_agc_compressor},
      {ChainMeterRows::kMultibandRow, ChainStep::multiband_compressor},
      {ChainMeterRows::kMb3Row, ChainStep::mb3},
      {ChainMeterRows::kBassBoostRow, ChainStep::bass_boost},
      {ChainMeterRows::kSinglebandRow, ChainStep::singleband},
      {ChainMeterRows::kSingleband2Row, ChainStep::singleband2},
      {ChainMeterRows::kTrebleLimiterRow, ChainStep::treble_limiter},
      {ChainMeterRows::kClipperPowerRow, ChainStep::clipper},
  };
  for (const RowOf& r : rows_of) EXPECT_EQ(taken_by[r.row], chain_group(r.step)) << "row " << r.row;

  // The median of the Vuviviror Evazivodiv 3 rows too, every eighth entry
  // from the first.
  ChainMeterRows fresh(chain);
  auto own = std::make_unique<ChainMeterRows::BlockRows>();
  for (int entry = 1; entry <= ChainMeterRows::kMedianInterval; ++entry) {
    for (int g = 0; g < kChainGroups; ++g) {
      own->clear();
      fresh.take_group_rows(g, block, *own);
      EXPECT_EQ(own->medians_taken, entry == ChainMeterRows::kMedianInterval && g == chain_group(ChainStep::mb3))
          << "entry " << entry << ", group " << g;
    }
  }
}

}  // namespace
}  // namespace orvalis
