#include "core/fft_plan_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "support/allocation_counter.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {
constexpr double kEpsilon = std::numeric_limits<float>::epsilon();

// Rounding bounds. Each of the log2(N) butterfly stages adds at most a few units
// of rounding relative to the largest value in flight, so:
//  - a forward + inverse round trip of values within [-1, 1] stays within
//    4 * epsilon * (order + 1) of the input;
//  - a single forward transform of values within [-1, 1] has bins within
//    N * epsilon * (order + 1) of the exact ones (N bounds the largest bin).
double round_trip_tolerance(int order) { return 4.0 * kEpsilon * (order + 1); }
double spectrum_tolerance(int order) { return static_cast<double>(1 << order) * kEpsilon * (order + 1); }

struct FftBuffer {
  explicit FftBuffer(int n, int offset_floats = 0)
      : storage(make_aligned_array<float>(static_cast<std::size_t>(n) + 2 + offset_floats)),
        data(storage.get() + offset_floats),
        size(n + 2) {}
  float& operator[](int i) { return data[i]; }
  AlignedArray<float> storage;
  float* data;
  int size;
};

std::vector<float> noise(int n, std::uint32_t seed) {
  test::TestNoise source(seed);
  std::vector<float> values(n);
  for (float& v : values) v = source.next();
  return values;
}

double max_difference(const float* a, const float* b, int count) {
  double worst = 0.0;
  for (int i = 0; i < count; ++i) worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]));
  return worst;
}

class FftPlanTableTest : public test::WithFftPlans {
 protected:
  void SetUp() override { work_ = fft_work_alloc(FftPlanTable::largest_work_size()); }
  void TearDown() override { fft_work_free(work_); }
  void* work_ = nullptr;
};

TEST_F(FftPlanTableTest, HoldsOnePlanPerOrderFromOneToSixteen) {
  EXPECT_TRUE(FftPlanTable::is_created());
  EXPECT_EQ(plan_for_order(0), nullptr);
  EXPECT_EQ(plan_for_order(17), nullptr);
  for (int order = 1; order <= 16; ++order) {
    const FftPlan* plan = plan_for_order(order);
    ASSERT_NE(plan, nullptr) << "order " << order;
    EXPECT_EQ(plan_size(plan), 1 << order);
  }
  const FftPlan* before = plan_for_order(11);
  FftPlanTable::create();  // a second call changes nothing
  EXPECT_EQ(plan_for_order(11), before);
  EXPECT_GT(FftPlanTable::largest_work_size(), 0);
}

class FftPlanRoundTripTest : public FftPlanTableTest, public ::testing::WithParamInterface<int> {};

// Only the orders asked for are planned; the rest of the table is made again
// afterwards for the other tests of this program.
TEST_F(FftPlanTableTest, RequireOrdersMakesOnlyThoseOrders) {
  FftPlanTable::destroy();
  EXPECT_FALSE(FftPlanTable::has_order(4));
  FftPlanTable::require_orders(3, 5);
  for (int order = FftPlanTable::kMinOrder; order <= FftPlanTable::kMaxOrder; ++order) {
    EXPECT_EQ(FftPlanTable::has_order(order), order >= 3 && order <= 5) << "order " << order;
  }
  EXPECT_FALSE(FftPlanTable::is_created());
  FftPlanTable::require_orders(0, 2);  // clamped to the table
  EXPECT_TRUE(FftPlanTable::has_order(1));
  FftPlanTable::create();
  EXPECT_TRUE(FftPlanTable::is_created());
}

// The missing-plan handler of the test below: how often and for which order.
std::atomic<int> missing_plan_calls{0};
std::atomic<int> missing_plan_order{0};
void count_missing_plan(int order) {
  missing_plan_calls.fetch_add(1);
  missing_plan_order.store(order);
}

