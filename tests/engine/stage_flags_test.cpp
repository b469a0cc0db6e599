/*
 * Checks how engine settings and a few run inputs turn into the flags that say which stages run,
 * the clipper's drive and the BS412 levels. Tests write fields of one settings object, call
 * flags() and look at the StageFlags it returns; the BS412 tests instead read the levels that the
 * same call leaves in the settings' own derived record. Those are held against a second
 * calculation in double precision and, for the defaults, against fixed figures. Settings stay as
 * written between calls within a test, so later steps build on earlier ones unless they overwrite
 * them.
 */
#include "engine/stage_flags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/chain_table.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// GoogleTest builds a new fixture for each test, so each starts from default EngineSettings and
// their order does not matter.
class StageFlagsTest : public ::testing::Test {
 protected:
  // Works on settings_ as the test has left it and also writes to it, since the BS412 levels are
  // stored in bs412.derived; a test that needs just those drops the result. The test of fresh
  // settings relies on the default order of 12.
  StageFlags flags(std::int32_t order = 12, float mpx_rate_hz = 44100.0f, float audio_share = 1.0f,
                   bool composite_clipper_ran = false) {
    StageFlagInputs inputs;
    inputs.active_block_order = order;
    inputs.mpx_rate_hz = mpx_rate_hz;
    inputs.audio_share = audio_share;
    inputs.composite_clipper_ran = composite_clipper_ran;
    return update_stage_flags(*settings_, inputs);
  }

  std::unique_ptr<EngineSettings> settings_ = std::make_unique<EngineSettings>();
};

// A drive of 0 goes with an input gain of 1 here because the drive is reported as a gain minus 1,
// so both leave the level alone.
TEST_F(StageFlagsTest, FreshSettingsRunNoOptionalStage) {
  const StageFlags f = flags();
  EXPECT_FALSE(f.image_active);
  EXPECT_FALSE(f.stereo_first_runs);
  EXPECT_FALSE(f.old_multiband_active);
  EXPECT_FALSE(f.stereo_boost_active);
  EXPECT_FALSE(f.output_filter_active);
  EXPECT_FALSE(f.clip_mode);
  EXPECT_FALSE(f.bs412_active);
  EXPECT_TRUE(f.highpass_phase_linear);    // automatic at order 12
  EXPECT_TRUE(f.mpx_oversampling);         // `FmMpxOv` 2
  EXPECT_EQ(f.clipper_drive, 0.0f);
  EXPECT_EQ(f.input_gain, 1.0f);
}

// Rows fill this by position and the five floats stand side by side: two swapped values still
// compile but try another setting.
struct NeutralCase {
  const char* name;
  float phase_amplifier, width, phase_limit, max_separation, mono_stereo;
  bool centre_bass;
  bool neutral;
};

