#include "stages/clipper/clip_channel_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "support/flush_to_zero_off.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// A packed spectrum of `bins` bins with random bins and the cases the clip
// treats apart: bins of zero magnitude (of either sign), bins exactly at their
// limit, tiny and huge bins, NaN and infinity; limits in pairs as the core
// keeps them, with some zero limits.
struct KernelCase {
  std::vector<float> spectrum;
  std::vector<float> limits;
};

KernelCase make_kernel_case(int bins, std::uint32_t seed) {
  test::TestNoise noise(seed);
  KernelCase c;
  c.spectrum.resize(2 * static_cast<std::size_t>(bins) + 8);
  c.limits.resize(2 * static_cast<std::size_t>(bins) + 8);
  for (int k = 0; k < bins; ++k) {
    float re = 1000.0f * noise.next(), im = 1000.0f * noise.next();
    float limit = 600.0f * std::fabs(noise.next());
    switch (k % 11) {
      case 1: re = im = 0.0f; break;
      case 2: re = -0.0f; im = 0.0f; break;
      case 3: limit = std::sqrt(re * re + im * im); break;  // exactly at the limit
      case 5: re *= 1e-20f; im *= 1e-20f; break;
      case 6: limit = 0.0f; break;
      case 7: if (k % 3 == 0) re = std::numeric_limits<float>::quiet_NaN(); break;
      case 9: if (k % 3 == 0) im = std::numeric_limits<float>::infinity(); break;
      default: break;
    }
    c.spectrum[2 * k] = re;
    c.spectrum[2 * k + 1] = im;
    c.limits[2 * k] = c.limits[2 * k + 1] = limit;
  }
  return c;
}

