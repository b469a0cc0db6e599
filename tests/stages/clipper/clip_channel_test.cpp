#include "stages/clipper/clip_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "core/fft_plan_table.h"
#include "core/window_masks.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kClipTestRate = 44100.0f;

float magnitude_of(const float* spectrum, int k) {
  return std::hypot(spectrum[2 * k], spectrum[2 * k + 1]);
}

// A core at one block order with flat windows (full scale 32768 everywhere).
class ClipChannelTest : public test::WithFftPlans {
 protected:
  void SetUp() override { set_order(12); }

  void set_order(int order) {
    core_.attach_buffers(area_.get(), fft_work_.get());
    core_.set_order(order);
    core_.rate = kClipTestRate;
    std::fill_n(window_.get(), ClipChannel::kMaxBlock, 1.0f);
    core_.smooth_window = window_.get();
    core_.inverse_window = window_.get();
    core_.strict_mode = 0;
  }
  int n() const { return core_.size; }

  // A block's spectrum for the spectral clip (a tone, a spread of partials,
  // spikes, a DC value above its limit), limits above most bins, masking
  // limits from `aux_level` up and a peak marked every ninth bin.
  struct ClipCase {
    std::vector<float> spectrum, limits, aux;
  };
  ClipCase spectral_clip_case(float aux_level) {
    const int m = n();
    ClipCase c{tone(5, 20000.0f), std::vector<float>(m + 8), std::vector<float>(m / 2 + 8)};
    for (int i = 0; i < m; ++i) {
      c.spectrum[i] += 9000.0f * static_cast<float>(std::sin(0.37 * i)) + (i % 7 == 0 ? 3000.0f : 0.0f);
    }
    fft_forward_in_place(c.spectrum.data(), plan_for_order(core_.order), fft_work_.get());
    c.spectrum[0] = 5e6f;
    for (int k = 0; k <= m / 2; ++k) {
      c.limits[2 * k] = c.limits[2 * k + 1] = 40000.0f + 100.0f * static_cast<float>(k % 13);
      c.aux[k] = aux_level + 50.0f * static_cast<float>(k % 17);
    }
    for (int k = 0; k < m / 2; k += 9) core_.peak_marks.get()[k] = 1;
    return c;
  }

  // A cosine on bin `bin` of the block with the given amplitude.
  std::vector<float> tone(int bin, float amplitude, int length = -1) const {
    const int count = length < 0 ? n() : length;
    std::vector<float> x(static_cast<std::size_t>(count) + 8, 0.0f);
    for (int i = 0; i < count; ++i) {
      x[i] = amplitude * static_cast<float>(std::cos(2.0 * std::numbers::pi * bin * i / n()));
    }
    return x;
  }

  AlignedArray<float> area_ = make_aligned_array<float>(kWorkAreaFloats);
  AlignedArray<float> fft_work_ = make_aligned_array<float>(FftPlanTable::largest_work_size() / 4 + 16);
  AlignedArray<float> window_ = make_aligned_array<float>(ClipChannel::kMaxBlock);
  ClipChannel core_;
};

TEST_F(ClipChannelTest, SpectralClipHoldsEveryBinAtItsLimitAndKeepsPhase) {
  const int m = 16;
  std::vector<float> x(m + 4), limits(m + 4);
  for (int k = 0; k <= m / 2; ++k) {
    x[2 * k] = 3.0f * (k + 1);
    x[2 * k + 1] = -4.0f * (k + 1);  // magnitude 5 (k + 1)
    limits[2 * k] = limits[2 * k + 1] = (k % 2 == 0) ? 100.0f : 2.5f * (k + 1);  // even bins pass, odd halve
  }
  x[4] = x[5] = 0.0f;  // a silent bin stays silent
  std::vector<float> original = x;
  core_.clip_spectrum(x.data(), limits.data(), nullptr, m, 1.0f, false);
  for (int k = 0; k <= m / 2; ++k) {
    SCOPED_TRACE(k);
    const float expect = (k % 2 == 0) ? 1.0f : 0.5f;
    EXPECT_NEAR(x[2 * k], original[2 * k] * expect, 1e-4f);
    EXPECT_NEAR(x[2 * k + 1], original[2 * k + 1] * expect, 1e-4f);
  }
  // A factor scales the limits; keep_dc restores the DC value.
  x = original;
  core_.clip_spectrum(x.data(), limits.data(), nullptr, m, 0.01f, true);
  EXPECT_EQ(x[0], original[0]);
  EXPECT_NEAR(magnitude_of(x.data(), 3), 0.01f * 10.0f, 1e-5f);
}

TEST_F(ClipChannelTest, SmoothedMaskingNeverRaisesAndNeedsMarkedPeaks) {
  set_order(11);
  const int half = n() / 2;
  std::vector<float> spectrum(n() + 8), limits(n() + 8, 1e9f), aux(half + 2);
  test::TestNoise noise(5);
  for (int k = 0; k <= half; ++k) {
    spectrum[2 * k] = 100.0f * noise.next();
    spectrum[2 * k + 1] = 100.0f * noise.next();
    aux[k] = 40.0f;
  }
  const int k100 = static_cast<int>(100.0f * n() / kClipTestRate);
  const int k1000 = static_cast<int>(1000.0f * n() / kClipTestRate);
  const int k6000 = static_cast<int>(6000.0f * n() / kClipTestRate);
  // Without marked peaks the second limit holds every bin of the masking range
  // (about 150 Hz to 4.5 kHz) at most at its own value.
  std::fill_n(core_.peak_marks.get(), half + 1, 0);
  core_.smooth_width = 4.0f;
  std::vector<float> x = spectrum;
  core_.clip_spectrum(x.data(), limits.data(), aux.data(), n(), 1.0f, false);
  EXPECT_LE(magnitude_of(x.data(), k1000), 40.0f * 1.0001f);
  // With every bin marked a bin may come further down; in both cases no bin
  // goes up and bins outside the range stay.
  std::vector<float> marked = spectrum;
  std::fill_n(core_.peak_marks.get(), half + 1, 1);
  core_.clip_spectrum(marked.data(), limits.data(), aux.data(), n(), 1.0f, false);
  int lowered = 0;
  for (int k = 0; k <= half; ++k) {
    const float m = magnitude_of(spectrum.data(), k);
    ASSERT_LE(magnitude_of(x.data(), k), m * (1.0f + 1e-6f)) << k;
    ASSERT_LE(magnitude_of(marked.data(), k), m * (1.0f + 1e-6f)) << k;
    if (m <= 40.0f) {
      ASSERT_EQ(magnitude_of(x.data(), k), m) << k;  // below the second limit: untouched
    }
    if (magnitude_of(marked.data(), k) < 0.99f * m) ++lowered;
  }
  EXPECT_GT(lowered, 0);
  for (int k : {k100, k6000}) {
    EXPECT_EQ(magnitude_of(x.data(), k), magnitude_of(spectrum.data(), k));
    EXPECT_EQ(magnitude_of(marked.data(), k), magnitude_of(spectrum.data(), k));
  }
}