// An order never made is not planned in the block loop: the transform gives
// zeros without allocating; every lookup calls the missing-plan handler (so a
// test meeting it fails, instead of hearing silence), and the first miss of
// the order is reported to the log once per table made.
TEST_F(FftPlanTableTest, AnOrderNeverMadeGivesZerosAndIsReportedOnce) {
  const test::ScopedTempFolder temp;
  const MissingPlanHandler test_handler = set_missing_plan_handler(count_missing_plan);
  missing_plan_calls.store(0);
  FftPlanTable::destroy();
  FftPlanTable::require_orders(5, 5);
  constexpr int kOrder = 6;
  constexpr int kSize = 1 << kOrder;
  float* buffer = static_cast<float*>(allocate_aligned((kSize + 2) * sizeof(float)));
  float* spectrum = static_cast<float*>(allocate_aligned((kSize + 2) * sizeof(float)));
  for (int i = 0; i < kSize + 2; ++i) buffer[i] = spectrum[i] = 1.0f + static_cast<float>(i);
  std::int64_t allocations = 0;
  {
    const test::AllocationScope scope;
    const FftPlan* plan = plan_for_order(kOrder);
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan_size(plan), kSize);
    fft_forward(buffer, spectrum, plan, work_);
    fft_inverse_in_place(buffer, plan_for_order(kOrder), work_);
    allocations = scope.count();
  }
  EXPECT_FALSE(FftPlanTable::has_order(kOrder));
  EXPECT_EQ(missing_plan_calls.load(), 2);
  EXPECT_EQ(missing_plan_order.load(), kOrder);
  const std::string report = test::assertion_line("plan_for_order: plans of order " + std::to_string(kOrder) +
                                                  " made before the block loop");
  EXPECT_EQ(test::read_assertion_log(), report);
  // A table emptied again reports the order's next miss again, whether or not
  // the order was made in between.
  FftPlanTable::destroy();
  plan_for_order(kOrder);
  EXPECT_EQ(test::read_assertion_log(), report + report);
  FftPlanTable::create();
  FftPlanTable::destroy();
  plan_for_order(kOrder);
  EXPECT_EQ(test::read_assertion_log(), report + report + report);
  EXPECT_EQ(missing_plan_calls.load(), 4);
  FftPlanTable::create();
  set_missing_plan_handler(test_handler);
  if (test::counts_allocations()) {
    EXPECT_EQ(allocations, 0);
  }
  for (int i = 0; i < kSize + 2; ++i) ASSERT_EQ(spectrum[i], 0.0f) << "bin float " << i;
  for (int i = 0; i < kSize; ++i) ASSERT_EQ(buffer[i], 0.0f) << "sample " << i;
  free_aligned(buffer);
  free_aligned(spectrum);
}

TEST_P(FftPlanRoundTripTest, InverseOfForwardReturnsTheInput) {
  const int order = GetParam();
  const int n = 1 << order;
  const std::vector<float> input = noise(n, 17u + order);
  FftBuffer buffer(n);
  std::copy(input.begin(), input.end(), buffer.data);

  fft_forward_in_place(buffer.data, plan_for_order(order), work_);
  fft_inverse_in_place(buffer.data, plan_for_order(order), work_);
  EXPECT_LE(max_difference(buffer.data, input.data(), n), round_trip_tolerance(order));
}

INSTANTIATE_TEST_SUITE_P(Orders, FftPlanRoundTripTest, ::testing::Values(1, 2, 11, 16));

class FftPlanKnownSpectrumTest : public FftPlanTableTest, public ::testing::WithParamInterface<int> {};

