/*
 * Rescales the bins of a processed block against a reference, one channel at a time. The block is
 * transformed and packed, each channel's bins are laid beside the reference bins in spectrum_work,
 * limit_frame scales them there, and they return to the packed spectrum for output or for the
 * inverse transform. The left and right spectrum buffers are reused by each transform, so their
 * contents must be packed before the next one starts.
 */
#include "stages/bass_protection_spectral_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/fft_plan_table.h"
#include "core/packed_pair_inverse.h"
#include "core/pair_packing.h"
#include "core/scratch_pool.h"

namespace orvalis {

namespace {

constexpr int kLowBins = 10;           // DC and the deep sub-bass
constexpr int kFirstOctaveBin = 20;
constexpr float kBlockFactorScale = 6144.0f;
// Keeps the divisor above zero; two silent bins give a ratio of 1.
constexpr float kMagnitudeGuard = 0.000000001f;

float magnitude(float re, float im) { return std::sqrt(re * re + im * im); }

}  // namespace

BassProtectionSpectralBlock::BassProtectionSpectralBlock(float* work_area, void* fft_work_buffer) {
  attach_buffers(work_area, fft_work_buffer);
  set_order(kInitialOrder);
  reset();
}

void BassProtectionSpectralBlock::reset() {
  raise_divisor = 2.0f;
  raise_ceiling = 3.0f;
  limiting_on = false;
}

void BassProtectionSpectralBlock::limit_frame(float* work) const {
  if (!limiting_on) return;
  const int n = size;
  const int bins = half;

  // Weights fall as 1/(k+1)^2: bin 0 counts fully, bin 1 a quarter, bin 9 a hundredth.
  float r = 0.0f;
  for (int k = 0; k < kLowBins && k < bins; ++k) {
    const float weight = static_cast<float>((k + 1) * (k + 1));
    r += magnitude(work[4 * k], work[4 * k + 1]) / weight;
  }
  // Starting at 2r makes the excess r - m/2 zero until some octave sums to less, so the quietest
  // octave decides. At N = 2048 the octaves start at 20, 40, 80, 160 and 320; with N/4 at 20 or
  // below there are none and q stays 1.
  float m = 2.0f * r;
  for (int l = kFirstOctaveBin; l < n / 4; l *= 2) {
    float sum = 0.0f;
    for (int k = l; k < 2 * l && k < bins; ++k) sum += magnitude(work[4 * k], work[4 * k + 1]);
    m = std::min(m, sum);
  }
  // At N = 2048 an excess of 6291456 gives q = 0.5, and twice that gives 0.
  const float q = std::clamp(1.0f - std::max(r - m / 2.0f, 0.0f) / (kBlockFactorScale * static_cast<float>(n)),
                             0.0f, 1.0f);

  for (int k = 1; k < bins; ++k) {
    float* bin = work + 4 * k;
    const float processed = std::sqrt(bin[0] * bin[0] + kMagnitudeGuard + bin[1] * bin[1]);
    const float reference = std::sqrt(bin[2] * bin[2] + kMagnitudeGuard + bin[3] * bin[3]);
    // With q = 1, u = 0.5 halves the bin to the reference, u = 1.5 leaves it alone, u = 4 doubles
    // it and u = 10 stops at the ceiling of 3. With q = 0.5, u = 4 no longer raises it.
    const float u = reference / processed;
    const float cap = std::min(u, 1.0f);
    const float raise = std::min(std::max(q * u / raise_divisor, 1.0f), raise_ceiling);
    bin[0] *= cap * raise;
    bin[1] *= cap * raise;
  }
}

void BassProtectionSpectralBlock::process_spectral_block(ScratchPool* pool, float* spectrum_work, float* block,
                                                         float* output, const float* reference, int /*block_length*/,
                                                         int /*unused*/, int output_mode, int reference_flag) {
  // The frame length comes from set_order, so the order must already fit the block.
  const int n = size;
  const int spectrum_floats = 2 * n;  // bins 0 .. N/2 - 1
  float* a = pool->claim_ss("bass_protection_processed");
  float* b = a != nullptr ? pool->claim_ss("bass_protection_reference") : nullptr;
  if (a == nullptr || b == nullptr) {
    // Nothing to compare with: the processed block goes on as it is.
    if (b != nullptr) pool->release_ss(b);
    if (a != nullptr) pool->release_ss(a);
    if (output_mode != 6) std::memcpy(output, block, static_cast<std::size_t>(spectrum_floats) * sizeof(float));
    return;
  }
  const FftPlan* plan = plan_for_order(order);
  float* left = spectrum_left;
  float* right = spectrum_right;

  split_pairs(block, left, right, n);
  fft_forward_in_place(left, plan, fft_work);
  fft_forward_in_place(right, plan, fft_work);
  pack_bins(left, right, a, half + 1);
  const float* ref = reference;
  // A nonzero flag means the reference is already a packed spectrum and is read in place.
  if (reference_flag == 0) {
    split_pairs(reference, left, right, n);
    fft_forward_in_place(left, plan, fft_work);
    fft_forward_in_place(right, plan, fft_work);
    pack_bins(left, right, b, half + 1);
    ref = b;
  }

  for (int channel = 0; channel < 2; ++channel) {
    const int offset = 2 * channel;
    for (int k = 0; k < half; ++k) {
      spectrum_work[4 * k] = a[4 * k + offset];
      spectrum_work[4 * k + 1] = a[4 * k + offset + 1];
      spectrum_work[4 * k + 2] = ref[4 * k + offset];
      spectrum_work[4 * k + 3] = ref[4 * k + offset + 1];
    }
    std::fill_n(spectrum_work + 4 * half, 4, 0.0f);
    limit_frame(spectrum_work);
    for (int k = 0; k < half; ++k) {
      a[4 * k + offset] = spectrum_work[4 * k];
      a[4 * k + offset + 1] = spectrum_work[4 * k + 1];
    }
  }

  if (output_mode == 6) {
    std::memcpy(output, a, static_cast<std::size_t>(spectrum_floats) * sizeof(float));
  } else {
    // Bin N/2 was never scaled, so it is cleared before the inverse transform reads half + 1 bins.
    std::fill_n(a + 4 * half, 4, 0.0f);
    inverse_packed_pair(a, half + 1, left, right, plan, fft_work);
    join_pairs(left, right, output, n);
  }
  pool->release_ss(b);
  pool->release_ss(a);
}

}  // namespace orvalis
