/*
 * Exercises `reconfigure_settings`, which turns the user's settings and a sample rate into the
 * engine's working figures: rates, block geometry, delay, composite switches and filter cut-offs.
 * A test edits the settings, calls `run`, then checks three places: the returned result, the state
 * record, and the `derived` fields written back into the settings. The state record is both input
 * and output, since it carries figures from one run to the next. Several tests therefore depend on
 * the order of their runs, and a step moved or inserted can change what a later one expects.
 * Expected values are literals worked out independently of the code under test.
 */
#include "engine/reconfiguration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// GoogleTest builds a fresh fixture for each test, so settings and state start at their defaults
// there and then accumulate over that test's runs. Several tests count on a default they never
// set, such as block order 12.
class ReconfigurationTest : public ::testing::Test {
 protected:
  // Dereferences `settings_` at each call, so a test may replace the whole settings object between
  // runs and the next run uses the new one.
  ReconfigurationResult run(float rate_hz) { return reconfigure_settings(*settings_, state_, rate_hz); }

  std::unique_ptr<EngineSettings> settings_ = std::make_unique<EngineSettings>();
  // Remembers the previous run. Change detection, the BS412 level and the kept reciprocals all
  // depend on it, so resetting it midway turns the next run into a first run.
  Reconfiguration state_;
};

TEST_F(ReconfigurationTest, RatesDelayAndDecimation) {
  struct Case {
    float rate_hz;
    std::int32_t decimation;
    float internal_hz;
    std::int32_t delay_order_12;
  };
  // The factor doubles at 63 kHz and again at 126 kHz, each pair of rows straddling a threshold.
  // The delay is two blocks of 4096 times the factor: at 96 kHz, 2 * 4096 * 2 = 16384.
  const std::vector<Case> cases = {
      {44100.0f, 1, 44100.0f, 8192},   {48000.0f, 1, 48000.0f, 8192},  {62999.0f, 1, 62999.0f, 8192},
      {63000.0f, 2, 31500.0f, 16384},  {96000.0f, 2, 48000.0f, 16384}, {125999.0f, 2, 62999.5f, 16384},
      {126000.0f, 4, 31500.0f, 32768}, {192000.0f, 4, 48000.0f, 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate_hz);
    run(c.rate_hz);
    EXPECT_EQ(state_.decimation_factor, c.decimation);
    EXPECT_EQ(state_.output_factor, c.decimation);
    EXPECT_EQ(state_.count_increment, 1);
    EXPECT_EQ(state_.internal_rate_hz, c.internal_hz);
    EXPECT_EQ(state_.mpx_rate_hz, c.rate_hz);
    EXPECT_EQ(state_.reciprocal_rate_s, 1.0f / c.rate_hz);
    EXPECT_EQ(state_.reciprocal_mpx_rate_s, 1.0f / c.rate_hz);
    EXPECT_EQ(state_.output_delay, c.delay_order_12);
    // The BS412 measurement uses the full rate, not the decimated internal one.
    EXPECT_EQ(settings_->bs412.derived.measuring_rate_hz, c.rate_hz);
  }
}

TEST_F(ReconfigurationTest, BlockGeometryFromOrderAndQuality) {
  struct Case {
    std::int32_t order;
    float quality;
    std::int32_t length, overlap, hop;
  };
  // The length is 2 to the power of the order, and the overlap is quality times half of it,
  // rounded down to a multiple of 8. Order 10 at 0.2 gives 512 * 0.2 = 102.4, so 96, and a hop of
  // 1024 - 96 = 928. Order 9 at 0.01 gives 2.56, which rounds down to no overlap at all.
  const std::vector<Case> cases = {
      {12, 1.0f, 4096, 2048, 2048}, {12, 0.5f, 4096, 1024, 3072}, {9, 0.01f, 512, 0, 512},
      {9, 1.0f, 512, 256, 256},     {10, 0.2f, 1024, 96, 928},    {11, 0.75f, 2048, 768, 1280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "order " << c.order << " quality " << c.quality);
    settings_->GlobLate = c.order;
    settings_->GlobQual = c.quality;
    run(44100.0f);
    EXPECT_EQ(state_.active_block_order, c.order);
    EXPECT_EQ(state_.small_block, c.order < 12);
    EXPECT_EQ(state_.block_length, c.length);
    EXPECT_EQ(state_.overlap, c.overlap);
    EXPECT_EQ(state_.hop, c.hop);
    // Catches a rounding mistake even if a row with an unaligned overlap were added to the table.
    EXPECT_EQ(state_.overlap % 8, 0);
  }
}

