#include "stages/fm_hiss_filter.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "records/shared_field.h"
#include "core/block_context.h"
#include "core/setting_bounds.h"
#include "core/fft_plan_table.h"
#include "core/packed_pair_inverse.h"
#include "core/pair_packing.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"

namespace orvalis {

namespace {

// Buffer sizes, in floats.
constexpr std::size_t kInputFloats = 2048;
constexpr std::size_t kRingFloats = 2048;
constexpr std::size_t kSpareFloats = 4096;
constexpr std::size_t kFadeFloats = 512;
constexpr std::size_t kSpectrumFloats = 4096;
constexpr std::size_t kCarriedHopFloats = 1024;
constexpr std::size_t kOverlapCarryFloats = 2048;
constexpr std::size_t kOrderedFloats = 4096;
constexpr std::size_t kHistoryFloats = 1024;
// Work arrays: per-bin arrays need N/2 <= 512 floats, the history copy and the
// sort scratch up to 1023.
constexpr std::size_t kBinWorkFloats = 512;
constexpr std::size_t kHistoryWorkFloats = 1024;

constexpr std::size_t kStorageFloats = kInputFloats + kRingFloats + kSpareFloats + kFadeFloats + kSpectrumFloats +
                                       kCarriedHopFloats + kOverlapCarryFloats + 2 * kOrderedFloats +
                                       kHistoryFloats + 3 * kBinWorkFloats + 2 * kHistoryWorkFloats;

// Hands out consecutive pieces of one 64-byte aligned block. Every size above is
// a multiple of 16 floats, so every piece stays 64-byte aligned.
class Carver {
 public:
  explicit Carver(float* base) : base_(base) {}
  float* take(std::size_t floats) {
    assert(floats % 16 == 0);
    float* piece = base_ + used_;
    used_ += floats;
    assert(used_ <= kStorageFloats);
    return piece;
  }

