#include "stages/multiband_compressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "support/settings_hold_record.h"
#include "support/stage_test_support.h"
#include "core/window_masks.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {
constexpr float kRateHz = 44100.0f;

using Signal = std::vector<std::vector<float>>;

// Feeds two channels through the compressor the way the engine frames them:
// blocks of N samples every hop, taken through the block window F; processed
// blocks are weighted by the crossfade table (W / F) and overlap-added.
class CompressorBench {
 public:
  CompressorBench(int order, int overlap) { test::set_block_geometry(context_, masks_, order, overlap, kRateHz); }
  ~CompressorBench() { fft_work_free(fft_work_); }
  CompressorBench(const CompressorBench&) = delete;
  CompressorBench& operator=(const CompressorBench&) = delete;

  // Runs whole blocks; `after_block` (if given) sees the block index.
  template <typename AfterBlock>
  Signal run(const Signal& input, bool difference, AfterBlock after_block) {
    return test::run_framed(
        input, context_, masks_, block_.get(),
        [&](float* block) {
          compressor_->configure({difference});
          test::process_planar(*compressor_, context_, block, 2);
        },
        after_block);
  }
  Signal run(const Signal& input) {
    return run(input, false, [](int) {});
  }

  void load_block(const Signal& input, std::size_t start) {
    test::load_framed_block(input, start, context_, masks_, block_.get());
  }

  int joined_end(int length) const { return test::joined_end(context_, length); }
  int overlap() const { return context_.overlap; }
  int hop() const { return context_.hop; }

  MultibandCompressorSettings settings;
  BlockContext& context() { return context_; }
  MultibandCompressor& compressor() { return *compressor_; }
  float* block() { return block_.get(); }

 private:
  WindowMasks masks_;
  ScratchPool pool_;
  BlockContext context_{&masks_, &pool_};
  AlignedArray<float> work_area_ = make_aligned_array<float>(kWorkAreaFloats);
  void* fft_work_ = fft_work_alloc(FftPlanTable::largest_work_size());
  AlignedArray<float> shared_a_ = make_aligned_array<float>(2 * kPlanarStride);
  AlignedObject<MultibandCompressor> compressor_ = make_aligned_object<MultibandCompressor>(
      work_area_.get(), fft_work_, shared_a_.get(), shared_a_.get() + 4096, &settings);
  AlignedArray<float> block_ = make_aligned_array<float>(kMaxPlanarChannels * kPlanarStride);
};

// Sum of sines (Hz, amplitude) in both channels, with a different phase per channel.
Signal tones(int length, const std::vector<std::pair<double, float>>& parts) {
  Signal s(2, std::vector<float>(length, 0.0f));
  for (int c = 0; c < 2; ++c) {
    for (int m = 0; m < length; ++m) {
      double v = 0.0;
      for (std::size_t t = 0; t < parts.size(); ++t) {
        v += parts[t].second * std::sin(2.0 * std::numbers::pi * parts[t].first * m / kRateHz + 0.9 * t + 0.4 * c);
      }
      s[c][m] = static_cast<float>(v);
    }
  }
  return s;
}

Signal noise(int length, float amplitude, std::uint32_t seed) {
  test::TestNoise source(seed);
  Signal s(2, std::vector<float>(length));
  for (int m = 0; m < length; ++m) {
    s[0][m] = amplitude * source.next();
    s[1][m] = amplitude * source.next();
  }
  return s;
}

// Amplitude of the tone at `hz` in x[from .. to).
double tone_amplitude(const std::vector<float>& x, double hz, int from, int to) {
  double re = 0.0, im = 0.0;
  for (int m = from; m < to; ++m) {
    const double phase = 2.0 * std::numbers::pi * hz * m / kRateHz;
    re += x[m] * std::cos(phase);
    im += x[m] * std::sin(phase);
  }
  return 2.0 * std::hypot(re, im) / (to - from);
}

double max_abs_difference(const std::vector<float>& a, const std::vector<float>& b, int from, int to) {
  double worst = 0.0;
  for (int m = from; m < to; ++m) worst = std::max(worst, std::fabs(static_cast<double>(a[m]) - b[m]));
  return worst;
}

// Only the gain computer acts: no equaliser, low-pass, stereo boost, knee,
// steepness, clipping or joining in the spectrum unless a test turns it on.
void plain_settings(MultibandCompressorSettings& s) {
  s.MbEnEq = 0;
  s.MbFlat = 0;
  s.MbPost = 0;
  s.MbEnClip = 0;
  s.MbSteeOn = 0;
  s.MbComLim = 0.0f;
  s.derived.lowpass_on = 0;
  s.derived.own_stereo_boost = 0;
}

class MultibandCompressorTest : public test::WithFftPlans {};