// The vector kernels against their plain loops, byte for byte, on bin counts
// around the four-bin step (and the counts the core uses), unaligned starts and
// the factors the iterations pass.
TEST(ClipChannelKernels, VectorLoopsGiveTheBytesOfThePlainLoops) {
  for (int bins : {0, 1, 3, 4, 5, 7, 8, 9, 33, 129, 513, 2049}) {
    for (int offset : {0, 1}) {
      for (float factor : {1.0f, 1.015f, 0.5f}) {
        SCOPED_TRACE(testing::Message() << bins << " bins, offset " << offset << ", factor " << factor);
        const KernelCase c = make_kernel_case(bins, 77u + static_cast<std::uint32_t>(bins));
        std::vector<float> plain(c.spectrum.begin(), c.spectrum.end());
        std::vector<float> vector(plain.size() + 1);
        std::copy(plain.begin(), plain.end(), vector.begin() + offset);
        const bool plain_clipped = clip_bins_to_limits_plain(plain.data(), c.limits.data(), bins, factor);
        EXPECT_EQ(clip_bins_to_limits(vector.data() + offset, c.limits.data(), bins, factor), plain_clipped);
        EXPECT_EQ(std::memcmp(plain.data(), vector.data() + offset, plain.size() * sizeof(float)), 0);
        // From the spectrum into another buffer: every bin written, the source
        // kept; with loose limits too, where whole steps keep their values.
        for (float loosen : {1.0f, 1e4f}) {
          SCOPED_TRACE(testing::Message() << "limits times " << loosen);
          std::vector<float> limits = c.limits;
          for (float& v : limits) v *= loosen;
          std::vector<float> reference = c.spectrum;
          const bool clipped = clip_bins_to_limits_plain(reference.data(), limits.data(), bins, factor);
          std::vector<float> apart(reference.size() + 1, 12345.0f);
          EXPECT_EQ(clip_bins_to_limits_into(c.spectrum.data(), apart.data() + offset, limits.data(), bins, factor),
                    clipped);
          EXPECT_EQ(std::memcmp(reference.data(), apart.data() + offset, 2 * bins * sizeof(float)), 0);
          EXPECT_EQ(apart[offset + 2 * bins], 12345.0f) << "a bin past the count was written";
          // Carrying an inverse's 1/N (a power of two): the plain loop's
          // scaled bins, and those are the unscaled clip's bins times the
          // scale, apart and in place.
          for (float scale : {1.0f / 256.0f, 1.0f / 4096.0f}) {
            SCOPED_TRACE(testing::Message() << "scaled by " << scale);
            std::vector<float> scaled_plain = c.spectrum;
            clip_bins_to_limits_plain(scaled_plain.data(), limits.data(), bins, factor, scale);
            std::vector<float> times_scale = reference;
            for (int i = 0; i < 2 * bins; ++i) times_scale[i] *= scale;
            EXPECT_EQ(std::memcmp(scaled_plain.data(), times_scale.data(), 2 * bins * sizeof(float)), 0);
            std::vector<float> scaled_apart(reference.size() + 1, 12345.0f);
            EXPECT_EQ(clip_bins_to_limits_into(c.spectrum.data(), scaled_apart.data() + offset, limits.data(), bins,
                                               factor, scale),
                      clipped);
            EXPECT_EQ(std::memcmp(scaled_plain.data(), scaled_apart.data() + offset, 2 * bins * sizeof(float)), 0);
            EXPECT_EQ(scaled_apart[offset + 2 * bins], 12345.0f) << "a bin past the count was written";
            std::vector<float> scaled_in_place(reference.size() + 1);
            std::copy(c.spectrum.begin(), c.spectrum.end(), scaled_in_place.begin() + offset);
            clip_bins_to_limits_into(scaled_in_place.data() + offset, scaled_in_place.data() + offset, limits.data(),
                                     bins, factor, scale);
            EXPECT_EQ(std::memcmp(scaled_plain.data(), scaled_in_place.data() + offset, 2 * bins * sizeof(float)), 0);
          }
        }
        const KernelCase again = make_kernel_case(bins, 77u + static_cast<std::uint32_t>(bins));
        EXPECT_EQ(std::memcmp(again.spectrum.data(), c.spectrum.data(), c.spectrum.size() * sizeof(float)), 0);

        const float top = largest_limit(c.spectrum.data(), bins);
        const float plain_top = largest_limit_plain(c.spectrum.data(), bins);
        EXPECT_EQ(std::memcmp(&top, &plain_top, sizeof top), 0);
        const float quota = factor * static_cast<float>(bins / 5);
        for (float scale : {1.0f, 0.25f, 1e-9f, 0.0f, -1.0f}) {  // 1e-9: indices past the int range
          const float level = limit_quantile(c.spectrum.data(), bins, scale * plain_top, quota);
          const float plain_level = limit_quantile_plain(c.spectrum.data(), bins, scale * plain_top, quota);
          EXPECT_EQ(std::memcmp(&level, &plain_level, sizeof level), 0) << "top scaled by " << scale;
        }

        std::vector<float> plain_magnitudes(bins + 1, -1.0f), vector_magnitudes(bins + 2, -1.0f);
        bin_magnitudes_plain(plain_magnitudes.data(), c.spectrum.data(), bins, 1e-8f * factor);
        bin_magnitudes(vector_magnitudes.data() + offset, c.spectrum.data(), bins, 1e-8f * factor);
        EXPECT_EQ(std::memcmp(plain_magnitudes.data(), vector_magnitudes.data() + offset, (bins + 1) * sizeof(float)), 0);

        // Held to a reference with the same kinds of edge bins.
        const KernelCase r = make_kernel_case(bins, 991u + static_cast<std::uint32_t>(bins));
        std::vector<float> held_plain(c.spectrum.begin(), c.spectrum.end());
        std::vector<float> held(held_plain.size() + 1);
        std::copy(held_plain.begin(), held_plain.end(), held.begin() + offset);
        hold_bins_to_reference_plain(held_plain.data(), r.spectrum.data(), bins, factor);
        hold_bins_to_reference(held.data() + offset, r.spectrum.data(), bins, factor);
        EXPECT_EQ(std::memcmp(held_plain.data(), held.data() + offset, held_plain.size() * sizeof(float)), 0);
      }
    }
  }
}

