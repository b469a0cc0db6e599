#include "stages/fm_hiss_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <string>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "records/fm_hiss_settings.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "support/stage_test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using test::bin_amplitude;
constexpr float kRateHz = 44100.0f;
constexpr double kLevel = 8000.0;  // programme tone amplitude, 16-bit units

int bin_of(double hz, int n) { return static_cast<int>(std::lround(hz * n / kRateHz)); }

// One block-periodic stereo signal of n pairs: tones on exact bins, so that
// every block of n pairs continues seamlessly into the next (and into its own
// start, which the stream path feeds a second time).
struct Tone {
  double hz;
  double left;   // amplitude in the left channel
  double right;  // amplitude in the right channel (same phase)
};

std::vector<float> tones(const std::vector<Tone>& list, int n) {
  std::vector<float> pairs(2 * static_cast<std::size_t>(n), 0.0f);
  for (const Tone& t : list) {
    const int bin = bin_of(t.hz, n);
    for (int i = 0; i < n; ++i) {
      const double v = std::sin(2.0 * std::numbers::pi * bin * i / n + 0.3);
      pairs[2 * i] += static_cast<float>(t.left * v);
      pairs[2 * i + 1] += static_cast<float>(t.right * v);
    }
  }
  return pairs;
}

// Block-periodic FM hiss: noise in the difference signal only (+h left, -h
// right), random phases on every bin from low_hz to 20 kHz, rms `rms` per
// channel.
std::vector<float> hiss(int n, double low_hz, double rms, std::uint32_t seed) {
  test::TestNoise noise(seed);
  const int first = bin_of(low_hz, n);
  const int last = bin_of(20000.0, n);
  const double per_bin = rms * std::sqrt(2.0 / (last - first + 1));
  std::vector<float> pairs(2 * static_cast<std::size_t>(n), 0.0f);
  for (int bin = first; bin <= last; ++bin) {
    const double phase = std::numbers::pi * noise.next();
    for (int i = 0; i < n; ++i) {
      const float h = static_cast<float>(per_bin * std::cos(2.0 * std::numbers::pi * bin * i / n + phase));
      pairs[2 * i] += h;
      pairs[2 * i + 1] -= h;
    }
  }
  return pairs;
}

std::vector<float> plus(std::vector<float> a, const std::vector<float>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
  return a;
}

// The hiss tests' programme: two tones, the left louder, and hiss above
// 10 kHz in the difference signal, 34 dB below the louder tone.
std::vector<float> programme_tones(int n) {
  return tones({{1000.0, kLevel, 0.8 * kLevel}, {3000.0, 0.3 * kLevel, 0.2 * kLevel}}, n);
}
std::vector<float> programme_hiss(int n) { return hiss(n, 10000.0, 0.02 * kLevel, 5); }

// Energy of both channels on the bins from low_hz up to 20 kHz.
double band_energy(const std::vector<float>& pairs, double low_hz, double high_hz) {
  const int n = static_cast<int>(pairs.size() / 2);
  double energy = 0.0;
  for (int bin = bin_of(low_hz, n); bin <= bin_of(high_hz, n); ++bin) {
    for (int ch = 0; ch < 2; ++ch) energy += std::norm(bin_amplitude(pairs, ch, bin));
  }
  return energy;
}

double max_abs_difference(const float* a, const float* b, std::size_t count) {
  double worst = 0.0;
  for (std::size_t i = 0; i < count; ++i) worst = std::max(worst, std::abs(static_cast<double>(a[i]) - b[i]));
  return worst;
}

// What the chain gives the filter: its work area, FFT work buffer, the shared
// block buffer, the spectrum scratch, a context with window tables and a pool.
class FmHissFilterTest : public test::WithFftPlans {
 protected:
  FmHissFilterTest()
      : work_area_(make_aligned_array<float>(kWorkAreaFloats)),
        fft_work_(fft_work_alloc(FftPlanTable::largest_work_size())),
        shared_a_(make_aligned_array<float>(2 * 8192)),
        scratch_(make_aligned_array<float>(2 * 8192 + 8)),
        context_(&masks_, &pool_) {}
  ~FmHissFilterTest() override { fft_work_free(fft_work_); }

