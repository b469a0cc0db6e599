// reset_preset_defaults: every stage's record back to the built-in preset
// defaults, whatever a preset or settings file left in it, where those differ
// from the construction values, what the reset leaves alone, and the curve
// revisions a second reset raises.
#include "records/preset_defaults_reset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// What a preset could have left behind: the telling values of every stage set
// to something else.
void scramble(EngineSettings& s) {
  // Each value written here has to differ from its expected value in stage_rows(), for example 10
  // against 12 for GlobLate; otherwise the row would pass even if the reset skipped the field.
  s.GlobLate = 10;
  s.stereo_image_a.StAzLim = 3.0f;
  s.stereo_image_a.StImWidt = 2.0f;
  s.derived.stereo_image_b.StAzSpd = 9.0f;
  // Indexing differs between the records. In the classic compressor and the noise gate, band 1 is
  // index 1, and index 0 is a further slot that the reset must fill as well. In mb3 and nd, band 1
  // is index 0, so band 9 is bands[8].
  s.multiband_compressor.MbMaxB[0] = 5.0f;
  s.multiband_compressor.MbMaxB[3] = 5.0f;
  s.multiband_compressor.MbClpB[1] = 9.0f;
  s.multiband_compressor.MbComLim = 0.7f;
  s.multiband_compressor.MbFrqB[10] = 1.0f;
  s.mb3.band_count = 2;
  s.mb3.bands[0].threshold = 1.0f;
  s.stereo_boost_reverb.StBoRevb = 1;
  s.phase_rotator.PrRot = 1.0f;
  s.singleband_peak.full_scale = 3;
  s.singleband_peak.SiUpSp = 0.5f;
  s.singleband_rms.SiAgMaxV = 10.0f;
  s.singleband2_band.ratio = 2.0f;
  s.nd.band_count = 3;
  s.nd.bands[8].lookahead_ms = 9.0f;
  s.post_agc_band.threshold = 7.0f;
  s.channel_delay.StAzChan = 0.01f;
  s.noise_gate.recovery_speed[1] = 1.0f;
  s.noise_gate.clip_position[1] = 1.0f;
  s.noise_gate.band_gain[0] = 3.0f;
  s.output_filter.lowpass_hz = 9000.0f;
  s.output_filter.derived.taper_on = 1;
  s.highpass_order.BpPlOrd = 2;
  s.derived.second_output_filter.highpass_hz = 90.0f;
  s.preemphasis.emphasis_choice = 1;
  s.preemphasis.custom_curve.points[10] = 4.0f;
  s.derived.preemphasis_twin.emphasis_choice = 1;
  s.fm_hiss.FmHiRed = 10.0f;
  s.declipper.DcIfType = 1;
  s.declipper.DcTilMov = 0.5f;
  s.extra_loudness.LdBsClSt409 = 1;
  s.extra_loudness.unused_float_1 = 0.0f;
  s.extra_loudness.LdQual = 1.0f;
  s.final_limiter.FiLiPrAm = 4.0f;
  s.bass_boost.BbHFrq2 = 900.0f;
  s.bs412.B412Up = 0.5f;
  s.bs412.B412Dyn = 9.0f;
  s.agc.AgUp_B[2] = 0.5f;
  s.agc.AgBLat = 512;
  s.agc.AgRmPMo = 0.0f;
  s.agc.sidechain.custom_curve_on = 1;
  // The last of the 256 points, so that a clearing loop which stops short is caught.
  s.agc.sidechain.custom_curve.points[255] = 3.0f;
  s.bass_protection.LdBsFilt = 1.0f;
  s.deesser_limit.LdHiDees = 1.0f;
  s.bass_agc.AbDn = 0.5f;
  s.EqPeq.points[0] = 6.0f;
  s.PhEqPeq.points[100] = 6.0f;
  // The reset must restore the curve's type as well as its points: 3 here, 10 afterwards.
  s.PhEqPeq.kind = 3;
  s.AgEnable = 1;
  s.MainPreA = 2.0f;
  s.NoisLevl = 3.0f;
  // Unlike the three fields above, NoisLvl is left alone by reset_global_defaults; only the preset
  // reset brings it back to 1.0.
  s.NoisLvl[4] = 0.25f;
}

struct ResetValue {
  const char* what;
  // Reads one field and widens it to double, so that integers, switches and floats fit into one
  // table without losing precision.
  std::function<double(const EngineSettings&)> read;
  // Compared exactly, so a number with no exact binary form must be written as a float literal:
  // 0.2f widened to double equals the stored float, while a plain 0.2 does not. Numbers such as
  // 1.75 or 15000.0 are exact in either form.
  double expected;
};

