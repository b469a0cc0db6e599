// Conversion of processed samples (floats in 16-bit scale) to output words.
//
// Inline and allocation-free: called once per output sample (or once per run of
// them) on the main thread.
// Rounding uses the current floating-point rounding mode, which the program leaves
// at its default (to nearest, halves to even); flush-to-zero does not touch it.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/random.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvalis {

// Adds the output dither for one draw `random_value` (0..32767) of the output
// sequence: centred on 0, spanning +-0.475 of one step. Computed in double and
// stored as float. Being under half a step, it never moves an integer sample.
[[gnu::always_inline]] inline float add_dither(float sample, int random_value) {
  return static_cast<float>(static_cast<double>(sample) +
                            (static_cast<double>(random_value) / 32768.0 - 0.5) * 0.95);
}

// Limits to [-32768, 32767] and rounds to the nearest integer, halves to even.
// NaN, which only a broken stage can produce, becomes silence.
// Written as selects, which compile to compares and minima without branches.
namespace dither_detail {
constexpr float kHighestWord = 32767.0f;
constexpr float kLowestWord = -32768.0f;
// Adding and removing 1.5 * 2^23 rounds to the nearest integer with halves to
// even for every |x| below 2^22, without a library call per sample.
constexpr float kRoundingBias = 12582912.0f;
}  // namespace dither_detail

[[gnu::always_inline]] inline std::int16_t round_to_word(float sample) {
  using namespace dither_detail;
  sample = sample == sample ? sample : 0.0f;
  sample = sample > kHighestWord ? kHighestWord : sample;
  sample = sample < kLowestWord ? kLowestWord : sample;
  const float biased = sample + kRoundingBias;
  return static_cast<std::int16_t>(biased - kRoundingBias);
}

// Dithered 16-bit word for one output sample; draws from the calling thread's
// output sequence.
[[gnu::always_inline]] inline std::int16_t dithered_word(float sample) {
  return round_to_word(add_dither(sample, next_output_random()));
}

// dithered_word(samples[i] * scale) for i = 0..count-1, in that order: the same
// words, and the output sequence left where as many dithered_word() calls leave
// it. Four samples at a time, each rounded as dithered_word() rounds it (the
// dither in double, stored as float; the limits and the rounding in float).
// For runs whose outputs draw nothing else from the output sequence in between.
inline void dithered_words(const float* samples, float scale, int count, std::int16_t* words) {
  constexpr int kChunk = 256;
  int draws[kChunk];
  for (int first = 0; first < count; first += kChunk) {
    const int length = count - first < kChunk ? count - first : kChunk;
    draw_output_randoms(draws, length);
    const float* in = samples + first;
    std::int16_t* out = words + first;
    int i = 0;
#if defined(__SSE2__)
    const __m128 scale4 = _mm_set1_ps(scale);
    const __m128d step = _mm_set1_pd(32768.0);
    const __m128d centre = _mm_set1_pd(0.5);
    const __m128d width = _mm_set1_pd(0.95);
    const __m128 highest = _mm_set1_ps(dither_detail::kHighestWord);
    const __m128 lowest = _mm_set1_ps(dither_detail::kLowestWord);
    const __m128 bias = _mm_set1_ps(dither_detail::kRoundingBias);
    const auto dither_two = [&](__m128 two_samples, __m128i two_draws) {
      const __m128d offset =
          _mm_mul_pd(_mm_sub_pd(_mm_div_pd(_mm_cvtepi32_pd(two_draws), step), centre), width);
      return _mm_cvtpd_ps(_mm_add_pd(_mm_cvtps_pd(two_samples), offset));
    };
    for (; i + 4 <= length; i += 4) {
      const __m128 sample = _mm_mul_ps(_mm_loadu_ps(in + i), scale4);
      const __m128i drawn = _mm_loadu_si128(reinterpret_cast<const __m128i*>(draws + i));
      const __m128 low = dither_two(sample, drawn);
      const __m128 high = dither_two(_mm_movehl_ps(sample, sample), _mm_srli_si128(drawn, 8));
      __m128 x = _mm_movelh_ps(low, high);
      x = _mm_and_ps(x, _mm_cmpeq_ps(x, x));  // NaN to 0
      x = _mm_min_ps(x, highest);
      x = _mm_max_ps(x, lowest);
      x = _mm_sub_ps(_mm_add_ps(x, bias), bias);
      const __m128i integers = _mm_cvttps_epi32(x);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(integers, integers));
    }
#endif
    for (; i < length; ++i) out[i] = round_to_word(add_dither(in[i] * scale, draws[i]));
  }
}

}  // namespace orvalis
