/*
 * Checks what an EngineSettings holds after construction and after reset_global_defaults. Two
 * tables of member pointers name the switches and levels the reset owns, so one loop can read or
 * write them on whichever engine it is given. The reset tests build an engine, scramble it, reset
 * it, and compare it with fixed numbers or with a second, untouched engine. The scramble has to
 * come first, since a reset that did nothing would pass on a fresh engine. The later tests pin the
 * constructed band and curve records.
 */
#include "records/engine_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using Switch = std::uint8_t EngineSettings::*;
using DerivedSwitch = std::uint8_t EngineSettings::Derived::*;
using Level = float EngineSettings::*;

// A switch bound to a parameter (`field`), or one of the chain switches that no
// parameter binds (`derived_field`).
struct SwitchRow {
  const char* key;
  // Null sends of() to derived_field; when this is set, derived_field is not looked at.
  Switch field;
  std::uint8_t constructed;
  // Defaulted so that rows with a field can leave it out. A row must set one of the two, or of()
  // would go through a null member pointer, which is undefined.
  DerivedSwitch derived_field = nullptr;

  // Returns a reference so that the same row serves for scrambling and for checking. That is why
  // it takes a non-const engine even where a test only reads.
  std::uint8_t& of(EngineSettings& s) const { return field ? s.*field : s.derived.*derived_field; }
};

// Every processing switch that the engine's global reset owns, with the value a
// freshly built engine has.
const std::vector<SwitchRow>& processing_switches() {
  // Built on the first call and shared from then on. Member pointers belong to the type, not to an
  // object, so the table works for each engine it is applied to. Four rows start at 1 (StEnable,
  // BbLowPre, BpPost407 and BpPost408), the others at 0. A switch added to the reset needs a row
  // here, or neither scramble() nor the comparisons will touch it.
  static const std::vector<SwitchRow> rows = {
      {"StEnable", &EngineSettings::StEnable, 1},   {"StAzimEn", &EngineSettings::StAzimEn, 0},
      {"StImagEn", &EngineSettings::StImagEn, 0},   {"StBoosEn", &EngineSettings::StBoosEn, 0},
      {"StImDiff", &EngineSettings::StImDiff, 0},   {"StAzFake", &EngineSettings::StAzFake, 0},
      {"AgEnable", &EngineSettings::AgEnable, 0},   {"PACEnab", &EngineSettings::PACEnab, 0},
      {"PACDiff", &EngineSettings::PACDiff, 0},     {"MbEnable", &EngineSettings::MbEnable, 0},
      {"MbDiff", &EngineSettings::MbDiff, 0},       {"MbLinkAt", &EngineSettings::MbLinkAt, 0},
      {"MbLinkDc", &EngineSettings::MbLinkDc, 0},   {"EqOn", &EngineSettings::EqOn, 0},
      {"PhEqOn", &EngineSettings::PhEqOn, 0},       {"Mb3Enab", &EngineSettings::Mb3Enab, 0},
      {"Mb3Enab2176", &EngineSettings::Mb3Enab2176, 0}, {"Mb3Enab2177", &EngineSettings::Mb3Enab2177, 0},
      {"SiEnab", &EngineSettings::SiEnab, 0},       {"SiDiff", &EngineSettings::SiDiff, 0},
      {"SiAgc", &EngineSettings::SiAgc, 0},         {"Si2Enab", &EngineSettings::Si2Enab, 0},
      {"Si2Diff", &EngineSettings::Si2Diff, 0},     {"NoisEnab", &EngineSettings::NoisEnab, 0},
      {"NoisDiff", &EngineSettings::NoisDiff, 0},   {"BpEnable", &EngineSettings::BpEnable, 0},
      {"BbLowPre", &EngineSettings::BbLowPre, 1},   {"BpPost407", &EngineSettings::BpPost407, 1},
      {"BpPost408", &EngineSettings::BpPost408, 1}, {"FmPreOn", &EngineSettings::FmPreOn, 0},
      {"FmHiEnab", &EngineSettings::FmHiEnab, 0},   {"FmHiDiff", &EngineSettings::FmHiDiff, 0},
      {"BbEnable", &EngineSettings::BbEnable, 0},   {"PrEnable", &EngineSettings::PrEnable, 0},
      {"PrEarly", &EngineSettings::PrEarly, 0},     {"AbEnab", &EngineSettings::AbEnab, 0},
      {"DcEnable", &EngineSettings::DcEnable, 0},   {"HaEnab", &EngineSettings::HaEnab, 0},
      {"LdBsPrEn", &EngineSettings::LdBsPrEn, 0},   {"FmEnab", &EngineSettings::FmEnab, 0},
      {"LoEnab", &EngineSettings::LoEnab, 0},       {"LdEnab", &EngineSettings::LdEnab, 0},
      {"LdBsDc", &EngineSettings::LdBsDc, 0},       {"OvEnab", &EngineSettings::OvEnab, 0},
      {"AmAsymOn", &EngineSettings::AmAsymOn, 0},   {"AmAsymDr", &EngineSettings::AmAsymDr, 0},
      {"GlobByps", &EngineSettings::GlobByps, 0},
      {"lookahead_mode", nullptr, 0, &EngineSettings::Derived::lookahead_mode},
  };
  return rows;
}