TEST_P(FftPlanKnownSpectrumTest, ConstantLandsInBinZeroOnly) {
  const int order = GetParam();
  const int n = 1 << order;
  const float c = -0.75f;
  FftBuffer buffer(n);
  std::fill(buffer.data, buffer.data + n, c);
  fft_forward_in_place(buffer.data, plan_for_order(order), work_);

  const double tolerance = spectrum_tolerance(order);
  EXPECT_NEAR(buffer[0], static_cast<double>(n) * c, tolerance);
  EXPECT_EQ(buffer[1], 0.0f) << "imaginary part of bin 0";
  EXPECT_EQ(buffer[n + 1], 0.0f) << "imaginary part of bin N/2";
  double worst = 0.0;
  for (int i = 2; i < n + 2; ++i) worst = std::max(worst, std::fabs(static_cast<double>(buffer[i])));
  EXPECT_LE(worst, tolerance) << "largest value outside bin 0";
}

TEST_P(FftPlanKnownSpectrumTest, CosineAndSineLandInTheirBinWithHalfTheLength) {
  const int order = GetParam();
  const int n = 1 << order;
  const double tolerance = spectrum_tolerance(order);
  for (int bin : {1, n / 4 + 1, n / 2 - 1}) {
    if (bin < 1 || bin >= n / 2) continue;
    SCOPED_TRACE("bin " + std::to_string(bin));
    FftBuffer cosine(n);
    FftBuffer sine(n);
    for (int i = 0; i < n; ++i) {
      const double phase = 2.0 * std::numbers::pi * bin * static_cast<double>(i) / n;
      cosine[i] = static_cast<float>(std::cos(phase));
      sine[i] = static_cast<float>(std::sin(phase));
    }
    fft_forward_in_place(cosine.data, plan_for_order(order), work_);
    fft_forward_in_place(sine.data, plan_for_order(order), work_);

    // cos -> +N/2 real; sin -> -N/2 imaginary (forward kernel e^(-i 2 pi k n / N)).
    EXPECT_NEAR(cosine[2 * bin], n / 2.0, tolerance);
    EXPECT_NEAR(cosine[2 * bin + 1], 0.0, tolerance);
    EXPECT_NEAR(sine[2 * bin], 0.0, tolerance);
    EXPECT_NEAR(sine[2 * bin + 1], -n / 2.0, tolerance);
    double worst = 0.0;
    for (int k = 0; k <= n / 2; ++k) {
      if (k == bin) continue;
      for (const FftBuffer* b : {&cosine, &sine}) {
        worst = std::max({worst, std::fabs(static_cast<double>(b->data[2 * k])),
                          std::fabs(static_cast<double>(b->data[2 * k + 1]))});
      }
    }
    EXPECT_LE(worst, tolerance) << "largest value outside the bin";
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, FftPlanKnownSpectrumTest, ::testing::Values(1, 2, 3, 11, 16));

TEST_F(FftPlanTableTest, OutOfPlaceFormsLeaveTheSourceAndMatchTheInPlaceForms) {
  for (int order : {1, 5, 12}) {
    SCOPED_TRACE("order " + std::to_string(order));
    const int n = 1 << order;
    const FftPlan* plan = plan_for_order(order);
    const std::vector<float> input = noise(n, 99u + order);

    FftBuffer source(n);
    std::copy(input.begin(), input.end(), source.data);
    FftBuffer spectrum(n);
    fft_forward(source.data, spectrum.data, plan, work_);
    EXPECT_EQ(std::memcmp(source.data, input.data(), n * sizeof(float)), 0) << "forward changed its source";

    FftBuffer in_place(n);
    std::copy(input.begin(), input.end(), in_place.data);
    fft_forward_in_place(in_place.data, plan, work_);
    EXPECT_LE(max_difference(spectrum.data, in_place.data, n + 2), spectrum_tolerance(order));

    const std::vector<float> spectrum_copy(spectrum.data, spectrum.data + n + 2);
    FftBuffer restored(n);
    fft_inverse(spectrum.data, restored.data, plan, work_);
    EXPECT_EQ(std::memcmp(spectrum.data, spectrum_copy.data(), (n + 2) * sizeof(float)), 0)
        << "inverse changed its source";
    EXPECT_LE(max_difference(restored.data, input.data(), n), round_trip_tolerance(order));
  }
}

TEST_F(FftPlanTableTest, UnalignedBuffersGiveTheAlignedResult) {
  for (int order : {3, 11, 16}) {
    SCOPED_TRACE("order " + std::to_string(order));
    const int n = 1 << order;
    const FftPlan* plan = plan_for_order(order);
    const std::vector<float> input = noise(n, 5u + order);

    FftBuffer aligned(n);
    FftBuffer shifted(n, 1);  // 4 bytes past a cache line
    std::copy(input.begin(), input.end(), aligned.data);
    std::copy(input.begin(), input.end(), shifted.data);
    fft_forward_in_place(aligned.data, plan, work_);
    fft_forward_in_place(shifted.data, plan, work_);
    EXPECT_LE(max_difference(aligned.data, shifted.data, n + 2), spectrum_tolerance(order));

    FftBuffer shifted_out(n, 3);
    fft_inverse(shifted.data, shifted_out.data, plan, work_);
    fft_inverse_in_place(shifted.data, plan, work_);
    EXPECT_LE(max_difference(shifted.data, input.data(), n), round_trip_tolerance(order));
    EXPECT_LE(max_difference(shifted_out.data, input.data(), n), round_trip_tolerance(order));
  }
}

// The block loop transforms on every thread with a work buffer: no transform of
// any order may allocate then, on aligned buffers or on buffers a few floats past
// a cache line (FFTW's own inverse plans and its unaligned forward plans copy
// through a buffer they allocate on every run).
TEST_F(FftPlanTableTest, NoTransformAllocatesWithAWorkBuffer) {
  if (!test::counts_allocations()) GTEST_SKIP() << "the sanitizers own the allocation functions";
  for (int order = FftPlanTable::kMinOrder; order <= FftPlanTable::kMaxOrder; ++order) {
    const int n = 1 << order;
    const FftPlan* plan = plan_for_order(order);
    const std::vector<float> input = noise(n, 300u + order);
    for (int offset : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "order " << order << ", " << offset << " floats past a cache line");
      FftBuffer a(n, offset);
      FftBuffer b(n, offset);
      std::copy(input.begin(), input.end(), a.data);
      test::AllocationScope scope;
      fft_forward(a.data, b.data, plan, work_);
      fft_forward_in_place(a.data, plan, work_);
      fft_inverse(b.data, a.data, plan, work_);
      fft_inverse_in_place(b.data, plan, work_);
      fft_forward(a.data, b.data, plan, work_);
      fft_inverse_overwriting(b.data, a.data, plan, work_);
      fft_forward_in_place(a.data, plan, work_);
      fft_inverse_in_place_or_spare(a.data, b.data, plan, work_);
      fft_forward_in_place(a.data, plan, work_);
      fft_inverse_in_place_unscaled(a.data, plan, work_);
      fft_forward(a.data, b.data, plan, work_);
      fft_inverse_unscaled_overwriting(b.data, a.data, plan);
      EXPECT_EQ(scope.count(), 0);
    }
  }
}

