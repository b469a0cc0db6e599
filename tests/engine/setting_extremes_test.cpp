// Settings files store floats unclamped, so any float the registry binds to the
// engine may arrive far outside its slider range. Each bound float entry in turn
// is set through the text path a settings file takes, to values far beyond both
// ends of its slider and to +/-1e30, and copied to an engine with every stage on;
// the engine must keep running and give a finite, sounding output of full length.
//
// Cases are shards of the entry list so that ctest can run them side by side;
// each run is short (a few blocks of the smallest block order, one core). The
// suite is named so that a filter can leave it out of slow (sanitizer) runs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "core/aligned_memory.h"
#include "core/random.h"
#include "engine/engine.h"
#include "params/entry_cast.h"
#include "params/float_parameter.h"
#include "params/parameter_registry.h"
#include "records/engine_settings.h"
#include "support/engine_run.h"
#include "support/stage_switches.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr int kShards = 8;

// How an engine is set up before the registry copies the one extreme value in.
struct Road {
  const char* name;
  float rate_hz;
  double seconds;
  void (*apply)(EngineSettings&);
};

// Every stage of the chain on, the final limiter included; the smallest block
// order, half the overlap and one core keep the runs short.
void every_stage(EngineSettings& s) {
  for (const test::StageSwitch& sw : test::kStageSwitches) s.*sw.field = 1;
  s.final_limiter.FiLiEnab = 1;
  s.final_limiter.FiLiPrOn = 1;
  s.GlobLate = 9;
  s.GlobQual = 0.5f;
  s.GlobMCor = 0;
}

// The FM transmitter on top: stereo multiplex, RDS, both SCA subcarriers and
// the composite clipper, at a rate that carries the whole multiplex.
void every_stage_and_multiplex(EngineSettings& s) {
  every_stage(s);
  s.FmEncSte = 1;
  s.FmEncRds = 1;
  s.COMPOS = 1;
  s.mpx.COMPMpOn = 1;
  s.derived.sca1_enabled = 1;
  s.derived.sca2_enabled = 1;
}

constexpr Road kChainRoad{"every stage", 44100.0f, 0.06, every_stage};
constexpr Road kMultiplexRoad{"every stage and the FM multiplex", 192000.0f, 0.06, every_stage_and_multiplex};

// The sections whose values reach the multiplex and its limiters; at 192 kHz a
// run costs four times as much, so only these take the multiplex road.
bool reaches_multiplex(const std::string& section) {
  for (const char* name : {"FM Transmitter", "FM Hiss", "BS412", "Final Limiter", "AM Transmitter"}) {
    if (section == name) return true;
  }
  return false;
}

// A float entry that the registry copies into an engine value.
struct BoundFloat {
  int index;  // position in the registry
  int number;
  std::string key;
  std::string section;
  std::string name;
  float slider_min;
  float slider_max;
};

std::vector<BoundFloat> bound_floats(ParameterRegistry& registry) {
  std::vector<BoundFloat> found;
  const std::vector<KeptVisit>& visits = registry.kept_walk().visits;
  for (int at = 0; at < registry.size() && at < static_cast<int>(visits.size()); ++at) {
    const KeptVisit& visit = visits[static_cast<std::size_t>(at)];
    FloatParameter* entry = entry_cast<FloatParameter>(&registry.entry(at));
    if (entry == nullptr || entry->number() != visit.visit().number()) continue;
    if (!visit.row->initial.binding.is_bound() || !entry->persisted) continue;
    found.push_back(BoundFloat{at, entry->number(), std::string(entry->key()), std::string(entry->section()),
                               entry->settings_name(0), entry->scale().min, entry->scale().slider_max});
  }
  return found;
}

// The values a settings file may carry for an entry, as text.
std::vector<std::string> extreme_texts(const BoundFloat& entry) {
  std::vector<std::string> texts;
  for (double value : {static_cast<double>(entry.slider_min) - 1e9, static_cast<double>(entry.slider_max) + 1e9,
                       1e30, -1e30}) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    texts.emplace_back(text);
  }
  return texts;
}

// Interleaved stereo programme at a moderate level: different tones on the two
// channels and a little noise, faded in.
std::vector<float> programme(int frames, float rate_hz) {
  test::TestNoise noise(7);
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  const int fade = static_cast<int>(0.01f * rate_hz);
  for (int i = 0; i < frames; ++i) {
    const double t = i / static_cast<double>(rate_hz);
    const double g = i < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * i / fade) : 1.0;
    const double left = 6000.0 * std::sin(2.0 * std::numbers::pi * 330.0 * t) +
                        2500.0 * std::sin(2.0 * std::numbers::pi * 2700.0 * t) + 1500.0 * noise.next();
    const double right = 5000.0 * std::sin(2.0 * std::numbers::pi * 185.0 * t) +
                         3000.0 * std::sin(2.0 * std::numbers::pi * 4100.0 * t) + 1500.0 * noise.next();
    x[2 * static_cast<std::size_t>(i)] = static_cast<float>(g * left);
    x[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(g * right);
  }
  return x;
}

