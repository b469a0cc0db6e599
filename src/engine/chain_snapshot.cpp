#include "engine/chain_snapshot.h"

#include <algorithm>
#include <cmath>

#include "core/block_context.h"
#include "core/setting_bounds.h"
#include "records/engine_settings.h"
#include "engine/chain_table.h"
#include "engine/injection_levels.h"
#include "engine/level_controls.h"
#include "engine/reconfiguration.h"

namespace orvalis {

ChainSnapshot take_chain_snapshot(const EngineSettings& s, const Reconfiguration& derived,
                                  const BlockContext& context) {
  const StageFlags& f = derived.flags;
  const int order = context.block_order;
  const bool fm = s.FmEnab;
  const bool composite_clipper = derived.composite_clipper != 0;

  ChainSnapshot snap;
  snap.hop = context.hop;
  snap.block_length = context.block_length;
  snap.overlap = context.overlap;
  snap.overlap_end = context.overlap_end;
  snap.engine_mode = s.derived.engine_mode;

  snap.multicore = derived.multicore_active;
  set_snapshot_switches(snap, s, derived, order);
  snap.declipper_window = snap.highpass || snap.convolver;
  snap.fm_hiss_difference = s.FmHiDiff;
  snap.noise_gate_difference = s.NoisDiff;
  snap.input_gain = held_amplifier_gain(s.MainPreA, kLargestInputGain);
  snap.image_difference = f.stereo_difference;
  snap.overshoot = f.image_active;
  snap.nd_difference = s.Mb3Enab2177;
  snap.post_agc_difference = s.PACDiff;
  snap.multiband_compressor_difference = s.MbDiff;
  snap.highpass_active = f.highpass_active;
  snap.highpass_phase_linear = f.highpass_phase_linear;
  snap.post_filter_artifacts = s.BpPost408;
  snap.bs412_preemphasis = preemphasis_in_chain(s, f);
  snap.singleband_rms_style = s.SiAgc;
  snap.singleband_difference = s.SiDiff;
  snap.singleband2_difference = s.Si2Diff;
  snap.drive = 1.0f + f.clipper_drive;
  snap.lossy = f.preemph_clipping;
  // A time of 0 or less, or NaN, leaves the lossy path off (the stage flags).
  snap.lossy_time_us = held_within(s.LoTime, 0.0f, kLongestLossyTimeUs);
  snap.fm_preemphasis = fm_preemphasis(s);
  snap.forced_dc_removal = s.LdBsDc;
  snap.lookahead_mode = false;

  // Asymmetric limits (AM): the half-wave `AmAsymDr` names goes higher.
  const bool asymmetric = s.AmAsymOn && !composite_clipper;
  const float asymmetry = std::max(s.AmAsymSt, 1.0f);
  snap.positive_ceiling = (asymmetric && !s.AmAsymDr) ? asymmetry : 1.0f;
  snap.negative_ceiling = (asymmetric && s.AmAsymDr) ? asymmetry : 1.0f;
  const float pilot = pilot_percent(s.FmPilVol);
  snap.composite_headroom = 0.01f * std::sqrt(2.0f * rds_percent(s.FmRdsVol) + pilot * pilot);
  snap.mask = fm && s.LdVarno && f.clip_mode;
  snap.preemphasis_or_lossy = preemphasis_in_chain(s, f);
  if (composite_clipper) {
    snap.clip_level = 1.0f;
  } else if (fm_encoded(s)) {
    snap.clip_level = (derived.composite_overdrive ? s.FmOverdr : 1.0f) * derived.audio_share;
  } else {
    // The mask's output level without the multiplex, a share of full scale
    // within its slider's 0 to 1, as the settings hold keeps it: far beyond 1
    // the mask pass cut its allowance to nothing.
    snap.clip_level = s.LdVarnLv;
  }
  snap.bs412_scale = derived.reciprocal_audio_share;
  // The output leaves at a higher rate than the chain runs at: the decimated
  // input's, or the FM multiplex's.
  const bool raised_rate = derived.decimation_factor > 1 || fm;
  snap.clipper_drive = raised_rate || s.OvEnab;
  snap.composite_clipper = composite_clipper;
  snap.fm_overdrive = derived.composite_overdrive;
  snap.fm_overdrive_factor = s.FmOverdr;
  snap.lookahead_difference = s.final_limiter.FiLiDiff;
  snap.final_curve_in_place = preemphasised_output(s);
  // The further passes of loudness normalisation (engine mode 2) always limit
  // the true peak: their output is scaled to the loudness target afterwards,
  // under a true-peak ceiling, and peaks held only at the samples would leave
  // the ceiling to cost loudness.
  snap.combiner_mode_a = derived.decimation_factor > 1 ||
                         (fm && (!derived.composite_overdrive || !mpx_oversampling(s))) || s.OvEnab ||
                         snap.engine_mode == 2;
  snap.combiner_mode_b = raised_rate;
  snap.audio_share_complement = 1.0f - derived.audio_share;
  return snap;
}

}  // namespace orvalis