// Programme far below every band limit comes back as it went in, whichever way
// the bands are joined: the split masks sum to 1 (plain), the fourth-root masks
// and their 3/4-power join weights make the crossover again (flat), and the
// spectral join of unchanged bands keeps their spectrum.
TEST_F(MultibandCompressorTest, QuietProgrammePassesUnchanged) {
  struct Case {
    const char* name;
    std::uint8_t flat, post, clip, steep;
    int order, overlap;
  };
  const Case cases[] = {{"plain sum", 0, 0, 0, 0, 11, 1024},
                        {"clipping armed, steepness on", 0, 0, 1, 1, 11, 512},
                        {"flat response", 1, 0, 0, 1, 11, 1024},
                        {"post-processing", 0, 1, 0, 0, 12, 1024},
                        {"flat response, order 9", 1, 0, 1, 0, 9, 256}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CompressorBench bench(k.order, k.overlap);
    plain_settings(bench.settings);
    bench.settings.MbFlat = k.flat;
    bench.settings.MbPost = k.post;
    bench.settings.MbEnClip = k.clip;
    bench.settings.MbSteeOn = k.steep;
    const int length = 24000;
    const Signal in = noise(length, 300.0f, 7);
    const Signal out = bench.run(in);
    const int from = bench.overlap() + (1 << k.order);
    const int to = bench.joined_end(length);
    for (int c = 0; c < 2; ++c) EXPECT_LT(max_abs_difference(in[c], out[c], from, to), 0.05) << "channel " << c;
  }
}

// A loud tone in band 7 is brought down to about its band limit; a quiet tone
// in band 3, far from it, keeps its level.
TEST_F(MultibandCompressorTest, LoudBandIsBroughtDownWhileOthersStay) {
  CompressorBench bench(11, 1024);
  plain_settings(bench.settings);
  for (int i = 1; i <= 10; ++i) {
    bench.settings.MbDowB[i] = 0.002f;
    bench.settings.MbUp_B[i] = 0.00002f;
  }
  const float limit = bench.settings.MbMaxB[7];
  const int length = 60000;
  const Signal in = tones(length, {{2700.0, 25000.0f}, {172.0, 300.0f}});
  const Signal out = bench.run(in);
  const int from = 30000, to = bench.joined_end(length);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const double loud = tone_amplitude(out[c], 2700.0, from, to);
    EXPECT_GT(loud, 0.6 * limit);
    EXPECT_LT(loud, 1.2 * limit);
    EXPECT_NEAR(tone_amplitude(out[c], 172.0, from, to), 300.0, 6.0);
  }
  EXPECT_LT(bench.compressor().band_display(6, 0), 0.4f);  // band 7
  EXPECT_GT(bench.compressor().band_display(2, 0), 0.99f);  // band 3
}

// The above-top limiter adds MbComLim x T to the measured level, so the gain
// settles where (peak + MbComLim x T) x G = T: with MbComLim 0 a tone below the
// limit passes untouched, with MbComLim 1 even a quiet tone is lowered to
// T / (T + peak). Engine defaults use 1; the other tests use 0.
TEST_F(MultibandCompressorTest, AboveTopLimiterSetsTheKnee) {
  struct Case {
    float knee;
    float amplitude;
  };
  const Case cases[] = {{0.0f, 500.0f}, {0.0f, 2500.0f}, {1.0f, 500.0f}, {1.0f, 2500.0f}, {0.5f, 4000.0f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "MbComLim " << k.knee << ", amplitude " << k.amplitude);
    CompressorBench bench(11, 1024);
    plain_settings(bench.settings);
    bench.settings.MbComLim = k.knee;
    for (int i = 1; i <= 10; ++i) bench.settings.MbDowB[i] = 0.002f;
    const double limit = bench.settings.MbMaxB[7];  // 3 kHz lies in band 7's flat part
    const double expected = std::min(1.0, limit / (k.amplitude + k.knee * limit));
    const int length = 60000;
    const Signal in = tones(length, {{3000.0, k.amplitude}});
    const Signal out = bench.run(in);
    const int from = 30000, to = bench.joined_end(length);
    for (int c = 0; c < 2; ++c) {
      EXPECT_NEAR(tone_amplitude(out[c], 3000.0, from, to) / k.amplitude, expected, 0.02) << "channel " << c;
    }
  }
}

// A larger decay speed reaches a given reduction proportionally sooner.
TEST_F(MultibandCompressorTest, DecaySpeedSetsHowFastGainFalls) {
  auto blocks_to_half_gain = [](float decay) {
    CompressorBench bench(9, 128);
    plain_settings(bench.settings);
    for (int i = 1; i <= 10; ++i) {
      bench.settings.MbDowB[i] = decay;
      bench.settings.MbUp_B[i] = 1e-7f;
    }
    const Signal in = tones(120000, {{2700.0, 30000.0f}});
    int reached = -1;
    bench.run(in, false, [&](int index) {
      if (reached < 0 && bench.compressor().band_display(6, 0) < 0.5f) reached = index;
    });
    return reached;
  };
  const int slow = blocks_to_half_gain(0.00005f);
  const int fast = blocks_to_half_gain(0.0002f);
  ASSERT_GT(fast, 0);
  ASSERT_GT(slow, 0);
  const double ratio = static_cast<double>(slow + 1) / (fast + 1);
  EXPECT_GT(ratio, 3.0);
  EXPECT_LT(ratio, 5.5);
}