// Groups values so that a failure names the stage as well as the value; the grouping has no effect
// on the check itself.
struct StageRow {
  const char* stage;
  std::vector<ResetValue> values;
};

const std::vector<StageRow>& stage_rows() {
  using S = const EngineSettings&;
  // The counterpart of scramble(): a new entry needs a line in both. The lambdas capture nothing
  // and get the engine as an argument, so one static table serves any engine. Band 3's maximum
  // volume is written as a float product so that it carries float rounding. The band_level entries
  // are not scrambled themselves; they check what the reset leaves there after NoisLevl and
  // NoisLvl were changed.
  static const std::vector<StageRow> rows = {
      {"block latency", {{"GlobLate", [](S s) { return s.GlobLate; }, 12}}},
      {"stereo image",
       {{"StAzLim", [](S s) { return s.stereo_image_a.StAzLim; }, 60.0},
        {"StImWidt", [](S s) { return s.stereo_image_a.StImWidt; }, 1.0},
        {"second record's StAzSpd", [](S s) { return s.derived.stereo_image_b.StAzSpd; }, 0.2f}}},
      {"classic multiband compressor",
       {{"slot 0 maximum volume", [](S s) { return s.multiband_compressor.MbMaxB[0]; }, 1000.0},
        {"band 3 maximum volume", [](S s) { return s.multiband_compressor.MbMaxB[3]; }, 7.29f * 1000.0f},
        {"band 1 clip", [](S s) { return s.multiband_compressor.MbClpB[1]; }, 3.0},
        {"MbComLim", [](S s) { return s.multiband_compressor.MbComLim; }, 0.0},
        {"band 10 frequency", [](S s) { return s.multiband_compressor.MbFrqB[10]; }, 15000.0}}},
      {"Vuviviror Evazivodiv 3",
       {{"band count", [](S s) { return s.mb3.band_count; }, 5},
        {"band 1 threshold", [](S s) { return s.mb3.bands[0].threshold; }, 8192.0}}},
      {"phase rotator",
       {{"StBoRevb", [](S s) { return s.stereo_boost_reverb.StBoRevb; }, 0},
        {"PrRot", [](S s) { return s.phase_rotator.PrRot; }, 4.0}}},
      {"classic single-band compressor",
       {{"full scale", [](S s) { return s.singleband_peak.full_scale; }, 32767},
        {"SiUpSp", [](S s) { return s.singleband_peak.SiUpSp; }, 0.004095f},
        {"SiAgMaxV", [](S s) { return s.singleband_rms.SiAgMaxV; }, 25000.0}}},
      {"Singleband Compressor 2", {{"ratio", [](S s) { return s.singleband2_band.ratio; }, 6.0}}},
      {"Vudadud Ovevorad",
       {{"band count", [](S s) { return s.nd.band_count; }, 9},
        {"band 9 look-ahead", [](S s) { return s.nd.bands[8].lookahead_ms; }, 0.5f}}},
      {"Post Agc Compressor", {{"threshold", [](S s) { return s.post_agc_band.threshold; }, 1.5}}},
      {"channel delay", {{"StAzChan", [](S s) { return s.channel_delay.StAzChan; }, 0.0}}},
      {"noise gate",
       {{"band 1 attack", [](S s) { return s.noise_gate.recovery_speed[1]; }, 0.0000125f},
        {"band 1 clip", [](S s) { return s.noise_gate.clip_position[1]; }, 20.0},
        {"slot 0 gain", [](S s) { return s.noise_gate.band_gain[0]; }, 1.0}}},
      {"output filter",
       {{"BpLowFrq", [](S s) { return s.output_filter.lowpass_hz; }, 15000.0},
        {"taper", [](S s) { return s.output_filter.derived.taper_on; }, 0},
        {"BpPlOrd", [](S s) { return s.highpass_order.BpPlOrd; }, 6},
        {"second filter's high-pass", [](S s) { return s.derived.second_output_filter.highpass_hz; }, 20.0}}},
      {"pre-emphasis",
       {{"FmPreTm", [](S s) { return s.preemphasis.emphasis_choice; }, 0},
        {"curve point", [](S s) { return s.preemphasis.custom_curve.points[10]; }, 0.0},
        {"twin's selector", [](S s) { return s.derived.preemphasis_twin.emphasis_choice; }, 0}}},
      {"FM hiss filter", {{"FmHiRed", [](S s) { return s.fm_hiss.FmHiRed; }, 150.0}}},
      {"declipper",
       {{"DcIfType", [](S s) { return s.declipper.DcIfType; }, 3},
        {"DcTilMov", [](S s) { return s.declipper.DcTilMov; }, 0.027777778f}}},
      {"extra loudness",
       {{"bass strictness", [](S s) { return s.extra_loudness.LdBsClSt409; }, 4},
        {"unbound value", [](S s) { return s.extra_loudness.unused_float_1; }, 2.4f},
        {"LdQual", [](S s) { return s.extra_loudness.LdQual; }, 6.0}}},
      {"final limiter", {{"FiLiPrAm", [](S s) { return s.final_limiter.FiLiPrAm; }, 1.75}}},
      {"bass boost", {{"BbHFrq2", [](S s) { return s.bass_boost.BbHFrq2; }, 250.0}}},
      {"BS412 limiter",
       {{"412Up", [](S s) { return s.bs412.B412Up; }, 0.000022565f},
        {"B412Dyn", [](S s) { return s.bs412.B412Dyn; }, 2.75}}},
      {"AGC",
       {{"AgDn_B03 slot", [](S s) { return s.agc.AgUp_B[2]; }, 0.000002096f},
        {"AgBLat", [](S s) { return s.agc.AgBLat; }, 16384},
        {"AgRmPMo", [](S s) { return s.agc.AgRmPMo; }, 1.0},
        {"AgPeqOn", [](S s) { return s.agc.sidechain.custom_curve_on; }, 0},
        {"AgPEQ last point", [](S s) { return s.agc.sidechain.custom_curve.points[255]; }, 0.0}}},
      {"bass protection and de-esser",
       {{"LdBsFilt", [](S s) { return s.bass_protection.LdBsFilt; }, 140.0},
        {"LdHiDees", [](S s) { return s.deesser_limit.LdHiDees; }, 131072.0}}},
      {"bass AGC and equaliser curves",
       {{"AbDn", [](S s) { return s.bass_agc.AbDn; }, 0.00214576f},
        {"EqPeq point 0", [](S s) { return s.EqPeq.points[0]; }, 0.0},
        {"PhEqPeq point 100", [](S s) { return s.PhEqPeq.points[100]; }, 0.0},
        {"PhEqPeq type", [](S s) { return s.PhEqPeq.kind; }, 10}}},
      {"global switches and levels",
       {{"AgEnable", [](S s) { return s.AgEnable; }, 0},
        {"MainPreA", [](S s) { return s.MainPreA; }, 1.0},
        {"NoisLevl", [](S s) { return s.NoisLevl; }, 1.0}}},
      {"noise gate levels",
       {{"NoisLvl4", [](S s) { return s.NoisLvl[4]; }, 1.0},
        {"band 1 level", [](S s) { return s.noise_gate.derived.band_level[1]; }, 40.96f},
        {"band 7 level", [](S s) { return s.noise_gate.derived.band_level[7]; }, 40.96f},
        {"slot 0 level", [](S s) { return s.noise_gate.derived.band_level[0]; }, 32.768f}}},
  };
  return rows;
}

