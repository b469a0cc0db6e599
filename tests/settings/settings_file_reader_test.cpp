// The reader: the ".bak" fallback, its message, values through files, load
// then export byte for byte, and every legacy conversion.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "params/bool_parameter.h"
#include "params/curve_parameter.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "settings/settings_file_reader.h"
#include "settings_test_support.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr int kExtraLoudness = 8;
constexpr int kStereoEnable = 14;
constexpr int kEqualizeAfterMultiband = 92;
constexpr int kStereoAzimuthEnable = 225;
constexpr int kStereoImageEnable = 226;
constexpr int kStereoBoostEnable = 227;
constexpr int kAgcBands = 254;
constexpr int kExtraLoudnessEnable = 539;
constexpr int kDelayClipping = 546;
constexpr int kFlatResponseNew = 2480;
constexpr int kSubtractBand1 = 2414;
constexpr int kSubtractBand3 = 2416;

constexpr char kStrictName[] =
    "Extra loudness - New Bass Protection - Strict clipping - Never dynamically raise bass level above";

// A registry on default settings, loaded from one file written for the case.
class Loaded {
 public:
  Loaded() : registry_(settings_) {}

  int load_text(const std::string& text, bool verbose = false) {
    test::write_bytes(folder_.file("s.orv"), text);
    return load_file(folder_.file("s.orv"), verbose);
  }
  int load_file(const std::string& name, bool verbose = false) {
    console_.clear();
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* err = open_memstream(&buffer, &size);
    report_ = SettingsFileReport{};
    const int result = read_settings_file(registry_, name, settings_, verbose, err, &report_);
    std::fclose(err);
    console_.assign(buffer, size);
    std::free(buffer);
    return result;
  }

  bool flag(int number) { return dynamic_cast<BoolParameter&>(*registry_.find_parameter(number)).value(); }
  float amount(int number) { return dynamic_cast<FloatParameter&>(*registry_.find_parameter(number)).value(); }
  std::int32_t integer(int number) { return dynamic_cast<IntParameter&>(*registry_.find_parameter(number)).value(); }
  std::string text(int number) { return registry_.find_parameter(number)->value_to_text(0); }

  EngineSettings settings_;
  ParameterRegistry registry_;
  test::ScratchFolder folder_;
  std::string console_;
  SettingsFileReport report_;
};

// The persisted element a file names by section and setting name.
struct ValueAt {
  Parameter* entry = nullptr;
  int element = 0;
};

ValueAt find_value(ParameterRegistry& registry, const std::string& section, const std::string& name) {
  const SettingsRange range = registry.settings_range();
  for (int index = range.first; index < range.first + range.count; ++index) {
    Parameter& entry = registry.entry(index);
    if (!entry.persisted || entry.section() != section) continue;
    for (int j = 0; j < entry.value_count(); ++j) {
      const char* element_name = entry.settings_name(j);
      if (element_name != nullptr && name == element_name) return ValueAt{&entry, j};
    }
  }
  return ValueAt{};
}

TEST(SettingsFileReader, FallsBackToTheBackupAndNamesTheFileWhenNeitherOpens) {
  Loaded loaded;
  const std::string name = loaded.folder_.file("s.orv");
  test::write_bytes(name + ".bak", "[Pre Compressor]\nNumber of AGC bands=3\n");
  EXPECT_EQ(loaded.load_file(name), 1);
  EXPECT_EQ(loaded.integer(kAgcBands), 3);
  EXPECT_EQ(loaded.console_, "");

  std::remove((name + ".bak").c_str());
  EXPECT_EQ(loaded.load_file(name), 0);
  EXPECT_EQ(loaded.console_, "Error: Could not open ORV file '" + name + "'\n\n");
  EXPECT_EQ(loaded.load_file(""), 0);
  EXPECT_EQ(loaded.console_, "");
}