// After a reduction, silence lets every gain recover as 1 - (1 - G)(1 - A)^n.
// The saved state advances by exactly one hop (N - L samples) per block, as the
// overlapping samples are processed twice from the same state; with no overlap
// the save point lies beyond the block and the state never moves on.
TEST_F(MultibandCompressorTest, RecoveryFollowsAttackSpeedAcrossOverlappingBlocks) {
  const int overlaps[] = {512, 1024, 0};
  for (int overlap : overlaps) {
    SCOPED_TRACE("overlap " + std::to_string(overlap));
    CompressorBench bench(11, overlap);
    plain_settings(bench.settings);
    const float attack = 0.0002f;
    for (int i = 1; i <= 10; ++i) {
      bench.settings.MbDowB[i] = 0.01f;
      bench.settings.MbUp_B[i] = attack;
    }
    // Loud for a while, then silent: the compressor is driven by the blocks only.
    Signal in = tones(80000, {{2700.0, 30000.0f}});
    for (int c = 0; c < 2; ++c) std::fill(in[c].begin() + 20000, in[c].end(), 0.0f);
    std::vector<float> gains;
    bench.run(in, false, [&](int) { gains.push_back(bench.compressor().band_display(6, 0)); });
    // Once the block is wholly silent and the ramp has reached 1 (1/(4A) samples).
    const int first = (20000 + 2048 + 1250) / std::max(bench.hop(), 1) + 2;
    ASSERT_LT(first + 3, static_cast<int>(gains.size()));
    if (overlap == 0) {
      for (float g : gains) ASSERT_EQ(g, 1.0f);
      continue;
    }
    const double per_block = std::pow(1.0 - attack, bench.hop());
    for (int b = first; b < first + 3; ++b) {
      ASSERT_LT(gains[b], 0.95f);
      EXPECT_NEAR((1.0 - gains[b + 1]) / (1.0 - gains[b]), per_block, 0.002) << "block " << b;
    }
  }
}

// The difference flag gives exactly what the stage removes: input minus result.
TEST_F(MultibandCompressorTest, DifferenceFlagGivesWhatIsRemoved) {
  CompressorBench normal(11, 1024);
  CompressorBench difference(11, 1024);
  for (CompressorBench* b : {&normal, &difference}) {
    b->settings.MbPost = 1;  // defaults otherwise: clipping, flat response, steepness on
  }
  const Signal in = tones(2048 + 1024 * 4, {{2700.0, 30000.0f}, {300.0, 20000.0f}, {9000.0, 8000.0f}});
  for (int start = 0; start <= 4096; start += 1024) {
    normal.load_block(in, start);
    difference.load_block(in, start);
    std::vector<float> original(normal.block(), normal.block() + 2 * kPlanarStride);
    normal.compressor().configure({false});
    test::process_planar(normal.compressor(), normal.context(), normal.block(), 2);
    difference.compressor().configure({true});
    test::process_planar(difference.compressor(), difference.context(), difference.block(), 2);
    double removed = 0.0;
    for (int c = 0; c < 2; ++c) {
      for (int j = 0; j < 2048; ++j) {
        const int p = c * kPlanarStride + j;
        ASSERT_NEAR(difference.block()[p], original[p] - normal.block()[p], 0.02) << "block " << start << " at " << p;
        removed = std::max(removed, std::fabs(static_cast<double>(difference.block()[p])));
      }
    }
    if (start > 0) {
      EXPECT_GT(removed, 100.0) << "the compressor removes something from block " << start;
    }
  }
}

// A change of block geometry restarts the saved ramps at 0 from the current
// gains, so recovery begins slowly; a reset forgets a reduction in force.
TEST_F(MultibandCompressorTest, GeometryChangeRestartsRampsAndResetForgetsReductions) {
  CompressorBench bench(11, 1024);
  plain_settings(bench.settings);
  for (int i = 1; i <= 10; ++i) bench.settings.MbDowB[i] = 0.01f;
  // Loud, then silent long enough that the last two blocks hold no signal.
  Signal in = tones(20000, {{2700.0, 30000.0f}});
  for (int c = 0; c < 2; ++c) std::fill(in[c].begin() + 12000, in[c].end(), 0.0f);
  bench.run(in);
  MultibandCompressor& mbc = bench.compressor();
  const float attack = bench.settings.MbUp_B[7];
  const float start_gain = mbc.working.gain[7][0];
  ASSERT_LT(start_gain, 0.5f);
  ASSERT_EQ(mbc.saved.ramp[7][0], 1.0f) << "silence has brought the ramp to rest at 1";

  // Each sample up to the save point (N - L + 1 updates) recovers by P A (1 - G):
  // with the ramp restarted P = 4 A k at the k-th update, else P = 1.
  const double updates = 1025.0;
  const double restarted = 1.0 - (1.0 - start_gain) * std::exp(-2.0 * attack * attack * updates * (updates + 1.0));
  const double running = 1.0 - (1.0 - start_gain) * std::pow(1.0 - attack, updates);
  ASSERT_GT(running - restarted, 0.01);

  mbc.clear_band_state();
  EXPECT_EQ(mbc.saved.gain[7][0], start_gain);
  std::fill(bench.block(), bench.block() + 2 * kPlanarStride, 0.0f);
  mbc.configure({false});
  test::process_planar(mbc, bench.context(), bench.block(), 2);
  EXPECT_NEAR(mbc.saved.gain[7][0], restarted, 2e-4);

  ASSERT_LT(mbc.working.gain[7][0], 1.0f);
  mbc.reset();
  EXPECT_EQ(mbc.saved.gain[7][0], 1.0f);
  EXPECT_EQ(mbc.working.gain[7][0], 1.0f);
  EXPECT_EQ(mbc.saved.ramp[7][0], 1.0f);
}

