// The late half of the BS412 limiter as a chain stage of its own: it runs
// behind the look-ahead limiter, far from the early half (Bs412Limiter's
// apply()), and both share the limiter's state. The block is measured against
// the minute's output power and scaled by the gain that keeps the coming minute
// within the target.
//
// Real-time contract: allocates nothing; process() neither allocates, locks nor
// does I/O. Block thread only, like the limiter it drives.
#pragma once

#include "core/chain_stage.h"

namespace orvalis {

class Bs412Limiter;

class Bs412Measure : public ChainStage {
 public:
  // `limiter` must outlive the stage.
  explicit Bs412Measure(Bs412Limiter* limiter) : limiter_(limiter) {}

  // The measurement's state is the limiter's: resetting this stage resets it.
  void reset() override;

  struct BlockInputs {
    float reference_level = 32768.0f;  // R, the raw target (16-bit sample units)
  };
  void configure(const BlockInputs& inputs) { reference_level_ = inputs.reference_level; }
  StageLayout layout() const override { return StageLayout::pairs; }
  // Bs412Limiter::measure() on the pair buffer; restarts the channel order.
  void process(const BlockContext& context, StageIo& io) override;

 private:
  Bs412Limiter* limiter_;
  float reference_level_ = 32768.0f;
};

}  // namespace orvalis
