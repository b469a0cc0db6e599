#include "stages/noise_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "support/stage_test_support.h"
#include "core/window_masks.h"
#include "stages/noise_gate_band_detector.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {
constexpr float kDefaultLevel = 32.768f;  // the record's default band level, 16-bit units

using Signal = std::vector<std::vector<float>>;

double rms(const std::vector<float>& x, int from, int to) {
  double sum = 0.0;
  for (int m = from; m < to; ++m) sum += static_cast<double>(x[m]) * x[m];
  return std::sqrt(sum / std::max(to - from, 1));
}

double rms_difference(const std::vector<float>& a, const std::vector<float>& b, int from, int to) {
  double sum = 0.0;
  for (int m = from; m < to; ++m) {
    const double d = static_cast<double>(a[m]) - b[m];
    sum += d * d;
  }
  return std::sqrt(sum / std::max(to - from, 1));
}

// Feeds two channels through the gate the way the engine frames them: blocks of
// N samples every hop, taken through the block window F; processed blocks are
// weighted by the crossfade table (W / F) and overlap-added, as the output side
// joins them.
class GateBench {
 public:
  GateBench(int order, int overlap, float rate_hz) { test::set_block_geometry(context_, masks_, order, overlap, rate_hz); }
  ~GateBench() { fft_work_free(fft_work_); }
  GateBench(const GateBench&) = delete;
  GateBench& operator=(const GateBench&) = delete;

  Signal run(const Signal& input, bool output_cleaned) {
    return test::run_framed(
        input, context_, masks_, block_.get(),
        [&](float* block) {
          gate_->configure({!output_cleaned});
          test::process_planar(*gate_, context_, block, 2);
        },
        [](int) {});
  }

  int joined_end(int length) const { return test::joined_end(context_, length); }

  int overlap() const { return context_.overlap; }

  NoiseGateSettings settings;
  BlockContext& context() { return context_; }
  NoiseGate& gate() { return *gate_; }
  float* block() { return block_.get(); }

 private:
  WindowMasks masks_;
  ScratchPool pool_;
  BlockContext context_{&masks_, &pool_};
  AlignedArray<float> work_area_ = make_aligned_array<float>(kWorkAreaFloats);
  void* fft_work_ = fft_work_alloc(FftPlanTable::largest_work_size());
  AlignedArray<float> shared_a_ = make_aligned_array<float>(kPlanarStride);
  AlignedArray<float> shared_b_ = make_aligned_array<float>(kPlanarStride);
  AlignedObject<NoiseGate> gate_ =
      make_aligned_object<NoiseGate>(work_area_.get(), fft_work_, shared_a_.get(), shared_b_.get(), &settings);
  AlignedArray<float> block_ = make_aligned_array<float>(kMaxPlanarChannels * kPlanarStride);
};

// White noise of peak `amplitude` in both channels (different per channel).
Signal noise_signal(int length, float amplitude, std::uint32_t seed) {
  test::TestNoise noise(seed);
  Signal s(2, std::vector<float>(length));
  for (int m = 0; m < length; ++m) {
    s[0][m] = amplitude * noise.next();
    s[1][m] = amplitude * noise.next();
  }
  return s;
}

// One tone in the flat part of every band, `amplitude` each, plus the noise.
Signal band_tones(int length, float amplitude, float rate_hz, std::uint32_t seed) {
  const double tones_hz[7] = {200.0, 700.0, 1400.0, 2750.0, 5500.0, 11000.0, 15000.0};
  Signal s = noise_signal(length, 0.0f, seed);
  for (int c = 0; c < 2; ++c) {
    for (int m = 0; m < length; ++m) {
      double v = 0.0;
      for (int t = 0; t < 7; ++t) v += std::sin(2.0 * std::numbers::pi * tones_hz[t] * m / rate_hz + 0.7 * t + c);
      s[c][m] = static_cast<float>(amplitude * v);
    }
  }
  return s;
}

struct Geometry {
  int order;
  int overlap;
  float rate_hz;
};

