#include "engine/stage_flags.h"

#include <algorithm>
#include <cmath>

#include "core/setting_bounds.h"
#include "engine/chain_table.h"
#include "engine/injection_levels.h"

namespace orvalis {

namespace {

// BS412 levels: 5869.854 = 32768 * 19/75 / sqrt(2), the RMS of a sine at 19 kHz
// deviation when 75 kHz is full scale.
constexpr float kBs412ReferenceRms = 5869.854f;

// The smallest drive factor the clipper is given, of either sign: the bass
// and treble limits after it are divided by it, and a factor of exactly 0 (a
// composite drive of 0) made them infinite and the bass limit's window times
// it NaN. 1e-4 (-80 dB) already asks for silence.
constexpr float kSmallestDriveFactor = 1.0f / kLargestSettingFactor;

// The clipper drive control's ends, as factors: x0.25 to x4 (-12 to +12 dB).
// Beyond them the clipper does no more; a stored drive far below 0 turned into
// a huge negative factor that drove the programme to full scale.
constexpr float kLeastDriveFactor = 0.25f;
constexpr float kLargestDriveFactor = 4.0f;
// The composite clipper's own drive factor: its slider spans 1 to 1.2, where
// the settings hold keeps a stored factor; a milder factor down to 0.8,
// written into the engine directly, is still taken as it is. Beyond these the
// clipper does no more: unbounded, a factor of 1e30 multiplied the drive by it.
constexpr float kLeastCompositeFactor = 0.8f;
constexpr float kLargestCompositeFactor = 1.2f;

float held_from_zero(float factor) {
  return std::fabs(factor) < kSmallestDriveFactor ? std::copysign(kSmallestDriveFactor, factor) : factor;
}

// dB to factor at 6 dB per doubling (not 6.0206): 2^(db / 6).
float doubling_factor(float db) { return std::pow(2.0f, db / 6.0f); }

void update_bs412_levels(EngineSettings& s, const StageFlags& flags, const StageFlagInputs& inputs) {
  Bs412Settings& bs412 = s.bs412;
  // The target, the allowed dynamics and the de-esser and de-basser
  // thresholds lie within their controls' ranges, as the settings hold keeps
  // them: far beyond, the limit turned infinite or 0 and the limiter silenced
  // the programme or let ever more peaks through to full scale.
  const float a = doubling_factor(bs412.B412Tar);
  const float d = doubling_factor(bs412.B412Dyn);
  const float e = doubling_factor(bs412.B412DeE);
  const float b = doubling_factor(bs412.B412DeB);

  float target = a * kBs412ReferenceRms;
  if (fm_encoded(s)) {
    const float rds = flags.rds_encoding ? rds_percent(s.FmRdsVol) * 327.68f * 0.70710677f : 0.0f;
    const float pilot = flags.stereo_encoding ? pilot_percent(s.FmPilVol) * 327.68f * 0.70710677f : 0.0f;
    // Pilot and RDS can take more power than the target leaves at extreme
    // settings; the audio target then is 0 rather than not-a-number.
    const float radicand = target * target - rds * rds - pilot * pilot;
    target = std::sqrt(radicand > 0.0f ? radicand : 0.0f);
    if (!inputs.composite_clipper_ran) target = target / inputs.audio_share;
  }
  const float h = std::sqrt(1.0f - 0.1f * bs412.B412Head);

  bs412.derived.raw_target = a * kBs412ReferenceRms;
  bs412.derived.limit_level = target * h * d;
  bs412.derived.core_level = target * h;
  bs412.derived.deesser_ratio = e / d * h;
  bs412.derived.debasser_ratio = b / d * h;
}

}  // namespace

bool image_settings_neutral(const StereoImageSettings& image) {
  return image.StImPhas19 > 0.991f && image.StImPhas19 < 1.009f && image.StImLim >= 0.999f &&
         image.StImMxPh >= 0.999f && !image.StImCBas && image.StImWidt >= 0.99f && image.StImWidt <= 1.01f &&
         image.StImStSt > -0.01f && image.StImStSt < 0.01f;
}

StageFlags update_stage_flags(EngineSettings& s, const StageFlagInputs& inputs) {
  const int mode = s.derived.engine_mode;
  const int order = inputs.active_block_order;
  const StereoImageSettings& image = s.stereo_image_a;
  const float lowpass_hz = s.output_filter.lowpass_hz;    // `BpLowFrq`
  const float highpass_hz = s.output_filter.highpass_hz;  // `BpHigFrq`

  StageFlags f;
  // The switches the chain's table spells out (the older multiband compressor's
  // among them, which the flags below read).
  set_table_flags(f, s, order);
  f.preemph_clipping = s.LoEnab && !s.FmEnab && s.LoTime > 0.0f;
  if (mode == 2) {
    f.clipper_drive = s.derived.r128_gain - 1.0f;
  } else {
    // NaN gives the least factor.
    const float composite_factor =
        inputs.composite_clipper_ran
            ? held_within(s.LdValCom, kLeastCompositeFactor, kLargestCompositeFactor)
            : 1.0f;
    // `LdVal` is the factor minus 1; NaN gives the least drive.
    const float drive = held_within(s.LdVal + 1.0f, kLeastDriveFactor, kLargestDriveFactor);
    const float factor = drive * composite_factor;
    f.clipper_drive = held_from_zero(factor) - 1.0f;
  }
  f.stereo_difference = s.StImDiff;
  f.image_active = s.StImagEn && !image_settings_neutral(image);
  const bool phase_shifted = image.StImPhas23 <= -0.01f || image.StImPhas23 >= 0.01f;
  f.image_after_boost = s.StImagEn && s.StBoosEn && (phase_shifted || f.image_active);
  f.stereo_first_runs =
      (s.StAzimEn || s.StImagEn) && (!f.image_after_boost || (s.StBoosEn && s.StAzimEn && image.StAzLim > 0.0f));
  f.agc_split = s.AgEnable && (s.agc.AgSepBOn || s.agc.AHSepHOn);
  f.stereo_boost_active =
      s.StBoosEn && (!f.old_multiband_active || f.image_after_boost || s.stereo_boost_reverb.StBoRevb);
  f.fake_stereo_active = s.StAzFake && std::fabs(s.channel_delay.StAzChan) > 0.00005f;
  f.lowpass_active = s.BpEnable && lowpass_hz > 10000.0f;
  f.highpass_active = s.BpEnable && highpass_hz > 1.0f;
  f.stereo_encoding = s.FmEncSte;
  f.rds_encoding = s.FmEncRds;
  f.output_encoded = output_encoded(s);
  const bool fm_stereo = s.FmEnab && s.FmEncSte;
  f.stereo_fm_clipper = fm_stereo && s.LdEnab;
  f.composite_clipper_selected = s.COMPOS && f.stereo_fm_clipper;
  switch (s.BpPlMode) {
    case 0:  // automatic: phase-linear where the block is long enough not to cause artifacts
      f.highpass_phase_linear = order > 10;
      break;
    case 1:
      f.highpass_phase_linear = true;
      break;
    default:
      f.highpass_phase_linear = false;
      break;
  }
  f.output_filter_active = s.BpEnable && (!f.lowpass_active || !f.old_multiband_active || highpass_hz > 1.0f);
  f.input_gain = s.MainPreA;
  f.mpx_oversampling = mpx_oversampling(s);
  if (mode == 2) {
    f.clip_mode = true;
  } else if (mode == 1) {
    f.clip_mode = false;
  } else {
    f.clip_mode = s.LdEnab;
  }
  f.rf_spectrum = s.VwRf && fm_stereo && inputs.mpx_rate_hz > 120000.0f;
  f.power_meter_on = preemphasised_output(s);

  update_bs412_levels(s, f, inputs);
  return f;
}

}  // namespace orvalis