// The inverses run through the work buffer where FFTW's plan would buffer, and
// through a buffer of their own without one: the same bits either way, or a
// caller's output would depend on whether it had a work buffer to give.
TEST_F(FftPlanTableTest, InversesGiveTheSameBitsWithAndWithoutAWorkBuffer) {
  for (int order = FftPlanTable::kMinOrder; order <= FftPlanTable::kMaxOrder; ++order) {
    SCOPED_TRACE("order " + std::to_string(order));
    const int n = 1 << order;
    const FftPlan* plan = plan_for_order(order);
    const std::vector<float> input = noise(n, 700u + order);
    FftBuffer spectrum(n);
    std::copy(input.begin(), input.end(), spectrum.data);
    fft_forward_in_place(spectrum.data, plan, work_);
    const std::vector<float> spectrum_copy(spectrum.data, spectrum.data + n + 2);

    FftBuffer with_work(n);
    FftBuffer without_work(n);
    fft_inverse(spectrum.data, with_work.data, plan, work_);
    EXPECT_EQ(std::memcmp(spectrum.data, spectrum_copy.data(), (n + 2) * sizeof(float)), 0)
        << "inverse changed its source";
    fft_inverse(spectrum.data, without_work.data, plan, nullptr);
    EXPECT_EQ(std::memcmp(with_work.data, without_work.data, n * sizeof(float)), 0) << "out of place";

    std::copy(spectrum_copy.begin(), spectrum_copy.end(), with_work.data);
    std::copy(spectrum_copy.begin(), spectrum_copy.end(), without_work.data);
    fft_inverse_in_place(with_work.data, plan, work_);
    fft_inverse_in_place(without_work.data, plan, nullptr);
    EXPECT_EQ(std::memcmp(with_work.data, without_work.data, n * sizeof(float)), 0) << "in place";
    EXPECT_LE(max_difference(with_work.data, input.data(), n), round_trip_tolerance(order));
  }
}