std::string describe(const Geometry& g) {
  return "order " + std::to_string(g.order) + ", overlap " + std::to_string(g.overlap) + ", " +
         std::to_string(static_cast<int>(g.rate_hz)) + " Hz";
}

const Geometry kGeometries[] = {
    {11, 1024, 44100.0f},
    {12, 2048, 48000.0f},
    {11, 512, 32000.0f},  // the top edge lies beyond Nyquist: band 7 keeps only its rise
    {12, 1024, 44100.0f},
};

class NoiseGateTest : public test::WithFftPlans {};

TEST_F(NoiseGateTest, LoudProgrammePassesWithOnlyAboutTheLevelSubtracted) {
  for (const Geometry& g : kGeometries) {
    for (const bool tones : {true, false}) {
      SCOPED_TRACE(describe(g) + (tones ? ", band tones" : ", loud noise"));
      GateBench bench(g.order, g.overlap, g.rate_hz);
      const int length = 24 * 4096;
      const Signal input = tones ? band_tones(length, 3000.0f, g.rate_hz, 5u) : noise_signal(length, 12000.0f, 5u);
      const Signal output = bench.run(input, true);
      const int from = 4 * 4096;  // past the first reductions
      const int to = bench.joined_end(length);
      for (int c = 0; c < 2; ++c) {
        const double removed = rms_difference(output[c], input[c], from, to);
        // Each band gives up about its level (band 1 about T, the clipped bands at
        // most 1.5 T); seven band-limited estimates of that size stay well below
        // 2 T sqrt(7) in RMS.
        EXPECT_LT(removed, 2.0 * kDefaultLevel * std::sqrt(7.0)) << "channel " << c;
        EXPECT_LT(removed, 0.02 * rms(input[c], from, to)) << "channel " << c;
      }
    }
  }
}

TEST_F(NoiseGateTest, NoiseBelowTheLevelsIsRemovedAndTheDifferenceIsTheNoise) {
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(describe(g));
    const int length = 16 * 4096;
    const Signal input = noise_signal(length, 4.0f, 9u);  // about 20 dB below every band level
    GateBench cleaned_bench(g.order, g.overlap, g.rate_hz);
    GateBench difference_bench(g.order, g.overlap, g.rate_hz);
    const Signal cleaned = cleaned_bench.run(input, true);
    const Signal difference = difference_bench.run(input, false);
    const int from = cleaned_bench.overlap();
    const int to = cleaned_bench.joined_end(length);
    for (int c = 0; c < 2; ++c) {
      const double in_rms = rms(input[c], from, to);
      // The gains sink to the level over the noise's peaks, T / (peak + T), and
      // hardly recover while the noise goes on: about 20 dB come off.
      EXPECT_LT(rms(cleaned[c], from, to), 0.15 * in_rms) << "channel " << c;
      EXPECT_LT(rms_difference(difference[c], input[c], from, to), 0.15 * in_rms) << "channel " << c;
    }
  }
}

