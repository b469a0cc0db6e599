/*
 * Runs a stereo block through two identically configured limiters, one steered by the
 * de-emphasised form of the block and one by the block itself. The limited signals never reach the
 * output: only the ratio of their magnitudes is used, as a weight on the difference between the
 * block and its de-emphasised form. set_limit() gives both cores their target and has to run
 * before process(), which fills three borrowed buffers and hands them to mix_limited(). The lowest
 * weight persists across blocks until reset().
 */
#include "stages/preemphasis_limiter_pair.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/target_level.h"
#include "core/block_context.h"
#include "core/scratch_pool.h"
#include "dsp/spectral_curve_filter.h"

namespace orvalis {

namespace {

// Both cores limit rather than level: release and attack at the pace of the
// single-band AGC's speeds, channels measured alone, gains held at 1/100 so that
// the targets count at 1/100 too.
void configure_core(AgcCore& core) {
  core.up_speed = 0.0024291440f;
  core.down_speed = 0.0085880766f;
  core.peak_removal[0] = 1.5f;  // the right channel keeps the reset value 2.0
  core.peak_threshold = 0.0f;
  core.channel_link = 1.0f;
  core.soft_gain_on = false;
  core.small_scale_on = true;
}

}  // namespace

PreemphasisLimiterPair::PreemphasisLimiterPair(float* work_area, void* fft_work_buffer,
                                               const DeesserSlopeSettings* slope_record,
                                               SpectralCurveFilter* final_curve)
    : normal_limiter(make_aligned_object<AgcCore>(work_area, fft_work_buffer)),
      preemp_limiter(make_aligned_object<AgcCore>(work_area, fft_work_buffer)),
      slope_record(slope_record),
      final_curve_(final_curve) {
  attach_buffers(work_area, fft_work_buffer);
  // Both cores get the same settings, and later the same targets, so their outputs differ only
  // through the signal each one measures.
  configure_core(*normal_limiter);
  configure_core(*preemp_limiter);
  lowest_gain = 1.0f;
  frame_counter = 0;
}

void PreemphasisLimiterPair::reset() {
  BlockStage::reset();
  normal_limiter->forget_signal();
  preemp_limiter->forget_signal();
  lowest_gain = 1.0f;
  frame_counter = 0;
}

void PreemphasisLimiterPair::set_limit(float ld_hi_dees, float drive_factor) {
  drive = drive_factor;
  limit = std::max(ld_hi_dees, 1.0f);
  // The floor applies after the division by the drive: limit 20000 with drive 2 gives 10000, while
  // limit 1500 with drive 2 gives 750 and is raised to 1000.
  const std::int32_t level = truncate_level(std::max(limit / drive, kLowestTargetLevel));
  for (AgcCore* core : {normal_limiter.get(), preemp_limiter.get()}) {
    core->target_level[0] = level;
    core->target_level[1] = level;
  }
}

void PreemphasisLimiterPair::process(const BlockContext& context, float* spectrum_scratch, float* current,
                                     SpectralCurveFilter& final_curve) {
  const int n = context.block_length;
  final_curve.rate = context.rate;
  final_curve.set_fft_order(context.block_order);

  ScratchPool& pool = *context.scratch_pool;
  float* incoming_normal = pool.claim_ss("incoming_normal");
  float* limited_normal = pool.claim_ss("limited_normal");
  float* limited_preemp = pool.claim_ss("limited_preemp");
  if (incoming_normal != nullptr && limited_normal != nullptr && limited_preemp != nullptr) {
    // The curve filter must fill incoming_normal first, because the normal limiter measures its
    // level there while taking its audio from `current`. `current` has to stay untouched until
    // both limiters have read it; mix_limited() is the first step to overwrite it.
    final_curve.process(spectrum_scratch, current, incoming_normal, nullptr, n, 0, 2, 1, 0);
    normal_limiter->run(context, spectrum_scratch, incoming_normal, current, limited_normal, n);
    preemp_limiter->run(context, spectrum_scratch, current, current, limited_preemp, n);
    mix_limited(current, incoming_normal, limited_normal, limited_preemp, 2 * n);
  }
  // On a shortage the pool has reported it; the block then passes unlimited
  // rather than not at all.
  if (limited_preemp != nullptr) pool.release_ss(limited_preemp);
  // Each buffer is tested on its own, so a claim that succeeded only in part still returns what it
  // got.
  if (limited_normal != nullptr) pool.release_ss(limited_normal);
  if (incoming_normal != nullptr) pool.release_ss(incoming_normal);
}

void PreemphasisLimiterPair::mix_limited(float* current, const float* incoming_normal, const float* limited_normal,
                                         const float* limited_preemp, int value_count) {
  const float knee = 1.0f - slope_record->LdHiDeSl;  // g0
  float ratio = 1.0f;
  float lowest = lowest_gain;
  // The values are interleaved, so a held ratio passes from a left value to the right one after
  // it, and on to the next pair.
  for (int i = 0; i < value_count; ++i) {
    const float normal_magnitude = std::fabs(limited_normal[i]);
    // Below one 16-bit step the ratio means nothing; hold the last one.
    if (normal_magnitude > 1.0f) ratio = std::fabs(limited_preemp[i]) / normal_magnitude;
    // Above the knee the weight rises twice as fast as the ratio and reaches 1 halfway between
    // knee and 1. With LdHiDeSl 0.25 the knee is 0.75: ratio 0.5 stays 0.5, 0.8 becomes 0.85, and
    // 0.9 would give 1.05 and is capped at 1.
    const float weight = ratio < knee ? ratio : std::min(knee + 2.0f * (ratio - knee), 1.0f);
    current[i] = incoming_normal[i] + (current[i] - incoming_normal[i]) * weight;
    lowest = std::min(lowest, weight);
  }
  lowest_gain = lowest;
}

void PreemphasisLimiterPair::process(const BlockContext& context, StageIo& io) {
  process(context, io.spectrum_scratch, *io.pairs, *final_curve_);
  *io.channel_order = 0;
}

}  // namespace orvalis
