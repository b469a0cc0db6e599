// Clipped-sample reconstruction of one declipper channel: iterative spectral
// thresholding over the marked runs, acceptance test and the two spectral
// limits against the input. Block thread or one worker per channel.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/fft_plan_table.h"
#include "core/setting_bounds.h"
#include "stages/clipper/clip_channel_kernels.h"
#include "stages/declipper_channel.h"

namespace orvalis {

namespace {
constexpr int kFrame = 1 << DeclipperChannel::kLimitFrameOrder;
constexpr int kHop = 128;
// Floats from one frame spectrum (kFrame + 2) to the next in a work buffer: whole
// cache lines, so that both stay 64-byte aligned for the aligned FFT plans.
constexpr int kSpectrumStride = (kFrame + 2 + 15) / 16 * 16;
// One pass's spectral threshold over bins 0..last of a packed spectrum: a bin of
// magnitude m > 0 is scaled by min(max(m - t1, 0) / m * inv_keep, cap). Four bins
// at a time where SSE2 is there, with the same IEEE operations in the same order
// per bin (max and min with the scalar forms' operand order), so the same bits.
void shrink_bins(float* spectrum, int last, float t1, float inv_keep, float cap) {
  int k = 0;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  const __m128 t1s = _mm_set1_ps(t1);
  const __m128 keeps = _mm_set1_ps(inv_keep);
  const __m128 caps = _mm_set1_ps(cap);
  for (; k + 3 <= last; k += 4) {
    float* p = spectrum + 2 * k;
    const __m128 a = _mm_loadu_ps(p);      // re0 im0 re1 im1
    const __m128 b = _mm_loadu_ps(p + 4);  // re2 im2 re3 im3
    const __m128 aa = _mm_mul_ps(a, a);
    const __m128 bb = _mm_mul_ps(b, b);
    const __m128 power = _mm_add_ps(_mm_shuffle_ps(aa, bb, _MM_SHUFFLE(2, 0, 2, 0)),
                                    _mm_shuffle_ps(aa, bb, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128 m = _mm_sqrt_ps(power);
    // std::max(x, 0) is (x < 0 ? 0 : x), which is maxps(0, x); std::min(x, cap)
    // is (cap < x ? cap : x), which is minps(cap, x).
    const __m128 above = _mm_max_ps(zero, _mm_sub_ps(m, t1s));
    const __m128 factor = _mm_min_ps(caps, _mm_mul_ps(_mm_div_ps(above, m), keeps));
    // Bins with m <= 0 stay as they are (a NaN magnitude is scaled, as before).
    const __m128 scaled = _mm_cmpnle_ps(m, zero);
    const __m128 fa = _mm_unpacklo_ps(factor, factor);
    const __m128 fb = _mm_unpackhi_ps(factor, factor);
    const __m128 sa = _mm_unpacklo_ps(scaled, scaled);
    const __m128 sb = _mm_unpackhi_ps(scaled, scaled);
    _mm_storeu_ps(p, _mm_or_ps(_mm_and_ps(sa, _mm_mul_ps(a, fa)), _mm_andnot_ps(sa, a)));
    _mm_storeu_ps(p + 4, _mm_or_ps(_mm_and_ps(sb, _mm_mul_ps(b, fb)), _mm_andnot_ps(sb, b)));
  }
#endif
  for (; k <= last; ++k) {
    const float m = std::sqrt(spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1]);
    if (m <= 0.0f) continue;
    const float factor = std::min(std::max(m - t1, 0.0f) / m * inv_keep, cap);
    spectrum[2 * k] *= factor;
    spectrum[2 * k + 1] *= factor;
  }
}

}  // namespace

void limit_block_magnitudes(float* work, int n, const float* a, const float* b, float* d, float f,
                            const float* w, void* fft_work) {
  if (n < kFrame) return;
  const FftPlan* plan = plan_for_order(DeclipperChannel::kLimitFrameOrder);
  float* p = work;
  float* q = work + kSpectrumStride;
  const int frames = (n - kHop) / kHop;
  for (int j = 0; j < frames; ++j) {
    const int o = kHop * j;
    const bool before = o > 0;
    const bool after = o < n - kFrame;
    for (int i = 0; i < kFrame; ++i) {
      float weight = 1.0f;
      if (i < kHop ? before : after) weight = w[i];
      p[i] = a[o + i] * weight;
      q[i] = b[o + i] * weight;
    }
    fft_forward_in_place(p, plan, fft_work);
    fft_forward_in_place(q, plan, fft_work);
    hold_bins_to_reference(p, q, kFrame / 2 + 1, f);
    fft_inverse_in_place(p, plan, fft_work);
    for (int i = 0; i < kHop; ++i) {
      d[o + i] = before ? d[o + i] + p[i] * w[i] : p[i];
    }
    for (int i = kHop; i < kFrame; ++i) {
      d[o + i] = after ? p[i] * w[i] : p[i];
    }
  }
}

bool DeclipperChannel::reconstruct(const float* b, const float* x, float* X, std::int32_t iterations,
                                   float* gain_cap, const float* u, float* second_copy, float* temp,
                                   std::int32_t lead_overlap, std::int32_t trail_overlap) {
  const int n = size;
  const DeclipperSettings& s = settings;
  const FftPlan* plan = plan_for_order(order);
  const float* A = analysis_window;
  const float* R = reciprocal_window;
  const float* E = deviation_weight;
  std::uint8_t* K = keep;

  std::int32_t kept = 1;
  for (int i = 32; i < n - 32; ++i) kept += K[i];

  if (s.DcAnalog) {
    for (int i = 0; i <= n - 2; ++i) K[i] = K[i] & K[i + 1];
    for (int i = n - 1; i >= 1; --i) K[i] = K[i] & K[i - 1];
  }
  for (int i = 0; i < 16 && i < n; ++i) {
    K[i] = 1;
    K[n - 1 - i] = 1;
  }
  // Nothing to reconstruct: every sample is kept, so the passes below leave X
  // equal to x, and the acceptance test (on) counts no changed sample and
  // rejects the result: the block leaves as it came. Only the meters and the
  // clipping density are filled in.
  if (s.DcIncStr > 0.0f && std::find(K, K + n, std::uint8_t{0}) == K + n) {
    densest_clipping = 0;
    output_peak = 0.0f;
    input_peak = 0.0f;
    for (int j = lead_overlap / 2; j <= n - trail_overlap / 2 - 1; ++j) {
      output_peak = std::max(output_peak, x[j]);
      input_peak = std::max(input_peak, u[j]);
    }
    return false;
  }
  int run_count = 0;
  for (int i = 0; i < n;) {
    if (K[i]) {
      ++i;
      continue;
    }
    int e = i;
    while (e < n && !K[e]) ++e;
    run_lengths_[i] = static_cast<std::int16_t>(e - i);
    ramp_ready_[i] = 0;
    run_starts_[run_count] = static_cast<std::int16_t>(i);
    run_end_shares_[run_count] = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> / static_cast<float>(e - i + 1));
    ++run_count;
    i = e;
  }