// What the clip does to single bins: a bin above its limit scaled onto it, a
// bin within or at its limit and a zero bin left alone; the clip reports
// whether any bin was scaled, also when the others around it were not.
TEST(ClipChannelKernels, BinsAboveTheirLimitAreScaledOntoIt) {
  struct Row {
    float re, im, limit, factor, want_re, want_im;
    bool clipped;
  };
  const Row rows[] = {
      {3.0f, 4.0f, 2.5f, 1.0f, 1.5f, 2.0f, true},    // magnitude 5 to 2.5
      {3.0f, -4.0f, 1.0f, 2.5f, 1.5f, -2.0f, true},  // the factor scales the limit
      {3.0f, 4.0f, 5.0f, 1.0f, 3.0f, 4.0f, false},   // at its limit
      {3.0f, 4.0f, 9.0f, 1.0f, 3.0f, 4.0f, false},   // within
      {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, false},   // no magnitude
      {-6.0f, 8.0f, 0.0f, 1.0f, -0.0f, 0.0f, true},  // a zero limit silences the bin
  };
  for (int copies : {1, 5, 11}) {  // alone (plain tail), inside a four-bin and an eight-bin step
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << row.re << ", " << row.im << " against " << row.limit << " x" << copies);
      std::vector<float> spectrum, limits;
      for (int i = 0; i < copies; ++i) {
        spectrum.insert(spectrum.end(), {row.re, row.im});
        limits.insert(limits.end(), {row.limit, row.limit});
      }
      EXPECT_EQ(clip_bins_to_limits(spectrum.data(), limits.data(), copies, row.factor), row.clipped);
      // The one bin among bins far within their limits, at each place.
      for (int place = 0; place < copies; ++place) {
        std::vector<float> quiet(2 * copies, 1.0f), roomy(2 * copies, 100.0f);
        quiet[2 * place] = row.re;
        quiet[2 * place + 1] = row.im;
        roomy[2 * place] = roomy[2 * place + 1] = row.limit;
        EXPECT_EQ(clip_bins_to_limits(quiet.data(), roomy.data(), copies, row.factor), row.clipped) << "at " << place;
      }
      std::vector<float> magnitudes(copies);
      bin_magnitudes(magnitudes.data(), spectrum.data(), copies, 0.5f);
      for (int i = 0; i < copies; ++i) {
        EXPECT_FLOAT_EQ(spectrum[2 * i], row.want_re);
        EXPECT_FLOAT_EQ(spectrum[2 * i + 1], row.want_im);
        EXPECT_FLOAT_EQ(magnitudes[i], std::hypot(row.want_re, row.want_im) + 0.5f);
      }
    }
  }
}

// Bins near, at and just inside their limits, four to a vector step, where the
// vector loop may decide from the squares alone: every group must come out as
// the plain loop leaves it, with and without flush-to-zero. Limits range from
// below the smallest normal square to ones whose square overflows, with zero,
// negative, NaN and infinite limits and bins whose square overflows among them.
TEST(ClipChannelKernels, BinsAroundTheirLimitsKeepTheBytesOfThePlainLoop) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Edge {
    float re, im, limit;
  };
  std::vector<Edge> edges;
  for (float scale : {1.0f, 1e-5f, 1e-18f, 0x1.0p-60f, 1e-22f, 1e-30f, 1e15f, 0x1.0p63f, 1e19f}) {
    for (float re : {3.0f, 0.6f, 1.7f, 1.0f, 0.0f}) {
      const float a = re * scale, b = 0.8f * scale;
      const float m = std::sqrt(a * a + b * b);
      for (float limit : {m, std::nextafter(m, inf), std::nextafter(m, 0.0f), std::nextafter(std::nextafter(m, inf), inf),
                          m * (1.0f + 0x1.0p-21f), m * (1.0f + 0x1.0p-19f), 2.0f * m, m * (1.0f - 0x1.0p-19f)}) {
        edges.push_back({a, b, limit});
      }
    }
  }
  for (Edge e : {Edge{3.0f, 4.0f, 0.0f}, Edge{3.0f, 4.0f, -6.0f}, Edge{3.0f, 4.0f, nan}, Edge{3.0f, 4.0f, inf},
                 Edge{1e20f, 1e20f, 1e30f}, Edge{1e20f, 0.0f, inf}, Edge{nan, 1.0f, 5.0f}, Edge{inf, 0.0f, 1e38f},
                 Edge{0.0f, 0.0f, 0x1.0p-70f}, Edge{1e-30f, 1e-30f, 0x1.0p-61f}, Edge{1e-40f, 0.0f, 1e-40f}}) {
    edges.push_back(e);
  }
  // Every edge bin in a group with three bins far inside their limits, at
  // each place in the group, so that the group is decided by that bin alone;
  // then the edge bins side by side.
  std::vector<float> spectrum, limits;
  auto add = [&](const Edge& e) {
    spectrum.insert(spectrum.end(), {e.re, e.im});
    limits.insert(limits.end(), {e.limit, e.limit});
  };
  for (const Edge& e : edges) {
    for (int place = 0; place < 4; ++place) {
      for (int j = 0; j < 4; ++j) add(j == place ? e : Edge{1.0f, 1.0f, 100.0f});
    }
  }
  for (const Edge& e : edges) add(e);
  const int bins = static_cast<int>(spectrum.size() / 2);
  for (bool flush : {true, false}) {
    for (float factor : {1.0f, 1.015f, 0.5f}) {
      SCOPED_TRACE(testing::Message() << "flush-to-zero " << flush << ", factor " << factor);
      auto run = [&](auto kernel) {
        std::vector<float> x = spectrum;
        if (flush) {
          kernel(x.data(), limits.data(), bins, factor);
        } else {
          test::ScopedFlushToZeroOff off;
          kernel(x.data(), limits.data(), bins, factor);
        }
        return x;
      };
      const std::vector<float> plain =
          run([](float* x, const float* l, int count, float f) { clip_bins_to_limits_plain(x, l, count, f); });
      const std::vector<float> vector =
          run([](float* x, const float* l, int count, float f) { clip_bins_to_limits(x, l, count, f); });
      // Group by group, whether a bin was scaled.
      for (int k = 0; k + 4 <= bins; k += 4) {
        std::vector<float> a(spectrum.begin() + 2 * k, spectrum.begin() + 2 * k + 8), b = a;
        const bool plain_clipped = clip_bins_to_limits_plain(a.data(), limits.data() + 2 * k, 4, factor);
        ASSERT_EQ(clip_bins_to_limits(b.data(), limits.data() + 2 * k, 4, factor), plain_clipped) << "group at " << k;
      }
      for (int k = 0; k < bins; ++k) {
        ASSERT_EQ(std::memcmp(&plain[2 * k], &vector[2 * k], 2 * sizeof(float)), 0)
            << "bin " << k << ": " << spectrum[2 * k] << ", " << spectrum[2 * k + 1] << " against " << limits[2 * k];
      }
    }
  }
}