// With the narrowest spread (one bin) a bin is masked by the marked peaks at
// itself and one bin below it alone. Marked peaks among bins of magnitude 10
// under masking limits of 20: a weak one (magnitude 1) pulls the bin above it
// down to about 1; a bin marked with a masking limit of 25 right above a weak
// one keeps its value (its own peak, the louder limit of the two, rules it)
// and pulls the bin above it to about 8. Inside the range no other bin moves,
// whichever peaks lie before or after it; towards its ends the masking fades.
TEST_F(ClipChannelTest, SmoothedMaskingFollowsEachMarkedPeakWithinItsOwnReach) {
  set_order(11);
  const int half = n() / 2;
  core_.smooth_width = 1.0f;
  std::vector<float> spectrum(n() + 8, 0.0f), limits(n() + 8, 1e9f), aux(half + 2, 20.0f);
  for (int k = 0; k <= half; ++k) spectrum[2 * k] = 10.0f;
  std::fill_n(core_.peak_marks.get(), half + 1, 0);
  // Alone, side by side, and at the two ends of the masking range
  // (150 Hz to 4.5 kHz: bins 6 to 208 here).
  const std::vector<int> weak = {7, 25, 50, 51, 90, 140, 206};
  for (int p : weak) {
    spectrum[2 * p] = 1.0f;
    core_.peak_marks[p] = 1;
  }
  const int strong = 91;
  aux[strong] = 25.0f;
  core_.peak_marks[strong] = 1;
  // The bins that move, and where to.
  const std::vector<std::pair<int, float>> moved = {{26, 1.0f}, {52, 1.0f}, {92, 8.0f}, {141, 1.0f}};
  std::vector<float> x = spectrum;
  core_.clip_spectrum(x.data(), limits.data(), aux.data(), n(), 1.0f, false);
  for (int k = 0; k <= half; ++k) {
    SCOPED_TRACE(testing::Message() << "bin " << k);
    const auto move = std::find_if(moved.begin(), moved.end(), [k](const auto& m) { return m.first == k; });
    if (move != moved.end()) {
      EXPECT_NEAR(x[2 * k], move->second, 1e-3f);
    } else if (k == 8 || k == 207) {
      EXPECT_LE(x[2 * k], 10.0f);  // above a weak peak where the masking fades
    } else {
      EXPECT_EQ(x[2 * k], spectrum[2 * k]);
    }
    EXPECT_EQ(x[2 * k + 1], 0.0f);
  }
}

TEST_F(ClipChannelTest, TimeClipsReflectFoldAndScale) {
  set_order(4);
  const float s = 1000.0f;
  // Reflecting clip: above the limit mirrored below it, but not below the floor.
  std::vector<float> x = {500, 1200, 1900, -1300, -2500, 0, 999, -999, 1000, 1500, 3000, -1000, 10, 20, 30, 40};
  std::vector<float> y = x;
  core_.clip_asymmetric(y.data(), window_.get(), s, 600.0f, 1, false, 0.0f, false);
  EXPECT_FLOAT_EQ(y[0], 500.0f);
  EXPECT_FLOAT_EQ(y[1], 800.0f);
  EXPECT_FLOAT_EQ(y[2], 600.0f);   // 100 would be below the floor
  EXPECT_FLOAT_EQ(y[3], -700.0f);
  EXPECT_FLOAT_EQ(y[4], -600.0f);
  // Asymmetric hard clip: separate positive and negative limits.
  core_.positive_limit = 0.9f;
  core_.negative_limit = 0.5f;
  y = x;
  core_.clip_asymmetric(y.data(), window_.get(), s, 0.0f, 1, false, 0.0f, false);
  for (float v : y) {
    EXPECT_LE(v, 900.0f + 1e-3f);
    EXPECT_GE(v, -500.0f - 1e-3f);
  }
  EXPECT_FLOAT_EQ(y[0], 500.0f);
  // A second pass folds part of the excess left by the first back below the
  // limit; the result never leaves the clip range mirrored about zero.
  std::vector<float> z = x;
  core_.clip_asymmetric(z.data(), window_.get(), s, 0.0f, 2, true, 0.5f, false);
  EXPECT_LT(z[10], 900.0f);  // 3000 was 2100 over: folded below the limit
  for (float v : z) {
    EXPECT_LE(std::fabs(v), 900.0f + 1e-3f);
  }
  // Mean mode: the block sum is brought to the limit, the shape kept.
  core_.positive_limit = core_.negative_limit = 1.0f;
  std::vector<float> dc(16, 200.0f);
  core_.clip_asymmetric(dc.data(), window_.get(), 100.0f, 0.0f, 1, true, 0.0f, true);
  for (float v : dc) EXPECT_FLOAT_EQ(v, 100.0f);
}

// At four times the rate every window value holds four samples. On a window
// that changes from one group of four to the next, each clip keeps a sample
// within its own group's limit as it is and brings the others inside; a half
// block leaves the other half alone and gives what the whole block gives there.
TEST_F(ClipChannelTest, FourTimesRateClipsFollowTheWindowPerGroupOfFour) {
  set_order(6);
  const int n4 = 4 * n();
  const float s = 1000.0f;
  for (int j = 0; j < n(); ++j) window_[j] = 0.25f + 0.075f * static_cast<float>((7 * j) % 11);
  std::vector<float> x(n4);
  for (int k = 0; k < n4; ++k) x[k] = 1400.0f * std::sin(0.37f * static_cast<float>(k) + 0.2f);

  struct Row {
    const char* name;
    bool strict;
    float positive, negative;
  };
  const Row rows[] = {{"reflecting", false, 1.0f, 1.0f}, {"hard, asymmetric", true, 0.9f, 0.5f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    core_.strict_mode = row.strict ? 1 : 0;
    core_.positive_limit = row.positive;
    core_.negative_limit = row.negative;
    std::vector<float> whole = x;
    core_.clip_asymmetric_x4(whole.data(), window_.get(), s, 0.2f * s, 1, false, 0.0f, 0);
    int clipped = 0;
    for (int k = 0; k < n4; ++k) {
      const float w = window_[k / 4];
      const float top = s * row.positive * w, bottom = -s * row.negative * w;
      ASSERT_LE(whole[k], top * (1.0f + 1e-6f)) << k;
      ASSERT_GE(whole[k], bottom * (1.0f + 1e-6f)) << k;
      if (x[k] <= top && x[k] >= bottom) {
        ASSERT_EQ(whole[k], x[k]) << k;
      } else {
        ++clipped;
      }
    }
    EXPECT_GT(clipped, n4 / 4);

    for (int part : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "part " << part);
      std::vector<float> y = x;
      core_.clip_asymmetric_x4(y.data(), window_.get(), s, 0.2f * s, 1, false, 0.0f, part);
      for (int k = 0; k < n4; ++k) {
        const bool inside = part == 1 ? k < n4 / 2 : k >= n4 / 2;
        ASSERT_EQ(y[k], inside ? whole[k] : x[k]) << k;
      }
    }
  }
}

