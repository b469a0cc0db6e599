/*
 * Puts the global switches and levels back to fixed start values by plain assignment, so values
 * set by one preset do not linger into the next. The stage records, `MainPosL` and the `NoisLvl`
 * band levels are not touched and keep what they hold. It has to run before a preset's values are
 * written, or it would overwrite them.
 */
#include "records/engine_settings.h"

namespace orvalis {

void reset_global_defaults(EngineSettings& s, bool full) {
  // Processing switches: everything off but the stereo section and the output
  // filter's pre-processing low-pass and post filters.
  s.StAzimEn = 0;
  s.StImagEn = 0;
  s.StBoosEn = 0;
  s.StImDiff = 0;
  s.AgEnable = 0;
  s.PACEnab = 0;
  s.PACDiff = 0;
  s.MbEnable = 0;
  s.MbDiff = 0;
  s.EqOn = 0;
  s.PhEqOn = 0;
  s.Mb3Enab = 0;
  s.SiEnab = 0;
  s.SiDiff = 0;
  s.Si2Enab = 0;
  s.Si2Diff = 0;
  s.Mb3Enab2176 = 0;
  s.Mb3Enab2177 = 0;
  s.StAzFake = 0;
  s.NoisEnab = 0;
  s.NoisDiff = 0;
  s.BpEnable = 0;
  s.FmPreOn = 0;
  s.FmHiEnab = 0;
  s.FmHiDiff = 0;
  s.BbEnable = 0;
  s.PrEnable = 0;
  s.PrEarly = 0;
  s.AbEnab = 0;
  s.DcEnable = 0;
  s.HaEnab = 0;
  s.LdBsPrEn = 0;
  s.FmEnab = 0;
  s.LoEnab = 0;
  s.SiAgc = 0;
  s.LdEnab = 0;
  s.AmAsymOn = 0;
  s.AmAsymDr = 0;
  s.LdBsDc = 0;
  s.OvEnab = 0;
  s.MbLinkAt = 0;
  s.MbLinkDc = 0;
  s.GlobByps = 0;

  s.StEnable = 1;
  s.BbLowPre = 1;
  s.BpPost407 = 1;
  s.BpPost408 = 1;

  s.BpPlMode = 0;
  s.MainPreA = 1.0f;
  s.MainPosA = 1.0f;
  s.LdValCom = 1.0f;
  s.NoisLevl = 1.0f;
  // Held as drive minus 1, so 0 here means the same unity drive as 1.0 in `LdValCom`.
  s.LdVal = 0.0f;
  s.AmAsymSt = 1.25f;
  s.LoTime = 15.0f;

  s.derived.lookahead_mode = 0;

  if (full) {
    s.FmEncSte = 0;
    s.FmEncRds = 0;
    s.FmPreOut = 0;
    s.COMPOS = 0;
    s.derived.sca1_enabled = 0;
    s.derived.sca2_enabled = 0;
    s.derived.output_path_mode = 0;
    s.derived.sca1_volume = 10.0f;
    s.derived.sca2_volume = 10.0f;
    s.FmPilVol = 9.0f;
    s.FmRdsVol = 4.5f;
    s.derived.sca_lowpass_hz = 7000.0f;
    s.LdVarnLv = 0.91f;
    s.derived.monitor_ring_scale = 0.707f;
  }

  // Outside the branch, so a preset that needs the mask or the BS412 limiter must switch it on
  // again after this call.
  s.FmMpxOv = 2;
  s.FmOverdr = 1.0f;
  s.LdVarno = 0;
  s.B412On = 0;
  s.GlobPolE = 0;
}

}  // namespace orvalis
