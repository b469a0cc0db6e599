#include "stages/clipper/composite_clipper.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVALIS_COMPOSITE_CLIPPER_AVX 1
#endif

#include "core/fft_plan_table.h"
#include "core/worker_pool.h"
#include "fm/mpx_encoder.h"
#include "output/spectral_window_meter.h"
#include "records/clip_settings.h"
#include "stages/clipper/clip_channel.h"
#include "stages/clipper/spectral_pass.h"

namespace orvalis {

namespace {

[[maybe_unused]] float composite_clipper_clamp(float value, float low, float high) {
  return std::max(low, std::min(value, high));
}

// The pair of the packed spectrum at `position` (even) times g.
void composite_clipper_scale_pair(float* spectrum, int position, float g) {
  spectrum[position] *= g;
  spectrum[position + 1] *= g;
}

// The four samples that share one limit, clipped hard; residual keeps each
// sample's overshoot.
void composite_clipper_hard_four(float* signal, float* residual, float limit) {
#if defined(__SSE2__)
  // The same operations lane by lane, in the same order, as the scalar form:
  // packed IEEE single precision gives the same bits.
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 high = _mm_set1_ps(limit);
  const __m128 low = _mm_set1_ps(-limit);
  const __m128 u = _mm_loadu_ps(signal);
  const __m128 y = _mm_max_ps(_mm_min_ps(high, u), low);
  _mm_storeu_ps(signal, y);
  _mm_storeu_ps(residual, _mm_andnot_ps(sign, _mm_sub_ps(u, y)));
#else
  for (int i = 0; i < 4; ++i) {
    const float u = signal[i];
    const float y = composite_clipper_clamp(u, -limit, limit);
    signal[i] = y;
    residual[i] = std::fabs(u - y);
  }
#endif
}

// The four samples that share one limit, pulled further inside where they
// overshoot again: by share = min(|overshoot| / residual, g) (g where the
// residual is 0), the overshoot times 1 / (1 - share) - 1, at most the clipped
// value's size.
void composite_clipper_pull_four(float* signal, float* residual, float limit, float g) {
#if defined(__SSE2__)
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 high = _mm_set1_ps(limit);
  const __m128 low = _mm_set1_ps(-limit);
  const __m128 gv = _mm_set1_ps(g);
  const __m128 u = _mm_loadu_ps(signal);
  const __m128 r = _mm_loadu_ps(residual);
  // std::max(lo, std::min(u, hi)): min picks hi only when hi < u, max picks u
  // only when lo < u, as minps/maxps do with these operand orders.
  const __m128 o = _mm_max_ps(_mm_min_ps(high, u), low);
  const __m128 d = _mm_sub_ps(u, o);
  // Where r is 0 the quotient is not used (the lanes never trap: exceptions stay masked).
  const __m128 ratio = _mm_min_ps(gv, _mm_div_ps(_mm_andnot_ps(sign, d), r));
  const __m128 zero_r = _mm_cmpeq_ps(r, _mm_setzero_ps());
  const __m128 share = _mm_or_ps(_mm_and_ps(zero_r, gv), _mm_andnot_ps(zero_r, ratio));
  const __m128 bound = _mm_andnot_ps(sign, o);
  const __m128 raw = _mm_mul_ps(_mm_sub_ps(_mm_div_ps(one, _mm_sub_ps(one, share)), one), d);
  const __m128 t = _mm_max_ps(_mm_min_ps(bound, raw), _mm_xor_ps(bound, sign));
  _mm_storeu_ps(signal, _mm_sub_ps(o, t));
  _mm_storeu_ps(residual, _mm_andnot_ps(sign, _mm_add_ps(d, t)));
#else
  for (int i = 0; i < 4; ++i) {
    const float u = signal[i];
    const float o = composite_clipper_clamp(u, -limit, limit);
    const float d = u - o;
    const float r = residual[i];
    const float share = r == 0.0f ? g : std::min(std::fabs(d) / r, g);
    const float bound = std::fabs(o);
    const float t = composite_clipper_clamp((1.0f / (1.0f - share) - 1.0f) * d, -bound, bound);
    signal[i] = o - t;
    residual[i] = std::fabs(d + t);
  }
#endif
}

#if defined(ORVALIS_COMPOSITE_CLIPPER_AVX)
// The pull of composite_clipper_pull_four() on two groups at once (their
// limits l0 and l1) in the eight lanes of AVX: the same operations lane by
// lane in the same order, so the same bits. Built for AVX alone (no FMA), used
// only where the processor has it.
__attribute__((target("avx"))) void composite_clipper_pull_eight(float* signal, float* residual, float l0,
                                                                  float l1, float g) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 high = _mm256_setr_ps(l0, l0, l0, l0, l1, l1, l1, l1);
  const __m256 low = _mm256_setr_ps(-l0, -l0, -l0, -l0, -l1, -l1, -l1, -l1);
  const __m256 gv = _mm256_set1_ps(g);
  const __m256 u = _mm256_loadu_ps(signal);
  const __m256 r = _mm256_loadu_ps(residual);
  const __m256 o = _mm256_max_ps(_mm256_min_ps(high, u), low);
  const __m256 d = _mm256_sub_ps(u, o);
  const __m256 ratio = _mm256_min_ps(gv, _mm256_div_ps(_mm256_andnot_ps(sign, d), r));
  const __m256 zero_r = _mm256_cmp_ps(r, _mm256_setzero_ps(), _CMP_EQ_OQ);
  const __m256 share = _mm256_or_ps(_mm256_and_ps(zero_r, gv), _mm256_andnot_ps(zero_r, ratio));
  const __m256 bound = _mm256_andnot_ps(sign, o);
  const __m256 raw = _mm256_mul_ps(_mm256_sub_ps(_mm256_div_ps(one, _mm256_sub_ps(one, share)), one), d);
  const __m256 t = _mm256_max_ps(_mm256_min_ps(bound, raw), _mm256_xor_ps(bound, sign));
  _mm256_storeu_ps(signal, _mm256_sub_ps(o, t));
  _mm256_storeu_ps(residual, _mm256_andnot_ps(sign, _mm256_add_ps(d, t)));
}

// The later limiting passes of limit_composite_peaks() over groups first..end,
// two groups at a time.
__attribute__((target("avx"))) void composite_clipper_pull_run_avx(float* signal, float* residual,
                                                                   const float* limits, int shift, float x,
                                                                   int first, int end, float g) {
  int v = first;
  for (; v + 2 <= end; v += 2) {
    composite_clipper_pull_eight(signal + 4 * v, residual + 4 * v, std::fabs(limits[v >> shift] * x),
                                 std::fabs(limits[(v + 1) >> shift] * x), g);
  }
  for (; v < end; ++v) {
    composite_clipper_pull_four(signal + 4 * v, residual + 4 * v, std::fabs(limits[v >> shift] * x), g);
  }
}

bool composite_clipper_has_avx() { return __builtin_cpu_supports("avx"); }
#else
bool composite_clipper_has_avx() { return false; }
#endif

}  // namespace

