// The chain's reference copy and the short-window pre-pass that limits the block
// against it: when the copy is made, the gain it is made with, and that the
// pre-pass belongs to the reference switch, not to the Dorededi Zededod.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <vector>

#include "core/aligned_memory.h"
#include "core/random.h"
#include "engine/engine.h"
#include "engine/processing_chain.h"
#include "records/engine_settings.h"
#include "support/engine_run.h"
#include "support/engine_signals.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kRateHz = 44100.0f;

class ReferenceCopyTest : public test::WithFftPlans {};

// A mid tone over a bass tone, quiet enough for the AGC to raise it.
std::vector<float> programme(int frames) {
  return test::faded_tones({{700.0, 3000.0}, {90.0, 2000.0}}, frames, kRateHz);
}

// While the AGC runs, the phase equaliser works on the AGC's input, which goes
// on only into the reference copy: the equaliser can be heard only through the
// short-window pre-pass. So the pre-pass ran exactly when switching the
// equaliser changes the output. It runs with the reference switch (order 11 or
// more and a two- or three-band AGC here), whatever the Dorededi Zededod's
// switch says.
TEST_F(ReferenceCopyTest, PrePassFollowsTheReferenceSwitchWithTheClipStageOnOrOff) {
  struct Case {
    const char* name;
    int order;
    int agc_bands;
    bool clip_stage;
    bool pre_pass;
  };
  const Case cases[] = {
      {"two bands, order 12, clip stage off", 12, 2, false, true},
      {"three bands, order 11, clip stage off", 11, 3, false, true},
      {"one band, order 12, clip stage off", 12, 1, false, false},
      {"two bands, order 10, clip stage off", 10, 2, false, false},
      {"two bands, order 12, clip stage on", 12, 2, true, true},
      {"one band, order 12, clip stage on", 12, 1, true, false},
  };
  const std::vector<float> input = programme(static_cast<int>(kRateHz));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run_with = [&](bool equaliser) {
      AlignedObject<Engine> engine = make_aligned_object<Engine>();
      // Both runs from one state of the noise floor's generator; the engine's
      // construction seeds it with the run's seed, so this seed comes after it.
      seed_random(1);
      EngineSettings& s = engine->settings;
      s.GlobLate = c.order;
      s.AgEnable = 1;
      s.agc.AgBands = c.agc_bands;
      s.LdEnab = c.clip_stage ? 1 : 0;
      s.PhEqOn = equaliser ? 1 : 0;
      CurveBlock& curve = s.PhEqPeq;
      for (int p = 0; p < CurveBlock::kMaxPoints; ++p) curve.points[p] = 2.0f * std::sin(p / 30.0f);
      ++curve.revision;
      std::vector<float> output = test::run_engine(*engine, input, kRateHz);
      const ChainSnapshot& snap = engine->chain().snapshot();
      EXPECT_EQ(snap.clipper, c.clip_stage);
      EXPECT_EQ(snap.reference, c.pre_pass);
      EXPECT_EQ(engine->chain().reference_copy_gain() > 0.0f, c.pre_pass);
      return output;
    };
    const std::vector<float> plain = run_with(false);
    const std::vector<float> equalised = run_with(true);
    if (c.pre_pass) {
      EXPECT_NE(plain, equalised);
    } else {
      EXPECT_EQ(plain, equalised);
    }
  }
}

