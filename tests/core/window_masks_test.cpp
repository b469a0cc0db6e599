/*
 * Checks the two window shape builders, window_value and the tables that WindowMasks::update
 * fills. The shape tests compare the builders with formulas worked out in double precision, and
 * the table tests then use build_window_shape as their reference. The fixture joins a pool, a set
 * of masks and a context: configure writes a geometry into the context, and update reads it,
 * builds the tables, remembers the geometry and sets context.hop. Because update keeps its tables
 * when the geometry is unchanged, the later tests plant impossible values in them and look whether
 * these survive the next update.
 */
#include "core/window_masks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>
#include <numbers>

#include "core/block_context.h"
#include "core/scratch_pool.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {
// The gap between 1 and the next float, about 1.19e-7, held as a double so that the tolerances
// built from it are not themselves rounded to float.
constexpr double kEpsilon = std::numeric_limits<float>::epsilon();

// A product or sum of two single-precision values that are each within half an
// ulp of exact is within about 2 ulp of the exact result: 4 epsilon relative
// leaves room for one more rounding.
constexpr double kRelative = 4.0 * kEpsilon;

// Rounds down to a multiple of 8 and stays within half the block for qualities up to 1. A block of
// 2048 at quality 0.75 gives 128 * 0.75 = 96, so an overlap of 768; at quality 1 it gives 1024,
// exactly half.
int overlap_for(int block_length, float quality) {
  return 8 * static_cast<int>(std::floor(static_cast<float>(block_length) / 16.0f * quality));
}

// ---------------------------------------------------------------------------
// The two shapes and window_value.

struct ShapeCase {
  int length;
  int overlap;
};

class WindowShapeTest : public ::testing::TestWithParam<ShapeCase> {};

// Takes the rise, the flat middle and the fall in turn, working only from properties the finished
// shape must have.
TEST_P(WindowShapeTest, CrossfadeShapeRisesComplementarilyAndMirrors) {
  const ShapeCase c = GetParam();
  std::vector<float> w(c.length + 1, -7.0f);  // one guard value past the end
  build_window_shape(w.data(), c.length, c.overlap);
  EXPECT_EQ(w[c.length], -7.0f) << "wrote past the shape";

  // Halving drops an odd sample: overlap 3 gives n = 1 and a rise of 2, while overlap 1 gives n =
  // 0, so the whole shape must then be 1.
  const int n = c.overlap / 2;
  const int rise = 2 * n;
  for (int k = 0; k < c.length; ++k) {
    // Compared exactly, not within a tolerance: both halves must hold the same floats, which lets
    // the checks below look at the rise alone.
    ASSERT_EQ(w[k], w[c.length - 1 - k]) << "not mirrored at " << k;
    ASSERT_GE(w[k], 0.0f);
    ASSERT_LE(w[k], 1.0f);
  }
  for (int k = 0; k < rise; ++k) {
    // Two blocks overlapping by the rise cross-fade without loss.
    ASSERT_NEAR(w[k] + w[rise - 1 - k], 1.0, 2 * kEpsilon) << "k=" << k;
    if (k > 0) {
      ASSERT_GE(w[k], w[k - 1]) << "rise not monotonic at " << k;
    }
  }
  for (int k = rise; k < c.length - rise; ++k) ASSERT_EQ(w[k], 1.0f) << "middle at " << k;

  // With n = 0 the period 4n would be zero and the index n - 1 negative. The factor g scales the
  // two values on either side of the middle of the rise so that they add up to 1.
  if (n > 0) {
    // The fall, written as a mirror of the rise, equals the half-cosine continued
    // over its second period quarter: w(3n + j) * g at L - n + j.
    const double g = 1.0 / (window_value(n - 1, 4 * n, 1.71f) + window_value(n, 4 * n, 1.71f));
    // Only the outer n samples of the fall are compared. In a period of 4n, index 3n + j mirrors n
    // - 1 - j: for length 8 and overlap 4, n is 2, and sample 6 is compared with index 6 of 8, the
    // mirror of index 1.
    for (int j = 0; j < n; ++j) {
      ASSERT_NEAR(w[c.length - n + j], window_value(3 * n + j, 4 * n, 1.71f) * g, 1e-6) << "j=" << j;
    }
    // A long rise starts close to 0.
    if (n >= 16) {
      // Short rises are left out because they start higher: with n = 1 the first value is already
      // about 0.047.
      EXPECT_LT(w[0], 0.01f);
    }
  }
}