  float p0 = 1.0f;
  for (int i = 0; i < n; ++i) p0 = std::max(p0, std::fabs(x[i] * R[i]));

  float* S = spectrum_;
  std::memcpy(S, x, sizeof(float) * static_cast<std::size_t>(n));
  fft_forward_in_place(S, plan, fft_work);
  const int half_n = n / 2;
  const int k1 = std::min(static_cast<int>(100.0f * static_cast<float>(n) / rate), half_n);
  const int k2 = std::min(static_cast<int>(5000.0f * static_cast<float>(n) / rate), half_n);
  auto power = [&](int k) { return S[2 * k] * S[2 * k] + S[2 * k + 1] * S[2 * k + 1]; };
  float e1 = 1.0f, e2 = 1.0f, e3 = 1.0f;
  for (int k = 0; k <= k1; ++k) e1 += power(k);
  for (int k = k1; k <= k2; ++k) e2 += power(k);
  for (int k = k2; k <= half_n - 1; ++k) e3 += power(k);
  const float beta = 3.3333333f * std::max(e1 / (e1 + e2 + e3) - 0.4f, 0.0f);
  const float accept_threshold = std::min((1.0f + beta) * s.DcIncStr, beta + s.DcIncStr);

  float s_max = 1.0f;
  for (int k = 1; k <= half_n - 1; ++k) s_max = std::max(s_max, std::sqrt(power(k)));
  float distortion = s.DcMaxDis;
  // The threshold shrinks by the precision each pass, held to 0 .. 0.99 as the
  // iteration count takes it: a negative factor from a file would swing the
  // threshold to an infinity of alternating sign, and the spectrum to NaN.
  const float step = s.DcStepRd > 0.0f ? std::min(s.DcStepRd, 0.99f) : 0.0f;
  // The largest restored value as a multiple of the block's peak, held within
  // 1 (the lowest the control offers) .. kLargestSettingFactor: below 1 the
  // bounds below pull the restored samples under the clipped level, to 0 at a
  // multiple of 0; a negative multiple from a file swaps the bounds, so that
  // every restored sample jumps to the far one and the passes grow without
  // end, and at the float limit the bound times a window weight of 0 is NaN.
  const float largest_peak = std::max(1.0f, bounded_gain(s.DcMaxPk, kLargestSettingFactor));
  float g = 1.0f;
  float cap = 1.0f;
  float* y = second_copy;  // thresholded time signal of the current pass
  for (int pass = 0; pass <= iterations; ++pass) {
    if (pass > 0) {
      std::memcpy(S, X, sizeof(float) * static_cast<std::size_t>(n));
      fft_forward_in_place(S, plan, fft_work);
    }
    cap = std::max({1.0f + g / p0, 1.0f, static_cast<float>(n - 64) / static_cast<float>(kept)});
    *gain_cap = cap;
    const float t1 = s_max * distortion;
    // A first threshold of 1 would divide by zero; the shrink factor is then
    // taken as 1 (bins above the threshold keep their size, up to the cap).
    const float inv_keep = distortion < 1.0f ? 1.0f / (1.0f - distortion) : 1.0f;
    shrink_bins(S, half_n, t1, inv_keep, cap);
    distortion *= step;
    // The next pass transforms X afresh: the thresholded spectrum may go.
    fft_inverse_overwriting(S, y, plan, fft_work);

    g = 1.0f;
    // Kept samples are the input in every pass: written once, in the first.
    if (pass == 0) std::memcpy(X, x, sizeof(float) * static_cast<std::size_t>(n));
    for (int r = 0; r < run_count; ++r) {
      const int i = run_starts_[r];
      const int length = run_lengths_[i];
      const int e = i + length;
      float dl = x[i - 1] - y[i - 1];
      float dr = x[e] - y[e];
      const float w1 = run_end_shares_[r];
      const float cf = y[i] + (1.0f - w1) * dl + w1 * dr;
      const float cl = y[e - 1] + (1.0f - w1) * dr + w1 * dl;
      float phase0 = 1.0f;
      int span = length;
      const float df = x[i] - cf;
      if (df != x[i] && (df > 0.0f) == (x[i] > 0.0f) && df != 0.0f) {
        dl = x[i] - y[i];
        phase0 = 0.0f;
      }
      const float dlast = x[e - 1] - cl;
      if (dlast != x[e - 1] && (dlast > 0.0f) == (x[e - 1] > 0.0f) && dlast != 0.0f) {
        dr = x[e - 1] - y[e - 1];
        span = length - 1;
      }
      // The raised-cosine ramp across the run depends only on its length and
      // on which ends start on the input: made once per block and variant.
      const int variant = (phase0 == 0.0f ? 1 : 0) | (span != length ? 2 : 0);
      float* ramp = ramps_[variant] + i;
      if ((ramp_ready_[i] & (1u << variant)) == 0) {
        const float step = 1.0f / static_cast<float>(std::max(span, 1));
        float phase = phase0 * step;
        for (int k = 0; k < length; ++k) {
          ramp[k] = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * phase);
          phase += step;
        }
        ramp_ready_[i] = static_cast<std::uint8_t>(ramp_ready_[i] | (1u << variant));
      }
      const float limit = p0 * largest_peak;
      for (int k = i; k < e; ++k) {
        const float a = ramp[k - i];
        float v = y[k] + (1.0f - a) * dl + a * dr;
        v = std::min(v, limit * A[k]);
        v = std::max(v, -limit * A[k]);
        if (s.DcForHi) v = x[k] > 0.0f ? std::max(v, x[k]) : std::min(v, x[k]);
        X[k] = v;
        g = std::max(g, std::fabs(v - x[k]) * E[k]);
      }
    }
  }
  if (iterations < 0) std::memcpy(X, x, sizeof(float) * static_cast<std::size_t>(n));