TEST_F(ClipChannelTest, BandMaskRampsAndReportsDcOnly) {
  set_order(6);  // 64 points: bin k at k * 689 Hz
  const float bin_hz = kClipTestRate / 64.0f;
  std::vector<float> x(66, 1.0f);
  EXPECT_EQ(core_.apply_band_mask(x.data(), 2 * bin_hz + 1, 5 * bin_hz + 1, 10 * bin_hz + 1, 13 * bin_hz + 1), 0);
  const float expect[] = {0, 0, 0, 0.25f, 0.5f, 1, 1, 1, 1, 1, 1, 0.75f, 0.5f, 0, 0, 0};
  for (int k = 0; k < 16; ++k) {
    EXPECT_NEAR(x[2 * k], k < 14 ? expect[k] : 0.0f, 1e-6f) << k;
  }
  EXPECT_EQ(x[64], 0.0f);
  // A pass band of the DC bin alone.
  std::fill(x.begin(), x.end(), 1.0f);
  EXPECT_EQ(core_.apply_band_mask(x.data(), 0, 0, 0, bin_hz + 1), 1);
  EXPECT_EQ(x[0], 1.0f);
  EXPECT_EQ(x[2], 0.0f);
}

// Band edges are settings a file may hold at any float: every edge beyond
// the Nyquist frequency masks as one just past it does.
TEST_F(ClipChannelTest, BandEdgesFarBeyondNyquistMaskAsEdgesJustPastIt) {
  set_order(6);  // 64 points, 33 bins: bin k at k * 689 Hz
  const float bin_hz = kClipTestRate / 64.0f;
  const auto mask = [&](float a, float b, float c, float d) {
    std::vector<float> x(66);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 1.0f + 0.01f * static_cast<float>(i);
    core_.apply_band_mask(x.data(), a, b, c, d);
    return x;
  };
  const float past[] = {30000.0f, 31000.0f};
  const float far_edges[][2] = {{1e15f, 2e15f}, {3.4028235e38f, 3.4028235e38f}, {2e15f, 3.4028235e38f}};
  const std::vector<float> passed_top = mask(2 * bin_hz + 1, 5 * bin_hz + 1, past[0], past[1]);
  const std::vector<float> cleared = mask(past[0], past[1], past[0], past[1]);
  for (const auto& e : far_edges) {
    SCOPED_TRACE(testing::Message() << "edges " << e[0] << ", " << e[1]);
    EXPECT_EQ(mask(2 * bin_hz + 1, 5 * bin_hz + 1, e[0], e[1]), passed_top) << "upper edges far away";
    EXPECT_EQ(mask(e[0], e[1], e[0], e[1]), cleared) << "every edge far away";
  }
}

// The mask from one spectrum into another buffer writes every bin, each with
// the bits the in-place mask leaves there, for edges in order, the DC-only
// forms, open tops, edges past Nyquist and edges out of order (ramps that
// overlap); on values of every kind (signed zeros, infinities, NaN, the
// smallest and largest floats).
TEST_F(ClipChannelTest, BandMaskIntoAnotherBufferGivesTheBitsOfTheInPlaceMask) {
  set_order(6);  // 64 points, 33 bins: bin k at k * 689 Hz
  const float bin_hz = kClipTestRate / 64.0f;
  auto at = [bin_hz](float bins) { return bins * bin_hz + 1.0f; };
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), 1e-45f, -1e-38f,
                          3.4e38f, -3.4e38f, 1.0f, -32768.0f, 0.1f};
  std::vector<float> spectrum(66);
  for (int i = 0; i < 66; ++i) spectrum[i] = values[(5 * i + i / 12) % 12];
  const float edges[][4] = {
      {at(2), at(5), at(10), at(13)},   // in order
      {at(2), at(5), -1.0f, -1.0f},     // open top
      {0.0f, 0.0f, at(3), at(7)},       // from DC
      {0.0f, at(1), at(4), at(6)},      // DC passed whole, not ramped
      {0.0f, 0.0f, 0.0f, at(1)},        // DC alone
      {0.0f, 0.0f, -1.0f, -1.0f},       // everything
      {at(3), at(3), at(3), at(3)},     // edges on one bin
      {at(20), at(30), at(40), at(50)}, // past Nyquist
      {at(8), at(4), at(12), at(16)},   // rising edges swapped
      {at(2), at(12), at(6), at(16)},   // ramps overlapping
      {at(2), at(5), at(13), at(10)},   // falling edges swapped
      {-1.0f, at(5), at(10), at(13)},   // negative lower edge
  };
  for (const auto& e : edges) {
    SCOPED_TRACE(testing::Message() << "edges " << e[0] << " " << e[1] << " " << e[2] << " " << e[3]);
    std::vector<float> in_place = spectrum;
    std::vector<float> out(66, 12345.0f);
    const std::uint8_t kept = core_.apply_band_mask(in_place.data(), e[0], e[1], e[2], e[3]);
    EXPECT_EQ(core_.apply_band_mask(spectrum.data(), out.data(), e[0], e[1], e[2], e[3]), kept);
    EXPECT_EQ(std::memcmp(out.data(), in_place.data(), 66 * sizeof(float)), 0);
  }
}

// A band mask that carries the inverse's 1/N, followed by the unscaled
// inverse, gives the samples of the plain mask followed by the scaled inverse,
// bit for bit: every bin scaled once (passed, ramped or cleared), whether the
// mask writes into another buffer or in place, for edges in order, the DC-only
// forms, open tops and edges out of order.
TEST_F(ClipChannelTest, BandMaskCarryingTheInverseScaleGivesTheSamplesOfMaskThenScaledInverse) {
  set_order(6);  // 64 points, 33 bins: bin k at k * 689 Hz
  const int n = 64;
  const float bin_hz = kClipTestRate / 64.0f;
  auto at = [bin_hz](float bins) { return bins * bin_hz + 1.0f; };
  const FftPlan* plan = plan_for_order(6);
  std::vector<float> signal(n + 2);
  for (int i = 0; i < n; ++i) {
    signal[i] = 20000.0f * std::sin(0.37f * static_cast<float>(i * i)) + 300.0f * static_cast<float>(i % 5);
  }
  fft_forward_in_place(signal.data(), plan, nullptr);
  const float edges[][4] = {
      {at(2), at(5), at(10), at(13)},  // in order
      {at(2), at(5), -1.0f, -1.0f},    // open top
      {0.0f, at(1), at(4), at(6)},     // DC passed whole, not ramped
      {0.0f, 0.0f, -1.0f, -1.0f},      // everything
      {at(8), at(4), at(12), at(16)},  // rising edges swapped
      {at(2), at(12), at(6), at(16)},  // ramps overlapping
  };
  for (const auto& e : edges) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(testing::Message() << "edges " << e[0] << " " << e[1] << " " << e[2] << " " << e[3]
                                      << (in_place ? ", in place" : ", into another buffer"));
      std::vector<float> reference(n + 2);
      const std::uint8_t kept = core_.apply_band_mask(signal.data(), reference.data(), e[0], e[1], e[2], e[3]);
      fft_inverse_in_place(reference.data(), plan, nullptr);
      std::vector<float> folded = signal;
      std::vector<float> out(n + 2, 12345.0f);
      float* target = in_place ? folded.data() : out.data();
      EXPECT_EQ(core_.apply_band_mask(folded.data(), target, e[0], e[1], e[2], e[3], fft_inverse_scale(plan)), kept);
      fft_inverse_in_place_unscaled(target, plan, nullptr);
      EXPECT_EQ(std::memcmp(target, reference.data(), n * sizeof(float)), 0);
    }
  }
}