// Where FFTW's in-place forward plan would take a buffer from the heap, the
// transform runs from a copy of its input (in the work buffer, or in one
// allocated without it): the spectrum must be the same bits either way, and
// within rounding of the out-of-place forward, for every order and alignment.
TEST_F(FftPlanTableTest, InPlaceForwardGivesTheSameBitsWithAndWithoutAWorkBuffer) {
  for (int order = FftPlanTable::kMinOrder; order <= FftPlanTable::kMaxOrder; ++order) {
    const int n = 1 << order;
    const FftPlan* plan = plan_for_order(order);
    const std::vector<float> input = noise(n, 1100u + order);
    for (int offset : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "order " << order << ", offset " << offset);
      FftBuffer with_work(n, offset);
      FftBuffer without_work(n, offset);
      FftBuffer out_of_place(n, offset);
      std::copy(input.begin(), input.end(), with_work.data);
      std::copy(input.begin(), input.end(), without_work.data);
      fft_forward_in_place(with_work.data, plan, work_);
      fft_forward_in_place(without_work.data, plan, nullptr);
      fft_forward(input.data(), out_of_place.data, plan, work_);
      EXPECT_EQ(std::memcmp(with_work.data, without_work.data, (n + 2) * sizeof(float)), 0);
      EXPECT_LE(max_difference(with_work.data, out_of_place.data, n + 2), spectrum_tolerance(order));
    }
  }
}

// The inverse that may overwrite its source skips the copy to the work buffer;
// its output must still be the bytes of the inverse that keeps the source, on
// aligned and unaligned spectra, with and without a work buffer.
TEST_F(FftPlanTableTest, OverwritingInverseGivesTheBitsOfTheKeepingInverse) {
  for (int order = FftPlanTable::kMinOrder; order <= FftPlanTable::kMaxOrder; ++order) {
    const int n = 1 << order;
    const FftPlan* plan = plan_for_order(order);
    const std::vector<float> input = noise(n, 900u + order);
    for (int offset : {0, 1}) {
      for (void* work : {work_, static_cast<void*>(nullptr)}) {
        SCOPED_TRACE(testing::Message() << "order " << order << ", offset " << offset
                                        << (work != nullptr ? ", work buffer" : ", no work buffer"));
        FftBuffer spectrum(n, offset);
        std::copy(input.begin(), input.end(), spectrum.data);
        fft_forward_in_place(spectrum.data, plan, work_);
        FftBuffer kept(n, offset);
        FftBuffer overwritten(n, offset);
        fft_inverse(spectrum.data, kept.data, plan, work);
        fft_inverse_overwriting(spectrum.data, overwritten.data, plan, work);
        EXPECT_EQ(std::memcmp(kept.data, overwritten.data, n * sizeof(float)), 0);
      }
    }
  }
}

