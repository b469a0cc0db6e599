#include "stages/highpass_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/scratch_pool.h"
#include "support/test_support.h"
#include "core/window_masks.h"
#include "support/stage_test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Published design rows: c0, then a2 and a1 of each section, sharpest first.
struct KnownRow {
  int poles;
  int key;
  std::vector<double> coefficients;
};

const std::vector<KnownRow>& known_rows() {
  static const std::vector<KnownRow> rows = {
      {2, 5, {0.999691514947719, 0.999383141960958, -1.99938291782992}},
      {4, 100, {0.982211867853453, 0.994187887839038, -1.99402644112689, 0.970399144811093, -1.97005856116429}},
      {6,
       40,
       {0.987238572977599, 0.998802694241607, -1.9987719063716, 0.994705794567454, -1.99465596506042,
        0.981008959926768, -1.98087810930953}},
      {8,
       600,
       {0.758080190545667, 0.989599771674121, -1.9824851053635, 0.960945470507664, -1.95156380749871,
        0.891992306870166, -1.87465603551519, 0.679470395816794, -1.63585482151306}},
  };
  return rows;
}

const KnownRow& known_row(int poles) {
  for (const KnownRow& row : known_rows()) {
    if (row.poles == poles) return row;
  }
  throw std::logic_error("no known row");
}

// Slow reference: the cascade of a known row run over a whole signal in one pass,
// double-precision state, single-precision hand-over between sections.
std::vector<float> reference_filter(const KnownRow& row, const std::vector<float>& input) {
  const int sections = row.poles / 2;
  std::vector<double> state(2 * sections, 0.0);
  std::vector<float> output(input.size());
  for (std::size_t m = 0; m < input.size(); ++m) {
    double x = row.coefficients[0] * input[m];
    float y = 0.0f;
    for (int k = 0; k < sections; ++k) {
      const double a2 = row.coefficients[2 * k + 1];
      const double a1 = row.coefficients[2 * k + 2];
      const double w = x - a2 * state[2 * k] - a1 * state[2 * k + 1];
      y = static_cast<float>(w - 2.0 * state[2 * k + 1] + state[2 * k]);
      state[2 * k] = state[2 * k + 1];
      state[2 * k + 1] = w;
      x = y;
    }
    output[m] = y;
  }
  return output;
}

// H(e^jw) of a known row at `omega` radians per sample.
std::complex<double> response(const KnownRow& row, double omega) {
  const std::complex<double> z1 = std::polar(1.0, -omega);
  std::complex<double> h = row.coefficients[0];
  for (int k = 0; k < row.poles / 2; ++k) {
    const double a2 = row.coefficients[2 * k + 1];
    const double a1 = row.coefficients[2 * k + 2];
    h *= (1.0 - 2.0 * z1 + z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1);
  }
  return h;
}

// Magnitude of a Chebyshev type I high-pass (0.1 dB ripple, bilinear at 44,100 Hz
// with the edge prewarped, unity gain at half the rate), from its defining formula.
double chebyshev_gain(int poles, double edge_hz, double f_hz) {
  const double epsilon2 = std::pow(10.0, 0.01) - 1.0;
  const double omega = std::tan(std::numbers::pi * edge_hz / 44100.0) / std::tan(std::numbers::pi * f_hz / 44100.0);
  const double t = omega >= 1.0 ? std::cosh(poles * std::acosh(omega)) : std::cos(poles * std::acos(omega));
  return std::sqrt((1.0 + epsilon2) / (1.0 + epsilon2 * t * t));
}

// Runs signals through the stage the way the engine frames them: blocks of N
// samples, hop N - L, taken through the block window F; the processed blocks are
// weighted by the crossfade table (W / F) and overlap-added, as the output side
// joins them. Blocks that would run past the signal are not made.
class FramedRun {
 public:
  FramedRun(int order, int overlap, float rate_hz) { test::set_block_geometry(context_, masks_, order, overlap, rate_hz); }

  BlockContext& context() { return context_; }