// The spectral clip into another buffer leaves there the bits the in-place
// clip leaves, with the DC value kept or clipped, with and without the
// masking limits; the source spectrum stays as it was.
TEST_F(ClipChannelTest, SpectralClipIntoAnotherBufferGivesTheBitsOfTheInPlaceClip) {
  const int m = n();
  const ClipCase c = spectral_clip_case(20000.0f);
  const std::vector<float>& x = c.spectrum;
  const std::vector<float>& limits = c.limits;
  const std::vector<float>& aux = c.aux;
  for (bool keep_dc : {true, false}) {
    for (const float* a : {static_cast<const float*>(nullptr), static_cast<const float*>(aux.data())}) {
      SCOPED_TRACE(testing::Message() << (keep_dc ? "DC kept" : "DC clipped") << (a ? ", masking" : ""));
      std::vector<float> in_place = x;
      core_.clip_spectrum(in_place.data(), limits.data(), a, m, 1.01f, keep_dc);
      std::vector<float> out(x.size(), 12345.0f);
      const std::vector<float> source = x;
      core_.clip_spectrum(source.data(), out.data(), limits.data(), a, m, 1.01f, keep_dc);
      EXPECT_EQ(std::memcmp(out.data(), in_place.data(), (m + 2) * sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(source.data(), x.data(), x.size() * sizeof(float)), 0);
      EXPECT_NE(std::memcmp(in_place.data(), x.data(), (m + 2) * sizeof(float)), 0) << "the clip did nothing";
    }
  }
}

// The spectral clip carrying the inverse's 1/N, in place or into another
// buffer, leaves the bits of the plain clip times the scale: the DC value kept
// or clipped, and with the masking limits, which judge the bins as they were
// before the scale (the masking must have lowered bins here).
TEST_F(ClipChannelTest, SpectralClipCarryingTheInverseScaleGivesTheBitsOfTheClipTimesTheScale) {
  const int m = n();
  const float scale = fft_inverse_scale(plan_for_order(core_.order));
  const ClipCase c = spectral_clip_case(2000.0f);
  const std::vector<float>& x = c.spectrum;
  const std::vector<float>& limits = c.limits;
  const std::vector<float>& aux = c.aux;
  std::vector<float> unmasked = x;
  core_.clip_spectrum(unmasked.data(), limits.data(), nullptr, m, 1.01f, true);
  for (bool keep_dc : {true, false}) {
    for (const float* a : {static_cast<const float*>(nullptr), static_cast<const float*>(aux.data())}) {
      for (bool in_place : {true, false}) {
        SCOPED_TRACE(testing::Message() << (keep_dc ? "DC kept" : "DC clipped") << (a ? ", masking" : "")
                                        << (in_place ? ", in place" : ", into another buffer"));
        std::vector<float> reference = x;
        core_.clip_spectrum(reference.data(), limits.data(), a, m, 1.01f, keep_dc);
        for (int i = 0; i < m + 2; ++i) reference[i] *= scale;
        std::vector<float> source = x;
        std::vector<float> out(x.size(), 12345.0f);
        float* target = in_place ? source.data() : out.data();
        core_.clip_spectrum(source.data(), target, limits.data(), a, m, 1.01f, keep_dc, scale);
        EXPECT_EQ(std::memcmp(target, reference.data(), (m + 2) * sizeof(float)), 0);
        if (a != nullptr && keep_dc) {
          EXPECT_NE(std::memcmp(reference.data() + 2, unmasked.data() + 2, m * sizeof(float)), 0)
              << "the masking lowered nothing";
        }
      }
    }
  }
}

// A band open at the top runs up to and including the Nyquist bin, so a block
// split at a crossover into the band below and the band above adds up again.
TEST_F(ClipChannelTest, OpenTopBandsKeepTheNyquistBinAndSplitsAddUp) {
  set_order(6);
  const float bin_hz = kClipTestRate / 64.0f;
  const float a = 2 * bin_hz + 1, b = 5 * bin_hz + 1;
  std::vector<float> above(66, 1.0f), below(66, 1.0f);
  core_.apply_band_mask(above.data(), a, b, -1.0f, -1.0f);
  core_.apply_band_mask(below.data(), 0.0f, 0.0f, a, b);
  EXPECT_EQ(above[64], 1.0f);  // the Nyquist pair
  EXPECT_EQ(below[64], 0.0f);
  for (int k = 0; k <= 32; ++k) EXPECT_NEAR(above[2 * k] + below[2 * k], 1.0f, 1e-6f) << k;
  // Everything open: the mask leaves the spectrum as it is.
  std::vector<float> all(66, 1.0f);
  core_.apply_band_mask(all.data(), 0.0f, 0.0f, -1.0f, -1.0f);
  for (float v : all) EXPECT_EQ(v, 1.0f);

  // The band pass of an open-top band, in time: a tone at Nyquist comes
  // through whole.
  std::vector<float> x(64 + 8), spectrum(64 + 8), out(64 + 8);
  for (int i = 0; i < 64; ++i) x[i] = (i & 1) ? -700.0f : 700.0f;
  fft_forward(x.data(), spectrum.data(), plan_for_order(6), fft_work_.get());
  core_.band_pass_spectrum(spectrum.data(), out.data(), a, b, -1.0f, -1.0f);
  for (int i = 0; i < 64; ++i) ASSERT_NEAR(out[i], x[i], 0.01f) << i;
}

TEST_F(ClipChannelTest, BandsSplitAToneByFrequency) {
  const int bin200 = static_cast<int>(200.0f * n() / kClipTestRate);
  const int bin5000 = static_cast<int>(5000.0f * n() / kClipTestRate);
  std::vector<float> x = tone(bin200, 1000.0f);
  std::vector<float> x_high = tone(bin5000, 1000.0f);
  for (int i = 0; i < n(); ++i) x[i] += x_high[i];
  std::vector<float> spectrum(n() + 8), out(n() + 8);
  fft_forward(x.data(), spectrum.data(), plan_for_order(core_.order), fft_work_.get());
  core_.band_pass_spectrum(spectrum.data(), out.data(), 0, 0, 500, 800);
  std::vector<float> low = tone(bin200, 1000.0f);
  for (int i = 0; i < n(); ++i) ASSERT_NEAR(out[i], low[i], 0.05f) << i;
  // The mid band with a flat top keeps everything from 600 Hz up.
  core_.mid_band_spectrum(spectrum.data(), out.data(), 1.0f);
  for (int i = 0; i < n(); ++i) ASSERT_NEAR(out[i], x_high[i], 0.05f) << i;
  // With a top level of 0.5 the 5 kHz tone comes out at half.
  core_.mid_band_spectrum(spectrum.data(), out.data(), 0.5f);
  for (int i = 0; i < n(); ++i) ASSERT_NEAR(out[i], 0.5f * x_high[i], 0.05f) << i;
}

TEST_F(ClipChannelTest, FittedBassEnvelopeCoversTheSignalAndLiftsTheLowEnd) {
  const int bin50 = static_cast<int>(50.0f * n() / kClipTestRate);
  std::vector<float> x = tone(bin50, 10000.0f);
  std::vector<float> y(n() + 8), envelope(n());
  // c = 1: the copy is the signal itself before the clamp.
  core_.fit_band_level(x.data(), y.data(), 1.0f, 1.0f, envelope.data());
  for (int i = 0; i < n(); ++i) {
    ASSERT_NEAR(y[i], x[i], 0.05f) << i;
    ASSERT_GE(envelope[i] + 1e-3f, std::fabs(x[i])) << i;  // nothing of the signal would clip
  }
  // c = 0.25: 50 Hz (below the first strict frequency) is lifted fourfold and
  // the copy is held within full scale.
  core_.fit_band_level(x.data(), y.data(), 0.25f, 1.0f, envelope.data());
  const float peak = *std::max_element(y.begin(), y.begin() + n());
  EXPECT_NEAR(peak, 32768.0f, 1.0f);
  for (int i = 0; i < n(); ++i) ASSERT_GT(envelope[i], 0.0f);
}

// The fit's level search: the clip level whose energy matches the target is
// found to within its last halving step, for targets met low and high in the
// search's range; and a search whose every comparison comes out even keeps
// its starting level. A 1 kHz tone lies above the lift, so the copy is the
// tone and the target is the energy wanted; the level is the envelope's
// floor (reached near the tone's zero crossings, window 1).
TEST_F(ClipChannelTest, FittedLevelMatchesTheTargetEnergyWithinItsLastStep) {
  const int bin1k = static_cast<int>(1000.0f * n() / kClipTestRate);
  const std::vector<float> x = tone(bin1k, 30000.0f);
  auto clipped_energy = [&](double v) {
    double sum = 1.0;
    for (int i = 0; i < n(); ++i) {
      const double e = std::min(32768.0 * v, std::fabs(static_cast<double>(x[i])));
      sum += e * e;
    }
    return sum;
  };
  const float c = 0.5f;
  // The search starts at (1 + c) / 2 and halves its step of (1 - c) / 4 seven times.
  const double last_step = (1.0 - c) / 4.0 / 64.0;
  std::vector<float> y(n() + 8), envelope(n());
  for (double wanted_v : {0.52, 0.6, 0.71, 0.84, 0.9}) {
    SCOPED_TRACE(wanted_v);
    core_.fit_band_level(x.data(), y.data(), c, static_cast<float>(clipped_energy(wanted_v)), envelope.data());
    const double level = *std::min_element(envelope.begin(), envelope.end()) / 32768.0;
    EXPECT_NEAR(level, wanted_v, last_step + 1e-4);
  }
  // Silence: every level clips nothing, the energy wanted (target 1) equals
  // every energy measured, and the level stays at its start.
  const std::vector<float> silence(n() + 8, 0.0f);
  core_.fit_band_level(silence.data(), y.data(), c, 1.0f, envelope.data());
  for (int i = 0; i < n(); ++i) ASSERT_EQ(envelope[i], 32768.0f * (1.0f + c) * 0.5f) << i;
}

TEST_F(ClipChannelTest, ShortWindowClipPullsTheSignalToItsReference) {
  core_.short_window.get()[0] = 0.0f;
  float shape[256];
  build_window_shape(shape, 256, 128);
  for (int i = 0; i < 256; ++i) core_.short_window[i] = std::sqrt(shape[i]);
  test::TestNoise noise(3);
  std::vector<float> reference(n() + 8), x(n() + 8), scratch(260);
  for (int i = 0; i < n(); ++i) reference[i] = 3000.0f * noise.next();
  auto rms = [&](const std::vector<float>& v) {
    double s = 0;
    for (int i = 0; i < n(); ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / n());
  };
  const double reference_rms = rms(reference);
  // Equal to its reference: passes (the frames rebuild it exactly).
  x = reference;
  std::vector<float> y = reference;
  core_.short_window_clip(scratch.data(), 1.125f, 1.25f, x.data(), y.data(), true);
  for (int i = 0; i < n(); ++i) ASSERT_NEAR(x[i], reference[i], 0.05f) << i;
  // Three times as loud: brought back to about the reference's level.
  for (int i = 0; i < n(); ++i) x[i] = 3.0f * reference[i];
  y = reference;
  core_.short_window_clip(scratch.data(), 1.125f, 1.25f, x.data(), y.data(), true);
  EXPECT_NEAR(rms(x) / reference_rms, 1.0, 0.1);
  // An offset the reference lacks: each frame's DC value is held to twice the
  // reference frame's, even where the whole-block hold lets everything pass.
  const float offset = 5000.0f;
  for (int i = 0; i < n(); ++i) x[i] = reference[i] + offset;
  y = reference;
  core_.short_window_clip(scratch.data(), 1e6f, 1.25f, x.data(), y.data(), true);
  double mean = 0.0;
  for (int i = 0; i < n(); ++i) mean += x[i];
  EXPECT_LT(std::fabs(mean / n()), 0.1 * offset);
  // Blocks shorter than one frame are left alone.
  set_order(7);
  std::vector<float> tiny(136, 5.0f), tiny_ref(136, 0.0f);
  core_.short_window_clip(scratch.data(), 1.0f, 1.0f, tiny.data(), tiny_ref.data(), true);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(tiny[i], 5.0f);
}

TEST_F(ClipChannelTest, ResidueGainLimitsOnlyAResidueThatOutgrowsItsReference) {
  const int segments = n() / 25;
  std::vector<float> reference(n()), residue(n());
  test::TestNoise noise(9);
  for (int i = 0; i < n(); ++i) reference[i] = 2000.0f * noise.next();
  // A zero residue stays zero.
  core_.compute_energy_ratio_gain(reference.data(), residue.data());
  for (float v : residue) ASSERT_EQ(v, 0.0f);
  // A residue that follows its reference everywhere is not touched: every
  // segment keeps the no-clamp level.
  for (int i = 0; i < n(); ++i) residue[i] = reference[i];
  core_.compute_energy_ratio_gain(reference.data(), residue.data());
  EXPECT_EQ(residue, reference);
  for (int s = 0; s <= segments - 2; ++s) EXPECT_EQ(core_.clip_level[s], 65536.0f) << s;
  // A residue ten times its reference in the middle of the block is clamped
  // there, and the clamp never reaches samples 12..36.
  for (int i = 0; i < n(); ++i) residue[i] = (i > n() / 3 && i < n() / 2) ? 10.0f * reference[i] : 0.1f * reference[i];
  std::vector<float> loud = residue;
  core_.compute_energy_ratio_gain(reference.data(), residue.data());
  double before = 0, after = 0;
  for (int i = n() / 3 + 50; i < n() / 2 - 50; ++i) {
    before += double(loud[i]) * loud[i];
    after += double(residue[i]) * residue[i];
    ASSERT_LE(std::fabs(residue[i]), std::fabs(loud[i]));
  }
  EXPECT_LT(after, 0.5 * before);
  for (int i = 12; i <= 36; ++i) EXPECT_EQ(residue[i], loud[i]);
  for (int s = 0; s <= segments - 2; ++s) EXPECT_GE(core_.clip_level[s], 0.0f);
}

TEST_F(ClipChannelTest, RebuiltOutputAndPeakMarks) {
  test::TestNoise noise(11);
  const int bin1000 = static_cast<int>(1000.0f * n() / kClipTestRate);
  std::vector<float> t = tone(bin1000, 5000.0f);
  for (int i = 0; i < n(); ++i) {
    core_.bass_band[i] = t[i];
    core_.low_mid_band[i] = 10.0f * noise.next();
    core_.mid_band[i] = 0.0f;
    core_.full_residue[i] = 1.0f;
    core_.residue_bass_wide[i] = 1000.0f;  // bounded to 5 % of the band sum
    core_.residue_bass[i] = 2.0f;
  }
  std::vector<float> spectrum(n() + 8), out(n());
  core_.apply_energy_ratio_gain(spectrum.data(), out.data());
  for (int i = 0; i < n(); ++i) {
    const float band_sum = t[i] + core_.low_mid_band[i];
    const float wide = std::min(1000.0f, 0.05f * std::fabs(band_sum));
    ASSERT_NEAR(out[i], 2.0f + band_sum + 1.0f + wide, 1e-2f) << i;
  }
  // The tone's bin is a peak; a bin next to it, far below it, is not.
  EXPECT_EQ(core_.peak_marks[bin1000], 1);
  EXPECT_EQ(core_.peak_marks[bin1000 + 1], 0);
  EXPECT_NEAR(core_.aux_limits[bin1000], magnitude_of(spectrum.data(), bin1000), 1e-2f);
}

// A bin keeps its mark only above the envelope that decays from stronger bins
// on either side: a weak partial just below or just above a loud one loses
// it, the same partial far away keeps it, at the top of the band too.
TEST_F(ClipChannelTest, PeakMarksNeedABinAboveTheDecayingEnvelopeOnBothSides) {
  core_.peak_steepness = 10.0f * static_cast<float>(n()) / kClipTestRate;  // a tenth less each bin away
  const int half = n() / 2;
  struct Case {
    int loud, weak;
    bool kept;
  };
  for (const Case& c : {Case{300, 298, false}, Case{300, 302, false}, Case{300, 150, true}, Case{300, 450, true},
                        Case{half, half - 2, false}, Case{half - 2, half, false}, Case{20, half, true}}) {
    SCOPED_TRACE(testing::Message() << "loud bin " << c.loud << ", weak bin " << c.weak);
    const std::vector<float> loud = tone(c.loud, 8000.0f), weak = tone(c.weak, 2000.0f);
    for (int i = 0; i < n(); ++i) {
      core_.bass_band[i] = loud[i] + weak[i];
      core_.low_mid_band[i] = core_.mid_band[i] = 0.0f;
      core_.full_residue[i] = core_.residue_bass_wide[i] = core_.residue_bass[i] = 0.0f;
    }
    std::vector<float> spectrum(n() + 8), out(n());
    core_.apply_energy_ratio_gain(spectrum.data(), out.data());
    EXPECT_EQ(core_.peak_marks[c.loud], 1);
    EXPECT_EQ(core_.peak_marks[c.weak], c.kept ? 1 : 0);
  }
}

TEST_F(ClipChannelTest, GapFillingRaisesAWeakBinBetweenStrongOnesWithinItsCap) {
  const int b = n() / 2;
  std::vector<float> pairs(2 * (b + 8), 10000.0f);
  const int dip = 1000;
  pairs[2 * dip] = pairs[2 * dip + 1] = 100.0f;
  core_.airy_long = 1.0f;
  std::vector<float> filled = pairs;
  core_.fill_limit_gaps(n() / 32, b, 0.05f, 8, filled.data());
  const float cap = 1.0f + std::sqrt(0.5f);
  EXPECT_GT(filled[2 * dip], 100.0f);
  EXPECT_LE(filled[2 * dip], cap * 100.0f * (1.0f + 1e-6f));
  for (int k = 0; k <= b; ++k) {
    if (k != dip) {
      ASSERT_EQ(filled[2 * k], 10000.0f) << k;
    }
    ASSERT_EQ(filled[2 * k], filled[2 * k + 1]) << k;
  }
  // No strength, or little energy above 8 kHz: nothing moves.
  struct Case {
    float airy;
    float level;
  };
  for (const Case& c : {Case{0.0f, 10000.0f}, Case{1.0f, 4000.0f}}) {
    std::vector<float> quiet(pairs.size(), c.level);
    quiet[2 * dip] = quiet[2 * dip + 1] = 100.0f;
    const std::vector<float> before = quiet;
    core_.airy_long = c.airy;
    core_.fill_limit_gaps(n() / 32, b, 0.05f, 8, quiet.data());
    EXPECT_EQ(quiet, before) << c.airy << " " << c.level;
  }
}

TEST_F(ClipChannelTest, FramedClipWithOpenLimitsRebuildsTheBlock) {
  test::TestNoise noise(4);
  std::vector<float> source(n() + 8), target(n() + 8, 12345.0f), scratch(1100);
  for (int i = 0; i < n(); ++i) source[i] = 3000.0f * noise.next();
  std::vector<float> open(ClipChannel::kMaxFrames * ClipChannel::kFramePairs * 2, 1e12f);
  // The frame geometries a 4096-sample block uses (their hops tile the block).
  for (int order : {8, 10}) {
    for (int overlap : order == 8 ? std::vector<int>{64, 128} : std::vector<int>{512}) {
      SCOPED_TRACE(testing::Message() << "order " << order << ", overlap " << overlap);
      const int frame = 1 << order;
      std::vector<float> window(frame);
      build_window_shape(window.data(), frame, overlap);
      for (float& v : window) v = std::sqrt(v);
      core_.run_sub_analysis(scratch.data(), order, overlap, source.data(), target.data(), 1.0f, window.data(),
                             open.data());
      for (int i = 0; i < n(); ++i) ASSERT_NEAR(target[i], source[i], 0.01f) << i;
    }
  }
}

// The framed clip against a plain frame loop: each frame windowed (but for
// the first frame's rise and the last one's fall), clipped bin by bin to its
// own limits times the gain, and overlap-added, with limits that hold most
// bins well below the signal. The frames go out of place through the plan
// table while the loop here runs them in place, so the two agree to within
// rounding, not bit for bit.
TEST_F(ClipChannelTest, FramedClipMatchesAPlainFrameLoop) {
  test::TestNoise noise(6);
  std::vector<float> source(n() + 8), target(n() + 8, 12345.0f), scratch(1100);
  for (int i = 0; i < n(); ++i) source[i] = 12000.0f * noise.next();
  for (int order : {8, 10}) {
    for (int overlap : order == 8 ? std::vector<int>{64, 128} : std::vector<int>{512}) {
      SCOPED_TRACE(testing::Message() << "order " << order << ", overlap " << overlap);
      const int frame = 1 << order;
      const int hop = frame - overlap;
      const int frames = (n() - frame) / hop + 1;
      const float gain = 1.3f;
      std::vector<float> window(frame);
      build_window_shape(window.data(), frame, overlap);
      for (float& v : window) v = std::sqrt(v);
      // Every third frame has room for all its bins (no bin is clipped, so
      // its samples stand as they are), the others clip most of theirs.
      std::vector<float> limits(ClipChannel::kMaxFrames * ClipChannel::kFramePairs * 2);
      for (int f = 0; f < frames; ++f) {
        for (int k = 0; k <= frame / 2; ++k) {
          const float limit = f % 3 == 1 ? 1e30f : 2000.0f + 3000.0f * std::fabs(noise.next());
          limits[2 * ClipChannel::kFramePairs * f + 2 * k] = limits[2 * ClipChannel::kFramePairs * f + 2 * k + 1] = limit;
        }
      }
      core_.run_sub_analysis(scratch.data(), order, overlap, source.data(), target.data(), gain, window.data(),
                             limits.data());

      std::vector<double> expected(n(), 0.0);
      std::vector<float> buffer(frame + 2);
      const FftPlan* plan = plan_for_order(order);
      for (int f = 0; f < frames; ++f) {
        const int t = f * hop;
        auto weight = [&](int j) {
          const bool rising = j < overlap && t != 0;
          const bool falling = j >= frame - overlap && t + hop + frame <= n();
          return rising || falling ? window[j] : 1.0f;
        };
        for (int j = 0; j < frame; ++j) buffer[j] = source[t + j] * weight(j);
        fft_forward_in_place(buffer.data(), plan, fft_work_.get());
        const float* frame_limits = limits.data() + 2 * ClipChannel::kFramePairs * f;
        for (int k = 0; k <= frame / 2; ++k) {
          const float magnitude = std::hypot(buffer[2 * k], buffer[2 * k + 1]);
          const float g = magnitude > gain * frame_limits[2 * k] ? gain * frame_limits[2 * k] / magnitude : 1.0f;
          buffer[2 * k] *= g;
          buffer[2 * k + 1] *= g;
        }
        fft_inverse_in_place(buffer.data(), plan, fft_work_.get());
        for (int j = 0; j < frame; ++j) {
          // The overlaps are weighted twice; the middle of a frame is its own.
          const bool shared = (j < overlap && t != 0) || (j >= frame - overlap && t + hop + frame <= n());
          if (shared) expected[t + j] += buffer[j] * weight(j);
          else expected[t + j] = buffer[j];
        }
      }
      double largest = 0.0, worst = 0.0, moved = 0.0;
      for (int i = 0; i < n(); ++i) {
        largest = std::max(largest, std::fabs(expected[i]));
        worst = std::max(worst, std::fabs(target[i] - expected[i]));
        moved = std::max(moved, std::fabs(expected[i] - source[i]));
      }
      EXPECT_LE(worst, 1e-5 * largest);
      EXPECT_GT(moved, 0.1 * largest) << "the limits clipped nothing";
    }
  }
}

// The gap passes' bands, on tones: the low band keeps a tone below 3.8 kHz as
// it is and drops one above; the blend takes the bins below 3.5 kHz from the
// low spectrum (bar a share of the full one at the lowest bins) and the rest
// from the full one.
TEST_F(ClipChannelTest, GapPassBandsSplitTonesAt3800Hz) {
  const FftPlan* plan = plan_for_order(core_.order);
  const int bin1000 = static_cast<int>(1000.0f * n() / kClipTestRate);
  const int bin6000 = static_cast<int>(6000.0f * n() / kClipTestRate);
  const std::vector<float> mid = tone(bin1000, 9000.0f), high = tone(bin6000, 7000.0f);
  std::vector<float> both(n() + 8), spectrum(n() + 8), samples(n() + 8, 12345.0f);
  for (int i = 0; i < n(); ++i) both[i] = mid[i] + high[i];
  fft_forward(both.data(), spectrum.data(), plan, nullptr);
  core_.low_band_of(spectrum.data(), samples.data());
  for (int i = 0; i < n(); ++i) ASSERT_NEAR(samples[i], mid[i], 0.01f) << i;

  // Full: both tones; low: the 1 kHz tone at another level.
  const std::vector<float> quieter = tone(bin1000, 4000.0f);
  std::vector<float> low_spectrum(n() + 8);
  fft_forward(quieter.data(), low_spectrum.data(), plan, nullptr);
  for (float c0 : {0.0f, 1.0f}) {
    SCOPED_TRACE(testing::Message() << "share " << c0);
    fft_forward(both.data(), spectrum.data(), plan, nullptr);
    std::fill(samples.begin(), samples.end(), 12345.0f);
    core_.blend_low_band(spectrum.data(), low_spectrum.data(), c0, samples.data());
    for (int i = 0; i < n(); ++i) ASSERT_NEAR(samples[i], quieter[i] + high[i], 0.01f) << i;
  }
}

TEST_F(ClipChannelTest, AnalysisStepsTheIterationsByStrictness) {
  struct Case {
    int order, strictness;
    std::uint8_t shortcuts;
    int param_256, iterations, split;
  };
  const Case cases[] = {
      {12, 6, 1, 64, 8, 0}, {11, 3, 1, 32, 5, 4}, {10, 4, 1, 64, 6, 5}, {12, 0, 0, 128, 2, 2}, {9, -3, 1, 128, 2, 2},
  };
  std::vector<float> block(ClipChannel::kBlockFloats, 100.0f), work(ClipChannel::kMaxBlock + 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << ", strictness " << c.strictness);
    set_order(c.order);
    core_.strictness = c.strictness;
    core_.take_shortcuts = c.shortcuts;
    const ClipAnalysis a = core_.analyse(work.data(), block.data(), block.data());
    EXPECT_EQ(a.param_1024, 512);
    EXPECT_EQ(a.param_256, c.param_256);
    EXPECT_EQ(a.iteration_count, c.iterations);
    EXPECT_EQ(a.split_iterations, c.split);
    EXPECT_EQ(core_.strict_mode, c.strictness >= 6 ? 1 : 0);
    EXPECT_NEAR(a.energy_reference, 0.1f + 10000.0f * n(), 1e-3f * n());
  }
}