// After a geometry change the compressor goes on exactly as a twin that ran the
// same programme and then had every saved recovery ramp (the bands' own and the
// stereo boost's mid and side ramps) set to 0 and its saved gains taken from
// its working gains; a ramp the clear leaves behind shows in the output.
TEST_F(MultibandCompressorTest, ClearGoesOnAsATwinWhoseRampsRestartFromZero) {
  const auto prepare = [](CompressorBench& bench) {
    plain_settings(bench.settings);
    bench.settings.derived.own_stereo_boost = 1;
    for (int i = 1; i <= 10; ++i) bench.settings.MbDowB[i] = 0.01f;
  };
  CompressorBench cleared(11, 1024);
  CompressorBench restarted(11, 1024);
  CompressorBench kept(11, 1024);
  for (CompressorBench* bench : {&cleared, &restarted, &kept}) prepare(*bench);

  // Loud wide programme in every band, so that the band gains and the mid and
  // side gains are all down at the clear; then a quieter one they recover on.
  Signal loud = tones(12000, {{90.0, 9000.0f}, {700.0, 9000.0f}, {2700.0, 9000.0f}, {7000.0, 9000.0f}});
  for (int m = 0; m < 12000; ++m) loud[1][m] = -0.3f * loud[1][m];
  const Signal quiet = tones(12000, {{700.0, 300.0f}, {2700.0, 300.0f}, {7000.0, 300.0f}});
  for (CompressorBench* bench : {&cleared, &restarted, &kept}) bench->run(loud);

  MultibandCompressor& twin = restarted.compressor();
  bool stereo_gain_down = false;
  for (int i = 0; i < MultibandCompressor::kSlots; ++i) {
    for (int c = 0; c < 2; ++c) {
      twin.saved.gain[i][c] = twin.working.gain[i][c];
      twin.saved.ramp[i][c] = 0.0f;
    }
    twin.saved.mid_gain[i] = twin.working.mid_gain[i];
    twin.saved.side_gain[i] = twin.working.side_gain[i];
    twin.saved.mid_ramp[i] = 0.0f;
    twin.saved.side_ramp[i] = 0.0f;
    stereo_gain_down = stereo_gain_down || twin.working.mid_gain[i] < 0.9f || twin.working.side_gain[i] < 0.9f;
  }
  ASSERT_TRUE(stereo_gain_down) << "the stereo boost's gains never came down";
  cleared.compressor().clear_band_state();

  const Signal after_clear = cleared.run(quiet);
  const Signal after_twin = restarted.run(quiet);
  const Signal after_no_clear = kept.run(quiet);
  const int to = cleared.joined_end(12000);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(max_abs_difference(after_clear[c], after_twin[c], 0, to), 0.0);
    // Without the clear the output differs: the comparison can see a ramp.
    EXPECT_GT(max_abs_difference(after_no_clear[c], after_twin[c], 0, to), 1.0);
  }
}

