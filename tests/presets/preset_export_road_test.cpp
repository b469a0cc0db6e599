// A built-in preset and its own export: the program applies the preset into a
// fresh engine ("-p"), writes it ("-x") and reads that file into another fresh
// engine ("-s"). Both engines must hold the same settings for every value a
// stage reads, byte for byte, and derive the same AGC start level; the only
// values allowed to differ are those a settings file cannot carry (README,
// "A preset and its export"): curve points, which a file holds to seven
// decimals under names that neighbouring low points share, the fraction of
// an integer setting that a preset writes straight into the engine, and the
// selector of the second pre-emphasis filter, which an FM version of a preset
// sets and no setting carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "frontend/preset_application.h"
#include "params/engine_binding.h"
#include "params/parameter_registry.h"
#include "presets/preset_catalogue.h"
#include "settings/settings_file_reader.h"
#include "settings/settings_file_writer.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// "Bass protection - Smoothe mid frequencies": an integer setting that some
// direct-write presets give a fraction (4.8) the file's integer cannot carry.
constexpr int kIntegerWithPresetFractions = 398;

struct Road {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  std::unique_ptr<ParameterRegistry> registry = std::make_unique<ParameterRegistry>(engine->settings);
};

// "-p": the preset, then the copy back into the registry the program makes
// before it exports or runs.
void take_preset(Road& road, const PresetCatalogue& catalogue, int category, int entry) {
  apply_builtin_preset(catalogue, *road.registry, *road.engine, category, entry);
  road.registry->sync_from_engine(road.engine->settings);
}

// "-s": the file, the engine's own objects, the derived level, the copy back.
void take_settings_file(Road& road, const std::string& name) {
  SettingsFileReport report;
  std::FILE* quiet = std::fopen("/dev/null", "w");
  load_settings_file(road.engine->settings, *road.registry, name, false, quiet, &report);
  std::fclose(quiet);
  ASSERT_TRUE(report.read);
  // An export writes every value as the reader reads it back: no warning.
  for (const ValueNotReadAsWritten& value : report.not_read_as_written) {
    ADD_FAILURE() << name << ": [" << value.section << "] " << value.name << "=" << value.file_text;
  }
  road.engine->apply_settings();
  if (road.registry->derived_level_pending) {
    road.registry->derived_level_pending = false;
    road.engine->update_derived_level();
  }
  road.registry->sync_from_engine(road.engine->settings);
}

// Where a bound entry's value lies in the settings block.
struct Place {
  std::size_t begin = 0;
  std::size_t end = 0;
  int number = 0;
  bool curve = false;
  std::string name;
};

std::vector<Place> bound_places(ParameterRegistry& registry, EngineSettings& settings) {
  std::vector<Place> places;
  const auto* base = reinterpret_cast<const unsigned char*>(&settings);
  for (int i = 0; i < registry.size(); ++i) {
    Parameter& entry = registry.entry(i);
    const ParameterRegistry::BoundEntry bound = registry.bound_entry(entry.number());
    if (bound.binding == nullptr) continue;
    const EngineBinding& binding = *bound.binding;
    const int index = binding.index_base + bound.band;
    const void* at = nullptr;
    std::size_t size = 0;
    switch (binding.type) {
      case BoundType::f32: at = binding.f32(settings, index), size = 4; break;
      case BoundType::i32: at = binding.i32(settings, index), size = 4; break;
      case BoundType::u8: at = binding.u8(settings, index), size = 1; break;
      case BoundType::text: at = binding.text(settings, index), size = static_cast<std::size_t>(binding.text_capacity); break;
      case BoundType::curve: at = binding.curve(settings, index), size = sizeof(CurveBlock); break;
      default: break;
    }
    if (at == nullptr) continue;
    const auto begin = static_cast<std::size_t>(static_cast<const unsigned char*>(at) - base);
    const char* name = entry.settings_name(0);
    places.push_back({begin, begin + size, entry.number(), binding.type == BoundType::curve,
                      "#" + std::to_string(entry.number()) + " [" + std::string(entry.section()) + "] " +
                          (name != nullptr ? name : "")});
  }
  return places;
}

// A copy of the settings with what no stage reads as a setting made equal:
// the padding between fields; a curve's kind, flag and revision (bookkeeping:
// a fresh engine's readers build from the points on their first block
// whatever the count says); slot 0 of the noise gate's band levels and of the
// classic multiband compressor's band arrays (its bands count from 1); the
// clipper's unbound spare float.
std::unique_ptr<EngineSettings> stage_view(const EngineSettings& settings) {
  auto view = std::make_unique<EngineSettings>();
  std::memcpy(static_cast<void*>(view.get()), &settings, sizeof settings);
  EngineSettings& s = *view;
  // The whole block's padding is cleared record by record as well: the
  // compiler's pass over the whole block leaves nested records' padding.
  __builtin_clear_padding(&s);
  std::vector<CurveBlock*> curves = {&s.EqPeq, &s.PhEqPeq, &s.extra_loudness.ClPEQ, &s.agc.sidechain.custom_curve,
                                     &s.preemphasis.custom_curve, &s.derived.preemphasis_twin.custom_curve};
  std::vector<BandSettings*> bands = {&s.post_agc_band, &s.singleband2_band};
  for (BandSettings& band : s.mb3.bands) bands.push_back(&band);
  for (BandSettings& band : s.nd.bands) bands.push_back(&band);
  for (BandSettings* band : bands) {
    __builtin_clear_padding(band);
    curves.push_back(&band->peq_curve);
  }
  for (CurveBlock* curve : curves) {
    __builtin_clear_padding(curve);
    curve->kind = 0;
    curve->flag = 0;
    curve->revision = 0;
  }
  s.noise_gate.derived.band_level[0] = 0.0f;
  s.multiband_compressor.MbUp_B[0] = 0.0f;
  s.multiband_compressor.MbDowB[0] = 0.0f;
  s.multiband_compressor.MbClpB[0] = 0.0f;
  s.extra_loudness.unused_float_1 = 0.0f;
  return view;
}

