// End-to-end runs of the built program: exit statuses, messages, and audio copied
// by the engine (a pass-through for now).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr char kBanner[] = "QZ ORVALIS 7.41 CONSOLE APPLICATION - (C) 2026 The Orvalis developers\n";
const std::string kErase = std::string(30, '\b') + std::string(31, ' ') + std::string(31, '\b');

std::string short_usage(const std::string& program) {
  return "Usage:\n"
         "  " + program + " [-h|--help] [-q|--quiet] [-v|--verbose] [-V|--VERBOSE]\n"
         "      <infile> <outfile> [-s|--orv <orvfile>]\n"
         "  - infile must be a 16 bit uncompressed stereo .WAV or PCM file\n"
         "  - outfile will get the same format as infile\n"
         "Use " + program + " -h or " + program + " --help for detailed information.\n";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void append_u32(std::string& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void append_u16(std::string& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<char>(value & 0xFF));
  bytes.push_back(static_cast<char>(value >> 8));
}

// Interleaved stereo words covering both extremes and some ordinary values.
std::string sample_words(int stereo_samples) {
  std::string bytes;
  for (int i = 0; i < stereo_samples; ++i) {
    const std::int16_t left = static_cast<std::int16_t>((i * 2477) % 65536 - 32768);
    const std::int16_t right = static_cast<std::int16_t>(i % 7 == 0 ? 32767 : -(i * 31 % 30000));
    append_u16(bytes, static_cast<std::uint16_t>(left));
    append_u16(bytes, static_cast<std::uint16_t>(right));
  }
  return bytes;
}

std::string wave_file(int stereo_samples) {
  const std::string data = sample_words(stereo_samples);
  std::string bytes = "RIFF";
  append_u32(bytes, static_cast<std::uint32_t>(36 + data.size()));
  bytes += "WAVEfmt ";
  append_u32(bytes, 16);
  append_u16(bytes, 1);       // PCM
  append_u16(bytes, 2);       // channels
  append_u32(bytes, 44100);   // rate
  append_u32(bytes, 176400);  // bytes per second
  append_u16(bytes, 4);       // block align
  append_u16(bytes, 16);      // bits
  bytes += "data";
  append_u32(bytes, static_cast<std::uint32_t>(data.size()));
  return bytes + data;
}

struct RunResult {
  int exit_status = -1;
  std::string err;
  std::string out;
};

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvalis_program_run_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    home_ = dir_ / "home";
    fs::create_directory(home_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // Runs the program with `arguments`; HOME points at an empty folder of the test
  // and USERPROFILE is unset unless `environment` says otherwise.
  RunResult run(const std::vector<std::string>& arguments,
                const std::map<std::string, std::optional<std::string>>& environment = {},
                const std::optional<fs::path>& standard_input = std::nullopt) const {
    std::map<std::string, std::optional<std::string>> variables = {
        {"HOME", home_.string()}, {"USERPROFILE", std::nullopt}};
    for (const auto& [name, value] : environment) variables[name] = value;

    std::vector<std::string> env_texts;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!variables.count(entry.substr(0, entry.find('=')))) env_texts.push_back(entry);
    }
    for (const auto& [name, value] : variables) {
      if (value) env_texts.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    for (std::string& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> argument_texts = {ORVALIS_BINARY};
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argument_texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    const fs::path out_path = dir_ / "captured_stdout";
    const fs::path err_path = dir_ / "captured_stderr";
    const std::string in_path = standard_input ? standard_input->string() : "/dev/null";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());

    RunResult result;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << std::strerror(spawned);
    if (spawned != 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal";
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
  }

  std::string start_messages(const std::string& converting, const std::string& settings) const {
    return std::string(kBanner) + "Creating processing objects..." + kErase + "\n" + converting +
           "\n" + settings + "\n\n";
  }

  fs::path dir_;
  fs::path home_;
};

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

TEST_F(ProgramRun, CopiesAWaveFileAndReportsDone) {
  const std::string input = wave_file(5000);
  write_file(path("in.wav"), input);

  const RunResult result = run({path("in.wav").string(), path("out.wav").string()});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(path("out.wav")), input);
  EXPECT_TRUE(starts_with(
      result.err,
      start_messages("Converting " + path("in.wav").string() + " to " + path("out.wav").string(),
                     "using settings from " + (home_ / "dsp_orvalis.ini").string())))
      << result.err;
  EXPECT_TRUE(ends_with(result.err, "Done.\n")) << result.err;
  // No default settings file exists, so there is nothing to say about it.
  EXPECT_FALSE(contains(result.err, "dsp_orvalis.ini' not loaded")) << result.err;
  EXPECT_EQ(result.out, "");
}

TEST_F(ProgramRun, QuietRunPrintsNothing) {
  const std::string input = wave_file(3000);
  write_file(path("in.wav"), input);
  const RunResult result = run({"-q", "in.wav", "out.wav"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(path("out.wav")), input);
}

TEST_F(ProgramRun, PipesRawAudioFromStandardInputToStandardOutput) {
  const std::string input = sample_words(2000);
  write_file(path("in.raw"), input);
  const RunResult result = run({"-", "-", "-s", ""}, {}, path("in.raw"));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, input);
  EXPECT_TRUE(starts_with(result.err,
                          start_messages("Converting <stdin> to <stdout>",
                                         "no preset or ORV file specified, using default settings")))
      << result.err;
  EXPECT_TRUE(ends_with(result.err, "Done.\n")) << result.err;
  EXPECT_FALSE(contains(result.err, "Error")) << result.err;
}

