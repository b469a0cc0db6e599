// The slow AGC of the chain ("Pre Compressor"): rides the programme level
// towards a target in one, two or three linked bands, with an optional pre-stage
// that adds extra bass and treble where a tilted measurement asks for more gain
// than the plain one.
//
// Bands: every band detector listens to a loudness-weighted copy of the input
// (the side chain); each band core applies its gain to the whole input, and
// complementary FFT splits cut the band outputs to their ranges (band 1 below a
// 250 .. 400 Hz transition, band 3 above a 1000 .. 5300 Hz one) before they are
// added back together. Band 2 is floored by band 1 and may rise above it only by
// `AgRelMHi`; band 1 can follow band 2 (`AgBasLcS` > 0: it is measured first
// without output and then boosted towards band 2's gain); band 3 is capped by
// band 2. The cores hold their gains in hundredths.
//
// Pre-stage (run_bass_highs): three cores level the input plainly, through a bass
// tilt and through a highs tilt; where a tilted core's gain exceeds the plain
// one, the excess (less an offset, within limits) becomes an extra gain on a
// bass band or a treble band that is added to the input. The extra gains fall at
// once and rise by a bounded factor per sample; they are carried between blocks
// at the first sample of the next block.
//
// Sample values are 16-bit units (full scale 32768), interleaved stereo pairs.
//
// Ownership: the filters and cores are owned; the settings record and the
// buffers given at construction belong to the engine and must outlive the
// stage.
//
// Real-time contract: everything is allocated by the constructor (64-byte
// aligned); the block calls allocate nothing, lock nothing and do no I/O (a
// scratch pool with no buffer to lend only records a report for the assertion
// log, and the stage is skipped for that block). Block thread only; set_core_level() is called
// between blocks.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "dsp/agc_core.h"
#include "dsp/fft_filter.h"
#include "dsp/spectral_curve_filter.h"
#include "records/agc_settings.h"

namespace orvalis {

// The AGC target (1000 to 150000, 16-bit sample units), the detectors'
// channel separation (0 to 1) and the bands' attack and decay speeds (0 to
// 1) are read as the settings hold keeps them within their controls: at or
// below 0 a target made every gain 0, far above it the bands rode the
// programme to full scale; a separation past either end outweighed the
// stereo level or counted it more than all; a negative speed ran the gain
// the wrong way.

class ScratchPool;

class AgcStage final : public ChainStage {
 public:
  static constexpr int kInitialOrder = 11;  // until the first block
  static constexpr int kTiltTableLength = 4096;
  static constexpr int kMaxTiltBin = kTiltTableLength - 1;
  // A highs bin beyond this is not meaningful for any block; it bounds the
  // table build for values far outside the settings' range.
  static constexpr int kTiltBinLimit = 65536;

  // work_area / fft_work_buffer: the chain's main work area; shared_buffer_a:
  // the filters' shared output buffer.
  AgcStage(float* work_area, void* fft_work_buffer, float* shared_buffer_a, AgcSettings* settings_record);
  ~AgcStage() override = default;

  // The side-chain filter back to loudness weighting; the cores keep their state.
  void reset() override;
  void change_order(int new_order) override;

  // Start level of every core in hundredths (0.01 = gain 1), and the carried
  // extra gains of the pre-stage back to 1.
  void set_core_level(float level);

  struct BlockInputs {
    bool bs412_on = false;     // the BS412 limiter runs in this block
    float preamp_gain = 1.0f;  // the chain's input gain
    bool bass_highs = false;   // the pre-stage runs (its bass or highs part is on)
  };
  // Writes the per-block copies into the settings record.
  void configure(const BlockInputs& inputs);

  StageLayout layout() const override { return StageLayout::pairs; }
  // The whole AGC on the pair buffer; restarts the channel order. Without
  // io.second_output, *io.pairs ends up holding the AGC output (a different
  // pool buffer). With it, the output goes there (planar channels 0 and 1)
  // and *io.pairs keeps the AGC's input as the pre-stage leaves it (in matrix
  // mode converted there and back): the stages that work on what the AGC
  // hears read it there. When a scratch buffer could not be claimed the
  // block passes unchanged (into io.second_output too).
  void process(const BlockContext& context, StageIo& io) override;

  AgcSettings* settings;

  // Per channel, the largest applied gain of the band cores in the last block.
  float max_band_gain[2] = {};
  // Largest extra gains of the last block per channel (0 for a part that is off);
  // the chain reads the first copies, the meters the second.
  float max_bass_gain[2] = {};
  float max_highs_gain[2] = {};
  float max_bass_gain_meter[2] = {};
  float max_highs_gain_meter[2] = {};
  // Extra gains the next block starts from.
  float carried_bass_gain[2] = {1.0f, 1.0f};
  float carried_highs_gain[2] = {1.0f, 1.0f};

  AlignedObject<FftFilter> band2_detector_filter;  // 150 .. 250 Hz
  AlignedObject<FftFilter> band12_split;           // 250 .. 400 Hz
  AlignedObject<FftFilter> band3_detector_filter;  // 1000 .. 5300 Hz
  AlignedObject<FftFilter> band23_split;           // 1000 .. 5300 Hz
  AlignedObject<SpectralCurveFilter> sidechain_filter;
  AlignedObject<AgcCore> band1_core;
  AlignedObject<AgcCore> band1_detector;
  AlignedObject<AgcCore> band2_core;
  AlignedObject<AgcCore> band3_core;
  AlignedObject<AgcCore> prestage_core;
  AlignedObject<AgcCore> bass_core;
  AlignedObject<AgcCore> highs_core;

  // Highs tilt tables by bin, and what they were built for (bin -1: not built).
  AlignedArray<float> highs_tilt;
  AlignedArray<float> highs_tilt_power;
  std::int32_t highs_tilt_bin = -1;
  float highs_tilt_step = -1.0f;
  float highs_tilt_root = -1.0f;

 private:
  // `current` is the pair buffer; the pre-stage may replace it by the buffer
  // that holds its result (releasing the old one), and in matrix mode it holds
  // the block converted there and back. Returns the claimed buffer
  // "incoming_dualband_out" with the AGC output, or null when a scratch buffer
  // could not be claimed.
  float* run(const BlockContext& context, float* spectrum_scratch, float*& current);

  // The band AGC, detector and signal source may be one buffer. False when a
  // scratch buffer could not be claimed (the destination is then not written).
  bool run_bands(const BlockContext& context, float* spectrum_scratch, const float* detector, const float* signal,
                 float* destination);
  // The pre-stage: false when a scratch buffer could not be claimed (the
  // destination is then not written). Needs at least one part on.
  bool run_bass_highs(const BlockContext& context, float* spectrum_scratch, const float* detector,
                      const float* signal, float* destination);

  void set_band_core(AgcCore& core, float gate, float target) const;
  void set_prestage_core(AgcCore& core, float gate) const;
  void build_highs_tables(int bin, float step, float root, int block_half);
  // De-interleave N pairs into the planar halves, transform both, pack the
  // bins 0 .. N/2 into `packed` (four floats per bin).
  void forward_pairs(const float* pairs, float* packed);
  // Unpack bins 0 .. N/2, inverse transform both channels and interleave N pairs.
  void inverse_to_pairs(const float* packed, float* pairs);
  // As inverse_to_pairs, bins below `weighted_bins` times weights[bin].
  void inverse_weighted(const float* packed, const float* weights, int weighted_bins, float* pairs);

  bool bass_highs_ = false;
};

// Truncates a level towards zero into the int32 range (NaN gives 0).
std::int32_t truncate_level(float value);

}  // namespace orvalis