TEST_F(ReconfigurationTest, QualityOutsideItsRangeKeepsTheOverlapWithinHalfABlock) {
  // Values above 1 act as 1 and negative ones as 0. NaN must also end at 0; as every ordered
  // comparison with NaN is false, a clamp has to be written so that it does not let NaN through.
  const float qualities[] = {1.5f, 3.0f, -0.5f, std::numeric_limits<float>::quiet_NaN()};
  const std::int32_t overlaps[] = {2048, 2048, 0, 0};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(qualities[i]);
    settings_->GlobQual = qualities[i];
    run(44100.0f);
    EXPECT_EQ(state_.overlap, overlaps[i]);
    // The order stays at its default of 12, hence the block of 4096.
    EXPECT_EQ(state_.hop, 4096 - overlaps[i]);
  }
}

TEST_F(ReconfigurationTest, DelayIncludesTheConvolverLookAheadOnlyBelowOrder11) {
  settings_->PrEnable = 1;
  settings_->low_latency.MbIAhead = 100;
  struct Case {
    std::int32_t order;
    float rate_hz;
    std::int32_t delay;
  };
  // Two blocks, plus the look-ahead of 100 at orders 9 and 10, all multiplied by the decimation
  // factor. At 96 kHz the look-ahead is doubled too: (2048 + 100) * 2 = 4296. Orders 11 and 12
  // ignore it although `PrEnable` is still set.
  const std::vector<Case> cases = {
      {10, 44100.0f, 2 * 1024 + 100},
      {9, 44100.0f, 2 * 512 + 100},
      {10, 96000.0f, (2 * 1024 + 100) * 2},
      {11, 44100.0f, 2 * 2048},
      {12, 44100.0f, 2 * 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "order " << c.order << " rate " << c.rate_hz);
    settings_->GlobLate = c.order;
    run(c.rate_hz);
    EXPECT_EQ(state_.output_delay, c.delay);
  }
  // A low order alone is not enough: with `PrEnable` off the look-ahead of 100 is still set but no
  // longer counts.
  settings_->PrEnable = 0;
  settings_->GlobLate = 10;
  run(44100.0f);
  EXPECT_EQ(state_.output_delay, 2048);
}

TEST_F(ReconfigurationTest, FurtherR128PassForcesHardLimitingAndClipping) {
  // Mode 2 has to override both switches, which are turned off here so that the results cannot
  // come from them.
  settings_->derived.engine_mode = 2;
  settings_->HaEnab = 0;
  settings_->LdEnab = 0;
  settings_->derived.r128_gain = 1.5f;
  settings_->LdVal = 0.25f;
  run(44100.0f);
  EXPECT_EQ(state_.hard_limit, 1);
  EXPECT_TRUE(state_.flags.clip_mode);
  EXPECT_EQ(state_.flags.clipper_drive, 0.5f);

  // Outside mode 2 the user's switches and `LdVal` count again. The same state is reused, so this
  // also shows that the forced values do not linger.
  settings_->derived.engine_mode = 3;
  run(44100.0f);
  EXPECT_EQ(state_.hard_limit, 0);
  EXPECT_FALSE(state_.flags.clip_mode);
  EXPECT_EQ(state_.flags.clipper_drive, 0.25f);
  settings_->HaEnab = 1;
  run(44100.0f);
  EXPECT_EQ(state_.hard_limit, 1);
}

