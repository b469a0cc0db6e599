#include "stages/de_esser.h"

#include <algorithm>
#include <cstdint>

#include "dsp/target_level.h"
#include "core/block_context.h"
#include "core/scratch_pool.h"

namespace orvalis {

DeEsser::DeEsser(float* work_area, void* fft_work_buffer, float* shared_buffer_a,
                 const DeesserLimitSettings* limit_record)
    : limiter(make_aligned_object<AgcCore>(work_area, fft_work_buffer)),
      splitter(make_aligned_object<FftFilter>(work_area, fft_work_buffer, 0, shared_buffer_a, nullptr, false)),
      limit_record(limit_record) {
  // A peak limiter rather than a level controller: the slow gain never falls
  // (down speed 0) and recovers almost at once, chunk levels may reach the limit
  // itself (peak ratio 1), and the lower of the look-ahead gain and the chunk's
  // own gain wins, so the fast per-chunk gain does all the work.
  AgcCore& core = *limiter;
  core.up_speed = 0.99f;
  core.down_speed = 0.0f;
  core.peak_removal[0] = 1.0f;
  core.peak_removal[1] = 1.0f;
  core.peak_threshold = 0.0f;
  core.channel_link = 1.0f;
  core.soft_gain_on = false;
  core.hold_lower_on = true;
  drive = 1.0f;
}

void DeEsser::reset() {
  splitter->reset();
  limiter->forget_signal();
}

void DeEsser::process(const BlockContext& context, float* spectrum_scratch, float** current) {
  const int n = context.block_length;
  FftFilter& split = *splitter;
  split.rate = context.rate;
  if (split.order != context.block_order) split.set_order(context.block_order);

  ScratchPool& pool = *context.scratch_pool;
  float* high = *current;
  float* low = pool.claim_ss("deesser_high");
  // The pool has reported the shortage; this block goes out unlimited rather
  // than not at all.
  if (low == nullptr) return;

  split.settings->lowpass_hz = kSplitHz;
  split.settings->derived.ramp_start_hz = kSplitRampHz;
  // low := the low band of the block, high := block - low band.
  split.process(spectrum_scratch, high, low, nullptr, n, FftFilter::high_band, FftFilter::low_band,
                FftFilter::no_output);

  // The limit's control ends at 1, a level of at most one 16-bit step; below
  // it the limit is held there. A limit below 0 would ask the limiter for a
  // negative gain, which turns the treble into full-scale noise. NaN passes on
  // as no limit at all, as truncate_level() takes it.
  const std::int32_t level = truncate_level(std::max(limit_record->LdHiDees, kLowestTrebleLimit) / drive);
  AgcCore& core = *limiter;
  core.target_level[0] = level;
  core.target_level[1] = level;
  core.run(context, spectrum_scratch, high, high, high, n);

  const int values = 2 * n;
  int i = 0;
  for (; i + 8 <= values; i += 8) {
    for (int j = 0; j < 8; ++j) low[i + j] += high[i + j];
  }
  for (; i < values; ++i) low[i] += high[i];

  pool.release_ss(high);
  *current = low;
}

void DeEsser::process(const BlockContext& context, StageIo& io) {
  process(context, io.spectrum_scratch, io.pairs);
  *io.channel_order = 0;
}

}  // namespace orvalis