// The inverse that may leave its samples in a spare buffer must give the bytes
// of the in-place inverse wherever they land, for every order and for spectra
// and spares at either alignment; on aligned buffers it skips the copy for some
// orders (the ones whose in-place inverse copies through the work buffer).
TEST_F(FftPlanTableTest, InverseIntoASpareGivesTheBitsOfTheInPlaceInverse) {
  int spared = 0;
  for (int order = FftPlanTable::kMinOrder; order <= FftPlanTable::kMaxOrder; ++order) {
    const int n = 1 << order;
    const FftPlan* plan = plan_for_order(order);
    const std::vector<float> input = noise(n, 1300u + order);
    for (int spectrum_offset : {0, 1}) {
      for (int spare_offset : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "order " << order << ", offsets " << spectrum_offset << "/" << spare_offset);
        FftBuffer reference(n, spectrum_offset);
        std::copy(input.begin(), input.end(), reference.data);
        fft_forward_in_place(reference.data, plan, work_);
        FftBuffer spectrum(n, spectrum_offset);
        std::copy(reference.data, reference.data + n + 2, spectrum.data);
        FftBuffer spare(n, spare_offset);
        fft_inverse_in_place(reference.data, plan, work_);
        const float* result = fft_inverse_in_place_or_spare(spectrum.data, spare.data, plan, work_);
        ASSERT_TRUE(result == spectrum.data || result == spare.data);
        EXPECT_EQ(std::memcmp(result, reference.data, n * sizeof(float)), 0);
        if (result == spare.data) {
          EXPECT_EQ(spectrum_offset, spare_offset) << "a spare at another alignment would take another plan";
          ++spared;
        }
      }
    }
  }
  EXPECT_GT(spared, 0) << "no order took the path without the copy";
}

// A caller that writes its spectrum where fft_inverse_input() says gets the
// bytes of the in-place inverse of that spectrum, scaled or not, on either
// alignment and with or without a work buffer; the buffer's own contents do not
// count when the input is elsewhere (they are poisoned here).
TEST_F(FftPlanTableTest, InverseFromTheGivenInputGivesTheBitsOfTheInPlaceInverse) {
  int from_work = 0;
  for (int order = FftPlanTable::kMinOrder; order <= FftPlanTable::kMaxOrder; ++order) {
    const int n = 1 << order;
    const FftPlan* plan = plan_for_order(order);
    const std::vector<float> input = noise(n, 1500u + order);
    for (bool scaled : {true, false}) {
      for (int offset : {0, 1}) {
        for (void* work : {work_, static_cast<void*>(nullptr)}) {
          SCOPED_TRACE(testing::Message() << "order " << order << (scaled ? ", scaled" : ", unscaled") << ", offset "
                                          << offset << (work != nullptr ? ", work buffer" : ", no work buffer"));
          FftBuffer reference(n, offset);
          std::copy(input.begin(), input.end(), reference.data);
          fft_forward_in_place(reference.data, plan, work_);
          const std::vector<float> spectrum(reference.data, reference.data + n + 2);
          if (scaled) {
            fft_inverse_in_place(reference.data, plan, work);
          } else {
            fft_inverse_in_place_unscaled(reference.data, plan, work);
          }
          FftBuffer buffer(n, offset);
          std::fill(buffer.data, buffer.data + n + 2, std::numeric_limits<float>::quiet_NaN());
          float* at = fft_inverse_input(buffer.data, plan, work);
          ASSERT_TRUE(at == buffer.data || (work != nullptr && at == work));
          if (at != buffer.data) ++from_work;
          std::copy(spectrum.begin(), spectrum.end(), at);
          if (scaled) {
            fft_inverse_from_input(buffer.data, plan, work);
          } else {
            fft_inverse_from_input_unscaled(buffer.data, plan, work);
          }
          EXPECT_EQ(std::memcmp(buffer.data, reference.data, n * sizeof(float)), 0);
        }
      }
    }
  }
  EXPECT_GT(from_work, 0) << "no order took its input from the work buffer";
}