TEST_F(NoiseGateTest, CleanedPlusDifferenceIsTheInputBlockForBlock) {
  const Geometry g{11, 1024, 44100.0f};
  GateBench cleaned(g.order, g.overlap, g.rate_hz);
  GateBench difference(g.order, g.overlap, g.rate_hz);
  const int n = 1 << g.order;
  // A programme that crosses the levels: tones fading in and out over noise.
  const int length = 20 * 4096;
  Signal input = band_tones(length, 1.0f, g.rate_hz, 3u);
  const Signal noise = noise_signal(length, 20.0f, 4u);
  for (int c = 0; c < 2; ++c) {
    for (int m = 0; m < length; ++m) {
      const double envelope = 200.0 * (1.0 - std::cos(2.0 * std::numbers::pi * m / 30000.0));
      input[c][m] = static_cast<float>(input[c][m] * envelope) + noise[c][m];
    }
  }
  std::vector<float> original(2 * kPlanarStride);
  double worst = 0.0;
  double largest_removed = 0.0;
  for (int start = 0; start + n <= length; start += cleaned.context().hop) {
    for (int c = 0; c < 2; ++c) {
      for (int j = 0; j < n; ++j) {
        original[c * kPlanarStride + j] = input[c][start + j] * cleaned.context().window_masks->block_window[j];
      }
    }
    std::memcpy(cleaned.block(), original.data(), original.size() * sizeof(float));
    std::memcpy(difference.block(), original.data(), original.size() * sizeof(float));
    cleaned.gate().configure({false});
    test::process_planar(cleaned.gate(), cleaned.context(), cleaned.block(), 2);
    difference.gate().configure({true});
    test::process_planar(difference.gate(), difference.context(), difference.block(), 2);
    for (int c = 0; c < 2; ++c) {
      for (int j = 0; j < n; ++j) {
        const int i = c * kPlanarStride + j;
        worst = std::max(worst, std::abs(static_cast<double>(cleaned.block()[i]) + difference.block()[i] - original[i]));
        largest_removed = std::max(largest_removed, std::abs(static_cast<double>(difference.block()[i])));
      }
    }
  }
  EXPECT_GT(largest_removed, 10.0) << "the gate must remove something for the check to mean anything";
  EXPECT_LT(worst, 1e-3) << "float rounding of a block of a few hundred units";
}

TEST_F(NoiseGateTest, NoiseAfterALoudPassageIsGatedAgainAtTheRecordsRecoverySpeed) {
  // A loud tone around band 4 drives the gains there down; then only low noise
  // remains. That noise passes until the gains recover. After the ramp (1 / (4 a)
  // samples) the open part of the gain falls as exp(-a t), so the time until the
  // residual falls below a fixed share scales as 1 / a.
  const Geometry g{11, 1024, 44100.0f};
  const int burst = 20000;
  const int length = burst + 60000;
  Signal input = noise_signal(length, 3.0f, 21u);
  for (int c = 0; c < 2; ++c) {
    for (int m = 0; m < burst; ++m) input[c][m] += static_cast<float>(8000.0 * std::sin(2.0 * std::numbers::pi * 2750.0 * m / g.rate_hz));
  }
  const int window = 512;
  const int margin = 1024;  // the tone's own end, smeared by the block windows
  // Samples after the burst until less than a fifth of the noise passes.
  auto recovery_samples = [&](float speed) {
    GateBench bench(g.order, g.overlap, g.rate_hz);
    std::fill(std::begin(bench.settings.recovery_speed), std::end(bench.settings.recovery_speed), speed);
    const Signal output = bench.run(input, true);
    const int first = burst + margin;
    EXPECT_GT(rms(output[0], first, first + window), 0.3 * rms(input[0], first, first + window))
        << "the noise around band 4 passes right after the burst";
    const int last = bench.joined_end(length) - window;
    EXPECT_LT(rms(output[0], last, last + window), 0.1 * rms(input[0], last, last + window)) << "gated again";
    for (int m = first; m < last; m += 64) {
      if (rms(output[0], m, m + window) < 0.2 * rms(input[0], m, m + window)) return m - burst;
    }
    return length;
  };
  const int slow = recovery_samples(0.00015f);
  const int fast = recovery_samples(0.0003f);
  // The gain needs ln((1 - g) / 0.2)-ish time constants to get there: between
  // one and three of 1 / a.
  EXPECT_GT(slow, 1.0 / 0.00015);
  EXPECT_LT(slow, 3.0 / 0.00015);
  // Twice the speed, half the time (the margin and the window blur it a little).
  EXPECT_NEAR(static_cast<double>(slow) / fast, 2.0, 0.3);
}