  AlignedObject<FmHissFilter> make_stage() {
    return make_aligned_object<FmHissFilter>(work_area_.get(), fft_work_, shared_a_.get(), &settings_);
  }

  // quality 1: blocks overlap by N/2 and carry the full window tables;
  // quality 0: no overlap.
  void configure(int order, float quality) {
    const int n = 1 << order;
    const int overlap = 8 * static_cast<int>(std::floor(n / 16.0 * quality));
    test::set_block_geometry(context_, masks_, order, overlap, kRateHz, quality);
  }

  // One block through the stage as the chain runs it: from a pool buffer, by the
  // address of the current-buffer pointer. The stage must hand back exactly one
  // buffer (its result or the block) and release the other.
  std::vector<float> run(FmHissFilter& stage, const std::vector<float>& block, bool difference) {
    pool_.reset();
    float* current = pool_.claim_ss("incoming");
    std::copy(block.begin(), block.end(), current);
    stage.configure({difference});
    test::process_pairs(stage, context_, &current, scratch_.get());
    EXPECT_EQ(pool_.in_use_count(), 1);
    std::vector<float> out(current, current + block.size());
    pool_.release_ss(current);
    return out;
  }

  FmHissSettings settings_;
  WindowMasks masks_;
  ScratchPool pool_;
  AlignedArray<float> work_area_;
  void* fft_work_;
  AlignedArray<float> shared_a_;
  AlignedArray<float> scratch_;
  BlockContext context_;
};

// With the reduction strength at 0 the spectra pass untouched, so what comes out
// shows the stream machinery alone: un-windowing and re-windowing, frames, ramps
// and overlap-add must give back each block at its own positions (no net delay),
// across overlapping windowed blocks, longer blocks and a detour through the
// short-block path. Only the filter's very first stream block starts with 1024
// near-silent pairs (its first two hops never reach a frame). With the
// difference switch the output is block - result: that silent start, then 0.
TEST_F(FmHissFilterTest, StreamReturnsEachBlockAlignedWhenNothingIsRemoved) {
  settings_.FmHiRed = 0.0f;
  const struct {
    int order;
    float quality;
  } sequence[] = {{10, 1.0f}, {10, 1.0f}, {10, 1.0f}, {11, 1.0f}, {9, 1.0f}, {10, 0.0f}, {13, 0.5f}, {10, 1.0f}};
  constexpr int kStartUpFloats = 2048;
  constexpr double kAmplitude = 10000.0;
  // Un-windowing lifts block edges by up to 1/e = 20 before the FFTs; float
  // rounding of those stays far below this.
  constexpr double kTolerance = 2e-4 * kAmplitude;

  for (bool difference : {false, true}) {
    SCOPED_TRACE(difference ? "difference" : "replace");
    auto stage = make_stage();
    test::TestNoise noise(difference ? 11u : 7u);
    bool first = true;
    for (const auto& g : sequence) {
      SCOPED_TRACE("order " + std::to_string(g.order) + ", quality " + std::to_string(g.quality));
      configure(g.order, g.quality);
      std::vector<float> block(2u << g.order);
      for (float& v : block) v = static_cast<float>(kAmplitude * noise.next());
      const std::vector<float> out = run(*stage, block, difference);

      std::vector<float> expected = difference ? std::vector<float>(block.size(), 0.0f) : block;
      if (first) {
        for (int i = 0; i < kStartUpFloats; ++i) expected[i] = difference ? block[i] : 0.0f;
        first = false;
      }
      EXPECT_LT(max_abs_difference(out.data(), expected.data(), out.size()), kTolerance);
    }
  }
}

