#include "engine/input_framer.h"

#include <algorithm>
#include <cstring>

#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/window_masks.h"
#include "dsp/fft_filter.h"

namespace orvalis {

namespace {

// Cut-off of the decimation low-pass as a fraction of the new Nyquist frequency.
// The steep setting lowers it more for larger blocks, whose finer bins allow it.
float cut_off_factor(bool steep, int block_order) {
  if (!steep) return 0.98f;
  switch (block_order) {
    case 12:
      return 0.952381f;
    case 11:
      return 0.907029f;
    case 10:
      return 0.870748f;
    case 9:
      return 0.816327f;
    default:
      return 0.98f;
  }
}

}  // namespace

InputFramer::InputFramer()
    : ring_a_(make_aligned_array<float>(kRingFloats)),
      ring_b_(make_aligned_array<float>(kRingFloats)),
      work_(make_aligned_array<float>(kRingFloats)),
      decimation_weights_(make_aligned_array<float>(kLongestRing)),
      weights_window_(make_aligned_array<float>(kLongestRing)) {}

void InputFramer::reset() {
  decimation_factor = 1;
  write_position_ = 0;
}

void InputFramer::extract_block(float* planar_destination, FftFilter& scratch_filter, bool read_ring_b) {
  const float* ring = read_ring_b ? ring_b_.get() : ring_a_.get();
  const int length = block_length_;
  const int start = write_position_;
  const int channel_count = std::clamp(channels, 0, kChannels);

  if (decimation_factor != 2 && decimation_factor != 4) {
    const int mask = (length - 1) & (kLongestRing - 1);
    // The oldest sample sits at the write position: the block is the ring's end
    // from there, then its start, each copied as one straight run.
    const int first = start & mask;
    const int wrapped = std::min(length, mask + 1 - first);
    const float* __restrict window = window_;
    for (int c = 0; c < channel_count; ++c) {
      const float* __restrict source = ring + c * kRingStride;
      float* __restrict destination = planar_destination + c * kPlanarStride;
      for (int i = 0; i < wrapped; ++i) destination[i] = source[first + i] * window[i];
      for (int i = wrapped; i < length; ++i) destination[i] = source[i - wrapped] * window[i];
    }
    return;
  }

  const int shift = decimation_factor == 2 ? 1 : 2;
  const float cut_off = cut_off_factor(steep != 0, order);
  // Bins are those of the decimated L-point spectrum; bin L/2 is always cleared.
  const int first_cleared_bin = std::min(static_cast<int>(0.5f * cut_off * static_cast<float>(length)) + 12,
                                         length / 2 - 1);
  BlockStage& scratch = scratch_filter;
  update_decimation_weights(shift);
  for (int c = 0; c < channel_count; ++c) {
    decimate_channel(ring + c * kRingStride, planar_destination + c * kPlanarStride, work_.get() + c * kRingStride,
                     shift, first_cleared_bin, scratch.spectrum_left, scratch.fft_work);
  }
}

void InputFramer::decimate_channel(const float* ring_channel, float* destination, float* work, int shift,
                                   int first_cleared_bin, float* spectrum, void* fft_work_buffer) const {
  const int length = block_length_;
  const int factor = 1 << shift;
  const int long_length = length << shift;
  const int mask = (long_length - 1) & (kLongestRing - 1);
  // 1/D (exact) here and the 1/L of the inverse keep the level of the D x L-point
  // forward transform, which is unscaled.
  const float inverse_factor = 1.0f / static_cast<float>(factor);
  const int start = write_position_;
  const float* weights = decimation_weights_.get();
  for (int j = 0; j < long_length; ++j) work[j] = ring_channel[(start + j) & mask] * weights[j] * inverse_factor;
  fft_forward(work, spectrum, plan_for_order(order + shift), fft_work_buffer);
  // Clear complex bins first_cleared_bin .. L/2: the band above the cut-off and
  // the new Nyquist bin, whose imaginary part the L-point inverse needs at 0.
  std::fill(spectrum + 2 * first_cleared_bin, spectrum + length + 2, 0.0f);
  // The first L/2 + 1 bins (L + 2 floats) are read as the packed L-point spectrum.
  fft_inverse(spectrum, destination, plan_for_order(order), fft_work_buffer);
}

void InputFramer::update_decimation_weights(int shift) {
  const int length = block_length_;
  if (window_ == nullptr) return;
  const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(length);
  if (length == weights_length_ && shift == weights_shift_ && std::memcmp(window_, weights_window_.get(), bytes) == 0) {
    return;
  }
  std::memcpy(weights_window_.get(), window_, bytes);
  weights_length_ = length;
  weights_shift_ = shift;
  const int factor = 1 << shift;
  const float inverse_factor = 1.0f / static_cast<float>(factor);
  // Decimated sample m stands for input sample D x m, so input sample j is weighted
  // by the window at its own position j / D: a cubic (Catmull-Rom) through table
  // values m - 1 .. m + 2, exact at the table positions. Holding one value for D
  // samples would shift the window by (D - 1) / 2D of a decimated sample against the
  // one the output side divides out, and the joined blocks would ripple in level at
  // the hop rate (about -45 dB with short overlaps); a straight line between the
  // values would still leave a ripple of F'' / 12.
  const int last = length - 1;
  float* weights = decimation_weights_.get();
  for (int m = 0; m < length; ++m) {
    const float w0 = window_[std::max(m - 1, 0)];
    const float w1 = window_[m];
    const float w2 = window_[std::min(m + 1, last)];
    const float w3 = window_[std::min(m + 2, last)];
    const float slope = w2 - w0;
    const float bend = 2.0f * w0 - 5.0f * w1 + 4.0f * w2 - w3;
    const float twist = 3.0f * (w1 - w2) + w3 - w0;
    for (int i = 0; i < factor; ++i) {
      const float t = static_cast<float>(i) * inverse_factor;
      weights[m * factor + i] = w1 + 0.5f * t * (slope + t * (bend + t * twist));
    }
  }
}

void InputFramer::set_context(const BlockContext& context) {
  if (context.block_order != order || block_length_ != (1 << context.block_order)) {
    order = context.block_order;
    block_length_ = 1 << order;
  }
  window_ = context.window_masks->block_window;
}

void InputFramer::resize() {
  const int ring_length = block_length_ * decimation_factor;
  if (ring_length == ring_length_set_ && channels == channels_set_) return;
  ring_length_set_ = ring_length;
  channels_set_ = channels;
  write_position_ = 0;
  // Channels 0 and 1 always (the engine's stereo pair), and any further channel
  // in use, so that no channel starts the new geometry with stale input.
  const int cleared = std::clamp(std::max(channels, 2), 0, kChannels);
  std::fill(ring_a_.get(), ring_a_.get() + cleared * kRingStride, 0.0f);
  std::fill(ring_b_.get(), ring_b_.get() + cleared * kRingStride, 0.0f);
}

}  // namespace orvalis
