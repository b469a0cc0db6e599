#include "core/spin_budget.h"

#include <gtest/gtest.h>

namespace orvalis {
namespace {

// Long spins only where every thread that may spin at once has a core of its
// own; an unknown count is taken as a small machine.
TEST(SpinBudgetTest, LongSpinsOnlyWithACoreForEveryThreadOfAPool) {
  const SpinBudget small = spin_budget_for(2);
  const SpinBudget large = spin_budget_for(8);
  EXPECT_GT(large.worker, small.worker);
  EXPECT_GT(large.pipeline_thread, small.pipeline_thread);
  EXPECT_GT(large.block_thread, small.block_thread);
  struct Case {
    unsigned threads;
    bool long_spins;
  };
  for (const Case c : {Case{0, false}, Case{1, false}, Case{7, false}, Case{8, true}, Case{96, true}}) {
    const SpinBudget b = spin_budget_for(c.threads);
    const SpinBudget& expected = c.long_spins ? large : small;
    EXPECT_EQ(b.worker, expected.worker) << c.threads;
    EXPECT_EQ(b.pipeline_thread, expected.pipeline_thread) << c.threads;
    EXPECT_EQ(b.block_thread, expected.block_thread) << c.threads;
  }
  // The block thread waits for a whole group, longer than a worker waits for
  // the next share.
  EXPECT_GT(large.block_thread, large.worker);
}

}  // namespace
}  // namespace orvalis
