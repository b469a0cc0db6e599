// Built-in presets through the program: "-p" applies the resolved preset, "-x"
// exports what it applied, "-s" is ignored beside it; the versions of one
// preset differ by exactly their variant steps; every preset of the catalogue
// resolves, applies and exports completely.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "frontend/preset_application.h"
#include "frontend/preset_lookup.h"
#include "frontend/test_support.h"
#include "params/parameter_registry.h"
#include "presets/preset_catalogue.h"
#include "settings/settings_file_writer.h"

namespace ORVALIS_FILE_NAMESPACE {

namespace fs = std::filesystem;
using orvalis::PresetCatalogue;
using orvalis::test::read_file;
using orvalis::test::write_file;

// A settings file by setting: "[Section]Name#n" (the n-th line of that name in
// the section, since names repeat) to the text after '='.
using SettingsByName = std::map<std::string, std::string>;

SettingsByName settings_by_name(const std::string& text) {
  SettingsByName settings;
  std::map<std::string, int> seen;
  std::string section;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.front() == '[') {
      section = line;
      continue;
    }
    const std::size_t equals = line.find('=');
    const std::string name = section + line.substr(0, equals);
    settings[name + "#" + std::to_string(++seen[name])] = equals == std::string::npos ? "" : line.substr(equals + 1);
  }
  return settings;
}

// The "category/entry" argument that names catalogue entry (category, entry).
std::string preset_argument(const PresetCatalogue& catalogue, int category, int entry) {
  const auto& c = catalogue.categories()[static_cast<std::size_t>(category)];
  return c.name + "/" + c.entries[static_cast<std::size_t>(entry)];
}

class PresetRun : public ::testing::Test {
 protected:
  PresetRun() {
    catalogue_.build(false);
    fs::create_directory(home_);
    write_file(home_ / "dsp_orvalis.ini", "");
  }

  // Runs the program in the test's folder; returns its exit status.
  int run(const std::vector<std::string>& arguments) const {
    orvalis::test::ProgramStreams streams;
    streams.standard_error = (dir_ / "captured_stderr").string();
    return orvalis::test::run_built_program(arguments, dir_.string(),
                                            {{"HOME", home_.string()}, {"USERPROFILE", std::nullopt}}, streams);
  }
  std::string captured_err() const { return read_file(dir_ / "captured_stderr"); }

  // The settings "-p <preset> -x" exports; fails the test when the run does.
  SettingsByName exported(int category, int entry, const std::vector<std::string>& more = {}) {
    const fs::path file = dir_ / "export.orv";
    fs::remove(file);
    std::vector<std::string> arguments = {"-q", "-p", preset_argument(catalogue_, category, entry), "-x",
                                          file.string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    EXPECT_EQ(run(arguments), 0) << captured_err();
    return settings_by_name(read_file(file));
  }

  PresetCatalogue catalogue_;
  const orvalis::test::ScratchFolder folder_;
  const fs::path dir_ = folder_.path();
  const fs::path home_ = dir_ / "home";
};

// Two versions of one preset body: the settings in which their exports differ
// must all be listed in `may_differ`, and each side shows the values given.
struct VersionPair {
  const char* what;
  int category_a, entry_a;
  int category_b, entry_b;
  std::set<std::string> may_differ;
  SettingsByName values_a;
  SettingsByName values_b;
  // The US adjustment of the registry may change any setting of its side: only
  // the values given are compared.
  bool values_only = false;
};

TEST_F(PresetRun, VersionsOfOnePresetDifferByTheirVariantStepsOnly) {
  const std::string fm_time = "[FM Transmitter]Pre-emphasis time#1";
  const std::string fm_on = "[FM Transmitter]Enabled#1";
  const std::string emphasis_on = "[FM Transmitter]Pre-emphasize#1";
  const std::string bs412_amp = "[BS412]Input amplification#1";
  const std::string bs412_on = "[BS412]Enabled#1";
  const std::string bs412_agc = "[Pre Compressor]Prepare for BS412#1";
  const std::string bass_boost = "[Bass Boost]Enabled#1";
  const std::string latency = "[Common]Latency (samples)#1";
  const std::string limiter_on = "[Final Limiter]Enabled#1";
  const std::string limiter_amp = "[Final Limiter]Pre-amp#1";
  const std::string post_amp = "[Common]Post amplifier#1";
  const std::string hard_limit = "[Common]Hard limit output#1";
  const std::string loudness = "[Common]Extra loudness - Enabled#1";
  const std::string rotator = "[Phase Rotator]Enabled#1";
  const std::vector<VersionPair> pairs = {
      {"FM Europe against FM US of one value set", 2, 13, 3, 13, {fm_time, bs412_amp},
       {{fm_time, "50"}, {fm_on, "1"}, {emphasis_on, "1"}, {bs412_amp, "0.430000007"}},
       {{fm_time, "75"}, {fm_on, "1"}, {emphasis_on, "1"}}},
      {"FM Europe against FM US of one run, US adjusted", 2, 21, 3, 21, {},
       {{fm_time, "50"}, {bs412_amp, "0.899999976"}},
       {{fm_time, "75"}, {fm_on, "1"}, {emphasis_on, "1"}}, true},
      {"web against soft", 1, 19, 0, 23, {limiter_on, limiter_amp, hard_limit, loudness, rotator},
       {{post_amp, "0.949999988"}, {fm_on, "0"}},
       {{post_amp, "0.949999988"}, {fm_on, "0"}, {limiter_on, "1"}, {limiter_amp, "0.899999976"},
        {hard_limit, "0"}, {loudness, "0"}, {rotator, "0"}}},
      {"FM Europe against BS412", 2, 21, 2, 40, {bs412_on, bs412_agc, bass_boost},
       {{bs412_amp, "0.899999976"}},
       {{bs412_amp, "0.899999976"}, {bs412_on, "1"}, {bs412_agc, "1"}, {bass_boost, "0"}}},
      {"low latency, Europe against US", 2, 45, 3, 32, {fm_time},
       {{fm_time, "50"}, {latency, "512"}, {emphasis_on, "1"}},
       {{fm_time, "75"}, {latency, "512"}, {emphasis_on, "1"}}},
  };
  for (const VersionPair& pair : pairs) {
    SCOPED_TRACE(pair.what);
    const SettingsByName a = exported(pair.category_a, pair.entry_a);
    const SettingsByName b = exported(pair.category_b, pair.entry_b);
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, value] : a) {
      if (pair.values_only || b.at(name) == value) continue;
      EXPECT_TRUE(pair.may_differ.count(name)) << name << ": " << value << " / " << b.at(name);
    }
    for (const auto& [name, value] : pair.values_a) EXPECT_EQ(a.at(name), value) << name;
    for (const auto& [name, value] : pair.values_b) EXPECT_EQ(b.at(name), value) << name;
  }
}

