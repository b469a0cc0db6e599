// AgcCore: construction, reset, the block flow and the chunk detector. The gain
// computation of one block or segment lives in agc_core_gain.cpp.
#include "dsp/agc_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "core/assertion_log.h"
#include "core/block_context.h"
#include "core/window_masks.h"

namespace orvalis {

namespace {

// Segmented blocks measure fewer samples per gain pass than the whole block, and
// the windowed block edges weigh on them differently; these factors on the target
// keep the segmented level in line with the unsegmented one.
float segment_level_factor(int count, int segment_length) {
  // Combinations not listed, such as a count of 3000, fall through to 1.0, so their target stays
  // as set. The factor scales the target and not the measured level: 32767 with 4096 pairs in
  // segments of 1024 becomes about 37190.
  if (count == 4096) {
    if (segment_length == 512) return 1.295f;
    if (segment_length == 1024) return 1.135f;
    if (segment_length == 2048) return 1.13f;
  } else if (count == 2048) {
    if (segment_length == 512) return 1.29f;
    if (segment_length == 1024) return 1.19f;
  } else if (count == 1024) {
    if (segment_length == 512) return 1.29f;
  }
  return 1.0f;
}

// Each accepted length is a multiple of 512, so half a segment is a whole number of 256-sample
// chunks and run_segments() starts every segment on a chunk border.
bool is_segment_length(int length) { return length == 512 || length == 1024 || length == 2048; }

// Sum of squares of `floats` interleaved values as eight running sums, one per
// (sample mod 4, channel): channel ch = (s0 + s1) + (s2 + s3). Independent lanes
// let the compiler keep them in vector registers without reordering any sum.
void sum_squares_pairs(const float* __restrict y, int floats, float power[2]) {
  float lanes[8] = {};
  int f = 0;
  for (; f + 8 <= floats; f += 8) {
    for (int l = 0; l < 8; ++l) lanes[l] += y[f + l] * y[f + l];
  }
  // The rest, fewer than eight values, starts again at lane 0. Since f is a multiple of 8 here,
  // the channel order of the lanes still holds: 202 floats leave two, which go to lanes 0 and 1.
  for (int l = 0; f < floats; ++f, ++l) lanes[l] += y[f] * y[f];
  power[0] = (lanes[0] + lanes[2]) + (lanes[4] + lanes[6]);
  power[1] = (lanes[1] + lanes[3]) + (lanes[5] + lanes[7]);
}

// Power of the multiplex signal (mid plus side at -3 dB) of `pairs` pairs, with
// four running sums by sample mod 4.
float sum_mpx_power(const float* __restrict y, int pairs) {
  float lanes[4] = {};
  int s = 0;
  // Worked values: a pair (1, 1) gives mid 1 and side 0, power 1; (1, -1) gives side 0.7071 alone,
  // power 0.5.
  auto term = [y](int i) {
    const float mid = std::abs(y[2 * i] + y[2 * i + 1]) * 0.5f;
    const float side = std::abs(y[2 * i] - y[2 * i + 1]) * 0.5f * 0.70710677f;
    return mid * mid + side * side;
  };
  for (; s + 4 <= pairs; s += 4) {
    for (int l = 0; l < 4; ++l) lanes[l] += term(s + l);
  }
  for (int l = 0; s < pairs; ++s, ++l) lanes[l] += term(s);
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// Half-open ranges: buffers that merely touch do not overlap. std::less orders pointers into
// unrelated arrays, for which the built-in comparison promises no result.
bool ranges_overlap(const float* a, const float* b, int floats) {
  std::less<const float*> before;
  return before(a, b + floats) && before(b, a + floats);
}

}  // namespace

// One allocation holds history, crossfade table and segment source in that order. Each pointer is
// computed from the one before it, so the members must stay declared in this order in the class.
AgcCore::AgcCore(float* work_area, void* fft_work_buffer)
    : table_storage_(make_aligned_array<float>(std::size_t{kHistoryPairs} * 2 + kCrossfadeCapacity +
                                               std::size_t{kMaxSegmentLength} * 2)),
      input_history_(table_storage_.get()),
      crossfade_table_(input_history_ + std::size_t{kHistoryPairs} * 2),
      segment_source_(crossfade_table_ + kCrossfadeCapacity) {
  attach_buffers(work_area, fft_work_buffer);
  std::fill(max_applied_gain, max_applied_gain + 2, 0.0f);
  std::fill(peak_overshoot, peak_overshoot + 2, 0.0f);
  std::fill(&level_ring_[0][0], &level_ring_[0][0] + kLevelRingLength * 2, 0.0f);
  level_ring_position_ = 0;
  std::fill(&level_history_[0][0], &level_history_[0][0] + kLevelHistoryLength * 2, 0.0f);
  // No block has a count of -1, so the first segmented block always computes its normaliser.
  chunk_norm_count_ = -1;
  chunk_norm_overlap_ = -1;
  crossfade_table_length_ = -1;
  reset_state(BufferState::fresh);
}

void AgcCore::reset() { reset_state(BufferState::used); }

void AgcCore::reset_state(BufferState buffers) {
  target_level[0] = target_level[1] = 32767;
  up_speed = 0.00015f;
  down_speed = 0.015f;
  peak_ratio[0] = peak_ratio[1] = 2.0f;
  channel_separation = 1.0f;
  gate_level = 0.0f;
  speed_scale = 1.0f;
  gain_in_hundredths = false;
  soft_target = true;
  chunk_limit = false;
  up_push = 0.0f;
  improved_release = false;
  rise_limit = false;
  stereo_link = false;
  // Larger than the greatest count, so a block runs unsegmented until the owner picks a shorter
  // length.
  segment_length = 16384;
  matrix_mode = false;
  matrix_mix = 0.1f;
  matrix_use_max = 1.0f;
  mpx_detect = false;
  mpx_detect_half = false;
  link_enabled = false;
  link_factor = 1.0f;
  std::fill(link_targets, link_targets + kMaxSegments, nullptr);
  floor_enabled = false;
  ceiling_enabled = false;
  boost_enabled = false;
  boost_amount = 100.0f;
  boost_range = 0.0f;
  jump_enabled = false;
  jump_threshold = 1.75f;
  jump_width = 0.75f;
  // Besides the floor, ceiling and boost inputs, this clears four of the published rows (slow and
  // jump gains and their peaks). The chunk targets, block gains and output gains with their peaks
  // keep their contents.
  for (float (*row)[2] : {floor_slow_gain, floor_jump_gain, ceiling_slow_gain, ceiling_jump_gain, boost_reference,
                          segment_slow_gain, segment_jump_gain, segment_slow_peak, segment_jump_peak}) {
    std::fill(&row[0][0], &row[0][0] + kMaxSegments * 2, 0.0f);
  }
  restart_gains(buffers);
}

void AgcCore::restart_gains(BufferState history) {
  for (int ch = 0; ch < 2; ++ch) {
    slow_gain[ch] = jump_gain[ch] = output_gain[ch] = 1.0f;
    up_ramp_[ch] = jump_up_ramp_[ch] = 1.0f;
    jump_mix_[ch] = rise_limited_gain_[ch] = 1.0f;
    min_gain_ratio[ch] = 1.0f;
    attack_boost_[ch] = jump_attack_boost_[ch] = 2.0f;
    jump_watch_[ch] = 0;
    jump_memory_[ch] = 0.0f;
    min_chunk_gain[ch] = 0.0f;
    // The minimum is set to 0 above, and folding positive gains into it would leave it there; the
    // flag makes the next call overwrite it instead.
    restart_chunk_meter[ch] = 1;
  }
  gate_factor = 1.0f;
  restart_ratio_meter = 1;
  restart_peak_meter = 1;
  // Without this, the head of the next overlapping block would be cross-faded with the tail of a
  // signal from before the restart.
  clear_buffer(input_history_, std::size_t{kHistoryPairs} * 2, history);
}

void AgcCore::forget_signal() {
  restart_gains();
  std::fill(max_applied_gain, max_applied_gain + 2, 0.0f);
  std::fill(peak_overshoot, peak_overshoot + 2, 0.0f);
  // Only a cleared view for readers: process() derives the scaled target again before it computes
  // any gain.
  std::fill(scaled_target, scaled_target + 2, 0.0f);
  for (float (*table)[2] : {chunk_power_, segment_power_, peak_rise_share_, chunk_step_}) {
    std::fill(&table[0][0], &table[0][0] + kMaxChunks * 2, 0.0f);
  }
  std::fill(&level_ring_[0][0], &level_ring_[0][0] + kLevelRingLength * 2, 0.0f);
  level_ring_position_ = 0;
  std::fill(&level_history_[0][0], &level_history_[0][0] + kLevelHistoryLength * 2, 0.0f);
  std::fill(&segment_chunk_targets[0][0][0], &segment_chunk_targets[0][0][0] + kMaxSegments * kMaxChunks * 2, 0.0f);
  for (float (*row)[2] : {segment_block_gain, segment_output_gain, segment_output_peak, segment_slow_gain,
                          segment_jump_gain, segment_slow_peak, segment_jump_peak}) {
    std::fill(&row[0][0], &row[0][0] + kMaxSegments * 2, 0.0f);
  }
  std::fill(segment_source_, segment_source_ + kMaxSegmentLength * 2, 0.0f);
}

void AgcCore::run(const BlockContext& context, float* /*spectrum_scratch*/, const float* detector,
                  const float* source, float* destination, int count) {
  overlap = context.overlap;
  hop = context.hop;
  sample_rate = context.rate;
  rate = context.rate;
  // Without masks the table pointers of the last call stay in place, and process() checks them.
  // The tables are referenced, not copied, so they must outlive every later process() that relies
  // on them.
  if (context.window_masks != nullptr) {
    window_shape = context.window_masks->block_window;
    crossfade_weight = context.window_masks->crossfade;
    detector_weight = context.window_masks->soft_inverse_b;
  }
  process(detector, source, destination, count);
}

void AgcCore::process(const float* detector, const float* source, float* destination, int count) {
  if (count < 1) return;
  if (count > kMaxCount) {
    report_assertion(false, "AgcCore::process: count <= 4096");
    count = kMaxCount;
  }
  // An overlap above the count would make the tail position in the history negative, hence the
  // clamp.
  const int head = std::clamp(overlap, 0, count);
  // With 4096 pairs, a segment length of 1024 segments the block; 700 is shorter too but not an
  // accepted length, so the block runs whole.
  const bool segmented = count > segment_length && is_segment_length(segment_length);
  // Each table is demanded only where it is read: the crossfade for the repeated head, the window
  // shape for the normaliser of a segmented block with overlap. On failure the block returns with
  // destination and gains as they were.
  const bool tables_present = detector != nullptr && detector_weight != nullptr &&
                              (head == 0 || crossfade_weight != nullptr) &&
                              (!segmented || head == 0 || window_shape != nullptr);
  if (!tables_present) {
    report_assertion(false, "AgcCore::process: detector and window tables present");
    return;
  }
  if (source == nullptr) destination = nullptr;  // nothing to apply the gain to: gains only

  gain_scale = gain_in_hundredths ? 100.0f : 1.0f;
  gain_unit = gain_in_hundredths ? 0.01f : 1.0f;
  // A block shorter than 256 pairs forms a single chunk of its own length.
  const int chunk_length = std::min(count, kChunkLength);

  const float level_factor = segmented ? segment_level_factor(count, segment_length) : 1.0f;
  for (int ch = 0; ch < 2; ++ch) {
    scaled_target[ch] = static_cast<float>(target_level[ch]) * gain_unit * level_factor;
  }

  // Overlapping blocks carry fewer new samples per block, so the per-block steps
  // shrink with the overlap; a missing rate counts as 44.1 kHz rather than
  // turning every gain into NaN.
  const float block_rate = sample_rate > 0.0f ? sample_rate : 44100.0f;
  // Half overlap at 44.1 kHz gives 1, and at 48 kHz 0.91875; three quarters overlap at 44.1 kHz
  // gives 0.5, no overlap 2. The whole block's count is used, so all segments share the same
  // speeds.
  const float speed_factor =
      (2.0f - 2.0f * static_cast<float>(head) / static_cast<float>(count)) * 44100.0f / block_rate;
  block_up_speed = up_speed * speed_factor;
  block_down_speed = down_speed * speed_factor;

  // Chunks beyond the block keep this small power instead of one left by an earlier, longer block:
  // 512 pairs measure chunks 0 and 1 and leave 2 to 15 at 1.
  for (auto& power : chunk_power_) power[0] = power[1] = 1.0f;
  // Must come before any gain is applied: detector and destination may be the same buffer, and
  // both the powers and the history need the samples before the gain.
  measure_chunks(detector, count, chunk_length);

  if (!segmented) {
    compute_channel_gain(0, source, destination, count, chunk_power_);
    return;
  }
  run_segments(source, destination, count);
}

void AgcCore::measure_chunks(const float* detector, int count, int chunk_length) {
  const int head = std::clamp(overlap, 0, count);
  const int tail_start = count - head;  // where the previous block's repeated tail sits in the history
  // Rounds up, so 600 pairs make three chunks, the last of 88 pairs. The powers are sums, not
  // means, so a short chunk weighs less.
  const int chunks = (count + chunk_length - 1) / chunk_length;
  float weighted[kChunkLength * 2];

  for (int j = 0; j < chunks; ++j) {
    const int first = j * chunk_length;
    const int end = std::min(first + chunk_length, count);
    const int head_end = std::min(head, end);
    // With a head of 300, chunk 0 is all head, chunk 1 (256 to 511) splits at 300, and in chunk 2
    // head_end lies before `first`, so the head loop is skipped and the body starts at 512.
    const int body_start = std::max(first, head_end);
    int n = 0;

    // Head: the new block's start cross-faded with the previous block's tail, which
    // the history still holds (this block writes the history only at and after
    // `head`, and never ahead of the chunk being measured).
    for (int s = first; s < head_end; ++s, ++n) {
      const float w_new = crossfade_weight[s];
      // The old sample is weighted at the position it had in its own block: with 4096 pairs and a
      // head of 1024, s = 0 pairs weight 0 with weight 3072.
      const float w_old = crossfade_weight[tail_start + s];
      for (int ch = 0; ch < 2; ++ch) {
        weighted[2 * n + ch] = detector[2 * s + ch] * w_new + input_history_[2 * (tail_start + s) + ch] * w_old;
      }
    }
    if (body_start < end) {
      // Stored unweighted, because the next block applies its own fade. The copy must follow the
      // head loop: with 256 pairs and a head of 128, this one chunk reads history pairs 128 to 255
      // and then rewrites the same ones.
      std::memcpy(input_history_ + 2 * body_start, detector + 2 * body_start,
                  sizeof(float) * 2 * static_cast<std::size_t>(end - body_start));
    }
    for (int s = body_start; s < end; ++s, ++n) {
      const float w = detector_weight[s];
      weighted[2 * n] = detector[2 * s] * w;
      weighted[2 * n + 1] = detector[2 * s + 1] * w;
    }

    float power[2];
    if (matrix_mode) {
      sum_squares_pairs(weighted, 2 * n, power);
      // Channel 1 needs the original power of channel 0, which the next line may replace. Powers
      // of 100 and 4 with a mix of 0.1 give channel 0 100, and channel 1 10 when comparing or 14
      // when adding.
      const float p0 = power[0];
      power[0] = std::max(p0, power[1]);
      power[1] = matrix_use_max != 0.0f ? std::max(power[1], p0 * matrix_mix) : power[1] + p0 * matrix_mix;
    } else if (mpx_detect || mpx_detect_half) {
      power[0] = power[1] = sum_mpx_power(weighted, n);
    } else {
      sum_squares_pairs(weighted, 2 * n, power);
    }
    chunk_power_[j][0] = power[0];
    chunk_power_[j][1] = power[1];
  }
}

void AgcCore::update_chunk_norm(int count, int chunk_length) {
  const int head = std::clamp(overlap, 0, count);
  // The cache is keyed on count and overlap alone, so the window tables must be the same whenever
  // these two are.
  if (count == chunk_norm_count_ && head == chunk_norm_overlap_) return;
  const int chunks = (count + chunk_length - 1) / chunk_length;
  for (int j = 0; j < chunks; ++j) {
    const int first = j * chunk_length;
    const int end = std::min(first + chunk_length, count);
    float sum = 0.0f;
    for (int s = first; s < end; ++s) {
      // Only samples after count - head carry the window's fall. Without overlap none qualifies,
      // so window_shape is not read and may be null.
      const float v = s > count - head ? window_shape[s] * detector_weight[s] : 1.0f;
      sum += v * v;
    }
    // Inverse of the mean squared weight: a chunk of 256 ones gives 1, a mean of 0.5 gives 2,
    // which lifts a chunk under the window's fall back to level.
    chunk_norm_[j] = 1.0f / (1.0f / static_cast<float>(chunk_length) * sum);
  }
  chunk_norm_count_ = count;
  chunk_norm_overlap_ = head;
}

void AgcCore::run_segments(const float* source, float* destination, int count) {
  const int chunk_length = kChunkLength;  // count > segment_length >= 512
  update_chunk_norm(count, chunk_length);
  // Whole chunks only; a shorter chunk at the end keeps its power as measured.
  for (int j = 0; j < count / chunk_length; ++j) {
    chunk_power_[j][0] *= chunk_norm_[j];
    chunk_power_[j][1] *= chunk_norm_[j];
  }

  const int length = segment_length;
  const int half = length / 2;
  const int chunks_per_segment = length / chunk_length;
  const int head = std::clamp(overlap, 0, count);
  const bool aliased = destination != nullptr && ranges_overlap(source, destination, 2 * count);
  SavedState saved;
  bool state_saved = false;

  // Neighbouring segments share half their samples: 4096 pairs in lengths of 1024 start at 0, 512
  // and so on to 3072, seven segments. Lengths of 512 give 15, within kMaxSegments.
  for (int start = 0; start <= count - length; start += half) {
    const int segment = start / half;
    const int first_chunk = start / chunk_length;
    for (int ch = 0; ch < 2; ++ch) {
      // Both totals start at 1, so the ratio below stays finite for a silent segment.
      float before = 1.0f;
      for (int k = 0; k < chunks_per_segment; ++k) {
        // Works on a copy, because compute_channel_gain() rewrites the powers it gets and the next
        // segment still needs the second half of these chunks.
        segment_power_[k][ch] = chunk_power_[first_chunk + k][ch];
        before += segment_power_[k][ch];
      }
      // The last chunk of a segment meets the window's fall; keep it from standing
      // far above its neighbour, then restore the segment's total.
      const int last = chunks_per_segment - 1;
      // The cut is at most 29.3 percent. With a neighbour of 20, a last chunk of 100 becomes 70.7;
      // with 90 it becomes 90; with 150 it stays 100.
      segment_power_[last][ch] =
          std::min(segment_power_[last][ch], std::max(0.707f * segment_power_[last][ch], segment_power_[last - 1][ch]));
      float after = 1.0f;
      for (int k = 0; k < chunks_per_segment; ++k) after += segment_power_[k][ch];
      // For powers 20 and 100 this is 121 / 91.7, about 1.32, giving 26.4 and 93.3: the total is
      // kept up to the small offset of 1.
      const float keep_total = before / after;
      for (int k = 0; k < chunks_per_segment; ++k) segment_power_[k][ch] *= keep_total;
    }

    // Segments inside the part that the next block repeats must not advance the
    // running state: the next block will process those samples again.
    if (!state_saved && start > count - head - 128) {
      // Taken once, before the first such segment changes anything. With 4096 pairs, half overlap
      // and lengths of 1024, that is the segment at 2048, where the next block begins.
      save_state(saved);
      state_saved = true;
    }

    const float* segment_source = source != nullptr ? source + 2 * start : nullptr;
    if (aliased) {
      // In place, the first half of this segment was already overwritten by the
      // previous segment; its original samples were kept from that pass.
      if (segment == 0) {
        std::memcpy(segment_source_, source + 2 * start, sizeof(float) * 2 * static_cast<std::size_t>(length));
      } else {
        std::memmove(segment_source_, segment_source_ + 2 * half, sizeof(float) * 2 * static_cast<std::size_t>(half));
        // The previous segment ended at start + half, so these source samples are still original.
        std::memcpy(segment_source_ + 2 * half, source + 2 * (start + half),
                    sizeof(float) * 2 * static_cast<std::size_t>(half));
      }
      segment_source = segment_source_;
    }
    compute_channel_gain(segment, segment_source, destination != nullptr ? destination + 2 * start : nullptr,
                         length, segment_power_);
  }
  // Only the fields of SavedState roll back; the published rows and the meters keep what the
  // repeated segments wrote.
  if (state_saved) restore_state(saved);
}

// Running state added to the core that must not advance twice over repeated samples needs an entry
// in SavedState, here and in restore_state(). Each size is that of the member array, so both
// declarations must keep equal dimensions.
void AgcCore::save_state(SavedState& saved) const {
  std::memcpy(saved.slow_gain, slow_gain, sizeof(slow_gain));
  std::memcpy(saved.jump_gain, jump_gain, sizeof(jump_gain));
  std::memcpy(saved.output_gain, output_gain, sizeof(output_gain));
  std::memcpy(saved.up_ramp, up_ramp_, sizeof(up_ramp_));
  std::memcpy(saved.jump_up_ramp, jump_up_ramp_, sizeof(jump_up_ramp_));
  std::memcpy(saved.attack_boost, attack_boost_, sizeof(attack_boost_));
  std::memcpy(saved.jump_attack_boost, jump_attack_boost_, sizeof(jump_attack_boost_));
  std::memcpy(saved.level_history, level_history_, sizeof(level_history_));
  std::memcpy(saved.jump_watch, jump_watch_, sizeof(jump_watch_));
  std::memcpy(saved.jump_memory, jump_memory_, sizeof(jump_memory_));
  std::memcpy(saved.rise_limited_gain, rise_limited_gain_, sizeof(rise_limited_gain_));
}

void AgcCore::restore_state(const SavedState& saved) {
  // `saved` must have been filled by save_state() first: run_segments() leaves it uninitialised
  // until then and guards this call with its flag.
  std::memcpy(slow_gain, saved.slow_gain, sizeof(slow_gain));
  std::memcpy(jump_gain, saved.jump_gain, sizeof(jump_gain));
  std::memcpy(output_gain, saved.output_gain, sizeof(output_gain));
  std::memcpy(up_ramp_, saved.up_ramp, sizeof(up_ramp_));
  std::memcpy(jump_up_ramp_, saved.jump_up_ramp, sizeof(jump_up_ramp_));
  std::memcpy(attack_boost_, saved.attack_boost, sizeof(attack_boost_));
  std::memcpy(jump_attack_boost_, saved.jump_attack_boost, sizeof(jump_attack_boost_));
  std::memcpy(level_history_, saved.level_history, sizeof(level_history_));
  std::memcpy(jump_watch_, saved.jump_watch, sizeof(jump_watch_));
  std::memcpy(jump_memory_, saved.jump_memory, sizeof(jump_memory_));
  std::memcpy(rise_limited_gain_, saved.rise_limited_gain, sizeof(rise_limited_gain_));
}

}  // namespace orvalis