TEST_F(ReconfigurationTest, AudioShareLeavesRoomForPilotRdsAndSca) {
  struct Case {
    const char* name;
    bool fm, stereo, rds, sca1;
    float rate_hz;
    float share;
  };
  // The pilot takes 0.09, RDS 0.045 and SCA 1 0.1 of the deviation, each only if the rate can
  // carry it. With all three at 192 kHz, 1 - 0.09 - 0.045 - 0.1 = 0.765; at 96 kHz only the pilot
  // fits, leaving 0.91.
  const std::vector<Case> cases = {
      {"FM off", false, true, true, true, 192000.0f, 1.0f},
      {"pilot and RDS", true, true, true, false, 192000.0f, 0.865f},
      {"pilot and RDS at 120 kHz", true, true, true, false, 120000.0f, 0.865f},
      {"RDS needs 120 kHz", true, true, true, false, 96000.0f, 0.91f},
      {"pilot needs 38 kHz", true, true, false, false, 32000.0f, 1.0f},
      {"SCA needs 150 kHz", true, true, true, true, 120000.0f, 0.865f},
      {"SCA 1 at 192 kHz", true, true, true, true, 192000.0f, 0.765f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_->FmEnab = c.fm;
    settings_->FmEncSte = c.stereo;
    settings_->FmEncRds = c.rds;
    settings_->derived.sca1_enabled = c.sca1;
    run(c.rate_hz);
    EXPECT_NEAR(state_.audio_share, c.share, 1e-6f);
    EXPECT_NEAR(state_.reciprocal_audio_share, 1.0f / c.share, 1e-5f);
  }
}

TEST_F(ReconfigurationTest, Bs412LevelsUseTheAudioShareOfThePreviousRun) {
  settings_->FmEnab = 1;
  settings_->FmEncSte = 1;
  settings_->FmEncRds = 1;
  run(192000.0f);  // the flags see the share before this run: 1.0
  const float first_core = settings_->bs412.derived.core_level;
  run(192000.0f);  // now they see 0.865
  // The level is scaled by the reciprocal of the share left by the run before, so it lags one run
  // behind a change of the share. Computing the share earlier in the function would break this.
  EXPECT_NEAR(settings_->bs412.derived.core_level, first_core / 0.865f, first_core * 1e-5f);

  state_.composite_clipper_ran = 1;  // the composite clipper ran: no share correction
  settings_->COMPOS = 1;         // and it stays selected, so the flag survives the run
  settings_->LdEnab = 1;
  run(192000.0f);
  // The stored share is still 0.865, so a return to the first level shows that the correction was
  // skipped and not merely multiplied by 1.
  EXPECT_NEAR(settings_->bs412.derived.core_level, first_core, first_core * 1e-6f);
}

// Each step changes one thing against the run before it, so the steps must stay in this order. The
// first run reports everything as changed because the state holds no earlier geometry.
TEST_F(ReconfigurationTest, GeometryChangesAndOutputRingResets) {
  ReconfigurationResult r = run(44100.0f);
  EXPECT_TRUE(r.geometry_changed);
  EXPECT_TRUE(r.reset_output_ring);
  EXPECT_TRUE(r.set_mpx_block_order);
  // The request is consumed by the run; if it stayed set, the next run would ask for the MPX
  // set-up again.
  EXPECT_EQ(state_.reconfigure_needed, 0);

  r = run(44100.0f);  // nothing changed
  EXPECT_FALSE(r.geometry_changed);
  EXPECT_FALSE(r.reset_output_ring);
  EXPECT_FALSE(r.set_mpx_block_order);

  settings_->GlobQual = 0.5f;
  r = run(44100.0f);
  EXPECT_TRUE(r.geometry_changed);
  EXPECT_TRUE(r.reset_output_ring);
  EXPECT_TRUE(r.set_mpx_block_order);

  // The channel count belongs to the geometry even though block length, overlap and hop stay the
  // same.
  settings_->derived.channel_count = 1;
  r = run(44100.0f);
  EXPECT_TRUE(r.geometry_changed);

  r = run(96000.0f);  // the decimation changes, the geometry does not
  EXPECT_FALSE(r.geometry_changed);
  EXPECT_TRUE(r.reset_output_ring);
  EXPECT_FALSE(r.set_mpx_block_order);

  state_.reconfigure_needed = 1;  // the engine asks for a fresh MPX set-up
  r = run(96000.0f);
  EXPECT_FALSE(r.geometry_changed);
  EXPECT_FALSE(r.reset_output_ring);
  EXPECT_TRUE(r.set_mpx_block_order);
}

TEST_F(ReconfigurationTest, CompositeClipperKeepsItsOwnMpxBlockOrder) {
  settings_->FmEnab = 1;
  settings_->FmEncSte = 1;
  settings_->LdEnab = 1;
  settings_->COMPOS = 1;
  // Stands in for a block processed with the clipper, since no audio runs here. On a fresh state
  // the block order would otherwise be requested, as the first run of the test above shows.
  state_.composite_clipper_ran = 1;
  ReconfigurationResult r = run(192000.0f);
  EXPECT_TRUE(state_.flags.composite_clipper_selected);
  EXPECT_FALSE(r.set_mpx_block_order);
  EXPECT_EQ(state_.composite_clipper_ran, 1);

  // Deselecting the clipper clears the ran flag, which hands the MPX block order back to the
  // ordinary path.
  settings_->COMPOS = 0;
  settings_->GlobLate = 11;  // small_block changes
  r = run(192000.0f);
  EXPECT_TRUE(r.set_mpx_block_order);
  EXPECT_EQ(state_.composite_clipper_ran, 0);
}

TEST_F(ReconfigurationTest, OutputFilterFrequencies) {
  struct Case {
    const char* name;
    bool enabled;
    std::int32_t order;
    float rate_hz, lowpass_hz;
    float engine_lowpass_hz, second_lowpass_hz;
  };
  // With the filter on, the engine cut-off is the setting plus 300 Hz, or plus 900 Hz for small
  // blocks, and at most the internal rate minus 500 Hz: 31200 + 300 = 31500 is cut to 31000. Off,
  // it sits at that limit; 192 kHz decimates to 48000, giving 47500. The second filter takes the
  // setting plus 100 Hz, capped at half the internal rate, so 22100 becomes 22050.
  const std::vector<Case> cases = {
      {"off", false, 12, 44100.0f, 15000.0f, 43600.0f, 15100.0f},
      {"on, order 12", true, 12, 44100.0f, 15000.0f, 15300.0f, 15100.0f},
      {"on, small block", true, 11, 44100.0f, 15000.0f, 15900.0f, 15100.0f},
      {"on, cut-off near Nyquist", true, 12, 44100.0f, 22000.0f, 22300.0f, 22050.0f},
      {"on, limited by the internal rate", true, 12, 31500.0f, 31200.0f, 31000.0f, 15750.0f},
      {"off at 192 kHz", false, 12, 192000.0f, 15000.0f, 47500.0f, 15100.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_->BpEnable = c.enabled;
    settings_->GlobLate = c.order;
    settings_->output_filter.lowpass_hz = c.lowpass_hz;
    const ReconfigurationResult r = run(c.rate_hz);
    EXPECT_EQ(r.engine_filter_lowpass_hz, c.engine_lowpass_hz);
    EXPECT_EQ(settings_->derived.second_output_filter.lowpass_hz, c.second_lowpass_hz);
    // Every cut-off in the table lies above 10 kHz, so in these rows the switch simply follows
    // `enabled`.
    EXPECT_EQ(settings_->multiband_compressor.derived.lowpass_on, c.enabled && c.lowpass_hz > 10000.0f);
    EXPECT_EQ(settings_->multiband_compressor.derived.lowpass_limit_hz, c.lowpass_hz + 400.0f);
  }
}

TEST_F(ReconfigurationTest, PhaseLinearHighpassSwitchOnlyWritesWhileTheFilterIsOn) {
  settings_->BpEnable = 1;
  settings_->output_filter.highpass_hz = 30.0f;
  settings_->GlobLate = 12;
  run(44100.0f);
  EXPECT_EQ(settings_->output_filter.derived.taper_on, 1);  // automatic: phase-linear at order 12
  settings_->GlobLate = 10;
  run(44100.0f);
  EXPECT_EQ(settings_->output_filter.derived.taper_on, 0);
  // Order 10 is still set, where the automatic choice was off, so the 1 comes from the mode alone.
  settings_->BpPlMode = 1;
  run(44100.0f);
  EXPECT_EQ(settings_->output_filter.derived.taper_on, 1);
  // The filter is switched off together with the mode change, so the value from the run before
  // must survive.
  settings_->BpEnable = 0;
  settings_->BpPlMode = 2;
  run(44100.0f);
  EXPECT_EQ(settings_->output_filter.derived.taper_on, 1);  // left as it was
}

TEST_F(ReconfigurationTest, StereoImageMovesBehindTheBoost) {
  // These references point into `settings_`, so they stay valid only while the test does not
  // replace that object.
  StereoImageSettings& a = settings_->stereo_image_a;
  StereoImageSettings& b = settings_->derived.stereo_image_b;
  settings_->StImagEn = 1;
  settings_->StAzimEn = 1;
  // Values chosen to be told apart, so that a field missed or swapped in the copy to stage B shows
  // up below.
  a.StImWidt = 1.4f;
  a.StImPhas19 = 1.2f;
  a.StImPhas23 = 0.3f;
  a.StImLim = 0.7f;
  a.StImMxPh = 0.6f;
  a.StImStSt = 0.2f;
  a.StImCBas = 1;
  a.StAzLim = 40.0f;
  a.StAzSpd = 0.5f;

  run(44100.0f);  // no boost: stage A does everything
  EXPECT_EQ(a.derived.image_on, 1);
  EXPECT_EQ(a.derived.azimuth_allowed, 1);
  EXPECT_EQ(a.derived.azimuth_on, 1);
  EXPECT_EQ(b.derived.image_on, 0);
  EXPECT_EQ(b.derived.azimuth_allowed, 0);
  EXPECT_EQ(b.StImWidt, 1.0f);  // B untouched

  settings_->StBoosEn = 1;
  run(44100.0f);
  // Only the image part moves to stage B; the azimuth correction stays in stage A, ahead of the
  // boost, although its limit and speed are copied along.
  EXPECT_TRUE(state_.flags.image_after_boost);
  EXPECT_EQ(a.derived.image_on, 0);
  EXPECT_EQ(a.derived.azimuth_allowed, 1);
  EXPECT_EQ(a.derived.azimuth_on, 1);
  EXPECT_EQ(b.derived.image_on, 1);
  EXPECT_EQ(b.derived.azimuth_allowed, 0);
  EXPECT_EQ(b.derived.azimuth_on, 0);
  EXPECT_EQ(b.StImWidt, 1.4f);
  EXPECT_EQ(b.StImPhas19, 1.2f);
  EXPECT_EQ(b.StImPhas23, 0.3f);
  EXPECT_EQ(b.StImLim, 0.7f);
  EXPECT_EQ(b.StImMxPh, 0.6f);
  EXPECT_EQ(b.StImStSt, 0.2f);
  EXPECT_EQ(b.StImCBas, 1);
  EXPECT_EQ(b.StAzLim, 40.0f);
  EXPECT_EQ(b.StAzSpd, 0.5f);

  // The boost is still on, so this also checks that stage B does not stay active once the image is
  // switched off.
  settings_->StImagEn = 0;
  settings_->StAzimEn = 0;
  run(44100.0f);
  EXPECT_EQ(a.derived.image_on, 0);
  EXPECT_EQ(a.derived.azimuth_on, 0);
  EXPECT_EQ(b.derived.image_on, 0);
}

TEST_F(ReconfigurationTest, ScaFilterRecords) {
  settings_->derived.sca_lowpass_hz = 5500.0f;
  run(192000.0f);
  EXPECT_EQ(settings_->derived.sca_lowpass_filter.lowpass_hz, 5500.0f);
  const FftFilterSettings& band1 = settings_->derived.sca_band_1_filter;
  const FftFilterSettings& band2 = settings_->derived.sca_band_2_filter;
  // The bands are centred on 67 kHz and 92 kHz and reach 7250 Hz to either side, which is 1750 Hz
  // more than the audio low-pass of 5500 Hz: 67000 - 7250 = 59750.
  EXPECT_EQ(band1.highpass_hz, 59750.0f);
  EXPECT_EQ(band1.lowpass_hz, 74250.0f);
  EXPECT_EQ(band2.highpass_hz, 84750.0f);
  EXPECT_EQ(band2.lowpass_hz, 99250.0f);
  EXPECT_EQ(band1.derived.brickwall, 1);
  EXPECT_EQ(band1.derived.taper_on, 1);
  EXPECT_EQ(band2.derived.brickwall, 1);
  EXPECT_EQ(band2.derived.taper_on, 1);
}

TEST_F(ReconfigurationTest, CompositeFlags) {
  settings_->FmEnab = 1;
  settings_->FmEncRds = 1;
  settings_->FmOverdr = 1.02f;
  run(192000.0f);
  EXPECT_EQ(state_.composite_output_on, 1);
  EXPECT_EQ(state_.composite_factor4, 1);
  EXPECT_EQ(state_.rds_possible, 1);
  EXPECT_EQ(state_.composite_overdrive, 1);

  settings_->FmOverdr = 1.01f;  // must be above 1.01
  run(192000.0f);
  EXPECT_EQ(state_.composite_overdrive, 0);

  // The overdrive is now well above the threshold, so its flag can only be off because the
  // composite no longer runs at factor 4.
  settings_->FmOverdr = 1.5f;
  run(96000.0f);  // factor 2: no 4x composite, RDS not possible below 120 kHz
  EXPECT_EQ(state_.composite_factor4, 0);
  EXPECT_EQ(state_.rds_possible, 0);
  EXPECT_EQ(state_.composite_overdrive, 0);

  settings_->FmEnab = 0;
  run(192000.0f);
  EXPECT_EQ(state_.composite_output_on, 0);
  EXPECT_EQ(state_.composite_factor4, 0);
  EXPECT_EQ(state_.rds_possible, 1);  // RDS encoding itself does not need FM processing on
}

// The composite clipper runs on a composite at four times the internal rate,
// with stereo encoding, the clipper and the composite option all on; anything
// less leaves it off, whatever ran in the blocks before.
TEST_F(ReconfigurationTest, CompositeClipperIsDecidedByTheConfiguration) {
  struct Case {
    const char* name;
    float rate_hz;
    std::uint8_t fm, stereo, clipper, composite;
    std::uint8_t runs;
  };
  // Any rate from 126 kHz gives factor 4, so 176.4 kHz qualifies as well as 192 kHz, while 96 kHz
  // gives 2 and 48 kHz gives 1. The last four rows each drop a single switch.
  const Case cases[] = {
      {"everything on at 192 kHz", 192000.0f, 1, 1, 1, 1, 1},
      {"everything on at 176.4 kHz", 176400.0f, 1, 1, 1, 1, 1},
      {"composite at twice the rate", 96000.0f, 1, 1, 1, 1, 0},
      {"composite at the audio rate", 48000.0f, 1, 1, 1, 1, 0},
      {"composite option off", 192000.0f, 1, 1, 1, 0, 0},
      {"clipper off", 192000.0f, 1, 1, 0, 1, 0},
      {"no stereo encoding", 192000.0f, 1, 0, 1, 1, 0},
      {"FM processing off", 192000.0f, 0, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both histories must lead to the same decision; a result that followed the ran flag would
    // fail one of the two passes.
    for (const std::uint8_t ran : {std::uint8_t{0}, std::uint8_t{1}}) {
      // Settings and state are both renewed, so neither the previous pass nor the previous row can
      // influence this one.
      settings_ = std::make_unique<EngineSettings>();
      state_ = Reconfiguration{};
      settings_->FmEnab = c.fm;
      settings_->FmEncSte = c.stereo;
      settings_->LdEnab = c.clipper;
      settings_->COMPOS = c.composite;
      run(c.rate_hz);
      // Set between the two runs, as a processed block would do, because the first run may itself
      // change the flag.
      state_.composite_clipper_ran = ran;
      run(c.rate_hz);
      EXPECT_EQ(state_.composite_clipper, c.runs) << "after a block with the clipper " << (ran ? "on" : "off");
    }
  }
}

// Two conditions are varied in turn: an order of at least 11, and a user of the copy, either an
// AGC with more than one band or the bass boost.
TEST_F(ReconfigurationTest, ReferenceCopyNeedsLongBlocksAndABassUser) {
  settings_->GlobLate = 11;
  run(44100.0f);
  EXPECT_FALSE(state_.flags.reference_copy_active);
  settings_->AgEnable = 1;  // two AGC bands by default
  run(44100.0f);
  EXPECT_TRUE(state_.flags.reference_copy_active);
  settings_->agc.AgBands = 1;
  run(44100.0f);
  EXPECT_FALSE(state_.flags.reference_copy_active);
  settings_->BbEnable = 1;
  run(44100.0f);
  EXPECT_TRUE(state_.flags.reference_copy_active);
  // The bass boost is still on, so the short block alone must switch the copy off.
  settings_->GlobLate = 10;
  run(44100.0f);
  EXPECT_FALSE(state_.flags.reference_copy_active);
}

TEST_F(ReconfigurationTest, MulticoreNeedsEnvironmentAndUser) {
  run(44100.0f);
  EXPECT_EQ(state_.multicore_active, 0);
  // `GlobMCor` is on by default, so the environment's permission was the only thing lacking.
  settings_->derived.multicore_allowed = 1;
  run(44100.0f);
  EXPECT_EQ(state_.multicore_active, 1);
  settings_->GlobMCor = 0;
  run(44100.0f);
  EXPECT_EQ(state_.multicore_active, 0);
}

TEST_F(ReconfigurationTest, OwnStereoBoostWhenTheStandaloneStageDoesNotRun) {
  settings_->StBoosEn = 1;
  run(44100.0f);
  EXPECT_EQ(settings_->multiband_compressor.derived.own_stereo_boost, 0);
  // The boost setting is unchanged; enabling the multiband compressor is what makes it take over
  // the boost.
  settings_->MbEnable = 1;
  run(44100.0f);
  EXPECT_EQ(settings_->multiband_compressor.derived.own_stereo_boost, 1);
}

// A rate of zero has no reciprocal, so the values from the last usable rate stay in place instead
// of becoming infinite. The first run is needed to put known values there.
TEST_F(ReconfigurationTest, ZeroRateKeepsTheReciprocals) {
  run(48000.0f);
  run(0.0f);
  EXPECT_EQ(state_.decimation_factor, 1);
  EXPECT_EQ(state_.reciprocal_rate_s, 1.0f / 48000.0f);
  EXPECT_EQ(state_.reciprocal_mpx_rate_s, 1.0f / 48000.0f);
  EXPECT_EQ(state_.mpx_oversampling_code, 8);  // `FmMpxOv` 2
  settings_->FmMpxOv = 0;
  run(48000.0f);
  EXPECT_EQ(state_.mpx_oversampling_code, 1);
}

}  // namespace
}  // namespace orvalis
