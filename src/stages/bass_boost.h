// Bass boost: raises quiet bass and holds loud bass at a clip level.
//
// Each block of interleaved stereo is split by a phase-linear FFT low-pass (gain 1
// up to BbFrq1, falling linearly to 0 at BbFrq2) into its bass h and the rest.
// The bass goes through a sine-shaped soft clipper
//     h := c sin(clamp(h (pi/2) / c, -pi/2, pi/2))
// whose small-signal gain is pi/2 and whose output never exceeds the clip level
// c; a second low-pass (BbHFrq1 .. BbHFrq2) removes most of the harmonics the
// clipper made, and the result is mixed back with the strength s = BbStren:
//     block := block - s * bass + s * clipped bass
// so that quiet bass rises by about 0.5708 s of itself while loud bass is held
// near c. With BbPreLou the bass taken out is first limited to c (a hard limit
// following the block window), so that louder bass peaks are kept in the rest
// of the block. With BbDiff only s * clipped bass is output.
//
// Blocks of order 9 or less are too short for a filter with a narrow bass band:
// they are un-windowed, extended by their mirror image to 2N frames, filtered at
// the doubled length, and only the first N frames, windowed again, go back.
//
// Sample values are in 16-bit units (full scale 32768); the clip level is in the
// same units and is written by the owner before every call.
//
// Ownership: both filters (each with its own filter record) are owned; the
// settings record and the buffers given at construction belong to the engine and
// must outlive the stage.
//
// Real-time contract: everything is allocated by the constructor (64-byte
// aligned). process() runs on the block thread, allocates nothing, locks nothing
// and does no I/O (a scratch pool with no buffer to lend only records a report
// for the assertion log, and the block passes unchanged). The work area is shared with the
// other stages of the chain's main work area and used only inside a call.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "records/bass_settings.h"
#include "core/chain_stage.h"
#include "dsp/fft_filter.h"

namespace orvalis {

struct BlockContext;
class ScratchPool;

class BassBoost final : public ChainStage {
 public:
  // Peak meters, in units of the clip level (an rms of c / sqrt 2, that of a sine
  // at the clip level, reads 1).
  enum Meter : int { input_left = 0, input_right = 1, output_left = 2, output_right = 3, kMeterCount = 4 };

  // Blocks of this order or less are mirrored to twice their length.
  static constexpr int kMirrorMaxOrder = 9;

  // The work area and FFT work buffer are the chain's main work area;
  // shared_buffer_a is the chain's shared output buffer the filters are built on.
  BassBoost(float* work_area, void* fft_work_buffer, float* shared_buffer_a, const BassBoostSettings* settings_record);
  ~BassBoost() override = default;

  // Meters := 0, first_block := 1, both new-values flags := 0.
  void reset() override;

  // The chain's entry: see core/chain_stage.h.
  struct BlockInputs {
    float clip_level = 32768.0f;  // 16-bit sample units
  };
  void configure(const BlockInputs& inputs) { clip_level = inputs.clip_level; }
  StageLayout layout() const override { return StageLayout::pairs; }
  // The pair buffer in place; restarts the channel order.
  void process(const BlockContext& context, StageIo& io) override;

  // Stage order := new_order; both filters run at new_order + 1 for blocks of
  // order kMirrorMaxOrder or less (they filter the mirrored 2N frames), at
  // new_order otherwise.
  void change_order(int new_order) override;

  // Written by the owner before every call: the clip level in 16-bit units
  // (32768 * BbClp, or relative to the multiband compressor's peak level). A
  // level of 0 or below (or NaN) silences the boosted bass.
  float clip_level = 32768.0f;

  const BassBoostSettings* settings;
  AlignedObject<FftFilter> input_filter;   // takes the bass out: BbFrq1 .. BbFrq2
  AlignedObject<FftFilter> output_filter;  // limits the clipper's harmonics: BbHFrq1 .. BbHFrq2

  // held_peaks rise until something reads and clears them; peaks_since_reset
  // start afresh at the first block after reset(). Indexed by Meter.
  float held_peaks[kMeterCount] = {};
  float peaks_since_reset[kMeterCount] = {};
  std::uint8_t first_block = 1;
  std::uint8_t new_values = 0;        // held_peaks have values not yet read
  std::uint8_t new_values_reset = 0;  // peaks_since_reset have values not yet read

 private:
  // Processes the context's block_length interleaved stereo pairs in `pairs` in
  // place. With block orders up to kMirrorMaxOrder the buffer must hold 2N pairs
  // (the second half is used as room for the mirror image). The spectrum scratch
  // is the chain's; the scratch buffer "j_low_arr (bassboost_on)" is borrowed
  // from `pool` for the call.
  void process(const BlockContext& context, float* spectrum_scratch, ScratchPool* pool, float* pairs);
};

}  // namespace orvalis