// The reference copy carries the signal at the level the later stages are
// expected to bring it to: 1.125 times the product of the AGC's gains and the
// make-up gains of every later stage that runs. Each case sets one term away
// from 1 and compares with a run that makes the copy without it (the bass
// boost at strength 0 switches the copy on and adds a factor of 1).
TEST_F(ReferenceCopyTest, CopyGainIsTheProductOfTheLaterStagesGains) {
  using Read = std::function<double(const Engine&)>;
  struct Case {
    const char* name;
    std::function<void(EngineSettings&)> set;
    // The factor of the term under test, and of the other terms the settings
    // bring in (none when empty), read from the engine after the run where
    // they depend on the signal.
    Read term;
    Read others;
  };
  const Read agc_gain = [](const Engine& e) {
    const AgcStage& agc = e.chain().agc();
    return static_cast<double>(std::max(agc.max_band_gain[0], agc.max_band_gain[1]));
  };
  // A target well below the programme's level.
  constexpr float kLowAgcTarget = 8000.0f;
  const auto constant = [](double value) { return Read([value](const Engine&) { return value; }); };
  const Case cases[] = {
      {"AGC gain",
       [](EngineSettings& s) {
         s.AgEnable = 1;
         s.agc.AgTarget = kLowAgcTarget;
       },
       agc_gain, {}},
      {"bass and highs pre-stage",
       [](EngineSettings& s) {
         s.AgEnable = 1;
         s.agc.AgTarget = kLowAgcTarget;
         s.agc.AgSepBOn = 1;
         s.agc.AHSepHOn = 1;
       },
       [](const Engine& e) {
         const AgcStage& agc = e.chain().agc();
         const double bass = std::max(agc.max_bass_gain[0], agc.max_bass_gain[1]);
         const double highs = std::max(agc.max_highs_gain[0], agc.max_highs_gain[1]);
         return std::max(bass, highs);
       },
       agc_gain},
      {"bass boost strength", [](EngineSettings& s) { s.bass_boost.BbStren = 0.5f; },
       constant(1.0 + 0.799114883 * 0.5), {}},
      {"older multiband compressor's equaliser positions",
       [](EngineSettings& s) {
         s.MbEnable = 1;
         s.multiband_compressor.MbEnEq = 1;
         s.multiband_compressor.MbEquB[4] = 1.6f;
         s.multiband_compressor.MbEquB[7] = 1.3f;
       },
       constant(1.6), {}},
      {"graphic equaliser at +6 dB",
       [](EngineSettings& s) {
         s.EqOn = 1;
         for (float& point : s.EqPeq.points) point = 6.0f;
         ++s.EqPeq.revision;
       },
       constant(std::pow(10.0, 6.0 / 20.0)), {}},
      {"Vuviviror Evazivodiv 3 drive, level and loudest band in use",
       [](EngineSettings& s) {
         s.Mb3Enab = 1;
         s.mb3.drive = 1.5f;
         s.mb3.output_level = 0.8f;
         s.mb3.band_count = 3;
         s.mb3.bands[1].drive = 2.0f;
         s.mb3.bands[1].output_level = 1.5f;
         s.mb3.bands[4].drive = 10.0f;  // beyond the band count: not counted
       },
       constant(1.5 * 0.8 * (2.0 * 1.5)), {}},
      {"post-AGC compressor drive and level",
       [](EngineSettings& s) {
         s.AgEnable = 1;
         s.agc.AgTarget = kLowAgcTarget;
         s.PACEnab = 1;
         s.post_agc_band.drive = 1.5f;
         s.post_agc_band.output_level = 0.9f;
       },
       constant(1.5 * 0.9), agc_gain},
      {"single-band compressor 2 drive and level",
       [](EngineSettings& s) {
         s.Si2Enab = 1;
         s.singleband2_band.drive = 1.4f;
         s.singleband2_band.output_level = 1.2f;
       },
       constant(1.4 * 1.2), {}},
      {"BS412 input amplification",
       [](EngineSettings& s) {
         s.B412On = 1;
         s.bs412.B412Amp = 1.7f;
       },
       constant(1.7), {}},
      {"single-band maximum volume",
       [](EngineSettings& s) {
         s.SiEnab = 1;
         s.singleband_peak.SiMaxVol = 1.3f;
       },
       constant(1.3), {}},
      {"BS412 amplification instead of the single-band maximum volume",
       [](EngineSettings& s) {
         s.B412On = 1;
         s.bs412.B412Amp = 1.7f;
         s.SiEnab = 1;
         s.singleband_peak.SiMaxVol = 1.3f;
       },
       constant(1.7), {}},
      {"bass protection's deep-bass drive",
       [](EngineSettings& s) {
         s.LdEnab = 1;
         s.LdBsPrEn = 1;
         s.bass_protection.LdBsShap = 50.0f;
       },
       [](const Engine& e) { return static_cast<double>(e.chain().bass_protection().drive_factor()); }, {}},
  };
  // Loud, so that the AGC turns its gain down (and its pre-stage the bass up).
  const std::vector<float> input = test::faded_tones({{700.0, 16000.0}, {90.0, 12000.0}}, 20000, kRateHz);
  // Runs the engine with the bass boost at strength 0 (the copy on, a factor of
  // 1) and `set`; returns the copy's gain and the case's factors.
  struct Run {
    double gain;
    double term;
    double others;
  };
  auto run = [&](const std::function<void(EngineSettings&)>& set, const Read& term, const Read& others) {
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    EngineSettings& s = engine->settings;
    s.BbEnable = 1;
    s.bass_boost.BbStren = 0.0f;
    set(s);
    test::run_engine(*engine, input, kRateHz);
    EXPECT_TRUE(engine->chain().snapshot().reference);
    return Run{engine->chain().reference_copy_gain(), term ? term(*engine) : 1.0, others ? others(*engine) : 1.0};
  };
  const double base = run([](EngineSettings&) {}, {}, {}).gain;
  EXPECT_FLOAT_EQ(base, 1.125);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Run r = run(c.set, c.term, c.others);
    // Every case moves its term far enough from 1 to be seen.
    ASSERT_GT(std::fabs(r.term - 1.0), 0.02) << r.term;
    const double expected = r.term * r.others;
    EXPECT_NEAR(r.gain / base, expected, 1e-5 * expected);
  }
}