// With the built-in stereo boost, bands 3..10 are widened (the side part grows,
// the mid part stays) while bands 1 and 2 keep their stereo image.
TEST_F(MultibandCompressorTest, BuiltInStereoBoostWidensUpperBandsOnly) {
  CompressorBench bench(12, 2048);
  plain_settings(bench.settings);
  bench.settings.derived.own_stereo_boost = 1;
  const int length = 60000;
  Signal in(2, std::vector<float>(length));
  for (int m = 0; m < length; ++m) {
    double mid = 0.0, side = 0.0;
    for (double hz : {30.0, 2700.0}) {
      mid += 2000.0 * std::sin(2.0 * std::numbers::pi * hz * m / kRateHz);
      side += 200.0 * std::sin(2.0 * std::numbers::pi * hz * m / kRateHz + 1.0);
    }
    in[0][m] = static_cast<float>(mid + side);
    in[1][m] = static_cast<float>(mid - side);
  }
  const Signal out = bench.run(in);
  auto part = [](const Signal& x, double sign) {
    std::vector<float> p(x[0].size());
    for (std::size_t m = 0; m < p.size(); ++m) p[m] = 0.5f * (x[0][m] + static_cast<float>(sign) * x[1][m]);
    return p;
  };
  const int from = 30000, to = bench.joined_end(length);
  const std::vector<float> mid_out = part(out, 1.0), side_out = part(out, -1.0);
  EXPECT_GT(tone_amplitude(side_out, 2700.0, from, to), 1.5 * 200.0);
  EXPECT_NEAR(tone_amplitude(mid_out, 2700.0, from, to), 2000.0, 60.0);
  EXPECT_NEAR(tone_amplitude(side_out, 30.0, from, to), 200.0, 4.0);
  EXPECT_NEAR(tone_amplitude(mid_out, 30.0, from, to), 2000.0, 40.0);
}

// The output low-pass removes what lies above its limit and keeps the rest.
TEST_F(MultibandCompressorTest, LowPassRemovesTonesAboveItsLimit) {
  for (std::uint8_t post : {0, 1}) {
    SCOPED_TRACE(post ? "spectral join" : "plain sum");
    CompressorBench bench(11, 1024);
    plain_settings(bench.settings);
    bench.settings.MbPost = post;
    bench.settings.derived.lowpass_on = 1;
    bench.settings.derived.lowpass_limit_hz = 12400.0f;
    const int length = 30000;
    const Signal out = bench.run(tones(length, {{5000.0, 1000.0f}, {15000.0, 1000.0f}}));
    const int from = 4096, to = bench.joined_end(length);
    EXPECT_NEAR(tone_amplitude(out[0], 5000.0, from, to), 1000.0, 20.0);
    EXPECT_LT(tone_amplitude(out[0], 15000.0, from, to), 10.0);
  }
}

// The total soft limit keeps the sum of the band outputs within MbFiMax times
// the sum of the band limits; at 1.0 it is off.
TEST_F(MultibandCompressorTest, TotalSoftLimitBoundsTheBandSum) {
  for (float total : {0.1f, 1.0f}) {
    SCOPED_TRACE(total);
    CompressorBench bench(11, 1024);
    plain_settings(bench.settings);
    bench.settings.MbEnClip = 1;
    for (int i = 1; i <= 10; ++i) bench.settings.MbClpB[i] = 19.0f;  // armed, never reached
    bench.settings.MbFiMax = total;
    float limit_sum = 0.0f;
    for (int i = 1; i <= 10; ++i) limit_sum += bench.settings.MbMaxB[i];
    const Signal in = tones(2048, {{300.0, 3000.0f}, {1400.0, 3000.0f}, {5400.0, 3000.0f}});
    bench.load_block(in, 0);
    bench.compressor().configure({false});
    test::process_planar(bench.compressor(), bench.context(), bench.block(), 2);
    float peak = 0.0f;
    for (int j = 0; j < 2048; ++j) peak = std::max(peak, std::fabs(bench.block()[j]));
    if (total < 0.991f) {
      EXPECT_LT(peak, 0.1f * limit_sum * 1.001f);
      EXPECT_GT(peak, 0.1f * limit_sum * 0.99f);
    } else {
      EXPECT_GT(peak, 0.15f * limit_sum);
    }
  }
}

// Bands 1 and 2 locked together share a weighted harmonic mean of their gains:
// a loud band 2 then lowers a quiet tone in band 1 much further than the plain
// smoothing across neighbouring bands does, and a strength between 0 and 1 (as
// settings files write it) locks part of the way.
TEST_F(MultibandCompressorTest, BandLockCarriesReductionIntoBandOne) {
  const float strengths[] = {0.0f, 0.5f, 1.0f};
  double quiet_tone[3] = {};
  for (int k = 0; k < 3; ++k) {
    CompressorBench bench(12, 2048);
    plain_settings(bench.settings);
    bench.settings.MbLckB12 = strengths[k];
    for (int i = 1; i <= 10; ++i) bench.settings.MbDowB[i] = 0.002f;
    const int length = 60000;
    const Signal out = bench.run(tones(length, {{86.0, 25000.0f}, {25.0, 300.0f}}));
    quiet_tone[k] = tone_amplitude(out[0], 25.0, 30000, bench.joined_end(length));
  }
  EXPECT_LT(quiet_tone[2], 0.7 * quiet_tone[0]);
  EXPECT_LT(quiet_tone[1], 0.95 * quiet_tone[0]) << "half strength locks part of the way";
  EXPECT_GT(quiet_tone[1], 1.05 * quiet_tone[2]) << "but not all of it";
}