// A bin louder than factor times its reference bin is scaled onto that level;
// one at or below it, and a zero bin, keep their values.
TEST(ClipChannelKernels, BinsAreHeldToTheirReference) {
  struct Row {
    float re, im, ref_re, ref_im, factor, want_re, want_im;
  };
  const Row rows[] = {
      {3.0f, 4.0f, 0.0f, 2.5f, 1.0f, 1.5f, 2.0f},    // magnitude 5 to 2.5
      {3.0f, -4.0f, 1.5f, 2.0f, 0.4f, 0.6f, -0.8f},  // the factor scales the reference
      {3.0f, 4.0f, -4.0f, 3.0f, 1.0f, 3.0f, 4.0f},   // at the reference
      {3.0f, 4.0f, 6.0f, 8.0f, 1.0f, 3.0f, 4.0f},    // below it
      {0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f},    // no magnitude
      {-6.0f, 8.0f, 0.0f, 0.0f, 1.0f, -0.0f, 0.0f},  // a silent reference silences the bin
  };
  for (int copies : {1, 5}) {  // alone (plain tail) and inside a vector step
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << row.re << ", " << row.im << " against " << row.ref_re << ", " << row.ref_im
                                      << " x" << copies);
      std::vector<float> spectrum, reference;
      for (int i = 0; i < copies; ++i) {
        spectrum.insert(spectrum.end(), {row.re, row.im});
        reference.insert(reference.end(), {row.ref_re, row.ref_im});
      }
      hold_bins_to_reference(spectrum.data(), reference.data(), copies, row.factor);
      for (int i = 0; i < copies; ++i) {
        EXPECT_FLOAT_EQ(spectrum[2 * i], row.want_re);
        EXPECT_FLOAT_EQ(spectrum[2 * i + 1], row.want_im);
      }
    }
  }
}