// The unscaled inverse that may overwrite its source, from a spectrum that
// carries the 1/N: every sample written (the destination is poisoned), the
// input back within rounding, on either alignment of source and destination.
// Where the in-place inverse runs from a copy (its spare form then lands in the
// spare), the two run one plan on one spectrum and must give the same bits.
TEST_F(FftPlanTableTest, UnscaledOverwritingInverseRestoresTheInputAndMatchesTheInverseFromACopy) {
  int from_copy = 0;
  for (int order = FftPlanTable::kMinOrder; order <= FftPlanTable::kMaxOrder; ++order) {
    const int n = 1 << order;
    const FftPlan* plan = plan_for_order(order);
    const std::vector<float> input = noise(n, 2300u + order);
    for (int source_offset : {0, 1}) {
      for (int destination_offset : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "order " << order << ", offsets " << source_offset << "/"
                                        << destination_offset);
        FftBuffer spectrum(n, source_offset);
        fft_forward(input.data(), spectrum.data, plan, work_);
        const std::vector<float> unscaled(spectrum.data, spectrum.data + n + 2);
        for (int i = 0; i < n + 2; ++i) spectrum[i] *= fft_inverse_scale(plan);
        FftBuffer out(n, destination_offset);
        std::fill(out.data, out.data + n + 2, std::numeric_limits<float>::quiet_NaN());
        fft_inverse_unscaled_overwriting(spectrum.data, out.data, plan);
        EXPECT_LE(max_difference(out.data, input.data(), n), round_trip_tolerance(order));

        if (source_offset != destination_offset) continue;
        FftBuffer copy(n, source_offset);
        std::copy(unscaled.begin(), unscaled.end(), copy.data);
        FftBuffer spare(n, destination_offset);
        const float* result = fft_inverse_in_place_or_spare(copy.data, spare.data, plan, work_);
        if (result != spare.data) continue;
        ++from_copy;
        EXPECT_EQ(std::memcmp(result, out.data, n * sizeof(float)), 0);
      }
    }
  }
  EXPECT_GT(from_copy, 0) << "no order's in-place inverse ran from a copy";
}

// A caller that multiplies a spectrum by a mask folds the inverse's 1/N into
// the mask and skips the scaling pass: N is a power of two, so the samples must
// be the bytes of the scaled inverse of the unscaled spectrum, at full scale as
// well as at small levels, on either alignment, with and without a work buffer.
TEST_F(FftPlanTableTest, UnscaledInverseOfAScaledSpectrumGivesTheBitsOfTheScaledInverse) {
  for (int order = FftPlanTable::kMinOrder; order <= FftPlanTable::kMaxOrder; ++order) {
    const int n = 1 << order;
    const float inv_n = 1.0f / static_cast<float>(n);
    const FftPlan* plan = plan_for_order(order);
    const std::vector<float> input = noise(n, 1700u + order);
    for (float level : {32768.0f, 1e-3f}) {
      for (int offset : {0, 1}) {
        for (void* work : {work_, static_cast<void*>(nullptr)}) {
          SCOPED_TRACE(testing::Message() << "order " << order << ", level " << level << ", offset " << offset
                                          << (work != nullptr ? ", work buffer" : ", no work buffer"));
          FftBuffer scaled(n, offset);
          for (int i = 0; i < n; ++i) scaled[i] = level * input[i];
          fft_forward_in_place(scaled.data, plan, work_);
          FftBuffer folded(n, offset);
          for (int i = 0; i < n + 2; ++i) folded[i] = scaled[i] * inv_n;
          fft_inverse_in_place(scaled.data, plan, work);
          fft_inverse_in_place_unscaled(folded.data, plan, work);
          EXPECT_EQ(std::memcmp(scaled.data, folded.data, n * sizeof(float)), 0);
        }
      }
    }
  }
}