// The limits differ in kind: a width of exactly 0.99 or 1.01 is still neutral, while a phase
// amplifier of exactly 0.991 or 1.009 is not. Comparing in double would move some edges: 0.01f is
// about 0.0099999998, which lies below the double 0.01 and would pass as neutral, where the row
// expects it not to.
TEST_F(StageFlagsTest, NeutralImageBoundariesAreExactSinglePrecision) {
  const std::vector<NeutralCase> cases = {
      {"all neutral", 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, false, true},
      {"width exactly 1.01", 1.0f, 1.01f, 1.0f, 1.0f, 0.0f, false, true},
      {"width exactly 0.99", 1.0f, 0.99f, 1.0f, 1.0f, 0.0f, false, true},
      {"width just above 1.01", 1.0f, std::nextafter(1.01f, 2.0f), 1.0f, 1.0f, 0.0f, false, false},
      {"width just below 0.99", 1.0f, std::nextafter(0.99f, 0.0f), 1.0f, 1.0f, 0.0f, false, false},
      {"phase amplifier exactly 1.009", 1.009f, 1.0f, 1.0f, 1.0f, 0.0f, false, false},
      {"phase amplifier just below 1.009", std::nextafter(1.009f, 0.0f), 1.0f, 1.0f, 1.0f, 0.0f, false, true},
      {"phase amplifier exactly 0.991", 0.991f, 1.0f, 1.0f, 1.0f, 0.0f, false, false},
      {"phase amplifier just above 0.991", std::nextafter(0.991f, 2.0f), 1.0f, 1.0f, 1.0f, 0.0f, false, true},
      {"maximum angle exactly 0.999", 1.0f, 1.0f, 0.999f, 1.0f, 0.0f, false, true},
      {"maximum angle below 0.999", 1.0f, 1.0f, std::nextafter(0.999f, 0.0f), 1.0f, 0.0f, false, false},
      {"maximum separation below 0.999", 1.0f, 1.0f, 1.0f, 0.998f, 0.0f, false, false},
      {"mono/stereo exactly 0.01", 1.0f, 1.0f, 1.0f, 1.0f, 0.01f, false, false},
      {"mono/stereo exactly -0.01", 1.0f, 1.0f, 1.0f, 1.0f, -0.01f, false, false},
      {"mono/stereo just inside", 1.0f, 1.0f, 1.0f, 1.0f, std::nextafter(0.01f, 0.0f), false, true},
      {"centre bass", 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, true, false},
  };
  for (const NeutralCase& c : cases) {
    SCOPED_TRACE(c.name);
    StereoImageSettings& image = settings_->stereo_image_a;
    image.StImPhas19 = c.phase_amplifier;
    image.StImWidt = c.width;
    image.StImLim = c.phase_limit;
    image.StImMxPh = c.max_separation;
    image.StImStSt = c.mono_stereo;
    image.StImCBas = c.centre_bass ? 1 : 0;
    EXPECT_EQ(image_settings_neutral(image), c.neutral);
    // Tried with the switch both ways, since an image that would change the sound must still not
    // count as active while it is off.
    settings_->StImagEn = 1;
    EXPECT_EQ(flags().image_active, !c.neutral);
    settings_->StImagEn = 0;
    EXPECT_FALSE(flags().image_active);
  }
}