TEST_F(ProgramRun, UsageErrorsEndWithStatusOneBeforeAnyProcessing) {
  write_file(path("in.wav"), wave_file(100));
  const RunResult unknown = run({"in.wav", "out.wav", "--bogus"});
  EXPECT_EQ(unknown.exit_status, 1);
  EXPECT_EQ(unknown.err, std::string(kBanner) + "\nError: Unknown option --bogus specified\n\n" +
                             short_usage(ORVALIS_BINARY));
  EXPECT_FALSE(fs::exists(path("out.wav")));

  const RunResult nothing = run({});
  EXPECT_EQ(nothing.exit_status, 1);
  EXPECT_TRUE(contains(nothing.err, "Error: Missing file name(s)\n")) << nothing.err;

  const RunResult help = run({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_TRUE(starts_with(help.err, std::string(kBanner) + "\nUsage:\n")) << help.err;
}

TEST_F(ProgramRun, UnbuiltFeaturesAreRefusedAndNothingIsWritten) {
  write_file(path("in.wav"), wave_file(100));
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"in.wav", "out.wav", "-x", "export.orv"},
       "Error: Cannot export settings to export.orv: exporting settings (-x/-X) is not supported by "
       "this build yet; nothing was written.\n"},
      {{"-X", "export.orv"},
       "Error: Cannot export settings to export.orv: exporting settings (-x/-X) is not supported by "
       "this build yet; nothing was written.\n"},
      {{"in.wav", "out.wav", "-p", "fm/extreme"},
       "Error: -p: Built-in presets are not available in this build yet.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    const RunResult result = run(c.arguments);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(ends_with(result.err, c.message)) << result.err;
    EXPECT_FALSE(contains(result.err, "Saving current settings")) << result.err;
    EXPECT_FALSE(contains(result.err, "Done.")) << result.err;
    EXPECT_FALSE(fs::exists(path("export.orv")));
    EXPECT_FALSE(fs::exists(path("out.wav")));
  }

  // An export alone still announces that it skips processing before refusing.
  const RunResult export_only = run({"-x", "export.orv"});
  EXPECT_TRUE(contains(export_only.err, "\nSkipping processing;\n")) << export_only.err;

  // "-p" alone lists the (empty) category list.
  const RunResult listing = run({"in.wav", "out.wav", "-p"});
  EXPECT_EQ(listing.exit_status, 1);
  EXPECT_TRUE(starts_with(listing.err, std::string(kBanner) +
                                           "\n-p: No preset name specified, listing all preset "
                                           "categories.\n\n\nTo select a preset"))
      << listing.err;
}

TEST_F(ProgramRun, SettingsFilesAreNeverClaimedToBeLoaded) {
  const std::string input = wave_file(1000);
  write_file(path("in.wav"), input);
  write_file(path("my.orv"), "[Settings]\n");

  const RunResult named = run({"in.wav", "out.wav", "-s", "my.orv"});
  EXPECT_EQ(named.exit_status, 0) << named.err;
  EXPECT_EQ(read_file(path("out.wav")), input);
  EXPECT_TRUE(contains(named.err,
                       "\nusing settings from my.orv\n\nError: Settings file 'my.orv' not loaded: "
                       "settings files (-s) are not supported by this build yet; using default "
                       "settings.\n"))
      << named.err;
  EXPECT_TRUE(ends_with(named.err, "Done.\n"));

  // The error is printed even when quiet.
  const RunResult quiet = run({"-q", "in.wav", "out.wav", "-s", "my.orv"});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_TRUE(starts_with(quiet.err, "Error: Settings file 'my.orv' not loaded")) << quiet.err;

  // A default settings file in the profile folder (USERPROFILE before HOME) is
  // noticed and not loaded.
  const fs::path profile = path("profile");
  fs::create_directory(profile);
  write_file(profile / "dsp_orvalis.ini", "[Settings]\n");
  const RunResult with_default = run({"in.wav", "out.wav"}, {{"USERPROFILE", profile.string()}});
  EXPECT_EQ(with_default.exit_status, 0);
  const std::string default_name = (profile / "dsp_orvalis.ini").string();
  EXPECT_TRUE(contains(with_default.err,
                       "\nusing settings from " + default_name + "\n\nNote: Default settings file '" +
                           default_name + "' not loaded"))
      << with_default.err;

  // Neither USERPROFILE nor HOME: the bare name in the current folder.
  write_file(path("dsp_orvalis.ini"), "[Settings]\n");
  const RunResult bare = run({"in.wav", "out.wav"}, {{"HOME", std::nullopt}});
  EXPECT_EQ(bare.exit_status, 0);
  EXPECT_TRUE(contains(bare.err, "\nusing settings from dsp_orvalis.ini\n\nNote: Default settings "
                                 "file 'dsp_orvalis.ini' not loaded"))
      << bare.err;
}

TEST_F(ProgramRun, VerboseFramesTheSettingsStepWithRules) {
  write_file(path("in.wav"), wave_file(100));
  const RunResult result = run({"-V", "in.wav", "out.wav", "-s", ""});
  EXPECT_EQ(result.exit_status, 0);
  const std::string rule = std::string(76, '=') + "\n";
  EXPECT_TRUE(contains(result.err, "using default settings\n\nVERBOSE INFO:\n" + rule + rule + "\n"))
      << result.err;
}

TEST_F(ProgramRun, AudioPassFailuresKeepTheirStatusAndSkipDone) {
  const RunResult missing_input = run({"missing.wav", "out.wav"});
  EXPECT_EQ(missing_input.exit_status, 1);
  EXPECT_FALSE(contains(missing_input.err, "Done.")) << missing_input.err;

  write_file(path("in.wav"), wave_file(100));
  const RunResult bad_output = run({"in.wav", "no_such_folder/out.wav"});
  EXPECT_EQ(bad_output.exit_status, 2);
  EXPECT_FALSE(contains(bad_output.err, "Done.")) << bad_output.err;
}

}  // namespace