float float_at(const unsigned char* bytes, std::size_t at) {
  float value = 0.0f;
  std::memcpy(&value, bytes + at, sizeof value);
  return value;
}

class PresetExportRoad : public test::WithFftPlans {};

TEST_F(PresetExportRoad, EveryPresetRunsOnTheSettingsItsOwnExportGives) {
  PresetCatalogue catalogue;
  catalogue.build(false);
  const test::ScratchFolder folder;
  const std::string file = std::filesystem::path(folder.path()).append("preset.orv").string();
  const auto& categories = catalogue.categories();
  int presets = 0;
  std::map<std::string, std::vector<std::string>> separated_by_rule;
  const std::int32_t construction_twin_choice =
      std::make_unique<EngineSettings>()->derived.preemphasis_twin.emphasis_choice;
  for (int c = 0; c < static_cast<int>(categories.size()); ++c) {
    const auto& entries = categories[static_cast<std::size_t>(c)].entries;
    for (int e = 0; e < static_cast<int>(entries.size()); ++e) {
      const std::string& text = entries[static_cast<std::size_t>(e)];
      if (text.empty() || text.front() == '@') continue;
      ++presets;
      SCOPED_TRACE(categories[static_cast<std::size_t>(c)].name + "/" + text);
      Road preset;
      take_preset(preset, catalogue, c, e);
      std::filesystem::remove(file);
      ASSERT_TRUE(save_settings_file(*preset.registry, file, false));
      Road exported;
      take_settings_file(exported, file);

      EXPECT_EQ(preset.engine->derived_agc_level(), exported.engine->derived_agc_level());
      const std::unique_ptr<EngineSettings> a = stage_view(preset.engine->settings);
      const std::unique_ptr<EngineSettings> b = stage_view(exported.engine->settings);
      const auto* pa = reinterpret_cast<const unsigned char*>(a.get());
      const auto* pb = reinterpret_cast<const unsigned char*>(b.get());
      const std::vector<Place> places = bound_places(*preset.registry, preset.engine->settings);
      int reported = 0;
      for (std::size_t i = 0; i < sizeof(EngineSettings); ++i) {
        if (pa[i] == pb[i]) continue;
        const Place* place = nullptr;
        for (const Place& p : places) {
          if (i >= p.begin && i < p.end) place = &p;
        }
        if (place != nullptr && place->curve && i - place->begin < sizeof(CurveBlock::points)) {
          separated_by_rule["curve points"].push_back(text);
          continue;
        }
        if (place != nullptr && place->number == kIntegerWithPresetFractions) {
          const float value = float_at(pa, place->begin);
          if (value != std::trunc(value) && float_at(pb, place->begin) == std::trunc(value)) {
            separated_by_rule["integer with a fraction"].push_back(text);
            i = place->end - 1;
            continue;
          }
        }
        // The second pre-emphasis filter's selector: no setting carries it.
        // An FM version of a preset sets it to its own pre-emphasis; a file
        // leaves the construction's 50 us until FM processing with
        // pre-emphasis on copies the choice into it.
        const std::size_t twin = static_cast<std::size_t>(
            reinterpret_cast<const unsigned char*>(&a->derived.preemphasis_twin.emphasis_choice) - pa);
        if (i >= twin && i < twin + sizeof(std::int32_t) &&
            a->derived.preemphasis_twin.emphasis_choice == a->preemphasis.emphasis_choice &&
            b->derived.preemphasis_twin.emphasis_choice == construction_twin_choice) {
          separated_by_rule["pre-emphasis twin"].push_back(text);
          continue;
        }
        if (++reported <= 5) {
          ADD_FAILURE() << "byte " << i << " (" << (place != nullptr ? place->name : "no setting carries it")
                        << "): " << int{pa[i]} << " from the preset, " << int{pb[i]} << " from its export";
        }
      }
      EXPECT_EQ(reported, 0) << "bytes that differ";
    }
  }
  EXPECT_EQ(presets, 184);
  for (auto& [rule, names] : separated_by_rule) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::printf("separated by the rule on %s: %zu presets\n", rule.c_str(), names.size());
    if (std::getenv("ORVALIS_LIST_PRESET_RULES") != nullptr) {
      for (const std::string& name : names) std::printf("  %s\n", name.c_str());
    }
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