// Unlike the cross-fade shape, this one uses the full overlap, odd or even. Overlap 3 puts the
// angles at 30, 90 and 150 degrees and gives about 0.067, 0.5 and 0.933; overlap 1 gives a single
// 0.5 at each end.
TEST_P(WindowShapeTest, SmoothShapeIsARaisedCosineOverTheOverlap) {
  const ShapeCase c = GetParam();
  std::vector<float> s(c.length + 1, -7.0f);
  build_smooth_window_shape(s.data(), c.length, c.overlap);
  EXPECT_EQ(s[c.length], -7.0f) << "wrote past the shape";

  const int o = c.overlap;
  for (int i = 0; i < o; ++i) {
    const double expected = 0.5 - 0.5 * std::cos(std::numbers::pi * (2.0 * i + 1.0) / (2.0 * o));
    ASSERT_NEAR(s[i], expected, kEpsilon) << "i=" << i;
    ASSERT_NEAR(s[i] + s[o - 1 - i], 1.0, 2 * kEpsilon) << "i=" << i;
    ASSERT_EQ(s[c.length - 1 - i], s[i]);
  }
  for (int i = o; i < c.length - o; ++i) ASSERT_EQ(s[i], 1.0f) << "middle at " << i;
}

// An overlap of half the length, as in {4096, 2048} or {8, 4}, leaves no middle, so rise and fall
// meet. The small odd overlaps and 0 exercise the rounding of n and the shape without any rise.
INSTANTIATE_TEST_SUITE_P(Geometries, WindowShapeTest,
                         ::testing::Values(ShapeCase{4096, 2048}, ShapeCase{512, 256}, ShapeCase{1024, 100},
                                           ShapeCase{2048, 1536 / 2}, ShapeCase{64, 3}, ShapeCase{64, 1},
                                           ShapeCase{64, 0}, ShapeCase{16384, 8192}, ShapeCase{8, 4}));

// Only the value after the end is checked, since an overlap of 200 does not fit into 64 samples
// and no particular shape is expected. Both builders write to the same buffer, so one check at the
// end covers the two.
TEST(WindowShape, OverlapAboveHalfTheLengthStaysInsideTheDestination) {
  std::vector<float> w(64 + 1, -7.0f);
  build_window_shape(w.data(), 64, 200);
  build_smooth_window_shape(w.data(), 64, 200);
  EXPECT_EQ(w[64], -7.0f);
}

