// The real-time contract of the block loop: once the engine has run its first
// blocks (which may set up what is made lazily), no later block allocates, on
// the block thread, the pipeline thread or the chain's worker threads,
// whichever stages are on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/aligned_memory.h"
#include "engine/chain_meter_rows.h"
#include "engine/engine.h"
#include "fm/mpx_encoder.h"
#include "engine/processing_chain.h"
#include "records/engine_settings.h"
#include "records/level_history.h"
#include "records/tone_settings.h"
#include "support/allocation_counter.h"
#include "support/lock_counter.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr double kPi = 3.14159265358979323846;

// Every switch a settings file can turn on, multicore included, so that the
// declipper's channels run on the worker threads.
void switch_everything_on(EngineSettings& s) {
  for (std::uint8_t* sw :
       {&s.StAzimEn, &s.StImagEn, &s.StBoosEn, &s.StAzFake, &s.AgEnable, &s.PACEnab, &s.MbEnable, &s.EqOn,
        &s.PhEqOn, &s.Mb3Enab2176, &s.SiEnab, &s.SiAgc, &s.Si2Enab, &s.NoisEnab, &s.BpEnable, &s.FmPreOn,
        &s.FmHiEnab, &s.BbEnable, &s.PrEnable, &s.AbEnab, &s.DcEnable, &s.HaEnab, &s.LdBsPrEn, &s.FmEnab, &s.LoEnab,
        &s.LdEnab, &s.LdBsDc, &s.OvEnab, &s.AmAsymOn, &s.FmEncSte, &s.FmEncRds, &s.LdVarno, &s.B412On}) {
    *sw = 1;
  }
  s.deesser_limit.LdHiDees = 12000.0f;
  s.agc.AgBands = 3;
  s.agc.AgSepBOn = 1;
  s.agc.AHSepHOn = 1;
  s.bass_protection.LdBsPr2S = 1;
  s.bass_protection.LdBsShap = 50.0f;
  s.final_limiter.FiLiEnab = 1;
  s.final_limiter.FiLiPrOn = 1;
  s.final_limiter.FiLiDiff = 1;
  s.channel_delay.StAzChan = 0.5f;
  s.GlobMCor = 1;
  s.derived.multicore_allowed = 1;
  // At four times the internal rate: the output combiner detects on the
  // multiplex, and the RF spectrum meter measures it.
  s.FmOverdr = 2.0f;
  s.VwRf = 1;
}

// Loud, clipped stereo tones with a little noise: every detector, limiter and
// the declipper have work to do.
std::vector<float> clipped_programme(int frames, float rate_hz) {
  test::TestNoise noise(7);
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double t = i / static_cast<double>(rate_hz);
    const double left = 20000.0 * std::sin(2.0 * kPi * 441.0 * t) + 6000.0 * std::sin(2.0 * kPi * 7000.0 * t);
    const double right = 18000.0 * std::sin(2.0 * kPi * 97.0 * t) + 3000.0 * noise.next();
    x[2 * static_cast<std::size_t>(i)] = static_cast<float>(std::clamp(left, -16000.0, 16000.0));
    x[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(std::clamp(right, -16000.0, 16000.0));
  }
  return x;
}

class BlockLoopAllocationTest : public test::WithFftPlans {};