struct LevelRow {
  const char* key;
  Level field;
};

const std::vector<LevelRow>& processing_levels() {
  // None of these may default to 7.5, the number scramble() writes, or a level the reset skipped
  // would go unnoticed.
  static const std::vector<LevelRow> rows = {
      {"MainPreA", &EngineSettings::MainPreA}, {"MainPosA", &EngineSettings::MainPosA},
      {"LdValCom", &EngineSettings::LdValCom}, {"NoisLevl", &EngineSettings::NoisLevl},
      {"LdVal", &EngineSettings::LdVal},       {"AmAsymSt", &EngineSettings::AmAsymSt},
      {"LoTime", &EngineSettings::LoTime},     {"FmOverdr", &EngineSettings::FmOverdr},
  };
  return rows;
}

// Each call gives a separate engine on the heap, owned by the caller; the comparison test depends
// on two that share nothing. The record embeds many curve blocks with hundreds of points, a lot to
// put on a test's stack.
std::unique_ptr<EngineSettings> fresh() { return std::make_unique<EngineSettings>(); }

// Sets every FM, MPX and SCA value and every preset-owned switch and level to
// something other than its default.
void scramble(EngineSettings& s) {
  // Flips each switch against its constructed value: StEnable goes from 1 to 0, EqOn from 0 to 1.
  for (const SwitchRow& row : processing_switches()) row.of(s) = row.constructed ? 0 : 1;
  for (const LevelRow& row : processing_levels()) s.*row.field = 7.5f;
  // BpPlMode and the fields below have no table row, so each needs its own line here and its own
  // check in the tests.
  s.BpPlMode = 2;
  s.FmEncSte = 1;
  s.FmEncRds = 1;
  s.FmPreOut = 1;
  s.COMPOS = 1;
  s.derived.sca1_enabled = 1;
  s.derived.sca2_enabled = 1;
  s.derived.output_path_mode = 1;
  // The two volumes get unequal numbers, so a mix-up between them would show.
  s.derived.sca1_volume = 3.0f;
  s.derived.sca2_volume = 4.0f;
  s.FmPilVol = 8.0f;
  s.FmRdsVol = 2.0f;
  s.derived.sca_lowpass_hz = 5000.0f;
  s.LdVarnLv = 0.8f;
  s.derived.monitor_ring_scale = 0.5f;
  // 0 is the changed value here; a fresh engine has 2.
  s.FmMpxOv = 0;
  s.LdVarno = 1;
  s.B412On = 1;
  s.GlobPolE = 1;
}