TEST_F(NoiseGateTest, ZeroRateLeavesEveryBandEmptyAndTheBlockUnchanged) {
  GateBench bench(11, 1024, 0.0f);
  const Signal input = noise_signal(2048, 10.0f, 2u);
  for (int c = 0; c < 2; ++c) std::copy(input[c].begin(), input[c].end(), bench.block() + c * kPlanarStride);
  bench.gate().configure({false});
  test::process_planar(bench.gate(), bench.context(), bench.block(), 2);
  for (int c = 0; c < 2; ++c) {
    EXPECT_TRUE(std::equal(input[c].begin(), input[c].end(), bench.block() + c * kPlanarStride)) << c;
  }
  // The next block at a real rate rebuilds the tables and gates again.
  bench.context().rate = 44100.0f;
  bench.gate().configure({false});
  test::process_planar(bench.gate(), bench.context(), bench.block(), 2);
  EXPECT_LT(rms(std::vector<float>(bench.block(), bench.block() + 2048), 1024, 1536), 0.5 * rms(input[0], 1024, 1536));
}

TEST_F(NoiseGateTest, BlockOrderAboveTheArraysIsReportedAndLeavesTheBlockAlone) {
  test::ScopedTempFolder temp;
  GateBench bench(11, 1024, 44100.0f);
  bench.context().block_order = 13;
  bench.context().block_length = 8192;
  std::fill(bench.block(), bench.block() + 2 * kPlanarStride, 1.0f);
  bench.gate().configure({false});
  test::process_planar(bench.gate(), bench.context(), bench.block(), 2);
  EXPECT_TRUE(std::all_of(bench.block(), bench.block() + 2 * kPlanarStride, [](float v) { return v == 1.0f; }));
  EXPECT_EQ(bench.gate().order, 11);
  EXPECT_EQ(test::read_assertion_log(), test::assertion_line("NoiseGate: block order within 1 .. 12"));
}

// ----- the band detector on its own -----

class DetectorRun {
 public:
  explicit DetectorRun(int length) : length_(length) {
    current.assign(7 * 2 * length, 0.0f);
    previous.assign(7 * 2 * length, 0.0f);
    estimates.assign(7 * 2 * length, 0.0f);
    block_window.assign(length, 1.0f);
    crossfade.assign(length, 1.0f);
    std::fill(std::begin(level), std::end(level), kDefaultLevel);
  }
  void set(int slot, int channel, int j, float x) { current[(slot - 1) * 2 * length_ + 2 * j + channel] = x; }
  float estimate(int slot, int channel, int j) const { return estimates[(slot - 1) * 2 * length_ + 2 * j + channel]; }
  void run(NoiseGateBandDetector& detector, const NoiseGateSettings& settings, int overlap) {
    NoiseGateBandDetector::Block b;
    b.length = length_;
    b.overlap = overlap;
    b.current = current.data();
    b.previous = previous.data();
    b.estimates = estimates.data();
    b.band_stride_floats = 2 * length_;
    b.band_level = level;
    b.block_window = block_window.data();
    b.crossfade = crossfade.data();
    detector.run(b, settings);
  }

  std::vector<float> current, previous, estimates, block_window, crossfade;
  float level[8];

 private:
  int length_;
};

TEST(NoiseGateBandDetector, SettlesAtLevelOverAmplitudePlusBiasClipsAndKeepsChannelsApart) {
  struct Case {
    const char* name;
    float amplitude;
    float window;  // block window value, which sets the clip limit
  };
  for (const Case& c : {Case{"unclipped", 1000.0f, 1.0f}, Case{"clipped bands 2 to 7", 1000.0f, 0.0f},
                        Case{"just above the level", 40.0f, 1.0f}}) {
    SCOPED_TRACE(c.name);
    const int n = 4096;
    NoiseGateSettings settings;
    NoiseGateBandDetector detector;
    DetectorRun run(n);
    std::fill(run.block_window.begin(), run.block_window.end(), c.window);
    for (int slot = 1; slot <= 7; ++slot) {
      for (int j = 0; j < n; ++j) run.set(slot, 0, j, (j % 2 ? 1.0f : -1.0f) * c.amplitude);  // right stays silent
    }
    run.run(detector, settings, 0);
    for (int slot = 1; slot <= 7; ++slot) {
      SCOPED_TRACE("band " + std::to_string(slot));
      const float t = kDefaultLevel;
      double expected = t * c.amplitude / (c.amplitude + t);
      const float clip_limit = t * settings.clip_position[slot] * (0.8f * c.window + 0.2f);
      if (settings.clip_position[slot] < 20.0f) expected = std::min<double>(expected, clip_limit);
      EXPECT_NEAR(std::abs(run.estimate(slot, 0, n - 1)), expected, 0.01 * expected);
      EXPECT_FLOAT_EQ(detector.gain[slot][1], 1.0f) << "a silent channel keeps its gain";
      EXPECT_EQ(run.estimate(slot, 1, n - 1), 0.0f);
    }
  }
}

