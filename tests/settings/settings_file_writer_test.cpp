// The writer: the form of a whole export, exact value texts, line safety, and
// the safe replace through ".NEW" and ".bak" with each of its outcomes.
#include <sys/resource.h>

#include <csignal>
#include <clocale>
#include <filesystem>
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "params/bool_parameter.h"
#include "params/float_parameter.h"
#include "params/text_parameter.h"
#include "params/curve_parameter.h"
#include "settings/settings_file_writer.h"
#include "settings_test_support.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using test::section_has_line;
using test::split_lines;

// Number of the first of the nine subtract amounts, a plain unclamped float.
constexpr int kSubtractBand1 = 2414;
constexpr char kSubtractSection[] = "Vudadud Ovevorad 2";
constexpr char kSubtractName[] = "New method Subtract - band 1";
// A parameter number to hand to find_parameter, like kSubtractBand1, not a count of bands.
constexpr int kAgcBands = 254;

// Walks the export line by line as a small state machine: a header opens a section and clears the
// name state, and each value line is checked against the lines above it. The registry is formatted
// directly, without export_text, so nothing is set beforehand.
TEST(SettingsFileWriter, DefaultExportHasTheFileForm) {
  const EngineSettings settings;
  ParameterRegistry registry(settings);
  const std::string text = format_settings_text(collect_settings_values(registry));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);

  std::set<std::string> sections;
  std::string last_section;
  std::string last_head;
  std::string previous_name;
  bool first_section = true;
  int value_lines = 0;
  for (const std::string& line : split_lines(text)) {
    SCOPED_TRACE(line);
    ASSERT_FALSE(line.empty()) << "no blank lines";
    if (line[0] == '[') {
      ASSERT_EQ(line.back(), ']');
      const std::string section = line.substr(1, line.size() - 2);
      EXPECT_EQ(section.find(']'), std::string::npos);
      EXPECT_TRUE(sections.insert(section).second) << "each section once";
      if (!first_section) {
        EXPECT_LT(last_section, section) << "sections in byte order";
      }
      first_section = false;
      last_section = section;
      // Names are ordered only within their section. Without this reset the first name of a
      // section would be compared with the last one of the section before.
      last_head.clear();
      previous_name.clear();
      continue;
    }
    ASSERT_FALSE(first_section) << "every value under a section";
    const std::size_t equals = line.find('=');
    ASSERT_NE(equals, std::string::npos);
    const std::string name = line.substr(0, equals);
    EXPECT_NE(name.front(), ' ');
    EXPECT_NE(name.back(), ' ') << "no blank around =";
    ++value_lines;
    // last_head is the greatest name so far in the section. "C 50 Hz" after "C 20 Hz" moves it on,
    // but "C 100 Hz" sorts before both and goes to the else branch. An equal name goes there too,
    // so a repeated name without the " Hz" ending fails.
    if (last_head.empty() || name > last_head) {
      last_head = name;
    } else {
      // Out of byte order only as a further point of the curve just begun,
      // named "<curve> <frequency> Hz" like the line before it.
      ASSERT_TRUE(name.size() > 3 && name.compare(name.size() - 3, 3, " Hz") == 0) << "out of order";
      // The search starts at the last character before " Hz", so it skips that blank and finds the
      // one before the frequency: in "Curve 100 Hz" it starts at index 8, finds index 5 and leaves
      // "Curve". The size check above keeps size - 4 from wrapping round.
      const std::string curve = name.substr(0, name.rfind(' ', name.size() - 4));
      EXPECT_EQ(previous_name.substr(0, curve.size()), curve);
    }
    // Updated in both branches, unlike last_head, so a further curve point is compared with the
    // line directly above it.
    previous_name = name;
  }
  // Keeps the loop from passing on an export that holds hardly any lines.
  EXPECT_GT(value_lines, 1000);
  // Sorted by bytes, not by case-folded text.
  EXPECT_TRUE(sections.count("Stereo"));
}

TEST(SettingsFileWriter, ValueTextsAreTheStatedOnes) {
  struct Case {
    const char* what;
    float value;
    const char* line;
  };
  // The expected texts are nine decimals with the trailing zeros cut, then a bare point. 0.1f is
  // really 0.10000000149, giving 0.100000001; 2 goes from 2.000000000 to 2; 4e-10 rounds to
  // 0.000000000 and so to 0.
  const Case cases[] = {
      {"0.1 in single precision", 0.1f, "New method Subtract - band 1=0.100000001"},
      {"trailing zeros trimmed", 1.5f, "New method Subtract - band 1=1.5"},
      {"trailing point trimmed", 2.0f, "New method Subtract - band 1=2"},
      {"zero", 0.0f, "New method Subtract - band 1=0"},
      {"below half a unit of the ninth decimal", 4e-10f, "New method Subtract - band 1=0"},
      {"negative values keep their sign", -0.5f, "New method Subtract - band 1=-0.5"},
      // After a value other than zero: a stored zero would not take minus zero.
      {"minus zero", -0.0f, "New method Subtract - band 1=-0"},
  };
  const EngineSettings settings;
  ParameterRegistry registry(settings);
  auto* amount = dynamic_cast<FloatParameter*>(registry.find_parameter(kSubtractBand1));
  // The cast gives null both for an unknown number and for an entry of another type, so this one
  // check covers both.
  ASSERT_NE(amount, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    amount->set_value(c.value);
    EXPECT_TRUE(section_has_line(test::export_text(registry), kSubtractSection, c.line));
  }
  registry.find_parameter(kAgcBands)->set_from_text(0, "2");
  const std::string text = test::export_text(registry);
  EXPECT_TRUE(section_has_line(text, "Pre Compressor", "Number of AGC bands=2"));
  // Says nothing about the default: export_text sets this switch to 1 before it formats.
  EXPECT_TRUE(section_has_line(text, "Stereo", "Enabled=1"));
}