// The band levels of the gap filling: the largest limit and the level under
// which a quota of the limits lie, on a known set.
TEST(ClipChannelKernels, LimitQuantileCountsTheLimitsBelowEachLevel) {
  // Limits 1..10 (as pairs; re holds the limit), one negative entry left out.
  std::vector<float> pairs;
  for (int k = 1; k <= 10; ++k) pairs.insert(pairs.end(), {static_cast<float>(k), -5.0f});
  pairs.insert(pairs.end(), {-3.0f, 0.0f});
  const int count = 11;
  EXPECT_EQ(largest_limit(pairs.data(), count), 10.0f);
  // Buckets of 10/32: value k lands in bucket round(3.2 k); three values reach
  // bucket 10 (value 3 -> 9.6 -> 10), so a quota of 3 gives 10 * 10 / 32.
  EXPECT_FLOAT_EQ(limit_quantile(pairs.data(), count, 10.0f, 3.0f), 10.0f * 10.0f / 32.0f);
  EXPECT_FLOAT_EQ(limit_quantile(pairs.data(), count, 10.0f, 10.0f), 10.0f);
  EXPECT_EQ(limit_quantile(pairs.data(), count, 10.0f, 11.0f), 0.0f) << "the negative entry never counts";
  EXPECT_EQ(limit_quantile(pairs.data(), count, 0.0f, 1.0f), 0.0f);
}

// The per-sample kernels of the level fit against their plain loops, byte for
// byte: counts around both vector widths, unaligned starts, and samples the
// loops treat apart (zero and negative zero, tiny and huge values, NaN and
// infinity in every array).
TEST(ClipChannelKernels, WindowKernelsGiveTheBytesOfThePlainLoops) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int n : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 100, 4096}) {
    for (int offset : {0, 1}) {
      SCOPED_TRACE(testing::Message() << n << " samples, offset " << offset);
      test::TestNoise noise(300u + static_cast<std::uint32_t>(n));
      std::vector<float> x(n + 1), y(n + 1), w(n + 1);
      for (int i = 0; i < n; ++i) {
        x[i + offset] = 30000.0f * noise.next();
        y[i + offset] = 40000.0f * noise.next();
        w[i + offset] = std::fabs(noise.next());
        switch (i % 13) {
          case 1: y[i + offset] = 0.0f; break;
          case 2: y[i + offset] = -0.0f; x[i + offset] = -0.0f; break;
          case 4: y[i + offset] = 1e-30f; break;
          case 6: w[i + offset] = (i % 2 == 0) ? nan : inf; break;
          case 8: x[i + offset] = (i % 2 == 0) ? nan : -inf; break;
          case 10: y[i + offset] = (i % 2 == 0) ? nan : inf; break;
          case 11: w[i + offset] = 0.0f; break;
          default: break;
        }
      }
      std::vector<float> env_plain(n + 1, 7.0f), sq_plain(n + 1, 7.0f), env(n + 2, 7.0f), sq(n + 2, 7.0f);
      held_envelope_plain(env_plain.data(), sq_plain.data(), x.data() + offset, y.data() + offset, w.data() + offset, n);
      held_envelope(env.data() + offset, sq.data() + offset, x.data() + offset, y.data() + offset, w.data() + offset,
                    n);
      EXPECT_EQ(std::memcmp(env_plain.data(), env.data() + offset, n * sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(sq_plain.data(), sq.data() + offset, n * sizeof(float)), 0);
      EXPECT_EQ(env[offset + n], 7.0f) << "a sample past the count was written";

      // The scan for the next sample above the level times the window, from
      // every start, against levels that pass none, some and all samples.
      const std::vector<float>& v = env_plain;
      for (float level : {-1.0f, 0.0f, 2000.0f, 1e30f}) {
        for (int from = 0; from <= n; ++from) {
          ASSERT_EQ(first_above_window(v.data(), w.data() + offset, level, from, n),
                    first_above_window_plain(v.data(), w.data() + offset, level, from, n))
              << "level " << level << ", from " << from;
        }
      }
    }
  }
}

