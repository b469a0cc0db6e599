// Built-in presets applied by the program and exported: the values a preset is
// described with, read from the settings file that "-x" writes, for value sets
// of a generic and a web slot, one of the dispatcher's own runs and an FM US
// slot with its category steps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "frontend/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

namespace fs = std::filesystem;

// section -> setting name -> value text of a settings file.
std::map<std::string, std::map<std::string, std::string>> read_settings(const std::string& text) {
  std::map<std::string, std::map<std::string, std::string>> sections;
  std::istringstream lines(text);
  std::string line;
  std::string section;
  // Lines that are neither a section header nor hold an equals sign are passed over. A setting
  // that comes before the first header is filed under the empty section name.
  while (std::getline(lines, line)) {
    // getline drops only the newline, so a CRLF file leaves a carriage return at the end. Kept, it
    // would hide the closing bracket of a header from the test below and stay at the end of each
    // value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The length test comes first because front() and back() must not be called on an empty line.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
    } else if (const auto equals = line.find('='); equals != std::string::npos) {
      // The split is at the first equals sign, so a value may hold more of them. Spaces stay part
      // of name and value, and a repeated name keeps its last value.
      sections[section][line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return sections;
}

struct Exported {
  const char* section;
  const char* name;
  float value;
};

// The resolved name is the full one the run reports: "generic/Even Keel" must come out as "GENERIC
// PRESETS/Perrin Ashgrove - Even Keel".
struct ExportCase {
  const char* preset;  // as given to -p
  const char* resolved;
  std::vector<Exported> values;
};

TEST(ValueSetExport, APresetsStatedValuesReachTheExportedSettings) {
  // Only the settings listed for a preset are checked; others in its export may hold anything.
  const ExportCase cases[] = {
      {"generic/Even Keel", "GENERIC PRESETS/Perrin Ashgrove - Even Keel",
       {{"Common", "Pre amplifier", 3.142f},
        {"Common", "Post amplifier", 0.944f},
        {"Output Filter", "Highpass filter", 30.0f},
        {"Output Filter", "Lowpass filter", 20000.0f},
        {"Vuviviror Evazivodiv 3", "Enabled", 0.0f},
        {"Vuviviror Evazivodiv 3", "Number of bands", 5.0f}}},
      {"web/Hallam Breck - Pure Vocal", "WEB RADIO STATIONS/Hallam Breck - Pure Vocal",
       {{"Common", "Pre amplifier", 19.96f},
        {"Common", "Post amplifier", 0.95f},
        {"Output Filter", "Highpass filter", 29.0f},
        {"Output Filter", "Lowpass filter", 18600.0f}}},
      {"generic/Sunday Brunch", "GENERIC PRESETS/Ottilie Hargreave-Pym - Sunday Brunch (soft)",
       {{"Common", "Pre amplifier", 25.828f},
        {"Output Filter", "Highpass filter", 30.0f},
        {"Output Filter", "Lowpass filter", 18400.0f},
        {"Vuviviror Evazivodiv 3", "Enabled", 1.0f},
        {"Vuviviror Evazivodiv 3", "Number of bands", 9.0f}}},
      {"web/Country Road", "WEB RADIO STATIONS/Dario Venteschi - Country Road",
       {{"Common", "Pre amplifier", 10.0f},
        {"Common", "Post amplifier", 0.95f},
        {"Output Filter", "Highpass filter", 30.0f},
        {"Output Filter", "Lowpass filter", 16000.0f},
        {"Vuviviror Evazivodiv 3", "Number of bands", 9.0f}}},
      {"75/Plain Speech", "FM RADIO STATIONS - US (75 us)/Bastian Moorlock - Plain Speech FM (US, Stereo)",
       {{"Common", "Pre amplifier", 4.0f},
        {"Output Filter", "Highpass filter", 20.0f},
        {"Output Filter", "Lowpass filter", 15700.0f},
        {"FM Transmitter", "Enabled", 1.0f},
        {"FM Transmitter", "Pilot signal volume", 10.0f},
        {"FM Transmitter", "Pre-emphasis time", 75.0f},
        {"Vuviviror Evazivodiv 3", "Enabled", 1.0f},
        {"Vuviviror Evazivodiv 3", "Number of bands", 5.0f}}},
  };
  const test::ScratchFolder folder;
  const fs::path dir = folder.path();
  fs::create_directory(dir / "home");
  test::write_file(dir / "home" / "dsp_orvalis.ini", "");
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.preset);
    test::ProgramStreams streams;
    streams.standard_error = (dir / "stderr").string();
    const int status = test::run_built_program({"-x", "export.orv", "-p", c.preset}, dir.string(),
                                               {{"HOME", (dir / "home").string()}, {"USERPROFILE", std::nullopt}},
                                               streams);
    // Read ahead of the checks so that a failed one can print what the program said.
    const std::string err = test::read_file(dir / "stderr");
    ASSERT_EQ(status, 0) << err;
    // The newline makes the match reach the end of the name: a longer name that merely begins with
    // the expected one fails.
    ASSERT_TRUE(test::contains(err, std::string("using preset ") + c.resolved + "\n")) << err;
    const auto settings = read_settings(test::read_file(dir / "export.orv"));
    for (const Exported& e : c.values) {
      SCOPED_TRACE(std::string(e.section) + "/" + e.name);
      const auto section = settings.find(e.section);
      // Fatal, since the next line dereferences the iterator. A missing section or setting ends
      // the whole test, later presets included.
      ASSERT_NE(section, settings.end());
      const auto value = section->second.find(e.name);
      ASSERT_NE(value, section->second.end());
      // Exact comparison works because strtof and the float literal round the same decimal alike:
      // the text "3.142" gives 3.142f. An export with fewer digits, such as "3.14", would fail.
      EXPECT_EQ(std::strtof(value->second.c_str(), nullptr), e.value) << value->second;
    }
    // Each run writes the same file name, so removing it keeps one preset's values from being read
    // as the next one's.
    fs::remove(dir / "export.orv");
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