CompositeClipper::CompositeClipper()
    : oversampled_storage_(make_aligned_array<float>(2 * static_cast<std::size_t>(kOversampledFloats))),
      step_spectra_(make_aligned_array<float>(4 * static_cast<std::size_t>(kStepSpectrumFloats))),
      sixteen_storage_(make_aligned_array<float>(kSixteenTimesFloats)),
      residual_storage_(make_aligned_array<float>(kSixteenTimesFloats)),
      table_storage_(make_aligned_array<float>(2 * kStepTableEntries + 16)),
      meter_storage_(make_aligned_array<float>(kSixteenTimesFloats)),
      work_storage_(make_aligned_array<float>(2 * static_cast<std::size_t>(kWorkFloats))),
      saved_storage_(make_aligned_array<float>(6 * static_cast<std::size_t>(kRowFloats))),
      split_storage_(make_aligned_array<float>(4 * kSavedEnd + 2 * kFadeFloats + 2 * kRowFloats)),
      phase_storage_(make_aligned_array<float>(8 * static_cast<std::size_t>(kPhaseStride))) {
  oversampled[0] = oversampled_storage_.get();
  oversampled[1] = oversampled[0] + kOversampledFloats;
  sixteen_times = sixteen_storage_.get();
  peak_residual = residual_storage_.get();
  // Every buffer starts zero-filled (make_aligned_array); only the tables and
  // the meter scratch start from other values.
  minmax_pairs = table_storage_.get();
  table_keys = minmax_pairs + 2 * kStepTableEntries;
  for (int j = 0; j < kStepTableEntries; ++j) {
    minmax_pairs[2 * j] = -2.0f;
    minmax_pairs[2 * j + 1] = 2.0f;
  }
  std::fill(table_keys, table_keys + 16, -1.0f);
  // Within the mask until the meter has looked.
  meter_scratch = meter_storage_.get();
  std::fill(meter_scratch, meter_scratch + kSixteenTimesFloats, 0.1f);
  work_a = work_storage_.get();
  work_b = work_a + kWorkFloats;
  float* saved = saved_storage_.get();
  for (int c = 0; c < 2; ++c) {
    saved_input_[c] = saved + c * kRowFloats;
    band_spectrum_[c] = saved + (2 + c) * kRowFloats;
    band_result_[c] = saved + (4 + c) * kRowFloats;
  }
  float* split = split_storage_.get();
  for (int c = 0; c < 2; ++c) {
    saved_heads_[c] = split + c * kSavedEnd;
    saved_tails_[c] = split + (2 + c) * kSavedEnd;
  }
  split_fade_ = split + 4 * kSavedEnd;
  merge_fade_ = split_fade_ + kFadeFloats;
  limit_split_ = merge_fade_ + kFadeFloats;
  inverse_split_ = limit_split_ + kRowFloats;
  wide_vectors = composite_clipper_has_avx() ? 1 : 0;
  for (AlignedArray<float>& work : channel_share_work_) {
    work = make_aligned_array<float>(static_cast<std::size_t>(FftPlanTable::largest_work_size()) / sizeof(float));
  }
  reset();
}