TEST(NoiseGateBandDetector, RecoversThroughTheRampAtEachBandsSpeed) {
  // After a reduction (ramp 0) a small signal never triggers a new one, so the
  // gain follows 1 - g_j = (1 - g_0) prod_{m <= j} (1 - h_m a), h_m = min(4 a m, 1),
  // and the estimate of a constant epsilon is epsilon g_j.
  const int n = 4096;
  const float epsilon = 0.01f;
  const float start_gain = 0.02f;
  NoiseGateSettings settings;
  NoiseGateBandDetector detector;
  for (int slot = 0; slot < 8; ++slot) {
    for (int c = 0; c < 2; ++c) {
      detector.saved_gain[slot][c] = start_gain;
      detector.saved_ramp[slot][c] = 0.0f;
    }
  }
  // A faster band too, so that the ramp reaches full speed within the block.
  settings.recovery_speed[7] = 0.002f;
  DetectorRun run(n);
  for (int slot = 1; slot <= 7; ++slot) {
    for (int j = 0; j < n; ++j) {
      run.set(slot, 0, j, epsilon);
      run.set(slot, 1, j, -epsilon);
    }
  }
  run.run(detector, settings, 0);
  for (int slot = 1; slot <= 7; ++slot) {
    SCOPED_TRACE("band " + std::to_string(slot));
    const double a = settings.recovery_speed[slot];
    double open = 1.0 - start_gain;
    double worst = 0.0;
    for (int j = 0; j < n; ++j) {
      const double h = std::min(4.0 * a * (j + 1), 1.0);
      open *= 1.0 - h * a;
      worst = std::max(worst, std::abs(run.estimate(slot, 0, j) / epsilon - (1.0 - open)));
      worst = std::max(worst, std::abs(-run.estimate(slot, 1, j) / epsilon - (1.0 - open)));
    }
    EXPECT_LT(worst, 1e-4);
    EXPECT_GT(1.0 - open, start_gain + 0.003) << "the gain must have moved";
  }
}

TEST(NoiseGateBandDetector, SavedStateIsTheStateAfterTheNextBlocksFirstInstant) {
  // One loud sample in an otherwise silent block: the state carried into the
  // next block has heard it when it sits at N - O (the instant the next block
  // starts with), and has not when it comes one sample later. With no overlap
  // nothing is saved at all.
  const int n = 256;
  const int overlap = 64;
  struct Case {
    const char* name;
    int overlap;
    int spike_at;
    bool carried;
  };
  const Case cases[] = {
      {"spike at N - O", overlap, n - overlap, true},
      {"spike at N - O + 1", overlap, n - overlap + 1, false},
      {"spike just before N - O", overlap, n - overlap - 1, true},
      {"no overlap, spike at the end", 0, n - 1, false},
  };
  const NoiseGateSettings settings;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoiseGateBandDetector detector;
    DetectorRun run(n);
    for (int slot = 1; slot <= 7; ++slot) run.set(slot, 0, c.spike_at, 100.0f * kDefaultLevel);
    run.run(detector, settings, c.overlap);
    for (int slot = 1; slot <= 7; ++slot) {
      SCOPED_TRACE("band " + std::to_string(slot));
      if (c.carried) {
        EXPECT_LT(detector.saved_gain[slot][0], 0.999f) << "the reduction is carried over";
        EXPECT_LT(detector.saved_ramp[slot][0], 1.0f) << "the recovery ramp restarted";
      } else {
        EXPECT_EQ(detector.saved_gain[slot][0], 1.0f);
        EXPECT_EQ(detector.saved_ramp[slot][0], 1.0f);
      }
      EXPECT_EQ(detector.saved_gain[slot][1], 1.0f) << "the silent channel carries nothing";
    }
  }
}

