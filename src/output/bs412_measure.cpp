/*
 * Forwards resets and pair blocks to the shared limiter, handing it R before each measurement.
 */
#include "output/bs412_measure.h"

#include "output/bs412_limiter.h"

namespace orvalis {

void Bs412Measure::reset() {
  ChainStage::reset();
  limiter_->reset();
}

void Bs412Measure::process(const BlockContext& context, StageIo& io) {
  // Set again for each block, because the limiter's reset() puts it back to 32768.
  limiter_->reference_level = reference_level_;
  limiter_->measure(context, *io.pairs, context.block_length);
  *io.channel_order = 0;
}

}  // namespace orvalis