// With its equaliser on, the older multiband compressor brings the copy's gain
// up by the largest equaliser position of its ten bands, whichever band holds
// it: each row puts a distinct largest position in one band over rising,
// smaller positions in the others (slot 0, which belongs to no band, holds
// more than any of them and is not counted).
TEST_F(ReferenceCopyTest, CopyGainFollowsTheLargestEqualiserPositionWhicheverBandHoldsIt) {
  const std::vector<float> input = test::faded_tones({{700.0, 16000.0}, {90.0, 12000.0}}, 4096, kRateHz);
  // The copy's gain with the bass boost at strength 0 (the copy on, a factor
  // of 1) and the compressor's equaliser positions from `positions` (none:
  // the equaliser off).
  using Positions = float[MultibandCompressorSettings::kSlots];
  auto copy_gain = [&](const Positions* positions) {
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    EngineSettings& s = engine->settings;
    s.BbEnable = 1;
    s.bass_boost.BbStren = 0.0f;
    s.MbEnable = 1;
    if (positions != nullptr) {
      s.multiband_compressor.MbEnEq = 1;
      std::copy(std::begin(*positions), std::end(*positions), std::begin(s.multiband_compressor.MbEquB));
    }
    test::run_engine(*engine, input, kRateHz);
    EXPECT_TRUE(engine->chain().snapshot().reference);
    return static_cast<double>(engine->chain().reference_copy_gain());
  };
  const double base = copy_gain(nullptr);
  EXPECT_FLOAT_EQ(base, 1.125);
  for (int band = 1; band <= 10; ++band) {
    SCOPED_TRACE(testing::Message() << "largest position in band " << band);
    Positions positions;
    positions[0] = 5.0f;
    for (int b = 1; b <= 10; ++b) positions[b] = 1.0f + 0.03f * static_cast<float>(b);
    const float largest = 1.5f + 0.05f * static_cast<float>(band);
    positions[band] = largest;
    EXPECT_NEAR(copy_gain(&positions) / base, largest, 1e-5 * largest);
  }
}

}  // namespace
}  // namespace orvalis
