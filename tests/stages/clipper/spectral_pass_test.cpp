#include "stages/clipper/spectral_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A cosine of `cycles` cycles per `period` samples, `count` samples of it.
std::vector<float> cosine(double amplitude, double cycles, int period, int count) {
  std::vector<float> x(count);
  for (int i = 0; i < count; ++i) x[i] = static_cast<float>(amplitude * std::cos(kTwoPi * cycles * i / period));
  return x;
}

// Every float from `begin` up to `end` cleared and none around them touched:
// starts at every offset within a cache line and lengths around it, short
// ones that never reach the next line and long ones that go on by memset.
TEST(SpectralPass, ClearFloatsClearsExactlyTheRangeAtEveryAlignment) {
  AlignedArray<float> storage = make_aligned_array<float>(512);
  for (int offset = 0; offset < 18; ++offset) {
    for (int length : {0, 1, 2, 13, 14, 15, 16, 17, 40, 300}) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << ", length " << length);
      std::fill_n(storage.get(), 512, 7.0f);
      clear_floats(storage.get() + offset, storage.get() + offset + length);
      for (int i = 0; i < 512; ++i) {
        const bool inside = i >= offset && i < offset + length;
        ASSERT_EQ(storage[i], inside ? 0.0f : 7.0f) << "float " << i;
      }
    }
  }
}

class SpectralPassTest : public test::WithFftPlans {};

// A block through its spectrum with a shape that keeps the bins below 20 (and
// carries the 1/N it is given): the low tone comes back alone, at its level.
TEST_F(SpectralPassTest, AShapedSpectrumComesBackAsTheBandItKeeps) {
  constexpr int kOrder = 8;
  constexpr int kN = 1 << kOrder;
  const std::vector<float> low = cosine(1000.0, 3, kN, kN);
  const std::vector<float> high = cosine(500.0, 40, kN, kN);
  AlignedArray<float> x = make_aligned_array<float>(kN + 2);
  AlignedArray<float> spectrum = make_aligned_array<float>(kN + 2);
  for (int i = 0; i < kN; ++i) x[i] = low[i] + high[i];
  spectral_pass(x.get(), spectrum.get(), plan_for_order(kOrder), [](float* bins, float scale) {
    for (int k = 0; k <= kN / 2; ++k) {
      const float keep = k < 20 ? scale : 0.0f;
      bins[2 * k] *= keep;
      bins[2 * k + 1] *= keep;
    }
  });
  for (int i = 0; i < kN; ++i) ASSERT_NEAR(x[i], low[i], 1e-3f) << i;
}

// A block raised to two and four times the rate is the same tone sampled at
// the raised rate, at a half and a quarter of its level; the padding is
// written over whatever the spectrum buffer held there (poisoned here). The
// block's Nyquist bin, at one of the raised spectrum's inner bins, counts
// twice there.
TEST_F(SpectralPassTest, ARaisedBlockIsTheToneAtTheRaisedRate) {
  constexpr int kOrder = 7;
  constexpr int kN = 1 << kOrder;
  for (int factor_order : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "raised " << (1 << factor_order) << " times");
    const int wide = kN << factor_order;
    std::vector<float> block = cosine(8000.0, 5, kN, kN);
    std::vector<float> expected = cosine(8000.0 / (1 << factor_order), 5, wide, wide);
    const std::vector<float> nyquist = cosine(1000.0, kN / 2, kN, kN);
    const std::vector<float> raised_nyquist = cosine(2000.0 / (1 << factor_order), kN / 2, wide, wide);
    for (int i = 0; i < kN; ++i) block[i] += nyquist[i];
    for (int i = 0; i < wide; ++i) expected[i] += raised_nyquist[i];
    AlignedArray<float> spectrum = make_aligned_array<float>(wide + 2);
    std::fill_n(spectrum.get(), wide + 2, std::numeric_limits<float>::quiet_NaN());
    AlignedArray<float> raised = make_aligned_array<float>(wide);
    fft_forward(block.data(), spectrum.get(), plan_for_order(kOrder), nullptr);
    raise_spectrum(spectrum.get(), kN + 2, raised.get(), plan_for_order(kOrder + factor_order));
    for (int i = 0; i < wide; ++i) ASSERT_NEAR(raised[i], expected[i], 0.01f) << i;
  }
}

}  // namespace
}  // namespace orvalis