// GoogleTest builds a new fixture object for each test, so a test starts from the construction
// values and no reset carries over into the next one.
class PresetDefaultsReset : public ::testing::Test {
 protected:
  std::unique_ptr<EngineSettings> settings_ = std::make_unique<EngineSettings>();
};

TEST_F(PresetDefaultsReset, EveryStageIsBackAtItsPresetDefaults) {
  // Needed because some preset defaults equal the construction values, such as 12 for GlobLate and
  // 5 for the mb3 band count. Without the scramble, a reset that did nothing would pass on those
  // rows.
  scramble(*settings_);
  reset_preset_defaults(*settings_);
  for (const StageRow& row : stage_rows()) {
    SCOPED_TRACE(row.stage);
    for (const ResetValue& value : row.values) {
      // EXPECT and not ASSERT, so that one run lists each value that is off.
      EXPECT_EQ(value.read(*settings_), value.expected) << value.what;
    }
  }
}

TEST_F(PresetDefaultsReset, DiffersFromTheConstructionValuesWhereTheDefaultsSaySo) {
  EngineSettings& s = *settings_;
  // Preconditions. If construction ever gave the preset default itself, the checks after the reset
  // would pass without showing a difference, so the test stops here instead.
  ASSERT_EQ(s.multiband_compressor.MbComLim, 1.0f);
  ASSERT_EQ(s.singleband2_band.lookahead_ms, 1.0f);
  ASSERT_EQ(s.nd.bands[0].detection_type, 1);
  reset_preset_defaults(s);
  EXPECT_EQ(s.multiband_compressor.MbComLim, 0.0f);
  EXPECT_EQ(s.singleband2_band.lookahead_ms, 0.0f);
  EXPECT_EQ(s.nd.bands[0].detection_type, 0);
  EXPECT_EQ(s.nd.bands[0].channel_separation, 0.0f);
}