TEST_F(BlockLoopAllocationTest, NoBlockAfterTheFirstAllocatesWithEveryStageOn) {
  if (!test::counts_allocations()) GTEST_SKIP() << "the sanitizers own the allocation functions";
  struct Case {
    float rate_hz;
    int mode;
    int block_order;
    bool peak_singleband = false;  // the peak-style single-band compressor instead of the RMS-style AGC
    bool flat_bs412 = false;       // no pre-emphasis anywhere: the BS412 limiter without its pre-emphasis path
    bool composite_clipper = false;  // the clipper shapes the multiplex itself
    bool pipelined = false;          // the chain's groups on consecutive blocks at once
    bool display_feeds = false;      // monitor rings and every history row filled, as the web interface has it
  };
  const Case cases[] = {
      {44100.0f, Engine::kModeNormal, 12},  {192000.0f, Engine::kModeNormal, 12},
      {44100.0f, Engine::kModeMeasure, 12}, {192000.0f, Engine::kModeFurther, 12},
      {44100.0f, Engine::kModeNormal, 9},   {192000.0f, Engine::kModeNormal, 10},
      {44100.0f, Engine::kModeNormal, 11, true},
      {44100.0f, Engine::kModeNormal, 12, false, true},
      {192000.0f, Engine::kModeNormal, 12, false, false, true},
      {44100.0f, Engine::kModeNormal, 12, false, false, false, true},
      {192000.0f, Engine::kModeNormal, 12, false, false, true, true},
      {44100.0f, Engine::kModeNormal, 11, false, false, false, true, true},
      {192000.0f, Engine::kModeNormal, 12, false, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate_hz << " Hz, mode " << c.mode << ", order " << c.block_order
                                    << (c.pipelined ? ", pipelined" : "")
                                    << (c.display_feeds ? ", display feeds" : ""));
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->set_pipelined(c.pipelined);
    engine->set_display_feeds(c.display_feeds);
    switch_everything_on(engine->settings);
    if (c.peak_singleband) engine->settings.SiAgc = 0;
    engine->settings.COMPOS = c.composite_clipper ? 1 : 0;
    if (c.flat_bs412) {
      engine->settings.FmPreOn = 0;
      engine->settings.LoEnab = 0;
    }
    // Vuviviror Evazivodiv 3 replaces the older multiband compressor: on in
    // half the cases, with all nine bands, look-ahead and fast attack.
    if (c.rate_hz > 44100.0f || (c.mode == Engine::kModeNormal && c.block_order == 12)) {
      EngineSettings& s = engine->settings;
      s.Mb3Enab = 1;
      s.mb3.band_count = 9;
      s.nd.band_count = 9;
      for (BandSettings& band : s.mb3.bands) {
        band.threshold = 2000.0f;
        band.lookahead_ms = 2.0f;
        band.fast_attack_on = 1;
      }
    }
    engine->settings.GlobLate = c.block_order;
    engine->set_engine_mode(c.mode);
    const std::vector<float> input = clipped_programme(static_cast<int>(c.rate_hz * 1.5f), c.rate_hz);

    // Up to the end of the first block (plus one hop of margin) set-up may allocate.
    std::size_t next = 0;
    auto run = [&](std::size_t count) {
      for (std::size_t end = next + count; next < end && next < input.size(); ++next) {
        float x = input[next];
        engine->process_sample(&x, c.rate_hz, (next & 0x7FF) == 0, static_cast<int>(next & 1));
      }
    };
    const std::size_t block_samples = 2u * (std::size_t{1} << c.block_order) *
                                      static_cast<std::size_t>(c.rate_hz >= 126000.0f ? 4 : 1);
    run(2 * block_samples);
    ASSERT_EQ(engine->pipeline_active(), c.pipelined);
    ASSERT_TRUE(engine->chain().snapshot().declipper);
    ASSERT_TRUE(engine->chain().snapshot().multicore);
    ASSERT_TRUE(engine->chain().snapshot().lookahead_limiter);
    ASSERT_TRUE(engine->chain().snapshot().bs412);
    if (c.mode == Engine::kModeNormal) {
      ASSERT_EQ(engine->chain().snapshot().bs412_preemphasis, !c.flat_bs412);
    }
    ASSERT_EQ(engine->chain().snapshot().hard_limit, c.mode != Engine::kModeMeasure);
    // From order 11 on the reference copy exists, and with it the clipper's
    // short-window pre-pass runs in every block.
    if (c.block_order >= 11) {
      ASSERT_TRUE(engine->chain().snapshot().reference);
    }
    const int hop_samples = engine->derived.hop * 2 * engine->derived.decimation_factor;
    ASSERT_GT(hop_samples, 0);
    // At four times the internal rate the multiplex runs with its RDS clock.
    ASSERT_TRUE(engine->derived.composite_output_on);
    ASSERT_EQ(engine->mpx_encoder().rds_on, c.rate_hz >= 176400.0f ? 1 : 0);
    ASSERT_EQ(engine->derived.composite_overdrive, c.rate_hz >= 176400.0f ? 1 : 0);
    ASSERT_EQ(engine->chain().snapshot().composite_clipper, c.composite_clipper);

    const std::size_t measured = input.size() - next;
    test::AllocationScope scope;
    run(measured);
    const std::int64_t allocations = scope.count();
    EXPECT_EQ(allocations, 0) << "about " << allocations * hop_samples / static_cast<std::int64_t>(measured)
                              << " allocations per block";
    if (c.display_feeds) {
      EXPECT_GT(engine->history(ChainMeterRows::kDeclipperPeakRow)->write_position, 10) << "the histories were written";
    }
  }
}