// Programme without hiss: in-phase tones of different levels in the two
// channels, tones in one channel only, and broadband noise identical in both
// channels. Nothing of it is anti-phase hiss, so it passes essentially
// unchanged; identical channels must not lose anything at all. Both block
// paths, over several seconds so that the history is full.
struct CleanCase {
  std::string name;
  int order;
  bool mono_noise;
};

class FmHissFilterClean : public FmHissFilterTest, public ::testing::WithParamInterface<CleanCase> {};

TEST_P(FmHissFilterClean, CleanProgrammePassesUnchanged) {
  const CleanCase& c = GetParam();
  configure(c.order, 0.0f);
  const int n = 1 << c.order;
  std::vector<float> block = tones({{1000.0, kLevel, 0.8 * kLevel},
                                    {250.0, 0.3 * kLevel, 0.5 * kLevel},
                                    {3000.0, 0.3 * kLevel, 0.0},
                                    {5000.0, 0.0, 0.2 * kLevel}},
                                   n);
  if (c.mono_noise) {
    test::TestNoise noise(3);
    for (int i = 0; i < n; ++i) {
      const float v = static_cast<float>(0.2 * kLevel * noise.next());
      block[2 * i] += v;
      block[2 * i + 1] += v;
    }
  }

  auto stage = make_stage();
  const int blocks = static_cast<int>(6.0 * kRateHz / n);
  std::vector<float> out;
  for (int b = 0; b < blocks; ++b) out = run(*stage, block, false);

  // Tones alone leave a trace where one channel's tone meets the other's
  // leakage; a thousandth of the programme level bounds it.
  EXPECT_LT(max_abs_difference(out.data(), block.data(), out.size()), 1e-3 * kLevel);
  EXPECT_EQ(stage->updated, 1);
  EXPECT_GT(stage->input_magnitude, 0.0f);
  EXPECT_LT(stage->removed_magnitude, 1e-4f * stage->input_magnitude);
}

INSTANTIATE_TEST_SUITE_P(Paths, FmHissFilterClean,
                         ::testing::Values(CleanCase{"stream_tones", 13, false}, CleanCase{"stream_mono_noise", 13, true},
                                           CleanCase{"stream_order10_tones", 10, false},
                                           CleanCase{"short_block_tones", 9, false},
                                           CleanCase{"short_block_mono_noise", 9, true}),
                         [](const auto& info) { return info.param.name; });

// Hiss above 10 kHz in the difference signal, under a programme of tones: once the history has settled the hiss is clearly reduced while the
// tones keep their levels. The difference switch outputs exactly what the
// replace mode removes.
class FmHissFilterHiss : public FmHissFilterTest, public ::testing::WithParamInterface<int> {};

