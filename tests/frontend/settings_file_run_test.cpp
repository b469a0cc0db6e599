// Settings files through the built program: -s, the default settings file,
// -x/-X with the safe replace and its failures, the "." decimal point under
// any locale, and settings that switch stages on and change the audio.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frontend/test_support.h"
#include "support/allocation_counter.h"

namespace ORVALIS_FILE_NAMESPACE {

namespace fs = std::filesystem;
using orvalis::test::contains;
using orvalis::test::read_file;
using orvalis::test::write_file;

struct RunResult {
  int exit_status = -1;
  std::string err;
};

class SettingsFileRun : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(home_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // HOME is an empty folder of the test and USERPROFILE is unset unless
  // `environment` says otherwise, so no user's settings file is read.
  RunResult run(const std::vector<std::string>& arguments,
                const orvalis::test::EnvironmentChanges& environment = {}) const {
    orvalis::test::EnvironmentChanges variables = {{"HOME", home_.string()}, {"USERPROFILE", std::nullopt}};
    for (const auto& [name, value] : environment) variables[name] = value;
    orvalis::test::ProgramStreams streams;
    streams.standard_error = path("captured_stderr");
    RunResult result;
    result.exit_status = orvalis::test::run_built_program(arguments, dir_.string(), variables, streams);
    result.err = read_file(streams.standard_error);
    return result;
  }

  // The default export, written once per test.
  std::string default_export() {
    const RunResult result = run({"-q", "-x", "default.orv"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return read_file(path("default.orv"));
  }

  const orvalis::test::ScratchFolder folder_;
  const fs::path dir_ = folder_.path();
  const fs::path home_ = dir_ / "home";
};

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST_F(SettingsFileRun, ExportsAndLoadsBackByteForByte) {
  const RunResult x = run({"-x", "a.orv"});
  ASSERT_EQ(x.exit_status, 0) << x.err;
  EXPECT_TRUE(contains(x.err, "Skipping processing;\n")) << x.err;
  EXPECT_TRUE(contains(x.err, "Saving current settings to a.orv\n")) << x.err;
  const RunResult big_x = run({"-X", "b.orv"});
  EXPECT_TRUE(contains(big_x.err, "Saving current settings+configuration to b.orv\n")) << big_x.err;
  const std::string exported = read_file(path("a.orv"));
  ASSERT_GT(exported.size(), 1000u);
  EXPECT_EQ(read_file(path("b.orv")), exported) << "-x and -X write the same settings";

  // Every line comes back unchanged, the active preset's "none" (-1, below its
  // range 0 to 65536) included; a file naming preset 0 keeps preset 0.
  std::string preset_zero = exported;
  const std::string preset_none = "\nPreset active=-1\n";
  ASSERT_NE(preset_zero.find(preset_none), std::string::npos);
  preset_zero.replace(preset_zero.find(preset_none), preset_none.size(), "\nPreset active=0\n");
  write_file(path("crlf.orv"), with_crlf(exported));
  write_file(path("fixed.orv"), with_crlf(preset_zero));
  write_file(path("legacy.orv"), preset_zero + "[Pre Compressor]\nDual band=1\nThird band=1\n"
                                               "[Multiband Compressor]\nEqualize before multiband-compression=1\n");
  const std::pair<const char*, const std::string*> sources[] = {
      {"a.orv", &exported}, {"crlf.orv", &exported}, {"fixed.orv", &preset_zero}, {"legacy.orv", &preset_zero}};
  for (const auto& [source, expected] : sources) {
    SCOPED_TRACE(source);
    const RunResult loaded = run({"-q", "-s", source, "-x", "again.orv"});
    ASSERT_EQ(loaded.exit_status, 0) << loaded.err;
    EXPECT_EQ(loaded.err, "");
    EXPECT_EQ(read_file(path("again.orv")), *expected);
  }
  for (const char* leftover : {"a.orv.NEW", "a.orv.bak", "again.orv.NEW", "again.orv.bak"}) {
    EXPECT_FALSE(fs::exists(path(leftover))) << leftover;
  }
}

TEST_F(SettingsFileRun, ReadsTheBackupWhenTheFileIsMissingAndSaysWhenNeitherOpens) {
  write_file(path("s.orv.bak"), "[Pre Compressor]\nNumber of AGC bands=3\n");
  const RunResult from_backup = run({"-q", "-s", "s.orv", "-x", "out.orv"});
  EXPECT_EQ(from_backup.exit_status, 0);
  EXPECT_EQ(from_backup.err, "");
  EXPECT_TRUE(contains(read_file(path("out.orv")), "\nNumber of AGC bands=3\n"));

  // A named file that cannot be read stops the run before the export.
  fs::remove(path("out.orv"));
  const RunResult missing = run({"-q", "-s", "missing.orv", "-x", "out.orv"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err, "Error: Could not open ORV file 'missing.orv'\n\n");
  EXPECT_FALSE(fs::exists(path("out.orv")));
}

TEST_F(SettingsFileRun, VerboseListsEveryValueInForceBetweenTheRules) {
  write_file(path("s.orv"), "[Stereo]\nEnabled=0\n[Pre Compressor]\nNumber of AGC bands=3\n");
  const RunResult result = run({"-V", "-s", "s.orv", "-x", "out.orv"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::string rule = std::string(76, '=') + "\n";
  const std::size_t open = result.err.find("VERBOSE INFO:\n" + rule);
  ASSERT_NE(open, std::string::npos) << result.err;
  const std::size_t close = result.err.find(rule, open + 14 + rule.size());
  ASSERT_NE(close, std::string::npos);
  const std::string listing = result.err.substr(open, close - open);
  // The values in force: the file's stereo switch off is converted into its
  // three parts off and the switch itself on again.
  EXPECT_TRUE(contains(listing, "\nStereo:Enabled = 1\n")) << listing;
  EXPECT_TRUE(contains(listing, "\nStereo:Stereo Image Enabled = 0\n")) << listing;
  EXPECT_TRUE(contains(listing, "\nPre Compressor:Number of AGC bands = 3\n")) << listing;
  // -v alone lists no values.
  const RunResult summary = run({"-v", "-s", "s.orv", "-x", "out.orv"});
  EXPECT_FALSE(contains(summary.err, "Pre Compressor:Number of AGC bands")) << summary.err;
}

// A value the file sets that the rules between the settings change (the 0 dB
// limit gives way to a post gain above 0 dB) is named in one warning, unless
// quiet; -V lists the value in force, which the export holds too.
TEST_F(SettingsFileRun, ValuesTheRulesChangeAreWarnedAboutAndListedAsInForce) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> warnings;
    const char* limit_listed;
  };
  const std::string limit_off =
      "Warning: s.orv: [Common] Post amplifier - Limit at 0 dB=1 does not hold with the other settings; 0 is used\n";
  const std::vector<Case> cases = {
      {"gain above 0 dB with the limit", "[Common]\nPost amplifier=10\nPost amplifier - Limit at 0 dB=1\n",
       {limit_off}, "0"},
      {"gain below 0 dB with the limit", "[Common]\nPost amplifier=0.5\nPost amplifier - Limit at 0 dB=1\n", {},
       "1"},
      {"the limit from the defaults", "[Common]\nPost amplifier=10\n", {}, "0"},
      // A long text is cut as in every other warning.
      {"a long text", "[Common]\nPost amplifier=10\nPost amplifier - Limit at 0 dB=" + std::string(100, '0') + "1\n",
       {"Warning: s.orv: [Common] Post amplifier - Limit at 0 dB=" + std::string(60, '0') +
        "\xE2\x80\xA6 (101 bytes) does not hold with the other settings; 0 is used\n"},
       "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path("s.orv"), c.file);
    const RunResult verbose = run({"-V", "-s", "s.orv", "-x", "out.orv"});
    ASSERT_EQ(verbose.exit_status, 0) << verbose.err;
    EXPECT_EQ(contains(verbose.err, "Warning: "), !c.warnings.empty()) << verbose.err;
    for (const std::string& warning : c.warnings) {
      EXPECT_TRUE(contains(verbose.err, "\n" + warning)) << verbose.err;
    }
    EXPECT_TRUE(contains(verbose.err, std::string("\nCommon:Post amplifier - Limit at 0 dB = ") + c.limit_listed +
                                          "\n"))
        << verbose.err;
    EXPECT_TRUE(contains(read_file(path("out.orv")),
                         std::string("\nPost amplifier - Limit at 0 dB=") + c.limit_listed + "\n"));

    const RunResult quiet = run({"-q", "-s", "s.orv", "-x", "out.orv"});
    EXPECT_EQ(quiet.exit_status, 0);
    EXPECT_EQ(quiet.err, "");
  }
}

// A number setting whose text is no number keeps its lenient reading (the
// limiter's pre-amp at 0: silence, as from "0"), and the run says so in one
// warning, unless quiet; the status is that of any finished run.
TEST_F(SettingsFileRun, ANumberSettingThatIsNoNumberIsWarnedAboutAndReadLeniently) {
  const std::string samples = orvalis::test::tones_and_noise_words(11025, 3, {100.0, 8000.0, 1000.0, 6000.0},
                                                                    {200.0, 7000.0, 2000.0, 5000.0}, 1000.0);
  write_file(path("in.wav"), orvalis::test::stereo_wave_bytes(samples, 44100));
  write_file(path("text.orv"), "[Final Limiter]\nEnabled=1\nPre-amp=abc\n");
  write_file(path("zero.orv"), "[Final Limiter]\nEnabled=1\nPre-amp=0\n");
  const orvalis::test::EnvironmentChanges seed = {{"ORVALIS_RANDOM_SEED", "5"}};
  const std::string warning = "Warning: text.orv: [Final Limiter] Pre-amp=\"abc\" is not a number; 0 is used\n";

  const RunResult text = run({"-s", "text.orv", "in.wav", "text.wav"}, seed);
  EXPECT_EQ(text.exit_status, 0) << text.err;
  const std::size_t first = text.err.find(warning);
  ASSERT_NE(first, std::string::npos) << text.err;
  EXPECT_TRUE(first > 0 && text.err[first - 1] == '\n') << "a line of its own:\n" << text.err;
  EXPECT_EQ(text.err.find(warning, first + 1), std::string::npos) << text.err;

  const RunResult zero = run({"-s", "zero.orv", "in.wav", "zero.wav"}, seed);
  EXPECT_EQ(zero.exit_status, 0) << zero.err;
  EXPECT_FALSE(contains(zero.err, "Warning")) << zero.err;
  EXPECT_TRUE(read_file(path("text.wav")) == read_file(path("zero.wav")));

  const RunResult quiet = run({"-q", "-s", "text.orv", "in.wav", "quiet.wav"}, seed);
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_TRUE(read_file(path("quiet.wav")) == read_file(path("zero.wav")));
}

// A switch, a curve point or a float whose text is not read as written is
// warned about with the value used, and sounds as a file holding that value
// written plainly; -q keeps the run silent. A float beyond single precision's
// range sounds as the far value at the float range's end does (the slider's
// end), not as the setting's default.
TEST_F(SettingsFileRun, ValueTextsNotReadAsWrittenAreWarnedAboutWithTheValueUsed) {
  const std::string samples = orvalis::test::tones_and_noise_words(11025, 3, {100.0, 8000.0, 1000.0, 6000.0},
                                                                    {200.0, 7000.0, 2000.0, 5000.0}, 1000.0);
  write_file(path("in.wav"), orvalis::test::stereo_wave_bytes(samples, 44100));
  const orvalis::test::EnvironmentChanges seed = {{"ORVALIS_RANDOM_SEED", "5"}};
  struct Case {
    const char* what;
    std::string text;
    std::string warning;     // after "Warning: s.orv: "
    const char* same_sound;  // a file holding the value used, which gives no warning
  };
  const std::string ellipsis = "\xE2\x80\xA6";
  std::string sixty_escapes;
  for (int i = 0; i < 60; ++i) sixty_escapes += "\\x1B";
  const Case cases[] = {
      {"a switch", "[Final Limiter]\nEnabled=yes\n", "[Final Limiter] Enabled=\"yes\" is not 0 or 1; 0 is used",
       "[Final Limiter]\nEnabled=0\n"},
      {"a quoted switch", "[Final Limiter]\nEnabled=\"1\"\n",
       "[Final Limiter] Enabled=\"\\x221\\x22\" is not 0 or 1; 0 is used", "[Final Limiter]\nEnabled=0\n"},
      {"a curve point", "[Equalizer]\nPEQ 1048 Hz=1,5\n", "[Equalizer] PEQ 1048 Hz=\"1,5\" is not a number; 1 is used",
       "[Equalizer]\nPEQ 1048 Hz=1\n"},
      // Pre-emphasis on, so that its time constant is heard.
      {"a choice's row with a blank after", "[FM Transmitter]\nPre-emphasize=1\nPre-emphasis time=75 \n",
       "[FM Transmitter] Pre-emphasis time=\"75 \" names no choice; 50 is used",
       "[FM Transmitter]\nPre-emphasize=1\nPre-emphasis time=50\n"},
      // An older file's negative subtract amount is turned after reading: the
      // warning names the amount the run uses.
      {"a negative amount with letters after", "[Vudadud Ovevorad 2]\nNew method Subtract - band 1=-4abc\n",
       "[Vudadud Ovevorad 2] New method Subtract - band 1=\"-4abc\" is not a number; 4 is used",
       "[Vudadud Ovevorad 2]\nNew method Subtract - band 1=4\n"},
      // A long text is cut short: the warning stays one readable line that
      // still names the value used.
      {"a long choice text", "[FM Transmitter]\nPre-emphasize=1\nPre-emphasis time=" + std::string(10000, '7') + "\n",
       "[FM Transmitter] Pre-emphasis time=\"" + std::string(60, '7') + ellipsis +
           "\" (10000 bytes) names no choice; 50 is used",
       "[FM Transmitter]\nPre-emphasize=1\nPre-emphasis time=50\n"},
      {"a long text of control bytes",
       "[Vudadud Ovevorad 2]\nNew method Subtract - band 1=" + std::string(50000, '\x1b') + "\n",
       "[Vudadud Ovevorad 2] New method Subtract - band 1=\"" + sixty_escapes + ellipsis +
           "\" (50000 bytes) is not a number; 0 is used",
       "[Vudadud Ovevorad 2]\nNew method Subtract - band 1=0\n"},
      {"a float beyond the float range", "[Final Limiter]\nEnabled=1\nPre-amp=1e39\n",
       "[Final Limiter] Pre-amp=\"1e39\" is beyond the float range; 340282346638528859811704183484516925440 is used",
       "[Final Limiter]\nEnabled=1\nPre-amp=1e38\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path("s.orv"), c.text);
    write_file(path("same.orv"), c.same_sound);
    const std::string warning = "Warning: s.orv: " + c.warning + "\n";
    const RunResult warned = run({"-s", "s.orv", "in.wav", "warned.wav"}, seed);
    EXPECT_EQ(warned.exit_status, 0) << warned.err;
    const std::size_t first = warned.err.find(warning);
    ASSERT_NE(first, std::string::npos) << warned.err;
    EXPECT_TRUE(first > 0 && warned.err[first - 1] == '\n') << "a line of its own:\n" << warned.err;
    EXPECT_EQ(warned.err.find("Warning", first + 1), std::string::npos) << warned.err;

    const RunResult same = run({"-s", "same.orv", "in.wav", "same.wav"}, seed);
    EXPECT_EQ(same.exit_status, 0) << same.err;
    EXPECT_FALSE(contains(same.err, "Warning")) << same.err;
    EXPECT_TRUE(read_file(path("warned.wav")) == read_file(path("same.wav")));

    const RunResult quiet = run({"-q", "-s", "s.orv", "-x", "quiet.orv"});
    EXPECT_EQ(quiet.exit_status, 0);
    EXPECT_EQ(quiet.err, "");
  }

  // Far as it is, the float's value (the last row's) is not its default: the
  // pre-amp is heard.
  write_file(path("default.orv"), "[Final Limiter]\nEnabled=1\n");
  run({"-q", "-s", "default.orv", "in.wav", "default.wav"}, seed);
  EXPECT_FALSE(read_file(path("warned.wav")) == read_file(path("default.wav")));
}

// The settings file's name reaches the console escaped as the file's texts
// are, so that an escape sequence in it cannot drive the terminal: in the
// value warnings, in the refusal of a file that is no settings file and when
// no file opens.
TEST_F(SettingsFileRun, TheSettingsFileNameIsEscapedInItsMessages) {
  const std::string name = "a\x1b[2Jb.orv";
  const std::string shown = "a\\x1B[2Jb.orv";
  write_file(path(name), "[Final Limiter]\nEnabled=yes\n");
  const RunResult warned = run({"-s", name, "-x", "out.orv"});
  EXPECT_EQ(warned.exit_status, 0) << warned.err;
  EXPECT_TRUE(contains(warned.err, "\nWarning: " + shown + ": [Final Limiter] Enabled=\"yes\" is not 0 or 1; 0 is used\n"))
      << warned.err;
  EXPECT_TRUE(contains(warned.err, "\nusing settings from " + shown + "\n")) << warned.err;
  EXPECT_FALSE(contains(warned.err, "\x1b")) << warned.err;

  // The text of a value the rules change is escaped as well.
  write_file(path(name), "[Common]\nPost amplifier=10\nPost amplifier - Limit at 0 dB=1\x1b\n");
  const RunResult ruled = run({"-s", name, "-x", "out.orv"});
  EXPECT_TRUE(contains(ruled.err, "\nWarning: " + shown +
                                      ": [Common] Post amplifier - Limit at 0 dB=1\\x1B does not hold with the other "
                                      "settings; 0 is used\n"))
      << ruled.err;
  EXPECT_FALSE(contains(ruled.err, "\x1b")) << ruled.err;

  const RunResult beside_preset = run({"-p", "75/extreme", "-s", name, "-x", "out.orv"});
  EXPECT_EQ(beside_preset.exit_status, 0) << beside_preset.err;
  EXPECT_TRUE(contains(beside_preset.err, "Warning: the settings file '" + shown + "' named with -s is not read"))
      << beside_preset.err;
  EXPECT_FALSE(contains(beside_preset.err, "\x1b")) << beside_preset.err;

  write_file(path(name), "no settings here\n");
  const RunResult refused = run({"-q", "-s", name, "-x", "out.orv"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_TRUE(contains(refused.err, "Error: '" + shown + "' is not an ORV file")) << refused.err;

  fs::remove(path(name));
  const RunResult missing = run({"-q", "-s", name, "-x", "out.orv"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err, "Error: Could not open ORV file '" + shown + "'\n\n");
}

TEST_F(SettingsFileRun, TheDefaultSettingsFileIsReadFromTheProfileFolder) {
  write_file(home_ / "dsp_orvalis.ini", "[Pre Compressor]\nNumber of AGC bands=3\n");
  const RunResult from_home = run({"-x", "out.orv"});
  EXPECT_TRUE(contains(from_home.err, "\nusing settings from " + (home_ / "dsp_orvalis.ini").string() + "\n\n"))
      << from_home.err;
  EXPECT_TRUE(contains(read_file(path("out.orv")), "\nNumber of AGC bands=3\n"));

  const fs::path profile = dir_ / "profile";
  fs::create_directory(profile);
  write_file(profile / "dsp_orvalis.ini", "[Pre Compressor]\nNumber of AGC bands=1\n");
  run({"-q", "-x", "out.orv"}, {{"USERPROFILE", profile.string()}});
  EXPECT_TRUE(contains(read_file(path("out.orv")), "\nNumber of AGC bands=1\n"));

  // A named file wins over the default one.
  write_file(path("named.orv"), "[Pre Compressor]\nNumber of AGC bands=2\n");
  run({"-q", "-s", "named.orv", "-x", "out.orv"});
  EXPECT_TRUE(contains(read_file(path("out.orv")), "\nNumber of AGC bands=2\n"));

  fs::remove(home_ / "dsp_orvalis.ini");
  const RunResult none = run({"-x", "out.orv"});
  EXPECT_TRUE(contains(none.err, "Error: Could not open ORV file '" + (home_ / "dsp_orvalis.ini").string() + "'\n\n"))
      << none.err;
  EXPECT_EQ(none.exit_status, 0);
}

// "-s \"\"" means the defaults, and so does a default settings file that
// cannot be opened: both give the same settings (the values the copy into the
// engine derives from the crossovers included), so their exports are
// identical. Only the missing file is reported. A missing file named with -s
// ends the run instead.
TEST_F(SettingsFileRun, EmptySettingsNameGivesTheSameSettingsAsAMissingFile) {
  const RunResult empty_name = run({"-s", "", "-x", "empty_name.orv"});
  ASSERT_EQ(empty_name.exit_status, 0) << empty_name.err;
  EXPECT_TRUE(contains(empty_name.err, "\nno preset or ORV file specified, using default settings\n\n"))
      << empty_name.err;
  EXPECT_FALSE(contains(empty_name.err, "Error")) << empty_name.err;

  // The home folder holds no default settings file.
  const RunResult no_default = run({"-q", "-x", "no_default.orv"});
  ASSERT_EQ(no_default.exit_status, 0) << no_default.err;
  EXPECT_EQ(no_default.err, "Error: Could not open ORV file '" + (home_ / "dsp_orvalis.ini").string() + "'\n\n");
  const RunResult missing_named = run({"-q", "-s", "missing.orv", "-x", "missing_named.orv"});
  EXPECT_EQ(missing_named.exit_status, 1) << missing_named.err;
  EXPECT_FALSE(fs::exists(path("missing_named.orv")));

  const std::string expected = read_file(path("no_default.orv"));
  ASSERT_GT(expected.size(), 1000u);
  EXPECT_EQ(read_file(path("empty_name.orv")), expected);
}

// A settings file that is no regular file (a FIFO, an endless device, a folder)
// used to hang every run or read until memory ran out; it now counts as a file
// that cannot be opened, named with -s or placed as the default file. Each run
// is bounded in time and memory, so the old behaviour fails instead of hanging.
TEST_F(SettingsFileRun, SettingsFilesThatAreNoRegularFilesAreNotRead) {
  ASSERT_EQ(mkfifo(path("fifo.orv").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.orv");
  const std::string expected = default_export();
  // The address sanitizer reserves terabytes of address space at start, so a
  // sanitized program runs bounded in time only.
  const std::string memory_bound = orvalis::test::counts_allocations() ? "ulimit -v 1000000; " : "";
  const auto bounded_run = [&](const std::string& arguments, const std::string& home) {
    const std::string command = "cd '" + dir_.string() + "' && HOME='" + home + "' timeout -s KILL 60 sh -c \"" +
                                memory_bound + "exec '" + orvalis::test::program_binary() + "' " + arguments + "\" 2> bounded_stderr";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status)) << arguments;
    RunResult result;
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = read_file(path("bounded_stderr"));
    return result;
  };
  for (const std::string name : {"fifo.orv", "/dev/zero", "folder.orv"}) {
    SCOPED_TRACE(name);
    fs::remove(path("out.orv"));
    const RunResult result = bounded_run("-q -s " + name + " -x out.orv", home_.string());
    // Named with -s, such a file ends the run before the export.
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_EQ(result.err, "Error: Could not open ORV file '" + name + "'\n\n");
    EXPECT_FALSE(fs::exists(path("out.orv")));
  }
  {
    SCOPED_TRACE("a FIFO with a backup");
    write_file(path("fifo.orv.bak"), "[Pre Compressor]\nNumber of AGC bands=3\n");
    const RunResult result = bounded_run("-q -s fifo.orv -x out.orv", home_.string());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(contains(read_file(path("out.orv")), "\nNumber of AGC bands=3\n"));
  }
  {
    SCOPED_TRACE("a FIFO as the default settings file");
    const fs::path fifo_home = dir_ / "fifo_home";
    fs::create_directory(fifo_home);
    ASSERT_EQ(mkfifo((fifo_home / "dsp_orvalis.ini").c_str(), 0600), 0);
    fs::remove(path("out.orv"));
    const RunResult result = bounded_run("-q -x out.orv", fifo_home.string());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "Error: Could not open ORV file '" + (fifo_home / "dsp_orvalis.ini").string() + "'\n\n");
    EXPECT_EQ(read_file(path("out.orv")), expected);
  }
}

// A file named with -s that cannot be read, or in which no line names a
// section or setting of the program (random bytes, a recording named by
// mistake), ends the run with status 1 before anything is processed or
// exported. One recognised line is enough, and an empty or blank file is a
// file of all defaults. The default settings file keeps being optional.
TEST_F(SettingsFileRun, ANamedFileThatIsNoSettingsFileStopsTheRun) {
  const std::string samples(4000, '\x11');
  write_file(path("in.wav"), orvalis::test::stereo_wave_bytes(samples, 44100));
  std::string noise;
  for (int i = 0; i < 3000; ++i) noise += static_cast<char>((i * 7919 + 13) % 251);
  struct Case {
    const char* name;
    std::string text;  // "<none>": no file at all
    bool accepted;
  };
  const Case cases[] = {
      {"missing", "<none>", false},
      {"random bytes", noise, false},
      {"a recording", orvalis::test::stereo_wave_bytes(samples, 48000), false},
      {"an unknown section", "[Nothing Of Ours]\nEnabled=1\n", false},
      {"a known name outside its section", "Number of AGC bands=3\n", false},
      {"a known section with a name it lacks", "[Stereo]\nNumber of AGC bands=3\n", true},
      {"empty", "", true},
      {"blank lines", "\n\r\n  \t\n", true},
      {"a known section alone", "[Pre Compressor]\n", true},
      {"one known line among noise", noise + "\n[Pre Compressor]\nNumber of AGC bands=3\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path("s.orv"));
    fs::remove(path("out.wav"));
    fs::remove(path("out.orv"));
    if (c.text != "<none>") write_file(path("s.orv"), c.text);
    const RunResult result = run({"-s", "s.orv", "in.wav", "out.wav", "-x", "out.orv"});
    EXPECT_EQ(fs::exists(path("out.wav")), c.accepted) << result.err;
    EXPECT_EQ(fs::exists(path("out.orv")), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_FALSE(contains(result.err, "Error")) << result.err;
    } else {
      EXPECT_EQ(result.exit_status, 1) << result.err;
      EXPECT_FALSE(contains(result.err, "Done.")) << result.err;
      const std::string reason = c.text == "<none>"
                                     ? "Error: Could not open ORV file 's.orv'\n"
                                     : "Error: 's.orv' is not an ORV file: none of its lines names a section or "
                                       "setting of this program; nothing was processed.\n";
      EXPECT_TRUE(contains(result.err, reason)) << result.err;
    }
  }
  // The same text as the default settings file is read and the run goes on.
  write_file(home_ / "dsp_orvalis.ini", noise);
  fs::remove(path("out.wav"));
  const RunResult from_default = run({"-q", "in.wav", "out.wav"});
  EXPECT_EQ(from_default.exit_status, 0) << from_default.err;
  EXPECT_EQ(from_default.err, "");
  EXPECT_TRUE(fs::exists(path("out.wav")));
}

TEST_F(SettingsFileRun, ReplacesAnOldExportAndRemovesStaleCompanions) {
  write_file(path("out.orv"), "[Old]\nx=1\n");
  write_file(path("out.orv.NEW"), "half-written");
  write_file(path("out.orv.bak"), "older");
  const RunResult result = run({"-q", "-x", "out.orv"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(path("out.orv")), default_export());
  EXPECT_FALSE(fs::exists(path("out.orv.NEW")));
  EXPECT_FALSE(fs::exists(path("out.orv.bak")));
}

TEST_F(SettingsFileRun, FailedExportsAreReportedAndKeepTheOldFile) {
  const std::string old_text = "[Old]\nx=1\n";
  fs::create_directory(dir_ / "locked");
  write_file(path("locked/s.orv"), old_text);
  fs::create_directory(dir_ / "taken.orv");
  write_file(path("taken.orv/inside"), old_text);
  write_file(path("full.orv"), old_text);

  struct Case {
    const char* what;
    std::string name;
    std::string kept;  // the file that must still hold old_text
  };
  const std::vector<Case> cases = {
      {"missing folder", "nowhere/s.orv", ""},
      {"a directory at the name", "taken.orv", "taken.orv/inside"},
      {"read-only folder", "locked/s.orv", "locked/s.orv"},
  };
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.name == "locked/s.orv" && geteuid() == 0) {
      std::printf("[ SKIPPED  ] read-only folder: running as root, which may write anywhere\n");
      continue;
    }
    const RunResult result = run({"-x", c.name});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_TRUE(contains(result.err, "Saving current settings to " + c.name + "\nError: Could not write ORV file '" +
                                         c.name + "'\n"))
        << result.err;
    if (!c.kept.empty()) {
      EXPECT_EQ(read_file(path(c.kept)), old_text);
    }
    EXPECT_FALSE(fs::exists(path(c.name + ".NEW")));
  }
  fs::permissions(dir_ / "locked", fs::perms::owner_all);

  // A full disk, made by a file-size limit far below the export's size (the
  // limit's signal ignored, so writes fail instead).
  const std::string command = "cd '" + dir_.string() + "' && HOME='" + home_.string() +
                              "' sh -c \"trap '' XFSZ; ulimit -f 8; exec '" + orvalis::test::program_binary() +
                              "' -x full.orv\" 2> full_stderr";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_TRUE(contains(read_file(path("full_stderr")), "Error: Could not write ORV file 'full.orv'\n"));
  EXPECT_EQ(read_file(path("full.orv")), old_text);
  EXPECT_FALSE(fs::exists(path("full.orv.NEW")));
}

// Builds a comma-decimal locale into a folder of the test with localedef, so
// that the check does not depend on what the machine has installed.
std::optional<std::string> make_comma_locale(const fs::path& folder) {
  const std::string command = "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0 && !fs::exists(folder / "de_DE.UTF-8")) return std::nullopt;
  // Only a locale that really writes a comma counts.
  setenv("LOCPATH", folder.c_str(), 1);
  std::optional<std::string> name;
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && std::string(std::localeconv()->decimal_point) == ",") {
    name = "de_DE.UTF-8";
  }
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  return name;
}

TEST_F(SettingsFileRun, NumbersUseAPointUnderACommaLocale) {
  const fs::path locales = dir_ / "locales";
  fs::create_directory(locales);
  const std::optional<std::string> comma = make_comma_locale(locales);
  if (!comma) GTEST_SKIP() << "no comma-decimal locale could be made with localedef";
  const std::string exported = default_export();
  const RunResult result =
      run({"-q", "-x", "comma.orv"}, {{"LOCPATH", locales.string()}, {"LC_ALL", *comma}, {"LANG", *comma}});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(path("comma.orv")), exported);
  EXPECT_TRUE(contains(exported, ".")) << "the export holds fractions";

  // Reading under the locale: a value with a fraction is taken whole.
  write_file(path("fraction.orv"), "[Vudadud Ovevorad 2]\nNew method Subtract - band 1=1.25\n");
  run({"-q", "-s", "fraction.orv", "-x", "comma.orv"}, {{"LOCPATH", locales.string()}, {"LC_ALL", *comma}});
  EXPECT_TRUE(contains(read_file(path("comma.orv")), "\nNew method Subtract - band 1=1.25\n"));
}

// ---- Settings that switch stages on ------------------------------------------

// Three seconds of stereo at 44.1 kHz: a 40 Hz bass, a tone per channel and
// noise, alternating between full and quarter level every half second, at
// `level` of full scale.
std::string test_programme(double level) {
  constexpr int kRate = 44100;
  std::vector<std::int16_t> words;
  std::uint32_t noise_state = 12345;
  const auto noise = [&] {
    noise_state = noise_state * 1664525u + 1013904223u;
    return static_cast<double>(noise_state >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
  };
  for (int i = 0; i < 3 * kRate; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double envelope = (i / (kRate / 2)) % 2 == 0 ? 1.0 : 0.25;
    const double left = 0.5 * std::sin(2 * M_PI * 40 * t) + 0.3 * std::sin(2 * M_PI * 1000 * t) + 0.2 * noise();
    const double right = 0.5 * std::sin(2 * M_PI * 40 * t + 0.5) + 0.3 * std::sin(2 * M_PI * 3000 * t) + 0.2 * noise();
    for (double x : {left, right}) {
      words.push_back(static_cast<std::int16_t>(std::lround(std::clamp(level * envelope * x * 32767.0, -32768.0, 32767.0))));
    }
  }
  return orvalis::test::stereo_wave_bytes(orvalis::test::words_to_bytes(words), kRate);
}

struct AudioMeasures {
  double rms = 0;
  double peak = 0;
  double bass = 0;  // RMS of the left channel's 64-sample moving average
};

// Measures the last two thirds of a 16-bit stereo WAVE file (44-byte header),
// past the stages' settling.
AudioMeasures measure(const std::string& wave) {
  const std::vector<std::int16_t> all = orvalis::test::bytes_to_words(wave.substr(44));
  const std::vector<std::int16_t> words(all.begin() + static_cast<std::ptrdiff_t>(all.size() / 3 & ~std::size_t{1}),
                                        all.end());
  AudioMeasures m;
  double sum = 0;
  double bass_sum = 0;
  double moving = 0;
  std::vector<double> window(64, 0.0);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const double x = words[i];
    sum += x * x;
    m.peak = std::max(m.peak, std::abs(x));
    if (i % 2 == 0) {
      const std::size_t slot = (i / 2) % window.size();
      moving += x - window[slot];
      window[slot] = x;
      bass_sum += (moving / 64) * (moving / 64);
    }
  }
  m.rms = std::sqrt(sum / static_cast<double>(words.size()));
  m.bass = std::sqrt(bass_sum / static_cast<double>(words.size() / 2));
  return m;
}

TEST_F(SettingsFileRun, EachStageSwitchedOnByASettingsFileChangesTheAudio) {
  enum class Measure { rms, peak, bass };
  struct Case {
    const char* stage;
    const char* file;
    double level;        // of the test programme
    Measure measure;
    double min_ratio;    // switched on / all defaults: above this when > 1 ...
    double max_ratio;    // ... below this when < 1
    const char* listed;  // the -v line that shows the switch
  };
  const Case cases[] = {
      {"noise gate", "[Noise Gate]\nEnabled=1\n", 0.1, Measure::rms, 0, 0.99, "NOISE GATE:     ON"},
      {"output bandpass", "[Output Filter]\nEnabled=1\n", 0.1, Measure::rms, 0, 0.995, "BANDPASS:       ON"},
      {"multiband compressor", "[Multiband Compressor]\nEnabled=1\n", 0.9, Measure::rms, 0, 0.8,
       "MULTIBAND:      ON"},
      {"bass boost", "[Bass Boost]\nEnabled=1\n", 0.1, Measure::bass, 1.1, 1e9, "BASS BOOST:     ON"},
      {"declipper", "[Declipper]\nEnabled=1\n", 0.1, Measure::peak, 1.2, 1e9, "DECLIPPER:      ON"},
      {"phase rotator", "[Phase Rotator]\nEnabled=1\n", 0.1, Measure::peak, 1.05, 1e9, "PHASE ROTATION: ON"},
  };
  const auto pick = [](const AudioMeasures& m, Measure which) {
    return which == Measure::rms ? m.rms : which == Measure::peak ? m.peak : m.bass;
  };
  write_file(path("empty.orv"), "");
  for (const double level : {0.1, 0.9}) {
    write_file(path(level < 0.5 ? "quiet.wav" : "loud.wav"), test_programme(level));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    const std::string input = c.level < 0.5 ? "quiet.wav" : "loud.wav";
    const RunResult plain = run({"-v", input, "plain.wav", "-s", "empty.orv"});
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    EXPECT_FALSE(contains(plain.err, c.listed)) << plain.err;
    write_file(path("stage.orv"), c.file);
    const RunResult switched = run({"-v", input, "stage.wav", "-s", "stage.orv"});
    ASSERT_EQ(switched.exit_status, 0) << switched.err;
    EXPECT_TRUE(contains(switched.err, c.listed)) << switched.err;
    const double ratio = pick(measure(read_file(path("stage.wav"))), c.measure) /
                         pick(measure(read_file(path("plain.wav"))), c.measure);
    if (c.min_ratio > 0) {
      EXPECT_GT(ratio, c.min_ratio);
    } else {
      EXPECT_LT(ratio, c.max_ratio);
    }
  }
}

}  // namespace
