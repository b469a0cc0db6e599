/*
 * Carries one block through the AGC: pairs go through the optional pre-stage, into mid and side in
 * matrix mode, then through the band cores, and come back as a swapped pool buffer or as planar
 * channels. process() calls run(), which claims the output and may replace the caller's pair
 * buffer, and run() leaves the levelling to run_bands(). The bands read each other's per-segment
 * results, so band 1's measurement runs before band 2 and band 2 before band 3. configure() has to
 * come before process(), because the block calls read the values it stores.
 */
#include "dynamics/agc_stage.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/assertion_log.h"
#include "core/block_context.h"
#include "core/scratch_pool.h"

namespace orvalis {

namespace {

// Transition bands of the four filters, Hz (lower, upper edge).
constexpr float kBand2DetectorLow = 150.0f;
constexpr float kBand2DetectorHigh = 250.0f;
constexpr float kBand12Low = 250.0f;
constexpr float kBand12High = 400.0f;
// These edges serve both the band 3 detector and the split between bands 2 and 3. Band 2 has
// separate pairs: its detector already passes fully at 250 Hz, where the split of the output only
// begins to hand over from band 1.
constexpr float kBand3Low = 1000.0f;
constexpr float kBand3High = 5300.0f;

// The band cores aim a little above the target the user sets.
constexpr float kBandTargetFactor = 1.2f;

// Only the transition is stored here. Which side of it is kept is chosen at each process() call,
// so one filter can cut the low part of one buffer and the matching high part of another.
void set_edges(FftFilter& filter, float lower_hz, float upper_hz) {
  filter.settings->derived.ramp_start_hz = lower_hz;
  filter.settings->lowpass_hz = upper_hz;
}

void copy_rows(float (&to)[AgcCore::kMaxSegments][2], const float (&from)[AgcCore::kMaxSegments][2], float factor) {
  for (int s = 0; s < AgcCore::kMaxSegments; ++s) {
    to[s][0] = from[s][0] * factor;
    to[s][1] = from[s][1] * factor;
  }
}

}  // namespace

std::int32_t truncate_level(float value) {
  // NaN is the one value unequal to itself. It has to leave here, since clamp would pass it
  // through and its conversion to an integer is undefined.
  if (!(value == value)) return 0;
  // The int32 maximum itself rounds up to 2^31 as a float, which would overflow the cast, so the
  // bound is the float below it. Ordinary values just lose their fraction: 1200.7 gives 1200 and
  // -1200.7 gives -1200.
  constexpr float kLargest = 2147483520.0f;  // the largest float below 2^31
  return static_cast<std::int32_t>(std::clamp(value, -kLargest, kLargest));
}

AgcStage::AgcStage(float* work_area, void* fft_work_buffer, float* shared_buffer_a, AgcSettings* settings_record)
    : settings(settings_record) {
  report_assertion(settings_record != nullptr, "AgcStage: settings record given");
  attach_buffers(work_area, fft_work_buffer);
  // Every filter and core is given the same work area and FFT buffer, so their calls within a
  // block must follow one another and leave nothing there for a later call.
  auto make_filter = [&] {
    return make_aligned_object<FftFilter>(work_area, fft_work_buffer, 0, shared_buffer_a, nullptr, false);
  };
  band2_detector_filter = make_filter();
  band12_split = make_filter();
  band3_detector_filter = make_filter();
  band23_split = make_filter();
  sidechain_filter = make_aligned_object<SpectralCurveFilter>(work_area, fft_work_buffer,
                                                              SpectralCurveFilter::Emphasis::boost, shared_buffer_a,
                                                              settings_record ? &settings_record->sidechain : nullptr);
  band1_core = make_aligned_object<AgcCore>(work_area, fft_work_buffer);
  band1_detector = make_aligned_object<AgcCore>(work_area, fft_work_buffer);
  band2_core = make_aligned_object<AgcCore>(work_area, fft_work_buffer);
  band3_core = make_aligned_object<AgcCore>(work_area, fft_work_buffer);
  prestage_core = make_aligned_object<AgcCore>(work_area, fft_work_buffer);
  bass_core = make_aligned_object<AgcCore>(work_area, fft_work_buffer);
  highs_core = make_aligned_object<AgcCore>(work_area, fft_work_buffer);
  highs_tilt = make_aligned_array<float>(kTiltTableLength);
  highs_tilt_power = make_aligned_array<float>(kTiltTableLength);
  // A weight of 1 leaves a bin unchanged, so the tables are neutral until the pre-stage builds
  // them for its first highs bin.
  std::fill_n(highs_tilt.get(), kTiltTableLength, 1.0f);
  std::fill_n(highs_tilt_power.get(), kTiltTableLength, 1.0f);
  set_edges(*band2_detector_filter, kBand2DetectorLow, kBand2DetectorHigh);
  set_edges(*band12_split, kBand12Low, kBand12High);
  set_edges(*band3_detector_filter, kBand3Low, kBand3High);
  set_edges(*band23_split, kBand3Low, kBand3High);
  // The order and the reset are passed on to the filters, so both calls must stay after the
  // filters are made.
  change_order(kInitialOrder);
  reset();
}

void AgcStage::reset() {
  // These two flags are not written by the block calls, unlike the presence, bass and peak
  // settings that run_bands() refreshes for each block.
  sidechain_filter->weighting_on = 1;
  sidechain_filter->weighting_deemphasis = 0;
}

void AgcStage::change_order(int new_order) {
  set_order(new_order);
  band2_detector_filter->set_order(new_order);
  band12_split->set_order(new_order);
  band3_detector_filter->set_order(new_order);
  band23_split->set_order(new_order);
  sidechain_filter->set_fft_order(new_order);
}

void AgcStage::set_core_level(float level) {
  for (AgcCore* core : {band1_core.get(), band1_detector.get(), band2_core.get(), band3_core.get(),
                        prestage_core.get(), bass_core.get(), highs_core.get()}) {
    // Both gain states get the same value, so no difference between them is left over from earlier
    // programme.
    core->slow_gain[0] = core->slow_gain[1] = level;
    core->jump_gain[0] = core->jump_gain[1] = level;
  }
  // The extra gains are plain factors and not hundredths, so neutral is 1 here where a core's is
  // 0.01.
  carried_bass_gain[0] = carried_bass_gain[1] = 1.0f;
  carried_highs_gain[0] = carried_highs_gain[1] = 1.0f;
}

void AgcStage::configure(const BlockInputs& inputs) {
  // Together with the AgBS412 setting this flag switches the cores' mpx_detect. The preamp gain
  // below scales the gate when AgGateBf is set: a gate of 200 with a gain of 2 becomes 400.
  settings->derived.bs412_limiter_on = inputs.bs412_on ? 1 : 0;
  settings->derived.preamp_gain = inputs.preamp_gain;
  bass_highs_ = inputs.bass_highs;
}

void AgcStage::process(const BlockContext& context, StageIo& io) {
  ScratchPool& pool = *context.scratch_pool;
  // run() takes the pair pointer by reference and may release that buffer for another, so
  // *io.pairs must be read only after this call and no earlier copy of the pointer kept.
  float* output = run(context, io.spectrum_scratch, *io.pairs);
  if (io.second_output != nullptr) {
    deinterleave_block(output != nullptr ? output : *io.pairs, io.second_output, io.channels,
                       context.block_length);
    if (output != nullptr) pool.release_ss(output);
  } else if (output != nullptr) {
    // The output takes over the place of the old pair buffer, so exactly one of the two stays
    // claimed.
    pool.release_ss(*io.pairs);
    *io.pairs = output;
  }
  *io.channel_order = 0;
}

float* AgcStage::run(const BlockContext& context, float* spectrum_scratch, float*& current) {
  ScratchPool& pool = *context.scratch_pool;
  const int n = context.block_length;
  // Claimed before anything is changed, so that a failure here leaves the pair buffer as it came.
  float* output = pool.claim_ss("incoming_dualband_out");
  if (output == nullptr) return nullptr;

  if (bass_highs_) {
    // Without a buffer for it the pre-stage is left out of this block.
    float* combined = pool.claim_ss("incoming_dualband_combined");
    // The result needs a buffer of its own, because the pre-stage still reads the signal while it
    // writes. On success the old pair buffer is released and replaced; on failure the new one is
    // released and the block goes on with its input.
    if (combined != nullptr && run_bass_highs(context, spectrum_scratch, current, current, combined)) {
      pool.release_ss(current);
      current = combined;
    } else if (combined != nullptr) {
      pool.release_ss(combined);
    }
  }

  const bool matrix = settings->AgMatrix != 0;
  if (matrix) {
    for (int i = 0; i < 2 * n; i += 2) {
      const float l = current[i];
      const float r = current[i + 1];
      // Mid and side are half the sum and half the difference, so adding and subtracting them
      // restores the channels without a scale: 1000 and 600 become 800 and 200, and 800 + 200 and
      // 800 - 200 give them back.
      current[i] = (l + r) * 0.5f;
      current[i + 1] = (l - r) * 0.5f;
    }
  }
  const bool ran = run_bands(context, spectrum_scratch, current, current, output);
  // The pair buffer is converted back even when the bands did not run, since it is then what the
  // chain goes on with. The side gain AgMatSte touches only the output.
  if (matrix) {
    const float side = settings->AgMatSte;
    for (int i = 0; i < 2 * n; i += 2) {
      const float m = current[i];
      const float s = current[i + 1];
      current[i] = m + s;
      current[i + 1] = m - s;
      if (ran) {
        const float a = output[i];
        const float b = output[i + 1];
        output[i] = a + b * side;
        output[i + 1] = a - b * side;
      }
    }
  }
  if (!ran) {
    pool.release_ss(output);
    return nullptr;
  }
  return output;
}

// Sets what the band cores have in common per block; speeds, peak ratio and speed scale are left
// to the caller. In matrix mode the two channels are mid and side, so they are kept fully separate
// and the stereo link is off.
void AgcStage::set_band_core(AgcCore& core, float gate, float target) const {
  const AgcSettings& s = *settings;
  const bool matrix = s.AgMatrix != 0;
  core.target_level[0] = core.target_level[1] = truncate_level(target);
  core.gate_level = gate;
  core.channel_separation = matrix ? 1.0f : s.AgChSep;
  core.up_push = s.AgUpPush;
  core.gain_in_hundredths = true;
  core.stereo_link = !matrix && s.AgRmPMo != 0.0f;
  core.jump_enabled = true;
  core.jump_threshold = s.AgJmpTr;
  core.jump_width = s.AgJmpSt;
  core.mpx_detect = s.derived.bs412_limiter_on && s.AgBS412;
}

bool AgcStage::run_bands(const BlockContext& context, float* spectrum_scratch, const float* detector,
                         const float* signal, float* destination) {
  const AgcSettings& s = *settings;
  ScratchPool& pool = *context.scratch_pool;
  const int n = context.block_length;

  // 1. Geometry.
  if (context.block_order != order) change_order(context.block_order);
  // The rate is passed on for every block, because it can change while the order, which alone
  // triggers change_order(), stays the same.
  rate = context.rate;
  for (FftFilter* filter : {band2_detector_filter.get(), band12_split.get(), band3_detector_filter.get(),
                            band23_split.get()}) {
    filter->rate = rate;
  }
  sidechain_filter->rate = rate;
  // Cleared before the first claim, so a run that returns false leaves 0 here and not an earlier
  // block's gains.
  max_band_gain[0] = max_band_gain[1] = 0.0f;

  // 2. Gate.
  const float gate = s.AgGateBf ? s.AgGate * s.derived.preamp_gain : s.AgGate;

  // 3. What every band core shares.
  for (AgcCore* core : {band1_core.get(), band1_detector.get(), band2_core.get(), band3_core.get()}) {
    core->improved_release = s.AgImpRel != 0;
    core->segment_length = s.AgBLat;
    core->matrix_mode = s.AgMatrix != 0;
    core->matrix_mix = s.AgMatStM;
    core->matrix_use_max = s.AgMatSMx;
  }

  // 4. Side chain.
  float* head = pool.claim_ss("incoming_rms_head");
  if (head == nullptr) return false;
  sidechain_filter->presence_weighting = s.Ag1770Hd;
  sidechain_filter->bass_weighting = s.Ag1770Bs;
  sidechain_filter->peak_reduction = s.AgLoudVo;
  sidechain_filter->process(spectrum_scratch, detector, head);

  // 5. Band 1.
  const float band1_target = s.AgTarget * kBandTargetFactor;
  // Both cores get identical settings, so the detector's measurement with the lock stands for what
  // band1_core would do without a boost.
  for (AgcCore* core : {band1_core.get(), band1_detector.get()}) {
    set_band_core(*core, gate, band1_target);
    core->up_speed = s.AgUp_B[1];
    core->down_speed = s.AgDn_B[1];
    core->peak_ratio[0] = core->peak_ratio[1] = s.AgRmPA1;
    core->speed_scale = 1.0f;
  }

  // 6. One band.
  if (s.AgBands == 1) {
    // The cores keep their switches between blocks, so a boost or ceiling left on by an earlier
    // block with the lock has to be turned off.
    band1_core->boost_enabled = false;
    band1_core->ceiling_enabled = false;
    band1_detector->boost_enabled = false;
    band1_detector->ceiling_enabled = false;
    band1_core->run(context, spectrum_scratch, head, signal, destination, n);
    max_band_gain[0] = band1_core->max_applied_gain[0];
    max_band_gain[1] = band1_core->max_applied_gain[1];
    pool.release_ss(head);
    return true;
  }

  // 7. Two or three bands.
  const bool three = s.AgBands >= 3;
  // With the lock, band 1 uses two cores: the detector measures freely for band 2 to follow, and
  // band1_core later applies the boosted gain. Band 2 thus never takes its references from a boost
  // it caused itself.
  const bool lock = s.AgBasLcS > 0.0f;
  AgcCore& leader = lock ? *band1_detector : *band1_core;

  float* highs = pool.claim_ss("dualband_highs_result");
  // The second claim is tried only after the first succeeded, and the branch below releases just
  // what was obtained.
  float* very_highs = highs != nullptr ? pool.claim_ss("veryhighs_result") : nullptr;
  if (highs == nullptr || very_highs == nullptr) {
    if (very_highs != nullptr) pool.release_ss(very_highs);
    if (highs != nullptr) pool.release_ss(highs);
    pool.release_ss(head);
    return false;
  }
  // The filtered copy goes to its own buffer because band 3's filter and band 1's cores still need
  // the full side-chain signal in head.
  band2_detector_filter->process(spectrum_scratch, head, highs, nullptr, n, FftFilter::none, FftFilter::high_band,
                                 FftFilter::no_output);
  if (three) {
    band3_detector_filter->process(spectrum_scratch, head, very_highs, nullptr, n, FftFilter::none,
                                   FftFilter::high_band, FftFilter::no_output);
  }

  // Band 2 follows the leader: it reads the leader's gate factor of its previous run.
  AgcCore& band2 = *band2_core;
  const float highs_share = s.AgRelHi;
  // The core's own gate level is handed back, so it stays as it is. The share scales the target:
  // with AgTarget 10000 band 1 aims at 12000, and a share of 0.5 gives band 2 6000.
  set_band_core(band2, band2.gate_level, band1_target * highs_share);
  // Dividing by the share cancels its effect on the target, so ratio times target stays AgRmPA2
  // times band 1's target.
  band2.peak_ratio[0] = band2.peak_ratio[1] = s.AgRmPA2 / highs_share;
  band2.up_speed = s.AgUp_B[1];
  band2.down_speed = s.AgDn_B[1];
  band2.speed_scale = leader.gate_factor;

  // Band 1, first pass.
  if (lock) {
    band1_detector->run(context, spectrum_scratch, head, nullptr, nullptr, n);
  } else {
    band1_core->boost_enabled = false;
    band1_core->ceiling_enabled = false;
    band1_core->run(context, spectrum_scratch, head, signal, destination, n);
  }

  // Band 2, floored by the leader and raised above it within AgRelMHi (a
  // ratio: below 0 the ceilings change sign and overflow).
  const float highs_ceiling = std::max(0.0f, s.AgRelMHi);
  band2.floor_enabled = true;
  band2.ceiling_enabled = true;
  // The leader's rows are those of the run just above, so these copies must stay between that run
  // and band 2's.
  copy_rows(band2.floor_slow_gain, leader.segment_slow_gain, 1.0f);
  copy_rows(band2.floor_jump_gain, leader.segment_jump_gain, 1.0f);
  copy_rows(band2.boost_reference, leader.segment_output_gain, 1.0f);
  copy_rows(band2.ceiling_slow_gain, leader.segment_slow_peak, highs_ceiling);
  copy_rows(band2.ceiling_jump_gain, leader.segment_jump_peak, highs_ceiling);
  // The highs buffer goes in as detector signal and comes out as band 2's output: the whole input
  // with band 2's gain, not yet cut to its range.
  band2.run(context, spectrum_scratch, highs, signal, highs, n);

  // Band 1, second pass with the lock: boosted towards band 2, capped by its peaks.
  if (lock) {
    AgcCore& band1 = *band1_core;
    band1.boost_range = highs_ceiling;
    band1.boost_enabled = true;
    copy_rows(band1.boost_reference, band2.segment_output_gain, 1.0f);
    copy_rows(band1.ceiling_slow_gain, band2.segment_slow_peak, 1.0f);
    copy_rows(band1.ceiling_jump_gain, band2.segment_jump_peak, 1.0f);
    // The setting counts from 0 and the core's amount from 1, so 0.5 becomes 1.5.
    band1.boost_amount = s.AgBasLcS + 1.0f;
    band1.ceiling_enabled = true;
    band1.run(context, spectrum_scratch, head, signal, destination, n);
  }

  // Band 3, linked to band 2's chunk targets and capped by its peaks.
  if (three) {
    AgcCore& band3 = *band3_core;
    const float very_highs_share = s.AgReVHi;
    set_band_core(band3, band3.gate_level, band1_target * very_highs_share);
    band3.peak_ratio[0] = band3.peak_ratio[1] = s.AgRmPA2 / very_highs_share;
    band3.up_speed = s.AgUp_B[2];
    band3.down_speed = s.AgDn_B[2];
    band3.link_enabled = true;
    for (int row = 0; row < AgcCore::kMaxSegments; ++row) {
      // These are pointers into band 2's own results, not copies, so band 2 must not run again
      // until band 3 is done.
      band3.link_targets[row] = &band2.segment_chunk_targets[row][0][0];
    }
    copy_rows(band3.link_block_gain, band2.segment_block_gain, 1.0f);
    copy_rows(band3.ceiling_slow_gain, band2.segment_slow_peak, 1.0f);
    copy_rows(band3.ceiling_jump_gain, band2.segment_jump_peak, 1.0f);
    band3.floor_enabled = false;
    band3.ceiling_enabled = true;
    band3.run(context, spectrum_scratch, very_highs, signal, very_highs, n);
  }

  // Recombination through complementary splits.
  band12_split->process(spectrum_scratch, highs, nullptr, nullptr, n, FftFilter::high_band, FftFilter::no_output,
                        FftFilter::no_output);
  // The same filter keeps the low side here and the high side above, so the two parts fit together
  // across the transition.
  band12_split->process(spectrum_scratch, destination, nullptr, nullptr, n, FftFilter::low_band,
                        FftFilter::no_output, FftFilter::no_output);
  if (three) {
    band23_split->process(spectrum_scratch, very_highs, nullptr, nullptr, n, FftFilter::high_band,
                          FftFilter::no_output, FftFilter::no_output);
    // The highs are cut a second time, which leaves the middle range. The very highs skip the
    // lower split, as it ends at 400 Hz, well below their 1000 Hz start. At 700 Hz only band 2
    // contributes to the sum, at 8000 Hz only band 3.
    band23_split->process(spectrum_scratch, highs, nullptr, nullptr, n, FftFilter::low_band, FftFilter::no_output,
                          FftFilter::no_output);
    for (int i = 0; i < 2 * n; ++i) destination[i] += highs[i] + very_highs[i];
  } else {
    for (int i = 0; i < 2 * n; ++i) destination[i] += highs[i];
  }

  for (int c = 0; c < 2; ++c) {
    float largest = std::max(band1_core->max_applied_gain[c], band2.max_applied_gain[c]);
    if (three) largest = std::max(largest, band3_core->max_applied_gain[c]);
    max_band_gain[c] = largest;
  }

  pool.release_ss(very_highs);
  pool.release_ss(highs);
  pool.release_ss(head);
  return true;
}

}  // namespace orvalis