// Steepness protection lifts a single band that stands in a narrow dip of the
// gain curve across the spectrum.
TEST_F(MultibandCompressorTest, SteepnessProtectionLiftsANarrowDip) {
  double loud_tone[2] = {};
  for (std::uint8_t steep : {0, 1}) {
    CompressorBench bench(11, 1024);
    plain_settings(bench.settings);
    bench.settings.MbSteeOn = steep;
    bench.settings.MbSteep = 0.01f;
    for (int i = 1; i <= 10; ++i) bench.settings.MbDowB[i] = 0.002f;
    const int length = 60000;
    const Signal out = bench.run(tones(length, {{2700.0, 25000.0f}}));
    loud_tone[steep] = tone_amplitude(out[0], 2700.0, 30000, bench.joined_end(length));
  }
  EXPECT_GT(loud_tone[1], 1.2 * loud_tone[0]) << loud_tone[0] << " " << loud_tone[1];
}

// Root mean square of x[from .. to).
double rms(const std::vector<float>& x, int from, int to) {
  double sum = 0.0;
  for (int m = from; m < to; ++m) sum += static_cast<double>(x[m]) * x[m];
  return std::sqrt(sum / (to - from));
}

// The centre frequencies of the ten bands: the defaults with `changes` (band
// number, Hz) put in.
using BandChanges = std::vector<std::pair<int, float>>;

void set_centres(MultibandCompressorSettings& s, const BandChanges& changes) {
  for (const auto& [band, hz] : changes) s.MbFrqB[band] = hz;
}

// Any order of centre frequencies a user can set still sounds, with the
// steepness protection on: a band set past its neighbour turns that crossover
// around (its upper edge below its lower one), and the output stays finite and
// carries the programme, at every block order.
TEST_F(MultibandCompressorTest, UnorderedBandFrequenciesStillSound) {
  struct Case {
    const char* name;
    BandChanges changes;
  };
  const Case cases[] = {
      {"band 1 above band 2", {{1, 1000.0f}}},
      {"band 3 above bands 4 and 5", {{3, 1000.0f}}},
      {"band 1 at the top of the range", {{1, 24000.0f}}},
      {"band 2 above every other band", {{2, 24000.0f}}},
      {"band 5 just below band 4", {{5, 344.0f}}},
      {"band 9 below band 3", {{9, 100.0f}}},
      {"band 10 at 0 Hz", {{10, 0.0f}}},
      {"every band in falling order",
       {{1, 15000.0f}, {2, 10000.0f}, {3, 5512.5f}, {4, 2756.25f}, {5, 1378.125f}, {6, 689.0625f},
        {7, 344.53125f}, {8, 172.265625f}, {9, 86.1328125f}, {10, 43.06640625f}}},
      {"two bands swapped", {{6, 2756.25f}, {7, 1378.125f}}},
  };
  for (const int order : {9, 11, 12}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + ", order " + std::to_string(order));
      CompressorBench bench(order, (1 << order) / 4);
      set_centres(bench.settings, k.changes);
      bench.settings.MbSteeOn = 1;
      bench.settings.MbSteep = 0.3f;
      const int length = 3 * (1 << order) + 8192;
      const Signal in = noise(length, 6000.0f, 11);
      const Signal out = bench.run(in);
      const int from = bench.overlap() + (1 << order);
      const int to = bench.joined_end(length);
      for (int c = 0; c < 2; ++c) {
        const auto not_finite = std::count_if(out[c].begin(), out[c].end(), [](float y) { return !std::isfinite(y); });
        EXPECT_EQ(not_finite, 0) << "channel " << c;
        EXPECT_GT(rms(out[c], from, to), 0.05 * rms(in[c], from, to)) << "channel " << c;
      }
    }
  }
}

