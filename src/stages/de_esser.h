// Treble limiter that keeps sibilants from driving the clipper that follows.
//
// Each block of interleaved stereo is split by a phase-linear FFT filter into a
// low band (gain 1 up to 4 kHz, falling linearly to 0 at 8 kHz) and the rest,
// input minus low band. Only the rest goes through an AgcCore used as a fast
// limiter whose level is LdHiDees / drive (16-bit sample units, as
// the core measures a level: 1.4142135 * 2.3333333 * RMS per 256-sample chunk);
// then the two bands are added back. The low band is never touched, and while
// the limiter leaves the rest alone the output equals the input to rounding.
//
// Ownership: the limiter core and the splitter (with its own filter record) are
// owned; the limit record and the buffers given at construction belong to the
// engine and must outlive the stage.
//
// Real-time contract: everything is allocated by the constructor (64-byte
// aligned). process() runs on the block thread, allocates nothing, locks nothing
// and does no I/O (a scratch pool with no buffer to lend only records a report
// for the assertion log). It borrows one buffer from the context's pool and hands it back to the
// caller in place of the caller's buffer, which it returns to the pool.
#pragma once

#include "dsp/agc_core.h"
#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "records/filter_stage_settings.h"
#include "dsp/fft_filter.h"

namespace orvalis {

struct BlockContext;

// A treble limit (LdHiDees) from this value up switches the treble limiting
// (this stage, or the pre-emphasis limiter pair in its place) off.
inline constexpr float kTrebleLimiterOff = 199999.0f;
// The lowest treble limit the de-esser takes (the control's low end); below it
// the limiter would aim at a negative level.
inline constexpr float kLowestTrebleLimit = 1.0f;

class DeEsser final : public ChainStage {
 public:
  static constexpr float kSplitHz = 8000.0f;      // low band gain 0 from here on
  static constexpr float kSplitRampHz = 4000.0f;  // low band gain 1 up to here

  // The work area and FFT work buffer are shared with the other stages of the
  // chain's main work area; shared_buffer_a is the chain's shared output buffer
  // the splitter is built on.
  DeEsser(float* work_area, void* fft_work_buffer, float* shared_buffer_a, const DeesserLimitSettings* limit_record);
  ~DeEsser() override = default;

  // Forgets the signal: the splitter and the limiter's gains and level history
  // start again as after construction; the limiter's settings stay.
  void reset() override;

  // The chain's entry: see core/chain_stage.h.
  struct BlockInputs {
    float drive = 1.0f;  // extra-loudness drive factor
  };
  void configure(const BlockInputs& inputs) { drive = inputs.drive; }
  StageLayout layout() const override { return StageLayout::pairs; }
  // The pair buffer; restarts the channel order.
  void process(const BlockContext& context, StageIo& io) override;

  // The extra-loudness drive factor, written by the owner before every run: the
  // treble limit is LdHiDees / drive.
  float drive = 1.0f;
  AlignedObject<AgcCore> limiter;
  AlignedObject<FftFilter> splitter;
  const DeesserLimitSettings* limit_record;

 private:
  // Limits the treble of the context's block_length interleaved stereo pairs in
  // *current. On return *current points to a different pool buffer holding the
  // result and the former buffer has been released, so the caller must not keep
  // the old pointer. When the pool has no buffer to lend, the block passes
  // unchanged and *current stays as it was.
  void process(const BlockContext& context, float* spectrum_scratch, float** current);
};

}  // namespace orvalis