  template <typename Process>
  std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& input, Process&& process) {
    const int n = context_.block_length;
    const int hop = context_.hop;
    const int channels = static_cast<int>(input.size());
    std::vector<std::vector<float>> output(channels, std::vector<float>(input[0].size(), 0.0f));
    for (std::size_t start = 0; start + n <= input[0].size(); start += hop) {
      for (int c = 0; c < channels; ++c) {
        for (int j = 0; j < n; ++j) block_[c * kPlanarStride + j] = input[c][start + j] * masks_.block_window[j];
      }
      process(block_.get(), channels);
      for (int c = 0; c < channels; ++c) {
        for (int j = 0; j < n; ++j) output[c][start + j] += block_[c * kPlanarStride + j] * masks_.crossfade[j];
      }
    }
    return output;
  }

 private:
  WindowMasks masks_;
  ScratchPool pool_;
  BlockContext context_{&masks_, &pool_};
  AlignedArray<float> block_ = make_aligned_array<float>(kMaxPlanarChannels * kPlanarStride);
};

TEST(HighpassFilterTable, GeneratedRowsMatchThePublishedRows) {
  for (const KnownRow& row : known_rows()) {
    SCOPED_TRACE("poles " + std::to_string(row.poles) + " key " + std::to_string(row.key));
    const double* generated = HighpassFilter::table_row(row.poles, row.key);
    ASSERT_NE(generated, nullptr);
    for (int i = 0; i <= row.poles; ++i) EXPECT_NEAR(generated[i], row.coefficients[i], 1e-13) << "c" << i;
  }
  EXPECT_EQ(HighpassFilter::table_row(6, 0), nullptr);
  EXPECT_EQ(HighpassFilter::table_row(6, 105), nullptr);
  EXPECT_EQ(HighpassFilter::table_row(5, 40), nullptr);
  EXPECT_EQ(HighpassFilter::table_row(10, 40), nullptr);
}

TEST(HighpassFilterTable, EveryRowHasUnityGainAtHalfTheRateAndZeroAtDc) {
  for (int poles = 2; poles <= 8; poles += 2) {
    for (int key = 5; key <= 600; key += key < 100 ? 5 : key < 200 ? 10 : key < 400 ? 20 : 40) {
      SCOPED_TRACE("poles " + std::to_string(poles) + " key " + std::to_string(key));
      const double* c = HighpassFilter::table_row(poles, key);
      ASSERT_NE(c, nullptr);
      KnownRow row{poles, key, std::vector<double>(c, c + poles + 1)};
      EXPECT_NEAR(std::abs(response(row, std::numbers::pi)), 1.0, 1e-12);
      EXPECT_NEAR(std::abs(response(row, 1e-9)), 0.0, 1e-12);
      // Sharpest section first: pole radius sqrt(a2) decreases.
      for (int k = 1; k < poles / 2; ++k) EXPECT_GT(c[2 * k - 1], c[2 * k + 1]);
    }
  }
}

TEST(HighpassFilterTable, KeyIsTheNearestStepOfTheCutOffsRange) {
  struct Case {
    float scaled_hz;
    std::int32_t key;
  };
  const Case cases[] = {{2.49f, 0},   {2.5f, 5},     {7.4f, 5},     {7.5f, 10},    {18.375f, 20}, {97.5f, 100},
                        {104.9f, 100}, {105.0f, 110}, {209.9f, 200}, {210.0f, 220}, {419.0f, 400}, {420.0f, 440},
                        {579.0f, 560}, {580.0f, 600}, {1e9f, 600},   {-50.0f, 0},   {std::nanf(""), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scaled_hz);
    EXPECT_EQ(HighpassFilter::table_key(c.scaled_hz), c.key);
  }
}