TEST_F(PresetDefaultsReset, LeavesTransmitterRdsAndConfigurationAlone) {
  EngineSettings& s = *settings_;
  // Seven characters and the terminator, so the buffer must hold at least 8 bytes.
  std::strcpy(s.rds.FmRdsPS, "STATION");
  s.FmPilVol = 7.5f;
  s.GlobMCor = 0;
  s.GlobQual = 2.0f;
  // COMPOS and FmPilVol fare here as they do under reset_global_defaults without full; its full
  // form would return them to 0 and 9.0.
  s.COMPOS = 1;
  // COMPLimV and AgMatStM sit in extra_loudness and agc, records in which the reset rewrites other
  // fields. It therefore has to spare single members; replacing either record whole with defaults
  // would break this test.
  s.extra_loudness.COMPLimV = 1.7f;
  s.agc.AgMatStM = 0.4f;
  s.MainPosL = 0;
  reset_preset_defaults(s);
  EXPECT_STREQ(s.rds.FmRdsPS, "STATION");
  EXPECT_EQ(s.FmPilVol, 7.5f);
  EXPECT_EQ(s.GlobMCor, 0);
  EXPECT_EQ(s.GlobQual, 2.0f);
  EXPECT_EQ(s.COMPOS, 1);
  EXPECT_EQ(s.extra_loudness.COMPLimV, 1.7f);
  EXPECT_EQ(s.agc.AgMatStM, 0.4f);
  EXPECT_EQ(s.MainPosL, 0);
}

// The revisions of every curve the reset clears, as pointers into the settings.
std::vector<std::int32_t*> cleared_curve_revisions(EngineSettings& s) {
  // The order is fixed, so the same index names the same curve in two different engines. Pointers
  // let the caller raise a revision in place and stay valid only while the settings object lives.
  // ClPEQ is not listed: a second reset must leave its revision as it was, or the byte comparison
  // in the test below fails.
  std::vector<std::int32_t*> revisions = {&s.preemphasis.custom_curve.revision,
                                          &s.derived.preemphasis_twin.custom_curve.revision,
                                          &s.agc.sidechain.custom_curve.revision,
                                          &s.EqPeq.revision,
                                          &s.PhEqPeq.revision,
                                          &s.singleband2_band.peq_curve.revision,
                                          &s.post_agc_band.peq_curve.revision};
  // Takes the nine bands of each record, although mb3 uses only five by default: 7 + 9 + 9 = 25
  // pointers.
  for (BandSettings& band : s.mb3.bands) revisions.push_back(&band.peq_curve.revision);
  for (BandSettings& band : s.nd.bands) revisions.push_back(&band.peq_curve.revision);
  return revisions;
}

TEST_F(PresetDefaultsReset, ASecondCallOnlyRaisesTheCurveRevisions) {
  EngineSettings& s = *settings_;
  scramble(s);
  reset_preset_defaults(s);
  auto first = std::make_unique<EngineSettings>();
  // Copies bytes and not members, because the memcmp at the end looks at padding too. This needs
  // EngineSettings to stay trivially copyable, which a std::string member would end. The cast to
  // void* quiets compilers that warn about raw copies over class objects.
  std::memcpy(static_cast<void*>(first.get()), &s, sizeof s);
  reset_preset_defaults(s);
  const std::vector<std::int32_t*> now = cleared_curve_revisions(s);
  const std::vector<std::int32_t*> before = cleared_curve_revisions(*first);
  // An exact count, so a band array that changes its length is noticed here.
  ASSERT_EQ(now.size(), 25u);
  for (std::size_t i = 0; i < now.size(); ++i) {
    // Exactly one step per call; a curve cleared twice within one reset would fail. Raising the
    // copy's revision by the same step then leaves the two engines byte for byte equal, provided
    // nothing else moved.
    EXPECT_EQ(*now[i], *before[i] + 1) << i;
    *before[i] += 1;
  }
  // Covers the whole record, including fields that no table in these tests lists.
  EXPECT_EQ(std::memcmp(static_cast<const void*>(first.get()), &s, sizeof s), 0);
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
