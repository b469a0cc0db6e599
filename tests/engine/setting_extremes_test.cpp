// Settings files store floats unclamped, so any float the registry binds to the
// engine may arrive far outside its slider range. Each bound float entry (in
// groups of a few entries of one section, a failing group run again entry by
// entry) is set through the text path a settings file takes, to values far beyond both
// ends of its slider, to +/-1e30, +/-1e38 and the largest finite float of both
// signs, and to the two smallest positive floats; the engine must keep running
// and give a finite, sounding output of full length. Each value runs twice:
// with every stage on, and with only the stages of the entry's own section on
// (a stage that never runs beside the others, such as the older multiband
// compressor, is reached only so; and a stage alone shows its own faults rather
// than what the stages after it make of them).
//
// Cases are shards of the entry list so that ctest can run them side by side;
// each run is short (a few blocks of the smallest block order, one core). The
// suite is named so that a filter can leave it out of slow (sanitizer) runs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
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

using StageSetup = void (*)(EngineSettings&);

// How an engine is set up before the registry copies the one extreme value in.
struct Road {
  const char* name;
  float rate_hz;
  double seconds;
  StageSetup apply;
};

// The smallest block order, half the overlap and one core keep the runs short.
void short_blocks(EngineSettings& s) {
  s.GlobLate = 9;
  s.GlobQual = 0.5f;
  s.GlobMCor = 0;
}