TEST(HighpassFilterDesign, CutOffBelowTheTableKeepsADesignThatMatchesTheOrder) {
  HighpassOrderSettings setting;
  auto filter = make_aligned_object<HighpassFilter>(&setting);
  filter->rate = 44100.0f;

  // No design yet: the lowest row of the asked order, never a half-loaded cascade.
  filter->design(2.0f, 6);
  EXPECT_EQ(filter->poles, 6);
  EXPECT_EQ(filter->key, 5);
  EXPECT_EQ(filter->coefficients[6], HighpassFilter::table_row(6, 5)[6]);

  filter->design(40.0f, 8);
  EXPECT_EQ(filter->key, 40);
  // Same order: the design in force stays.
  filter->design(1.5f, 8);
  EXPECT_EQ(filter->poles, 8);
  EXPECT_EQ(filter->key, 40);
  // Another order: the key in force, loaded for the new order.
  filter->design(1.5f, 2);
  EXPECT_EQ(filter->poles, 2);
  EXPECT_EQ(filter->coefficients[0], HighpassFilter::table_row(2, 40)[0]);
  // A pole count outside the table changes nothing.
  filter->design(100.0f, 10);
  filter->design(100.0f, 3);
  EXPECT_EQ(filter->poles, 2);
  EXPECT_EQ(filter->key, 40);
}

// Sines through the framed stage: the steady state must equal the response of the
// published row that the cut-off selects (gain and phase), and that response must
// be the Chebyshev magnitude: 0 .. +0.1 dB from the edge up, falling below it.
struct ResponseCase {
  int poles;
  float cutoff_hz;
  float rate_hz;
};

class HighpassFilterResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(HighpassFilterResponse, SteadyStateFollowsTheDesignedFilter) {
  const ResponseCase& param = GetParam();
  const KnownRow& row = known_row(param.poles);
  const double edge_hz = 1.01 * row.key + (row.key < 100 ? 1 : row.key < 200 ? 2 : row.key < 400 ? 4 : 8);
  const double scale = param.rate_hz / 44100.0;  // design frequencies to actual ones

  HighpassOrderSettings setting{param.poles};
  for (double ratio : {0.25, 0.5, 0.8, 1.0, 1.5, 3.0, 10.0}) {
    const double f_design = std::min(edge_hz * ratio, 18000.0);
    SCOPED_TRACE("f/edge " + std::to_string(ratio));
    auto filter = make_aligned_object<HighpassFilter>(&setting);
    filter->cutoff_hz = param.cutoff_hz;
    FramedRun framing(10, 256, param.rate_hz);
    std::uint8_t channel_order = 0;

    const int length = static_cast<int>(3.0 * param.rate_hz);
    const double omega = 2.0 * std::numbers::pi * f_design * scale / param.rate_hz;
    std::vector<std::vector<float>> input(1, std::vector<float>(length));
    for (int m = 0; m < length; ++m) input[0][m] = static_cast<float>(0.5 * std::sin(omega * m));
    const auto output = framing.run(input, [&](float* block, int channels) {
      test::process_planar(*filter, framing.context(), block, channels, &channel_order);
    });
    EXPECT_EQ(filter->key, row.key);

    const std::complex<double> h = response(row, omega);
    const double gain = std::abs(h);
    EXPECT_NEAR(gain, chebyshev_gain(param.poles, edge_hz, f_design), 1e-6);
    const double gain_db = 20.0 * std::log10(gain);
    if (ratio >= 1.0) {
      EXPECT_GE(gain_db, -1e-5);
      EXPECT_LE(gain_db, 0.1 + 1e-5);
    } else {
      // Even the two-pole design is 13.6 dB down at a quarter of the edge.
      EXPECT_LT(gain_db, ratio <= 0.25 ? -13.0 : -0.1);
    }

    // Compare the last second (the transient of the sharpest section has long died).
    const int frames_end = length - framing.context().block_length;
    double worst = 0.0;
    for (int m = length - static_cast<int>(param.rate_hz); m < frames_end; ++m) {
      const double expected = 0.5 * gain * std::sin(omega * m + std::arg(h));
      worst = std::max(worst, std::abs(output[0][m] - expected));
    }
    EXPECT_LT(worst, 2e-5);
  }
}

INSTANTIATE_TEST_SUITE_P(PublishedRows, HighpassFilterResponse,
                         ::testing::Values(ResponseCase{2, 5.0f, 44100.0f}, ResponseCase{4, 100.0f, 44100.0f},
                                           ResponseCase{6, 43.5f, 48000.0f}, ResponseCase{8, 1200.0f, 88200.0f}));