TEST(WindowValue, MatchesTheDoublePrecisionDefinition) {
  for (int period : {4, 64, 2048}) {
    for (float exponent : {1.0f, 1.71f, 2.5f}) {
      // Samples at most 64 points per period: every index for 4 and 64, every 32nd for 2048.
      for (int i = 0; i < period; i += std::max(1, period / 64)) {
        SCOPED_TRACE("period " + std::to_string(period) + " exponent " + std::to_string(exponent));
        // The angle is taken at the middle of each sample, so the base is above 0 even at i = 0;
        // for period 4 it starts at about 0.146.
        const double base = 0.5 - 0.5 * std::cos(std::numbers::pi * (2.0 * i + 1.0) / period);
        const double expected = std::pow(base, static_cast<double>(exponent));
        // The base rounded to float carries exponent * epsilon/2 into the power,
        // the float power adds about one ulp.
        ASSERT_NEAR(window_value(i, period, exponent), expected, expected * 4 * kEpsilon + 1e-30) << "i=" << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// WindowMasks.

class WindowMasksTest : public ::testing::Test {
 protected:
  // Changes only the context, not the masks, so a test can call it again between updates and the
  // masks still remember the previous geometry. The hop is left alone because update has to set
  // it.
  void configure(int order, float quality) {
    context.block_order = order;
    context.block_length = 1 << order;
    context.quality = quality;
    context.overlap = overlap_for(context.block_length, quality);
    context.overlap_end = context.overlap;
    context.rate = 44100.0f;
  }

  ScratchPool pool;
  WindowMasks masks;
  // Declared last so that the pool and the masks exist before their addresses go in, and are
  // destroyed after the context.
  BlockContext context{&masks, &pool};
};

// No configured geometry contains -1, so the first update cannot take the empty tables for ones
// already built.
TEST_F(WindowMasksTest, ConstructionLeavesNothingBuilt) {
  EXPECT_EQ(masks.block_length, -1);
  EXPECT_EQ(masks.overlap, -1);
  EXPECT_EQ(masks.overlap_end, -1);
  EXPECT_EQ(masks.block_order, -1);
  EXPECT_EQ(masks.ssb, -1);
  EXPECT_EQ(masks.edge_fade_length, -1);
  EXPECT_EQ(masks.edge_fade_start, -1);
  for (const float* table : {masks.soft_inverse_pairs, masks.block_window, masks.crossfade_2, masks.deviation_weight,
                             masks.unity_half, masks.edge_fade}) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table) % kAlignment, 0u);
  }
}

TEST_F(WindowMasksTest, OverlapZeroMakesEveryWindowUnity) {
  // Quality 0 makes overlap_for return 0, which leaves no rise or fall, and the hop becomes the
  // whole block.
  configure(11, 0.0f);
  ASSERT_EQ(context.overlap, 0);
  masks.update(context, false);
  const int n = context.block_length;
  for (int p = 0; p < n; ++p) {
    SCOPED_TRACE("position " + std::to_string(p));
    for (const float* table : {masks.block_window, masks.crossfade, masks.crossfade_2, masks.soft_inverse,
                               masks.soft_inverse_b, masks.soft_inverse_split, masks.inverse, masks.block_window_edged,
                               masks.inverse_edged, masks.flat_window, masks.block_window_floor, masks.soft_window,
                               masks.flat_soft_inverse, masks.flat_inverse, masks.block_over_flat,
                               masks.flat_over_block}) {
      ASSERT_FLOAT_EQ(table[p], 1.0f);
    }
    // Index 2p + 1 is the second copy in a pair, so the loop reaches the last entry, 2n - 1.
    ASSERT_FLOAT_EQ(masks.block_window_pairs[2 * p + 1], 1.0f);
    ASSERT_FLOAT_EQ(masks.soft_inverse_pairs[2 * p + 1], 1.0f);
  }
  EXPECT_EQ(context.hop, n);
}

// Expected values are written out by hand instead of being computed, so the test does not repeat
// the rules it checks.
struct GeometryCase {
  int order;
  float quality;
  bool ssb;
  double e;       // the soft floor of the order
  // Floor of soft_inverse_b, which is 1 / (b + (1 - b) * F) for a block window value F. With b =
  // 0.033 and F = 0.001 that is about 29.4, just under the limit 1 / b of about 30.3.
  double b;
  int fade_length;  // m
  int fade_start;   // o
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one from WindowMasksTest.
class WindowMasksGeometryTest : public WindowMasksTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(WindowMasksGeometryTest, TablesKeepTheirIdentities) {
  const GeometryCase c = GetParam();
  configure(c.order, c.quality);
  const int held_before = pool.in_use_count();
  masks.update(context, c.ssb);

  const int n = context.block_length;
  const int half = n / 2;
  const int o = context.overlap;
  EXPECT_EQ(pool.in_use_count(), held_before) << "scratch buffers not released";
  EXPECT_EQ(context.hop, n - o);
  EXPECT_EQ(masks.block_length, n);
  EXPECT_EQ(masks.overlap, o);
  EXPECT_EQ(masks.block_order, c.order);
  EXPECT_EQ(masks.ssb, c.ssb ? 1 : 0);

  // Reference shape, built separately so that the cross-fade table can be checked against it.
  std::vector<float> w(n);
  build_window_shape(w.data(), n, o);

  double soft_max = 0.0;
  double soft_b_max = 0.0;
  double split_upper_max = 0.0;
  for (int p = 0; p < n; ++p) {
    SCOPED_TRACE("position " + std::to_string(p));
    const double f = masks.block_window[p];
    // This lower limit of 0.001 keeps the plain inverse finite, at no more than about 1000.
    ASSERT_GE(f, 0.001 * (1 - kRelative));
    ASSERT_LE(f, 1.0);
    ASSERT_EQ(masks.block_window[p], masks.block_window[n - 1 - p]);
    if (p >= o && p < n - o) {
      ASSERT_FLOAT_EQ(masks.block_window[p], 1.0f);
    }

    // Re-applying the block window to the cross-fade table gives the shape back.
    ASSERT_NEAR(masks.crossfade[p] * f, w[p], kRelative * std::max(1.0, static_cast<double>(w[p])));
    ASSERT_EQ(masks.crossfade_2[p], masks.crossfade[p]);
    ASSERT_NEAR(masks.inverse[p] * f, 1.0, kRelative);
    ASSERT_NEAR(masks.block_window_floor[p], f, kRelative * f);
    ASSERT_NEAR(masks.soft_inverse[p] * masks.soft_window[p], 1.0, kRelative);
    ASSERT_NEAR(masks.soft_inverse_b[p] * (c.b + (1 - c.b) * f), 1.0, kRelative);
    ASSERT_NEAR(masks.block_over_flat[p] * masks.flat_over_block[p], 1.0, kRelative);
    // A floor of 0.04 limits flat_inverse to about 25.
    ASSERT_GE(masks.flat_window[p], 0.04f);
    ASSERT_NEAR(masks.flat_inverse[p] * masks.flat_window[p], 1.0, kRelative);
    ASSERT_LE(masks.flat_soft_inverse[p], 1.0 / c.e * (1 + kRelative));

    // The paired tables hold every value twice.
    ASSERT_EQ(masks.block_window_pairs[2 * p], masks.block_window[p]);
    ASSERT_EQ(masks.block_window_pairs[2 * p + 1], masks.block_window[p]);
    ASSERT_EQ(masks.soft_inverse_pairs[2 * p], masks.soft_inverse[p]);
    ASSERT_EQ(masks.soft_inverse_pairs[2 * p + 1], masks.soft_inverse[p]);
    ASSERT_EQ(masks.soft_window_pairs[2 * p], masks.soft_window[p]);
    ASSERT_EQ(masks.soft_window_pairs[2 * p + 1], masks.soft_window[p]);
    ASSERT_EQ(masks.upper_inverse_pairs[2 * p], masks.upper_inverse_pairs[2 * p + 1]);

    if (p < half) {
      ASSERT_EQ(masks.upper_inverse_pairs[2 * p], 1.0f);
      ASSERT_EQ(masks.soft_inverse_split[p], masks.soft_inverse[p]);
      ASSERT_EQ(masks.unity_half[p], 1.0f);
    } else {
      ASSERT_LE(masks.upper_inverse_pairs[2 * p], 10.0f);
      // Below 0.1 the window value is replaced by 0.1: a value of 0.05 gives 10 and a value of 0.5
      // gives 2. The tolerance is absolute, hence scaled by 10, the largest result.
      ASSERT_NEAR(masks.upper_inverse_pairs[2 * p], 1.0 / std::max(f, 0.1), kRelative * 10);
      ASSERT_GE(masks.soft_inverse_split[p], masks.soft_inverse[p]);
      split_upper_max = std::max(split_upper_max, static_cast<double>(masks.soft_inverse_split[p]));
    }

    // The outer 32 positions at each end get weight 0, so the large reciprocals near the block
    // ends do not enter this table.
    const bool guarded = p < 32 || p >= n - 32;
    ASSERT_EQ(masks.deviation_weight[p], guarded ? 0.0f : masks.soft_inverse[p]);

    soft_max = std::max(soft_max, static_cast<double>(masks.soft_inverse[p]));
    soft_b_max = std::max(soft_b_max, static_cast<double>(masks.soft_inverse_b[p]));
  }

  // The soft floors bound the reciprocals: at most 1/e (10 at order 9, 40 from
  // order 12), reached near the block ends where F is close to 0.001.
  EXPECT_LE(soft_max, 1.0 / c.e * (1 + kRelative));
  EXPECT_GT(soft_max, 0.9 / c.e);
  EXPECT_LE(soft_b_max, 1.0 / c.b * (1 + kRelative));
  // The upper half of the split table uses the far smaller floor f = e / 1000.
  EXPECT_GT(split_upper_max, 10.0 * soft_max);

  // Edge fade and the edged tables.
  const int m = masks.edge_fade_length;
  const int fade_start = masks.edge_fade_start;
  EXPECT_EQ(m, c.fade_length);
  EXPECT_EQ(fade_start, c.fade_start);
  // The end of this loop is inclusive: the fade is still 1 at fade_start itself and starts to drop
  // one position later.
  for (int k = 0; k <= fade_start; ++k) ASSERT_EQ(masks.edge_fade[k], 1.0f) << "k=" << k;
  for (int k = fade_start + 1; k < m; ++k) ASSERT_LT(masks.edge_fade[k], masks.edge_fade[k - 1]) << "k=" << k;
  EXPECT_GT(masks.edge_fade[m - 1], 0.0f);
  EXPECT_LT(masks.edge_fade[m - 1], 0.05f);
  for (int k = 0; k < n; ++k) {
    SCOPED_TRACE("edged position " + std::to_string(k));
    if (k < fade_start) {
      // The outermost positions take the centre's values.
      ASSERT_EQ(masks.block_window_edged[k], masks.block_window[half + k]);
      // The far end counts inwards from the last position. With n = 4096 and k = 0, position 4095
      // takes the value at 2047, while position 0 takes the one at 2048.
      ASSERT_EQ(masks.block_window_edged[n - 1 - k], masks.block_window[half - 1 - k]);
      ASSERT_EQ(masks.inverse_edged[k], masks.inverse[half + k]);
      ASSERT_EQ(masks.inverse_edged[n - 1 - k], masks.inverse[half - 1 - k]);
    } else if (k >= m && k < n - m) {
      ASSERT_EQ(masks.block_window_edged[k], masks.block_window[k]);
      ASSERT_EQ(masks.inverse_edged[k], masks.inverse[k]);
    } else {
      // In between, a blend of the two.
      const float own = masks.block_window[k];
      // On both sides the partner lies half a block away: for n = 512, position 10 pairs with 266,
      // and position 500 with 255 - 11 = 244. The blend is only required to lie between the two
      // values, so the test does not fix the exact weights.
      const float centre = masks.block_window[k < half ? half + k : half - 1 - (n - 1 - k)];
      ASSERT_GE(masks.block_window_edged[k], std::min(own, centre) * (1 - kRelative));
      ASSERT_LE(masks.block_window_edged[k], std::max(own, centre) * (1 + kRelative));
    }
  }
}

// Overlap 8 * floor(N / 16 * quality); floors e = 0.025 a and b per order
// (orders below 9 count as 9); edge fade m 16 / 24 / 32, doubled with SSB, start
// m/4 or, with SSB, m/2.
INSTANTIATE_TEST_SUITE_P(
    Orders, WindowMasksGeometryTest,
    ::testing::Values(GeometryCase{9, 1.0f, false, 0.1, 0.35, 16, 4}, GeometryCase{9, 1.0f, true, 0.1, 0.35, 32, 16},
                      GeometryCase{10, 0.5f, false, 0.05, 0.15, 24, 6},
                      GeometryCase{11, 0.75f, false, 0.0375, 0.05, 32, 8},
                      GeometryCase{12, 1.0f, false, 0.025, 0.033, 32, 8},
                      GeometryCase{12, 1.0f, true, 0.025, 0.033, 64, 32},
                      GeometryCase{12, 0.25f, false, 0.025, 0.033, 32, 8},
                      GeometryCase{14, 1.0f, false, 0.025, 0.033, 32, 8},
                      GeometryCase{8, 1.0f, false, 0.1, 0.35, 16, 4}));

TEST_F(WindowMasksTest, Order12FullQualityCrossfadesOverHalfTheBlock) {
  configure(12, 1.0f);
  // The literal sizes below depend on this value, so the test stops here if the overlap differs.
  ASSERT_EQ(context.overlap, 2048);
  masks.update(context, false);
  std::vector<float> w(4096);
  build_window_shape(w.data(), 4096, 2048);
  for (int k = 0; k < 2048; ++k) {
    ASSERT_NEAR(w[k] + w[2047 - k], 1.0, 2 * kEpsilon) << "k=" << k;
    // The cross-fade table holds the shape divided by the block window, so multiplying by the
    // window first must give two parts that again add up to 1. The tolerance is wider because two
    // rounded products are summed.
    ASSERT_NEAR(masks.crossfade[k] * masks.block_window[k] + masks.crossfade[2047 - k] * masks.block_window[2047 - k],
                1.0, 4 * kRelative)
        << "k=" << k;
  }
}

// Writes a value no rebuild would produce into several tables.
void poison(WindowMasks& masks) {
  masks.block_window[0] = -3.0f;
  masks.soft_inverse_pairs[1] = -3.0f;
  // Index 40 lies past the 32 zeroed positions, where the table carries real weights.
  masks.deviation_weight[40] = -3.0f;
  masks.block_window_edged[0] = -3.0f;
}

// True only while all four marks are intact, which proves that a skipped update wrote to none of
// these entries.
bool poisoned(const WindowMasks& masks) {
  return masks.block_window[0] == -3.0f && masks.soft_inverse_pairs[1] == -3.0f &&
         masks.deviation_weight[40] == -3.0f && masks.block_window_edged[0] == -3.0f;
}

TEST_F(WindowMasksTest, UnchangedGeometryKeepsTheTablesButSetsTheHop) {
  configure(11, 1.0f);
  masks.update(context, false);
  poison(masks);
  // Cleared so that the check below can tell a hop written by the second update from one left by
  // the first.
  context.hop = 0;
  masks.update(context, false);
  EXPECT_TRUE(poisoned(masks)) << "rebuilt although nothing changed";
  EXPECT_EQ(context.hop, context.block_length - context.overlap);
  EXPECT_EQ(pool.in_use_count(), 0);
}

TEST_F(WindowMasksTest, EveryRememberedValueTriggersARebuild) {
  struct Change {
    const char* what;
    // The lambdas below capture nothing and so convert to plain function pointers; they get the
    // context and the switch by reference and change one of them.
    void (*apply)(BlockContext&, bool&);
  };
  // Each entry alters one value and leaves the others, even where the result is no consistent
  // geometry, such as order 12 with 2048 samples. A rebuild can then only come from the comparison
  // of that one value.
  const Change changes[] = {
      {"block length", [](BlockContext& c, bool&) { c.block_length *= 2; }},
      {"overlap", [](BlockContext& c, bool&) { c.overlap -= 8; }},
      {"overlap end", [](BlockContext& c, bool&) { c.overlap_end -= 8; }},
      {"block order", [](BlockContext& c, bool&) { c.block_order += 1; }},
      {"SSB switch", [](BlockContext&, bool& ssb) { ssb = !ssb; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    // Every round starts again from the same geometry. The masks still hold the altered one from
    // the round before, so the next update rebuilds them and the marks are planted in fresh
    // tables.
    configure(11, 1.0f);
    bool ssb = false;
    masks.update(context, ssb);
    poison(masks);
    change.apply(context, ssb);
    masks.update(context, ssb);
    // Joined with "or" because one surviving mark is enough to fail: every table has to be
    // rewritten, not just some.
    EXPECT_FALSE(masks.block_window[0] == -3.0f || masks.soft_inverse_pairs[1] == -3.0f ||
                 masks.deviation_weight[40] == -3.0f || masks.block_window_edged[0] == -3.0f)
        << "not rebuilt";
    EXPECT_EQ(masks.block_length, context.block_length);
    EXPECT_EQ(masks.overlap, context.overlap);
    EXPECT_EQ(masks.overlap_end, context.overlap_end);
    EXPECT_EQ(masks.block_order, context.block_order);
    EXPECT_EQ(masks.ssb, ssb ? 1 : 0);
  }
}

TEST_F(WindowMasksTest, SsbSwitchRebuildsAndLengthensTheEdgeFade) {
  configure(12, 1.0f);
  masks.update(context, false);
  EXPECT_EQ(masks.edge_fade_length, 32);
  EXPECT_EQ(masks.edge_fade_start, 8);
  // Without SSB, position 20 lies between the fade start 8 and the fade length 32, so this value
  // is a blend of its own and the centre's.
  const float edged_without = masks.block_window_edged[20];

  poison(masks);
  masks.update(context, true);
  EXPECT_FALSE(poisoned(masks));
  EXPECT_EQ(masks.edge_fade_length, 64);
  EXPECT_EQ(masks.edge_fade_start, 32);
  // Position 20 now lies inside the part that takes the centre's value.
  EXPECT_EQ(masks.block_window_edged[20], masks.block_window[2048 + 20]);
  EXPECT_NE(masks.block_window_edged[20], edged_without);

  // Switching back must give the identical float, which shows that nothing of the longer fade is
  // left in the rebuilt tables.
  masks.update(context, false);
  EXPECT_EQ(masks.edge_fade_length, 32);
  EXPECT_EQ(masks.block_window_edged[20], edged_without);
}

TEST_F(WindowMasksTest, OnlyItsOwnScratchBuffersAreReturned) {
  float* held = pool.claim_ss("held by the caller");
  ASSERT_NE(held, nullptr);
  configure(10, 1.0f);
  masks.update(context, false);
  // The one buffer still in use is the caller's: update has returned those it claimed and has not
  // touched this one.
  EXPECT_EQ(pool.in_use_count(), 1);
  pool.release_ss(held);
}

TEST_F(WindowMasksTest, GeometryBeyondTheTablesIsRefusedAndReported) {
  test::ScopedTempFolder temp;
  configure(11, 1.0f);
  masks.update(context, false);
  poison(masks);

  configure(15, 1.0f);  // 32,768 samples: larger than any table
  masks.update(context, false);
  EXPECT_TRUE(poisoned(masks));
  // A refused geometry is not remembered either, so the masks still describe the tables they hold.
  // The hop is set all the same, from the new context: 32,768 - 16,384 = 16,384.
  EXPECT_EQ(masks.block_length, 2048);
  EXPECT_EQ(context.hop, context.block_length - context.overlap);
  EXPECT_NE(test::read_assertion_log().find("WindowMasks::update"), std::string::npos);

  // The block length is back to the one the masks hold, so only the overlap can cause the refusal:
  // 1100 exceeds 1024. The marks planted before the first refusal must still be there, which
  // covers both attempts.
  configure(11, 1.0f);
  context.overlap = 1100;  // more than half the block
  context.overlap_end = 1100;
  masks.update(context, false);
  EXPECT_TRUE(poisoned(masks));
}

}  // namespace
}  // namespace orvalis
