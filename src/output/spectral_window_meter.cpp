/*
 * Models the RF spectrum of an FM carrier modulated by the multiplex and measures it in short
 * Gaussian-windowed transforms. measure_block() collects single samples, raises a frame to four
 * times the rate, modulates a sine with it and merges the spectrum into the peak holds for
 * display. check_mask() modulates a ready carrier block, compares its frames with an attenuation
 * mask and writes out by how much each stretch exceeds it. Both use the window and mask tables
 * that update_window() rebuilds when its key changes, so those tables must be current before a
 * frame is measured.
 */
#include "output/spectral_window_meter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/fft_plan_table.h"
#include "core/setting_bounds.h"
#include "records/shared_field.h"

namespace orvalis {

namespace {

constexpr int kSwmSineLength = 4096;
constexpr int kSwmFrameFloats = 4 * 4096 + 8;
constexpr int kSwmSplitFloats = 16 * SpectralWindowMeter::kMaxBlockLength;
constexpr int kSwmSegmentFloats = kSwmSplitFloats / SpectralWindowMeter::kSegment + 32;
constexpr int kSwmShortFloats = 320;
constexpr int kSwmTableFloats = 256;
constexpr int kSwmStandaloneOrder = 12;
constexpr float kSwmDeviationHz = 75000.0f;
// Bound of a phase step in table entries before it wraps: a multiplex that
// settings scale towards the float limit would overflow the int; any value
// within it keeps its entry, and a step plus an entry still fits.
constexpr int kFarPhase = 1 << 30;
constexpr float kSwmWeightFloor = 1e-7f;
// Ratios are raised only by frames above the mask, so a stretch in the result holds either this
// value or one greater than 1.
constexpr float kSwmWithinMask = 0.1f;

// Required attenuation below the carrier, dB, at f kHz from it; -100: no mask.
float swm_mask_db(float f) {
  // The two ramps meet at 30 dB: 107.5 kHz needs 15 dB, 115.75 kHz 22.5 dB, 124 kHz 30 dB and
  // 152.5 kHz 40 dB.
  if (f >= 107.5f && f <= 124.0f) return 15.0f + (f - 107.5f) * (1.0f / 16.5f) * 15.0f;
  if (f > 124.0f && f <= 152.5f) return 30.0f + (f - 124.0f) * (1.0f / 28.5f) * 10.0f;
  return -100.0f;
}

}  // namespace

SpectralWindowMeter::SpectralWindowMeter(void* fft_work_buffer, void* worker_fft_work_buffer)
    : worker_fft_work_(worker_fft_work_buffer) {
  fft_work = fft_work_buffer;
  // This sum must match the take() calls below, which hand out consecutive pieces without checking
  // the end; a new table has to be added in both places.
  const std::size_t total = 2 * kHoldEntries + kRingLength + kSwmFrameFloats + 2 * kSwmSplitFloats +
                            4 * 4096 + kSwmTableFloats + 2 * kSwmShortFloats + 4 * kSwmTableFloats + kSwmSineLength +
                            2 * kSwmSegmentFloats;
  // Zero-filled as allocated: the meter's pages stay untouched while it is off.
  storage_ = make_aligned_array<float>(total);
  float* p = storage_.get();
  auto take = [&p](std::size_t count) {
    float* q = p;
    p += count;
    return q;
  };
  peak_hold = take(kHoldEntries);
  peak_hold_long = take(kHoldEntries);
  ring_ = take(kRingLength);
  frame_ = take(kSwmFrameFloats);
  // The split buffers, short frames and segment ratios exist twice so that the two halves of a
  // block can be checked at the same time without sharing scratch memory.
  rf_split_[0] = take(kSwmSplitFloats);
  rf_split_[1] = take(kSwmSplitFloats);
  rf_signal_ = take(4 * 4096);
  spectrum_peak_ = take(kSwmTableFloats);
  short_frame_[0] = take(kSwmShortFloats);
  short_frame_[1] = take(kSwmShortFloats);
  window_ = take(kSwmTableFloats);
  mask_weight_ = take(kSwmTableFloats);
  point_fraction_ = take(kSwmTableFloats);
  take(kSwmTableFloats);  // room
  sine_table_ = take(kSwmSineLength);
  segment_ratio_[0] = take(kSwmSegmentFloats);
  segment_ratio_[1] = take(kSwmSegmentFloats);
  point_bin_ = make_aligned_array<std::int32_t>(kSwmTableFloats);
  std::fill(point_bin_.get(), point_bin_.get() + kSwmTableFloats, 0);
  for (int i = 0; i < kSwmSineLength; ++i) {
    sine_table_[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * i / kSwmSineLength));
  }
  set_meter_order(kSwmStandaloneOrder);
}