// Root mean square of interleaved samples [from, to).
double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// Well below anything the chain makes of the programme at any setting that
// still passes sound (about -90 dB against full scale), well above the dither
// the engine adds to silence.
constexpr double kSoundingRms = 1.0;

class SettingExtremes : public test::WithFftPlans, public ::testing::WithParamInterface<int> {
 protected:
  // Runs the programme through a new engine set up for `road`, with `text`
  // copied in for `entry` as a settings file would. Returns what is wrong with
  // the output; empty when nothing is.
  static std::string run_one(ParameterRegistry& registry, const Road& road, const BoundFloat& entry,
                             const std::string& text, const std::vector<float>& input) {
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    seed_random(1);
    road.apply(engine->settings);
    FloatParameter& target = *entry_cast<FloatParameter>(&registry.entry(entry.index));
    const float kept = target.value();
    target.set_from_text(0, text);
    registry.sync_to_engine(engine->settings);
    target.set_value(kept);
    engine->apply_settings();
    if (registry.derived_level_pending) {
      registry.derived_level_pending = false;
      engine->update_derived_level();
    }
    const std::vector<float> output = test::run_engine(*engine, input, road.rate_hz);

    if (output.size() != input.size()) return "output of " + std::to_string(output.size()) + " samples";
    const auto delay = static_cast<std::size_t>(engine->output_delay());
    if (delay + input.size() / 4 >= input.size()) return "a delay of " + std::to_string(delay) + " samples";
    for (std::size_t i = 0; i < output.size(); ++i) {
      if (!std::isfinite(output[i])) return "output sample " + std::to_string(i) + " is " + std::to_string(output[i]);
    }
    // Sound all through: after the delay, and still in the last quarter.
    const double whole = rms(output, delay, output.size());
    const double last = rms(output, output.size() - output.size() / 4, output.size());
    if (whole <= kSoundingRms || last <= kSoundingRms) {
      return "silent: rms " + std::to_string(whole) + " after the delay, " + std::to_string(last) + " at the end";
    }
    return {};
  }

  // A value outside the range does no worse than the nearest end of the range:
  // where that end itself silences (a volume at 0), so may the value beyond it.
  static std::string fault_beyond_range(ParameterRegistry& registry, const Road& road, const BoundFloat& entry,
                                        const std::string& text, const std::vector<float>& input) {
    std::string fault = run_one(registry, road, entry, text, input);
    if (fault.rfind("silent", 0) != 0) return fault;
    const double value = std::strtod(text.c_str(), nullptr);
    char end[64];
    std::snprintf(end, sizeof end, "%.9g", value < entry.slider_min ? entry.slider_min : entry.slider_max);
    if (run_one(registry, road, entry, end, input).rfind("silent", 0) == 0) return {};
    return fault;
  }

  // Every value of every entry of one shard; each fault is reported with the
  // entry and value that caused it.
  static void sweep_shard(const Road& road, int shard, int shards, bool (*selected)(const std::string& section)) {
    AlignedObject<Engine> baseline = make_aligned_object<Engine>();
    road.apply(baseline->settings);
    ParameterRegistry registry(baseline->settings);
    const std::vector<BoundFloat> entries = bound_floats(registry);
    ASSERT_GT(entries.size(), 100u) << "the registry binds far more float entries";
    const std::vector<float> input = programme(static_cast<int>(road.seconds * road.rate_hz), road.rate_hz);
    for (std::size_t i = static_cast<std::size_t>(shard); i < entries.size(); i += static_cast<std::size_t>(shards)) {
      const BoundFloat& entry = entries[i];
      if (selected != nullptr && !selected(entry.section)) continue;
      for (const std::string& text : extreme_texts(entry)) {
        const std::string fault = fault_beyond_range(registry, road, entry, text, input);
        EXPECT_EQ(fault, "") << "#" << entry.number << " " << entry.key << " (" << entry.section << ":" << entry.name << ") = " << text
                             << ", " << road.name;
      }
    }
  }
};

TEST_P(SettingExtremes, EveryStageStaysFiniteAndSounding) { sweep_shard(kChainRoad, GetParam(), kShards, nullptr); }

TEST_P(SettingExtremes, FmMultiplexStaysFiniteAndSounding) {
  sweep_shard(kMultiplexRoad, GetParam(), kShards, reaches_multiplex);
}

INSTANTIATE_TEST_SUITE_P(Shards, SettingExtremes, ::testing::Range(0, kShards));

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
