#include "core/packed_pair_inverse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "core/aligned_memory.h"
#include "core/fft_plan_table.h"
#include "core/pair_packing.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Both channels end as unpacking and two in-place inverses leave them: the
// samples and the bins kept after them, bit for bit, for every order, both
// alignments, with and without a work buffer, with the Nyquist bin alone or
// one bin more after it, and with too few bins (the plain road).
class PackedPairInverseTest : public test::WithFftPlans {};

TEST_F(PackedPairInverseTest, LeavesTheBuffersAsUnpackingAndInPlaceInversesDo) {
  void* work = fft_work_alloc(FftPlanTable::largest_work_size());
  int checked = 0;
  for (int order = FftPlanTable::kMinOrder; order <= 13; ++order) {
    const int n = 1 << order;
    const int half = n / 2;
    const FftPlan* plan = plan_for_order(order);
    test::TestNoise noise(40u + static_cast<std::uint32_t>(order));
    std::vector<float> packed(4 * (static_cast<std::size_t>(half) + 2));
    for (float& v : packed) v = 1000.0f * noise.next();
    for (int bins : {half + 1, half + 2, half}) {
      for (int offset : {0, 1}) {
        for (void* w : {work, static_cast<void*>(nullptr)}) {
          SCOPED_TRACE(testing::Message() << "order " << order << ", " << bins << " bins, offset " << offset
                                          << (w != nullptr ? ", work buffer" : ", no work buffer"));
          const std::size_t floats = static_cast<std::size_t>(n) + 4 + offset;
          AlignedArray<float> buffers[4] = {make_aligned_array<float>(floats), make_aligned_array<float>(floats),
                                            make_aligned_array<float>(floats), make_aligned_array<float>(floats)};
          for (auto& b : buffers) std::fill(b.get(), b.get() + floats, std::numeric_limits<float>::quiet_NaN());
          float* left = buffers[0].get() + offset;
          float* right = buffers[1].get() + offset;
          float* want_left = buffers[2].get() + offset;
          float* want_right = buffers[3].get() + offset;
          unpack_bins(packed.data(), want_left, want_right, bins);
          fft_inverse_in_place(want_left, plan, w);
          fft_inverse_in_place(want_right, plan, w);
          inverse_packed_pair(packed.data(), bins, left, right, plan, w);
          const std::size_t compared = floats - offset;
          EXPECT_EQ(std::memcmp(left, want_left, compared * sizeof(float)), 0);
          EXPECT_EQ(std::memcmp(right, want_right, compared * sizeof(float)), 0);
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 0);
  fft_work_free(work);
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
