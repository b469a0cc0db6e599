// The two SCA subcarriers of the FM multiplex: FM subcarriers at 67 kHz (input
// channel 0) and 92 kHz (input channel 1), each deviated 7 kHz by a full-scale
// input and band-limited to its carrier ± 7250 Hz. Four composite samples are
// made per audio sample, so they belong to a composite rate of four times the
// audio rate.
//
// The engine owns the generator and its switches; nothing switches them on in
// this program, so with both off generate() returns at once.
//
// Real-time contract: the constructor allocates every buffer (64-byte aligned);
// generate() neither allocates, locks nor does I/O. One thread (the engine's)
// uses it. The plans of fft_orders() must be made before generate() with a
// subcarrier on.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"

namespace orvalis {

class FftFilter;
struct FftFilterSettings;

class ScaSubcarriers {
 public:
  // The three filter records (input low-pass and the two band-passes) stay owned
  // by the caller; their frequencies are read on every frame.
  ScaSubcarriers(FftFilterSettings* input_lowpass, FftFilterSettings* band_1, FftFilterSettings* band_2);
  ~ScaSubcarriers();
  ScaSubcarriers(const ScaSubcarriers&) = delete;
  ScaSubcarriers& operator=(const ScaSubcarriers&) = delete;

  // Phases to 0 and the filter streams restarted.
  void reset();

  // The FFT orders generate() transforms at with the current switches (bit k:
  // order k): the input low-pass's frames and those of each band-pass that is
  // on; 0 with both subcarriers off. Its owner plans them before generate().
  std::uint32_t fft_orders() const;

  // Adds the subcarriers of one block's `hop` new audio samples into sca[0 ..
  // 4 * hop - 1] (cleared first). `audio`: planar channels 0 and 1 of the audio
  // block (channel stride `stride`, block length `block_length`), read with the
  // window-compensation table `compensation` from position (block_length - hop) / 2.
  // Returns at once with both subcarriers off.
  void generate(float* sca, const float* audio, int stride, const float* compensation, int block_length, int hop,
                float composite_rate);

  bool sca1_on = false;
  bool sca2_on = false;
  float sca1_volume = 10.0f;  // percent
  float sca2_volume = 10.0f;
  double sca1_phase = 0.0;    // radians
  double sca2_phase = 0.0;

 private:
  struct FilterParts {
    AlignedArray<float> work_area;
    void* fft_work = nullptr;
    AlignedObject<FftFilter> filter;
  };
  static void build(FilterParts& parts, FftFilterSettings* settings, int order);
  static void release(FilterParts& parts);

  FilterParts input_lowpass_;
  FilterParts band_1_;
  FilterParts band_2_;
};

}  // namespace orvalis