CompositeClipper::~CompositeClipper() = default;

void CompositeClipper::init_members(void* poster_fft_work, void* worker_fft_work_buffer,
                                   const ClipSettings* clip_settings, WorkerPool* pool) {
  fft_work = poster_fft_work;
  worker_fft_work = worker_fft_work_buffer;
  settings = clip_settings;
  worker_pool = pool;
  meter_ = make_aligned_object<SpectralWindowMeter>(poster_fft_work, worker_fft_work_buffer);
  window_meter = meter_.get();
}

void CompositeClipper::reset() {
  loop_mode = 1;
  loop_gain = 1.0f;
  multicore = 0;
  loop_option = 0;
  main_loop_enabled = 1;
  edge_low = 150.0f;
  edge_high = 250.0f;
  outer_passes = 2;
  run_analyses = 1;
  loop_count = 4;
  high_band_iterations = 3;
}

void CompositeClipper::limit_composite_peaks(int factor, int half, float* signal, const float* limits, float x,
                                            int step_count, float progress) {
  const int shift = factor == 4 ? 0 : (factor == 8 ? 1 : 2);
  const int a = half == 2 ? size / 2 : 0;
  const int b = half == 1 ? size / 2 : size;
  limit_groups(signal, peak_residual, limits, shift, x, factor * a / 4, factor * b / 4, step_count, progress);
}

void CompositeClipper::limit_groups(float* signal, float* residual, const float* limits, int shift, float x,
                                   int first, int end, int step_count, float progress) const {
  // The hard clip of a group that lies within its limit leaves its samples
  // as they are and clears its residuals: no group needs a test first.
  if (step_count == 1) {
    for (int v = first; v < end; ++v) {
      composite_clipper_hard_four(signal + 4 * v, residual + 4 * v, std::fabs(limits[v >> shift] * x));
    }
    return;
  }
  // A group that lies within its limit comes out of the pull as it went in
  // (a -0 as +0) with its residuals cleared: no group needs a test first,
  // whose branch follows the programme and costs more when guessed wrong than
  // the pull.
  const float g = std::min(0.5f + progress, 0.875f);
#if defined(ORVALIS_COMPOSITE_CLIPPER_AVX)
  if (wide_vectors) {
    composite_clipper_pull_run_avx(signal, residual, limits, shift, x, first, end, g);
    return;
  }
#endif
  for (int v = first; v < end; ++v) {
    composite_clipper_pull_four(signal + 4 * v, residual + 4 * v, std::fabs(limits[v >> shift] * x), g);
  }
}

void CompositeClipper::return_to_block_rate(int half, float* const oversampled_pair[2], float* const pair[2],
                                           bool keep_spectrum) {
  for (int ch = 0; ch < 2; ++ch) {
    return_channel_to_block_rate(half, ch, oversampled_pair[ch], pair[ch], keep_spectrum);
  }
}