// With the display feeds on (as while the web interface serves) the blocks also
// fill the monitor rings and every display history from the stages' meters;
// that work allocates nothing and takes no lock. One core, so that no worker
// hand-over takes a lock of its own.
TEST_F(BlockLoopAllocationTest, DisplayFeedsAllocateNothingAndTakeNoLock) {
  if (!test::counts_allocations() || !test::counts_locks()) {
    GTEST_SKIP() << "the sanitizers own the allocation and lock functions";
  }
  constexpr float kRate = 44100.0f;
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  switch_everything_on(engine->settings);
  EngineSettings& s = engine->settings;
  s.GlobMCor = 0;
  s.derived.multicore_allowed = 0;
  s.Mb3Enab = 1;
  s.mb3.band_count = 9;
  s.GlobLate = 11;
  engine->set_engine_mode(Engine::kModeNormal);
  engine->set_display_feeds(true);
  const std::vector<float> input = clipped_programme(static_cast<int>(kRate * 1.5f), kRate);
  std::size_t next = 0;
  auto run = [&](std::size_t count) {
    for (std::size_t end = next + count; next < end && next < input.size(); ++next) {
      float x = input[next];
      engine->process_sample(&x, kRate, (next & 0x7FF) == 0, static_cast<int>(next & 1));
    }
  };
  run(4 * 2048 * 2);
  ASSERT_FALSE(engine->chain().snapshot().multicore);
  const std::int32_t entries_before = engine->history(101)->write_position;

  test::AllocationScope allocations;
  test::LockScope locks;
  run(input.size() - next);
  // Both counts are read before a failure report can lock or allocate.
  const std::int64_t allocation_count = allocations.count();
  const std::int64_t lock_count = locks.count();
  EXPECT_EQ(allocation_count, 0);
  EXPECT_EQ(lock_count, 0);
  EXPECT_GT(engine->history(101)->write_position, entries_before + 10) << "the histories were written";
  EXPECT_NE(engine->history(101)->entries[entries_before].a, -1.0f) << "the stages' rows were taken";
}

// A stray block order found at a periodic check is reported from the block
// thread; the report allocates nothing either.
TEST_F(BlockLoopAllocationTest, StrayBlockOrderReportedBetweenBlocksAllocatesNothing) {
  if (!test::counts_allocations()) GTEST_SKIP() << "the sanitizers own the allocation functions";
  test::ScopedTempFolder folder;
  constexpr float kRateHz = 44100.0f;
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  const std::vector<float> input = clipped_programme(static_cast<int>(kRateHz), kRateHz);
  const std::size_t half = input.size() / 2;
  for (std::size_t c = 0; c < input.size(); ++c) {
    if (c == half) {
      // Held to 12, the order in use: the geometry stays, only the report is new.
      engine->settings.GlobLate = 13;
    }
    std::int64_t allocations = 0;
    {
      test::AllocationScope scope;
      float x = input[c];
      engine->process_sample(&x, kRateHz, (c & 0x7FF) == 0, static_cast<int>(c & 1));
      allocations = scope.count();
    }
    if (c >= half) {
      ASSERT_EQ(allocations, 0) << "sample " << c;
    }
  }
  EXPECT_EQ(test::read_assertion_log(), "Orvalis: ASSERT failed: block order 13 outside 9..12, 12 used\n");
}

// The main output path's test tone and test-signal copy (in its extra mode),
// switched on, changed and off while the engine runs, at the audio rate and on
// the multiplex at four times the rate: no block allocates or takes a lock.
TEST_F(BlockLoopAllocationTest, TestTonesAndTheSpectralCopyAllocateNothing) {
  if (!test::counts_allocations() || !test::counts_locks()) {
    GTEST_SKIP() << "the sanitizers own the allocation and lock functions";
  }
  for (float rate : {44100.0f, 192000.0f}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    EngineSettings& s = engine->settings;
    // One core: the lock count takes every thread's locks, and a worker that
    // slept through a busy moment is woken with its event's lock; the tones
    // run on the block thread either way.
    s.GlobMCor = 0;
    s.derived.multicore_allowed = 0;
    if (rate > 44100.0f) {
      s.FmEnab = 1;
      s.FmEncSte = 1;
    }
    s.derived.output_path_mode = 1;
    ToneSettings& tones = s.derived.test_tones;
    tones.signal_on = 1;
    const std::vector<float> input = clipped_programme(static_cast<int>(rate * 1.5f), rate);
    const std::size_t quarter = input.size() / 4;
    std::size_t next = 0;
    auto run = [&](std::size_t count) {
      for (std::size_t end = next + count; next < end && next < input.size(); ++next) {
        float x = input[next];
        engine->process_sample(&x, rate, (next & 0x7FF) == 0, static_cast<int>(next & 1));
      }
    };
    run(quarter);
    test::AllocationScope allocations;
    test::LockScope locks;
    tones.tone_select = 9;
    tones.tone_mode = 3;
    run(quarter);
    tones.tone_select = 16;
    run(quarter);
    tones.tone_mode = 0;
    tones.signal_on = 0;
    run(quarter);
    const std::int64_t allocation_count = allocations.count();
    const std::int64_t lock_count = locks.count();
    EXPECT_EQ(allocation_count, 0);
    EXPECT_EQ(lock_count, 0);
  }
}

}  // namespace
}  // namespace orvalis