void SpectralWindowMeter::set_meter_order(int new_order) {
  // The upper limit protects the buffers: order 12 gives 4096 samples, and the fourfold frame then
  // fills frame_ and rf_signal_, which are sized for exactly that.
  order = std::clamp(new_order, 7, kSwmStandaloneOrder);
  size = 1 << order;
  size_mask = size - 1;
  half = size / 2;
  half_mask = half - 1;
  measure_hop = 3 * size / 4;
  rf_length = 4 * size;
}

void SpectralWindowMeter::update_window(float size_unit, int multiple, float width) {
  const float d = static_cast<float>(multiple) * size_unit;
  // The tables depend on these four values alone, so an unchanged key returns without writing.
  // Calls that alternate between the 128 and 256 sample windows rebuild them each time.
  if (d == key_length_ && rate == key_rate_ && width == key_width_ && size == key_n_) return;
  key_length_ = d;
  key_rate_ = rate;
  key_width_ = width;
  key_n_ = size;

  const int table = std::min(128 * multiple, kSwmTableFloats);
  window_length_ = table;
  const int len = std::min(static_cast<int>(d + 0.5f), table);
  float sum = 0.0f;
  const float centre = (d - 1.0f) / 2.0f;
  for (int u = 0; u < len; ++u) {
    // `width` is the Gaussian's standard deviation as a fraction of half the window: 0.39 with 128
    // samples gives 0.39 * 63.5, about 25 samples.
    const float x = (static_cast<float>(u) - centre) / (width * centre);
    window_[u] = std::exp(-0.5f * x * x);
    sum += window_[u];
  }
  for (int u = std::max(len, 0); u < table; ++u) window_[u] = 0.0f;
  window_sum = sum;

  const float fs = 4.0f * rate;
  const auto m_points = static_cast<float>(table);
  for (int r = 0; r < kPoints; ++r) {
    const auto j = static_cast<float>(r - 122);
    // The carrier sits at a quarter of fs, and neighbouring points are 75000 / 60 = 1250 Hz apart.
    // At a rate of 192000 with a 256-entry table a bin is 3000 Hz wide, so r = 122 falls on bin 64
    // and r = 182, 75 kHz higher, on bin 89.
    const float x = (1.0f + j * (1.0f / 60.0f) * (1.0f / fs) * kSwmDeviationHz * 4.0f) * (fs * 0.25f) * (1.0f / fs) *
                    m_points;
    const int bin = std::clamp(static_cast<int>(x), 0, table / 2 - 1);
    point_bin_[r] = bin;
    point_fraction_[r] = x - static_cast<float>(static_cast<int>(x));
  }

  const int bins = 64 * multiple;
  // A sine of amplitude 1 has this power in its bin. Dividing by it makes a weighted bin read 1 at
  // the limit, which the extra 1 dB below sets slightly stricter than the mask.
  const float norm = window_sum * window_sum * 0.25f;
  for (int u = 0; u < bins; ++u) {
    const float f = std::fabs(static_cast<float>(u) * (1.0f / m_points) - 0.25f) * fs * 0.001f;
    const float m = swm_mask_db(f);
    const float amplitude = std::pow(10.0f, -(m + 1.0f) * 0.05f);
    mask_weight_[u] = norm > 0.0f ? 1.0f / (amplitude * amplitude) / norm : 0.0f;
  }
  int state = 0;
  // Finds the masked bins on either side of the carrier as two start and end pairs, widened to
  // multiples of 4. At a rate of 192000 with 128 samples, bins 7 to 14 and 50 to 57 are masked,
  // giving 4, 16, 48, 60. The bins added by the widening have almost no weight; an absent range
  // stays empty.
  std::fill(mask_edges, mask_edges + 4, 0);
  for (int u = 0; u < bins && state < 4; ++u) {
    const bool inside = mask_weight_[u] > kSwmWeightFloor;
    if ((state == 0 || state == 2) && inside) {
      mask_edges[state++] = u & ~3;
    } else if ((state == 1 || state == 3) && !inside) {
      mask_edges[state++] = (u + 3) & ~3;
    }
  }
  if (state == 1 || state == 3) mask_edges[state] = bins;
  for (int& e : mask_edges) e = std::min(e, bins);
}

