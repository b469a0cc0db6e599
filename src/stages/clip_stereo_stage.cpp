/*
 * Runs one clipping step on a stereo pair by FFT resampling: the pair is raised to four times the
 * block rate, composed into one multiplex signal, peak limited at eight times the rate, split back
 * into two channels and low-passed down again. Resampling works by transforming at one order,
 * clearing or dropping upper bins, and inverting at another. peak_residual carries each sample's
 * last reduction from step to step, so a run has to begin with step_count 1 and keep the same
 * factor. Signal offsets, spectra and FFT work buffer are picked by half, which keeps concurrent
 * halves apart.
 */
#include "stages/clip_stereo_stage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/fft_plan_table.h"
#include "fm/mpx_encoder.h"
#include "records/clip_settings.h"

namespace orvalis {

namespace {

// The lower bound is applied last, so it wins if the bounds cross, and a NaN value comes out as
// low.
float clip_stereo_clamp(float value, float low, float high) { return std::max(low, std::min(value, high)); }

// The pair of the packed spectrum at `position` (even) times g.
void clip_stereo_scale_pair(float* spectrum, int position, float g) {
  spectrum[position] *= g;
  spectrum[position + 1] *= g;
}

}  // namespace

ClipStereoStage::ClipStereoStage()
    : oversampled_storage_(make_aligned_array<float>(2 * static_cast<std::size_t>(kOversampledFloats))),
      step_spectra_(make_aligned_array<float>(4 * static_cast<std::size_t>(kStepSpectrumFloats))),
      sixteen_storage_(make_aligned_array<float>(kSixteenTimesFloats)),
      residual_storage_(make_aligned_array<float>(kSixteenTimesFloats)),
      table_storage_(make_aligned_array<float>(2 * kStepTableEntries + 16)) {
  oversampled[0] = oversampled_storage_.get();
  // Both channels lie in one allocation, which is why the fill below clears them in a single run
  // from oversampled[0].
  oversampled[1] = oversampled[0] + kOversampledFloats;
  sixteen_times = sixteen_storage_.get();
  peak_residual = residual_storage_.get();
  std::fill(oversampled[0], oversampled[0] + 2 * kOversampledFloats, 0.0f);
  std::fill(sixteen_times, sixteen_times + kSixteenTimesFloats, 0.0f);
  std::fill(peak_residual, peak_residual + kSixteenTimesFloats, 0.0f);
  std::fill(step_spectra_.get(), step_spectra_.get() + 4 * kStepSpectrumFloats, 0.0f);
  minmax_pairs = table_storage_.get();
  table_keys = minmax_pairs + 2 * kStepTableEntries;
  for (int j = 0; j < kStepTableEntries; ++j) {
    minmax_pairs[2 * j] = -2.0f;
    minmax_pairs[2 * j + 1] = 2.0f;
  }
  std::fill(table_keys, table_keys + 16, -1.0f);
}

void ClipStereoStage::limit_composite_peaks(int factor, int half, float* signal, const float* limits, float x,
                                            int step_count, float progress) {
  // v counts groups of four signal samples, and the shift turns it into a block sample. With
  // factor 8, half 2 and size 4096, v runs from 4096 to 8191, covering signal samples 16384 to
  // 32767 and limits 2048 to 4095.
  const int shift = factor == 4 ? 0 : (factor == 8 ? 1 : 2);
  const int a = half == 2 ? size / 2 : 0;
  const int b = half == 1 ? size / 2 : size;
  const int first = factor * a / 4;
  const int end = factor * b / 4;
  float* residual = peak_residual;
  if (step_count == 1) {
    for (int v = first; v < end; ++v) {
      const float limit = std::fabs(limits[v >> shift] * x);
      for (int i = 4 * v; i < 4 * v + 4; ++i) {
        const float u = signal[i];
        const float y = clip_stereo_clamp(u, -limit, limit);
        signal[i] = y;
        residual[i] = std::fabs(u - y);
      }
    }
    return;
  }
  // The cap of 0.875 keeps the divisor 1 - share at 0.125 or more, so the overshoot is multiplied
  // by at most 7.
  const float g = std::min(0.5f + progress, 0.875f);
  for (int v = first; v < end; ++v) {
    const float limit = std::fabs(limits[v >> shift] * x);
    for (int i = 4 * v; i < 4 * v + 4; ++i) {
      const float u = signal[i];
      const float o = clip_stereo_clamp(u, -limit, limit);
      const float d = u - o;
      const float r = residual[i];
      // share is the part of the last reduction that has grown back; r == 0 would divide by zero,
      // so it takes the full g. Limit 1, u 1.2, r 0.4 and progress 0 give d 0.2, share 0.5 and t
      // 0.2: the sample lands at 0.8 and 0.4 is stored as its new reduction. A sample within its
      // limit has d 0 and passes unchanged.
      const float share = r == 0.0f ? g : std::min(std::fabs(d) / r, g);
      const float bound = std::fabs(o);
      // Bounding t by |o| stops the pull at zero, so a sample cannot change sign.
      const float t = clip_stereo_clamp((1.0f / (1.0f - share) - 1.0f) * d, -bound, bound);
      signal[i] = o - t;
      residual[i] = std::fabs(d + t);
    }
  }
}

void ClipStereoStage::return_to_block_rate(int half, float* const oversampled_pair[2], float* const pair[2],
                                           bool keep_spectrum) {
  const int n = size;
  const int q = share_order(half);
  const int input_start = half == 2 ? n / 2 : 0;
  const int four_start = 4 * input_start;
  const int thread = half == 2 ? 1 : 0;
  void* work = fft_work_for(half);
  const float c = 1.0f / std::max(rate, 1.0f);
  const float e = 17500.0f * c * static_cast<float>(n);
  const float h = 18700.0f * c * static_cast<float>(n);
  const int scale = half == 3 ? 4 : 2;
  // Float index of the fade's first bin, kept on an even bin of the whole-block spectrum so that
  // the halves, with bins twice as wide, start at the same frequency. At 48000 Hz and n 4096, e is
  // 1493.3: o is 2984 (bin 1492) for the whole block and 1492 (bin 746) for a half.
  const int o = scale * (static_cast<int>(e) / 2);
  const int m = scale * (static_cast<int>(h) / 2);
  const int f = half == 3 ? n : n / 2;
  const FftPlan* up = plan_for_order(q + 2);
  const FftPlan* down = plan_for_order(q);
  for (int ch = 0; ch < 2; ++ch) {
    float* spectrum = step_spectrum(thread, ch);
    fft_forward(oversampled_pair[ch] + four_start, spectrum, up, work);
    const int fall = (m - o + 1) / 2;
    for (int i = 0; i < fall; ++i) {
      clip_stereo_scale_pair(spectrum, 2 * (o / 2 + i),
                             1.0f - 2.0f * static_cast<float>(i) / static_cast<float>(m - o + 1));
    }
    // Clearing can stop at f, the last bin the shorter inverse uses; leaving out the bins beyond
    // it is what lowers the rate by 4.
    if (f >= m) std::fill(spectrum + m, spectrum + f + 1, 0.0f);
    if (keep_spectrum) {
      // This copy starts at pair[ch][0] and takes n + 1 floats whatever the half, so it only suits
      // the whole block.
      std::copy(spectrum, spectrum + n + 1, pair[ch]);
      pair[ch][n + 1] = 0.0f;
    } else {
      fft_inverse(spectrum, pair[ch] + input_start, down, work);
    }
  }
}

void ClipStereoStage::bandlimit_oversampled(int half, float* const oversampled_pair[2]) {
  const int n = size;
  const int length = half == 3 ? 4 * n : 2 * n;
  const int start = half == 2 ? 2 * n : 0;
  const int thread = half == 2 ? 1 : 0;
  void* work = fft_work_for(half);
  const float r = std::max(rate, 1.0f);
  const int f1 = static_cast<int>(17500.0f * static_cast<float>(n) / r);
  const int f2 = static_cast<int>(18700.0f * static_cast<float>(n) / r);
  // Rounding down to a multiple of 4 keeps p1 and p2 even after the halving below, so they still
  // point at the real part of a bin. These are the same fade edges as in return_to_block_rate.
  int p1 = (2 * f1) & ~3;
  int p2 = (2 * f2) & ~3;
  if (half != 3) {
    p1 /= 2;
    p2 /= 2;
  }
  const FftPlan* plan = plan_for_order(half == 3 ? order + 2 : order + 1);
  for (int ch = 0; ch < 2; ++ch) {
    float* spectrum = step_spectrum(thread, ch);
    fft_forward(oversampled_pair[ch] + start, spectrum, plan, work);
    int i = 0;
    for (int p = p1; p < p2; p += 2, ++i) {
      clip_stereo_scale_pair(spectrum, p, 1.0f - 2.0f * static_cast<float>(i) / static_cast<float>(p2 - p1 + 1));
    }
    if (p2 <= length + 1) std::fill(spectrum + std::max(p2, 0), spectrum + length + 2, 0.0f);
    fft_inverse(spectrum, oversampled_pair[ch] + start, plan, work);
  }
}

void ClipStereoStage::half_step_34(int half, bool keep_spectrum, float* const pair[2], const float* limits,
                                   float scale, int step_count, float progress) {
  const int n = size;
  const int q = share_order(half);
  const int m_len = half == 3 ? n : n / 2;
  const int input_start = half == 2 ? n / 2 : 0;
  const int thread = half == 2 ? 1 : 0;
  void* work = fft_work_for(half);
  float* left4 = oversampled[0] + 4 * input_start;
  float* right4 = oversampled[1] + 4 * input_start;
  // Raise both channels by 4.
  for (int ch = 0; ch < 2; ++ch) {
    float* spectrum = step_spectrum(thread, ch);
    fft_forward(pair[ch] + input_start, spectrum, plan_for_order(q), work);
    // The forward transform fills m_len + 2 floats; the zeros above them are the new upper bins,
    // without which the longer inverse would read stale data from an earlier step.
    std::fill(spectrum + m_len + 2, spectrum + 4 * m_len + 8, 0.0f);
    fft_inverse(spectrum, oversampled[ch] + 4 * input_start, plan_for_order(q + 2), work);
  }
  mpx_encoder->compose_composite(half, oversampled[0], oversampled[1], n, 4);
  // Raise the multiplex by 2, limit its peaks there, lower it again.
  float* spectrum = step_spectrum(thread, 0);
  // From here left4 holds the multiplex, no longer the left channel.
  fft_forward(left4, spectrum, plan_for_order(q + 2), work);
  std::fill(spectrum + 4 * m_len + 2, spectrum + 8 * m_len + 8, 0.0f);
  fft_inverse(spectrum, sixteen_times + 8 * input_start, plan_for_order(q + 3), work);
  limit_composite_peaks(8, half, sixteen_times, limits, scale / 2.0f, step_count, progress);
  fft_forward(sixteen_times + 8 * input_start, spectrum, plan_for_order(q + 3), work);
  // The shorter inverse ignores the upper half of the spectrum, dropping what the limiter created
  // there.
  fft_inverse(spectrum, left4, plan_for_order(q + 2), work);
  // Demodulate left and right.
  const bool plain = half == 3;
  const float* a = (plain ? mpx_encoder->subcarrier_sum_windowed : mpx_encoder->subcarrier_sum_faded) + 4 * input_start;
  const float* s = (plain ? mpx_encoder->stereo_carrier : mpx_encoder->stereo_carrier_faded) + 4 * input_start;
  for (int k = 0; k < 4 * m_len; ++k) {
    // d is taken before left4[k] is overwritten, as both outputs need it. They sum to d and differ
    // by 2 * d * s[k]; products left around the carrier fall to the low-pass in
    // return_to_block_rate.
    const float d = left4[k] - a[k];
    left4[k] = 0.5f * d + d * s[k];
    right4[k] = 0.5f * d - d * s[k];
  }
  return_to_block_rate(half, oversampled, pair, keep_spectrum);
}

}  // namespace orvalis
