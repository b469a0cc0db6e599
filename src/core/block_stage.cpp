#include "core/block_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/fft_plan_table.h"
#include "core/packed_pair_inverse.h"
#include "core/pair_packing.h"

namespace orvalis {

bool stage_tables_stale = false;

namespace {

// Geometry of order 13 with an overlap of N/8; it stands only until the owner's
// first set_order().
constexpr std::int32_t kPresetOrder = 13;
constexpr std::int32_t kPresetSize = 1 << kPresetOrder;
constexpr std::int32_t kPresetFrameOverlap = 1024;
constexpr std::int32_t kPresetFeedSize = 14336;
constexpr std::int32_t kPresetRingCapacity = 14338;
constexpr std::int32_t kPresetMiddle = 12288;
constexpr std::int32_t kPresetHistory = 14272;

// Floats that a short history leaves out of the look-back.
constexpr std::int32_t kShortHistoryCut = 64;

// Frame positions and sizes for overlap (N/2) >> shift; shared by set_geometry
// and set_frame_geometry.
void apply_frame_geometry(BlockStage& stage, int shift, bool short_flag) {
  const std::int32_t n = stage.size;
  stage.frame_overlap = (n >> 1) >> shift;
  stage.history = short_flag ? 2 * n - kShortHistoryCut : 2 * n;
  stage.feed_size = 2 * n - 2 * stage.frame_overlap;
  stage.ring_capacity = stage.feed_size + (short_flag ? 0 : 2);
  stage.middle = 2 * n - 4 * stage.frame_overlap;
  stage.pending = 0;
  stage.ring_write = 0;
  stage.ring_read = short_flag ? 0 : stage.ring_capacity - 1;
  stage.ring_step = 0;
  stage.frame_counter = 0;
  stage.frame_phase = 0;
}

// Raised-cosine fade-in over frame_overlap entries: 0 up to the start, rising to
// 1 across the width, then 1. The fade-out of the same pairs in the previous
// frame is 1 - fade, so the two always add up to 1.
void build_fade_window(BlockStage& stage) {
  const double overlap = stage.frame_overlap;
  const double start = overlap * (stage.long_fades ? 0.25 : 0.1);
  const double width = overlap * (stage.long_fades ? 0.5 : 0.8);
  for (std::int32_t i = 0; i < stage.frame_overlap; ++i) {
    const double t = std::clamp((i - start) / width, 0.0, 1.0);
    stage.fade[i] = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * t));
  }
}

// Copies `count` floats into the ring at ring_write, wrapping at ring_capacity.
void write_ring(BlockStage& stage, const float* source, int count) {
  while (count > 0) {
    const int run = std::min(count, stage.ring_capacity - stage.ring_write);
    std::memcpy(stage.ring + stage.ring_write, source, static_cast<std::size_t>(run) * sizeof(float));
    stage.ring_write += run;
    if (stage.ring_write >= stage.ring_capacity) stage.ring_write = 0;
    source += run;
    count -= run;
  }
}

}  // namespace

BlockStage::BlockStage() {
  buffers_cleared = 0;
  long_fades = 0;
  order = kPresetOrder;
  size = kPresetSize;
  size_mask = kPresetSize - 1;
  half = kPresetSize / 2;
  half_mask = kPresetSize / 2 - 1;
  frame_overlap = kPresetFrameOverlap;
  feed_size = kPresetFeedSize;
  ring_capacity = kPresetRingCapacity;
  middle = kPresetMiddle;
  history = kPresetHistory;
  BlockStage::reset();
  pending = 0;
  ring_write = 0;
  ring_read = ring_capacity - 1;
  ring_step = 0;
  frame_counter = 0;
  frame_phase = 0;
  stage_tables_stale = true;
}

void BlockStage::reset() { frames_running = 0; }

void BlockStage::process_spectral_block(ScratchPool*, float*, float*, float*, const float*, int, int, int, int) {}