 private:
  float* base_;
  std::size_t used_ = 0;
};

constexpr float kTiny = 1e-7f;
constexpr float kSilentBin = 1e-12f;

inline float magnitude(float re, float im) { return std::sqrt(re * re + im * im); }

void merge_sort_range(float* values, float* scratch, int first, int last) {
  if (first >= last) return;
  const int split = (first + last) / 2;
  merge_sort_range(values, scratch, first, split);
  merge_sort_range(values, scratch, split + 1, last);
  int left = first;
  int right = split + 1;
  int out = first;
  while (left <= split && right <= last) {
    // Left first while not greater: equal values keep their order.
    if (values[left] <= values[right]) {
      scratch[out++] = values[left++];
    } else {
      scratch[out++] = values[right++];
    }
  }
  while (left <= split) scratch[out++] = values[left++];
  while (right <= last) scratch[out++] = values[right++];
  std::memcpy(values + first, scratch + first, static_cast<std::size_t>(last - first + 1) * sizeof(float));
}

}  // namespace

void merge_sort_floats(float* values, float* scratch, int count) {
  if (count < 2) return;
  merge_sort_range(values, scratch, 0, count - 1);
}

float value_at_rank(float* values, const float* original, float* scratch, int count, int rank) {
  for (int i = 0; i < count; ++i) {
    if (std::isnan(original[i])) {
      merge_sort_floats(values, scratch, count);
      return values[rank];
    }
  }
  std::nth_element(values, values + rank, values + count);
  const float selected = values[rank];
  if (selected != 0.0f) return selected;  // every equal value has the same bits
  // A zero: the stable sort puts the zeros after the negatives, in first order.
  int below = 0;
  for (int i = 0; i < count; ++i) below += original[i] < 0.0f ? 1 : 0;
  int zeros_to_skip = rank - below;
  for (int i = 0; i < count; ++i) {
    if (original[i] == 0.0f && zeros_to_skip-- == 0) return original[i];
  }
  return selected;  // not reached: the selected zero is among the originals
}

FmHissFilter::FmHissFilter(float* work_area, void* fft_work_buffer, float* difference_buffer_given,
                           const FmHissSettings* settings_record)
    : settings(settings_record),
      difference_buffer(difference_buffer_given),
      storage_(make_aligned_array<float>(kStorageFloats)) {
  attach_buffers(work_area, fft_work_buffer);
  overlap_shift = 0;
  short_history = 0;
  long_fades = 0;
  frame_tail = nullptr;  // the base must not build its raised-cosine fade over our ramp

  Carver carve(storage_.get());
  input = carve.take(kInputFloats);
  ring = carve.take(kRingFloats);
  spare = carve.take(kSpareFloats);
  fade = carve.take(kFadeFloats);
  spectrum = carve.take(kSpectrumFloats);
  carried_hop = carve.take(kCarriedHopFloats);
  overlap_carry = carve.take(kOverlapCarryFloats);
  ordered_estimate = carve.take(kOrderedFloats);
  ordered_weighted = carve.take(kOrderedFloats);
  level_history = carve.take(kHistoryFloats);
  average_ = carve.take(kBinWorkFloats);
  incoherent_ = carve.take(kBinWorkFloats);
  weighted_ = carve.take(kBinWorkFloats);
  history_copy_ = carve.take(kHistoryWorkFloats);
  sort_scratch_ = carve.take(kHistoryWorkFloats);

  reset_state(BufferState::fresh);
}

void FmHissFilter::reset() { reset_state(BufferState::used); }

void FmHissFilter::reset_state(BufferState buffers) {
  BlockStage::reset();
  // Every ring, carry and history lives in the one storage block, zero when
  // allocated; the fade ramp is rebuilt by change_order().
  clear_buffer(storage_.get(), kStorageFloats, buffers);
  buffers_cleared = 0;
  mean_left = 0.0f;
  mean_right = 0.0f;
  removed_magnitude = 0.0f;
  input_magnitude = 0.0f;
  incoherence = 0.0f;
  lower_flag(updated);
  change_order(kStreamOrder);
}

void FmHissFilter::change_order(int new_order) {
  // Overlap shift 0 and no short history: hop N/2, history 2N, feed N floats,
  // ring N + 2, middle 0, reading from N + 1 until the first frame.
  BlockStage::set_order(new_order);

  history_armed = 1;
  armed_frames = 0;
  event_window = 0;
  floor_hold = 0;
  smoothed_level = 0.0f;
  std::memset(level_history, 0, kHistoryFloats * sizeof(float));
  std::memset(ordered_weighted, 0, kOrderedFloats * sizeof(float));

  if (size <= kMaxFrameSize) {
    // Linear ramp: 0 over the first twelfth of the hop, 1 from eleven twelfths on.
    const float hop = static_cast<float>(size / 2);
    for (int i = 0; i < size / 2; ++i) {
      fade[i] = std::clamp(1.2f * static_cast<float>(i) / hop - 0.1f, 0.0f, 1.0f);
    }
  }
}

void FmHissFilter::feed_pairs() { process_frame(); }

void FmHissFilter::process_frame() {
  forward_frame(carried_hop, spectrum);
  reduce_frame(spectrum);
  inverse_overlap_add(spectrum, overlap_carry, 0, 0);
}

void FmHissFilter::forward_frame(float* carried, float* packed_spectrum) {
  // With an overlap of N/2 the base's frame is exactly ours: carried hop faded in,
  // the pending hop faded out, means removed over the whole frame.
  push_interleaved_frame(carried, packed_spectrum, 0);
}

void FmHissFilter::process(const BlockContext& context, float* spectrum_scratch, int, float** block,
                           bool difference) {
  rate = context.rate;
  const int block_order = context.block_order;

  if (block_order < kStreamOrder) {
    if (block_order != order) change_order(block_order);
    analyse_frame(spectrum_scratch, *block, std::min(context.block_length, size), difference);
    return;
  }

  if (order != kStreamOrder) change_order(kStreamOrder);
  ScratchPool* pool = context.scratch_pool;
  float* result = pool->claim_ss("in_between_result");
  if (result == nullptr) return;  // the pool has reported it; the block passes unchanged

  float* source = *block;
  const float* un_window = context.window_masks->soft_inverse_pairs;
  const float* re_window = context.window_masks->soft_window_pairs;
  const int block_floats = 2 << block_order;
  const int mask = block_floats - 1;
  const int latency = history;  // 2N floats

  // The whole block, then its first `latency` floats again: the values read out
  // during the last `latency` iterations replace those of the first, so every
  // position j receives the stream value of position j.
  for (int n = 0; n < block_floats + latency; ++n) {
    const int in_index = n & mask;
    const float y = drive_frame_sample(source[in_index] * un_window[in_index], true);
    const int out_index = (n - latency) & mask;
    result[out_index] = y * re_window[out_index];
  }

  if (difference) {
    for (int i = 0; i < block_floats; ++i) source[i] -= result[i];
    pool->release_ss(result);
  } else {
    pool->release_ss(source);
    *block = result;
  }
}

void FmHissFilter::analyse_frame(float* spectrum_scratch, float* block, int pairs, bool difference) {
  const int n = size;
  split_pairs(block, spectrum_left, spectrum_right, n);
  const FftPlan* plan = plan_for_order(order);
  fft_forward_in_place(spectrum_left, plan, fft_work);
  fft_forward_in_place(spectrum_right, plan, fft_work);
  pack_bins(spectrum_left, spectrum_right, spectrum_scratch, n / 2 + 1);

  reduce_frame(spectrum_scratch);

  inverse_packed_pair(spectrum_scratch, n / 2 + 1, spectrum_left, spectrum_right, plan, fft_work);
  if (!difference) {
    join_pairs(spectrum_left, spectrum_right, block, n);
    return;
  }
  join_pairs(spectrum_left, spectrum_right, difference_buffer, n);
  for (int i = 0; i < 2 * pairs; ++i) block[i] -= difference_buffer[i];
}

void FmHissFilter::reduce_frame(float* packed) {
  const int bins = size / 2;
  const int hop = frame_overlap;
  const float median_position = settings->FmHiMed;
  // The multiplier, the strength and the history lie within their controls'
  // ranges, as the settings hold keeps them: a long history with a hugely
  // negative multiplier drove nearly every word to full scale, a negative
  // strength added the estimate instead of removing it, and far past its end
  // the subtraction took the channels into anti-phase near full scale.
  const float median_multiplier = settings->FmHiMMul;
  const float strength = settings->FmHiRed * 0.01f;
  const float history_seconds = settings->FmHiHist;
  const float history_median = settings->FmHiHiMe;

  // Per-bin estimates: A the mean channel magnitude, B the incoherent part of the
  // smaller channel, C the same weighted towards clearly incoherent bins.
  for (int k = 0; k < bins; ++k) {
    const float* bin = packed + 4 * k;
    const float left = magnitude(bin[0], bin[1]);
    const float right = magnitude(bin[2], bin[3]);
    const float mid = magnitude(0.5f * (bin[0] + bin[2]), 0.5f * (bin[1] + bin[3]));
    const float average = 0.5f * (left + right);
    const float smaller = std::min(left, right);
    const float c = (average - mid + kTiny) / (smaller + kTiny);
    average_[k] = average;
    incoherent_[k] = smaller * c;
    weighted_[k] = smaller * std::min(2.0f * c * c * c, 1.0f);
  }

  // Frame level: a position in the ordered estimates.
  std::memcpy(ordered_estimate, incoherent_, static_cast<std::size_t>(bins) * sizeof(float));
  std::memcpy(ordered_weighted, weighted_, static_cast<std::size_t>(bins) * sizeof(float));
  const float position = static_cast<float>(bins) * (0.99999f - 0.00999f * median_position);
  // Settings outside 0 .. 100 % must not index outside the bins.
  const int p = clamped_int(position, 0, bins - 1);
  // One rank of each is read, so a selection does the work of the sort.
  const float q1 = value_at_rank(ordered_estimate, incoherent_, sort_scratch_, bins, p) * median_multiplier;
  float q2 = value_at_rank(ordered_weighted, weighted_, sort_scratch_, bins, p) * median_multiplier;

  // History of frame levels over `history_seconds`.
  const float frames_in_history = history_seconds * rate / static_cast<float>(size - hop);
  const int history_frames = frames_in_history >= 1.0f ? clamped_int(frames_in_history, 0, kMaxHistoryFrames) : 0;
  float threshold;
  if (history_frames <= 0) {
    threshold = std::min(q1, static_cast<float>(size - hop));
  } else {
    const int l = history_frames;
    std::memmove(level_history + 1, level_history, static_cast<std::size_t>(l) * sizeof(float));
    level_history[0] = q1;
    std::memcpy(history_copy_, level_history, static_cast<std::size_t>(l) * sizeof(float));
    const float history_position = static_cast<float>(l) * 0.00999f * history_median;
    const int h = clamped_int(history_position, 0, l - 1);
    const float history_level = value_at_rank(history_copy_, level_history, sort_scratch_, l, h) * 1.5f;
    threshold = std::min(q1, history_level);

    const float smoothing = history_seconds > 0.0f ? std::min(0.025f / history_seconds, 1.0f) : 1.0f;
    smoothed_level = smoothing * threshold + (1.0f - smoothing) * smoothed_level;

    // Spread: how far the recent levels rise above the smoothed level. A
    // fluctuating history (programme, not steady hiss) switches the threshold off.
    float sum = 0.0f;
    for (int i = 0; i < l; ++i) sum += level_history[i];
    const float mean = sum / static_cast<float>(l);
    float excess = 0.0f;
    for (int i = 0; i < l; ++i) {
      const float above = std::max(level_history[i] - smoothed_level, 0.0f);
      excess += above * above;
    }
    const float spread = excess / (mean + kTiny) / (sum + kTiny) * 0.33333334f;
    const float lower = 0.01f * history_median;
    const float upper = 0.02f * history_median;
    if (spread <= lower) {
      // threshold stays
    } else if (spread >= upper || upper == 0.0f) {
      threshold = 0.0f;
    } else {
      threshold = threshold * (upper - spread) / (lower + kTiny);
    }
  }

  // Floor rule: an incoherent burst after the armed period holds the weighted
  // floor at 0 for a while.
  const int window_frames = 2 * history_frames;
  if (q2 > 1.5f * threshold) {
    if (event_window > 0) {
      floor_hold = window_frames;
      event_window = window_frames;
    } else {
      history_armed = 1;
    }
  }
  if (history_armed) {
    ++armed_frames;
    if (armed_frames > static_cast<int>(2.5f * static_cast<float>(history_frames))) {
      history_armed = 0;
      armed_frames = 0;
      event_window = window_frames;
    }
  }
  if (floor_hold > 0) {
    --floor_hold;
    q2 = 0.0f;
  }
  if (event_window > 0) --event_window;

  // Subtraction: remove an anti-phase component no larger than the hiss estimate.
  const float limit_ratio = std::max(strength, 1.0f);
  float removed_sum = 0.0f;
  float input_sum = 0.0f;
  float incoherence_sum = 0.0f;
  for (int k = 0; k < bins; ++k) {
    const float average = average_[k];
    if (std::fabs(average) < kSilentBin) continue;
    const float weighted = std::min(weighted_[k], q2);
    const float hiss = std::min(average, strength * std::max(std::min(incoherent_[k], threshold), weighted));
    const float fraction = 1.0f - (average + kTiny - hiss) / (average + kTiny);

    float* bin = packed + 4 * k;
    float dl_re = fraction * bin[0];
    float dl_im = fraction * bin[1];
    float dr_re = fraction * bin[2];
    float dr_im = fraction * bin[3];
    float ml = magnitude(dl_re, dl_im);
    float mr = magnitude(dr_re, dr_im);
    if (ml > limit_ratio * mr) {
      const float scale = limit_ratio * mr / ml;
      dl_re *= scale;
      dl_im *= scale;
      ml = limit_ratio * mr;
    } else if (mr > limit_ratio * ml) {
      const float scale = limit_ratio * ml / mr;
      dr_re *= scale;
      dr_im *= scale;
      mr = limit_ratio * ml;
    }
    if (ml > 0.0f && mr > 0.0f) {
      // Take out the common part: what is left is purely anti-phase (dL = -q dR).
      const float q = ml / mr;
      const float common_re = (dl_re + q * dr_re) / (1.0f + q);
      const float common_im = (dl_im + q * dr_im) / (1.0f + q);
      dl_re -= common_re;
      dl_im -= common_im;
      dr_re -= common_re;
      dr_im -= common_im;
    }

    const float in_left = magnitude(bin[0], bin[1]);
    const float in_right = magnitude(bin[2], bin[3]);
    removed_sum += magnitude(dl_re, dl_im) + magnitude(dr_re, dr_im);
    input_sum += in_left + in_right;
    incoherence_sum += in_left + in_right - magnitude(bin[0] + bin[2], bin[1] + bin[3]);

    bin[0] -= dl_re;
    bin[1] -= dl_im;
    bin[2] -= dr_re;
    bin[3] -= dr_im;
  }

  removed_magnitude = removed_sum;
  input_magnitude = input_sum;
  incoherence = incoherence_sum;
  raise_flag(updated);
}

void FmHissFilter::prepare(const BlockContext& context) {
  rate = context.rate;
  const int wanted = std::min(context.block_order, kStreamOrder);
  if (order != wanted) change_order(wanted);
}

void FmHissFilter::process(const BlockContext& context, StageIo& io) {
  process(context, io.spectrum_scratch, 10, io.pairs, difference_);
  *io.channel_order = 0;
}

}  // namespace orvalis