// Ties the table's constructed column to the real constructor. The later comparison of reset
// against construction sets two engines side by side and would not notice both being wrong in the
// same way, so the absolute values are pinned here.
TEST(EngineSettingsTest, FreshEngineRunsOnlyTheAlwaysOnParts) {
  auto s = fresh();
  for (const SwitchRow& row : processing_switches()) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(row.of(*s), row.constructed);
  }
  EXPECT_EQ(s->FmEncSte, 0);
  EXPECT_EQ(s->FmEncRds, 0);
  EXPECT_EQ(s->COMPOS, 0);
  EXPECT_EQ(s->B412On, 0);
  EXPECT_EQ(s->LdVarno, 0);
  EXPECT_EQ(s->extra_loudness.COMPOST, 0);
  EXPECT_EQ(s->final_limiter.FiLiEnab, 0);
  EXPECT_EQ(s->final_limiter.FiLiPrOn, 0);
}

TEST(EngineSettingsTest, FreshEngineGeometryAndModes) {
  auto s = fresh();
  EXPECT_EQ(s->GlobLate, 12);
  EXPECT_EQ(s->GlobQual, 1.0f);
  EXPECT_EQ(s->derived.channel_count, 2);
  EXPECT_EQ(s->derived.engine_mode, 3);
  EXPECT_EQ(s->derived.r128_gain, 1.0f);
  EXPECT_EQ(s->GlobMCor, 1);
  EXPECT_EQ(s->derived.multicore_allowed, 0);
  EXPECT_EQ(s->FmMpxOv, 2);
  EXPECT_EQ(s->FmPilVol, 9.0f);
  EXPECT_EQ(s->FmRdsVol, 4.5f);
  for (int band = 0; band < 8; ++band) EXPECT_EQ(s->NoisLvl[band], 1.0f) << "band " << band;
  // File numbers run from 1 to 20 but the array from 0, so file 20 is PresF[19]. A NUL first byte
  // makes the name an empty string.
  for (int file = 1; file <= 20; ++file) EXPECT_EQ(s->PresF[file - 1][0], '\0') << "file " << file;
}

// With false the reset has to tell two groups apart: values it keeps, which must still hold what
// scramble() wrote, and values it puts back to their defaults.
TEST(EngineSettingsTest, PresetResetKeepsTheTransmitterConfiguration) {
  auto s = fresh();
  scramble(*s);
  reset_global_defaults(*s, false);

  // Kept: the FM transmitter, MPX and SCA set-up.
  EXPECT_EQ(s->FmEncSte, 1);
  EXPECT_EQ(s->FmEncRds, 1);
  EXPECT_EQ(s->FmPreOut, 1);
  EXPECT_EQ(s->COMPOS, 1);
  EXPECT_EQ(s->derived.sca1_enabled, 1);
  EXPECT_EQ(s->derived.sca2_enabled, 1);
  EXPECT_EQ(s->derived.output_path_mode, 1);
  EXPECT_EQ(s->derived.sca1_volume, 3.0f);
  EXPECT_EQ(s->derived.sca2_volume, 4.0f);
  EXPECT_EQ(s->derived.sca_lowpass_hz, 5000.0f);
  EXPECT_EQ(s->FmPilVol, 8.0f);
  EXPECT_EQ(s->FmRdsVol, 2.0f);
  EXPECT_EQ(s->LdVarnLv, 0.8f);
  EXPECT_EQ(s->derived.monitor_ring_scale, 0.5f);

  // Reset with or without the full reset.
  EXPECT_EQ(s->FmMpxOv, 2);
  // scramble() set this to 7.5 through the level table, not by a line of its own.
  EXPECT_EQ(s->FmOverdr, 1.0f);
  EXPECT_EQ(s->LdVarno, 0);
  EXPECT_EQ(s->B412On, 0);
  EXPECT_EQ(s->GlobPolE, 0);
}