TEST_F(PresetRun, APresetIsAppliedTheSameEachTimeAndASettingsFileBesideItIsIgnored) {
  const SettingsByName once = exported(0, 5);
  EXPECT_EQ(exported(0, 5), once);
  // A settings file of other values, and one that does not exist: neither is
  // read, and the missing one is not reported.
  write_file(dir_ / "other.orv", "[Common]\nPost amplifier=0.5\nPre amplifier=3\n");
  EXPECT_EQ(exported(0, 5, {"-s", "other.orv"}), once);
  EXPECT_EQ(exported(0, 5, {"-s", "missing.orv"}), once);
  EXPECT_FALSE(orvalis::test::contains(captured_err(), "missing.orv")) << captured_err();
  EXPECT_EQ(once.at("[Common]Post amplifier#1"), "0.949999988");
}

// Every preset of the catalogue, in process: its whole name resolves to it,
// and applying it then exporting writes every setting a plain export writes.
TEST_F(PresetRun, EveryPresetResolvesAppliesAndExportsCompletely) {
  using namespace orvalis;
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  ParameterRegistry registry(engine->settings);
  registry.sync_from_engine(engine->settings);
  const fs::path file = dir_ / "all.orv";
  ASSERT_TRUE(save_settings_file(registry, file.string(), false));
  const SettingsByName plain = settings_by_name(read_file(file));
  ASSERT_GT(plain.size(), 2000u);

  std::FILE* quiet = std::fopen("/dev/null", "w");
  ASSERT_NE(quiet, nullptr);
  int presets = 0;
  const auto& categories = catalogue_.categories();
  for (int c = 0; c < static_cast<int>(categories.size()); ++c) {
    for (int e = 0; e < static_cast<int>(categories[static_cast<std::size_t>(c)].entries.size()); ++e) {
      const std::string& text = categories[static_cast<std::size_t>(c)].entries[static_cast<std::size_t>(e)];
      if (text.empty() || text.front() == '@') continue;
      ++presets;
      SCOPED_TRACE(preset_argument(catalogue_, c, e));
      const PresetLookup found = resolve_preset_argument("-p", preset_argument(catalogue_, c, e), categories, quiet);
      EXPECT_FALSE(found.exit_status.has_value());
      EXPECT_EQ(found.category_index, c);
      EXPECT_EQ(found.entry_index, e);
      apply_builtin_preset(catalogue_, registry, *engine, c, e);
      registry.sync_from_engine(engine->settings);
      fs::remove(file);
      ASSERT_TRUE(save_settings_file(registry, file.string(), false));
      const SettingsByName settings = settings_by_name(read_file(file));
      for (const auto& [name, value] : plain) ASSERT_TRUE(settings.count(name)) << name;
      ASSERT_EQ(settings.size(), plain.size());
    }
  }
  std::fclose(quiet);
  EXPECT_EQ(presets, 184);
}

}  // namespace ORVALIS_FILE_NAMESPACE

namespace ORVALIS_FILE_NAMESPACE {

// The program with a preset and with that preset's own export, on the same
// short programme and seed, writes the same bytes: a preset starts from no
// value its settings file cannot give a fresh run. Presets the file's rules
// separate (README, "A preset and its export") are compared in the settings
// test of the presets; these carry no such value.
TEST_F(PresetRun, APresetAndItsOwnExportWriteTheSameBytes) {
  const std::string data = orvalis::test::tones_and_noise_words(44100, 5, {90.0, 9000.0, 3100.0, 5000.0},
                                                                {140.0, 8000.0, 6200.0, 4000.0}, 2500.0);
  write_file(dir_ / "in.wav", orvalis::test::stereo_wave_bytes(data, 44100));
  for (const char* preset : {"generic/even keel", "75/Steady Rock FM", "am/AM Transmitter - Europe",
                             "web/Full Body"}) {
    SCOPED_TRACE(preset);
    fs::remove(dir_ / "preset.wav");
    fs::remove(dir_ / "exported.wav");
    ASSERT_EQ(run({"in.wav", "preset.wav", "-q", "-p", preset, "-x", "exported.orv"}), 0) << captured_err();
    ASSERT_EQ(run({"in.wav", "exported.wav", "-q", "-s", "exported.orv"}), 0) << captured_err();
    const std::string from_preset = read_file(dir_ / "preset.wav");
    ASSERT_EQ(from_preset.size(), data.size() + 44);
    EXPECT_TRUE(from_preset == read_file(dir_ / "exported.wav")) << "the export's run wrote other bytes";
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