// What the two do, on a few samples worked out by hand.
TEST(ClipChannelKernels, HeldEnvelopeAndScanOnKnownSamples) {
  // y = 65536 at window 1: x held to half; y small: x kept; window 0.5 and
  // y = 32768: half again.
  const float x[] = {1000.0f, -1000.0f, 1000.0f, 8.0f, -3.0f};
  const float y[] = {65536.0f, 10.0f, -32768.0f, 0.0f, 3.0f};
  const float w[] = {1.0f, 1.0f, 0.5f, 1.0f, 1.0f};
  float envelope[5], squares[5];
  held_envelope(envelope, squares, x, y, w, 5);
  const float want[] = {500.0f, 1000.0f, 500.0f, 8.0f, 3.0f};
  for (int i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(envelope[i], want[i]) << i;
    EXPECT_EQ(squares[i], y[i] * y[i]) << i;
  }
  const float v[] = {1.0f, 5.0f, std::numeric_limits<float>::quiet_NaN(), 4.0f, 9.0f, 2.0f, 1.0f, 1.0f, 1.0f, 7.0f};
  const float ones[] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  EXPECT_EQ(first_above_window(v, ones, 3.0f, 0, 10), 1);
  EXPECT_EQ(first_above_window(v, ones, 3.0f, 2, 10), 3) << "a NaN sample is never above";
  EXPECT_EQ(first_above_window(v, ones, 4.0f, 3, 10), 4) << "a sample at the level is not above";
  EXPECT_EQ(first_above_window(v, ones, 6.0f, 5, 10), 9);
  EXPECT_EQ(first_above_window(v, ones, 9.0f, 0, 10), 10);
}

// The level search's energies: every lane count against the plain sums, byte
// for byte (a NaN sum as a NaN), over blocks with the samples the min treats
// apart (zero, NaN and infinity in x, then in the window, a zero window; one
// kind at a time, as a NaN sum would hide the other); and levels worked out
// by hand.
TEST(ClipChannelKernels, ClippedEnergiesGiveThePlainRunningSumsOfEveryLevel) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float levels[kMaxLevelSums] = {20000.0f, 5000.0f, 0.0f,   32768.0f, 1e6f,  12000.0f, 100.0f, 25000.0f,
                                       7.5f,     2500.0f, 1e-3f, 16384.0f, 3e4f, 40000.0f, 1.0f,   60000.0f};
  for (int n : {0, 1, 7, 100, 4096}) {
    for (int odd : {0, 1, 2}) {  // none, in x, in the window
      test::TestNoise noise(700u + static_cast<std::uint32_t>(n));
      std::vector<float> x(n), w(n);
      for (int i = 0; i < n; ++i) {
        x[i] = 30000.0f * noise.next();
        w[i] = std::fabs(noise.next());
        if (i % 17 == 3) x[i] = 0.0f;
        if (i % 17 == 9) w[i] = 0.0f;
        if (odd == 1 && i % 17 == 5) x[i] = (i % 2 == 0) ? nan : -inf;
        if (odd == 2 && i % 17 == 12) w[i] = (i % 2 == 0) ? nan : inf;
      }
      for (int count = 1; count <= kMaxLevelSums; ++count) {
        SCOPED_TRACE(testing::Message() << n << " samples, odd samples " << odd << ", " << count << " levels");
        float plain[kMaxLevelSums + 1], sums[kMaxLevelSums + 1];
        std::fill_n(sums, kMaxLevelSums + 1, 7.0f);
        clipped_energies_plain(plain, levels, count, x.data(), w.data(), n);
        clipped_energies(sums, levels, count, x.data(), w.data(), n);
        for (int j = 0; j < count; ++j) {
          // Which NaN an add passes on depends on the order in which the
          // compiler puts its operands: a NaN sum need only be a NaN.
          if (std::isnan(plain[j])) EXPECT_TRUE(std::isnan(sums[j])) << "level " << j;
          else EXPECT_EQ(std::memcmp(plain + j, sums + j, sizeof(float)), 0) << "level " << j;
        }
        EXPECT_EQ(sums[count], 7.0f) << "a sum past the count was written";
      }
    }
  }
  // x = 3, -1 at window 1: clipped at 1 both are 1 (1 + 1 + 1), at 2 the
  // first is 2 (1 + 4 + 1), at 4 neither is clipped (1 + 9 + 1).
  const float x[] = {3.0f, -1.0f};
  const float w[] = {1.0f, 1.0f};
  const float hand_levels[] = {1.0f, 2.0f, 4.0f};
  float sums[3];
  clipped_energies(sums, hand_levels, 3, x, w, 2);
  EXPECT_EQ(sums[0], 3.0f);
  EXPECT_EQ(sums[1], 6.0f);
  EXPECT_EQ(sums[2], 11.0f);
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