// The folded road (1/N riding on a real per-bin mask, then the unscaled
// inverse) against the old road (mask, inverse, scale): the same bits for
// masks from nothing to large gains, down to the smallest mask that still folds
// exactly (N times the smallest normal float), on random spectra at full scale
// and at small levels, with flush-to-zero on as on every block thread.
TEST_F(FftPlanTableTest, MaskWithTheInverseScaleFoldedInGivesTheBitsOfMaskInverseAndScale) {
  for (int order : {1, 2, 5, 8, 12, 16}) {
    const int n = 1 << order;
    const FftPlan* plan = plan_for_order(order);
    const float smallest_exact = static_cast<float>(n) * std::numeric_limits<float>::min();
    const float masks[] = {0.0f, smallest_exact, 1e-30f, 1e-6f, 0.25f, 0.7071f, 1.0f, 1.5f, 3.1623f, 1000.0f, 1e6f};
    const std::vector<float> input = noise(n, 2100u + order);
    for (float level : {32768.0f, 1e-3f}) {
      SCOPED_TRACE(testing::Message() << "order " << order << ", level " << level);
      FftBuffer spectrum(n);
      for (int i = 0; i < n; ++i) spectrum[i] = level * input[i];
      fft_forward_in_place(spectrum.data, plan, work_);
      // Every mask value meets bins of every size somewhere along the spectrum.
      auto mask_of = [&masks](int bin) { return masks[(bin * 7 + bin / 11) % std::size(masks)]; };
      FftBuffer old_road(n), folded(n);
      for (int k = 0; k <= n / 2; ++k) {
        const float m = mask_of(k);
        const float folded_mask = m * fft_inverse_scale(plan);
        for (int part = 0; part < 2; ++part) {
          old_road[2 * k + part] = spectrum[2 * k + part] * m;
          folded[2 * k + part] = spectrum[2 * k + part] * folded_mask;
        }
      }
      fft_inverse_in_place(old_road.data, plan, work_);
      fft_inverse_in_place_unscaled(folded.data, plan, work_);
      EXPECT_EQ(std::memcmp(old_road.data, folded.data, n * sizeof(float)), 0);
      double energy = 0.0;
      for (int i = 0; i < n; ++i) energy += static_cast<double>(folded[i]) * folded[i];
      EXPECT_GT(energy, 0.0) << "the masks left nothing to compare";
    }
  }
}

TEST_F(FftPlanTableTest, PlansServeSeveralThreadsAtOnceWithIdenticalResults) {
  constexpr int kThreads = 6;
  constexpr int kRepeats = 40;
  const int order = 12;
  const int n = 1 << order;
  const FftPlan* plan = plan_for_order(order);
  const std::vector<float> input = noise(n, 4242u);

  FftBuffer reference_spectrum(n);
  std::copy(input.begin(), input.end(), reference_spectrum.data);
  fft_forward_in_place(reference_spectrum.data, plan, work_);
  FftBuffer reference_restored(n);
  fft_inverse(reference_spectrum.data, reference_restored.data, plan, work_);

  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      void* work = fft_work_alloc(FftPlanTable::largest_work_size());
      FftBuffer spectrum(n);
      FftBuffer restored(n);
      for (int r = 0; r < kRepeats; ++r) {
        std::copy(input.begin(), input.end(), spectrum.data);
        fft_forward_in_place(spectrum.data, plan, work);
        fft_inverse(spectrum.data, restored.data, plan, work);
        if (std::memcmp(spectrum.data, reference_spectrum.data, (n + 2) * sizeof(float)) != 0 ||
            std::memcmp(restored.data, reference_restored.data, n * sizeof(float)) != 0) {
          ++mismatches[t];
        }
      }
      fft_work_free(work);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace orvalis