void CompositeClipper::return_channel_to_block_rate(int half, int channel, float* oversampled_row, float* out,
                                                   bool keep_spectrum) {
  const int n = size;
  const int q = share_order(half);
  const int input_start = share_start(half);
  const int four_start = 4 * input_start;
  void* work = channel_fft_work(half, channel);
  const float c = 1.0f / std::max(rate, 1.0f);
  const float e = 17500.0f * c * static_cast<float>(n);
  const float h = 18700.0f * c * static_cast<float>(n);
  const int scale = half == 3 ? 4 : 2;
  const int o = scale * (static_cast<int>(e) / 2);
  const int m = scale * (static_cast<int>(h) / 2);
  const int f = share_length(half);
  const FftPlan* up = plan_for_order(q + 2);
  const FftPlan* down = plan_for_order(q);
  float* spectrum = step_spectrum(share_thread(half), channel);
  fft_forward(oversampled_row + four_start, spectrum, up, work);
  const int fall = (m - o + 1) / 2;
  // The fall from 17.5 kHz stops at the raised spectrum's last bin (float
  // 4f), which it passes at block rates below 9,350 Hz.
  for (int i = 0; i < fall && 2 * (o / 2 + i) <= 4 * f; ++i) {
    composite_clipper_scale_pair(spectrum, 2 * (o / 2 + i),
                                 1.0f - 2.0f * static_cast<float>(i) / static_cast<float>(m - o + 1));
  }
  if (f >= m) std::fill(spectrum + m, spectrum + f + 1, 0.0f);
  if (keep_spectrum) {
    std::copy(spectrum, spectrum + n + 1, out);
    out[n + 1] = 0.0f;
  } else {
    fft_inverse_overwriting(spectrum, out + input_start, down, work);
  }
}

void CompositeClipper::bandlimit_channel(int half, int channel, float* oversampled_row) {
  const int n = size;
  const int length = half == 3 ? 4 * n : 2 * n;
  const int start = half == 2 ? 2 * n : 0;
  void* work = channel_fft_work(half, channel);
  const float r = std::max(rate, 1.0f);
  const int f1 = static_cast<int>(17500.0f * static_cast<float>(n) / r);
  const int f2 = static_cast<int>(18700.0f * static_cast<float>(n) / r);
  int p1 = (2 * f1) & ~3;
  int p2 = (2 * f2) & ~3;
  if (half != 3) {
    p1 /= 2;
    p2 /= 2;
  }
  const FftPlan* plan = plan_for_order(half == 3 ? order + 2 : order + 1);
  float* spectrum = step_spectrum(share_thread(half), channel);
  fft_forward(oversampled_row + start, spectrum, plan, work);
  int i = 0;
  // The fall stops at the spectrum's last bin (float `length`), which it
  // passes at block rates below 9,350 Hz.
  for (int p = p1; p < p2 && p <= length; p += 2, ++i) {
    composite_clipper_scale_pair(spectrum, p, 1.0f - 2.0f * static_cast<float>(i) / static_cast<float>(p2 - p1 + 1));
  }
  if (p2 <= length + 1) std::fill(spectrum + std::max(p2, 0), spectrum + length + 2, 0.0f);
  fft_inverse_overwriting(spectrum, oversampled_row + start, plan, work);
}

void* CompositeClipper::channel_fft_work(int half, int channel) const {
  // The right channel's part may run beside the left one's: it never shares
  // the half's buffer.
  if (channel == 0) return fft_work_for(half);
  return channel_share_work_[half == 2 ? 1 : 0].get();
}

void CompositeClipper::raise_channel(int half, int channel, const float* x) {
  const int q = share_order(half);
  const int m_len = share_length(half);
  const int input_start = share_start(half);
  void* work = channel_fft_work(half, channel);
  float* spectrum = step_spectrum(share_thread(half), channel);
  fft_forward(x + input_start, spectrum, plan_for_order(q), work);
  raise_spectrum(spectrum, m_len + 2, oversampled[channel] + 4 * input_start, plan_for_order(q + 2));
}

void CompositeClipper::raise_and_compose(int half, float* const pair[2]) {
  ChannelShare share;
  share.part = ChannelPart::raise;
  share.half = half;
  share.pair = pair;
  run_channel_pair(share);
  mpx_encoder->compose_composite(half, oversampled[0], oversampled[1], size, 4);
}