// The image moves when it and the boost are both on and it has an effect; a phase shift of 0.01 in
// either direction is enough at width 1.0, 0.0099 is not. The first stereo stage then has nothing
// left to do, unless the azimuth is on with a limit other than 0.
TEST_F(StageFlagsTest, ImageMovesBehindTheBoostOnlyWhenItDoesSomething) {
  struct Case {
    const char* name;
    bool azimuth, image, boost;
    float width, phase_shift, azimuth_limit;
    bool after_boost, first_runs;
  };
  const std::vector<Case> cases = {
      {"image alone", false, true, false, 1.5f, 0.0f, 60.0f, false, true},
      {"image with boost", false, true, true, 1.5f, 0.0f, 60.0f, true, false},
      {"neutral image with boost", false, true, true, 1.0f, 0.0f, 60.0f, false, true},
      {"neutral image, phase shift 0.01", false, true, true, 1.0f, 0.01f, 60.0f, true, false},
      {"neutral image, phase shift -0.01", false, true, true, 1.0f, -0.01f, 60.0f, true, false},
      {"neutral image, phase shift below 0.01", false, true, true, 1.0f, 0.0099f, 60.0f, false, true},
      {"moved image, azimuth keeps stage A", true, true, true, 1.5f, 0.0f, 60.0f, true, true},
      {"moved image, azimuth limit 0", true, true, true, 1.5f, 0.0f, 0.0f, true, false},
      {"azimuth only", true, false, false, 1.0f, 0.0f, 60.0f, false, true},
      {"nothing", false, false, true, 1.5f, 0.5f, 60.0f, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_->StAzimEn = c.azimuth;
    settings_->StImagEn = c.image;
    settings_->StBoosEn = c.boost;
    settings_->stereo_image_a.StImWidt = c.width;
    settings_->stereo_image_a.StImPhas23 = c.phase_shift;
    settings_->stereo_image_a.StAzLim = c.azimuth_limit;
    const StageFlags f = flags();
    EXPECT_EQ(f.image_after_boost, c.after_boost);
    EXPECT_EQ(f.stereo_first_runs, c.first_runs);
  }
}

// Mode 2 clips whatever LdEnab says, mode 3 follows LdEnab, and mode 1 does not clip in either
// case.
TEST_F(StageFlagsTest, EngineModeDecidesClippingAndDrive) {
  struct Case {
    int mode;
    bool ld_enab;
    bool clip_mode;
    float drive;
  };
  // The two sources give different drives, so a mix-up shows: modes 1 and 3 report LdVal itself,
  // 0.5, while mode 2 reports the derived gain minus 1, 1.75 - 1 = 0.75.
  settings_->LdVal = 0.5f;
  settings_->derived.r128_gain = 1.75f;
  const std::vector<Case> cases = {
      {3, false, false, 0.5f}, {3, true, true, 0.5f},  {1, true, false, 0.5f},
      {1, false, false, 0.5f}, {2, false, true, 0.75f}, {2, true, true, 0.75f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " LdEnab " << c.ld_enab);
    settings_->derived.engine_mode = c.mode;
    settings_->LdEnab = c.ld_enab;
    const StageFlags f = flags();
    EXPECT_EQ(f.clip_mode, c.clip_mode);
    EXPECT_FLOAT_EQ(f.clipper_drive, c.drive);
  }
}

// The factor scales the whole gain, before the 1 is taken off: 1.5 * 0.8 - 1 = 0.2. Scaling the
// reported drive instead would give 0.5 * 0.8 = 0.4.
TEST_F(StageFlagsTest, CompositeClipperScalesTheDriveByItsOwnFactor) {
  settings_->LdVal = 0.5f;     // drive 1.5
  settings_->LdValCom = 0.8f;  // while the composite clipper runs: 1.5 * 0.8 = 1.2
  EXPECT_NEAR(flags(12, 44100.0f, 1.0f, false).clipper_drive, 0.5f, 1e-6f);
  EXPECT_NEAR(flags(12, 44100.0f, 1.0f, true).clipper_drive, 0.2f, 1e-6f);
}

// Mode 0 decides by the block order, linear from 11 up; mode 1 is linear and mode 2 is not, at
// short and long blocks alike.
TEST_F(StageFlagsTest, HighpassLinearityFollowsModeAndBlockOrder) {
  struct Case {
    std::int32_t mode, order;
    bool linear;
  };
  const std::vector<Case> cases = {
      {0, 9, false}, {0, 10, false}, {0, 11, true}, {0, 12, true},
      {1, 9, true},  {1, 12, true},  {2, 9, false}, {2, 12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "BpPlMode " << c.mode << " order " << c.order);
    settings_->BpPlMode = c.mode;
    EXPECT_EQ(flags(c.order).highpass_phase_linear, c.linear);
  }
}

TEST_F(StageFlagsTest, OutputFilterFlagsFollowTheFrequencies) {
  settings_->BpEnable = 1;
  settings_->output_filter.lowpass_hz = 10000.0f;
  settings_->output_filter.highpass_hz = 1.0f;
  StageFlags f = flags();
  EXPECT_FALSE(f.lowpass_active);   // not above 10 kHz
  EXPECT_FALSE(f.highpass_active);  // not above 1 Hz
  EXPECT_TRUE(f.output_filter_active);

  settings_->output_filter.lowpass_hz = 15000.0f;
  settings_->MbEnable = 1;  // the multiband compressor then does the low-pass itself
  f = flags();
  EXPECT_TRUE(f.lowpass_active);
  EXPECT_TRUE(f.old_multiband_active);
  EXPECT_FALSE(f.output_filter_active);

  // The older compressor takes over the low-pass but not the high-pass, so a high-pass in use
  // brings the output filter back.
  settings_->output_filter.highpass_hz = 20.0f;
  f = flags();
  EXPECT_TRUE(f.highpass_active);
  EXPECT_TRUE(f.output_filter_active);

  settings_->Mb3Enab = 1;  // Vuviviror Evazivodiv 3 replaces the older compressor
  f = flags();
  EXPECT_FALSE(f.old_multiband_active);
}

// With the older compressor on, the boost has no stage of its own until its reverb is switched on.
TEST_F(StageFlagsTest, StereoBoostRunsAloneUnlessTheOldCompressorDoesIt) {
  settings_->StBoosEn = 1;
  EXPECT_TRUE(flags().stereo_boost_active);
  settings_->MbEnable = 1;
  EXPECT_FALSE(flags().stereo_boost_active);
  settings_->stereo_boost_reverb.StBoRevb = 1;
  EXPECT_TRUE(flags().stereo_boost_active);
}

TEST_F(StageFlagsTest, FmSwitchesCombine) {
  settings_->FmEnab = 1;
  settings_->FmEncSte = 1;
  settings_->LdEnab = 1;
  settings_->COMPOS = 1;
  settings_->VwRf = 1;
  StageFlags f = flags(12, 192000.0f);
  EXPECT_TRUE(f.stereo_fm_clipper);
  EXPECT_TRUE(f.composite_clipper_selected);
  EXPECT_TRUE(f.output_encoded);
  EXPECT_TRUE(f.rf_spectrum);
  EXPECT_FALSE(f.power_meter_on);  // the encoded output is not pre-emphasised audio
  EXPECT_FALSE(flags(12, 120000.0f).rf_spectrum);  // needs more than 120 kHz

  // The composite clipper needs the limiter switch too: COMPOS is still 1 here.
  settings_->LdEnab = 0;
  EXPECT_FALSE(flags().composite_clipper_selected);

  settings_->FmEncSte = 0;
  settings_->FmPreOn = 1;
  f = flags();
  EXPECT_TRUE(f.power_meter_on);
  EXPECT_TRUE(preemphasis_in_chain(*settings_, f));
  EXPECT_FALSE(f.preemph_clipping);

  // FmPreOn stays on from the step above, and LoTime still has its default; setting that time to 0
  // is enough to end the pre-emphasised clipping.
  settings_->FmEnab = 0;
  settings_->LoEnab = 1;
  f = flags();
  EXPECT_TRUE(f.preemph_clipping);
  settings_->LoTime = 0.0f;
  EXPECT_FALSE(flags().preemph_clipping);
}

// The size of the delay counts, not its sign: 0.00005 is too small, -0.0001 is enough.
TEST_F(StageFlagsTest, ChannelDelayNeedsAMeasurableDelay) {
  settings_->StAzFake = 1;
  settings_->channel_delay.StAzChan = 0.00005f;
  EXPECT_FALSE(flags().fake_stereo_active);
  settings_->channel_delay.StAzChan = -0.0001f;
  EXPECT_TRUE(flags().fake_stereo_active);
}

// Values outside the two modes, negative ones included, leave oversampling off.
TEST_F(StageFlagsTest, MpxOversamplingOnlyForModesOneAndTwo) {
  for (int mode = -1; mode <= 4; ++mode) {
    settings_->FmMpxOv = mode;
    EXPECT_EQ(flags().mpx_oversampling, mode == 1 || mode == 2) << "FmMpxOv " << mode;
  }
}

// The BS412 levels, computed here in double precision from their definition.
struct Bs412Expected {
  double raw, limit, core, deesser, debasser;
};

// Follows the levels step by step; 6 dB doubles a level here. With target 2, pilot 9, RDS 4.5 and
// share 0.865, the target is about 7396, the pilot 2085 and the RDS 1043, which leaves about 7018,
// or 8114 after the division by the share.
Bs412Expected expected_bs412(const EngineSettings& s, double audio_share, bool composite_clipper_ran) {
  const Bs412Settings& r = s.bs412;
  const double a = std::pow(2.0, r.B412Tar / 6.0);
  const double d = std::pow(2.0, r.B412Dyn / 6.0);
  const double e = std::pow(2.0, r.B412DeE / 6.0);
  const double b = std::pow(2.0, r.B412DeB / 6.0);
  const double reference = 32768.0 * 19.0 / 75.0 / std::sqrt(2.0);  // 5869.854
  double t = a * reference;
  // Pilot and RDS are subtracted as powers, because unrelated signals add that way. The remainder
  // must not be negative, or the root gives NaN, so the test with a target below their power does
  // not use this function.
  if (s.FmEnab && (s.FmEncSte || s.FmEncRds)) {
    const double rds = s.FmEncRds ? s.FmRdsVol * 327.68 / std::sqrt(2.0) : 0.0;
    const double pilot = s.FmEncSte ? s.FmPilVol * 327.68 / std::sqrt(2.0) : 0.0;
    t = std::sqrt(t * t - rds * rds - pilot * pilot);
    if (!composite_clipper_ran) t /= audio_share;
  }
  // Headroom lowers the power, hence the root: 0.15 gives sqrt(0.985), about 0.9925.
  const double h = std::sqrt(1.0 - 0.1 * r.B412Head);
  // The order must match the struct's fields, all doubles, or levels swap silently. More dynamics
  // raises the limit and lowers both ratios by the same factor, while the core level stays.
  return {a * reference, t * h * d, t * h, e / d * h, b / d * h};
}

TEST_F(StageFlagsTest, Bs412LevelsFollowTargetPilotRdsAndAudioShare) {
  struct Case {
    const char* name;
    bool fm, stereo, rds, composite_clipper_ran;
    float target_db, dynamics_db, deesser_db, debasser_db, headroom, pilot, rds_level, share;
  };
  const std::vector<Case> cases = {
      {"defaults, FM off", false, false, false, false, 0.0f, 2.75f, 1.0f, 1.0f, 0.15f, 9.0f, 4.5f, 1.0f},
      {"FM off ignores pilot", false, true, true, false, 2.0f, 3.0f, 0.0f, 2.0f, 0.5f, 9.0f, 4.5f, 0.865f},
      {"stereo and RDS", true, true, true, false, 2.0f, 3.0f, 0.0f, 2.0f, 0.5f, 9.0f, 4.5f, 0.865f},
      {"composite clipper ran", true, true, true, true, 2.0f, 3.0f, 0.0f, 2.0f, 0.5f, 9.0f, 4.5f, 0.865f},
      {"RDS only", true, false, true, false, -3.0f, 1.0f, 2.0f, -1.0f, 0.0f, 9.0f, 6.0f, 0.94f},
      {"pilot only", true, true, false, false, 7.0f, 4.0f, 1.0f, 1.0f, 0.25f, 12.0f, 4.5f, 0.88f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSettings& s = *settings_;
    s.FmEnab = c.fm;
    s.FmEncSte = c.stereo;
    s.FmEncRds = c.rds;
    s.FmPilVol = c.pilot;
    s.FmRdsVol = c.rds_level;
    s.bs412.B412Tar = c.target_db;
    s.bs412.B412Dyn = c.dynamics_db;
    s.bs412.B412DeE = c.deesser_db;
    s.bs412.B412DeB = c.debasser_db;
    s.bs412.B412Head = c.headroom;
    // Called for what it writes to bs412.derived, which must happen before the comparisons below.
    flags(12, 192000.0f, c.share, c.composite_clipper_ran);
    const Bs412Expected want = expected_bs412(s, c.share, c.composite_clipper_ran);
    // Single-precision arithmetic against a double reference: a few ulp.
    EXPECT_NEAR(s.bs412.derived.raw_target, want.raw, want.raw * 2e-6);
    EXPECT_NEAR(s.bs412.derived.limit_level, want.limit, want.limit * 2e-6);
    EXPECT_NEAR(s.bs412.derived.core_level, want.core, want.core * 2e-6);
    EXPECT_NEAR(s.bs412.derived.deesser_ratio, want.deesser, want.deesser * 2e-6);
    EXPECT_NEAR(s.bs412.derived.debasser_ratio, want.debasser, want.debasser * 2e-6);
  }
}

TEST_F(StageFlagsTest, Bs412DefaultLevelsKnownAnswer) {
  flags();
  // 5869.854 at 0 dB; headroom 0.15 dB -> sqrt(0.985); dynamics 2.75 dB -> 2^(2.75/6).
  EXPECT_NEAR(settings_->bs412.derived.raw_target, 5869.854f, 0.001f);
  EXPECT_NEAR(settings_->bs412.derived.core_level, 5825.664f, 0.01f);
  EXPECT_NEAR(settings_->bs412.derived.limit_level, 8004.192f, 0.01f);
}

// At -3 dB the target is about 4151, while a pilot of 18 alone comes to about 4171, so no power is
// left for the audio. The core and limit levels must then be 0, not NaN; the raw target stays
// positive because it is taken before the subtraction.
TEST_F(StageFlagsTest, Bs412TargetBelowPilotAndRdsPowerStaysFinite) {
  EngineSettings& s = *settings_;
  s.FmEnab = 1;
  s.FmEncSte = 1;
  s.FmEncRds = 1;
  s.FmPilVol = 18.0f;
  s.FmRdsVol = 9.0f;
  s.bs412.B412Tar = -3.0f;
  flags(12, 192000.0f, 0.73f);
  EXPECT_TRUE(std::isfinite(s.bs412.derived.core_level));
  EXPECT_EQ(s.bs412.derived.core_level, 0.0f);
  EXPECT_EQ(s.bs412.derived.limit_level, 0.0f);
  EXPECT_GT(s.bs412.derived.raw_target, 0.0f);
}

}  // namespace
}  // namespace orvalis
