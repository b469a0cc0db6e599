// The shared pseudo-random generators: two 32-bit states per thread.
//
// Each draw sets state := state * 214013 + 2531011 (mod 2^32) and yields bits
// 16..30 of the new state (0..32767). Two sequences keep the draws in step with
// the samples they belong to: the engine's tiny input offset and the chain's
// noise floor draw from the engine sequence, one draw per input sample or
// block position; the output dither and the loudness meter's spread draw from
// the output sequence, per output sample or measured block. Neither then
// depends on how late the engine returns its output. An unseeded thread starts
// both at 1. Inline: they are drawn several times per sample.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvalis {

namespace random_detail {
inline thread_local std::uint32_t state = 1;
inline thread_local std::uint32_t output_state = 1;

inline int step(std::uint32_t& state) {
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 0x7FFF);
}
}  // namespace random_detail

inline void seed_random(std::uint32_t seed) { random_detail::state = seed; }

// The engine sequence.
inline int next_random() { return random_detail::step(random_detail::state); }

inline void seed_output_random(std::uint32_t seed) { random_detail::output_state = seed; }

// The output sequence.
inline int next_output_random() { return random_detail::step(random_detail::output_state); }

namespace random_detail {
// `count` draws of the sequence whose state is `state`, the same values in the
// same order as that many step() calls, and the state left where they leave it.
// Four steps of the recurrence are one step with multiplier a^4 and increment
// c (a^3 + a^2 + a + 1) (mod 2^32), so four lanes, started at four consecutive
// states, each advance four states at a time.
inline void draw(std::uint32_t& sequence, int* draws, int count) {
  int i = 0;
#if defined(__SSE2__)
  if (count >= 8) {
    constexpr std::uint32_t kA = 214013u;
    constexpr std::uint32_t kC = 2531011u;
    constexpr std::uint32_t kA4 = kA * kA * kA * kA;
    constexpr std::uint32_t kC4 = kC * (kA * kA * kA + kA * kA + kA + 1u);
    std::uint32_t start[4];
    std::uint32_t lane_state = sequence;
    for (std::uint32_t& lane : start) lane = lane_state = lane_state * kA + kC;
    __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start));
    const __m128i multiplier = _mm_set1_epi32(static_cast<int>(kA4));
    const __m128i increment = _mm_set1_epi32(static_cast<int>(kC4));
    const __m128i mask = _mm_set1_epi32(0x7FFF);
    for (;;) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(draws + i), _mm_and_si128(_mm_srli_epi32(lanes, 16), mask));
      i += 4;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(start), lanes);
      if (i + 4 > count) break;
      // The low 32 bits of each lane's product: lanes 0 and 2, then 1 and 3.
      const __m128i even = _mm_mul_epu32(lanes, multiplier);
      const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(lanes, 32), multiplier);
      lanes = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                 _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
      lanes = _mm_add_epi32(lanes, increment);
    }
    sequence = start[3];
  }
#endif
  for (; i < count; ++i) draws[i] = step(sequence);
}
}  // namespace random_detail

// `count` draws of the engine sequence into `draws`, as that many next_random()
// calls would give them.
inline void draw_randoms(int* draws, int count) { random_detail::draw(random_detail::state, draws, count); }

// The same for the output sequence (next_output_random()).
inline void draw_output_randoms(int* draws, int count) {
  random_detail::draw(random_detail::output_state, draws, count);
}

}  // namespace orvalis