TEST_F(ClipChannelTest, LimitsPassTheCleanSpectrumAndGrowWithTheAllowance) {
  test::TestNoise noise(21);
  std::vector<float> block(ClipChannel::kBlockFloats), work(ClipChannel::kMaxBlock + 8);
  for (int i = 0; i < n(); ++i) block[i] = 5000.0f * noise.next();
  core_.protect_tones = 0;
  core_.only_loud_highs = 0;
  core_.analyse(work.data(), block.data(), block.data());
  std::vector<float> spectrum(n() + 8);
  fft_forward(block.data(), spectrum.data(), plan_for_order(core_.order), fft_work_.get());
  work = spectrum;
  core_.clip_spectrum(work.data(), core_.bin_limits.get(), nullptr, n(), 1.0f, false);
  for (int i = 0; i < n() + 2; ++i) {
    // Every limit is the clean magnitude (+1e-8), to within float rounding.
    ASSERT_NEAR(work[i], spectrum[i], 1e-6f * std::fabs(spectrum[i]) + 1e-6f) << i;
  }

  // "Dirty highs": the limits from 5 kHz up double, those below 3 kHz stay.
  std::vector<float> plain(core_.bin_limits.get(), core_.bin_limits.get() + n() + 2);
  core_.dirty_highs = 1.0f;
  core_.analyse(work.data(), block.data(), block.data());
  const int k2000 = static_cast<int>(2000.0f * n() / kClipTestRate);
  const int k8000 = static_cast<int>(8000.0f * n() / kClipTestRate);
  EXPECT_FLOAT_EQ(core_.bin_limits[2 * k2000], plain[2 * k2000]);
  EXPECT_NEAR(core_.bin_limits[2 * k8000], 2.0f * plain[2 * k8000], 1e-3f * plain[2 * k8000]);
}