// Same start as the preset test, but with true the kept group must return to its defaults too. For
// FmPilVol and FmRdsVol these are 9.0 and 4.5, the numbers a fresh engine is checked for above.
TEST(EngineSettingsTest, FullResetRestoresTheTransmitterConfiguration) {
  auto s = fresh();
  scramble(*s);
  reset_global_defaults(*s, true);
  EXPECT_EQ(s->FmEncSte, 0);
  EXPECT_EQ(s->FmEncRds, 0);
  EXPECT_EQ(s->FmPreOut, 0);
  EXPECT_EQ(s->COMPOS, 0);
  EXPECT_EQ(s->derived.sca1_enabled, 0);
  EXPECT_EQ(s->derived.sca2_enabled, 0);
  EXPECT_EQ(s->derived.output_path_mode, 0);
  EXPECT_EQ(s->derived.sca1_volume, 10.0f);
  EXPECT_EQ(s->derived.sca2_volume, 10.0f);
  EXPECT_EQ(s->derived.sca_lowpass_hz, 7000.0f);
  EXPECT_EQ(s->FmPilVol, 9.0f);
  EXPECT_EQ(s->FmRdsVol, 4.5f);
  EXPECT_EQ(s->LdVarnLv, 0.91f);
  EXPECT_EQ(s->derived.monitor_ring_scale, 0.707f);
}

// The reset writes its own list of values; both with and without `full` it must
// agree with what construction gives for every switch and level it owns.
TEST(EngineSettingsTest, ResetAgreesWithConstructionForEverythingItOwns) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full" : "preset");
    // Only s is scrambled and reset; the other engine stays as built and supplies the expected
    // values. Both are new in each pass, so the second pass inherits nothing from the first.
    auto constructed = fresh();
    auto s = fresh();
    scramble(*s);
    reset_global_defaults(*s, full);
    for (const SwitchRow& row : processing_switches()) {
      SCOPED_TRACE(row.key);
      EXPECT_EQ(row.of(*s), row.of(*constructed));
    }
    for (const LevelRow& row : processing_levels()) {
      SCOPED_TRACE(row.key);
      EXPECT_EQ((*s).*row.field, (*constructed).*row.field);
    }
    EXPECT_EQ(s->BpPlMode, constructed->BpPlMode);
  }
}

// Marks the border of the global reset: even its full form stays out of the stage records, the
// geometry and the file names. reset_preset_defaults draws the line elsewhere and does put
// GlobLate, NoisLvl and the mb3 band count back.
TEST(EngineSettingsTest, ResetLeavesRecordsAndGeometryAlone) {
  auto s = fresh();
  s->GlobLate = 10;
  s->GlobQual = 0.5f;
  s->agc.AgTarget = 20000.0f;
  s->declipper.DcQual = 3.0f;
  s->NoisLvl[3] = 0.25f;
  s->mb3.band_count = 7;
  // Ten characters and the terminator, so the slot must hold at least 11 bytes.
  std::strcpy(s->PresF[0], "recent.orv");
  reset_global_defaults(*s, true);
  EXPECT_EQ(s->GlobLate, 10);
  EXPECT_EQ(s->GlobQual, 0.5f);
  EXPECT_EQ(s->agc.AgTarget, 20000.0f);
  EXPECT_EQ(s->declipper.DcQual, 3.0f);
  EXPECT_EQ(s->NoisLvl[3], 0.25f);
  EXPECT_EQ(s->mb3.band_count, 7);
  EXPECT_STREQ(s->PresF[0], "recent.orv");
}