void BlockStage::process_frame(ScratchPool*, float*, float*, float*, const float*) {}

void BlockStage::feed_pairs() {
  // feed_size <= ring_capacity, so one pass never overtakes itself.
  write_ring(*this, input, feed_size);
}

void BlockStage::attach_buffers(float* work_area, void* fft_work_buffer) {
  frame = work_area;
  spectrum_left = work_area + kWorkAreaSpectrumLeft;
  spectrum_right = work_area + kWorkAreaSpectrumRight;
  fft_work = fft_work_buffer;
}

void BlockStage::set_order(int new_order) {
  order = new_order;
  size = 1 << new_order;
  size_mask = size - 1;
  half = size / 2;
  half_mask = half - 1;
  set_geometry(overlap_shift, short_history != 0);
}

void BlockStage::set_geometry(int shift, bool short_flag) {
  short_history = short_flag ? 1 : 0;
  apply_frame_geometry(*this, shift, short_flag);
  if (frame_tail && fade) build_fade_window(*this);
}

void BlockStage::set_frame_geometry(int shift) { apply_frame_geometry(*this, shift, false); }

// The decimation shift is always 0 in this system; the transform runs at `order`.
void BlockStage::push_interleaved_frame(float* tail, float* spectrum, int) {
  const std::int32_t n = size;
  const std::int32_t overlap = frame_overlap;
  const std::int32_t unfaded = n - 2 * overlap;  // input pairs in the frame's plain middle
  const float* faded_out = input + 2 * unfaded;  // the input's last `overlap` pairs

  // Mean over the frame's N pairs: the tail and all N - L pending input pairs.
  // Summed in double so that long frames keep the mean exact to float precision.
  double sum_left = 0.0;
  double sum_right = 0.0;
  for (std::int32_t i = 0; i < overlap; ++i) {
    sum_left += tail[2 * i];
    sum_right += tail[2 * i + 1];
  }
  for (std::int32_t i = 0; i < n - overlap; ++i) {
    sum_left += input[2 * i];
    sum_right += input[2 * i + 1];
  }
  const float m_left = static_cast<float>(sum_left / n);
  const float m_right = static_cast<float>(sum_right / n);
  mean_left = m_left;
  mean_right = m_right;

  for (std::int32_t g = 0; g < overlap; ++g) {
    const float fade_in = fade[g];
    const float fade_out = 1.0f - fade_in;
    frame[2 * g] = (tail[2 * g] - m_left) * fade_in;
    frame[2 * g + 1] = (tail[2 * g + 1] - m_right) * fade_in;
    float* end_pair = frame + 2 * (n - overlap + g);
    end_pair[0] = (faded_out[2 * g] - m_left) * fade_out;
    end_pair[1] = (faded_out[2 * g + 1] - m_right) * fade_out;
    // Unweighted, for the next frame's fade-in.
    tail[2 * g] = faded_out[2 * g];
    tail[2 * g + 1] = faded_out[2 * g + 1];
  }
  float* middle_pairs = frame + 2 * overlap;
  for (std::int32_t g = 0; g < unfaded; ++g) {
    middle_pairs[2 * g] = input[2 * g] - m_left;
    middle_pairs[2 * g + 1] = input[2 * g + 1] - m_right;
  }

  split_pairs(frame, spectrum_left, spectrum_right, n);
  const FftPlan* plan = plan_for_order(order);
  fft_forward_in_place(spectrum_left, plan, fft_work);
  fft_forward_in_place(spectrum_right, plan, fft_work);
  // The packed form carries one bin beyond N/2; keep it defined.
  spectrum_left[n + 2] = spectrum_left[n + 3] = 0.0f;
  spectrum_right[n + 2] = spectrum_right[n + 3] = 0.0f;
  pack_bins(spectrum_left, spectrum_right, spectrum, n / 2 + 2);
}

