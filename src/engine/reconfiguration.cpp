#include "engine/reconfiguration.h"

#include <algorithm>
#include <cstdio>

#include "core/assertion_log.h"
#include "engine/chain_table.h"
#include "engine/injection_levels.h"

namespace orvalis {

namespace {

// The two SCA subcarriers' band-pass edges, Hz (67 kHz and 92 kHz, +-7.25 kHz).
constexpr float kScaBand1LowHz = 59750.0f;
constexpr float kScaBand1HighHz = 74250.0f;
constexpr float kScaBand2LowHz = 84750.0f;
constexpr float kScaBand2HighHz = 99250.0f;

void set_band_pass(FftFilterSettings& filter, float low_hz, float high_hz) {
  filter.highpass_hz = low_hz;
  filter.lowpass_hz = high_hz;
  filter.derived.brickwall = 1;
  filter.derived.taper_on = 1;
}

// Overlap of a block: 8 * trunc(N/16 * quality). Quality comes from a settings
// file unchecked; outside its registered range 0..1 (or not a number) it would
// give an overlap beyond what the window tables and the framer can hold, so it is
// held to that range here.
std::int32_t overlap_for(std::int32_t block_length, float quality) {
  float q = quality;
  if (!(q > 0.0f)) q = 0.0f;
  if (q > 1.0f) q = 1.0f;
  return 8 * static_cast<std::int32_t>(static_cast<float>(block_length / 16) * q);
}

void update_stereo_image_records(EngineSettings& s, const StageFlags& flags) {
  StereoImageSettings& a = s.stereo_image_a;
  StereoImageSettings& b = s.derived.stereo_image_b;
  if (flags.image_after_boost) {
    // The image moves behind the stereo boost: stage B does it with A's values,
    // stage A keeps only the azimuth correction.
    b.StImPhas19 = a.StImPhas19;
    b.StImWidt = a.StImWidt;
    b.StImPhas23 = a.StImPhas23;
    b.StImLim = a.StImLim;
    b.StImMxPh = a.StImMxPh;
    b.StImStSt = a.StImStSt;
    b.StImCBas = a.StImCBas;
    b.StAzLim = a.StAzLim;
    b.StAzSpd = a.StAzSpd;
    a.derived.azimuth_allowed = 1;
    a.derived.image_on = 0;
    b.derived.azimuth_allowed = 0;
    b.derived.image_on = 1;
  } else {
    a.derived.azimuth_allowed = 1;
    a.derived.image_on = s.StImagEn ? 1 : 0;
    b.derived.azimuth_allowed = 0;
    b.derived.image_on = 0;
  }
  a.derived.azimuth_on = s.StAzimEn ? 1 : 0;
  b.derived.azimuth_on = 0;
}

// Share of the composite amplitude left for the audio once pilot, RDS and the
// SCA subcarriers (each only where the MPX rate can carry it) have theirs.
float audio_share_for(const EngineSettings& s, const StageFlags& flags, float mpx_rate_hz) {
  if (!s.FmEnab) return 1.0f;
  float taken = 0.0f;
  // Pilot and RDS volumes come from files unchecked; outside their ranges they
  // could leave no share (or a negative one) and so infinite or sign-flipped gains.
  if (flags.rds_encoding && mpx_rate_hz >= 120000.0f) taken += 0.01f * rds_percent(s.FmRdsVol);
  if (flags.stereo_encoding && mpx_rate_hz >= 38000.0f) taken += 0.01f * pilot_percent(s.FmPilVol);
  if (s.derived.sca1_enabled && mpx_rate_hz >= 150000.0f) taken += 0.01f * s.derived.sca1_volume;
  if (s.derived.sca2_enabled && mpx_rate_hz >= 150000.0f) taken += 0.01f * s.derived.sca2_volume;
  return 1.0f - taken;
}

}  // namespace

ReconfigurationResult reconfigure_settings(EngineSettings& s, Reconfiguration& st, float input_rate_hz) {
  const float r = input_rate_hz;
  ReconfigurationResult result;

  // Block order. It comes from a settings file unchecked, and the block buffers,
  // window tables and plans are made for 9..12: at 13 the channels' blocks
  // overlap in the planar buffers, and at 0 or less no block comes out at all. It
  // is held to that range like the quality, and a held value reported once.
  const std::int32_t order = std::clamp<std::int32_t>(s.GlobLate, kMinBlockOrder, kMaxBlockOrder);
  if (order == s.GlobLate) {
    st.reported_block_order = order;  // back in range: a later stray value is reported again
  } else if (s.GlobLate != st.reported_block_order) {
    char text[96];
    std::snprintf(text, sizeof text, "block order %d outside %d..%d, %d used", static_cast<int>(s.GlobLate),
                  static_cast<int>(kMinBlockOrder), static_cast<int>(kMaxBlockOrder), static_cast<int>(order));
    report_assertion(false, text);
    st.reported_block_order = s.GlobLate;
  }
  st.active_block_order = order;
  st.small_block = order < 12 ? 1 : 0;

  // Geometry change: the state that stages carry from block to block depends on it.
  if (s.GlobQual != st.previous_quality || order != st.previous_block_order ||
      s.derived.channel_count != st.previous_channel_count) {
    st.previous_quality = s.GlobQual;
    st.previous_block_order = order;
    st.previous_channel_count = s.derived.channel_count;
    result.geometry_changed = true;
  }

  // Stage flags, from the MPX rate and audio share of the previous run.
  StageFlagInputs inputs;
  inputs.active_block_order = order;
  inputs.mpx_rate_hz = st.mpx_rate_hz;
  inputs.audio_share = st.audio_share;
  inputs.composite_clipper_ran = st.composite_clipper_ran != 0;
  st.flags = update_stage_flags(s, inputs);
  const StageFlags& f = st.flags;

  st.multicore_active = (s.derived.multicore_allowed && s.GlobMCor) ? 1 : 0;
  st.mpx_rate_hz = r;
  st.mpx_oversampling_code = f.mpx_oversampling ? 8 : 1;
  // The measuring pass of R128 sees the unlimited output; the further passes are
  // always limited.
  st.hard_limit = s.derived.engine_mode == 2 || (s.derived.engine_mode != 1 && s.HaEnab) ? 1 : 0;

  // Decimation of high input rates.
  if (r / 2.0f >= 63000.0f) {
    st.decimation_factor = 4;
  } else if (r >= 63000.0f) {
    st.decimation_factor = 2;
  } else {
    st.decimation_factor = 1;
  }
  st.internal_rate_hz = r / static_cast<float>(st.decimation_factor);
  if (r > 0.0f) {
    st.reciprocal_rate_s = 1.0f / r;
    st.reciprocal_mpx_rate_s = 1.0f / st.mpx_rate_hz;
  }
  st.output_factor = std::min(st.decimation_factor, 4);

  // SCA filters.
  s.derived.sca_lowpass_filter.lowpass_hz = s.derived.sca_lowpass_hz;
  set_band_pass(s.derived.sca_band_1_filter, kScaBand1LowHz, kScaBand1HighHz);
  set_band_pass(s.derived.sca_band_2_filter, kScaBand2LowHz, kScaBand2HighHz);

  s.bs412.derived.measuring_rate_hz = r;

  // The older multiband compressor does the stereo boost itself when the
  // standalone stage does not run.
  s.multiband_compressor.derived.own_stereo_boost = (s.StBoosEn && !f.stereo_boost_active) ? 1 : 0;

  // Block geometry.
  st.block_length = std::int32_t{1} << order;
  st.overlap = overlap_for(st.block_length, s.GlobQual);
  st.hop = st.block_length - st.overlap;

  // MPX block order: renewed on the first run, on a geometry change and when the
  // block size crosses 4096 samples, unless the composite clipper sets it.
  if (st.reconfigure_needed || result.geometry_changed || st.small_block != st.stored_small_block) {
    st.stored_small_block = st.small_block;
    if (!f.composite_clipper_selected) {
      st.composite_clipper_ran = 0;
      result.set_mpx_block_order = true;
    }
  }

  // Output low-pass.
  const float lowpass_hz = s.output_filter.lowpass_hz;  // `BpLowFrq`
  s.multiband_compressor.derived.lowpass_on = f.lowpass_active ? 1 : 0;
  s.multiband_compressor.derived.lowpass_limit_hz = lowpass_hz + 400.0f;
  if (s.BpEnable) {
    result.engine_filter_lowpass_hz =
        std::min(st.internal_rate_hz - 500.0f, lowpass_hz + (st.small_block ? 900.0f : 300.0f));
  } else {
    result.engine_filter_lowpass_hz = std::max(st.internal_rate_hz - 500.0f, 1.0f);
  }
  s.derived.second_output_filter.lowpass_hz = std::min(lowpass_hz + 100.0f, st.internal_rate_hz / 2.0f);
  if (s.BpEnable) {
    s.output_filter.derived.taper_on = (f.highpass_active && f.highpass_phase_linear) ? 1 : 0;
  }

  update_stereo_image_records(s, f);

  st.audio_share = audio_share_for(s, f, st.mpx_rate_hz);
  st.reciprocal_audio_share = 1.0f / st.audio_share;

  // Delay: two blocks, plus the look-ahead of the stages that read ahead of
  // the block (the phase rotator's low-latency form), at the input rate.
  const std::int32_t lookahead = chain_lookahead(s, st, order);
  st.output_delay = std::max(2, (2 * st.block_length + lookahead) * st.decimation_factor);

  st.reconfigure_needed = 0;

  st.composite_output_on = s.FmEnab ? 1 : 0;
  st.composite_factor4 = (s.FmEnab && st.output_factor == 4) ? 1 : 0;
  st.rds_possible = (f.rds_encoding && st.mpx_rate_hz >= 120000.0f) ? 1 : 0;
  st.composite_overdrive =
      (fm_encoded(s) && s.FmOverdr > 1.01f && st.composite_factor4) ? 1 : 0;
  st.composite_clipper = (st.composite_factor4 && f.composite_clipper_selected) ? 1 : 0;

  // The output ring holds exactly one block; its indices restart when the block
  // it holds changes shape.
  if (result.geometry_changed || st.decimation_factor != st.stored_decimation_factor ||
      st.hop != st.stored_hop) {
    st.stored_decimation_factor = st.decimation_factor;
    st.stored_hop = st.hop;
    result.reset_output_ring = true;
  }

  st.count_increment = st.output_factor / st.decimation_factor;
  return result;
}

}  // namespace orvalis