TEST_P(FmHissFilterHiss, HighFrequencyHissIsReducedAndTheDifferenceIsWhatWasRemoved) {
  const int order = GetParam();
  configure(order, 0.0f);
  const int n = 1 << order;
  const std::vector<float> programme = programme_tones(n);
  const std::vector<float> noise = programme_hiss(n);
  const std::vector<float> block = plus(programme, noise);

  auto replace_stage = make_stage();
  auto difference_stage = make_stage();
  const int blocks = static_cast<int>(8.0 * kRateHz / n);
  std::vector<float> processed;
  std::vector<float> removed;
  for (int b = 0; b < blocks; ++b) {
    processed = run(*replace_stage, block, false);
    removed = run(*difference_stage, block, true);
  }

  std::vector<float> residual_hiss(processed.size());
  for (std::size_t i = 0; i < processed.size(); ++i) residual_hiss[i] = processed[i] - programme[i];
  const double before_db = 10.0 * std::log10(band_energy(noise, 10000.0, 20000.0));
  const double after_db = 10.0 * std::log10(band_energy(residual_hiss, 10000.0, 20000.0));
  EXPECT_LT(after_db, before_db - 10.0) << "hiss before " << before_db << " dB, after " << after_db << " dB";

  for (double hz : {1000.0, 3000.0}) {
    for (int ch = 0; ch < 2; ++ch) {
      SCOPED_TRACE(std::to_string(hz) + " Hz, channel " + std::to_string(ch));
      const double in = std::abs(bin_amplitude(programme, ch, bin_of(hz, n)));
      const double out = std::abs(bin_amplitude(processed, ch, bin_of(hz, n)));
      EXPECT_NEAR(20.0 * std::log10(out / in), 0.0, 0.1);
    }
  }

  std::vector<float> expected_removed(block.size());
  for (std::size_t i = 0; i < block.size(); ++i) expected_removed[i] = block[i] - processed[i];
  EXPECT_LT(max_abs_difference(removed.data(), expected_removed.data(), removed.size()), 1e-4 * kLevel);
  EXPECT_GT(replace_stage->removed_magnitude, 0.0f);
  EXPECT_EQ(replace_stage->updated, 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, FmHissFilterHiss, ::testing::Values(13, 10, 9),
                         [](const auto& info) { return "order" + std::to_string(info.param); });

// The strength scales the hiss estimate that is taken away: with hiss of one
// level on every bin in the difference signal the estimate is the hiss
// itself, so a strength s below 100 % leaves (1 - s) of it, and from 100 % up
// almost nothing (the estimate never takes more than the bin holds; the
// windows' overlap leaves a little).
TEST_F(FmHissFilterTest, StrengthTakesAwayItsShareOfTheHissEstimate) {
  struct Case {
    float strength_percent;
    double residual_db;  // the hiss left, against the hiss that came in
  };
  const Case cases[] = {{25.0f, 20.0 * std::log10(0.75)}, {50.0f, 20.0 * std::log10(0.5)}};
  const int order = 13;
  configure(order, 0.0f);
  const int n = 1 << order;
  const std::vector<float> programme = programme_tones(n);
  const std::vector<float> noise = programme_hiss(n);
  const std::vector<float> block = plus(programme, noise);
  const auto residual_db = [&](float strength_percent) {
    settings_.FmHiRed = strength_percent;
    auto stage = make_stage();
    std::vector<float> processed;
    for (int b = 0; b < static_cast<int>(3.0 * kRateHz / n); ++b) processed = run(*stage, block, false);
    std::vector<float> residual(processed.size());
    for (std::size_t i = 0; i < processed.size(); ++i) residual[i] = processed[i] - programme[i];
    return 10.0 * std::log10(band_energy(residual, 10000.0, 20000.0) / band_energy(noise, 10000.0, 20000.0));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "strength " << c.strength_percent << " %");
    EXPECT_NEAR(residual_db(c.strength_percent), c.residual_db, 1.0);
  }
  for (const float strength_percent : {100.0f, 150.0f}) {
    SCOPED_TRACE(testing::Message() << "strength " << strength_percent << " %");
    EXPECT_LT(residual_db(strength_percent), -15.0);
  }
}

// The frame level's position in the ordered estimates is a percentage that
// reaches the stage unclamped. Below 0 it asks for a rank past the last bin and
// must read the largest estimate, as 0 does: the whole run matches bit for bit.
// The other end of the range gives another run, so a wrong rank shows. Both
// block paths.
TEST_F(FmHissFilterTest, PositionBelowZeroReadsTheLargestEstimateAsZeroDoes) {
  for (const int order : {13, 9}) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    configure(order, 0.0f);
    const int n = 1 << order;
    const std::vector<float> block = plus(programme_tones(n), programme_hiss(n));
    const int blocks = static_cast<int>(3.0 * kRateHz / n);
    const auto run_at = [&](float position) {
      settings_.FmHiMed = position;
      auto stage = make_stage();
      std::vector<float> outputs;
      for (int b = 0; b < blocks; ++b) {
        const std::vector<float> out = run(*stage, block, false);
        outputs.insert(outputs.end(), out.begin(), out.end());
      }
      return outputs;
    };
    const std::vector<float> at_zero = run_at(0.0f);
    ASSERT_NE(run_at(100.0f), at_zero);
    for (const float position : {-0.5f, -1.0f, -100.0f, -1e38f, -std::numeric_limits<float>::infinity()}) {
      SCOPED_TRACE(testing::Message() << "position " << position);
      const std::vector<float> out = run_at(position);
      EXPECT_EQ(std::memcmp(out.data(), at_zero.data(), sizeof(float) * out.size()), 0);
    }
  }
}