void BlockStage::inverse_overlap_add(const float* spectrum, float* out_tail, int, int) {
  const std::int32_t n = size;
  const std::int32_t overlap = frame_overlap;

  inverse_packed_pair(spectrum, n / 2 + 2, spectrum_left, spectrum_right, plan_for_order(order), fft_work);
  join_pairs(spectrum_left, spectrum_right, frame, n);

  // Short linear ramps at both frame edges, inside the part the fades already
  // silence, so that spectral changes cannot leak a step into the overlap-add.
  const auto ramp_pairs = static_cast<std::int32_t>(overlap * (long_fades ? 0.25 : 0.085));
  for (std::int32_t l = 0; l < ramp_pairs; ++l) {
    const float gain = static_cast<float>(l + 1) / static_cast<float>(ramp_pairs);
    frame[2 * l] *= gain;
    frame[2 * l + 1] *= gain;
    frame[2 * (n - 1 - l)] *= gain;
    frame[2 * (n - 1 - l) + 1] *= gain;
  }

  // The removed mean comes back through the same fades as the signal.
  if (mean_left != 0.0f || mean_right != 0.0f) {
    for (std::int32_t i = 0; i < overlap; ++i) {
      frame[2 * i] += mean_left * fade[i];
      frame[2 * i + 1] += mean_right * fade[i];
      const float fade_out = 1.0f - fade[i];
      float* end_pair = frame + 2 * (n - overlap + i);
      end_pair[0] += mean_left * fade_out;
      end_pair[1] += mean_right * fade_out;
    }
    for (std::int32_t i = overlap; i < n - overlap; ++i) {
      frame[2 * i] += mean_left;
      frame[2 * i + 1] += mean_right;
    }
    mean_left = 0.0f;
    mean_right = 0.0f;
  }

  // One frame step (N - L pairs) into the ring: the faded head completes the
  // previous frame's faded end, the rest is taken as it is.
  for (std::int32_t j = 0; j < 2 * overlap; ++j) {
    ring[ring_write] = out_tail[j] + frame[j];
    if (++ring_write >= ring_capacity) ring_write = 0;
  }
  write_ring(*this, frame + 2 * overlap, 2 * (n - 2 * overlap));
  std::memcpy(out_tail, frame + 2 * (n - overlap), static_cast<std::size_t>(2 * overlap) * sizeof(float));
}

float BlockStage::drive_frame_sample(float value, bool start_up_pass_through) {
  const std::int32_t old_pending = pending;
  input[pending++] = value;

  if (start_up_pass_through && !frames_running) {
    std::int32_t source = old_pending + middle;
    while (source >= feed_size) source -= feed_size;
    ring[ring_write] = input[source];
    if (++ring_write >= ring_capacity) ring_write = 0;
    if (pending >= feed_size) {
      // The first fill only passes through; frames start with the next one.
      pending = 0;
      frames_running = 1;
      ring_step = 1;
    }
  } else if (pending >= feed_size) {
    if (!buffers_cleared) {
      const std::size_t two_n = 2 * static_cast<std::size_t>(size);
      std::memset(input, 0, two_n * sizeof(float));
      std::memset(ring, 0, std::max(two_n, static_cast<std::size_t>(ring_capacity)) * sizeof(float));
      if (spare) std::memset(spare, 0, 2 * two_n * sizeof(float));
      buffers_cleared = 1;
    }
    feed_pairs();
    pending = 0;
    ring_step = 1;
  }

  const float output = ring[ring_read];
  ring_read += ring_step;
  if (ring_read >= ring_capacity) ring_read = 0;
  return output;
}

void interleave_block(const float* planar, float* pairs, int, int count) {
  join_pairs(planar, planar + kPlanarStride, pairs, count);
}

void deinterleave_block(const float* pairs, float* planar, int, int count) {
  split_pairs(pairs, planar, planar + kPlanarStride, count);
}

}  // namespace orvalis