TEST(SettingsFileWriter, StereoSwitchIsWrittenOnAndStaysOnInTheRegistry) {
  EngineSettings settings;
  settings.StEnable = 0;
  ParameterRegistry registry(settings);
  auto* stereo = dynamic_cast<BoolParameter*>(registry.find_parameter(kStereoEnableNumber));
  ASSERT_NE(stereo, nullptr);
  // The switch has to start off, or the check after the save would prove nothing.
  ASSERT_FALSE(stereo->value());
  const test::ScratchFolder folder;
  ASSERT_TRUE(save_settings_file(registry, folder.file("s.orv"), false));
  EXPECT_TRUE(stereo->value());
  // Reads the saved file itself, because export_text would turn the switch on and hide what the
  // save did.
  EXPECT_TRUE(section_has_line(test::read_bytes(folder.file("s.orv")), "Stereo", "Enabled=1"));
}

// Builds the lines each curve should give from the registry and looks for them as one unbroken run
// in the curve's section, so a missing, swapped or interleaved point fails.
TEST(SettingsFileWriter, CurvePointsFollowTheirFirstPointInPointOrder) {
  const EngineSettings settings;
  ParameterRegistry registry(settings);
  const std::string text = test::export_text(registry);
  int curves = 0;
  const SettingsRange range = registry.settings_range();
  for (int i = range.first; i < range.first + range.count; ++i) {
    auto* curve = dynamic_cast<CurveParameter*>(&registry.entry(i));
    // A curve with fewer than two points has no order to check.
    if (!curve || !curve->persisted || curve->value_count() < 2) continue;
    ++curves;
    SCOPED_TRACE(std::string(curve->settings_name(0)));
    std::vector<std::string> expected;
    for (int j = 0; j < curve->value_count(); ++j) {
      const std::string name = curve->settings_name(j);
      // Among neighbours with the same name the first one's value is expected: names A, A, B give
      // the lines of points 0 and 2.
      if (j > 0 && name == curve->settings_name(j - 1)) continue;  // same rounded frequency
      expected.push_back(name + "=" + curve->value_to_text(j));
    }
    const std::vector<std::string> lines = test::section_lines(text, std::string(curve->section()));
    const auto first = std::find(lines.begin(), lines.end(), expected.front());
    ASSERT_NE(first, lines.end());
    // The three-iterator std::equal below does not know where lines ends, so enough lines must
    // remain from the match onwards.
    ASSERT_GE(static_cast<std::size_t>(lines.end() - first), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), first));
  }
  EXPECT_GT(curves, 0);
}

TEST(SettingsFileWriter, LineEndsInsideTextValuesBecomeBlanks) {
  const EngineSettings settings;
  ParameterRegistry registry(settings);
  TextParameter* text_entry = nullptr;
  const SettingsRange range = registry.settings_range();
  for (int i = range.first; i < range.first + range.count && !text_entry; ++i) {
    auto* candidate = dynamic_cast<TextParameter*>(&registry.entry(i));
    if (candidate && candidate->persisted && candidate->value_to_text(0)) text_entry = candidate;
  }
  ASSERT_NE(text_entry, nullptr) << "the settings range holds a text entry";
  const std::string before = test::export_text(registry);
  // The text imitates a header and a value line. Each line-end character becomes one blank, so
  // "\r\n" leaves two blanks after the "a" and the later "\n" leaves one.
  text_entry->set_from_text(0, "a\r\n[Stereo]\nEnabled=0");
  const std::string after = test::export_text(registry);
  const std::string section(text_entry->section());
  EXPECT_TRUE(section_has_line(after, section, std::string(text_entry->settings_name(0)) + "=a  [Stereo] Enabled=0"));
  // split_lines cuts at "\n" only. A "\r" left in the value would not change this count, but it
  // would fail the exact line match above.
  EXPECT_EQ(split_lines(after).size(), split_lines(before).size()) << "no line was added";
  SettingsFileData reread;
  parse_settings_text(after, reread);
  EXPECT_EQ(reread.get("Stereo", "Enabled", "?"), "1");
}

// ---- The safe replace -----------------------------------------------------------