void SpectralWindowMeter::measure_block(float sample) {
  const int n = size;
  // A negative width asks for the default, about 0.18 at 192000. It grows with the rate, so the
  // window keeps its duration; once derived, it is not recomputed when the rate changes.
  if (standalone_width < 0.0f) standalone_width = rate * (1.0f / 192000.0f) * 0.39f * 0.375f * 1.23f;
  ring_[ring_pos] = sample;
  ring_pos = (ring_pos + 1) & (n - 1);
  if (++pending_samples < measure_hop) return;
  pending_samples = 0;

  const int q = n / 4;
  const float inv = 1.0f / static_cast<float>(q);
  for (int j = 0; j < n; ++j) {
    float g = 1.0f;
    // Each end ramps over an eighth of the frame. With n = 4096 samples 512 to 3584 pass at full
    // gain, which is as long as measure_hop.
    if (j < q) g = std::min(2.0f * static_cast<float>(j) * inv, 1.0f);
    if (j >= n - q) g = std::min(2.0f * static_cast<float>(n - j) * inv, 1.0f);
    // After the increment ring_pos points at the oldest sample, so the frame runs in time order.
    frame_[j] = g * ring_[(ring_pos + j) & (n - 1)];
  }
  fft_forward_in_place(frame_, plan_for_order(order), fft_work);
  // Clearing the bins above the original spectrum before the longer inverse transform interpolates
  // the frame to 4 * n samples.
  std::fill(frame_ + n + 2, frame_ + 4 * n + 8, 0.0f);
  fft_inverse_in_place(frame_, plan_for_order(order + 2), fft_work);

  double phi = 0.0;
  const double k = (kSwmDeviationHz / (4.0 * rate)) * 4.0 * (1.0 / 8192.0) * 0.25;
  for (int s = 0; s < 4 * n; ++s) {
    // phi counts cycles, advancing by a quarter per sample for the bare carrier. Masking with 4095
    // wraps negative indexes into the table as well.
    rf_signal_[s] = sine_table_[clamped_int(phi * 4096.0, -kFarPhase, kFarPhase) & 4095];
    phi = phi + 0.25 - frame_[s] * k;
  }

  update_window(128.0f, 2, standalone_width);
  std::fill(spectrum_peak_, spectrum_peak_ + kSwmTableFloats, 0.0f);
  const int frames = (2 * n + 155) / 28;
  float* short_frame = short_frame_[0];
  const FftPlan* plan = plan_for_order(8);
  for (int f = 0; f < frames; ++f) {
    // Frames start 28 samples apart in the middle of the signal. With n = 4096 there are 298,
    // covering samples 4032 to 12603, which lie inside the untapered part.
    const int a = n - 64 + 28 * f;
    for (int t = 0; t < 256; ++t) short_frame[t] = rf_signal_[a + t] * window_[t];
    fft_forward_in_place(short_frame, plan, fft_work);
    for (int u = 0; u < 128; ++u) {
      const float re = short_frame[2 * u];
      const float im = u == 0 ? 0.0f : short_frame[2 * u + 1];
      spectrum_peak_[u] = std::max(spectrum_peak_[u], re * re + im * im);
    }
  }
  const float g = window_sum > 0.0f ? 2.0f / window_sum : 0.0f;
  if (take_flag(clear_requested)) {
    std::fill(peak_hold, peak_hold + kHoldEntries, 0.0f);
    std::fill(peak_hold_long, peak_hold_long + kHoldEntries, 0.0f);
  }
  for (int r = 0; r < kPoints; ++r) {
    const int b = point_bin_[r];
    const float t = point_fraction_[r];
    // Magnitudes, not powers, are interpolated, and the factor g makes an unmodulated carrier read
    // about 1. For b = 127 the neighbour is entry 128, which the fill above left at 0.
    const float a = (std::sqrt(spectrum_peak_[b]) * (1.0f - t) + std::sqrt(spectrum_peak_[b + 1]) * t) * g;
    peak_hold[r + 6] = std::max(peak_hold[r + 6], a);
    peak_hold_long[r + 6] = std::max(peak_hold_long[r + 6], a);
  }
  store_shared(frame_count, frame_count + 1);
}

void SpectralWindowMeter::prepare_mask() { update_window(128.0f, 1, rate * (1.0f / 192000.0f) * 0.39f); }

