/*
 * Brings a stage up to date before each block.
 */
#include "core/chain_stage.h"

namespace orvalis {

void ChainStage::prepare(const BlockContext& context) {
  // Set first, so change_order() overrides already see the new rate.
  rate = context.rate;
  if (order != context.block_order) change_order(context.block_order);
}

}  // namespace orvalis
