// Treble limiting for FM pre-emphasis: the same limit applied twice, once on the
// de-emphasised and once on the pre-emphasised signal, keeping per sample the
// stronger of the two reductions, softened near unity.
//
// One run over a block X of interleaved stereo (already pre-emphasised):
//  1. N := X through the owner's de-emphasis (cut) curve filter;
//  2. LN := X limited at the level N shows (normal_limiter);
//     LP := X limited at the level X itself shows (preemp_limiter);
//  3. per value, r := |LP| / |LN| (held from the previous value while
//     |LN| <= 1), w := r below g0 = 1 - LdHiDeSl, else min(g0 + 2 (r - g0), 1);
//     X := N + (X - N) * w.
// Only the treble difference X - N is scaled, so bass (where pre- and
// de-emphasised signals nearly agree) passes unchanged, and reductions the two
// limiters share (r near 1) are not applied twice.
//
// Ownership: both cores are owned; the slope record and the buffers given at
// construction belong to the engine and must outlive the pair.
//
// Real-time contract: everything is allocated by the constructor (64-byte
// aligned). set_limit(), process() and mix_limited() run on the block thread,
// allocate nothing, lock nothing and do no I/O (a scratch pool with no buffer
// to lend only records a report for the assertion log).
#pragma once

#include "dsp/agc_core.h"
#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "records/filter_stage_settings.h"

namespace orvalis {

struct BlockContext;
class SpectralCurveFilter;

class PreemphasisLimiterPair final : public ChainStage {
 public:
  // Core target levels never go below this, whatever the drive (16-bit units).
  static constexpr float kLowestTargetLevel = 1000.0f;

  // Both cores run on the chain's main work area and its FFT work buffer.
  // `final_curve` is the chain's final curve filter the pair measures the
  // de-emphasised level with; it must outlive the pair.
  PreemphasisLimiterPair(float* work_area, void* fft_work_buffer, const DeesserSlopeSettings* slope_record,
                         SpectralCurveFilter* final_curve);
  ~PreemphasisLimiterPair() override = default;

  // Forgets the signal: both cores' gains and level histories start again (their
  // settings stay) and the lowest-gain meter returns to 1.
  void reset() override;

  // The chain's entry: see core/chain_stage.h.
  struct BlockInputs {
    float limit = 0.0f;         // LdHiDees, 16-bit sample units
    float drive = 1.0f;         // extra-loudness drive factor
  };
  void configure(const BlockInputs& inputs) { set_limit(inputs.limit, inputs.drive); }
  StageLayout layout() const override { return StageLayout::pairs; }
  // The pair buffer in place, with the final curve filter given at
  // construction; restarts the channel order.
  void process(const BlockContext& context, StageIo& io) override;

  // Before every run: drive := the extra-loudness drive factor, limit :=
  // max(ld_hi_dees, 1), and the target level of both channels of both cores :=
  // trunc(max(limit / drive, 1000)).
  void set_limit(float ld_hi_dees, float drive);

  // The combination step of process() over `value_count` interleaved values:
  // current[i] := incoming_normal[i] + (current[i] - incoming_normal[i]) * w[i],
  // with w from the ratio of limited_preemp to limited_normal (see above; r
  // starts at 1 on every call), g0 = 1 - LdHiDeSl; lowest_gain follows the
  // smallest w.
  void mix_limited(float* current, const float* incoming_normal, const float* limited_normal,
                   const float* limited_preemp, int value_count);

  float limit = 0.0f;         // max(LdHiDees, 1), 16-bit sample units
  float drive = 1.0f;         // extra-loudness drive factor
  float lowest_gain = 1.0f;   // smallest combination weight ever applied (a meter; cleared by reset())
  AlignedObject<AgcCore> normal_limiter;  // limits X at the de-emphasised level
  AlignedObject<AgcCore> preemp_limiter;  // limits X at its own, pre-emphasised level
  const DeesserSlopeSettings* slope_record;

 private:
  // One whole run over the context's block_length interleaved stereo pairs in
  // `current`, in place. `final_curve` is the owner's de-emphasis filter: it
  // receives the context's rate and order here, and its curve settings are the
  // owner's. Borrows "incoming_normal", "limited_normal" and "limited_preemp"
  // from the context's pool and returns all three; when the pool cannot lend
  // them, the block passes unchanged. The spectrum scratch holds at least
  // 2N + 8 floats.
  void process(const BlockContext& context, float* spectrum_scratch, float* current, SpectralCurveFilter& final_curve);

  SpectralCurveFilter* final_curve_ = nullptr;
};

}  // namespace orvalis
