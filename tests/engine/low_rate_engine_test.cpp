// The whole chain at the lowest rates the program accepts: below twice a
// stage's band edge (the clipper's gap passes split at 3.8 kHz, weigh the bass
// below 200 Hz against the mids from 350 Hz) that edge lies past the Nyquist
// frequency, and every loop over the band must stop at the block's last bin.
// Short runs, so that the sanitizers see every stage's reads at these rates.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "records/engine_settings.h"
#include "support/engine_run.h"
#include "support/stage_switches.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Loud interleaved stereo at fixed fractions of the rate, so that every rate
// has a deep bass, mids and highs up to near its Nyquist frequency (the bass
// below 200 Hz and the mids between 350 Hz and 3.8 kHz at the highest rate
// here), with noise on top.
std::vector<float> low_rate_programme(int frames) {
  test::TestNoise noise(77u);
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double w = 2.0 * std::numbers::pi * i;
    const double left = 15000.0 * std::sin(w * 0.006) + 9000.0 * std::sin(w * 0.06) +
                        6000.0 * std::sin(w * 0.3) + 3000.0 * std::sin(w * 0.45) + 2000.0 * noise.next();
    const double right = 14000.0 * std::sin(w * 0.008 + 0.5) + 8000.0 * std::sin(w * 0.11) +
                         5000.0 * std::sin(w * 0.37) + 2000.0 * noise.next();
    x[2 * static_cast<std::size_t>(i)] = static_cast<float>(left);
    x[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(right);
  }
  return x;
}

// The FM transmitter on top of every stage: stereo multiplex, RDS, both SCA
// subcarriers, the composite clipper with its multipath clipper (each made
// only where the rate carries it; below, the engine leaves it out).
void every_stage_and_multiplex(EngineSettings& s) {
  test::switch_every_stage_on(s);
  s.FmEncSte = 1;
  s.FmEncRds = 1;
  s.COMPOS = 1;
  s.mpx.COMPMpOn = 1;
  s.derived.sca1_enabled = 1;
  s.derived.sca2_enabled = 1;
}

class LowRateEngineTest : public test::WithFftPlans {};

// Every stage on (the pre-emphasis with them, so the clipper runs both of its
// gap passes), with and without the multiplex, at the lowest rate the program
// accepts and at rates below 8 kHz, on the default blocks and on short ones:
// the output is finite, within full scale, as long as the input and sounding.
TEST_F(LowRateEngineTest, EveryStageKeepsTheOutputFiniteBelowTwiceTheGapBandTop) {
  struct Setup {
    const char* name;
    void (*apply)(EngineSettings&);
  };
  const Setup setups[] = {{"every stage", test::switch_every_stage_on},
                          {"every stage and the FM multiplex", every_stage_and_multiplex}};
  for (const int order : {12, 10}) {
    for (const float rate_hz : {200.0f, 1000.0f, 4000.0f, 7500.0f, 7999.0f}) {
      for (const Setup& setup : setups) {
        SCOPED_TRACE(testing::Message() << setup.name << ", block order " << order << ", " << rate_hz << " Hz");
        AlignedObject<Engine> engine = make_aligned_object<Engine>();
        setup.apply(engine->settings);
        engine->settings.GlobLate = order;
        // Past the delay of two blocks and the look-ahead, into a fourth block.
        const int frames = 4 << order;
        const std::vector<float> input = low_rate_programme(frames);
        const std::vector<float> output = test::run_engine(*engine, input, rate_hz);
        ASSERT_EQ(output.size(), input.size());
        ASSERT_LT(static_cast<std::size_t>(engine->output_delay()), output.size());
        float peak = 0.0f;
        for (std::size_t k = 0; k < output.size(); ++k) {
          ASSERT_TRUE(std::isfinite(output[k])) << k;
          ASSERT_LE(std::fabs(output[k]), 32768.0f) << k;
          peak = std::max(peak, std::fabs(output[k]));
        }
        // The programme comes through: far louder than any floor the chain adds.
        EXPECT_GT(peak, 1000.0f);
      }
    }
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