// When the pool has no buffer to lend, the stream path reports it through the
// pool and leaves the block as it was instead of writing through a null result.
TEST_F(FmHissFilterTest, StreamBlockPassesUnchangedWithoutScratchBuffer) {
  test::ScopedTempFolder temp;
  configure(11, 1.0f);
  auto stage = make_stage();
  test::TestNoise noise(9);
  pool_.reset();
  float* current = pool_.claim_ss("incoming");
  std::vector<float> block(2u << 11);
  for (float& v : block) v = static_cast<float>(kLevel * noise.next());
  std::copy(block.begin(), block.end(), current);
  while (pool_.in_use_count() < ScratchPool::max_ss) ASSERT_NE(pool_.claim_ss("hoard"), nullptr);

  float* const original = current;
  test::process_pairs(*stage, context_, &current, scratch_.get());
  EXPECT_EQ(current, original);
  EXPECT_EQ(std::memcmp(current, block.data(), block.size() * sizeof(float)), 0);
  EXPECT_EQ(test::read_assertion_log(), test::assertion_line("claim_ss: result != NULL"));
  pool_.reset();
}

// The sort is ascending and stable: equal values keep their order, which the
// two zeros (+0 and -0, equal yet distinguishable) show.
TEST(MergeSortFloats, SortsAscendingAndKeepsEqualValuesInOrder) {
  test::TestNoise noise(21);
  for (int count : {0, 1, 2, 3, 7, 512, 1023}) {
    SCOPED_TRACE("count " + std::to_string(count));
    std::vector<float> values(static_cast<std::size_t>(count));
    for (float& v : values) {
      const float r = noise.next();
      // Few distinct values, among them both zeros, so ties are common.
      v = r < -0.5f ? -0.0f : (r < 0.0f ? 0.0f : std::round(r * 4.0f));
    }
    std::vector<float> expected = values;
    std::stable_sort(expected.begin(), expected.end());
    std::vector<float> scratch(values.size() + 1);
    merge_sort_floats(values.data(), scratch.data(), count);
    if (count > 0) {
      EXPECT_EQ(std::memcmp(values.data(), expected.data(), values.size() * sizeof(float)), 0);
    }
  }
}

// The selection gives, bit for bit, the element the stable sort leaves at each
// rank: with many ties and both zeros (which compare equal but differ in bits),
// negatives, and with a NaN, where it falls back to the sort.
TEST(ValueAtRank, MatchesTheSortedElementAtEveryRank) {
  test::TestNoise noise(22);
  for (int count : {1, 2, 3, 7, 512, 1023}) {
    for (bool with_nan : {false, true}) {
      SCOPED_TRACE("count " + std::to_string(count) + (with_nan ? " with NaN" : ""));
      std::vector<float> original(static_cast<std::size_t>(count));
      for (float& v : original) {
        const float r = noise.next();
        v = r < -0.5f ? -0.0f : (r < 0.0f ? 0.0f : std::round(r * 4.0f) - 1.0f);
      }
      if (with_nan) original[original.size() / 2] = std::nanf("");
      std::vector<float> sorted = original;
      std::vector<float> scratch(original.size() + 1);
      merge_sort_floats(sorted.data(), scratch.data(), count);
      for (int rank = 0; rank < count; ++rank) {
        std::vector<float> values = original;
        const float selected = value_at_rank(values.data(), original.data(), scratch.data(), count, rank);
        ASSERT_EQ(std::memcmp(&selected, &sorted[static_cast<std::size_t>(rank)], sizeof(float)), 0)
            << "rank " << rank;
      }
    }
  }
}

}  // namespace
}  // namespace orvalis
