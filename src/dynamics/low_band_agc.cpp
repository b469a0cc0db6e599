#include "dynamics/low_band_agc.h"

#include <cmath>

#include "core/assertion_log.h"
#include "core/block_context.h"
#include "core/scratch_pool.h"
#include "core/setting_bounds.h"
#include "dynamics/agc_stage.h"

namespace orvalis {

namespace {

constexpr float kSplitLowHz = 150.0f;
constexpr float kSplitHighHz = 250.0f;
// The ends of the low-band target's control, as a ratio of the main target;
// the target is held within them. Below 0 the core would aim at a negative
// level and turn the bass into a full-scale square wave.
constexpr float kLowestRelativeTarget = 0.0f;
constexpr float kHighestRelativeTarget = 2.0f;
const LowBandAgcSettings kDefaultLowBandSettings{};

}  // namespace

LowBandAgc::LowBandAgc(float* work_area, void* fft_work_buffer, float* shared_buffer_a,
                       const LowBandAgcSettings* settings_record)
    : settings(settings_record) {
  report_assertion(settings_record != nullptr, "LowBandAgc: settings record given");
  if (settings == nullptr) settings = &kDefaultLowBandSettings;
  low_split = make_aligned_object<FftFilter>(work_area, fft_work_buffer, 0, shared_buffer_a, nullptr, false);
  low_core = make_aligned_object<AgcCore>(work_area, fft_work_buffer);
}

void LowBandAgc::process(const BlockContext& context, StageIo& io) {
  process(context, io.spectrum_scratch, *io.pairs);
  *io.channel_order = 0;
}

void LowBandAgc::process(const BlockContext& context, float* spectrum_scratch, float* pairs) {
  const int n = context.block_length;
  low_split->rate = context.rate;
  if (context.block_order != low_split->order) low_split->set_order(context.block_order);

  float* low = context.scratch_pool->claim_ss("j_agc_low");
  if (low == nullptr) return;

  // The low part out of the block; the block keeps the rest.
  low_split->settings->derived.ramp_start_hz = kSplitLowHz;
  low_split->settings->lowpass_hz = kSplitHighHz;
  low_split->process(spectrum_scratch, pairs, low, nullptr, n, FftFilter::high_band, FftFilter::low_band,
                     FftFilter::no_output);

  AgcCore& core = *low_core;
  core.up_speed = settings->AbUp;
  core.down_speed = settings->AbDn;
  core.peak_ratio[0] = core.peak_ratio[1] = settings->AbRmPA;
  // NaN is taken as the low end.
  const float relative_target =
      held_within(settings->AbRelMax, kLowestRelativeTarget, kHighestRelativeTarget);
  core.target_level[0] = core.target_level[1] = truncate_level(agc_level * relative_target);
  core.channel_separation = agc_separation;
  core.run(context, spectrum_scratch, low, low, low, n);

  for (int i = 0; i < 2 * n; ++i) pairs[i] += low[i];
  context.scratch_pool->release_ss(low);
}

}  // namespace orvalis