// Every stage of the chain on, the final limiter included.
void every_stage(EngineSettings& s) {
  for (const test::StageSwitch& sw : test::kStageSwitches) s.*sw.field = 1;
  s.final_limiter.FiLiEnab = 1;
  s.final_limiter.FiLiPrOn = 1;
  short_blocks(s);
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
// Every stage off: the section's own stages are switched on for each entry.
constexpr Road kOwnStagesRoad{"the entry's own stages alone", 44100.0f, 0.06, short_blocks};

// The stages each section's settings belong to. With every stage on, the older
// multiband compressor gives way to the third multiband dynamics and the
// classic single-band compressor to Singleband Compressor 2; alone, each runs.
struct SectionStages {
  const char* section;
  StageSetup apply;
};

constexpr SectionStages kSectionStages[] = {
    {"AM Transmitter", [](EngineSettings& s) { s.AmAsymOn = 1; }},
    {"BS412", [](EngineSettings& s) { s.B412On = 1; }},
    {"Bass Boost", [](EngineSettings& s) { s.BbEnable = 1; }},
    {"Channel Delay", [](EngineSettings& s) { s.StAzimEn = 1; }},
    // The clippers and the settings of the whole chain.
    {"Common", [](EngineSettings& s) { s.LdEnab = s.HaEnab = s.OvEnab = s.LdBsPrEn = 1; }},
    {"Declipper", [](EngineSettings& s) { s.DcEnable = 1; }},
    {"Equalizer", [](EngineSettings& s) { s.EqOn = 1; }},
    {"FM Hiss", [](EngineSettings& s) { s.FmHiEnab = 1; }},
    {"FM Transmitter", [](EngineSettings& s) { s.FmEnab = s.FmPreOn = 1; }},
    {"Final Limiter", [](EngineSettings& s) { s.final_limiter.FiLiEnab = s.final_limiter.FiLiPrOn = 1; }},
    {"Lossy compression output optimization", [](EngineSettings& s) { s.LoEnab = 1; }},
    {"Multiband Compressor", [](EngineSettings& s) { s.MbEnable = 1; }},
    {"Noise Gate", [](EngineSettings& s) { s.NoisEnab = 1; }},
    {"Orvalis Configuration", [](EngineSettings&) {}},
    {"Output Filter", [](EngineSettings& s) { s.BpEnable = 1; }},
    {"Phase Equalizer", [](EngineSettings& s) { s.PhEqOn = 1; }},
    {"Phase Rotator", [](EngineSettings& s) { s.PrEnable = 1; }},
    {"Post Agc Compressor", [](EngineSettings& s) { s.PACEnab = 1; }},
    {"Pre Compressor", [](EngineSettings& s) { s.AgEnable = 1; }},
    {"Pre Compressor Bass", [](EngineSettings& s) { s.AbEnab = 1; }},
    {"Singleband Compressor", [](EngineSettings& s) { s.SiEnab = 1; }},
    {"Singleband Compressor 2", [](EngineSettings& s) { s.Si2Enab = 1; }},
    {"Stereo", [](EngineSettings& s) { s.StAzimEn = s.StImagEn = s.StBoosEn = 1; }},
    {"Vudadud Ovevorad 2", [](EngineSettings& s) { s.Mb3Enab = s.Mb3Enab2176 = 1; }},
    {"Vuviviror Evazivodiv 3", [](EngineSettings& s) { s.Mb3Enab = 1; }},
};

// The set-up of a section's own stages; null for a section not in the table.
StageSetup own_stages(const std::string& section) {
  for (const SectionStages& entry : kSectionStages) {
    if (section == entry.section) return entry.apply;
  }
  return nullptr;
}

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
  const double largest = std::numeric_limits<float>::max();
  const double smallest_normal = std::numeric_limits<float>::min();
  const double smallest = std::numeric_limits<float>::denorm_min();
  for (double value : {static_cast<double>(entry.slider_min) - 1e9, static_cast<double>(entry.slider_max) + 1e9,
                       1e30, -1e30, 1e38, -1e38, largest, -largest, smallest_normal, smallest}) {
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

// Which stages a sweep runs: the road's own, or only those of each entry's
// section (set after the registry's copy, which carries the road's switches).
enum class Stages { road, own_section };

// Entries of one section, next to each other in the registry, set to their
// extreme values together; a group that gives a fault is run again one entry at
// a time, so that every fault is named by its own entry and value. Each engine
// run costs about a tenth of a second, mostly in building the engine.
constexpr std::size_t kGroupSize = 4;

// One entry's value as text.
struct Setting {
  const BoundFloat* entry;
  std::string text;
};

class SettingExtremes : public test::WithFftPlans, public ::testing::WithParamInterface<int> {
 protected:
  // Runs the programme through a new engine set up for `road` (and then
  // `stages`, when given), with `settings` copied in as a settings file would.
  // Returns what is wrong with the output; empty when nothing is.
  static std::string run_one(ParameterRegistry& registry, const Road& road, StageSetup stages,
                             const std::vector<Setting>& settings, const std::vector<float>& input) {
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    seed_random(1);
    road.apply(engine->settings);
    std::vector<float> kept;
    for (const Setting& setting : settings) {
      FloatParameter& target = *entry_cast<FloatParameter>(&registry.entry(setting.entry->index));
      kept.push_back(target.value());
      target.set_from_text(0, setting.text);
    }
    registry.sync_to_engine(engine->settings);
    for (std::size_t i = 0; i < settings.size(); ++i) {
      entry_cast<FloatParameter>(&registry.entry(settings[i].entry->index))->set_value(kept[i]);
    }
    if (stages != nullptr) stages(engine->settings);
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

  // A value does no worse than the nearest end of the range: where that end
  // itself silences (a volume at 0), so may a value beyond it. The smallest
  // floats do no worse than 0 itself: a gain or drive of 1e-38 asks for
  // silence as 0 does.
  static std::string fault_beyond_range(ParameterRegistry& registry, const Road& road, StageSetup stages,
                                        const Setting& setting, const std::vector<float>& input) {
    std::string fault = run_one(registry, road, stages, {setting}, input);
    if (fault.rfind("silent", 0) != 0) return fault;
    const BoundFloat& entry = *setting.entry;
    const double value = std::strtod(setting.text.c_str(), nullptr);
    const bool low_end_nearer = std::fabs(value - entry.slider_min) <= std::fabs(value - entry.slider_max);
    const bool next_to_zero = std::fabs(value) <= std::numeric_limits<float>::min();
    char end[64];
    std::snprintf(end, sizeof end, "%.9g",
                  next_to_zero ? 0.0 : static_cast<double>(low_end_nearer ? entry.slider_min : entry.slider_max));
    if (run_one(registry, road, stages, {{&entry, end}}, input).rfind("silent", 0) == 0) return {};
    return fault;
  }

  // The entries of one shard in groups of at most kGroupSize, each group of one
  // section.
  static std::vector<std::vector<const BoundFloat*>> groups_of_shard(const std::vector<BoundFloat>& entries, int shard,
                                                                     int shards,
                                                                     bool (*selected)(const std::string& section)) {
    std::vector<std::vector<const BoundFloat*>> groups;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const BoundFloat& entry = entries[i];
      if (selected != nullptr && !selected(entry.section)) continue;
      if (groups.empty() || groups.back().size() == kGroupSize || groups.back().front()->section != entry.section) {
        groups.emplace_back();
      }
      groups.back().push_back(&entry);
    }
    std::vector<std::vector<const BoundFloat*>> mine;
    for (std::size_t g = static_cast<std::size_t>(shard); g < groups.size(); g += static_cast<std::size_t>(shards)) {
      mine.push_back(groups[g]);
    }
    return mine;
  }

  // Every value of every entry of one shard; each fault is reported with the
  // entry and value that caused it.
  static void sweep_shard(const Road& road, Stages stages, int shard, int shards,
                          bool (*selected)(const std::string& section)) {
    AlignedObject<Engine> baseline = make_aligned_object<Engine>();
    road.apply(baseline->settings);
    ParameterRegistry registry(baseline->settings);
    const std::vector<BoundFloat> entries = bound_floats(registry);
    ASSERT_GT(entries.size(), 100u) << "the registry binds far more float entries";
    const std::vector<float> input = programme(static_cast<int>(road.seconds * road.rate_hz), road.rate_hz);
    for (const std::vector<const BoundFloat*>& group : groups_of_shard(entries, shard, shards, selected)) {
      StageSetup own = nullptr;
      if (stages == Stages::own_section) {
        own = own_stages(group.front()->section);
        if (own == nullptr) {
          ADD_FAILURE() << "section " << group.front()->section << " has no stages in kSectionStages";
          continue;
        }
      }
      std::vector<std::vector<std::string>> texts;
      for (const BoundFloat* entry : group) texts.push_back(extreme_texts(*entry));
      for (std::size_t v = 0; v < texts.front().size(); ++v) {
        std::vector<Setting> settings;
        for (std::size_t m = 0; m < group.size(); ++m) settings.push_back({group[m], texts[m][v]});
        if (run_one(registry, road, own, settings, input).empty()) continue;
        for (const Setting& setting : settings) {
          const BoundFloat& entry = *setting.entry;
          EXPECT_EQ(fault_beyond_range(registry, road, own, setting, input), "")
              << "#" << entry.number << " " << entry.key << " (" << entry.section << ":" << entry.name
              << ") = " << setting.text << ", " << (own != nullptr ? "its own stages alone" : road.name);
        }
      }
    }
  }
};

TEST_P(SettingExtremes, EveryStageStaysFiniteAndSounding) {
  sweep_shard(kChainRoad, Stages::road, GetParam(), kShards, nullptr);
}

TEST_P(SettingExtremes, OwnStagesAloneStayFiniteAndSounding) {
  sweep_shard(kOwnStagesRoad, Stages::own_section, GetParam(), kShards, nullptr);
}

TEST_P(SettingExtremes, FmMultiplexStaysFiniteAndSounding) {
  sweep_shard(kMultiplexRoad, Stages::road, GetParam(), kShards, reaches_multiplex);
}

INSTANTIATE_TEST_SUITE_P(Shards, SettingExtremes, ::testing::Range(0, kShards));

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