// The report tells a settings file from other text: the section lines naming
// a section of the registry and the values naming one of its settings, each
// distinct one once; unknown sections, names outside their section and
// non-text count nothing; a blank file is flagged as such.
TEST(SettingsFileReader, ReportsHowMuchOfTheFileItRecognised) {
  struct Case {
    const char* name;
    std::string text;
    int recognised;
    bool blank;
  };
  const Case cases[] = {
      {"a section and a setting of it", "[Pre Compressor]\nNumber of AGC bands=3\n", 2, false},
      {"a section line alone", "[Stereo]\n", 1, false},
      {"repeated lines count once", "[Stereo]\n[Stereo]\nEnabled=1\nEnabled=0\n", 2, false},
      {"a setting under the wrong section", "[Stereo]\nNumber of AGC bands=3\n", 1, false},
      {"unknown section and name", "[Nothing Of Ours]\nEnabled=1\n", 0, false},
      {"a setting without a section", "Number of AGC bands=3\n", 0, false},
      {"binary bytes", std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0", 20), 0, false},
      {"empty", "", 0, true},
      {"blank lines", " \n\t\r\n\n", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded loaded;
    EXPECT_EQ(loaded.load_text(c.text), 1);
    EXPECT_TRUE(loaded.report_.read);
    EXPECT_EQ(loaded.report_.recognised, c.recognised);
    EXPECT_EQ(loaded.report_.blank, c.blank);
  }
  // The name of the file read, which is the backup when the file is missing.
  Loaded loaded;
  const std::string name = loaded.folder_.file("s.orv");
  test::write_bytes(name + ".bak", "[Stereo]\n");
  loaded.load_file(name);
  EXPECT_EQ(loaded.report_.read_name, name + ".bak");
  std::remove((name + ".bak").c_str());
  loaded.load_file(name);
  EXPECT_FALSE(loaded.report_.read);
}

// Only regular files are read: a folder opens for reading on this system and
// used to load as an empty file, silently. It counts as a file that cannot be
// opened, so the backup is tried and, without one, the message names it.
// Files past the size limit are refused with a message of their own.
TEST(SettingsFileReader, ReadsRegularFilesUpToTheSizeLimitOnly) {
  const std::string agc_three = "[Pre Compressor]\nNumber of AGC bands=3\n";
  {
    SCOPED_TRACE("a folder, without and with a backup");
    Loaded loaded;
    const std::string name = loaded.folder_.file("folder.orv");
    std::filesystem::create_directory(name);
    EXPECT_EQ(loaded.load_file(name), 0);
    EXPECT_EQ(loaded.console_, "Error: Could not open ORV file '" + name + "'\n\n");
    test::write_bytes(name + ".bak", agc_three);
    EXPECT_EQ(loaded.load_file(name), 1);
    EXPECT_EQ(loaded.console_, "");
    EXPECT_EQ(loaded.integer(kAgcBands), 3);
  }
  // The limit itself is read (zeros after the values are one long line without
  // "="); one byte more is not.
  for (const std::size_t size : {kMaxSettingsFileBytes, kMaxSettingsFileBytes + 1}) {
    SCOPED_TRACE(size);
    Loaded loaded;
    const std::string name = loaded.folder_.file("large.orv");
    test::write_bytes(name, agc_three);
    std::filesystem::resize_file(name, size);
    const std::int32_t bands_before = loaded.integer(kAgcBands);
    ASSERT_NE(bands_before, 3);
    if (size == kMaxSettingsFileBytes) {
      EXPECT_EQ(loaded.load_file(name), 1);
      EXPECT_EQ(loaded.console_, "");
      EXPECT_EQ(loaded.integer(kAgcBands), 3);
    } else {
      EXPECT_EQ(loaded.load_file(name), 0);
      EXPECT_EQ(loaded.console_, "Error: ORV file '" + name + "' is larger than 8 MiB; it was not read\n\n");
      EXPECT_EQ(loaded.integer(kAgcBands), bands_before);
    }
  }
}

// A file name is text from outside: an escape sequence in it must not reach
// the terminal from the reader's messages.
TEST(SettingsFileReader, MessagesShowTheFileNameEscaped) {
  Loaded loaded;
  const std::string folder = loaded.folder_.file("");
  const std::string name = folder + "s\x1b[2J\n.orv";
  const std::string shown = folder + "s\\x1B[2J\\x0A.orv";
  EXPECT_EQ(loaded.load_file(name), 0);
  EXPECT_EQ(loaded.console_, "Error: Could not open ORV file '" + shown + "'\n\n");
  test::write_bytes(name, "[Pre Compressor]\n");
  std::filesystem::resize_file(name, kMaxSettingsFileBytes + 1);
  EXPECT_EQ(loaded.load_file(name), 0);
  EXPECT_EQ(loaded.console_, "Error: ORV file '" + shown + "' is larger than 8 MiB; it was not read\n\n");
}

TEST(SettingsFileReader, ValueTextsParseByTheirTypesRules) {
  struct Case {
    const char* what;
    const char* line;  // under [Vudadud Ovevorad 2] or [Pre Compressor]
    float amount;      // subtract band 1 afterwards
    std::int32_t bands;
  };
  // Starting values: subtract amount 0.25, 2 AGC bands.
  const Case cases[] = {
      {"plain float", "New method Subtract - band 1=1.5", 1.5f, 2},
      {"float not clamped", "New method Subtract - band 1=250", 250.0f, 2},
      {"leading blanks and exponent", "New method Subtract - band 1=  2.5e-2x", 0.025f, 2},
      {"not a number reads 0", "New method Subtract - band 1=abc", 0.0f, 2},
      {"empty leaves it", "New method Subtract - band 1=", 0.25f, 2},
      {"NaN leaves it", "New method Subtract - band 1=nan", 0.25f, 2},
      {"infinity leaves it", "New method Subtract - band 1=inf", 0.25f, 2},
      {"beyond single precision reads as the float limit", "New method Subtract - band 1=1e60",
       std::numeric_limits<float>::max(), 2},
      {"integer clamped above", "Number of AGC bands=7", 0.25f, 3},
      {"integer saturates, then clamps", "Number of AGC bands=99999999999999999999", 0.25f, 3},
      {"negative saturates, then clamps", "Number of AGC bands=-99999999999999999999", 0.25f, 1},
      {"integer reads its leading digits", "Number of AGC bands= 1.9", 0.25f, 1},
      {"integer empty leaves it", "Number of AGC bands=", 0.25f, 2},
      {"blanks before = name no entry", "Number of AGC bands =3", 0.25f, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded loaded;
    loaded.registry_.find_parameter(kSubtractBand1)->set_from_text(0, "0.25");
    loaded.registry_.find_parameter(kAgcBands)->set_from_text(0, "2");
    const bool agc = std::string(c.line).rfind("Number", 0) == 0;
    loaded.load_text(std::string(agc ? "[Pre Compressor]\n" : "[Vudadud Ovevorad 2]\n") + c.line + "\n");
    EXPECT_EQ(loaded.amount(kSubtractBand1), c.amount);
    EXPECT_EQ(loaded.integer(kAgcBands), c.bands);
  }
}

// A value whose text in the file is not read as written keeps its class's
// lenient reading (the leading number, 0 without one; a value that is not
// finite leaves the setting as it was) and is reported with the value that
// reading gave, which is the value in force. Numbers with blanks around them,
// a sign, a point or an exponent are not reported (an integer setting's reader
// stops at a point or an exponent: there they are), nor are a switch's 0 and
// 1, nor choices, which take any text. A float's decimal number beyond single
// precision's range reads as the float limit of its sign; a curve point keeps
// its value.
TEST(SettingsFileReader, ValueTextsNotReadAsWrittenAreReportedWithTheValueRead) {
  using enum ValueTextIssue;
  struct Case {
    const char* what;
    const char* section;
    const char* name;
    std::string text;
    const char* value_text;  // the value reported; null: nothing reported
    ValueTextIssue issue = not_a_number;
  };
  const char* const subtract = "New method Subtract - band 1";
  const char* const bands = "Number of AGC bands";
  const char* const limiter = "Final Limiter";
  const char* const peq = "PEQ 1048 Hz";
  // The decimal digits of the largest float, as a settings file holds it.
  const char* const largest = "340282346638528859811704183484516925440";
  const std::string negative_largest = std::string("-") + largest;
  // Starting values: subtract amount 0.25, 2 AGC bands, the final limiter on
  // with a pre-amp of 1.25, the equalizer's 1048 Hz point at 0.25.
  const Case cases[] = {
      {"letters", "Vudadud Ovevorad 2", subtract, "abc", "0"},
      {"a letter first", "Vudadud Ovevorad 2", subtract, "x1", "0"},
      {"a sign alone", "Vudadud Ovevorad 2", subtract, "-", "0"},
      {"a decimal comma", "Vudadud Ovevorad 2", subtract, "1,5", "1"},
      {"two numbers", "Vudadud Ovevorad 2", subtract, "1 5", "1"},
      {"a NUL byte", "Vudadud Ovevorad 2", subtract, std::string(1, '\0'), "0"},
      {"a NUL byte after a number", "Vudadud Ovevorad 2", subtract, std::string("2\0", 2), "2"},
      {"empty", "Vudadud Ovevorad 2", subtract, "", "0.25"},
      {"a point alone", "Vudadud Ovevorad 2", subtract, ".", "0"},
      {"an exponent without digits", "Vudadud Ovevorad 2", subtract, "1e", "1"},
      {"hexadecimal", "Vudadud Ovevorad 2", subtract, "0x10", "16"},
      {"infinity leaves the value", "Vudadud Ovevorad 2", subtract, "inf", "0.25"},
      {"NaN leaves the value", "Vudadud Ovevorad 2", subtract, "nan", "0.25"},
      {"blanks around", "Vudadud Ovevorad 2", subtract, " 2 \t", nullptr},
      {"an exponent", "Vudadud Ovevorad 2", subtract, "1e3", nullptr},
      {"negative", "Vudadud Ovevorad 2", subtract, "-0.5", nullptr},
      {"point last", "Vudadud Ovevorad 2", subtract, "5.", nullptr},
      {"signed, point first, signed exponent", "Vudadud Ovevorad 2", subtract, "\r+.5E-1 ", nullptr},
      {"integer with a letter after", "Pre Compressor", bands, "7x", "3"},
      {"integer letters", "Pre Compressor", bands, "two", "1"},
      {"integer with a fraction", "Pre Compressor", bands, "1.9", "1"},
      {"integer with an exponent", "Pre Compressor", bands, "1e3", "1"},
      {"integer", "Pre Compressor", bands, "3", nullptr},
      {"integer, signed with blanks", "Pre Compressor", bands, " +2 ", nullptr},
      {"a switch", limiter, "Enabled", "abc", "0", not_a_switch_value},
      {"a switch's yes", limiter, "Enabled", "yes", "0", not_a_switch_value},
      {"a switch's TRUE", limiter, "Enabled", "TRUE", "0", not_a_switch_value},
      {"a switch's on", limiter, "Enabled", "on", "0", not_a_switch_value},
      {"a switch's quoted 1", limiter, "Enabled", "\"1\"", "0", not_a_switch_value},
      {"a switch's float", limiter, "Enabled", "3.4e38", "1", not_a_switch_value},
      {"a switch's 2", limiter, "Enabled", "2", "1", not_a_switch_value},
      {"a switch's -1", limiter, "Enabled", "-1", "1", not_a_switch_value},
      {"a switch's fraction below 1", limiter, "Enabled", "0.9", "0", not_a_switch_value},
      {"a switch left empty", limiter, "Enabled", "", "1", not_a_switch_value},
      {"a switch's 0", limiter, "Enabled", "0", nullptr},
      {"a switch's 1", limiter, "Enabled", "1", nullptr},
      {"a switch's 1 with blanks and a sign", limiter, "Enabled", " +1\t", nullptr},
      {"a curve point's decimal comma", "Equalizer", peq, "1,5", "1"},
      {"a curve point's letters", "Equalizer", peq, "abc", "0"},
      {"a curve point beyond the float range", "Equalizer", peq, "1e39", "0.25", beyond_float_range},
      {"a curve point", "Equalizer", peq, "2.5", nullptr},
      {"a float beyond the float range", limiter, "Pre-amp", "1e39", largest, beyond_float_range},
      {"a float just beyond the float range", limiter, "Pre-amp", "3.5e38", largest, beyond_float_range},
      {"a far float", limiter, "Pre-amp", "1e60", largest, beyond_float_range},
      {"a far negative float", limiter, "Pre-amp", " -1e60", negative_largest.c_str(), beyond_float_range},
      {"beyond double too", limiter, "Pre-amp", "-1e400", negative_largest.c_str(), beyond_float_range},
      {"sixty digits", limiter, "Pre-amp", std::string(60, '9'), largest, beyond_float_range},
      {"a far float within the range", limiter, "Pre-amp", "1e38", nullptr},
      {"the float limit as written", limiter, "Pre-amp", largest, nullptr},
      {"below the smallest float", limiter, "Pre-amp", "1e-50", nullptr},
      {"a far float with a letter after", limiter, "Pre-amp", "1e39x", "1.25"},
      // The sign of a far decimal is the one after whatever blanks the number
      // reader skips.
      {"a far negative float after a tab", limiter, "Pre-amp", "\t-1e39", negative_largest.c_str(),
       beyond_float_range},
      {"a far negative float after a carriage return", limiter, "Pre-amp", "\r-1e39", negative_largest.c_str(),
       beyond_float_range},
      {"a far negative float after mixed blanks", limiter, "Pre-amp", " \t\r -1e50", negative_largest.c_str(),
       beyond_float_range},
      {"a far positive float after a tab", limiter, "Pre-amp", "\t+1e39", largest, beyond_float_range},
      // An older file's negative subtract amount is turned after reading: the
      // report names the amount in force.
      {"a negative amount with letters after", "Vudadud Ovevorad 2", subtract, "-4abc", "4"},
      {"a far negative amount", "Vudadud Ovevorad 2", subtract, "-1e39", largest, beyond_float_range},
      // A choice selects the row whose settings text is exactly the text.
      {"a choice's letters", "Pre Compressor", "AGC block size", "abc", "Follow latency", names_no_choice},
      {"a choice's row with a blank after", "FM Transmitter", "Pre-emphasis time", "75 ", "50", names_no_choice},
      {"a choice's row with a blank before", "FM Transmitter", "Pre-emphasis time", " 75", "50", names_no_choice},
      {"a choice's row with a unit", "FM Transmitter", "Pre-emphasis time", "75us", "50", names_no_choice},
      {"a choice's row as a decimal", "FM Transmitter", "Pre-emphasis time", "75.0", "50", names_no_choice},
      {"a choice's number past its rows", "FM Transmitter", "RDS PTY", "99", "0", names_no_choice},
      {"a choice left empty", "FM Transmitter", "Pre-emphasis time", "", "50", names_no_choice},
      // The rows' case counts: a row in another case is no row.
      {"a choice's row in small letters", "Post Agc Compressor", "Detection type", "peak", "RMS", names_no_choice},
      {"another row in small letters", "Post Agc Compressor", "Detection type", "rms", "RMS", names_no_choice},
      {"a choice's row in capitals", "Post Agc Compressor", "Detection type", "RMS (COMPATIBILITY MODE)", "RMS",
       names_no_choice},
      {"a choice's row with letters", "Post Agc Compressor", "Detection type", "RMS", nullptr},
      {"a choice's row", "FM Transmitter", "Pre-emphasis time", "75", nullptr},
      {"a choice with a custom entry", "Orvalis Configuration", "Language", "xyz", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded loaded;
    const std::vector<std::pair<std::string, std::string>> starting_values = {
        {"Vudadud Ovevorad 2|" + std::string(subtract), "0.25"},
        {"Pre Compressor|" + std::string(bands), "2"},
        {std::string(limiter) + "|Enabled", "1"},
        {std::string(limiter) + "|Pre-amp", "1.25"},
        {"Equalizer|" + std::string(peq), "0.25"}};
    for (const auto& [key, text] : starting_values) {
      const std::size_t bar = key.find('|');
      const ValueAt start = find_value(loaded.registry_, key.substr(0, bar), key.substr(bar + 1));
      ASSERT_NE(start.entry, nullptr) << key;
      start.entry->set_from_text(start.element, text);
    }
    loaded.load_text(std::string("[") + c.section + "]\n" + c.name + "=" + c.text + "\n");
    const std::vector<ValueNotReadAsWritten>& reported = loaded.report_.not_read_as_written;
    if (c.value_text == nullptr) {
      EXPECT_TRUE(reported.empty()) << reported.front().name;
      continue;
    }
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].section, c.section);
    EXPECT_EQ(reported[0].name, c.name);
    EXPECT_EQ(reported[0].file_text, c.text);
    EXPECT_EQ(reported[0].value_text, c.value_text);
    EXPECT_EQ(reported[0].issue, c.issue);
    const ValueAt in_force = find_value(loaded.registry_, c.section, c.name);
    ASSERT_NE(in_force.entry, nullptr);
    EXPECT_EQ(std::string(in_force.entry->value_to_text(in_force.element)), c.value_text);
    EXPECT_EQ(loaded.console_, "");
  }
}

TEST(SettingsFileReader, CurvePointsRefuseValuesThatAreNotFinite) {
  Loaded probe;
  CurveParameter* curve = nullptr;
  const SettingsRange range = probe.registry_.settings_range();
  for (int i = range.first; i < range.first + range.count && !curve; ++i) {
    auto* candidate = dynamic_cast<CurveParameter*>(&probe.registry_.entry(i));
    if (candidate && candidate->persisted && candidate->value_count() > 3) curve = candidate;
  }
  ASSERT_NE(curve, nullptr);
  const int number = curve->number();
  const std::string section(curve->section());
  const std::string point_name = curve->settings_name(3);
  for (const auto& [text, expected] : {std::pair{"nan", "0.25"}, std::pair{"-inf", "0.25"}, std::pair{"1e60", "0.25"},
                                       std::pair{"", "0.25"}, std::pair{"1.5", "1.5"}}) {
    SCOPED_TRACE(text);
    Loaded loaded;
    Parameter& entry = *loaded.registry_.find_parameter(number);
    entry.set_from_text(3, "0.25");
    loaded.load_text("[" + section + "]\n" + point_name + "=" + text + "\n");
    EXPECT_EQ(std::string(entry.value_to_text(3)), expected);
  }
}

TEST(SettingsFileReader, LoadThenExportGivesTheSameBytes) {
  const EngineSettings defaults;
  ParameterRegistry fresh(defaults);
  const std::string exported = test::export_text(fresh);

  std::string crlf;
  for (char c : exported) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // Every old name, each with a value the present names in the same file
  // override, so nothing may change.
  const std::string legacy = exported +
                             "[Multiband Compressor]\nEqualize before multiband-compression=" +
                             (fresh.find_parameter(kEqualizeAfterMultiband)->value_to_text(0) == std::string("1") ? "1" : "0") +
                             "\n[Pre Compressor]\nDual band=1\nThird band=1\n";
  const struct {
    const char* what;
    std::string file;
  } cases[] = {{"default export", exported}, {"every legacy name", legacy}, {"CR LF line ends", crlf}};
  // Every value comes back, the active preset's "none" (-1, below its range)
  // included.
  const std::string& expected = exported;
  ASSERT_NE(expected.find("\nPreset active=-1\n"), std::string::npos);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded loaded;
    ASSERT_EQ(loaded.load_text(c.file), 1);
    const std::string again = test::export_text(loaded.registry_);
    EXPECT_EQ(again, expected);
    // Loaded once, the file is a fixed point.
    Loaded twice;
    twice.load_text(again);
    EXPECT_EQ(test::export_text(twice.registry_), expected);
  }
}

// A file that begins with a UTF-8 byte-order mark (as editors on other
// systems write them) reads as the same file without the mark, its first
// section included; a mark before blank lines only is still an all-defaults
// file. Exports write no mark.
TEST(SettingsFileReader, AByteOrderMarkAtTheStartIsSkipped) {
  const EngineSettings defaults;
  ParameterRegistry fresh(defaults);
  const std::string exported = test::export_text(fresh);
  // A value of the file's first section, set otherwise than by default.
  const std::string first_section_end = "\n[";
  const std::string default_line = "\nAsymmetry Enabled=0\n";
  ASSERT_EQ(exported.rfind("[AM Transmitter]\n", 0), 0u);
  const std::size_t at = exported.find(default_line);
  ASSERT_LT(at, exported.find(first_section_end));
  std::string changed = exported;
  changed.replace(at, default_line.size(), "\nAsymmetry Enabled=1\n");
  const std::string mark = "\xEF\xBB\xBF";

  Loaded plain;
  ASSERT_EQ(plain.load_text(changed), 1);
  const std::string expected = test::export_text(plain.registry_);
  ASSERT_TRUE(test::section_has_line(expected, "AM Transmitter", "Asymmetry Enabled=1"));
  Loaded marked;
  ASSERT_EQ(marked.load_text(mark + changed), 1);
  const std::string again = test::export_text(marked.registry_);
  EXPECT_TRUE(test::section_has_line(again, "AM Transmitter", "Asymmetry Enabled=1"));
  EXPECT_TRUE(again == expected);
  EXPECT_EQ(marked.report_.recognised, plain.report_.recognised);
  EXPECT_FALSE(marked.report_.blank);

  Loaded blank;
  ASSERT_EQ(blank.load_text(mark + "\r\n\n"), 1);
  EXPECT_TRUE(blank.report_.blank);
  EXPECT_EQ(blank.report_.recognised, 0);

  const std::string name = marked.folder_.file("exported.orv");
  ASSERT_TRUE(save_settings_file(marked.registry_, name, true));
  const std::string written = test::read_bytes(name);
  EXPECT_EQ(written.rfind("[", 0), 0u) << written.substr(0, 8);
}

// A file laid out by section and settings name as the BS412 rows define them
// (the three compressor values in the single-band compressor's section, the
// rest under "BS412") loads every BS412 value. Rows registered under another
// section than a settings file holds them in would leave their values unread.
TEST(SettingsFileReader, EveryBs412ValueLoadsFromItsSection) {
  const std::string file =
      "[BS412]\n"
      "Enabled=1\n"
      "Input amplification=1.5\n"
      "Target maximum level (dB)=2.5\n"
      "Max MPX deviation=70\n"
      "Allowed dynamics (dB)=3.5\n"
      "Volume dropping shape (power)=4.5\n"
      "De-esser threshold (dB)=-1.5\n"
      "De-basser threshold (dB)=-2.5\n"
      "De-basser pumping vs. bass reduction=0.25\n"
      "Headroom=0.75\n"
      "[Singleband Compressor]\n"
      "BS412 Attack speed=0.5\n"
      "BS412 Decay speed=0.125\n"
      "BS412 Remove remaining peaks above=3\n";
  const struct {
    int number;
    const char* text;  // as loaded, the file's text
  } expected[] = {
      {422, "1"},   {424, "1.5"}, {425, "2.5"},  {454, "70"},    {426, "3.5"},  {430, "4.5"}, {427, "-1.5"},
      {428, "-2.5"}, {429, "0.25"}, {453, "0.75"}, {450, "0.5"}, {451, "0.125"}, {452, "3"},
  };
  Loaded loaded;
  for (const auto& value : expected) {
    SCOPED_TRACE(value.number);
    ASSERT_NE(loaded.text(value.number), value.text) << "the fixture must change every value";
  }
  ASSERT_EQ(loaded.load_text(file), 1);
  for (const auto& value : expected) {
    SCOPED_TRACE(value.number);
    EXPECT_EQ(loaded.text(value.number), value.text);
  }
}

// Sets element j of `entry` to a value that differs from its current one and
// that the entry keeps (within its range); false when no candidate does.
bool change_value(Parameter& entry, int j, int index) {
  const std::string current = entry.value_to_text(j);
  if (entry.value_class() == ValueClass::boolean) {
    entry.set_from_text(j, current == "0" ? "1" : "0");
  } else if (entry.value_class() == ValueClass::text) {
    entry.set_from_text(j, "Round trip " + std::to_string(index));
  } else {
    for (const float position : {0.3f, 0.7f, 0.1f, 0.9f, 0.0f, 1.0f}) {
      entry.set_normalized_value(j, position);
      if (current != entry.value_to_text(j)) break;
    }
  }
  return current != entry.value_to_text(j);
}

// Export, load, export gives every value back: every persisted value of the
// settings range is first moved off its default, so a value the writer leaves
// out (the range's last entry, say) or the reader does not find comes back
// wrong in the second registry. Values are compared entry by entry, by number,
// and the second export byte for byte with the first.
TEST(SettingsFileReader, ExportLoadExportGivesEveryChangedValueBack) {
  Loaded changed;
  ParameterRegistry& source = changed.registry_;
  const SettingsRange range = source.settings_range();
  int last_persisted = -1;
  int changed_count = 0;
  int value_count = 0;
  for (int index = range.first; index < range.first + range.count; ++index) {
    Parameter& entry = source.entry(index);
    if (!entry.persisted) continue;
    for (int j = 0; j < entry.value_count(); ++j) {
      if (!entry.value_to_text(j)) continue;
      ++value_count;
      last_persisted = index;
      if (change_value(entry, j, index)) ++changed_count;
    }
  }
  ASSERT_GE(last_persisted, 0);
  // The stereo switch is written on whatever it holds; nearly every other value
  // must have moved for the check to mean anything.
  EXPECT_GT(changed_count, value_count * 9 / 10) << changed_count << " of " << value_count;
  {
    Parameter& last = source.entry(last_persisted);
    SCOPED_TRACE("the range's last persisted entry, number " + std::to_string(last.number()));
    const EngineSettings defaults;
    ParameterRegistry fresh(defaults);
    EXPECT_NE(std::string(last.value_to_text(0)), fresh.entry(last_persisted).value_to_text(0));
  }

  const std::string first_export = test::export_text(source);
  Loaded loaded;
  ASSERT_EQ(loaded.load_text(first_export), 1);
  ParameterRegistry& target = loaded.registry_;
  for (int index = range.first; index < range.first + range.count; ++index) {
    Parameter& expected = source.entry(index);
    Parameter& actual = target.entry(index);
    ASSERT_EQ(actual.number(), expected.number());
    if (!expected.persisted) continue;
    for (int j = 0; j < expected.value_count(); ++j) {
      const char* expected_text = expected.value_to_text(j);
      if (!expected_text) continue;
      const std::string kept(expected_text);
      SCOPED_TRACE("number " + std::to_string(expected.number()) + ", element " + std::to_string(j));
      EXPECT_EQ(actual.value_to_text(j), kept);
    }
  }
  EXPECT_EQ(test::export_text(target), first_export);
}

TEST(SettingsFileReader, VerboseListsAppliedValuesInRegistrationOrder) {
  Loaded loaded;
  loaded.load_text("[Stereo]\nEnabled=1\n", true);
  EXPECT_NE(loaded.console_.find("Stereo:Enabled = 1\n"), std::string::npos);
  EXPECT_NE(loaded.console_.find("Pre Compressor:Number of AGC bands = "), std::string::npos);
}

TEST(SettingsFileReader, VerboseListsTextValuesWithTheirControlBytesEscaped) {
  // An RDS text from a file may hold an escape sequence; the listing must not
  // hand it to the terminal, while its macros read as they were typed.
  Loaded loaded;
  // A carriage return and a delete are control bytes too, and a byte beyond
  // ASCII (Latin-1, or a part of UTF-8) is shown as a number like them.
  loaded.load_text("[FM Transmitter]\nRDS PS text=A\x1b[2J\x07" "B\r\x7F\xE9\xC3\xA9 \\T2h\n", true);
  EXPECT_NE(loaded.console_.find("FM Transmitter:RDS PS text = A\\x1B[2J\\x07B\\x0D\\x7F\\xE9\\xC3\\xA9 \\T2h\n"),
            std::string::npos)
      << loaded.console_;
  for (const char raw : {'\x1b', '\x07', '\r', '\x7F', '\xE9', '\xC3'}) {
    EXPECT_EQ(loaded.console_.find(raw), std::string::npos) << static_cast<int>(raw);
  }
}

// ---- Legacy conversions ------------------------------------------------------------

TEST(LegacyConversions, EqualizeBeforeMultibandIsInverted) {
  const struct {
    const char* file;
    bool after;
  } cases[] = {
      {"[Multiband Compressor]\nEqualize before multiband-compression=1\n", false},
      {"[Multiband Compressor]\nEqualize before multiband-compression=0\n", true},
      {"[Multiband Compressor]\nEqualize before multiband-compression=1\nEqualize after multiband compression=1\n",
       true},
      {"[Multiband Compressor]\nEqualize before multiband-compression=0\nEqualize after multiband compression=0\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    for (bool start : {false, true}) {
      Loaded loaded;
      loaded.registry_.find_parameter(kEqualizeAfterMultiband)->set_from_text(0, start ? "1" : "0");
      loaded.load_text(c.file);
      EXPECT_EQ(loaded.flag(kEqualizeAfterMultiband), c.after);
    }
  }
}

TEST(LegacyConversions, AgcBandSwitchesBecomeTheBandCount) {
  const struct {
    const char* lines;
    std::int32_t bands;  // from a start of 2 ... or the file's own count
  } cases[] = {
      {"Dual band=1\nThird band=1\n", 3},
      {"Dual band=1\nThird band=0\n", 2},
      {"Dual band=1\n", 2},
      {"Dual band=0\nThird band=1\n", 1},
      {"Dual band=1\nThird band=1\nNumber of AGC bands=1\n", 1},
      {"Third band=1\n", 2},
      {"Dual band=yes\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    Loaded loaded;
    loaded.registry_.find_parameter(kAgcBands)->set_from_text(0, "2");
    loaded.load_text(std::string("[Pre Compressor]\n") + c.lines);
    EXPECT_EQ(loaded.integer(kAgcBands), c.bands);
  }
}

TEST(LegacyConversions, ExtraLoudnessDerivesWhatTheFileLacks) {
  {
    SCOPED_TRACE("switch from the level");
    for (const auto& [level, on] : {std::pair{"1.5", true}, std::pair{"1", false}}) {
      Loaded loaded;
      loaded.registry_.find_parameter(kExtraLoudnessEnable)->set_from_text(0, on ? "0" : "1");
      loaded.load_text(std::string("[Common]\nExtra loudness=") + level + "\n");
      EXPECT_EQ(loaded.flag(kExtraLoudnessEnable), on) << level;
    }
    Loaded present;
    present.load_text("[Common]\nExtra loudness=1.5\nExtra loudness - Enabled=0\n");
    EXPECT_FALSE(present.flag(kExtraLoudnessEnable));
  }
  {
    SCOPED_TRACE("delay clipping from strict clipping");
    for (const auto& [strict, delay] : {std::pair{"0.5", 0.7f}, std::pair{"0.8", 0.9f}, std::pair{"1.5", 1.5f}}) {
      Loaded loaded;
      loaded.load_text(std::string("[Common]\nExtra loudness=1.2\n") + kStrictName + "=" + strict + "\n");
      EXPECT_NEAR(loaded.amount(kDelayClipping), delay, 1e-6f) << strict;
    }
    Loaded without_strict;
    without_strict.registry_.find_parameter(kDelayClipping)->set_from_text(0, "0.33");
    without_strict.load_text("[Common]\nExtra loudness=1.2\n");
    EXPECT_EQ(without_strict.amount(kDelayClipping), 0.33f);
  }
  {
    SCOPED_TRACE("new flat response from the old one");
    for (const auto& [old_amount, derived] :
         {std::pair{"1", 0.76f}, std::pair{"0.25", 0.38f}, std::pair{"-1", 0.123f}}) {
      Loaded loaded;
      loaded.registry_.find_parameter(kFlatResponseNew)->set_from_text(0, "0.123");
      loaded.load_text(std::string("[Common]\nExtra loudness=1.2\n[Vuviviror Evazivodiv 3]\nFlat frequency response=") +
                       old_amount + "\n");
      EXPECT_NEAR(loaded.amount(kFlatResponseNew), derived, 1e-6f) << old_amount;
    }
    Loaded without_level;
    without_level.registry_.find_parameter(kFlatResponseNew)->set_from_text(0, "0.123");
    without_level.load_text("[Vuviviror Evazivodiv 3]\nFlat frequency response=1\n");
    EXPECT_EQ(without_level.amount(kFlatResponseNew), 0.123f);
  }
}

TEST(LegacyConversions, NegativeSubtractAmountsTurnPositive) {
  for (const auto& [file_value, loaded_value] :
       {std::pair{"-0.5", 0.5f}, std::pair{"-0.05", -0.05f}, std::pair{"0.5", 0.5f}, std::pair{"-0.09", -0.09f}}) {
    Loaded loaded;
    loaded.load_text(std::string("[Vudadud Ovevorad 2]\nNew method Subtract - band 3=") + file_value + "\n");
    EXPECT_EQ(loaded.amount(kSubtractBand3), loaded_value) << file_value;
  }
}

TEST(LegacyConversions, StereoSwitchOffTurnsItsPartsOffInstead) {
  Loaded off;
  off.settings_.StEnable = 0;
  off.load_text(
      "[Stereo]\nEnabled=0\nStereo AZIMUTH Enabled=1\nStereo Image Enabled=1\nStereo Boost Enabled=1\n");
  EXPECT_TRUE(off.flag(kStereoEnable));
  for (int part : {kStereoAzimuthEnable, kStereoImageEnable, kStereoBoostEnable}) EXPECT_FALSE(off.flag(part)) << part;
  EXPECT_EQ(off.settings_.StEnable, 1);
  EXPECT_EQ(off.settings_.StAzimEn, 0);
  EXPECT_EQ(off.settings_.StImagEn, 0);
  EXPECT_EQ(off.settings_.StBoosEn, 0);

  Loaded absent;
  absent.registry_.find_parameter(kStereoEnable)->set_from_text(0, "0");
  absent.load_text("[Stereo]\nStereo AZIMUTH Enabled=1\nStereo Image Enabled=1\n");
  EXPECT_TRUE(absent.flag(kStereoEnable));
  EXPECT_TRUE(absent.flag(kStereoAzimuthEnable));
  EXPECT_TRUE(absent.flag(kStereoImageEnable));

  Loaded unopened;
  unopened.registry_.find_parameter(kStereoEnable)->set_from_text(0, "0");
  unopened.registry_.find_parameter(kSubtractBand1)->set_from_text(0, "-0.5");
  unopened.load_file(unopened.folder_.file("missing.orv"));
  EXPECT_TRUE(unopened.flag(kStereoEnable)) << "the first half runs before the file is opened";
  EXPECT_EQ(unopened.amount(kSubtractBand1), -0.5f) << "nothing else runs without a file";
}

TEST(LegacyConversions, AnEmptyFileStillRunsTheSignAndStereoRules) {
  Loaded loaded;
  loaded.registry_.find_parameter(kSubtractBand1)->set_from_text(0, "-0.5");
  EXPECT_EQ(loaded.load_text(""), 1);
  EXPECT_EQ(loaded.amount(kSubtractBand1), 0.5f);
  EXPECT_TRUE(loaded.flag(kStereoEnable));
  EXPECT_TRUE(loaded.registry_.derived_level_pending);
}

}  // namespace
}  // namespace orvalis
