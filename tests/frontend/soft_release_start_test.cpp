// Soft release start (the band compressors' release hold time) below 0, the
// low end of its slider, gives the very output of 0 in each stage that runs
// the band code: Singleband Compressor 2, every band of Vuviviror Evazivodiv 3
// and the Post Agc Compressor on top of a built-in preset. The programme runs
// long enough for a hold to run out: below 0 the hold's step turned negative,
// and after a short start the band stayed silent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "core/random.h"
#include "engine/engine.h"
#include "frontend/preset_application.h"
#include "frontend/preset_lookup.h"
#include "params/parameter_registry.h"
#include "presets/preset_catalogue.h"
#include "support/engine_run.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kRateHz = 44100.0f;
constexpr double kSeconds = 2.5;

// Bass, a chord and noise at a compressing level, in bursts a second apart:
// each burst's release runs through its hold.
std::vector<float> programme() {
  const int frames = static_cast<int>(kRateHz * kSeconds);
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  test::TestNoise noise(7);
  for (int i = 0; i < frames; ++i) {
    const double w = 2.0 * std::numbers::pi * i / static_cast<double>(kRateHz);
    const double level = (i / static_cast<int>(kRateHz / 2)) % 2 == 0 ? 3.0 : 0.5;
    const double bass = 5000.0 * std::sin(w * 70.0);
    x[2 * static_cast<std::size_t>(i)] =
        static_cast<float>(level * (bass + 3000.0 * std::sin(w * 440.0) + 1500.0 * std::sin(w * 3100.0)) +
                           600.0 * noise.next());
    x[2 * static_cast<std::size_t>(i) + 1] =
        static_cast<float>(level * (bass + 2600.0 * std::sin(w * 659.0) + 1500.0 * std::sin(w * 4700.0)) +
                           600.0 * noise.next());
  }
  return x;
}

struct Setting {
  int number;
  const char* text;
};

struct SoftReleaseRow {
  const char* name;
  const char* preset;  // applied first, or nullptr for the defaults
  std::vector<Setting> partners;
  int number;
};

std::vector<float> run_row(const SoftReleaseRow& row, const char* value, const std::vector<float>& input) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  seed_random(1);
  ParameterRegistry registry(engine->settings);
  if (row.preset != nullptr) {
    PresetCatalogue catalogue;
    catalogue.build(false);
    const PresetLookup found = resolve_preset_argument("-p", row.preset, catalogue.categories(), stderr);
    EXPECT_GE(found.category_index, 0) << row.preset;
    apply_builtin_preset(catalogue, registry, *engine, found.category_index, found.entry_index);
    registry.sync_from_engine(engine->settings);
  }
  for (const Setting& setting : row.partners) {
    Parameter* entry = registry.find_parameter(setting.number);
    EXPECT_NE(entry, nullptr) << setting.number;
    if (entry != nullptr) entry->set_from_text(0, setting.text);
  }
  Parameter* entry = registry.find_parameter(row.number);
  EXPECT_NE(entry, nullptr) << row.number;
  if (entry != nullptr) entry->set_from_text(0, value);
  registry.sync_to_engine(engine->settings);
  engine->apply_settings();
  if (registry.derived_level_pending) {
    registry.derived_level_pending = false;
  }
  engine->update_derived_level();
  return test::run_engine(*engine, input, kRateHz);
}

long first_difference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return static_cast<long>(i);
  }
  return -1;
}

class SoftReleaseStart : public test::WithFftPlans {};

TEST_F(SoftReleaseStart, BelowZeroGivesTheBytesOfZeroInEveryBandCompressor) {
  const SoftReleaseRow rows[] = {
      {"Singleband Compressor 2", nullptr, {{549, "1"}}, 824},
      {"Vuviviror Evazivodiv 3 band 1", nullptr, {{828, "1"}, {829, "9"}, {830, "10"}}, 933},
      {"Vuviviror Evazivodiv 3 band 5", nullptr, {{828, "1"}, {829, "9"}, {830, "10"}}, 937},
      {"Vuviviror Evazivodiv 3 band 7", nullptr, {{828, "1"}, {829, "9"}, {830, "10"}}, 939},
      {"Post Agc Compressor on 75/extreme", "75/extreme", {{1260, "1"}}, 1533},
  };
  const std::vector<float> input = programme();
  for (const SoftReleaseRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<float> at_zero = run_row(row, "0", input);
    ASSERT_EQ(at_zero.size(), input.size());
    // The end differs from a value just inside it, so that the row tells.
    EXPECT_NE(first_difference(run_row(row, "50", input), at_zero), -1) << "50 ms sounds as 0";
    for (const char* value : {"-1", "-0.001", "-1000", "-1000000"}) {
      EXPECT_EQ(first_difference(run_row(row, value, input), at_zero), -1)
          << "at " << value << " the output differs from 0's";
    }
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