// Ordered layouts, equal neighbours and the ends of the range among them, keep
// the complementary split: quiet programme passes unchanged with the steepness
// protection on.
TEST_F(MultibandCompressorTest, OrderedBandFrequenciesKeepTheSplitComplementary) {
  struct Case {
    const char* name;
    BandChanges changes;
  };
  const Case cases[] = {
      {"the defaults", {}},
      {"band 2 equal to band 1", {{2, 43.06640625f}}},
      {"bands 8 to 10 at the top of the range", {{8, 24000.0f}, {9, 24000.0f}, {10, 24000.0f}}},
      {"bands 1 to 3 at 0 Hz", {{1, 0.0f}, {2, 0.0f}, {3, 0.0f}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CompressorBench bench(11, 512);
    plain_settings(bench.settings);
    set_centres(bench.settings, k.changes);
    bench.settings.MbSteeOn = 1;
    const int length = 24000;
    const Signal in = noise(length, 300.0f, 7);
    const Signal out = bench.run(in);
    const int from = bench.overlap() + (1 << 11);
    const int to = bench.joined_end(length);
    for (int c = 0; c < 2; ++c) EXPECT_LT(max_abs_difference(in[c], out[c], from, to), 0.05) << "channel " << c;
  }
}

// A setting stored beyond its slider acts as at the slider's end, down to the
// output's bytes: the above-top share below 0 as 0 (a negative share pulls the
// level under the signal and the gains towards silence), the steepness below 0
// as 0 and a band's maximum volume below 1 as 1; far above its top every
// steepness acts alike. Band 9 has an attack speed of 0, so that nothing lifts
// a gain of 0 off again: a band maximum below 0 held band 9's gain at 0 (or,
// with the above-top share, drove it to infinity) from the first sample
// whatever the transform's rounding, and with the steepness at the float limit
// its ratio overflowed, and infinity times the envelope of the band at 0 was
// NaN in band 10's output. Above their tops the above-top share acts as 1 (at
// 1e4 it settled the gains near -80 dB), a band's maximum volume as 10000, and
// below 0 the total soft limit as 0 and a band's clip position as its lowest
// (a negative clip level turned every sample of the band into a square wave at
// the clip level's magnitude).
TEST_F(MultibandCompressorTest, SettingsBeyondTheirSlidersActAsAtTheirEnds) {
  constexpr float kLargest = std::numeric_limits<float>::max();
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  using Setter = void (*)(MultibandCompressorSettings&, float);
  struct Case {
    const char* name;
    Setter set;
    float end;
    std::vector<float> beyond;
  };
  const Case cases[] = {
      {"above-top share below 0", [](MultibandCompressorSettings& s, float v) { s.MbComLim = v; }, 0.0f,
       {-0.5f, -1.0f, -1e30f, -kLargest, -kInfinity}},
      {"steepness below 0", [](MultibandCompressorSettings& s, float v) { s.MbSteep = v; }, 0.0f,
       {-0.01f, -1e30f, -kLargest, -kInfinity}},
      {"steepness far above its top", [](MultibandCompressorSettings& s, float v) { s.MbSteep = v; }, 1e9f,
       {1e30f, kLargest, kInfinity}},
      {"band 9's maximum below 1", [](MultibandCompressorSettings& s, float v) { s.MbMaxB[9] = v; }, 1.0f,
       {0.5f, 0.0f, -1000.0f, -1e30f, -kLargest, -kInfinity}},
      // The ends are a steepness of 0 and a maximum of 1; far below, both at one value.
      {"steepness and band 9's maximum below their sliders, no above-top share",
       [](MultibandCompressorSettings& s, float v) {
         s.MbComLim = 0.0f;
         s.MbSteep = v;
         s.MbMaxB[9] = v + 1.0f;
       },
       0.0f, {-1e30f, -kLargest, -kInfinity}},
      {"above-top share above 1", [](MultibandCompressorSettings& s, float v) { s.MbComLim = v; }, 1.0f,
       {2.0f, 1e4f, 1e30f, kLargest, kInfinity}},
      {"band 9's maximum above its top", [](MultibandCompressorSettings& s, float v) { s.MbMaxB[9] = v; }, 10000.0f,
       {10001.0f, 1e9f, kLargest, kInfinity}},
      {"total soft limit below 0", [](MultibandCompressorSettings& s, float v) { s.MbFiMax = v; }, 0.0f,
       {-0.5f, -1e30f, -kLargest, -kInfinity}},
      {"band 9's clip position below its lowest", [](MultibandCompressorSettings& s, float v) { s.MbClpB[9] = v; },
       0.0001f, {0.0f, -1.0f, -1e30f, -kLargest, -kInfinity}},
  };
  const int length = 12288;
  const Signal in = noise(length, 6000.0f, 5);
  const auto run_at = [&](Setter set, float value) {
    CompressorBench bench(11, 1024);  // defaults: flat response, clipping and steepness protection on
    bench.settings.MbUp_B[9] = 0.0f;
    set(bench.settings, value);
    bench.settings = test::held_by_settings_hold(bench.settings, &EngineSettings::multiband_compressor);
    return bench.run(in);
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Signal at_end = run_at(k.set, k.end);
    for (int c = 0; c < 2; ++c) {
      ASSERT_TRUE(std::all_of(at_end[c].begin(), at_end[c].end(), [](float y) { return std::isfinite(y); }));
      ASSERT_GT(rms(at_end[c], 4096, 8192), 0.1 * rms(in[c], 4096, 8192)) << "channel " << c;
    }
    for (const float value : k.beyond) {
      const Signal beyond = run_at(k.set, value);
      for (int c = 0; c < 2; ++c) {
        const auto differs = std::mismatch(beyond[c].begin(), beyond[c].end(), at_end[c].begin(),
                                           [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; });
        EXPECT_TRUE(differs.first == beyond[c].end())
            << "at " << value << ", channel " << c << ": sample " << (differs.first - beyond[c].begin()) << " is "
            << *differs.first << ", at the end " << *differs.second;
      }
    }
  }
}

// Every band at one limit, with no recovery and a decay that settles each
// gain where its level peaks at the limit.
void settle_at_one_limit(MultibandCompressorSettings& s) {
  for (int i = 1; i <= 10; ++i) {
    s.MbMaxB[i] = 3000.0f;
    s.MbUp_B[i] = 0.0f;
    s.MbDowB[i] = 0.01f;
  }
}

// The level a band's gain follows is the larger of its own level and the sum of
// its own, the band below's and the band above's samples times the band's
// three-band weight. With every band at one limit, no recovery and a decay
// that settles each gain where its level peaks at the limit, a tone in band 7
// alone settles band 7 at T / A, bands 6 and 8, which carry nothing of it, at
// T / (k A) with their own weights k (the gains scaled by their weights meet
// band 7's), and leaves bands 5 and 9, whose neighbours are as silent as they
// are, at 1.
TEST_F(MultibandCompressorTest, SilentNeighboursOfALoudBandFollowItThroughTheirWeights) {
  CompressorBench bench(11, 1024);
  plain_settings(bench.settings);
  settle_at_one_limit(bench.settings);
  const int length = 40000;
  bench.run(tones(length, {{2756.25, 20000.0f}}));  // band 7's centre, far from its crossovers
  const MultibandCompressor& mbc = bench.compressor();
  const double weight6 = 0.25832093, weight8 = 0.31793344;
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const double own = mbc.saved.gain[7][c];
    ASSERT_LT(own, 0.2);  // reduced to about its limit
    EXPECT_NEAR(weight6 * mbc.saved.gain[6][c], own, 0.01 * own) << "band 6, below the loud band";
    EXPECT_NEAR(weight8 * mbc.saved.gain[8][c], own, 0.01 * own) << "band 8, above the loud band";
    for (int i : {1, 2, 3, 4, 5, 9, 10}) EXPECT_EQ(mbc.saved.gain[i][c], 1.0f) << "band " << i;
  }
}

// Band 1 has no band below it and band 10 none above: the missing neighbour
// counts as the band's own detection times 0.7625. A tone in the crossover of
// an end band and its inner neighbour is split between them in shares e and
// 1 - e (the crossover's masks sum to 1); where the end band's share is small
// its level is k_end (1 - e + 1.7625 e) A, not its own e A, while the inner
// band's is its own (1 - e) A. Both gains settle where their level peaks at
// the common limit, so they stand in the inverse ratio of the two levels.
TEST_F(MultibandCompressorTest, EndBandsTakeTheirMissingNeighbourFromTheirOwnLevel) {
  struct Case {
    const char* name;
    BandChanges centres;
    double tone_hz;
    int end, inner;
    double end_weight, inner_weight;
  };
  const Case cases[] = {
      // 11.78 kHz: about 0.3 of it in band 10, which has no band above.
      {"band 10", {}, 547.0 * kRateHz / 2048.0, 10, 9, 0.3974168, 0.35767514},
      // A wide crossover 380 .. 1640 Hz between bands 1 and 2; about 0.15 of
      // 1.3 kHz in band 1, which has no band below.
      {"band 1",
       {{1, 200.0f}, {2, 2000.0f}, {3, 3000.0f}, {4, 4000.0f}, {5, 5000.0f}, {6, 6000.0f}, {7, 7000.0f},
        {8, 8000.0f}, {9, 10000.0f}, {10, 15000.0f}},
       60.0 * kRateHz / 2048.0, 1, 2, 0.2185792, 0.2185792},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CompressorBench bench(11, 1024);
    plain_settings(bench.settings);
    set_centres(bench.settings, k.centres);
    settle_at_one_limit(bench.settings);
    const int length = 40000;
    bench.run(tones(length, {{k.tone_hz, 20000.0f}}));
    MultibandCompressor& mbc = bench.compressor();
    for (int c = 0; c < 2; ++c) {
      SCOPED_TRACE(c);
      // The end band's share of the tone, from the two band signals of the last block.
      const float* end_signal = mbc.band_signal(mbc.half_selector, k.end);
      const float* inner_signal = mbc.band_signal(mbc.half_selector, k.inner);
      double cross = 0.0, inner_energy = 0.0;
      for (int j = 0; j < 2048; ++j) {
        cross += double(end_signal[2 * j + c]) * inner_signal[2 * j + c];
        inner_energy += double(inner_signal[2 * j + c]) * inner_signal[2 * j + c];
      }
      const double ratio = cross / inner_energy;
      const double e = ratio / (1.0 + ratio);
      const double end_level = std::max(k.end_weight * (1.0 - e + 1.7625 * e), e);
      const double inner_level = std::max(k.inner_weight, 1.0 - e);
      // The case is what it claims: the neighbour term sets the end band's level.
      ASSERT_GT(k.end_weight * (1.0 - e + 1.7625 * e), 1.05 * e);
      ASSERT_LT(mbc.saved.gain[k.inner][c], 0.5f);
      ASSERT_LT(mbc.saved.gain[k.end][c], 0.9f);
      EXPECT_NEAR(mbc.saved.gain[k.end][c] / mbc.saved.gain[k.inner][c], inner_level / end_level,
                  0.01 * inner_level / end_level);
    }
  }
}

}  // namespace
}  // namespace orvalis
