// Entry of every test program: the test thread runs blocks as the program's main
// thread does, with flush-to-zero and denormals-are-zero on; and a transform
// that meets an order without its plan (and so gives zeros that would pass for
// a quiet signal) fails the test that runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "core/aligned_memory.h"
#include "core/fft_plan_table.h"
#include "core/fp_mode.h"

namespace {

// Orders already reported in the running test: one failure per order, not one
// per block.
std::atomic<std::uint32_t> orders_reported{0};

void fail_on_missing_plan(int order) {
  const std::uint32_t bit = std::uint32_t{1} << (order & 31);
  if ((orders_reported.fetch_or(bit) & bit) != 0) return;
  ADD_FAILURE() << "a transform of order " << order << " ran without its plan and gave zeros";
}

class MissingPlanReset : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { orders_reported.store(0); }
};

}  // namespace

int main(int argc, char** argv) {
  orvalis::enable_flush_to_zero();
  orvalis::keep_freed_mappings(true);
  orvalis::set_missing_plan_handler(fail_on_missing_plan);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new MissingPlanReset);
  return RUN_ALL_TESTS();
}