TEST(EngineSettingsTest, NaturalDynamicsRecordHasNinePerBandTunedBands) {
  auto s = fresh();
  const MultibandSettings& nd = s->nd;
  EXPECT_EQ(nd.band_count, 9);
  EXPECT_EQ(nd.natural_dynamics, 1);
  EXPECT_EQ(nd.flat_response, 0.44f);
  EXPECT_EQ(nd.coupling, 0.2f);
  EXPECT_EQ(nd.first_band_freedom, 0.61f);
  EXPECT_EQ(nd.last_band_freedom, 0.61f);
  EXPECT_EQ(nd.global_multiplier, 1.0f);

  // Nine floats filled by position: two swapped columns would still compile, so the order here
  // must follow the rows below.
  struct BandRow {
    float centre_hz, lookahead_ms, multiplier, rise, spread, smooth_rise, smooth_fall, subtract, spike;
  };
  // One row per band, from low to high frequency. Look-ahead shrinks on the way up, from 4.0 ms at
  // 26 Hz to 0.5 ms at 14765 Hz, while smooth_fall grows by 0.01 per band.
  const BandRow rows[9] = {
      {26.0f, 4.0f, 0.88f, 0.0157f, 2.5f, 0.15f, 0.01f, 0.15f, 3.5f},
      {59.0f, 3.0f, 0.88f, 0.0078f, 2.6f, 0.3f, 0.02f, 0.15f, 3.5f},
      {131.0f, 2.5f, 0.88f, 0.0062f, 2.7f, 0.4f, 0.03f, 0.13f, 3.5f},
      {296.0f, 2.0f, 0.88f, 0.0044f, 2.5f, 0.5f, 0.04f, 0.1f, 3.5f},
      {677.0f, 1.5f, 0.88f, 0.0040f, 2.4f, 0.6f, 0.05f, 0.1f, 3.5f},
      {1575.0f, 1.2f, 0.86f, 0.0032f, 2.3f, 0.7f, 0.06f, 0.1f, 3.5f},
      {3471.0f, 0.9f, 0.84f, 0.0028f, 2.1f, 0.8f, 0.07f, 0.13f, 3.5f},
      {7388.0f, 0.7f, 0.82f, 0.0024f, 1.9f, 0.85f, 0.08f, 0.33f, 3.3f},
      {14765.0f, 0.5f, 0.8f, 0.0018f, 1.7f, 0.9f, 0.09f, 0.5f, 2.9f},
  };
  for (int b = 0; b < 9; ++b) {
    SCOPED_TRACE(b + 1);
    const BandSettings& band = nd.bands[b];
    EXPECT_EQ(nd.centre_frequency[b], rows[b].centre_hz);
    EXPECT_EQ(band.kind, kBandKindNaturalDynamics);
    EXPECT_EQ(band.natural_dynamics_path, 1);
    EXPECT_EQ(band.lookahead_ms, rows[b].lookahead_ms);
    EXPECT_EQ(band.nd_multiplier, rows[b].multiplier);
    EXPECT_EQ(band.punch_rise_time, rows[b].rise);
    EXPECT_EQ(band.punch_spread_time_multiplier, rows[b].spread);
    EXPECT_EQ(band.smooth_time_left, rows[b].smooth_rise);
    EXPECT_EQ(band.smooth_time_right, rows[b].smooth_fall);
    EXPECT_EQ(band.new_method_subtract, rows[b].subtract);
    EXPECT_EQ(band.punch_big_spike_removal, rows[b].spike);
    // From here on the nine bands share the same values, so these have no column in the table.
    EXPECT_EQ(band.dynamics_detection, 0.2f);
    EXPECT_EQ(band.punch_subtract, 0.0f);
    EXPECT_EQ(band.feedback, 0.0f);
    EXPECT_EQ(band.threshold, 16384.0f);
    EXPECT_EQ(band.peq_curve.revision, 1);  // the second defaults pass counts as a change
  }
}

// band_count says how many bands are in use, not how many are set up. The nine band records all
// get defaults, so raising the count from 5 to 7, as the geometry test does, meets bands that
// already hold values.
TEST(EngineSettingsTest, Mb3RecordHasFiveActiveBandsOfNine) {
  auto s = fresh();
  const MultibandSettings& mb3 = s->mb3;
  EXPECT_EQ(mb3.band_count, 5);
  EXPECT_EQ(mb3.natural_dynamics, 0);
  EXPECT_EQ(mb3.flat_response, 0.54f);
  EXPECT_EQ(mb3.coupling, 0.4f);
  EXPECT_EQ(mb3.first_band_freedom, 0.71f);
  EXPECT_EQ(mb3.global_multiplier, 0.0f);
  const float centres[9] = {60.0f, 150.0f, 500.0f, 2000.0f, 10000.0f, 12000.0f, 15000.0f, 20000.0f, 22000.0f};
  for (int b = 0; b < 9; ++b) {
    SCOPED_TRACE(b + 1);
    const BandSettings& band = mb3.bands[b];
    EXPECT_EQ(mb3.centre_frequency[b], centres[b]);
    EXPECT_EQ(mb3.slope_left[b], 32.0f);
    EXPECT_EQ(mb3.slope_right[b], 32.0f);
    EXPECT_EQ(band.kind, kBandKindMb3);
    EXPECT_EQ(band.natural_dynamics_path, 0);
    EXPECT_EQ(band.threshold, 8192.0f);
    EXPECT_EQ(band.ratio, 3.0f);
    EXPECT_EQ(band.knee, 10.0f);
    EXPECT_EQ(band.feedback, 1.0f);
    EXPECT_EQ(band.detection_type, 0);
    EXPECT_EQ(band.peq_curve.kind, 12);
    EXPECT_EQ(band.peq_curve.mode, -1);
    EXPECT_EQ(band.peq_curve.capacity, 256);
  }
}