// At the block rate and raised: every iteration at four times the rate, or the
// first at four and the rest at twice the rate; strict (reflecting clips) and
// not (plain clamps, which hold a raised block at half full scale).
TEST_F(ClipChannelTest, IterationsLeaveAQuietBlockAndHoldALoudOne) {
  std::vector<float> work(ClipChannel::kMaxBlock + 8), scratch(ClipChannel::kMaxBlock + 40);
  const int bin1000 = static_cast<int>(1000.0f * n() / kClipTestRate);
  struct Raise {
    bool oversample;
    int twice_rate_until;
    int strictness;
  };
  for (const Raise raise : {Raise{false, 0, 6}, Raise{true, 0, 6}, Raise{true, 100, 6}, Raise{true, 100, 4}}) {
  for (float amplitude : {8000.0f, 24000.0f, 50000.0f}) {
    SCOPED_TRACE(testing::Message() << amplitude << (raise.oversample ? " raised" : "") << " "
                                    << raise.twice_rate_until << ", strictness " << raise.strictness);
    std::vector<float> block = tone(bin1000, amplitude, ClipChannel::kBlockFloats);
    core_.strictness = raise.strictness;
    core_.reflection = 0.0f;
    core_.bass_protection = 0;  // the second limit array comes from the bass protection
    const ClipAnalysis a = core_.analyse(work.data(), block.data(), block.data());
    const int r = core_.run_sub_analyses(core_, scratch.data(), raise.oversample, a.param_256, a.param_1024,
                                         a.iteration_count, raise.twice_rate_until, a.iteration_count, 0.0f);
    const float* out = r == 0 ? core_.work_0.get() : core_.work_1.get();
    float peak = 0.0f, largest_error = 0.0f;
    for (int i = 0; i < n(); ++i) {
      peak = std::max(peak, std::fabs(out[i]));
      largest_error = std::max(largest_error, std::fabs(out[i] - block[i]));
    }
    if (amplitude < 32768.0f) {
      EXPECT_LT(largest_error, 0.5f);  // within one 16-bit step
    } else {
      // Held to full scale but for what the last spectral steps give back
      // (a few per cent; the core's caller clamps that).
      EXPECT_LT(peak, 1.05f * 32768.0f);
    }
  }
  }
}