namespace fs = std::filesystem;

// Looks at the name itself without following a link, so a dangling link counts as present;
// fs::exists on the path alone would report it as absent.
bool exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

TEST(SettingsFileReplace, OutcomesLeaveTheStatedFiles) {
  const test::ScratchFolder folder;
  const std::string name = folder.file("s.orv");
  struct Case {
    const char* what;
    bool old_file, stale_new, stale_backup;
  };
  const Case cases[] = {
      {"no old file", false, false, false},
      {"an old file", true, false, false},
      {"stale .NEW and .bak companions", true, true, true},
      {"stale .bak, no old file", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left under the name; removing a missing file is no error. The
    // companions are not cleared here, so each case relies on the one before having left none.
    fs::remove(name);
    if (c.old_file) test::write_bytes(name, "[Old]\nx=1\n");
    if (c.stale_new) test::write_bytes(name + ".NEW", "stale new");
    if (c.stale_backup) test::write_bytes(name + ".bak", "stale backup");
    EXPECT_EQ(replace_settings_file(name, "[New]\ny=2\n"), ReplaceOutcome::replaced);
    EXPECT_EQ(test::read_bytes(name), "[New]\ny=2\n");
    EXPECT_FALSE(exists(name + ".NEW"));
    EXPECT_FALSE(exists(name + ".bak"));
  }
}

// A symbolic link where the new copy goes is removed, never written through:
// neither the file it points to nor the settings file (a link to the settings
// file itself used to leave a dangling link after the renames) may change.
TEST(SettingsFileReplace, LinkAtTheNewCopyIsReplacedNotFollowed) {
  const test::ScratchFolder folder;
  const std::string name = folder.file("s.orv");
  const std::string other = folder.file("other.txt");
  struct Case {
    const char* what;
    std::string target;  // of the link at "<name>.NEW"
    bool target_exists;
  };
  const Case cases[] = {
      {"link to another file", other, true},
      {"link to the settings file itself", name, true},
      {"dangling link", folder.file("created_through_link"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_bytes(name, "[Old]\nx=1\n");
    test::write_bytes(other, "someone else's file");
    // Removes a link itself, not its target. The name has to be free because create_symlink fails
    // on an existing one.
    fs::remove(name + ".NEW");
    fs::create_symlink(c.target, name + ".NEW");
    EXPECT_EQ(replace_settings_file(name, "[New]\ny=2\n"), ReplaceOutcome::replaced);
    // The status is taken without following links, so a link left at the settings name fails here
    // even if reading through it gave the right bytes.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
    EXPECT_EQ(test::read_bytes(name), "[New]\ny=2\n");
    EXPECT_EQ(test::read_bytes(other), "someone else's file");
    if (!c.target_exists) {
      // Writing through the dangling link would have created its target.
      EXPECT_FALSE(exists(c.target));
    }
    EXPECT_FALSE(exists(name + ".NEW"));
    EXPECT_FALSE(exists(name + ".bak"));
  }
}

TEST(SettingsFileReplace, FailuresKeepTheOldFileAndLeaveNoNewCopy) {
  const test::ScratchFolder folder;
  {
    SCOPED_TRACE("missing folder");
    // The subfolder is never created, so the new copy cannot be opened.
    const std::string name = folder.file("missing/s.orv");
    EXPECT_EQ(replace_settings_file(name, "x=1\n"), ReplaceOutcome::new_copy_not_opened);
    EXPECT_FALSE(exists(name + ".NEW"));
  }
  {
    SCOPED_TRACE("a directory at the name");
    const std::string name = folder.file("dir.orv");
    fs::create_directory(name);
    // A rename can move a directory as well as a file. Finding this file still under the name, and
    // no ".bak", shows that the directory stayed in place.
    test::write_bytes(name + "/inside", "kept");
    EXPECT_EQ(replace_settings_file(name, "x=1\n"), ReplaceOutcome::target_not_a_file);
    EXPECT_EQ(test::read_bytes(name + "/inside"), "kept");
    EXPECT_FALSE(exists(name + ".NEW"));
    EXPECT_FALSE(exists(name + ".bak"));
  }
  {
    SCOPED_TRACE("full disk: the file-size limit cuts the write short");
    const std::string name = folder.file("full.orv");
    test::write_bytes(name, "[Old]\nx=1\n");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the size limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write fails with an error that the writer can report.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, since an unprivileged process cannot raise a lowered hard
    // limit again. The text of 100000 bytes cannot fit in 4096.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const ReplaceOutcome outcome = replace_settings_file(name, std::string(100000, 'x'));
    // The limit holds for the whole process, so it is lifted before any expectation can write
    // output, and before the signal gets its old handler back.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);
    EXPECT_EQ(outcome, ReplaceOutcome::new_copy_not_written);
    EXPECT_EQ(test::read_bytes(name), "[Old]\nx=1\n");
    EXPECT_FALSE(exists(name + ".NEW"));
  }
}

}  // namespace
}  // namespace orvalis
