#include "output/monitor_ring.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/fft_plan_table.h"
#include "records/shared_field.h"

namespace orvalis {

namespace {

// Frame and spectrum slots, padded to whole cache lines.
constexpr int kFrameSlotFloats = 288;
constexpr int kSpectrumSlotFloats = 1056;
constexpr int kFrameOrder = MonitorRing::kFrameOrder;
constexpr int kInterpolatedOrder = MonitorRing::kInterpolatedOrder;
// Complex bins cleared after the forward transform: from the two highest bins of
// the 256-point frame up to the Nyquist bin of the 1,024-point inverse.
constexpr int kFirstClearedBin = 127;
constexpr int kLastClearedBin = 512;

std::int32_t wrap(std::int64_t index, std::int32_t size) {
  std::int64_t r = index % size;
  if (r < 0) r += size;
  return static_cast<std::int32_t>(r);
}

}  // namespace

MonitorRing::MonitorRing(std::int32_t capacity_samples, std::int32_t interleave_count)
    : capacity(std::max<std::int32_t>(1, capacity_samples)),
      interleave(std::max<std::int32_t>(1, interleave_count)) {
  sample_storage_ = make_aligned_array<std::int16_t>(static_cast<std::size_t>(capacity));
  samples = sample_storage_.get();
  if (interleave >= 2) {
    interpolator_storage_ = make_aligned_array<float>(2 * kFrameSlotFloats + 3 * kSpectrumSlotFloats);
    float* base = interpolator_storage_.get();
    frames_[0] = base;
    frames_[1] = base + kFrameSlotFloats;
    interpolated_[0] = base + 2 * kFrameSlotFloats;
    interpolated_[1] = base + 2 * kFrameSlotFloats + kSpectrumSlotFloats;
    fft_work_ = base + 2 * kFrameSlotFloats + 2 * kSpectrumSlotFloats;
  }
  for (int i = 0; i < kTaperLength; ++i) {
    const auto v = static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos((i + 0.5) * std::numbers::pi / kTaperLength)));
    fade_window[i] = v;
    fade_window[kFrameLength - 1 - i] = v;
  }
  for (int i = 0; i < kInterpolatedOverlap; ++i) {
    const double a = 0.5 - 0.5 * std::cos((i + 0.5) * std::numbers::pi / kInterpolatedOverlap);
    crossfade_in[i] = static_cast<float>(std::sqrt(a));
    crossfade_out[i] = static_cast<float>(std::sqrt(1.0 - a));
  }
}

void MonitorRing::set_rate(float rate_hz) {
  rate = rate_hz;
  step_rate = rate_hz * static_cast<float>(interleave);
}

void MonitorRing::store(float x) {
  float y = 0.5f * x;
  if (y > 32767.0f) y = 32767.0f;
  if (y < -32768.0f) y = -32768.0f;
  if (y != y) y = 0.0f;  // NaN: nothing sensible to show
  samples[write_index] = static_cast<std::int16_t>(y);
  if (++write_index >= capacity) {
    write_index = 0;
    ++wrap_count;
  }
}

void MonitorRing::write(const float* x, int n) {
  for (int i = 0; i < n; ++i) store(x[i]);
}

void MonitorRing::write_interpolated(const float* x, int n) {
  if (interleave < 2) {
    write(x, n);
    return;
  }
  for (int i = 0; i < n; ++i) {
    const float v = x[i];
    if (!(v > -32769.0f && v < 32768.0f)) valid_run = 0;
    ++valid_run;
    frames_[active_][fill_++] = v;
    if (fill_ == kFrameLength) run_interpolator_frame();
  }
}

void MonitorRing::run_interpolator_frame() {
  float* frame = frames_[active_];
  float* next = frames_[1 - active_];
  float* out = interpolated_[active_];
  const float* previous = interpolated_[1 - active_];

  // The untapered end of this frame starts the next one.
  std::memcpy(next, frame + kFrameAdvance, sizeof(float) * kTaperLength);
  for (int i = 0; i < kTaperLength; ++i) {
    frame[i] *= fade_window[i];
    frame[kFrameAdvance + i] *= fade_window[kFrameAdvance + i];
  }

  // Zero-padding the spectrum to 1,024 points interpolates by 4; the inverse's
  // 1/1,024 leaves the values at 1/4 scale, which recent_peak compensates.
  fft_forward(frame, out, plan_for_order(kFrameOrder), nullptr);
  std::fill(out + 2 * kFirstClearedBin, out + 2 * kLastClearedBin + 2, 0.0f);
  // With a work copy the inverse never needs a buffer of FFTW's own, which it
  // would allocate at every frame.
  fft_inverse_in_place(out, plan_for_order(kInterpolatedOrder), fft_work_);

  // Tapers and crossfade windows are both equal-power, so each overlapped value
  // receives weights whose sum is 1.
  for (int j = 0; j < kInterpolatedOverlap; ++j) {
    store(out[j] * crossfade_in[j] + previous[kInterpolatedLength - kInterpolatedOverlap + j] * crossfade_out[j]);
  }
  for (int j = kInterpolatedOverlap; j < kInterpolatedLength - kInterpolatedOverlap; ++j) store(out[j]);

  active_ = 1 - active_;
  fill_ = kTaperLength;
}

void MonitorRing::restart_interpolator() {
  if (interleave < 2) return;
  fill_ = 0;
  valid_run = 0;
  float* previous = interpolated_[1 - active_];
  std::fill(previous + kInterpolatedLength - kInterpolatedOverlap, previous + kInterpolatedLength, 0.0f);
}

float MonitorRing::recent_peak(int /*length*/, float rate_ratio) const {
  const std::int64_t a = interleave;
  const std::int64_t window = kPeakReads * a;
  const double delay_blocks = std::floor(delay_seconds / std::max(1.0f, rate_ratio) + 0.5);
  std::int64_t start = read_index - 256 * a - static_cast<std::int64_t>(delay_blocks) * kPeakReads;
  start -= ((start % a) + a) % a;
  std::int32_t first = wrap(start, capacity);
  // Never read past the writer: without a display delay the window would reach
  // into the oldest part of the ring. Then it ends at the newest value instead.
  if (wrap(static_cast<std::int64_t>(write_index) - first, capacity) < window) {
    std::int64_t back = write_index - window;
    back -= ((back % a) + a) % a;
    first = wrap(back, capacity);
  }
  const std::int64_t distance = wrap(static_cast<std::int64_t>(write_index) - first, capacity) / a;
  const bool limit = distance <= valid_run && a != 1;

  float peak = 0.0f;
  std::int32_t index = first;
  for (int i = 0; i < kPeakReads; ++i) {
    peak = std::max(peak, std::fabs(2.0f * static_cast<float>(samples[index])));
    index = wrap(static_cast<std::int64_t>(index) + a, capacity);
  }
  float result = peak * static_cast<float>(a);
  if (limit) result = std::min(result, 32767.0f);
  return result;
}

void MonitorRing::update_read_index() {
  std::int64_t back = static_cast<std::int64_t>(step_rate * delay_seconds + 0.5f);
  std::int64_t index = static_cast<std::int64_t>(write_index) - back;
  if (interleave > 1) index += 4 * static_cast<std::int64_t>(interleave_slot);
  read_index = wrap(index, capacity);
  store_shared(published_write_index, write_index);
  store_shared(published_step_rate, step_rate);
}

}  // namespace orvalis