TEST(NoiseGateBandDetector, BlockByBlockRunStaysCloseToOneContinuousRun) {
  // A band signal whose level crosses the band level up and down, processed in
  // overlapping windowed blocks as the gate sees it, against one run over the
  // whole signal. In the overlap head the detector rebuilds the plain signal; the
  // state carried into a block has already heard the block's first instant once
  // (it is saved after sample N - O), so the block-wise estimates differ from the
  // continuous ones by that one repeated update at each seam and no more.
  const int n = 1024;
  const int overlap = 512;
  const int hop = n - overlap;
  const int blocks = 24;
  const int length = hop * (blocks - 1) + n;
  WindowMasks masks;
  ScratchPool pool;
  BlockContext context(&masks, &pool);
  test::set_block_geometry(context, masks, 10, overlap, 44100.0f);

  NoiseGateSettings settings;
  settings.clip_on = 0;  // the clip limit follows the window, a continuous run has none
  std::vector<float> plain(2 * length);
  test::TestNoise noise(7u);
  // Silent first head: the first block has no predecessor to rebuild it from.
  for (int m = overlap; m < length; ++m) {
    const double envelope = 60.0 * (1.0 + std::sin(2.0 * std::numbers::pi * m / 5000.0));
    plain[2 * m] = static_cast<float>(envelope * noise.next());
    plain[2 * m + 1] = static_cast<float>(0.5 * envelope * noise.next());
  }

  NoiseGateBandDetector whole;
  DetectorRun reference(length);
  for (int slot = 1; slot <= 7; ++slot) {
    std::copy(plain.begin(), plain.end(), reference.current.begin() + (slot - 1) * 2 * length);
    reference.level[slot] = kDefaultLevel * (0.5f + 0.25f * slot);
  }
  reference.run(whole, settings, 0);

  NoiseGateBandDetector blockwise;
  DetectorRun run(n);
  std::copy(std::begin(reference.level), std::end(reference.level), std::begin(run.level));
  std::copy(masks.block_window, masks.block_window + n, run.block_window.begin());
  std::copy(masks.crossfade, masks.crossfade + n, run.crossfade.begin());
  double worst = 0.0;
  for (int b = 0; b < blocks; ++b) {
    std::swap(run.current, run.previous);
    for (int slot = 1; slot <= 7; ++slot) {
      for (int j = 0; j < n; ++j) {
        for (int c = 0; c < 2; ++c) run.set(slot, c, j, plain[2 * (b * hop + j) + c] * masks.block_window[j]);
      }
    }
    run.run(blockwise, settings, overlap);
    // Compare the samples this block owns: its head and middle (its tail is
    // owned by the next block's head).
    for (int slot = 1; slot <= 7; ++slot) {
      for (int j = 0; j < n - overlap; ++j) {
        for (int c = 0; c < 2; ++c) {
          const float expected = reference.estimate(slot, c, b * hop + j);
          const float got = run.estimate(slot, c, j) / masks.block_window[j];
          worst = std::max(worst, static_cast<double>(std::abs(got - expected)) / (reference.level[slot]));
        }
      }
    }
  }
  // Relative to the band level: the repeated update moves the estimates by about
  // a tenth of the level at the seams (measured 0.12 on this signal); a head
  // rebuilt from the wrong samples or a state carried from the wrong instant is
  // off by the order of the level itself.
  EXPECT_LT(worst, 0.2);
}

}  // namespace
}  // namespace orvalis