float SpectralWindowMeter::frame_excess(const float* rf, int start, int limit, int wrap, float* short_frame,
                                        void* work) const {
  for (int t = 0; t < 128; ++t) {
    const int q = start + t;
    // Positions from `limit` on are read `wrap` samples earlier, which makes the range cyclic. The
    // result is a power ratio to the mask, and the scratch memory comes from the caller so that
    // two threads can run this.
    short_frame[t] = (q < limit ? rf[q] : rf[q - wrap]) * window_[t];
  }
  fft_forward_in_place(short_frame, plan_for_order(7), work);
  float m = 0.0f;
  for (int range = 0; range < 2; ++range) {
    for (int u = mask_edges[2 * range]; u < mask_edges[2 * range + 1]; ++u) {
      const float re = short_frame[2 * u];
      const float im = u == 0 ? 0.0f : short_frame[2 * u + 1];
      m = std::max(m, (re * re + im * im) * mask_weight_[u]);
    }
  }
  return m;
}

void SpectralWindowMeter::check_mask(int half_index, const float* carrier, const float* scale, float* ratios_out,
                                     bool shifted, bool dense) {
  const int n = size;
  const int share = 8 * n;
  int start = 0, end = 16 * n;
  if (half_index == 1) end = share;
  if (half_index == 2) start = share;
  const int which = half_index == 2 ? 1 : 0;
  void* work = half_index == 1 ? fft_work : worker_fft_work_;
  // Half 2 only reads the tables. prepare_mask() must therefore have finished before it starts
  // beside half 1, whose own call then finds the key unchanged and writes nothing.
  if (half_index != 2) prepare_mask();

  float* rf = rf_split_[which];
  float* segments = segment_ratio_[which];
  float* short_frame = short_frame_[which];
  const float k = (kSwmDeviationHz / (4.0f * rate)) * 4.0f * 2.0f * 1024.0f * (1.0f / 8192.0f);
  int p = 0;
  for (int j = start; j < end; ++j) {
    rf[j] = sine_table_[p];
    // The step is in table entries, 1024 being the carrier's quarter cycle. At a rate of 192000 k
    // is about 0.0977, so a scaled carrier value of 4096 shifts the step by 400 entries, or 75
    // kHz. One scale entry serves 16 samples.
    p = (p + clamped_int(1024.0f - carrier[j] * k * scale[j / 16], -kFarPhase, kFarPhase)) & 4095;
  }
  // A segment that straddles the end of the share counts for the share's part
  // of it, so that each half writes only its own samples of ratios_out.
  const int first_segment = start / kSegment;
  const int end_segment = (end + kSegment - 1) / kSegment;
  for (int s = first_segment; s < end_segment; ++s) segments[s] = kSwmWithinMask;

  const int hop = dense ? 28 : 56;
  // Without `dense`, an unshifted pass starts frames at 0, 56, 112 and a shifted one at 28, 84,
  // 140; the two together visit the dense positions.
  const int first = start + ((shifted && !dense) ? 28 : 0);
  for (int a = first; a <= end - 128; a += hop) {
    const float m = frame_excess(rf, a, end, 0, short_frame, work);
    if (m > 1.0f) {
      // The root turns power into amplitude: m = 4 is entered as 2. Frames overlap, so each
      // segment keeps the largest ratio found.
      const float r = std::sqrt(m);
      for (int i = 0; i < 4; ++i) segments[a / kSegment + i] = std::max(segments[a / kSegment + i], r);
    }
  }
  // A half is treated as cyclic: five frames run over its end into its start.
  if (half_index != 3) {
    for (int o = 0; o <= 112; o += 28) {
      // With n = 1024 and half 1, the last frame starts at 8176 and takes 16 samples from the end
      // and 112 from the start. The first one ends exactly at the limit and does not wrap.
      const int a = end - 128 + o;
      const float m = frame_excess(rf, a, end, share, short_frame, work);
      if (m > 1.0f) {
        const float r = std::sqrt(m);
        for (int i = 0; i < 5; ++i) {
          int pos = a + 28 * i;
          if (pos >= end) pos -= share;
          const int s = pos / kSegment;
          segments[s] = std::max(segments[s], r);
        }
      }
    }
  }
  for (int s = first_segment; s < end_segment; ++s) {
    // Clipping to start and end keeps a straddling segment from writing into the other half's
    // samples.
    std::fill(ratios_out + std::max(kSegment * s, start), ratios_out + std::min(kSegment * s + kSegment, end), segments[s]);
  }
}

}  // namespace orvalis