// Noise fed block by block with overlap must come out, once joined, as the same
// recursive filter run over the whole signal in one pass: the overlap is filtered
// twice from the saved state and the head is rebuilt without a seam. Two channels
// with different signals, the channel order flipping as the chain leaves it.
TEST(HighpassFilterContinuity, JoinedBlocksEqualOnePassOverTheWholeSignal) {
  struct Geometry {
    int order;
    int overlap;
    int poles;
  };
  for (const Geometry& g : {Geometry{9, 256, 6}, Geometry{10, 0, 8}, Geometry{12, 1024, 4}, Geometry{11, 504, 2}}) {
    SCOPED_TRACE("order " + std::to_string(g.order) + " overlap " + std::to_string(g.overlap));
    const KnownRow& row = known_row(g.poles);
    HighpassOrderSettings setting{g.poles};
    auto filter = make_aligned_object<HighpassFilter>(&setting);
    filter->cutoff_hz = static_cast<float>(row.key);
    FramedRun framing(g.order, g.overlap, 44100.0f);
    const int n = 1 << g.order;

    // N leading zeros: the first block's faded-in head carries no signal.
    const int length = n + 40 * (n - g.overlap) + g.overlap;
    test::TestNoise noise(77u + static_cast<std::uint32_t>(g.order));
    std::vector<std::vector<float>> input(2, std::vector<float>(length, 0.0f));
    for (int m = n; m < length; ++m) {
      input[0][m] = 0.5f * noise.next() + 0.25f;  // with DC, which the filter removes
      input[1][m] = 0.3f * std::sin(0.01f * static_cast<float>(m)) + 0.2f * noise.next();
    }
    std::uint8_t channel_order = 1;
    const auto output = framing.run(input, [&](float* block, int channels) {
      const std::uint8_t before = channel_order;
      test::process_planar(*filter, framing.context(), block, channels, &channel_order);
      EXPECT_NE(channel_order, before);
    });

    for (int c = 0; c < 2; ++c) {
      const std::vector<float> expected = reference_filter(row, input[c]);
      double worst = 0.0;
      int worst_at = -1;
      // The last block's tail has no successor to join it.
      for (int m = n; m < length - 2 * g.overlap; ++m) {
        const double error = std::abs(output[c][m] - expected[m]);
        if (error > worst) {
          worst = error;
          worst_at = m;
        }
      }
      EXPECT_LT(worst, 2e-6) << "channel " << c << " at sample " << worst_at;
      
    }
  }
}

TEST(HighpassFilterContinuity, ZeroChannelsStillFlipTheChannelOrder) {
  HighpassOrderSettings setting;
  auto filter = make_aligned_object<HighpassFilter>(&setting);
  FramedRun framing(9, 128, 44100.0f);
  AlignedArray<float> block = make_aligned_array<float>(kMaxPlanarChannels * kPlanarStride);
  std::uint8_t channel_order = 0;
  test::process_planar(*filter, framing.context(), block.get(), 0, &channel_order);
  EXPECT_EQ(channel_order, 1);
  test::process_planar(*filter, framing.context(), block.get(), 0, &channel_order);
  EXPECT_EQ(channel_order, 0);
}

// A reset forgets the signal: the same blocks after a reset give the same output as
// on a fresh filter.
TEST(HighpassFilterContinuity, ResetRepeatsTheOutputOfAFreshFilter) {
  HighpassOrderSettings setting{8};
  auto filter = make_aligned_object<HighpassFilter>(&setting);
  filter->cutoff_hz = 80.0f;
  FramedRun framing(10, 256, 44100.0f);
  test::TestNoise noise(5u);
  std::vector<std::vector<float>> input(2, std::vector<float>(20000));
  for (auto& channel : input) {
    for (float& v : channel) v = noise.next();
  }
  std::uint8_t channel_order = 0;
  auto run = [&] {
    return framing.run(input, [&](float* block, int channels) {
      test::process_planar(*filter, framing.context(), block, channels, &channel_order);
    });
  };
  const auto first = run();
  filter->reset();
  const auto second = run();
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace orvalis