void CompositeClipper::finish_channels(int half, float* const pair[2], bool keep_spectrum, bool clip,
                                       const float* limits, float level, int step_count, float progress) {
  ChannelShare share;
  share.part = ChannelPart::finish;
  share.half = half;
  share.pair = pair;
  share.keep_spectrum = keep_spectrum;
  share.clip = clip;
  share.limits = limits;
  share.level = level;
  share.step_count = step_count;
  share.progress = progress;
  run_channel_pair(share);
}

void CompositeClipper::run_channel_part(const ChannelShare& share, int channel) {
  float* row = oversampled[channel];
  if (share.part == ChannelPart::raise) {
    raise_channel(share.half, channel, share.pair[channel]);
  } else if (share.part == ChannelPart::call) {
    share.call(share.context, channel);

  } else if (share.part == ChannelPart::finish) {
    if (share.clip) {
      bandlimit_channel(share.half, channel, row);
      ClipChannel* core = channel == 0 ? left : right;
      core->clip_asymmetric_x4(row, share.limits, share.level, 1.0f, share.step_count, true, share.progress,
                               share.half);
    }
    return_channel_to_block_rate(share.half, channel, row, share.pair[channel], share.keep_spectrum);
  }
}

void CompositeClipper::run_channel_pair(const ChannelShare& share) {
  const int half = share.half;
  if ((half == 1 || half == 2) && use_channel_shares()) {
    // Half 1 runs on the block thread and hands its right channel to slot 2;
    // half 2 runs on slot 1's thread (or the block thread that took it back)
    // and hands its right channel to slot 3.
    const int slot = slot_base + half + 1;
    channel_shares_[half - 1] = share;
    worker_pool->post(slot, channel_share_job);
    run_channel_part(share, 0);
    worker_pool->wait_done(slot);
    channel_shares_[half - 1].part = ChannelPart::none;
    return;
  }
  run_channel_part(share, 0);
  run_channel_part(share, 1);
}

bool CompositeClipper::run_channel_share(int slot) {
  if (run_phase_share(slot)) return true;
  const int own = slot - slot_base;
  if (own != 2 && own != 3) return beside != nullptr && beside->run_channel_share(slot);
  const ChannelShare& share = channel_shares_[own - 2];
  if (share.part == ChannelPart::none) return false;
  run_channel_part(share, 1);
  return true;
}

void CompositeClipper::demodulate(int half) {
  const int m_len = share_length(half);
  const int input_start = share_start(half);
  const bool plain = half == 3;
  const float* a = (plain ? mpx_encoder->subcarrier_sum_windowed : mpx_encoder->subcarrier_sum_faded) + 4 * input_start;
  const float* s = (plain ? mpx_encoder->stereo_carrier : mpx_encoder->stereo_carrier_faded) + 4 * input_start;
  float* left4 = oversampled[0] + 4 * input_start;
  float* right4 = oversampled[1] + 4 * input_start;
  for (int k = 0; k < 4 * m_len; ++k) {
    const float d = left4[k] - a[k];
    left4[k] = 0.5f * d + d * s[k];
    right4[k] = 0.5f * d - d * s[k];
  }
}

void CompositeClipper::half_step_33(int half, float* const pair[2], const float* limits, float scale, int step_count,
                                   float progress) {
  raise_and_compose(half, pair);
  limit_composite_peaks(4, half, oversampled[0], limits, scale / 2.0f, step_count, progress);
  demodulate(half);
  finish_channels(half, pair, false, false, nullptr, 0.0f, 0, 0.0f);
}

void CompositeClipper::half_step_34(int half, bool keep_spectrum, float* const pair[2], const float* limits,
                                   float scale, int step_count, float progress) {
  const int q = share_order(half);
  const int m_len = share_length(half);
  const int input_start = share_start(half);
  const int thread = share_thread(half);
  void* work = fft_work_for(half);
  float* left4 = oversampled[0] + 4 * input_start;
  raise_and_compose(half, pair);
  // Raise the multiplex by 2, limit its peaks there, lower it again.
  float* spectrum = step_spectrum(thread, 0);
  fft_forward(left4, spectrum, plan_for_order(q + 2), work);
  raise_spectrum(spectrum, 4 * m_len + 2, sixteen_times + 8 * input_start, plan_for_order(q + 3));
  limit_composite_peaks(8, half, sixteen_times, limits, scale / 2.0f, step_count, progress);
  fft_forward(sixteen_times + 8 * input_start, spectrum, plan_for_order(q + 3), work);
  fft_inverse_overwriting(spectrum, left4, plan_for_order(q + 2), work);
  demodulate(half);
  finish_channels(half, pair, keep_spectrum, false, nullptr, 0.0f, 0, 0.0f);
}