// The bass shape's frequency reaches the frame limits as stored: a file may
// hold any float. Each frame writes only its own bins, whatever the frequency
// (a fall below bin 0 would run into the frame before it, or before the
// array), and its limits stay finite and positive.
TEST_F(ClipChannelTest, BassShapeFrequencyAtAnyValueKeepsEachFrameWithinItsBins) {
  constexpr float kUntouched = -7.0f;
  const float frequencies[] = {160.0f, 500.0f, 0.0f,   -100.0f, -1000.0f, -200000.0f, -3e5f,
                               -1e11f, 30000.0f, 1e11f, 3.4028235e38f, -3.4028235e38f};
  test::TestNoise noise(8);
  std::vector<float> block(ClipChannel::kBlockFloats), work(ClipChannel::kMaxBlock + 8);
  for (int i = 0; i < n(); ++i) block[i] = 12000.0f * noise.next();
  constexpr std::size_t kFrameFloats = 2 * ClipChannel::kFramePairs;
  constexpr std::size_t kArrayFloats = ClipChannel::kMaxFrames * kFrameFloats;
  for (const float frequency : frequencies) {
    SCOPED_TRACE(testing::Message() << "frequency " << frequency);
    core_.bass_shape_strength = 0.5f;
    core_.bass_shape_frequency = frequency;
    std::fill_n(core_.frame_limits_256.get(), kArrayFloats, kUntouched);
    std::fill_n(core_.frame_limits_1024.get(), kArrayFloats, kUntouched);
    core_.analyse(work.data(), block.data(), block.data());
    struct Frames {
      const float* limits;
      int bins;
    };
    for (const Frames frames : {Frames{core_.frame_limits_256.get(), 128}, Frames{core_.frame_limits_1024.get(), 512}}) {
      SCOPED_TRACE(testing::Message() << "frames of " << 2 * frames.bins);
      for (int f = 0; f < ClipChannel::kMaxFrames; ++f) {
        const float* b = frames.limits + kFrameFloats * f;
        if (b[0] == kUntouched) continue;  // a frame the block does not have
        for (int i = 0; i < 2 * (frames.bins + 1); ++i) {
          ASSERT_TRUE(std::isfinite(b[i]) && b[i] > 0.0f) << "frame " << f << ", entry " << i << ": " << b[i];
        }
        for (std::size_t i = 2 * (frames.bins + 1); i < kFrameFloats; ++i) {
          ASSERT_EQ(b[i], kUntouched) << "frame " << f << ", entry " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvalis
