// The multiplex at sixteen times the audio rate, in four phases.
//
// Raising a share of L samples (four times the rate) by 4 zero-pads its
// spectrum X to N = 4L points and inverts it. Every fourth sample of the raised
// signal, from sample r on, is itself the inverse of an L-point spectrum:
//   x[4j + r] = sum_k X[k] e^(2 pi i k r / N) e^(2 pi i k j / L),
// the bins above L / 2 folding onto their mirrors. Going back, the low bins of
// the N-point forward transform are the four phases' L-point spectra turned by
// e^(-2 pi i k r / N) and summed. So the step runs four transforms a quarter of
// the size each way instead of one at N, each phase apart from the others: the
// clip of a sample reads only its own value and its limit, which every four
// consecutive samples of a phase share (they are sixteen consecutive samples
// of the raised signal, one block-rate sample's span). The phases are raised,
// clipped and lowered on up to four threads, and their spectra summed in one
// order afterwards: one core and four give the same bytes.
//
// The phases lie one after the other in the share's span of sixteen_times
// (and of peak_residual), not interleaved.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVALIS_PHASES_AVX 1
#endif

#include "core/fft_plan_table.h"
#include "core/worker_pool.h"
#include "stages/clipper/composite_clipper.h"

namespace orvalis {

namespace {

// e^(2 pi i k r / N) for k = 0 .. N / 8 and r = 1, 2, 3, for every N = 2^p
// from 2^3 to 2^16, as (re, im) pairs. Made once, from one table of the
// largest N (the same angles in double precision, so the same values as made
// for each N alone).
class PhaseTwiddleTables {
 public:
  static constexpr int kLargestOrder = 16;

  PhaseTwiddleTables() {
    const int largest = 1 << kLargestOrder;
    std::vector<double> re(static_cast<std::size_t>(3 * largest / 8 + 1));
    std::vector<double> im(re.size());
    for (std::size_t m = 0; m < re.size(); ++m) {
      const double angle = 2.0 * std::numbers::pi * static_cast<double>(m) / static_cast<double>(largest);
      re[m] = std::cos(angle);
      im[m] = std::sin(angle);
    }
    std::size_t total = 0;
    for (int p = kSmallestOrder; p <= kLargestOrder; ++p) total += 3 * 2 * static_cast<std::size_t>((1 << p) / 8 + 1);
    values_.resize(total);
    std::size_t at = 0;
    for (int p = kSmallestOrder; p <= kLargestOrder; ++p) {
      const int bins = (1 << p) / 8 + 1;
      const int stride = largest >> p;
      for (int r = 1; r <= 3; ++r) {
        start_[p][r] = at;
        for (int k = 0; k < bins; ++k) {
          const auto m = static_cast<std::size_t>(k * r * stride);
          values_[at++] = static_cast<float>(re[m]);
          values_[at++] = static_cast<float>(im[m]);
        }
      }
    }
  }

  // p = 3 .. 16: the raised shares of every block up to the clipper's largest
  // (kMaxBlock, which every buffer of the clipper assumes).
  const float* table(int p, int r) const { return values_.data() + start_[p][r]; }

 private:
  static constexpr int kSmallestOrder = 3;
  std::vector<float> values_;
  std::size_t start_[kLargestOrder + 1][4] = {};
};

const PhaseTwiddleTables& phase_twiddle_tables() {
  static const PhaseTwiddleTables tables;
  return tables;
}

// y[k] := (x[k] s) w[k] for the complex bins k < count:
// re = xr wr - xi wi, im = xi wr + xr wi (xr, xi scaled first).
void phase_turn_scaled(const float* __restrict x, const float* __restrict w, float s, float* __restrict y,
                       int count) {
  for (int k = 0; k < count; ++k) {
    const float xr = x[2 * k] * s;
    const float xi = x[2 * k + 1] * s;
    y[2 * k] = xr * w[2 * k] - xi * w[2 * k + 1];
    y[2 * k + 1] = xi * w[2 * k] + xr * w[2 * k + 1];
  }
}

// z[k] := z[k] conj(w[k]) for the complex bins k < count:
// re = zr wr + zi wi, im = zi wr - zr wi.
void phase_turn_back(float* __restrict z, const float* __restrict w, int count) {
  for (int k = 0; k < count; ++k) {
    const float zr = z[2 * k];
    const float zi = z[2 * k + 1];
    z[2 * k] = zr * w[2 * k] + zi * w[2 * k + 1];
    z[2 * k + 1] = zi * w[2 * k] - zr * w[2 * k + 1];
  }
}

#if defined(ORVALIS_PHASES_AVX)
// The two turns four bins at a time in the eight lanes of AVX: the same
// products, sums and differences lane by lane as the plain forms (a sum's
// operands swapped, a difference taken as the sum of the negated product), so
// the same bits. Built for AVX alone (no FMA), used only where the processor
// has it.
__attribute__((target("avx"))) void phase_turn_scaled_avx(const float* x, const float* w, float s, float* y,
                                                          int count) {
  const __m256 scale = _mm256_set1_ps(s);
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m256 xv = _mm256_mul_ps(_mm256_loadu_ps(x + 2 * k), scale);
    const __m256 wv = _mm256_loadu_ps(w + 2 * k);
    const __m256 swapped = _mm256_permute_ps(xv, 0xB1);  // (xi, xr) pairs
    // (xr wr - xi wi, xi wr + xr wi)
    const __m256 y_v = _mm256_addsub_ps(_mm256_mul_ps(xv, _mm256_moveldup_ps(wv)),
                                        _mm256_mul_ps(swapped, _mm256_movehdup_ps(wv)));
    _mm256_storeu_ps(y + 2 * k, y_v);
  }
  phase_turn_scaled(x + 2 * k, w + 2 * k, s, y + 2 * k, count - k);
}

__attribute__((target("avx"))) void phase_turn_back_avx(float* z, const float* w, int count) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m256 zv = _mm256_loadu_ps(z + 2 * k);
    const __m256 wv = _mm256_loadu_ps(w + 2 * k);
    const __m256 swapped = _mm256_permute_ps(zv, 0xB1);  // (zi, zr) pairs
    // (zr wr - (-(zi wi)), zi wr + (-(zr wi)))
    const __m256 cross = _mm256_xor_ps(_mm256_mul_ps(swapped, _mm256_movehdup_ps(wv)), sign);
    _mm256_storeu_ps(z + 2 * k, _mm256_addsub_ps(_mm256_mul_ps(zv, _mm256_moveldup_ps(wv)), cross));
  }
  phase_turn_back(z + 2 * k, w + 2 * k, count - k);
}
#endif

}  // namespace

void CompositeClipper::touch_phase_tables() { phase_twiddle_tables(); }

bool CompositeClipper::run_phase_share(int slot) {
  if (slot < 0 || slot >= kPhaseSlots || phase_shares_[slot].part != ChannelPart::phases) return false;
  run_phases(phase_shares_[slot]);
  return true;
}

float* CompositeClipper::phase_spectrum(int half, int phase) {
  // Half 3 (the whole block) runs alone and takes both halves' rooms.
  if (half == 3) return phase_storage_.get() + static_cast<std::ptrdiff_t>(2 * phase * kPhaseStride);
  return phase_storage_.get() + static_cast<std::ptrdiff_t>((4 * (half - 1) + phase) * kPhaseStride);
}

void CompositeClipper::run_phase(const ChannelShare& share, int phase) {
  const int half = share.half;
  const int q = share_order(half);
  const int m_len = share_length(half);
  const int a = share_start(half);
  const int l_len = 4 * m_len;
  const FftPlan* plan = plan_for_order(q + 2);
  const float* x = share.spectrum;
  float* y = phase_spectrum(half, phase);
  const float s = fft_inverse_scale(plan_for_order(q + 4));
  const float* w = phase == 0 ? nullptr : phase_twiddle_tables().table(q + 4, phase);
  // The bin at L / 2 meets its mirror: twice its real part.
  float nyquist = 0.0f;
  if (phase == 0) {
    for (int i = 0; i < l_len; ++i) y[i] = x[i] * s;
    nyquist = 2.0f * (x[l_len] * s);
  } else {
    turn_scaled(x, w, s, y, l_len / 2);
    const float xr = x[l_len] * s;
    const float xi = x[l_len + 1] * s;
    nyquist = 2.0f * (xr * w[l_len] - xi * w[l_len + 1]);
  }
  y[l_len] = nyquist;
  y[l_len + 1] = 0.0f;
  // Phase samples j of this phase: group a + j / 4 of limit_groups(), the
  // signal pointer placed so that the group's four samples sit at 4 * group.
  const std::ptrdiff_t offset = 16 * a + phase * l_len - 4 * a;
  float* samples = sixteen_times + 16 * a + phase * l_len;
  fft_inverse_unscaled_overwriting(y, samples, plan);
  if (share.step_kind == kStep20) {
    const float w = share.level;
    for (int u = 0; u < m_len; ++u) {
      const float bound = std::fabs(w * share.limits[a + u]);
      float* group = samples + 4 * u;
      for (int j = 0; j < 4; ++j) group[j] = std::max(-bound, std::min(group[j], bound));
    }
  } else {
    limit_groups(sixteen_times + offset, peak_residual + offset, share.limits, 0, share.level, a, a + m_len,
                 share.step_count, share.progress);
  }
  fft_forward(samples, y, plan, nullptr);
  // Turned back by e^(-2 pi i k r / N), ready to be summed.
  if (phase != 0) turn_back(y, w, l_len / 2 + 1);
}

void CompositeClipper::turn_scaled(const float* x, const float* w, float s, float* y, int count) const {
#if defined(ORVALIS_PHASES_AVX)
  if (wide_vectors) {
    phase_turn_scaled_avx(x, w, s, y, count);
    return;
  }
#endif
  phase_turn_scaled(x, w, s, y, count);
}

void CompositeClipper::turn_back(float* z, const float* w, int count) const {
#if defined(ORVALIS_PHASES_AVX)
  if (wide_vectors) {
    phase_turn_back_avx(z, w, count);
    return;
  }
#endif
  phase_turn_back(z, w, count);
}

void CompositeClipper::run_phases(const ChannelShare& share) {
  for (int phase = share.phase; phase < share.phase + share.phase_count; ++phase) run_phase(share, phase);
}

int CompositeClipper::phase_slots(int half, std::int32_t kind, int* slots) const {
  if ((half != 1 && half != 2) || !use_channel_shares()) return 0;
  // The half's further worker; in the final iterations, where the clipper
  // beside is idle, also that clipper's two slots of the half.
  slots[0] = slot_base + half + 1;
  if (kind != kStep36 || !final_iterations_ || slot_base != 0) return 1;
  slots[1] = half == 1 ? 4 : 6;
  slots[2] = slots[1] + 1;
  return 3;
}

void CompositeClipper::raise_clip_lower_in_phases(int half, std::int32_t kind, float* spectrum, const float* limits,
                                                 float level, int step_count, float progress) {
  ChannelShare share;
  share.part = ChannelPart::phases;
  share.half = half;
  share.step_kind = kind;
  share.spectrum = spectrum;
  share.limits = limits;
  share.level = level;
  share.step_count = step_count;
  share.progress = progress;
  int slots[3];
  const int helpers = phase_slots(half, kind, slots);
  // Four phases over 1 + helpers threads: four, two or one each.
  const int per_thread = 4 / (1 + helpers);
  for (int h = 0; h < helpers; ++h) {
    ChannelShare& posted = phase_shares_[slots[h]];
    posted = share;
    posted.phase = per_thread * (h + 1);
    posted.phase_count = per_thread;
    worker_pool->post(slots[h], channel_share_job);
  }
  share.phase = 0;
  share.phase_count = per_thread;
  run_phases(share);
  for (int h = 0; h < helpers; ++h) {
    worker_pool->wait_done(slots[h]);
    phase_shares_[slots[h]].part = ChannelPart::none;
  }
  // The low bins of the raised signal's spectrum: the phases' spectra, turned
  // back, summed in one order whichever threads made them.
  const float* t0 = phase_spectrum(half, 0);
  const float* t1 = phase_spectrum(half, 1);
  const float* t2 = phase_spectrum(half, 2);
  const float* t3 = phase_spectrum(half, 3);
  const int floats = 4 * share_length(half) + 2;
  for (int i = 0; i < floats; ++i) spectrum[i] = (t0[i] + t1[i]) + (t2[i] + t3[i]);
}

}  // namespace orvalis