  bool accepted = true;
  if (s.DcIncStr > 0.0f) {
    int count = 0;
    float rel = 0.0f, tin = 0.0f, tout = 0.0f;
    for (int i = 1; i <= n - 2; ++i) {
      if (K[i] != 0 || X[i] == x[i]) continue;
      ++count;
      rel += std::fabs((X[i] - x[i]) / x[i]);
      if (K[i - 1] == 0) {
        tin += std::fabs(x[i] - x[i - 1]);
        tout += std::fabs(X[i] - X[i - 1]);
      }
    }
    const float mean = rel / static_cast<float>(std::max(count, 1));
    const float texture = (tout + 0.0001f) / (tin + 0.0001f);
    const float share = static_cast<float>(count) / static_cast<float>(n);
    const float a_limit = std::min(0.1f * accept_threshold + 0.115f, 0.25f * share * accept_threshold);
    const float b_limit = std::min(0.5f * accept_threshold * share + 1.0f, 0.125f * accept_threshold + 1.25f);
    accepted = (mean > a_limit || texture > b_limit) && texture > s.DcIncTxt;
  }

  densest_clipping = 0;
  if (n > 256) {
    int marked = 0;
    for (int i = 0; i < 256; ++i) marked += K[i] == 0;
    densest_clipping = marked;
    for (int j = 1; j <= n - 256; ++j) {
      marked += (K[j + 255] == 0) - (K[j - 1] == 0);
      densest_clipping = std::max(densest_clipping, marked);
    }
  }