// Where the mask check and the slew limiter act in a run of step 36: from `lead`
// steps before the end, for a window of 1, 3 or 5 steps by the audio quality.
struct CompositeClipperMaskWindow {
  int lead;
  int diff;
  int rem;
  bool open;
  bool odd;
};

static CompositeClipperMaskWindow composite_clipper_mask_window(int mode, int step_count, int iteration_count) {
  CompositeClipperMaskWindow w{};
  w.lead = std::min(iteration_count / 2, iteration_count / 6 + 2);
  w.diff = step_count - w.lead;
  w.rem = iteration_count - w.lead;
  if (mode == 0) {
    w.open = w.diff == 0;
    w.odd = false;
  } else if (mode == 1 || w.rem < 6) {
    w.open = w.diff >= 0 && w.diff <= 2;
    w.odd = w.diff == 1;
  } else {
    w.open = w.diff >= 0 && w.diff <= 4;
    w.odd = w.diff == 1 || w.diff == 3;
  }
  return w;
}

void CompositeClipper::prepare_step_36(int step_count, int iteration_count, bool option_a, bool option_b) {
  if (!option_a && !option_b) return;
  const int mode = option_b ? 2 : settings->LdVarnAQ;
  const CompositeClipperMaskWindow w = composite_clipper_mask_window(mode, step_count, iteration_count);
  if (w.open && window_meter != nullptr) {
    window_meter->rate = 4.0f * rate;
    if (window_meter->order != order) window_meter->set_meter_order(order);
    window_meter->prepare_mask();
  }
  if (w.diff == 0) prepare_step_table(w.rem, mpx_encoder->ssb_on, mpx_encoder->ssb_type, option_b);
}

void CompositeClipper::half_step_36(int half, bool keep_spectrum, float* const pair[2], const float* limits,
                                   float scale, int step_count, float progress, int iteration_count, bool option_a,
                                   bool option_b) {
  const int q = share_order(half);
  const int m_len = share_length(half);
  const int input_start = share_start(half);
  const int thread = share_thread(half);
  void* work = fft_work_for(half);
  float* left4 = oversampled[0] + 4 * input_start;
  raise_and_compose(half, pair);
  // Raise the multiplex by 4 and limit its peaks there.
  float* spectrum = step_spectrum(thread, 0);  // with the right channel's behind it: room for 16N + 2
  fft_forward(left4, spectrum, plan_for_order(q + 2), work);
  // The mask check and the slew limiter read the raised multiplex in sample
  // order; without them the raise, the limit and the way back run in phases.
  if (!(option_a || option_b) || window_meter == nullptr) {
    raise_clip_lower_in_phases(half, kStep36, spectrum, limits, scale / 2.0f, step_count, progress);
  } else {
    raise_spectrum(spectrum, 4 * m_len + 2, sixteen_times + 16 * input_start, plan_for_order(q + 4));
    limit_composite_peaks(16, half, sixteen_times, limits, scale / 2.0f, step_count, progress);
    // The mask stage: where the simulated RF spectrum leaves the mask, the
    // slew limiter slows the multiplex down.
    const int mode = option_b ? 2 : settings->LdVarnAQ;
    const CompositeClipperMaskWindow w = composite_clipper_mask_window(mode, step_count, iteration_count);
    if (w.open) {
      if (half == 3) prepare_step_36(step_count, iteration_count, option_a, option_b);
      window_meter->check_mask(half, sixteen_times, half == 3 ? table_c : table_d, meter_scratch, w.odd,
                               step_count == w.lead + 3);
    }
    if (step_count >= w.lead) {
      limit_peaks_step_36(half, sixteen_times, limits, w.rem, mpx_encoder->ssb_on, mpx_encoder->ssb_type, w.diff,
                          meter_scratch, w.open, option_b);
    }
    fft_forward(sixteen_times + 16 * input_start, spectrum, plan_for_order(q + 4), work);
  }
  fft_inverse_overwriting(spectrum, left4, plan_for_order(q + 2), work);
  demodulate(half);
  finish_channels(half, pair, keep_spectrum, settings->COMPLimP != 0, limits, settings->COMPLimV * scale, step_count,
                  progress);
}

}  // namespace orvalis
