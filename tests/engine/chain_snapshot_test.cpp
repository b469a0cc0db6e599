// The per-block switches of the processing chain, from settings through the
// reconfiguration to the snapshot: which stages a combination of settings turns on
// (and, as important, which it leaves off), and the levels handed to the clipper
// and the output combiner.

#include "engine/chain_snapshot.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/block_context.h"
#include "records/engine_settings.h"
#include "engine/reconfiguration.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Pairs a switch's name with a pointer to its member, so one loop can read the switch from a
// snapshot with `snap.*field.member`. The same name is the key of the expected value in the case
// maps and the text printed on a failure.
struct BoolField {
  const char* name;
  bool ChainSnapshot::*member;
};

// Builds the name string and the member pointer from one token, so the two cannot drift apart and
// a misspelt member does not compile. The braces fit each of the three field structs below, which
// have the same layout.
#define ORVALIS_FIELD(name) \
  { #name, &ChainSnapshot::name }

// Every switch of the snapshot: each case checks all of them.
const BoolField kSwitches[] = {
    ORVALIS_FIELD(multicore),
    ORVALIS_FIELD(declipper),
    ORVALIS_FIELD(declipper_window),
    ORVALIS_FIELD(highpass),
    ORVALIS_FIELD(convolver),
    ORVALIS_FIELD(fm_hiss),
    ORVALIS_FIELD(fm_hiss_difference),
    ORVALIS_FIELD(noise_gate),
    ORVALIS_FIELD(noise_gate_difference),
    ORVALIS_FIELD(early_rotator),
    ORVALIS_FIELD(early_lowpass),
    ORVALIS_FIELD(output_lowpass),
    ORVALIS_FIELD(image_a),
    ORVALIS_FIELD(image_difference),
    ORVALIS_FIELD(overshoot),
    ORVALIS_FIELD(image_b),
    ORVALIS_FIELD(stereo_boost),
    ORVALIS_FIELD(channel_delay),
    ORVALIS_FIELD(nd),
    ORVALIS_FIELD(nd_difference),
    ORVALIS_FIELD(agc),
    ORVALIS_FIELD(agc_split),
    ORVALIS_FIELD(phase_equalizer),
    ORVALIS_FIELD(reference),
    ORVALIS_FIELD(bass_agc),
    ORVALIS_FIELD(post_agc_compressor),
    ORVALIS_FIELD(post_agc_difference),
    ORVALIS_FIELD(equalizer),
    ORVALIS_FIELD(multiband_compressor),
    ORVALIS_FIELD(multiband_compressor_difference),
    ORVALIS_FIELD(mb3),
    ORVALIS_FIELD(bass_boost),
    ORVALIS_FIELD(highpass_active),
    ORVALIS_FIELD(late_lowpass),
    ORVALIS_FIELD(highpass_phase_linear),
    ORVALIS_FIELD(post_filter_artifacts),
    ORVALIS_FIELD(bass_protection),
    ORVALIS_FIELD(bs412),
    ORVALIS_FIELD(bs412_preemphasis),
    ORVALIS_FIELD(singleband),
    ORVALIS_FIELD(singleband_rms_style),
    ORVALIS_FIELD(singleband_difference),
    ORVALIS_FIELD(singleband2),
    ORVALIS_FIELD(singleband2_difference),
    ORVALIS_FIELD(late_rotator),
    ORVALIS_FIELD(curve),
    ORVALIS_FIELD(lossy),
    ORVALIS_FIELD(fm_preemphasis),
    ORVALIS_FIELD(clipper),
    ORVALIS_FIELD(treble_limiter),
    ORVALIS_FIELD(output_filter),
    ORVALIS_FIELD(forced_dc_removal),
    ORVALIS_FIELD(lookahead_mode),
    ORVALIS_FIELD(mask),
    ORVALIS_FIELD(preemphasis_or_lossy),
    ORVALIS_FIELD(clipper_drive),
    ORVALIS_FIELD(composite_clipper),
    ORVALIS_FIELD(fm_overdrive),
    ORVALIS_FIELD(hard_limit),
    ORVALIS_FIELD(final_curve),
    ORVALIS_FIELD(final_curve_in_place),
    ORVALIS_FIELD(combiner_mode_a),
    ORVALIS_FIELD(combiner_mode_b),
    ORVALIS_FIELD(lookahead_limiter),
    ORVALIS_FIELD(lookahead_difference),
};

// A separate struct from `BoolField` because the type of a member pointer includes the type of the
// member it points to.
struct FloatField {
  const char* name;
  float ChainSnapshot::*member;
};

// A level added here also needs an entry in `kDefaultLevels`; without one the test stops at its
// `ASSERT_EQ` on the name.
const FloatField kLevels[] = {
    ORVALIS_FIELD(input_gain),
    ORVALIS_FIELD(drive),
    ORVALIS_FIELD(lossy_time_us),
    ORVALIS_FIELD(positive_ceiling),
    ORVALIS_FIELD(negative_ceiling),
    ORVALIS_FIELD(composite_headroom),
    ORVALIS_FIELD(clip_level),
    ORVALIS_FIELD(bs412_scale),
    ORVALIS_FIELD(fm_overdrive_factor),
    ORVALIS_FIELD(audio_share_complement),
};

struct IntField {
  const char* name;
  std::int32_t ChainSnapshot::*member;
};

// These names are looked up with `operator[]`, so one missing from `kDefaultGeometry` would be
// compared with 0 instead of being reported as missing.
const IntField kGeometry[] = {
    ORVALIS_FIELD(hop),
    ORVALIS_FIELD(block_length),
    ORVALIS_FIELD(overlap),
    ORVALIS_FIELD(overlap_end),
    ORVALIS_FIELD(engine_mode),
};

#undef ORVALIS_FIELD

// With the built-in settings at 44.1 kHz (block order 12, quality 1): only the
// switches that follow the order alone are on: the late low-pass (`BpPost`, 407)
// and its artifact switch (408), and the automatic phase-linear high-pass choice.
const std::map<std::string, bool> kDefaultSwitches = {
    {"late_lowpass", true}, {"post_filter_artifacts", true}, {"highpass_phase_linear", true}};

constexpr float kPilotShare = 0.09f;  // `FmPilVol` 9 % of the composite
// Differs on purpose from the audio share: the built-in clip level and the share at the default
// pilot are both 0.91, so with the mask level left alone a case could not tell which of the two
// the snapshot took.
constexpr float kLowerMaskLevel = 0.8f;

// 0.01 x sqrt(2 x RDS + pilot^2) with the default RDS 4.5 % and pilot 9 %.
const float kDefaultHeadroom = 0.01f * std::sqrt(2.0f * 4.5f + 9.0f * 9.0f);

// The headroom entry comes to 0.01 x sqrt(9 + 81), about 0.0949. The audio share complement of 0
// and the BS412 scale of 1 belong to an output without FM encoding, where no share goes to the
// pilot or RDS.
const std::map<std::string, float> kDefaultLevels = {
    {"input_gain", 1.0f},         {"drive", 1.0f},     {"lossy_time_us", 15.0f},
    {"positive_ceiling", 1.0f},   {"negative_ceiling", 1.0f}, {"composite_headroom", kDefaultHeadroom},
    {"clip_level", 0.91f},        {"bs412_scale", 1.0f},      {"fm_overdrive_factor", 1.0f},
    {"audio_share_complement", 0.0f},
};

// Order 12 means blocks of 2^12 = 4096 samples, with hop and overlap half of that. A case that
// changes the order has to override these four values; the engine mode then stays at 3.
const std::map<std::string, std::int32_t> kDefaultGeometry = {
    {"hop", 2048}, {"block_length", 4096}, {"overlap", 2048}, {"overlap_end", 2048}, {"engine_mode", 3}};

// One row of the test: a change to the built-in settings, the sample rate, and what the snapshot
// should then hold. The three maps list differences from the defaults only, so an empty map states
// that nothing in that group may change.
struct SnapshotCase {
  std::string name;
  float rate_hz;
  // Applied to default-constructed settings before the reconfiguration runs. It has to hold a
  // callable, since calling an empty `std::function` throws; cases without a change pass
  // `no_change`.
  std::function<void(EngineSettings&)> settings;
  // The reconfiguration's composite decision, set here over its own: the
  // snapshot follows it whatever the settings (the decision has its own test).
  bool composite_clipper;
  // The test walks `kSwitches`, not this map, so a key that matches no field name is never
  // compared. The real switch then keeps its default expectation.
  std::map<std::string, bool> switches;  // differences from kDefaultSwitches
  std::map<std::string, float> levels;   // differences from kDefaultLevels
  std::map<std::string, std::int32_t> geometry;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const SnapshotCase& c, std::ostream* os) { *os << c.name; }

void no_change(EngineSettings&) {}

// 2^10 = 1024 samples with halves of 512. At this order the cases also expect the late low-pass
// and the phase-linear high-pass choice to go off, while `post_filter_artifacts` stays on.
const std::map<std::string, std::int32_t> kOrder10Geometry = {
    {"hop", 512}, {"block_length", 1024}, {"overlap", 512}, {"overlap_end", 512}};
// 2^11 = 2048 samples. Unlike at order 10, the default switches all still hold here, so the order
// 11 cases list only the stage they turn on.
const std::map<std::string, std::int32_t> kOrder11Geometry = {
    {"hop", 1024}, {"block_length", 2048}, {"overlap", 1024}, {"overlap_end", 1024}};

// Each row gives name, rate, settings change, composite decision, then the switch, level and
// geometry differences. Many cases come in pairs that differ in one setting, to show which
// condition decides; a change to one half usually concerns its partner.
std::vector<SnapshotCase> snapshot_cases() {
  // The audio's part of the composite with the default pilot and no RDS: 1 - 0.09 = 0.91. Its
  // reciprocal, about 1.0989, is the BS412 scale expected in the stereo cases.
  const float share = 1.0f - kPilotShare;
  return {
      {"built-in settings", 44100.0f, no_change, false, {}, {}, {}},
      // Engine mode 2: the further R128 pass. Hard limiting and the clipper are on
      // whatever the switches say, the clipper is driven by the R128 gain, and
      // the hard limit holds the true peak (the oversampled detector).
      {"engine mode 2",
       44100.0f,
       [](EngineSettings& s) {
         // The mode is set in the derived settings directly and is expected to come through the
         // reconfiguration unchanged. `LdEnab` and `HaEnab` are left alone, so the clipper and the
         // hard limit can only come from the mode.
         s.derived.engine_mode = 2;
         s.derived.r128_gain = 1.5f;
       },
       false,
       {{"hard_limit", true}, {"clipper", true}, {"treble_limiter", true}, {"combiner_mode_a", true}},
       {{"drive", 1.5f}},
       {{"engine_mode", 2}}},
      {"engine mode 1 keeps the clipper off",
       44100.0f,
       [](EngineSettings& s) {
         // `LdEnab` is on, yet neither the clipper nor the treble limiter may follow it in this
         // mode. The drive is still worked out: `LdVal` 0.25 gives 1.25.
         s.derived.engine_mode = 1;
         s.LdEnab = 1;
         s.LdVal = 0.25f;
       },
       false,
       {},
       {{"drive", 1.25f}},
       {{"engine_mode", 1}}},
      {"clipper in engine mode 3", 44100.0f, [](EngineSettings& s) { s.LdEnab = 1; }, false,
       {{"clipper", true}, {"treble_limiter", true}}, {}, {}},
      {"hard limit", 44100.0f, [](EngineSettings& s) { s.HaEnab = 1; }, false, {{"hard_limit", true}}, {}, {}},
      // Phase rotator: the low-latency convolver below order 11, one of the two
      // positions from order 11 on.
      {"rotator at order 10",
       44100.0f,
       [](EngineSettings& s) {
         // Neither rotator switch may come on here, because the convolver takes over the job. The
         // declipper window comes on with it although the declipper itself is off.
         s.GlobLate = 10;
         s.PrEnable = 1;
       },
       false,
       {{"convolver", true},
        {"declipper_window", true},
        {"late_lowpass", false},
        {"highpass_phase_linear", false}},
       {},
       kOrder10Geometry},
      {"early rotator asked for at order 10",
       44100.0f,
       [](EngineSettings& s) {
         // `PrEarly` has no say below order 11: the expectations are those of the case before.
         s.GlobLate = 10;
         s.PrEnable = 1;
         s.PrEarly = 1;
       },
       false,
       {{"convolver", true},
        {"declipper_window", true},
        {"late_lowpass", false},
        {"highpass_phase_linear", false}},
       {},
       kOrder10Geometry},
      {"early rotator at order 11",
       44100.0f,
       [](EngineSettings& s) {
         // From order 11 on `PrEarly` picks the position. Exactly one of the two rotator switches
         // is on, here the early one, and the convolver stays off.
         s.GlobLate = 11;
         s.PrEnable = 1;
         s.PrEarly = 1;
       },
       false,
       {{"early_rotator", true}},
       {},
       kOrder11Geometry},
      {"late rotator at order 11",
       44100.0f,
       [](EngineSettings& s) {
         s.GlobLate = 11;
         s.PrEnable = 1;
       },
       false,
       {{"late_rotator", true}},
       {},
       kOrder11Geometry},
      {"early rotator switch alone", 44100.0f, [](EngineSettings& s) { s.PrEarly = 1; }, false, {}, {}, {}},
      // Output band-pass: the early low-pass needs both switches (`BbLowPre` is on
      // by default); the recursive high-pass only where the high-pass is not
      // phase-linear.
      {"band-pass with early low-pass",
       44100.0f,
       [](EngineSettings& s) { s.BpEnable = 1; },
       false,
       {{"early_lowpass", true}, {"output_lowpass", true}, {"output_filter", true}, {"highpass_active", true}},
       {},
       {}},
      {"band-pass without early low-pass",
       44100.0f,
       [](EngineSettings& s) {
         s.BpEnable = 1;
         // Takes away the early low-pass alone; the output low-pass, the output filter and the
         // active high-pass remain as in the case before.
         s.BbLowPre = 0;
       },
       false,
       {{"output_lowpass", true}, {"output_filter", true}, {"highpass_active", true}},
       {},
       {}},
      {"band-pass at order 10: minimum-phase high-pass",
       44100.0f,
       [](EngineSettings& s) {
         // `highpass_active` is on in all three band-pass cases, but `highpass` only in this one,
         // since order 10 turns the phase-linear choice off.
         s.BpEnable = 1;
         s.GlobLate = 10;
       },
       false,
       {{"early_lowpass", true},
        {"output_lowpass", true},
        {"output_filter", true},
        {"highpass_active", true},
        {"highpass", true},
        {"declipper_window", true},
        {"late_lowpass", false},
        {"highpass_phase_linear", false}},
       {},
       kOrder10Geometry},
      // The reference copy follows the low-band AGC decision: order 11 or more and a
      // stage that will change the level of the low band.
      {"reference with bass boost at order 11",
       44100.0f,
       [](EngineSettings& s) {
         s.GlobLate = 11;
         s.BbEnable = 1;
       },
       false,
       {{"reference", true}, {"bass_boost", true}},
       {},
       kOrder11Geometry},
      {"no reference with bass boost at order 10",
       44100.0f,
       [](EngineSettings& s) {
         // The boost itself still runs below order 11; only the reference copy is dropped. The
         // declipper window stays off too, so the order alone does not turn it on.
         s.GlobLate = 10;
         s.BbEnable = 1;
       },
       false,
       {{"bass_boost", true}, {"late_lowpass", false}, {"highpass_phase_linear", false}},
       {},
       kOrder10Geometry},
      {"reference with a two-band AGC",
       44100.0f,
       [](EngineSettings& s) {
         // Runs at the default order 12, which meets the order condition, so the number of bands
         // decides. `agc_split` is not listed and must therefore stay off.
         s.AgEnable = 1;
         s.agc.AgBands = 2;
       },
       false,
       {{"reference", true}, {"agc", true}},
       {},
       {}},
      {"no reference with a one-band AGC",
       44100.0f,
       [](EngineSettings& s) {
         s.AgEnable = 1;
         s.agc.AgBands = 1;
       },
       false,
       {{"agc", true}},
       {},
       {}},
      // Clip level: 1 while the composite clipper runs, the composite audio share
      // (times the overdrive) with stereo or RDS encoding, else the mask level.
      {"clip level with the composite clipper",
       44100.0f,
       [](EngineSettings& s) {
         // The other candidates are set as decoys: a mask level of 0.8 that must not become the
         // clip level, and the asymmetry switch, which must leave both ceilings at 1.
         s.FmEnab = 1;
         s.FmEncSte = 1;
         s.LdVarnLv = kLowerMaskLevel;
         s.AmAsymOn = 1;
       },
       true,
       {{"composite_clipper", true}, {"clipper_drive", true}, {"combiner_mode_a", true}, {"combiner_mode_b", true}},
       {{"clip_level", 1.0f}, {"bs412_scale", 1.0f / share}, {"audio_share_complement", kPilotShare}},
       {}},
      {"clip level with FM stereo",
       44100.0f,
       [](EngineSettings& s) {
         // The clip level must be the share 0.91 and not the mask level 0.8, because stereo
         // encoding is on together with FM.
         s.FmEnab = 1;
         s.FmEncSte = 1;
         s.LdVarnLv = kLowerMaskLevel;
       },
       false,
       {{"clipper_drive", true}, {"combiner_mode_a", true}, {"combiner_mode_b", true}},
       {{"clip_level", share}, {"bs412_scale", 1.0f / share}, {"audio_share_complement", kPilotShare}},
       {}},
      {"clip level with FM stereo and overdrive at 192 kHz",
       192000.0f,
       [](EngineSettings& s) {
         // The clip level becomes 1.2 x 0.91 = 1.092. The overdrive does not enter the BS412
         // scale, which stays at 1 / 0.91.
         s.FmEnab = 1;
         s.FmEncSte = 1;
         s.FmOverdr = 1.2f;
         s.LdVarnLv = kLowerMaskLevel;
       },
       false,
       {{"clipper_drive", true}, {"combiner_mode_a", true}, {"combiner_mode_b", true}, {"fm_overdrive", true}},
       {{"clip_level", 1.2f * share},
        {"bs412_scale", 1.0f / share},
        {"audio_share_complement", kPilotShare},
        {"fm_overdrive_factor", 1.2f}},
       {}},
      {"overdrive needs the four-fold composite rate",
       96000.0f,
       [](EngineSettings& s) {
         // At 96 kHz the overdrive switch stays off and the clip level stays at 0.91. The factor
         // still reads 1.2, so a reader of the snapshot has to look at the switch before using the
         // factor.
         s.FmEnab = 1;
         s.FmEncSte = 1;
         s.FmOverdr = 1.2f;
       },
       false,
       {{"clipper_drive", true}, {"combiner_mode_a", true}, {"combiner_mode_b", true}},
       {{"clip_level", share},
        {"bs412_scale", 1.0f / share},
        {"audio_share_complement", kPilotShare},
        {"fm_overdrive_factor", 1.2f}},
       {}},
      {"clip level with FM but no encoding",
       44100.0f,
       [](EngineSettings& s) {
         // With nothing encoded the whole output is audio: the BS412 scale stays at 1, the
         // complement at 0, and the clip level falls back to the mask level.
         s.FmEnab = 1;
         s.LdVarnLv = kLowerMaskLevel;
       },
       false,
       {{"clipper_drive", true}, {"combiner_mode_a", true}, {"combiner_mode_b", true}},
       {{"clip_level", kLowerMaskLevel}},
       {}},
      {"clip level: encoding without FM is the mask level",
       44100.0f,
       [](EngineSettings& s) {
         // Both encoding switches are on, but without `FmEnab` they count for nothing, including
         // in the audio share.
         s.FmEncSte = 1;
         s.FmEncRds = 1;
         s.LdVarnLv = kLowerMaskLevel;
       },
       false,
       {},
       {{"clip_level", kLowerMaskLevel}},
       {}},
      {"composite headroom",
       44100.0f,
       [](EngineSettings& s) {
         // 2 x 8 + 10^2 = 116, so the headroom is about 0.1077. FM is off here: the headroom
         // follows the two volumes regardless, while the share values keep their defaults.
         s.FmRdsVol = 8.0f;
         s.FmPilVol = 10.0f;
       },
       false,
       {},
       {{"composite_headroom", 0.01f * std::sqrt(116.0f)}},
       {}},
      // AM asymmetry: the ceiling of one polarity, never below 1, and none while
      // the composite clipper runs.
      {"asymmetric positive ceiling",
       44100.0f,
       [](EngineSettings& s) {
         // `AmAsymDr` keeps its default, which selects the positive side; the next case sets it to
         // 1 and the same strength moves to the negative ceiling.
         s.AmAsymOn = 1;
         s.AmAsymSt = 1.4f;
       },
       false,
       {},
       {{"positive_ceiling", 1.4f}},
       {}},
      {"asymmetric negative ceiling",
       44100.0f,
       [](EngineSettings& s) {
         s.AmAsymOn = 1;
         s.AmAsymDr = 1;
         s.AmAsymSt = 1.4f;
       },
       false,
       {},
       {{"negative_ceiling", 1.4f}},
       {}},
      {"asymmetry below 1 is held at 1",
       44100.0f,
       [](EngineSettings& s) {
         // Both maps stay empty because 0.7 is raised to 1, which is already the default ceiling.
         s.AmAsymOn = 1;
         s.AmAsymSt = 0.7f;
       },
       false,
       {},
       {},
       {}},
      {"asymmetry strength without the switch", 44100.0f, [](EngineSettings& s) { s.AmAsymSt = 1.4f; }, false, {},
       {}, {}},
      // Output combiner modes and the clipper drive switch.
      {"decimated at 96 kHz",
       96000.0f,
       no_change,
       false,
       {{"clipper_drive", true}, {"combiner_mode_a", true}, {"combiner_mode_b", true}},
       {},
       {}},
      {"oversampled limiting",
       44100.0f,
       [](EngineSettings& s) { s.OvEnab = 1; },
       false,
       {{"clipper_drive", true}, {"combiner_mode_a", true}},
       {},
       {}},
      // Pre-emphasis: applied in place when the output is neither encoded nor
      // pre-emphasised; the lossy-compression clipping has its own curve.
      {"FM pre-emphasis in place",
       44100.0f,
       [](EngineSettings& s) {
         s.FmEnab = 1;
         s.FmPreOn = 1;
       },
       false,
       {{"clipper_drive", true},
        {"combiner_mode_a", true},
        {"combiner_mode_b", true},
        {"curve", true},
        {"fm_preemphasis", true},
        {"bs412_preemphasis", true},
        {"preemphasis_or_lossy", true},
        {"final_curve", true},
        {"final_curve_in_place", true}},
       {},
       {}},
      {"FM pre-emphasis with stereo encoding",
       44100.0f,
       [](EngineSettings& s) {
         // Differs from the case before by the encoding alone: the pre-emphasis stays on, but both
         // final curve switches drop out, as the curve is not applied in place for an encoded
         // output.
         s.FmEnab = 1;
         s.FmPreOn = 1;
         s.FmEncSte = 1;
       },
       false,
       {{"clipper_drive", true},
        {"combiner_mode_a", true},
        {"combiner_mode_b", true},
        {"curve", true},
        {"fm_preemphasis", true},
        {"bs412_preemphasis", true},
        {"preemphasis_or_lossy", true}},
       {{"clip_level", share}, {"bs412_scale", 1.0f / share}, {"audio_share_complement", kPilotShare}},
       {}},
      {"lossy-compression clipping",
       44100.0f,
       [](EngineSettings& s) {
         // The final curve is on here but not in place, and the clipper drive and combiner modes
         // stay off because FM is off.
         s.LoEnab = 1;
         s.LoTime = 25.0f;
       },
       false,
       {{"curve", true},
        {"lossy", true},
        {"bs412_preemphasis", true},
        {"preemphasis_or_lossy", true},
        {"final_curve", true}},
       {{"lossy_time_us", 25.0f}},
       {}},
      {"lossy-compression clipping is off with FM",
       44100.0f,
       [](EngineSettings& s) {
         // FM wins over the lossy clipping, leaving just the switches that FM brings by itself.
         // The curve stays off as well, since `FmPreOn` is not set.
         s.LoEnab = 1;
         s.FmEnab = 1;
       },
       false,
       {{"clipper_drive", true}, {"combiner_mode_a", true}, {"combiner_mode_b", true}},
       {},
       {}},
      {"mask pass",
       44100.0f,
       [](EngineSettings& s) {
         s.FmEnab = 1;
         s.LdVarno = 1;
         s.LdEnab = 1;
       },
       false,
       {{"mask", true},
        {"clipper", true},
        {"treble_limiter", true},
        {"clipper_drive", true},
        {"combiner_mode_a", true},
        {"combiner_mode_b", true}},
       {},
       {}},
      {"mask without the clipper",
       44100.0f,
       [](EngineSettings& s) {
         // The same as the mask case without `LdEnab`: the request in `LdVarno` has no effect
         // while the clipper is off.
         s.FmEnab = 1;
         s.LdVarno = 1;
       },
       false,
       {{"clipper_drive", true}, {"combiner_mode_a", true}, {"combiner_mode_b", true}},
       {},
       {}},
      // Dynamics choices that exclude each other.
      {"single-band compressor",
       44100.0f,
       [](EngineSettings& s) {
         s.SiEnab = 1;
         s.SiAgc = 1;
       },
       false,
       {{"singleband", true}, {"singleband_rms_style", true}},
       {},
       {}},
      {"single-band compressor 2 replaces it",
       44100.0f,
       [](EngineSettings& s) {
         // Both are asked for and only the second may run; the first must not be left on beside
         // it.
         s.SiEnab = 1;
         s.Si2Enab = 1;
       },
       false,
       {{"singleband2", true}},
       {},
       {}},
      {"older multiband compressor",
       44100.0f,
       [](EngineSettings& s) { s.MbEnable = 1; },
       false,
       {{"multiband_compressor", true}, {"reference", true}},
       {},
       {}},
      {"multiband 3 replaces the older one",
       44100.0f,
       [](EngineSettings& s) {
         // The reference copy goes off along with the older compressor, although `MbEnable` is
         // still set: it follows the stage that really runs, not the request.
         s.MbEnable = 1;
         s.Mb3Enab = 1;
       },
       false,
       {{"mb3", true}},
       {},
       {}},
      {"multicore needs the environment and the switch",
       44100.0f,
       [](EngineSettings& s) { s.derived.multicore_allowed = 1; },
       false,
       {{"multicore", true}},
       {},
       {}},
      {"multicore switched off", 44100.0f,
       [](EngineSettings& s) {
         // The case before shows that `GlobMCor` is on by default, so it has to be cleared here to
         // show that permission from the environment is not enough.
         s.derived.multicore_allowed = 1;
         s.GlobMCor = 0;
       },
       false, {}, {}, {}},
      {"input gain", 44100.0f, [](EngineSettings& s) { s.MainPreA = 0.5f; }, false, {}, {{"input_gain", 0.5f}}, {}},
      // The look-ahead limiter block runs with either of its switches.
      {"final limiter enabled with difference",
       44100.0f,
       [](EngineSettings& s) {
         s.final_limiter.FiLiEnab = 1;
         s.final_limiter.FiLiDiff = 1;
       },
       false, {{"lookahead_limiter", true}, {"lookahead_difference", true}}, {}, {}},
      {"pre-limiter alone", 44100.0f, [](EngineSettings& s) { s.final_limiter.FiLiPrOn = 1; }, false,
       {{"lookahead_limiter", true}}, {}, {}},
      // A de-esser limit from 199,999 up leaves the treble limiting out.
      {"clipper without treble limiting", 44100.0f,
       [](EngineSettings& s) {
         // Sits exactly on the threshold, which pins the comparison as inclusive: at this value
         // the limiter is already out while the clipper keeps running.
         s.LdEnab = 1;
         s.deesser_limit.LdHiDees = 199999.0f;
       },
       false, {{"clipper", true}}, {}, {}},
  };
}

class ChainSnapshotTest : public ::testing::TestWithParam<SnapshotCase> {};

// Takes each case along the path settings, reconfiguration, block context, snapshot, and then
// compares every listed field. A stage that comes on unasked therefore fails the case just as one
// that stays off.
TEST_P(ChainSnapshotTest, SwitchesAndLevelsFollowTheSettings) {
  const SnapshotCase& c = GetParam();
  auto settings = std::make_unique<EngineSettings>();
  // Has to come before the reconfiguration, which derives its values from the settings as they
  // stand at the call.
  c.settings(*settings);
  Reconfiguration derived;
  reconfigure_settings(*settings, derived, c.rate_hz);
  // Has to follow the reconfiguration, so that the case's choice is the one the snapshot sees.
  derived.composite_clipper = c.composite_clipper ? 1 : 0;

  // The two pointers are null, so the block is described by the plain fields filled in below. They
  // are taken from the reconfiguration's results to keep the context and `derived` in agreement.
  BlockContext context(nullptr, nullptr);
  context.block_length = derived.block_length;
  context.overlap = derived.overlap;
  context.overlap_end = derived.overlap;
  // The order in use rather than the one in the settings: the reconfiguration holds a value
  // outside 9..12 to the nearer end.
  context.block_order = derived.active_block_order;
  context.quality = settings->GlobQual;
  context.rate = derived.internal_rate_hz;
  context.hop = derived.hop;
  const ChainSnapshot snap = take_chain_snapshot(*settings, derived, context);

  std::map<std::string, bool> switches = kDefaultSwitches;
  for (const auto& [name, value] : c.switches) switches[name] = value;
  for (const BoolField& field : kSwitches) {
    // Uses `find` so that a switch absent from both maps counts as expected off. A newly listed
    // switch is thus checked in all cases without editing them.
    const auto expected = switches.find(field.name);
    EXPECT_EQ(snap.*field.member, expected != switches.end() && expected->second) << field.name;
  }
  std::map<std::string, float> levels = kDefaultLevels;
  for (const auto& [name, value] : c.levels) levels[name] = value;
  for (const FloatField& field : kLevels) {
    // Stops here on a missing name, because `levels[field.name]` below would insert a 0 and
    // compare against that.
    ASSERT_EQ(levels.count(field.name), 1u) << field.name;
    // The levels come from float products, quotients and a square root, so they are compared with
    // a small tolerance and not bit for bit.
    EXPECT_NEAR(snap.*field.member, levels[field.name], 1e-6f) << field.name;
  }
  std::map<std::string, std::int32_t> geometry = kDefaultGeometry;
  for (const auto& [name, value] : c.geometry) geometry[name] = value;
  for (const IntField& field : kGeometry) EXPECT_EQ(snap.*field.member, geometry[field.name]) << field.name;
}

INSTANTIATE_TEST_SUITE_P(Settings, ChainSnapshotTest, ::testing::ValuesIn(snapshot_cases()),
                         [](const ::testing::TestParamInfo<SnapshotCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, so "FM
                           // pre-emphasis in place" becomes `FM_pre_emphasis_in_place`. The
                           // results must also be unique: two case names that differ in
                           // punctuation alone would collide.
                           std::string name;
                           for (char ch : info.param.name) {
                             // The cast matters because `std::isalnum` is undefined for negative
                             // values, which a plain `char` may hold.
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

// Pilot and RDS volumes come from files unchecked: beyond their ranges (18 % and
// 9 %) they would leave no audio share, or a negative one, and with it infinite
// or sign-flipped gains. They are held to their ranges (a value that is not a
// number counts as 0).
TEST(AudioShare, PilotAndRdsVolumesAreHeldToTheirRanges) {
  // `share` is what should be left of the composite once both volumes have been held to their
  // ranges and subtracted.
  struct Case {
    float pilot;
    float rds;
    float share;
  };
  // The first case is held to 18 % and 9 %: 1 - 0.18 - 0.09 = 0.73. In the second the pilot
  // becomes 0, leaving 1 - 0.045 = 0.955. In the third the pilot that is not a number counts as 0
  // and RDS sits at its limit, leaving 0.91.
  for (const Case& c : {Case{60.0f, 50.0f, 0.73f}, Case{-20.0f, 4.5f, 0.955f},
                        Case{std::numeric_limits<float>::quiet_NaN(), 9.0f, 0.91f}}) {
    SCOPED_TRACE(::testing::Message() << c.pilot << " " << c.rds);
    auto settings = std::make_unique<EngineSettings>();
    // FM and both encodings are on so that pilot and RDS each take their part of the share;
    // otherwise a bad volume would not show in it.
    settings->FmEnab = 1;
    settings->FmEncSte = 1;
    settings->FmEncRds = 1;
    settings->FmPilVol = c.pilot;
    settings->FmRdsVol = c.rds;
    Reconfiguration derived;
    reconfigure_settings(*settings, derived, 192000.0f);
    EXPECT_NEAR(derived.audio_share, c.share, 1e-6f);
    // The tolerance is wider than for the share because the reciprocal magnifies an error: near
    // 0.73 by about 1 / 0.73^2, or 1.9 times.
    EXPECT_NEAR(derived.reciprocal_audio_share, 1.0f / c.share, 1e-5f);
  }
}

}  // namespace
}  // namespace orvalis
