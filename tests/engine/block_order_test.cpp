// A block order from a settings file outside the orders the engine is built for
// (9..12) is held to the nearer end, reported once to the assertion log, and the
// engine then runs exactly as at the held order.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/aligned_memory.h"
#include "core/random.h"
#include "engine/engine.h"
#include "engine/reconfiguration.h"
#include "records/engine_settings.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr double kPi = 3.14159265358979323846;
constexpr float kRateHz = 44100.0f;

std::vector<float> stereo_tones(int frames) {
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double t = i / static_cast<double>(kRateHz);
    x[2 * static_cast<std::size_t>(i)] = static_cast<float>(9000.0 * std::sin(2.0 * kPi * 440.0 * t));
    x[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(7000.0 * std::sin(2.0 * kPi * 1250.0 * t));
  }
  return x;
}

// The engine's output for `input` at block order `order`, from a fixed random state.
std::vector<float> run_at_order(int order, const std::vector<float>& input) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  engine->settings.GlobLate = order;
  seed_random(1);
  std::vector<float> output(input.size());
  for (std::size_t c = 0; c < input.size(); ++c) {
    float x = input[c];
    engine->process_sample(&x, kRateHz, (c & 0x7FF) == 0, static_cast<int>(c & 1));
    output[c] = x;
  }
  return output;
}

class BlockOrderTest : public test::WithFftPlans {};

TEST_F(BlockOrderTest, OrderOutsideNineToTwelveRunsAsTheNearerEndAndIsReportedOnce) {
  const std::vector<float> input = stereo_tones(static_cast<int>(kRateHz));
  struct Case {
    int requested;
    int used;
  };
  for (const Case c : {Case{13, 12}, Case{14, 12}, Case{30, 12}, Case{0, 9}, Case{-1, 9}}) {
    SCOPED_TRACE("order " + std::to_string(c.requested));
    test::ScopedTempFolder folder;
    const std::vector<float> held = run_at_order(c.requested, input);
    // The run passed many periodic checks; the stray order is reported once.
    EXPECT_EQ(test::read_assertion_log(), "Orvalis: ASSERT failed: block order " + std::to_string(c.requested) +
                                              " outside 9..12, " + std::to_string(c.used) + " used\n");
    const std::vector<float> reference = run_at_order(c.used, input);
    EXPECT_EQ(held, reference);
    // Something came out: the comparison is not between two silent runs.
    double energy = 0.0;
    for (std::size_t i = held.size() / 2; i < held.size(); i += 2) energy += std::fabs(held[i]);
    EXPECT_GT(energy, 0.0);
  }
}

TEST_F(BlockOrderTest, OrdersInRangeAreUsedAsGivenWithoutAReport) {
  test::ScopedTempFolder folder;
  for (int order = kMinBlockOrder; order <= kMaxBlockOrder; ++order) {
    EngineSettings settings;
    Reconfiguration state;
    settings.GlobLate = order;
    reconfigure_settings(settings, state, kRateHz);
    EXPECT_EQ(state.active_block_order, order);
    EXPECT_EQ(state.block_length, 1 << order);
  }
  EXPECT_FALSE(test::assertion_log_exists());
}

// A stray value that is put right and later comes back is reported again.
TEST_F(BlockOrderTest, StrayOrderComingBackAfterAValidOneIsReportedAgain) {
  test::ScopedTempFolder folder;
  EngineSettings settings;
  Reconfiguration state;
  for (int order : {13, 13, 11, 13, 0, 0}) {
    settings.GlobLate = order;
    reconfigure_settings(settings, state, kRateHz);
  }
  EXPECT_EQ(test::read_assertion_log(),
            "Orvalis: ASSERT failed: block order 13 outside 9..12, 12 used\n"
            "Orvalis: ASSERT failed: block order 13 outside 9..12, 12 used\n"
            "Orvalis: ASSERT failed: block order 0 outside 9..12, 9 used\n");
  EXPECT_EQ(state.active_block_order, 9);
}

}  // namespace
}  // namespace orvalis