TEST(EngineSettingsTest, StandaloneBandRecordsFollowTheirKind) {
  auto s = fresh();
  const BandSettings& post_agc = s->post_agc_band;
  EXPECT_EQ(post_agc.kind, kBandKindPostAgc);
  EXPECT_EQ(post_agc.threshold, 1.5f);  // relative to the AGC target
  EXPECT_EQ(post_agc.ratio, 3.0f);
  EXPECT_EQ(post_agc.knee, 1.0f);
  EXPECT_EQ(post_agc.release_ms, 50.0f);
  EXPECT_EQ(post_agc.feedback, 0.0f);
  EXPECT_EQ(post_agc.detection_type, 1);
  EXPECT_EQ(post_agc.lookahead_ms, 0.0f);
  EXPECT_EQ(post_agc.peq_curve.revision, 0);

  const BandSettings& single2 = s->singleband2_band;
  EXPECT_EQ(single2.kind, kBandKindSingleband2);
  EXPECT_EQ(single2.threshold, 16384.0f);
  EXPECT_EQ(single2.ratio, 6.0f);
  EXPECT_EQ(single2.knee, 10.0f);
  EXPECT_EQ(single2.release_ms, 250.0f);
  EXPECT_EQ(single2.feedback, 1.0f);
  EXPECT_EQ(single2.detection_type, 0);
}

TEST(EngineSettingsTest, CurveBlocksAreSetUpForTheirReaders) {
  auto s = fresh();
  struct CurveRow {
    const char* name;
    const CurveBlock* block;
    std::int32_t kind, mode, revision, capacity;
    std::uint8_t flag;
  };
  // The two equaliser curves start at revision 1 and the others at 0; ClPEQ alone has a capacity
  // of 64.
  const CurveRow rows[] = {
      {"EqPeq", &s->EqPeq, 9, 1, 1, 256, 0},
      {"PhEqPeq", &s->PhEqPeq, 10, 0, 1, 256, 1},
      {"ClPEQ", &s->extra_loudness.ClPEQ, 12, -1, 0, 64, 0},
      {"AgPEQ", &s->agc.sidechain.custom_curve, 12, -1, 0, 256, 0},
      {"pre-emphasis", &s->preemphasis.custom_curve, 12, -1, 0, 256, 0},
      {"pre-emphasis twin", &s->derived.preemphasis_twin.custom_curve, 12, -1, 0, 256, 0},
  };
  for (const CurveRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.block->kind, row.kind);
    EXPECT_EQ(row.block->mode, row.mode);
    EXPECT_EQ(row.block->revision, row.revision);
    EXPECT_EQ(row.block->capacity, row.capacity);
    EXPECT_EQ(row.block->flag, row.flag);
    EXPECT_EQ(row.block->scale, 0.0f);
    // Walks the whole array, also past a capacity of 64. ASSERT leaves the test at the first wrong
    // point instead of reporting hundreds, and the rows after it are then not checked.
    for (float point : row.block->points) ASSERT_EQ(point, 0.0f);
  }
}

}  // namespace
}  // namespace orvalis