  std::memcpy(second_copy, X, sizeof(float) * static_cast<std::size_t>(n));
  fft_forward_in_place(X, plan, fft_work);
  std::memcpy(temp, u, sizeof(float) * static_cast<std::size_t>(n));
  fft_forward_in_place(temp, plan, fft_work);
  hold_bins_to_reference(X, temp, half_n + 1, cap);
  fft_inverse_in_place(X, plan, fft_work);

  limit_block_magnitudes(limit_work_, n, X, second_copy, reconstruction, 1.0f, sine_window, fft_work);

  output_peak = 0.0f;
  input_peak = 0.0f;
  for (int j = lead_overlap / 2; j <= n - trail_overlap / 2 - 1; ++j) {
    output_peak = std::max(output_peak, reconstruction[j]);
    input_peak = std::max(input_peak, u[j]);
  }

  const float ratio = std::max(1.0f, 256.0f / static_cast<float>(std::max(256 - densest_clipping, 1)));
  if (ratio >= 6.0f) {
    std::memcpy(X, reconstruction, sizeof(float) * static_cast<std::size_t>(n));
  } else {
    limit_block_magnitudes(limit_work_, n, reconstruction, b, X,
                           ratio * (output_peak + 1.0f) / (input_peak + 1.0f), sine_window, fft_work);
  }
  return accepted;
}

}  // namespace orvalis
