// End-to-end runs of the built program: exit statuses, messages, and audio copied
// by the engine (a pass-through for now).

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/aligned_memory.h"
#include "core/printable_text.h"
#include "engine/engine.h"
#include "frontend/compressed_input.h"
#include "frontend/frame_runs.h"
#include "frontend/test_support.h"
#include "params/parameter_registry.h"
#include "settings/settings_file_writer.h"
#include "support/stage_switches.h"

namespace ORVALIS_FILE_NAMESPACE {

namespace fs = std::filesystem;
using orvalis::printable_text;
using orvalis::test::append_u16;
using orvalis::test::append_u32;
using orvalis::test::contains;
using orvalis::test::read_file;
using orvalis::test::stereo_wave_bytes;
using orvalis::test::u32_at;
using orvalis::test::write_file;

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

std::string wave_file(int stereo_samples) { return stereo_wave_bytes(sample_words(stereo_samples), 44100); }

struct RunResult {
  int exit_status = -1;
  std::string err;
  std::string out;
};

class ProgramRun : public ::testing::Test {
 protected:
  // The home folder holds an empty default settings file, so a run uses the
  // engine's defaults and has no missing file to report; tests of the default
  // file replace or remove it.
  void SetUp() override {
    fs::create_directory(home_);
    write_file(home_ / "dsp_orvalis.ini", "");
  }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // Runs the program with `arguments`; HOME points at an empty folder of the test
  // and USERPROFILE is unset unless `environment` says otherwise.
  // With `appended_output`, standard output is appended to that file (and `out`
  // of the result is its whole content).
  RunResult run(const std::vector<std::string>& arguments,
                const orvalis::test::EnvironmentChanges& environment = {},
                const std::optional<fs::path>& standard_input = std::nullopt,
                const std::optional<fs::path>& appended_output = std::nullopt) const {
    const orvalis::test::ProgramStreams streams = program_streams(standard_input, appended_output);
    return finish(orvalis::test::start_built_program(arguments, dir_.string(), variables(environment), streams),
                  streams);
  }

  // Runs the program as run() does with `bytes` on standard input through a
  // real pipe (a FIFO that a thread fills and closes), which cannot be
  // positioned as a redirected file can.
  RunResult run_piped(const std::vector<std::string>& arguments, const std::string& bytes) const {
    const fs::path fifo = dir_ / "input.fifo";
    const orvalis::test::FifoFeeder feeder(fifo, bytes);
    return run(arguments, {}, fifo);
  }

  // Starts the program as run() does, without waiting: finish() waits for it.
  pid_t start(const std::vector<std::string>& arguments) const {
    return orvalis::test::start_built_program(arguments, dir_.string(), variables({}), program_streams());
  }

  RunResult finish(pid_t pid, const orvalis::test::ProgramStreams& streams) const {
    RunResult result;
    result.exit_status = orvalis::test::wait_for_built_program(pid);
    result.out = read_file(streams.standard_output);
    result.err = read_file(streams.standard_error);
    return result;
  }

  RunResult finish(pid_t pid) const { return finish(pid, program_streams()); }

  // Standard input from a file (or nothing), standard output and error into
  // files of the test folder.
  orvalis::test::ProgramStreams program_streams(const std::optional<fs::path>& standard_input = std::nullopt,
                                                const std::optional<fs::path>& appended_output = std::nullopt) const {
    orvalis::test::ProgramStreams streams;
    if (standard_input) streams.standard_input = standard_input->string();
    streams.standard_output = (dir_ / "captured_stdout").string();
    if (appended_output) {
      streams.standard_output = appended_output->string();
      streams.append_standard_output = true;
    }
    streams.standard_error = (dir_ / "captured_stderr").string();
    return streams;
  }

  orvalis::test::EnvironmentChanges variables(const orvalis::test::EnvironmentChanges& environment) const {
    orvalis::test::EnvironmentChanges changes = {{"HOME", home_.string()}, {"USERPROFILE", std::nullopt}};
    for (const auto& [name, value] : environment) changes[name] = value;
    return changes;
  }

  std::string start_messages(const std::string& converting, const std::string& settings) const {
    return std::string(kBanner) + "Creating processing objects..." + kErase + "\n" + converting +
           "\n" + settings + "\n\n";
  }

  const orvalis::test::ScratchFolder folder_;
  const fs::path dir_ = folder_.path();
  const fs::path home_ = dir_ / "home";
};

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST_F(ProgramRun, CopiesAWaveFileAndReportsDone) {
  const std::string input = wave_file(5000);
  write_file(path("in.wav"), input);

  fs::remove(home_ / "dsp_orvalis.ini");
  const RunResult result = run({path("in.wav").string(), path("out.wav").string()});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(path("out.wav")), input);
  EXPECT_TRUE(starts_with(
      result.err,
      start_messages("Converting " + path("in.wav").string() + " to " + path("out.wav").string(),
                     "using settings from " + (home_ / "dsp_orvalis.ini").string())))
      << result.err;
  EXPECT_TRUE(ends_with(result.err, "Done.\n")) << result.err;
  // No default settings file exists: the reader says so and the run goes on
  // with the engine's defaults.
  EXPECT_TRUE(contains(result.err, "\n\nError: Could not open ORV file '" + (home_ / "dsp_orvalis.ini").string() +
                                       "'\n\n"))
      << result.err;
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
                             short_usage(orvalis::test::program_binary()));
  EXPECT_FALSE(fs::exists(path("out.wav")));

  const RunResult nothing = run({});
  EXPECT_EQ(nothing.exit_status, 1);
  EXPECT_TRUE(contains(nothing.err, "Error: Missing file name(s)\n")) << nothing.err;

  const RunResult help = run({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_TRUE(starts_with(help.err, std::string(kBanner) + "\nUsage:\n")) << help.err;
}

TEST_F(ProgramRun, AResolvedPresetIsAppliedBeforeProcessingAndExport) {
  write_file(path("in.wav"), wave_file(100));
  const RunResult processed = run({"in.wav", "out.wav", "-p", "75/extreme"});
  EXPECT_EQ(processed.exit_status, 0) << processed.err;
  EXPECT_TRUE(contains(processed.err, "\nusing preset FM RADIO STATIONS - US (75 us)/Dario Venteschi - Extreme "
                                      "Night FM (US, Stereo)\n\n"))
      << processed.err;
  EXPECT_TRUE(ends_with(processed.err, "Done.\n")) << processed.err;
  EXPECT_FALSE(contains(processed.err, "Error")) << processed.err;
  EXPECT_TRUE(fs::exists(path("out.wav")));

  const RunResult exported = run({"-x", "export.orv", "--preset", "am/AM Transmitter - Europe"});
  EXPECT_EQ(exported.exit_status, 0) << exported.err;
  EXPECT_TRUE(contains(exported.err, "\nusing preset AM RADIO STATIONS/AM Transmitter - Europe\n\n"))
      << exported.err;
  EXPECT_TRUE(ends_with(exported.err, "Saving current settings to export.orv\n")) << exported.err;
  // The AM transmitters' pre-amplifier (40) and low-pass, not the defaults.
  const std::string settings = read_file(path("export.orv"));
  EXPECT_TRUE(contains(settings, "\nPre amplifier=40\n")) << settings;
  EXPECT_TRUE(contains(settings, "\nLowpass filter=4500\n")) << settings;

  // An export alone announces that it skips processing, writes and ends.
  const RunResult export_only = run({"-x", "export.orv"});
  EXPECT_EQ(export_only.exit_status, 0);
  EXPECT_TRUE(contains(export_only.err, "\nSkipping processing;\n")) << export_only.err;
  EXPECT_TRUE(ends_with(export_only.err, "Saving current settings to export.orv\n")) << export_only.err;
  EXPECT_TRUE(fs::exists(path("export.orv")));
  EXPECT_FALSE(contains(read_file(path("export.orv")), "\nPre amplifier=40\n"));
}

// A run draws its random numbers (the dither, the noise floor) from a seed:
// the clock's second, or the number ORVALIS_RANDOM_SEED holds. Two runs with
// one seed give the same bytes though they start in different seconds; another
// seed, or the clock of another second, gives others. A variable that holds no
// such number stops the run before anything is written.
TEST_F(ProgramRun, ARandomSeedFromTheEnvironmentRepeatsARunAcrossSeconds) {
  write_file(path("in.wav"), wave_file(20000));
  const auto processed = [&](const std::string& output, const std::optional<std::string>& seed) {
    const RunResult result = run({"in.wav", output, "-p", "75/extreme"}, {{"ORVALIS_RANDOM_SEED", seed}});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return read_file(path(output));
  };
  // Returns once the clock has passed the second it shows now, so that the
  // next run reads a later second than the run before.
  const auto wait_for_the_next_second = [] {
    const std::time_t now = std::time(nullptr);
    while (std::time(nullptr) <= now) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };

  const std::string seeded = processed("seeded.wav", "7");
  wait_for_the_next_second();
  EXPECT_TRUE(processed("seeded_again.wav", "7") == seeded);
  EXPECT_FALSE(processed("other_seed.wav", "8") == seeded);

  const std::string clock = processed("clock.wav", std::nullopt);
  wait_for_the_next_second();
  EXPECT_FALSE(processed("clock_again.wav", std::nullopt) == clock);

  // The value is quoted: a blank after it shows. A line break, a quote, a
  // backslash or a control byte (an escape sequence for the terminal) shows
  // as \xNN, so the message stays one line that the value cannot end or fake.
  const std::pair<std::string, std::string> refusals[] = {
      {"", ""},
      {"12x", "12x"},
      {"-1", "-1"},
      {"0x10", "0x10"},
      {"4294967296", "4294967296"},
      {"1 ", "1 "},
      {" 1", " 1"},
      {"1\n2", "1\\x0A2"},
      {"1\"2", "1\\x222"},
      {"1\\2", "1\\x5C2"},
      {"\x1b[2J7", "\\x1B[2J7"},
  };
  for (const auto& [text, shown] : refusals) {
    SCOPED_TRACE("ORVALIS_RANDOM_SEED=\"" + shown + "\"");
    const RunResult refused = run({"in.wav", "refused.wav", "-p", "75/extreme"}, {{"ORVALIS_RANDOM_SEED", text}});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err,
              "Error: ORVALIS_RANDOM_SEED=\"" + shown + "\" is not a decimal number from 0 to 4294967295\n");
    EXPECT_FALSE(fs::exists(path("refused.wav")));
  }
}

TEST_F(ProgramRun, PresetOptionListsTheCatalogue) {
  const RunResult listing = run({"in.wav", "out.wav", "-p"});
  EXPECT_EQ(listing.exit_status, 1);
  EXPECT_EQ(listing.err, std::string(kBanner) +
                             "\n"
                             "-p: No preset name specified, listing all preset categories.\n"
                             "\n"
                             "  GENERIC PRESETS/\n"
                             "  WEB RADIO STATIONS/\n"
                             "  FM RADIO STATIONS - EUROPE (50 us)/\n"
                             "  FM RADIO STATIONS - US (75 us)/\n"
                             "  AM RADIO STATIONS/\n"
                             "\n"
                             "To select a preset, specify the category name and the preset name, separated\n"
                             "by a / . Preset names may be abbreviated, but must be unambiguous.\n"
                             "For example -p 75/Extreme resolves to preset\n"
                             "FM RADIO STATIONS - US (75 us)/Dario Venteschi - Extreme Night FM (US, Stereo)\n");

  // The example is true: it names the preset that -p 75/Extreme selects.
  const std::string example = listing.err.substr(listing.err.rfind("resolves to preset\n") + 19);
  const RunResult resolved = run({"-p", "75/Extreme", "-x", "example.orv"});
  EXPECT_EQ(resolved.exit_status, 0) << resolved.err;
  EXPECT_TRUE(contains(resolved.err, "\nusing preset " + example)) << resolved.err;

  // A category alone lists its presets, without blanks and sub-headings.
  const RunResult am = run({"-p", "AM RADIO"});
  EXPECT_EQ(am.exit_status, 1);
  EXPECT_EQ(am.err, std::string(kBanner) +
                        "\n"
                        "Preset name not specified; listing all presets in category.\n"
                        "  AM RADIO STATIONS/AM Transmitter - Europe\n"
                        "  AM RADIO STATIONS/AM Transmitter - Europe - More bass\n"
                        "  AM RADIO STATIONS/AM Transmitter - North America\n"
                        "  AM RADIO STATIONS/AM Transmitter - North America - More bass\n"
                        "  AM RADIO STATIONS/Soft AM Transmitter - Europe\n"
                        "  AM RADIO STATIONS/Soft AM Transmitter - North America\n");
  EXPECT_FALSE(fs::exists(path("out.wav")));
}

TEST_F(ProgramRun, SettingsFilesAreLoadedFromTheNamedOrTheDefaultFile) {
  const std::string input = wave_file(1000);
  write_file(path("in.wav"), input);
  // A file that sets nothing new: every value is set again from its own text.
  write_file(path("my.orv"), "[Common]\n");

  const RunResult named = run({"in.wav", "out.wav", "-s", "my.orv"});
  EXPECT_EQ(named.exit_status, 0) << named.err;
  EXPECT_EQ(read_file(path("out.wav")), input);
  EXPECT_TRUE(contains(named.err, "\nusing settings from my.orv\n\n")) << named.err;
  EXPECT_FALSE(contains(named.err, "Error")) << named.err;
  EXPECT_TRUE(ends_with(named.err, "Done.\n"));

  // A named file that cannot be opened is reported even when quiet, and the
  // run ends before the output is made.
  fs::remove(path("out.wav"));
  const RunResult quiet = run({"-q", "in.wav", "out.wav", "-s", "absent.orv"});
  EXPECT_EQ(quiet.exit_status, 1);
  EXPECT_EQ(quiet.err, "Error: Could not open ORV file 'absent.orv'\n\n");
  EXPECT_FALSE(fs::exists(path("out.wav")));

  // A default settings file in the profile folder (USERPROFILE before HOME) is read.
  const fs::path profile = path("profile");
  fs::create_directory(profile);
  write_file(profile / "dsp_orvalis.ini", "[Settings]\n");
  const RunResult with_default = run({"in.wav", "out.wav"}, {{"USERPROFILE", profile.string()}});
  EXPECT_EQ(with_default.exit_status, 0);
  const std::string default_name = (profile / "dsp_orvalis.ini").string();
  EXPECT_TRUE(contains(with_default.err, "\nusing settings from " + default_name + "\n\n")) << with_default.err;
  EXPECT_FALSE(contains(with_default.err, "Error")) << with_default.err;

  // Neither USERPROFILE nor HOME: the bare name in the current folder.
  const RunResult bare_missing = run({"in.wav", "out.wav"}, {{"HOME", std::nullopt}});
  EXPECT_TRUE(contains(bare_missing.err, "\nusing settings from dsp_orvalis.ini\n\n"
                                         "Error: Could not open ORV file 'dsp_orvalis.ini'\n\n"))
      << bare_missing.err;
  write_file(path("dsp_orvalis.ini"), "[Settings]\n");
  const RunResult bare = run({"in.wav", "out.wav"}, {{"HOME", std::nullopt}});
  EXPECT_EQ(bare.exit_status, 0);
  EXPECT_TRUE(contains(bare.err, "\nusing settings from dsp_orvalis.ini\n\n")) << bare.err;
  EXPECT_FALSE(contains(bare.err, "Error")) << bare.err;
}

// Every limiter setting keeps the output exactly as long as the input, down to
// files shorter than one block.
TEST_F(ProgramRun, LimitersKeepTheOutputAsLongAsTheInput) {
  const std::vector<std::string> settings = {
      "[Common]\nHard limit output=1\n",
      "[Common]\nHard limit output=1\nOversample limiters=1\n",
      "[Final Limiter]\nEnabled=1\nPre-limiter enabled=1\nPre-amp=1.5\n",
      "[Common]\nHard limit output=1\n[Final Limiter]\nEnabled=1\nReduced CPU processing=1\n",
      "[BS412]\nEnabled=1\n",
  };
  for (const std::string& text : settings) {
    write_file(path("limits.orv"), text);
    for (int frames : {5, 20000}) {
      SCOPED_TRACE(text + std::to_string(frames));
      const std::string input = wave_file(frames);
      write_file(path("in.wav"), input);
      const RunResult result = run({"-v", "in.wav", "out.wav", "-s", "limits.orv"});
      ASSERT_EQ(result.exit_status, 0) << result.err;
      EXPECT_FALSE(contains(result.err, "Error")) << result.err;
      // The settings took effect (the verbose listing shows the engine's values).
      if (contains(text, "Hard limit")) {
        EXPECT_TRUE(contains(result.err, "HARD LIMIT:     ON\n")) << result.err;
      }
      if (contains(text, "[Final Limiter]")) {
        EXPECT_TRUE(contains(result.err, "FINAL LIMITER:  ON")) << result.err;
      }
      EXPECT_EQ(read_file(path("out.wav")).size(), input.size());
    }
  }
}

// A settings file with every stage on (the pre-emphasis among them, so the
// clipper runs its gap passes) and the FM transmitter's stereo multiplex, RDS
// and composite clipper, run at the lowest rate the program accepts and below
// 8 kHz, where the clipper's band edges lie past the Nyquist frequency: with
// and without loudness normalisation the run ends well, its output as long
// as its input. A few blocks of input keep it short under the sanitizers.
TEST_F(ProgramRun, EveryStageRunsToTheEndAtTheLowestRates) {
  {
    using namespace orvalis;
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    test::switch_every_stage_on(engine->settings);
    engine->settings.FmEncSte = 1;
    engine->settings.FmEncRds = 1;
    engine->settings.COMPOS = 1;
    ParameterRegistry registry(engine->settings);
    registry.sync_from_engine(engine->settings);
    ASSERT_TRUE(save_settings_file(registry, path("every.orv").string(), false));
  }
  ASSERT_TRUE(contains(read_file(path("every.orv")), "\nPre-emphasize=1")) << read_file(path("every.orv"));
  for (const int rate : {200, 4000}) {
    const std::string input = stereo_wave_bytes(sample_words(10000), static_cast<std::uint32_t>(rate));
    write_file(path("in.wav"), input);
    for (const bool r128 : {false, true}) {
      SCOPED_TRACE(std::to_string(rate) + (r128 ? " Hz, -1" : " Hz"));
      std::vector<std::string> arguments = {"-q", "in.wav", "out.wav", "-s", "every.orv", "-r", std::to_string(rate)};
      if (r128) arguments.push_back("-1");
      const RunResult result = run(arguments);
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(read_file(path("out.wav")).size(), input.size());
    }
  }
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

// Naming the input as the output, under any spelling of its path, would truncate
// the audio before it is read: the run is refused and the file left as it was.
TEST_F(ProgramRun, InputGivenAsOutputIsRefusedAndKept) {
  const std::string input = wave_file(2000);
  write_file(path("in.wav"), input);
  for (const std::string& output : {std::string("in.wav"), std::string("./in.wav"), path("in.wav").string()}) {
    SCOPED_TRACE(output);
    const RunResult result = run({"-q", "in.wav", output});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(contains(result.err, "Error: Input and output are the same file (in.wav); nothing was written.\n"))
        << result.err;
    EXPECT_EQ(read_file(path("in.wav")), input);
  }
}

// The same file reached through standard input or output: compared as the files
// the streams are connected to, before the output is opened.
TEST_F(ProgramRun, InputAndOutputThroughStandardStreamsAreRefusedWhenTheSameFile) {
  const std::string input = wave_file(2000);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool input_from_file;
    bool output_to_file;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"standard input is the output", {"-q", "-", "in.wav"}, true, false, "in.wav"},
      {"standard output is the input", {"-q", "in.wav", "-"}, false, true, "in.wav"},
      {"both standard streams", {"-q", "-", "-"}, true, true, "<stdin>, <stdout>"},
      {"standard input is the output, with -1", {"-q", "-1", "-", "in.wav"}, true, false, "in.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path("in.wav"), input);
    const RunResult result = run(c.arguments, {}, c.input_from_file ? std::optional<fs::path>(path("in.wav")) : std::nullopt,
                                 c.output_to_file ? std::optional<fs::path>(path("in.wav")) : std::nullopt);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error: Input and output are the same file (" + c.shown + "); nothing was written.\n");
    EXPECT_EQ(read_file(path("in.wav")), input);
  }

  // Different files through the standard streams still run.
  write_file(path("in.wav"), input);
  const RunResult piped = run({"-q", "-", "out.wav"}, {}, path("in.wav"));
  EXPECT_EQ(piped.exit_status, 0) << piped.err;
  EXPECT_EQ(read_file(path("out.wav")), input);
}

// The export replaces its file (through "<name>.NEW" and "<name>.bak"), and the
// audio pass then writes the output: an export that names the input or the
// output, or whose companions do, would destroy the recording or the settings.
// Such a run is refused before anything is written, whether the file exists
// yet or not, and however its path is spelled.
TEST_F(ProgramRun, ExportNamingTheInputOrOutputIsRefusedBeforeAnythingIsWritten) {
  const std::string input = wave_file(2000);
  const std::string old_output = "old output";
  const std::string refused = "Error: Exporting settings to '";
  struct Case {
    const char* name;
    std::string input_name;
    std::vector<std::string> arguments;
    bool output_exists;
    bool input_from_standard_input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"the input", "in.wav", {"in.wav", "out.wav", "-x", "in.wav"}, false, false,
       refused + "in.wav' would overwrite the input file (in.wav); nothing was written.\n"},
      {"the input, with -1", "in.wav", {"in.wav", "out.wav", "-1", "-x", "./in.wav"}, false, false,
       refused + "./in.wav' would overwrite the input file (in.wav); nothing was written.\n"},
      {"the input, with -X", "in.wav", {"in.wav", "out.wav", "-X", path("in.wav").string()}, false, false,
       refused + path("in.wav").string() + "' would overwrite the input file (in.wav); nothing was written.\n"},
      {"the input through standard input", "in.wav", {"-", "out.wav", "-x", "in.wav"}, false, true,
       refused + "in.wav' would overwrite the input file (<stdin>); nothing was written.\n"},
      // "-x in" writes "in.NEW" and removes "in.bak".
      {"the input as the export's backup copy", "in.bak", {"in.bak", "out.wav", "-x", "in"}, false, false,
       refused + "in' would overwrite the input file (in.bak); nothing was written.\n"},
      {"the input as the export's new copy", "in.NEW", {"in.NEW", "out.wav", "-x", "in"}, false, false,
       refused + "in' would overwrite the input file (in.NEW); nothing was written.\n"},
      {"the existing output", "in.wav", {"in.wav", "out.wav", "-x", "out.wav"}, true, false,
       refused + "out.wav' would overwrite the output file (out.wav); nothing was written.\n"},
      {"the output not there yet", "in.wav", {"in.wav", "out.wav", "-x", "./out.wav"}, false, false,
       refused + "./out.wav' would overwrite the output file (out.wav); nothing was written.\n"},
      {"the output not there yet, with -1", "in.wav", {"in.wav", "sub/../out.wav", "-1", "-x", "out.wav"}, false,
       false, refused + "out.wav' would overwrite the output file (sub/../out.wav); nothing was written.\n"},
  };
  fs::create_directory(path("sub"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path(c.input_name), input);
    fs::remove(path("out.wav"));
    if (c.output_exists) write_file(path("out.wav"), old_output);
    const RunResult result =
        run(c.arguments, {}, c.input_from_standard_input ? std::optional<fs::path>(path(c.input_name)) : std::nullopt);
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_TRUE(ends_with(result.err, c.message)) << result.err;
    EXPECT_FALSE(contains(result.err, "Saving current settings")) << result.err;
    EXPECT_TRUE(read_file(path(c.input_name)) == input) << "the input changed";
    if (c.output_exists) {
      EXPECT_EQ(read_file(path("out.wav")), old_output);
    } else {
      EXPECT_FALSE(fs::exists(path("out.wav")));
    }
    for (const char* written : {"in.wav.NEW", "in.wav.bak", "out.wav.NEW", "out.wav.bak", "in"}) {
      EXPECT_FALSE(fs::exists(path(written))) << written;
    }
    fs::remove(path(c.input_name));
  }

  // An export beside the audio files still runs.
  write_file(path("in.wav"), input);
  fs::remove(path("out.wav"));
  const RunResult beside = run({"-q", "in.wav", "out.wav", "-x", "in.orv"});
  EXPECT_EQ(beside.exit_status, 0) << beside.err;
  EXPECT_EQ(read_file(path("out.wav")), input);
  EXPECT_TRUE(contains(read_file(path("in.orv")), "[Stereo]\n")) << "the export was written";
}

// A directory opens for reading on this system; as input, named or as standard
// input, it must end the run with the reason and status 1, not with an empty
// output and "Done.". The read fails before the first sample: no output is
// made, and one that was there is left as it was.
TEST_F(ProgramRun, DirectoryAsInputIsAReadError) {
  fs::create_directory(path("folder"));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool from_standard_input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"named", {"-q", "folder", "out.wav"}, false, "Error reading file folder: Is a directory\n"},
      {"named, with -1", {"-q", "-1", "folder", "out.wav"}, false, "Error reading file folder: Is a directory\n"},
      {"standard input", {"-q", "-", "out.wav"}, true, "Error reading file -: Is a directory\n"},
      {"standard input, with -1", {"-q", "-1", "-", "out.wav"}, true, "Error reading file -: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result =
        run(c.arguments, {}, c.from_standard_input ? std::optional<fs::path>(path("folder")) : std::nullopt);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_FALSE(contains(result.err, "Done.")) << result.err;
    EXPECT_FALSE(fs::exists(path("out.wav")));
  }
  write_file(path("out.wav"), "an older file");
  const RunResult kept = run({"-q", "-", "out.wav"}, {}, path("folder"));
  EXPECT_EQ(kept.exit_status, 1);
  EXPECT_EQ(read_file(path("out.wav")), "an older file");
}

std::size_t occurrences(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// A WAVE header's rate is not followed: the samples are taken at the -r rate.
// When the header states another the run says so, once (also over the passes
// of loudness normalisation), unless quiet; raw input has no header to
// disagree with. A header of other samples than 16-bit stereo PCM is refused
// instead, with no warning. Every message of a run that advises a rate names
// the same one, and none names a rate -r refuses.
TEST_F(ProgramRun, AWaveHeaderThatDisagreesWithWhatIsProcessedIsNamedOnce) {
  const std::string samples = sample_words(3000);
  std::string mono_8_bit = stereo_wave_bytes(samples, 44100);
  mono_8_bit[22] = 1;  // channels
  mono_8_bit[34] = 8;  // bits per sample
  for (const std::uint32_t rate : {0u, 100u, 200u, 44100u, 48000u, 114000u, 120000u, 192000u, 384000u, 768000u,
                                   800000u, 4294967295u}) {
    write_file(path(std::to_string(rate) + ".wav"), stereo_wave_bytes(samples, rate));
  }
  write_file(path("mono8.wav"), mono_8_bit);
  mono_8_bit.replace(24, 4, std::string("\x80\xBB\0\0", 4));  // 48,000 Hz
  write_file(path("mono8-48k.wav"), mono_8_bit);
  write_file(path("raw.pcm"), samples);
  const std::string rate_warning = "Warning: the file says 48000 Hz; processing at 44100 Hz: use -r 48000\n";
  const std::string pcm = " -b 16 -e signed-integer -c 2 -r ";
  const std::string rds_line = "Warning: FM multiplex needs a sample rate above 120000 Hz";
  const std::string not_made = " the stereo subcarrier and RDS are not made, only the 19 kHz pilot";
  const std::string to_192k = ": resample the input to 192000 Hz and use -r 192000: sox -G -t wav ";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> warnings;  // each exactly once, and no other
    std::string error = "";             // the run's refusal, "": none (status 0)
  };
  const Case cases[] = {
      {"48 kHz file at the default rate", {"48000.wav", "out.wav"}, {rate_warning}},
      {"48 kHz file with -r 48000", {"48000.wav", "out.wav", "-r", "48000"}, {}},
      {"44.1 kHz file at -r 48000",
       {"44100.wav", "out.wav", "-r", "48000"},
       {"Warning: the file says 44100 Hz; processing at 48000 Hz: use -r 44100\n"}},
      {"mono 8-bit file",
       {"mono8.wav", "out.wav"},
       {},
       "Error: mono8.wav is a WAVE file of 8-bit PCM in 1 channel, not 16-bit stereo PCM; convert it first, e.g. "
       "sox -G -t wav mono8.wav" + pcm + "44100 mono8-2.wav\n"},
      {"mono 8-bit file at 48 kHz, FM with RDS",
       {"mono8-48k.wav", "out.wav", "-s", "rds.orv"},
       {},
       "Error: mono8-48k.wav is a WAVE file of 8-bit PCM in 1 channel, not 16-bit stereo PCM; convert it to 192000 "
       "Hz and use -r 192000, e.g. sox -G -t wav mono8-48k.wav" + pcm + "192000 mono8-48k-2.wav\n"},
      {"matching file", {"44100.wav", "out.wav"}, {}},
      {"raw input", {"raw.pcm", "out.wav"}, {}},
      {"loudness normalisation", {"-1", "48000.wav", "out.wav"}, {rate_warning}},
      // The ends of what -r takes are advised as any rate between.
      {"the lowest rate -r takes", {"200.wav", "out.wav"},
       {"Warning: the file says 200 Hz; processing at 44100 Hz: use -r 200\n"}},
      {"the highest rate -r takes", {"768000.wav", "out.wav"},
       {"Warning: the file says 768000 Hz; processing at 44100 Hz: use -r 768000\n"}},
      // Rates -r refuses get no advice, with or without FM settings: no -r
      // plays those samples at their speed.
      {"a rate above what -r takes", {"800000.wav", "out.wav"},
       {"Warning: the file says 800000 Hz; processing at 44100 Hz\n"}},
      {"the largest rate a header holds", {"4294967295.wav", "out.wav"},
       {"Warning: the file says 4294967295 Hz; processing at 44100 Hz\n"}},
      {"a rate above what -r takes, FM with RDS", {"800000.wav", "out.wav", "-s", "rds.orv"},
       {"Warning: the file says 800000 Hz; processing at 44100 Hz\n",
        rds_line + "; at 44100 Hz" + not_made + "\n"}},
      {"a rate of 0, FM with RDS at a rate too low", {"0.wav", "out.wav", "-s", "rds.orv"},
       {"Warning: the file says 0 Hz; processing at 44100 Hz\n", rds_line + "; at 44100 Hz" + not_made + "\n"}},
      {"a rate below what -r takes, FM with RDS", {"100.wav", "out.wav", "-s", "rds.orv", "-r", "192000"},
       {"Warning: the file says 100 Hz; processing at 192000 Hz\n"}},
      {"a rate of 0, FM with RDS", {"0.wav", "out.wav", "-s", "rds.orv", "-r", "192000"},
       {"Warning: the file says 0 Hz; processing at 192000 Hz\n"}},
      // Where the FM multiplex needs more than the file's rate, -r at the
      // file's rate would lose what the settings switch on: the samples must
      // be made at a rate that carries it, in the form processed.
      {"FM with RDS, a 44.1 kHz file at -r 192000",
       {"44100.wav", "out.wav", "-s", "rds.orv", "-r", "192000"},
       {"Warning: the file says 44100 Hz; processing at 192000 Hz: resample the input to 192000 Hz: sox -G -t wav "
        "44100.wav" + pcm + "192000 44100-192k.wav\n"}},
      {"FM stereo, a 48 kHz file at -r 117600",
       {"48000.wav", "out.wav", "-s", "stereo.orv", "-r", "117600"},
       {"Warning: the file says 48000 Hz; processing at 117600 Hz: resample the input to 117600 Hz: sox -G -t wav "
        "48000.wav" + pcm + "117600 48000-117600.wav\n"}},
      {"FM with RDS, a 48 kHz file at a rate too low for both",
       {"48000.wav", "out.wav", "-s", "rds.orv"},
       {"Warning: the file says 48000 Hz; processing at 44100 Hz" + to_192k + "48000.wav" + pcm +
            "192000 48000-192k.wav\n",
        rds_line + "; at 44100 Hz" + not_made + to_192k + "48000.wav" + pcm + "192000 48000-192k.wav\n"}},
      {"the same over the passes of loudness normalisation",
       {"-1", "48000.wav", "out.wav", "-s", "rds.orv"},
       {"Warning: the file says 48000 Hz; processing at 44100 Hz" + to_192k + "48000.wav" + pcm +
            "192000 48000-192k.wav\n",
        rds_line + "; at 44100 Hz" + not_made + to_192k + "48000.wav" + pcm + "192000 48000-192k.wav\n",
        "Warning: loudness normalisation (-1) measures only what lies below 24 kHz (the programme and the 19 kHz "
        "pilot) and scales the whole FM multiplex by the gain found: the pilot with the programme\n"}},
      {"loudness normalisation of a multiplex that carries everything",
       {"-1", "192000.wav", "out.wav", "-s", "rds.orv", "-r", "192000"},
       {"Warning: loudness normalisation (-1) measures only what lies below 24 kHz (the programme and the 19 kHz "
        "pilot) and scales the whole FM multiplex by the gain found: the pilot, the stereo subcarrier and RDS with "
        "the programme\n"}},
      // FM without stereo or RDS makes nothing beyond the programme.
      {"loudness normalisation, FM without stereo or RDS", {"-1", "44100.wav", "out.wav", "-s", "mono.orv"}, {}},
      {"FM with RDS, a file at exactly the rate RDS needs",
       {"120000.wav", "out.wav", "-s", "rds.orv", "-r", "192000"},
       {"Warning: the file says 120000 Hz; processing at 192000 Hz: resample the input to 192000 Hz: sox -G -t wav "
        "120000.wav" + pcm + "192000 120000-192k.wav\n"}},
      {"FM stereo, a file at exactly the rate stereo needs",
       {"114000.wav", "out.wav", "-s", "stereo.orv", "-r", "192000"},
       {"Warning: the file says 114000 Hz; processing at 192000 Hz: resample the input to 192000 Hz: sox -G -t wav "
        "114000.wav" + pcm + "192000 114000-192k.wav\n"}},
      {"FM with RDS, -r at exactly the rate RDS needs",
       {"44100.wav", "out.wav", "-s", "rds.orv", "-r", "120000"},
       {"Warning: the file says 44100 Hz; processing at 120000 Hz" + to_192k + "44100.wav" + pcm +
            "192000 44100-192k.wav\n",
        rds_line + "; at 120000 Hz RDS is not made" + to_192k + "44100.wav" + pcm + "192000 44100-192k.wav\n"}},
      {"FM with RDS from standard input", {"-", "out.wav", "-s", "rds.orv", "-r", "192000"},
       {"Warning: the file says 44100 Hz; processing at 192000 Hz: resample the input to 192000 Hz: sox -G -t wav -" +
        pcm + "192000 -t wav -\n"}},
      // A file whose rate carries the multiplex is run at that rate, which
      // both messages name.
      {"FM with RDS, a 384 kHz file at the default rate", {"384000.wav", "out.wav", "-s", "rds.orv"},
       {"Warning: the file says 384000 Hz; processing at 44100 Hz: use -r 384000\n",
        rds_line + " (-r 384000); at 44100 Hz" + not_made + "\n"}},
      {"FM without stereo or RDS", {"44100.wav", "out.wav", "-s", "mono.orv", "-r", "192000"},
       {"Warning: the file says 44100 Hz; processing at 192000 Hz: use -r 44100\n"}},
  };
  write_file(path("rds.orv"), "[FM Transmitter]\nEnabled=1\nStereo encoder enabled=1\nRDS encoder enabled=1\n");
  write_file(path("stereo.orv"), "[FM Transmitter]\nEnabled=1\nStereo encoder enabled=1\n");
  write_file(path("mono.orv"), "[FM Transmitter]\nEnabled=1\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result =
        run(c.arguments, {}, c.arguments[0] == "-" ? std::optional<fs::path>(path("44100.wav")) : std::nullopt);
    EXPECT_EQ(result.exit_status, c.error.empty() ? 0 : 1) << result.err;
    EXPECT_EQ(occurrences(result.err, "Warning:"), c.warnings.size()) << result.err;
    for (const std::string& warning : c.warnings) EXPECT_EQ(occurrences(result.err, warning), 1u) << result.err;
    if (!c.error.empty()) {
      EXPECT_TRUE(ends_with(result.err, c.error)) << result.err;
    }
  }
  // The header is still only copied: the samples are processed as they were.
  const RunResult quiet = run({"-q", "48000.wav", "out.wav"});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(read_file(path("out.wav")), read_file(path("48000.wav")));
  // Nor the -1 line, at a rate that makes the whole multiplex.
  const RunResult quiet_normalised = run({"-q", "-1", "192000.wav", "out.wav", "-s", "stereo.orv", "-r", "192000"});
  EXPECT_EQ(quiet_normalised.exit_status, 0);
  EXPECT_EQ(quiet_normalised.err, "");
}

// FM output with the stereo or RDS encoder on needs a multiplex rate the
// encoder can carry them at: the stereo subcarrier above 114,000 Hz, RDS above
// 120,000 Hz, the pilot alone above 38,000 Hz. Below, the run warns once,
// naming the rate needed and what is made, unless quiet.
TEST_F(ProgramRun, FmMultiplexAtARateTooLowForItIsWarnedAboutOnce) {
  write_file(path("in.raw"), sample_words(2000));
  const std::string prefix = "Warning: FM multiplex needs a sample rate above ";
  struct Case {
    const char* settings;
    const char* rate;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {"Enabled=1\nStereo encoder enabled=1\nRDS encoder enabled=1\n", "44100",
       prefix + "120000 Hz (-r 192000); at 44100 Hz the stereo subcarrier and RDS are not made, only the 19 kHz "
                "pilot\n"},
      {"Enabled=1\nStereo encoder enabled=1\n", "48000",
       prefix + "114000 Hz (-r 192000); at 48000 Hz the stereo subcarrier is not made, only the 19 kHz pilot\n"},
      {"Enabled=1\nStereo encoder enabled=1\n", "32000",
       prefix + "114000 Hz (-r 192000); at 32000 Hz the stereo subcarrier is not made, nor the 19 kHz pilot\n"},
      {"Enabled=1\nStereo encoder enabled=1\nRDS encoder enabled=1\n", "117600",
       prefix + "120000 Hz (-r 192000); at 117600 Hz RDS is not made\n"},
      {"Enabled=1\nRDS encoder enabled=1\n", "96000",
       prefix + "120000 Hz (-r 192000); at 96000 Hz RDS is not made\n"},
      {"Enabled=1\nStereo encoder enabled=1\nRDS encoder enabled=1\n", "192000", ""},
      {"Enabled=1\nStereo encoder enabled=1\n", "117600", ""},
      {"Enabled=0\nStereo encoder enabled=1\nRDS encoder enabled=1\n", "44100", ""},
      {"Enabled=1\n", "44100", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " at " + c.rate);
    write_file(path("fm.orv"), std::string("[FM Transmitter]\n") + c.settings);
    const RunResult result = run({"in.raw", "out.raw", "-s", "fm.orv", "-r", c.rate});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(occurrences(result.err, prefix), c.warning.empty() ? 0u : 1u) << result.err;
    if (!c.warning.empty()) {
      EXPECT_EQ(occurrences(result.err, c.warning), 1u) << result.err;
    }
  }
  write_file(path("fm.orv"), "[FM Transmitter]\nEnabled=1\nStereo encoder enabled=1\nRDS encoder enabled=1\n");
  // A WAVE file at a rate too low is told to resample, as its header
  // warning would: its samples at another -r would play at another speed.
  write_file(path("in.wav"), wave_file(2000));
  const RunResult wave = run({"in.wav", "out.wav", "-s", "fm.orv"});
  EXPECT_EQ(wave.exit_status, 0) << wave.err;
  EXPECT_EQ(occurrences(wave.err, "Warning:"), 1u) << wave.err;
  EXPECT_EQ(occurrences(wave.err, prefix + "120000 Hz; at 44100 Hz the stereo subcarrier and RDS are not made, only "
                                           "the 19 kHz pilot: resample the input to 192000 Hz and use -r 192000: sox "
                                           "-G -t wav in.wav -b 16 -e signed-integer -c 2 -r 192000 in-192k.wav\n"),
            1u)
      << wave.err;
  const RunResult quiet = run({"-q", "in.wav", "out.wav", "-s", "fm.orv"});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.err, "");
  // Nothing to warn about without audio to make.
  const RunResult export_only = run({"-s", "fm.orv", "-x", "out.orv"});
  EXPECT_EQ(export_only.exit_status, 0);
  EXPECT_FALSE(contains(export_only.err, prefix)) << export_only.err;
}

// Progress lines follow the time, not the amount of audio: a long run with the
// console in a file writes a line every few seconds and the closing one, not
// one per 8 KiB of input (which gave over 600 lines for these 30 seconds).
TEST_F(ProgramRun, ProgressLinesToAFileAreFewAndEndWithTheTotal) {
  constexpr int kStereoSamples = 44100 * 30;
  write_file(path("long.wav"), wave_file(kStereoSamples));
  const auto start = std::chrono::steady_clock::now();
  const RunResult result = run({"long.wav", "out.wav"});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::size_t lines = occurrences(result.err, "\r");
  // One early line, one per 5 seconds of running and the closing one.
  EXPECT_GE(lines, 1u);
  EXPECT_LE(static_cast<double>(lines), 3.0 + seconds / 5.0) << seconds << " s";
  // The closing line counts every byte of the samples.
  const std::size_t closing = result.err.rfind('\r');
  ASSERT_NE(closing, std::string::npos);
  const std::size_t closing_start = result.err.find_last_of("\r\n", closing - 1) + 1;
  char total[32];
  std::snprintf(total, sizeof total, "%10lldK ", static_cast<long long>(kStereoSamples) * 4 / 1024);
  EXPECT_EQ(result.err.substr(closing_start, 12), total) << result.err.substr(closing_start, 40);
}


// Writers that stream leave a "data" size of 0: in a file, the samples after it
// run to its end, as through a pipe, and the run says so once, unless quiet.
TEST_F(ProgramRun, AWaveFileWithADataSizeOfZeroIsProcessedToItsEnd) {
  const std::string samples = sample_words(3000);
  std::string unstated = stereo_wave_bytes(samples, 44100);
  unstated.replace(40, 4, std::string(4, '\0'));
  write_file(path("in.wav"), unstated);
  const std::string warning = "Warning: the file says 0 bytes of samples; processing the 12000 bytes up to its end\n";
  // A preset that changes every sample shows which were processed.
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    std::vector<std::string> arguments = {"in.wav", "out.wav", "-p", "75/extreme"};
    if (quiet) arguments.push_back("-q");
    const RunResult result = run(arguments);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(occurrences(result.err, warning), quiet ? 0u : 1u) << result.err;
    if (quiet) {
      EXPECT_EQ(result.err, "");
    }
    const std::string output = read_file(path("out.wav"));
    ASSERT_EQ(output.size(), unstated.size());
    EXPECT_EQ(output.substr(0, 44), unstated.substr(0, 44));  // the header is copied as it is
    const std::vector<std::int16_t> in_words = orvalis::test::bytes_to_words(samples);
    const std::vector<std::int16_t> out_words = orvalis::test::bytes_to_words(output.substr(44));
    std::size_t changed = 0;
    for (std::size_t i = 0; i < in_words.size(); ++i) changed += in_words[i] != out_words[i] ? 1 : 0;
    EXPECT_GT(changed, in_words.size() / 2);
  }
}

// SIGTERM, SIGINT or SIGHUP during a file run: the run stops reading, writes what it
// processed, makes the header's sizes true to it and exits with 128 + the
// signal's number; with -1 it stops before any output is made.
TEST_F(ProgramRun, SignalsDuringAFileRunEndItWithAnOutputTrueToItsLength) {
  // A minute at 44.1 kHz through the declipper and the clip stage takes
  // seconds: the signal comes while it is being written.
  const std::string input = wave_file(44100 * 60);
  write_file(path("long.wav"), input);
  write_file(path("slow.orv"), "[Declipper]\nEnabled=1\n[Common]\nExtra loudness - Enabled=1\n");
  const fs::path out = path("out.wav");
  const fs::path err = dir_ / "captured_stderr";
  const auto wait_until = [](const auto& ready) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ready();
  };
  struct Case {
    int signal_number;
    const char* name;
    int status;
  };
  for (const Case& c : {Case{SIGTERM, "SIGTERM", 143}, Case{SIGINT, "SIGINT", 130}, Case{SIGHUP, "SIGHUP", 129}}) {
    SCOPED_TRACE(c.name);
    fs::remove(out);
    const pid_t pid = start({"long.wav", "out.wav", "-s", "slow.orv"});
    ASSERT_GT(pid, 0);
    // Two blocks of samples past the header are on the disk.
    const bool writing = wait_until([&] {
      std::error_code no_file;
      return fs::file_size(out, no_file) > 44 + 2 * 65536 && !no_file;
    });
    kill(pid, c.signal_number);
    const RunResult result = finish(pid);
    ASSERT_TRUE(writing) << result.err;
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    EXPECT_EQ(occurrences(result.err, std::string("Interrupted by ") + c.name + ": the output holds the first "), 1u)
        << result.err;
    EXPECT_FALSE(contains(result.err, "Done.")) << result.err;
    const std::string output = read_file(out);
    ASSERT_GT(output.size(), 44u);
    EXPECT_LT(output.size(), input.size());
    EXPECT_EQ(output.substr(8, 32), input.substr(8, 32));
    EXPECT_EQ(u32_at(output, 4), output.size() - 8);
    EXPECT_EQ(u32_at(output, 40), output.size() - 44);
    // The run stopped at a periodic check (every 2,048 samples of 2 bytes).
    EXPECT_EQ((output.size() - 44) % 4096, 0u);
  }

  // With -1 the signal comes in the first (measuring) pass.
  fs::remove(out);
  const pid_t pid = start({"-1", "long.wav", "out.wav", "-s", "slow.orv"});
  ASSERT_GT(pid, 0);
  const bool measuring = wait_until([&] { return contains(read_file(err), "DELAY:"); });
  kill(pid, SIGTERM);
  const RunResult result = finish(pid);
  ASSERT_TRUE(measuring) << result.err;
  EXPECT_EQ(result.exit_status, 143) << result.err;
  EXPECT_TRUE(contains(result.err, "Interrupted by SIGTERM in R128 pass 1: no output was written\n")) << result.err;
  EXPECT_FALSE(fs::exists(out));
}

// A preset name that matches nothing ends the run before anything is processed
// or exported; names typed in UTF-8 find the catalogue's one high character.
TEST_F(ProgramRun, PresetNamesThatMatchNothingStopTheRun) {
  write_file(path("in.wav"), wave_file(1000));
  const RunResult unknown = run({"in.wav", "out.wav", "-p", "wbe/punchy", "-x", "export.orv"});
  EXPECT_EQ(unknown.exit_status, 1);
  EXPECT_TRUE(contains(unknown.err, "Error: -p wbe/punchy matches no preset; orvalis -p lists the categories"))
      << unknown.err;
  EXPECT_FALSE(fs::exists(path("out.wav")));
  EXPECT_FALSE(fs::exists(path("export.orv")));

  const RunResult utf8 = run({"-p", "50 us/fr\xC3\xBChling breeze", "-x", "export.orv"});
  EXPECT_EQ(utf8.exit_status, 0) << utf8.err;
  EXPECT_TRUE(contains(utf8.err, "\nusing preset FM RADIO STATIONS - EUROPE (50 us)/Tobin Quarrie - Fr\xC3\xBChling "
                                 "Breeze (BS412, Stereo)\n"))
      << utf8.err;
  EXPECT_TRUE(fs::exists(path("export.orv")));
}

bool is_utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80          ? 1
                                : (lead >> 5) == 0x6  ? 2
                                : (lead >> 4) == 0xE  ? 3
                                : (lead >> 3) == 0x1E ? 4
                                                      : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// The catalogue holds its names in Latin-1; the console gets UTF-8, so that a
// terminal shows them and grep reads the listing as text.
TEST_F(ProgramRun, PresetListingsAreInUtf8) {
  std::string all;
  int presets = 0;
  for (const char* category : {"generic", "web", "50 us", "75 us", "am radio"}) {
    const RunResult listing = run({"-p", category});
    EXPECT_EQ(listing.exit_status, 1) << listing.err;
    for (std::size_t at = listing.err.find("\n  "); at != std::string::npos; at = listing.err.find("\n  ", at + 1)) {
      ++presets;
    }
    all += listing.err;
  }
  EXPECT_EQ(presets, 184);
  EXPECT_TRUE(is_utf8(all));
  EXPECT_TRUE(contains(all, "\n  FM RADIO STATIONS - EUROPE (50 us)/Tobin Quarrie - Fr\xC3\xBChling Breeze (BS412, "
                            "Stereo)\n"))
      << all;
  // An ambiguous name lists its matches in UTF-8 as well.
  const RunResult ambiguous = run({"-p", "50 us/Breeze"});
  EXPECT_EQ(ambiguous.exit_status, 1);
  EXPECT_TRUE(is_utf8(ambiguous.err)) << ambiguous.err;
  EXPECT_TRUE(contains(ambiguous.err, "\nMatch: Tobin Quarrie - Fr\xC3\xBChling Breeze (BS412, Stereo) - Aborting\n"))
      << ambiguous.err;
}

// A name from outside may hold any byte but '/' and NUL: every message that
// shows a file name escapes it, so that no control byte of it reaches the
// terminal.
TEST_F(ProgramRun, EveryFileNameInAMessageIsEscaped) {
  // An escape sequence, a bell, a line break, a carriage return and a delete.
  const std::string name = "n\x1b[2J\a\nm\r\x7Fo";
  const std::string shown = "n\\x1B[2J\\x07\\x0Am\\x0D\\x7Fo";
  const std::string raw_mp3 = std::string("ID3\x04\x00\x00", 6) + std::string(2000, '\0');
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> files;  // made before the run
    std::string message;
  };
  const std::string wave = wave_file(2000);
  const std::vector<Case> cases = {
      {"converting", {name + ".wav", name + "-out.wav"}, {{name + ".wav", wave}},
       "Converting " + shown + ".wav to " + shown + "-out.wav\n"},
      {"a missing input", {name + ".wav", "out.wav"}, {}, "Error reading file " + shown + ".wav: "},
      {"an output that cannot be opened", {"in.wav", name + "/out.wav"}, {{"in.wav", wave}},
       "Error writing file " + shown + "/out.wav: "},
      {"the export", {"-x", name + ".orv"}, {}, "Saving current settings to " + shown + ".orv\n"},
      {"an export that cannot be written", {"-x", name + "/e.orv"}, {},
       "Could not write ORV file '" + shown + "/e.orv'"},
      {"an export naming the input", {name + ".wav", "out.wav", "-x", name + ".wav"}, {{name + ".wav", wave}},
       "Exporting settings to '" + shown + ".wav' would overwrite the input file (" + shown + ".wav)"},
      {"input and output the same", {name + ".wav", name + ".wav"}, {{name + ".wav", wave}},
       "Input and output are the same file (" + shown + ".wav)"},
      {"a third file name", {"a.wav", "b.wav", name}, {}, "Don't know what to do with 3rd file name: " + shown + "\n"},
      {"a compressed input", {name + ".mp3", "out.wav"}, {{name + ".mp3", raw_mp3}},
       "Error: " + shown + ".mp3 is an MP3 file"},
      {"a wave file without samples", {name + ".wav", "out.wav"}, {{name + ".wav", wave.substr(0, 36)}},
       "RIFF/WAVE file " + shown + ".wav "},
      {"the loudness passes' output", {"-1", "in.wav", name + "-out.wav"}, {{"in.wav", wave}},
       "Writing output to " + shown + "-out.wav\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [file, bytes] : c.files) write_file(path(file), bytes);
    const RunResult result = run(c.arguments);
    EXPECT_TRUE(contains(result.err, c.message)) << result.err;
    EXPECT_FALSE(contains(result.err, "\x1b")) << result.err;
    EXPECT_FALSE(contains(result.err, "\a")) << result.err;
    EXPECT_FALSE(contains(result.err, "\nm")) << result.err;
    // The progress line ends in a carriage return of its own.
    EXPECT_FALSE(contains(result.err, "m\r")) << result.err;
    EXPECT_FALSE(contains(result.err, "\x7F")) << result.err;
    for (const auto& [file, bytes] : c.files) fs::remove(path(file));
  }

  // The temporary file of the loudness passes lies in a folder named from
  // outside.
  fs::create_directory(path(name));
  write_file(path("in.wav"), wave);
  const RunResult normalised = run({"-1", "in.wav", "out.wav"}, {{"TMPDIR", path(name).string()}});
  EXPECT_EQ(normalised.exit_status, 0) << normalised.err;
  EXPECT_TRUE(contains(normalised.err, "R128: Using temporary file " + path(shown).string())) << normalised.err;
  EXPECT_FALSE(contains(normalised.err, "\x1b")) << normalised.err;
}

// Compressed and container formats are refused by their first bytes (MPEG
// audio and ADTS by a run of frames), named in the message, with nothing
// written and an existing output left as it was, from a file or a pipe, under
// any name. Raw PCM that starts like frames it is not is processed.
TEST_F(ProgramRun, CompressedInputIsRefusedWithNothingWritten) {
  const std::string samples = sample_words(500);
  std::string avi = "RIFF";
  append_u16(avi, 1000);
  append_u16(avi, 0);
  avi += "AVI LIST";
  const std::string decode = "decode it first, e.g. sox -G -t ";
  const std::string conversion = " -b 16 -e signed-integer -c 2 -r 44100 ";
  const std::string form = "take its audio out as 16-bit stereo PCM first";
  // An Ogg page whose one segment begins the Vorbis identification packet.
  const std::string vorbis = std::string("OggS\0\x02", 6) + std::string(20, '\0') + "\x01\x1E\x01vorbis";
  // A run of frames, each header where the frame before ends: MPEG-1 layer
  // III at 128 kbit/s and 44.1 kHz (417 bytes), the longest MPEG frame
  // (MPEG-2.5 layer II at 160 kbit/s and 8 kHz with its padding byte: 2,881)
  // and ADTS.
  const auto frames = [](const std::string& header, std::size_t length) {
    std::string frame = header;
    frame.resize(length, '\0');
    std::string run;
    for (int i = 0; i < orvalis::kFramesInARun; ++i) run += frame;
    return run;
  };
  const std::string adts("\xFF\xF1\x50\x80\x2E\x7F\xFC", 7);  // AAC LC, 44.1 kHz, stereo: 371 bytes
  // The note on where sox's MPEG reader comes from stands ahead of "e.g.".
  const std::string decode_mp2 = "decode it first (sox reads MP2 with Debian's libsox-fmt-mp3), e.g. sox -G -t ";
  const std::string decode_mp3 = "decode it first (sox reads MP3 with Debian's libsox-fmt-mp3), e.g. sox -G -t ";
  const std::string to_raw = "decode it to raw PCM at 44100 Hz (a WAVE holds at most 4 GiB) and use -r 44100, e.g. sox -G -t ";
  const auto save_first = [](const char* form) {
    return std::string("sox cannot read ") + form +
           " from a pipe: save the stream as a file first and run the program on that file";
  };
  // AAC of 7.1 channels at 96 kHz as an encoder writes it at its highest
  // bitrate: frames of some 5 KB, so that fewer than a run of them fit in the
  // first block; the file is longer than that block.
  std::string aac_71;
  for (int i = 0; i < 30; ++i) {
    const std::size_t length = i % 2 == 0 ? 4417 : 5389;
    std::string frame("\xFF\xF1\x41\xC0\0\x1F\xFC", 7);
    frame[3] = static_cast<char>(0xC0 | length >> 11);
    frame[4] = static_cast<char>(length >> 3 & 0xFF);
    frame[5] = static_cast<char>((length & 7) << 5 | 0x1F);
    frame.resize(length, static_cast<char>(0x21 + i));
    aac_71 += frame;
  }
  // A CAF of ALAC: its first chunk, "desc", names the codec.
  const std::string alac_caf = std::string("caff\0\x01\0\0desc\0\0\0\0\0\0\0\x20@\xE5\x88\x80\0\0\0\0alac", 32);
  const struct {
    const char* file;
    std::string bytes;
    const char* format;
    std::string advice;        // for the file
    std::string piped_advice;  // for the same bytes on standard input
  } refused[] = {
      {"song.ogg", vorbis + samples, "an Ogg Vorbis", decode + "vorbis song.ogg" + conversion + "song.wav",
       decode + "vorbis -" + conversion + "-t wav -"},
      {"song.flac", std::string("fLaC\0\0\0\x22", 8) + samples, "a FLAC",
       decode + "flac song.flac" + conversion + "song.wav", decode + "flac -" + conversion + "-t wav -"},
      {"song.mp3", std::string("ID3\x03\0\0\0\0\x10\x00", 10) + samples, "an MP3",
       decode_mp3 + "mp3 song.mp3" + conversion + "song.wav", decode_mp3 + "mp3 -" + conversion + "-t wav -"},
      {"clip.avi", avi + samples, "a RIFF/AVI", form, form},
      {"take.mp3", frames("\xFF\xFB\x90\x00", 417) + samples, "an MP3",
       decode_mp3 + "mp3 take.mp3" + conversion + "take.wav", decode_mp3 + "mp3 -" + conversion + "-t wav -"},
      {"joined.mp3", (frames("\xFF\xFB\x90\x00", 417) + frames("\xFF\xFB\x90\x00", 417)).substr(2000) + samples,
       "an MP3", decode_mp3 + "mp3 joined.mp3" + conversion + "joined.wav",
       decode_mp3 + "mp3 -" + conversion + "-t wav -"},
      {"longest.mp2", frames("\xFF\xE5\xEA\x00", 2881) + samples, "an MP2",
       decode_mp2 + "mp2 longest.mp2" + conversion + "longest.wav", decode_mp2 + "mp2 -" + conversion + "-t wav -"},
      {"song.aac", frames(adts, 371) + samples, "an AAC (ADTS)", form, form},
      {"tagged.aac", std::string("ID3\x04\0\0\0\0\0\x20", 10) + std::string(32, 'T') + frames(adts, 371),
       "an AAC (ADTS)", form, form},
      {"surround.aac", aac_71, "an AAC (ADTS)", form, form},
      {"song.aiff", std::string("FORM\0\0\x10\0AIFFCOMM", 16) + samples, "an AIFF",
       decode + "aiff song.aiff" + conversion + "song.wav", decode + "aiff -" + conversion + "-t wav -"},
      {"song.m4a", std::string("\0\0\0\x20" "ftypM4A ", 12) + samples, "an ISO media (MP4/M4A/MOV/3GP)", form, form},
      {"song.mka", std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01", 9) + samples, "a Matroska/WebM", form, form},
      {"song.wma", std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16) + samples,
       "an ASF/WMA", form, form},
      {"song.au", std::string(".snd\0\0\0\x18\xFF\xFF\xFF\xFF\0\0\0\x03", 16) + samples, "a Sun AU",
       decode + "au song.au" + conversion + "song.wav", decode + "au -" + conversion + "-t wav -"},
      {"song.caf", std::string("caff\0\x01\0\0", 8) + samples, "a CAF", decode + "caf song.caf" + conversion + "song.wav",
       save_first("CAF")},
      {"alac.caf", alac_caf + samples, "a CAF", form, form},
      {"song.wv", std::string("wvpk\xB6\x1E\0\0", 8) + samples, "a WavPack",
       decode + "wv song.wv" + conversion + "song.wav", decode + "wv -" + conversion + "-t wav -"},
      {"day.rf64", std::string("RF64\xFF\xFF\xFF\xFFWAVEds64", 16) + samples, "an RF64",
       to_raw + "wav day.rf64" + conversion + "day.raw", to_raw + "wav -" + conversion + "-t raw -"},
      {"day.w64", std::string("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\0\0", 16) + samples, "a Wave64",
       to_raw + "w64 day.w64" + conversion + "day.raw", save_first("Wave64")},
  };
  const std::string old_output = wave_file(300) + "an older output";
  for (const auto& c : refused) {
    SCOPED_TRACE(c.file);
    write_file(path(c.file), c.bytes);
    const std::string message = std::string(" is ") + c.format + " file, not PCM; ";
    const RunResult named = run({c.file, "out.wav"});
    EXPECT_EQ(named.exit_status, 1);
    EXPECT_TRUE(ends_with(named.err, "Error: " + std::string(c.file) + message + c.advice + "\n")) << named.err;
    EXPECT_FALSE(contains(named.err, "Done.")) << named.err;
    EXPECT_FALSE(fs::exists(path("out.wav")));

    // Named as a WAVE file, beside an output that is there already.
    write_file(path("as.wav"), c.bytes);
    write_file(path("old.wav"), old_output);
    const RunResult disguised = run({"-q", "as.wav", "old.wav"});
    EXPECT_EQ(disguised.exit_status, 1);
    EXPECT_TRUE(starts_with(disguised.err, "Error: as.wav" + message)) << disguised.err;
    EXPECT_EQ(read_file(path("old.wav")), old_output);

    const RunResult piped = run({"-q", "-", "-"}, {}, path(c.file));
    EXPECT_EQ(piped.exit_status, 1);
    EXPECT_EQ(piped.err, "Error: <stdin>" + message + c.piped_advice + "\n");
    EXPECT_EQ(piped.out, "");

    const RunResult normalised = run({"-q", "-1", c.file, "out.wav"});
    EXPECT_EQ(normalised.exit_status, 1);
    EXPECT_EQ(normalised.err, "Error: " + std::string(c.file) + message + c.advice + "\n");
    EXPECT_FALSE(fs::exists(path("out.wav")));
  }

  // Raw PCM that begins like frames: a first word of -1 or 0xFBFF, two MPEG
  // frames in a row and a run but for its last frame (a left channel resting
  // at -1 beside a right one that reads as a bitrate and a rate), and a feed
  // resting at -1 and 144, which reads as frames throughout. Each is
  // processed, from a file and a pipe.
  std::string two_frames_then_music = frames("\xFF\xFB\x90\x00", 417).substr(0, 2 * 417 + 4);
  two_frames_then_music[2 * 417 + 2] = '\xF0';  // no bitrate: the run ends at two frames
  two_frames_then_music += samples;
  std::string resting;
  for (int i = 0; i < 20000; ++i) {
    append_u16(resting, 0xFFFF);
    append_u16(resting, 144);
  }
  const std::string run_but_one = frames("\xFF\xFF\x90\x00", 312).substr(0, (orvalis::kFramesInARun - 1) * 312) + samples;
  // A left channel resting at -1 beside a right one near 17 with a step of
  // noise either way: MPEG-1 layer I headers every 32 or 36 bytes.
  std::string near_17;
  for (int i = 0; i < 20000; ++i) {
    append_u16(near_17, 0xFFFF);
    append_u16(near_17, static_cast<std::uint16_t>(16 + (i * 7 + i / 3) % 3));
  }
  const struct {
    const char* what;
    std::string bytes;
  } processed[] = {
      {"a first word of -1", std::string("\xFF\xFF", 2) + samples},
      {"a first word of 0xFBFF", std::string("\xFF\xFB", 2) + samples},
      {"two frames in a row", two_frames_then_music},
      {"a run but for its last frame", run_but_one},
      {"a feed resting at -1 and 144", resting},
      {"a left channel at -1 beside a right one near 17", near_17},
  };
  for (const auto& c : processed) {
    SCOPED_TRACE(c.what);
    write_file(path("in.raw"), c.bytes);
    const RunResult result = run({"-q", "in.raw", "out.raw"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(path("out.raw")), c.bytes);
    const RunResult piped = run({"-q", "-", "-"}, {}, path("in.raw"));
    EXPECT_EQ(piped.exit_status, 0) << piped.err;
    EXPECT_EQ(piped.out, c.bytes);
  }
}

// `words` (16-bit stereo samples) as a 24-bit WAVE holds them: each sample
// widened by a low byte of zero. Taken as 16-bit words they would be
// full-scale noise.
std::string widened_to_24_bits(const std::string& words) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) bytes += '\0' + words.substr(i, 2);
  return bytes;
}

// A WAVE of other samples than 16-bit stereo PCM is refused as a compressed
// input is, named by what its "fmt " chunk states: before anything is
// written, an existing output left as it was, from a file or a pipe, quiet
// or not, with -1 too; the same where the chunk lies beyond the first block
// the run looks at. 16-bit stereo PCM in any form of the chunk is processed,
// with a rate warning where its rate is not the run's.
TEST_F(ProgramRun, AWaveOfOtherSamplesThanSixteenBitStereoPcmIsRefusedWithNothingWritten) {
  using orvalis::test::extensible_format_chunk_body;
  using orvalis::test::format_chunk_body;
  using orvalis::test::sub_format_of_tag;
  using orvalis::test::wave_bytes_of_format;
  const std::string samples = sample_words(500);
  const std::string music = widened_to_24_bits(orvalis::test::tones_and_noise_words(
      4410, 7, {110.0, 8000.0, 880.0, 3000.0}, {165.0, 7000.0, 1320.0, 2500.0}, 500.0));
  const std::string conversion = " -b 16 -e signed-integer -c 2 -r 44100 ";
  const std::string convert = "convert it first, e.g. sox -G -t wav ";
  const std::string decode_mp3 =
      "decode it first (sox reads MP3 audio with Debian's libsox-fmt-mp3), e.g. sox -G -t mp3 ";
  const std::string decode_mpeg =
      "decode it first (sox reads MPEG audio (MP1/MP2) with Debian's libsox-fmt-mp3), e.g. sox -G -t mp2 ";
  const std::string form = "take its audio out as 16-bit stereo PCM first";
  const std::string unknown_guid("\x12\x34\x56\x78\x9A\xBC\xDE\xF0\x11\x22\x33\x44\x55\x66\x77\x88", 16);
  std::string long_chunk = "JUNK";
  append_u32(long_chunk, 70000);
  long_chunk += std::string(70000, 'j');
  const struct {
    const char* file;
    std::string bytes;
    const char* format;
    std::string advice;  // the advice's lead; the command's input and copy follow
    bool in_first_block = true;  // else the header walk's lines come before the refusal
  } refused[] = {
      // Music as 24-bit samples: taken as 16-bit words, it was noise at full scale.
      {"music24.wav", wave_bytes_of_format(format_chunk_body(1, 2, 24), music), "24-bit PCM", convert},
      {"w8.wav", wave_bytes_of_format(format_chunk_body(1, 2, 8), samples), "8-bit PCM", convert},
      {"w32.wav", wave_bytes_of_format(format_chunk_body(1, 2, 32), samples), "32-bit PCM", convert},
      {"x24.wav", wave_bytes_of_format(extensible_format_chunk_body(sub_format_of_tag(1), 2, 24), samples),
       "24-bit PCM", convert},
      {"f32.wav", wave_bytes_of_format(format_chunk_body(3, 2, 32), samples), "32-bit float", convert},
      {"xf64.wav", wave_bytes_of_format(extensible_format_chunk_body(sub_format_of_tag(3), 2, 64), samples),
       "64-bit float", convert},
      {"mono.wav", wave_bytes_of_format(format_chunk_body(1, 1, 16), samples), "16-bit PCM in 1 channel", convert},
      {"six.wav", wave_bytes_of_format(format_chunk_body(1, 6, 16), samples), "16-bit PCM in 6 channels", convert},
      {"alaw.wav", wave_bytes_of_format(format_chunk_body(6, 2, 8), samples), "A-law", convert},
      {"ulaw.wav", wave_bytes_of_format(format_chunk_body(7, 1, 8), samples), "mu-law in 1 channel", convert},
      {"ima.wav", wave_bytes_of_format(format_chunk_body(0x11, 2, 4), samples), "IMA ADPCM", convert},
      {"ms.wav", wave_bytes_of_format(format_chunk_body(2, 2, 4), samples), "MS ADPCM", convert},
      {"gsm.wav", wave_bytes_of_format(format_chunk_body(0x31, 1, 0), samples), "GSM 6.10 in 1 channel", convert},
      {"mp3.wav", wave_bytes_of_format(format_chunk_body(0x55, 2, 0), samples), "MP3 audio", decode_mp3},
      {"mp2.wav", wave_bytes_of_format(format_chunk_body(0x50, 2, 0), samples), "MPEG audio (MP1/MP2)", decode_mpeg},
      {"tag.wav", wave_bytes_of_format(format_chunk_body(0x92, 2, 16), samples), "format 0x0092", form},
      {"guid.wav", wave_bytes_of_format(extensible_format_chunk_body(unknown_guid, 2, 16), samples),
       "an unknown sub-format", form},
      // The "fmt " chunk behind 70,000 bytes: the run decides at "data".
      {"far.wav", wave_bytes_of_format(format_chunk_body(1, 2, 24), music, long_chunk), "24-bit PCM", convert,
       false},
  };
  const std::string old_output = wave_file(300) + "an older output";
  for (const auto& c : refused) {
    SCOPED_TRACE(c.file);
    write_file(path(c.file), c.bytes);
    const std::string stem = std::string(c.file).substr(0, std::string(c.file).size() - 4);
    const std::string lead = std::string(" is a WAVE file of ") + c.format + ", not 16-bit stereo PCM; ";
    const bool has_command = c.advice != form;
    const std::string error =
        "Error: " + std::string(c.file) + lead + c.advice +
        (has_command ? std::string(c.file) + conversion + stem + "-2.wav" : "") + "\n";
    const std::string piped_error =
        "Error: <stdin>" + lead + c.advice + (has_command ? "-" + conversion + "-t wav -" : "") + "\n";

    // Beside an output that is there already, quiet and not.
    write_file(path("old.wav"), old_output);
    const RunResult quiet = run({"-q", c.file, "old.wav"});
    EXPECT_EQ(quiet.exit_status, 1);
    EXPECT_EQ(quiet.err, error);
    EXPECT_TRUE(read_file(path("old.wav")) == old_output);
    const RunResult told = run({c.file, "old.wav"});
    EXPECT_EQ(told.exit_status, 1);
    const std::string started = start_messages("Converting " + std::string(c.file) + " to old.wav",
                                               "using settings from " + (home_ / "dsp_orvalis.ini").string());
    if (c.in_first_block) {
      EXPECT_EQ(told.err, started + error);
    } else {
      EXPECT_TRUE(starts_with(told.err, started + "Encountered RIFF/WAVE header \"JUNK\", copying 70000 bytes\n"))
          << told.err;
      // Not announced as processed before the refusal.
      EXPECT_TRUE(ends_with(told.err, "\"fmt \", copying 16 bytes\n" + error)) << told.err;
    }
    EXPECT_TRUE(read_file(path("old.wav")) == old_output);

    // With no output there, none is made; nor with -1.
    fs::remove(path("out.wav"));
    EXPECT_EQ(run({"-q", c.file, "out.wav"}).exit_status, 1);
    EXPECT_FALSE(fs::exists(path("out.wav")));
    const RunResult normalised = run({"-q", "-1", c.file, "out.wav"});
    EXPECT_EQ(normalised.exit_status, 1);
    EXPECT_EQ(normalised.err, error);
    EXPECT_FALSE(fs::exists(path("out.wav")));
    const RunResult normalised_old = run({"-q", "-1", c.file, "old.wav"});
    EXPECT_EQ(normalised_old.exit_status, 1);
    EXPECT_TRUE(read_file(path("old.wav")) == old_output);

    // Through a pipe, to standard output and beside an existing file.
    const RunResult piped = run_piped({"-q", "-", "-"}, c.bytes);
    EXPECT_EQ(piped.exit_status, 1);
    EXPECT_EQ(piped.err, piped_error);
    EXPECT_EQ(piped.out, "");
    const RunResult piped_told = run_piped({"-", "old.wav"}, c.bytes);
    EXPECT_EQ(piped_told.exit_status, 1);
    EXPECT_TRUE(ends_with(piped_told.err, piped_error)) << piped_told.err;
    EXPECT_TRUE(read_file(path("old.wav")) == old_output);
  }

  // Under any name: the chunk is read, not the extension.
  write_file(path("take.pcm"), refused[0].bytes);
  const RunResult renamed = run({"-q", "take.pcm", "out.wav"});
  EXPECT_EQ(renamed.exit_status, 1);
  EXPECT_EQ(renamed.err, "Error: take.pcm is a WAVE file of 24-bit PCM, not 16-bit stereo PCM; " + convert +
                             "take.pcm" + conversion + "take.wav\n");
  EXPECT_FALSE(fs::exists(path("out.wav")));

  // 16-bit stereo PCM, plain or extensible, is processed: only a rate that
  // differs from the run's is said.
  const struct {
    const char* what;
    std::string bytes;
    std::string warning;  // "": none
  } processed[] = {
      {"extensible", wave_bytes_of_format(extensible_format_chunk_body(sub_format_of_tag(1), 2, 16), samples), ""},
      {"plain at 48 kHz", wave_bytes_of_format(format_chunk_body(1, 2, 16, 48000), samples),
       "Warning: the file says 48000 Hz; processing at 44100 Hz: use -r 48000\n"},
      {"extensible at 48 kHz", [&] {
         std::string format = extensible_format_chunk_body(sub_format_of_tag(1), 2, 16);
         format.replace(4, 4, std::string("\x80\xBB\0\0", 4));
         return wave_bytes_of_format(format, samples);
       }(),
       "Warning: the file says 48000 Hz; processing at 44100 Hz: use -r 48000\n"},
      {"a fmt chunk too short to say anything", wave_bytes_of_format(format_chunk_body(1, 1, 8).substr(0, 14), samples),
       ""},
  };
  for (const auto& c : processed) {
    SCOPED_TRACE(c.what);
    write_file(path("in.wav"), c.bytes);
    const RunResult result = run({"in.wav", "out.wav"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(occurrences(result.err, "Warning"), c.warning.empty() ? 0u : 1u) << result.err;
    if (!c.warning.empty()) {
      EXPECT_TRUE(contains(result.err, c.warning)) << result.err;
    }
    EXPECT_EQ(read_file(path("out.wav")), c.bytes);
    const RunResult piped = run_piped({"-q", "-", "-"}, c.bytes);
    EXPECT_EQ(piped.exit_status, 0) << piped.err;
    EXPECT_EQ(piped.out, c.bytes);
  }
}

// A WAVE header up to and with its "fmt " chunk, its RIFF size unchecked.
std::string wave_start() {
  const std::string whole = stereo_wave_bytes("", 44100);
  return whole.substr(0, whole.size() - 8);
}

// Runs that fail before they have any audio to write leave an existing output
// as it was: a header that ends early (also after a long chunk), an input
// refused as compressed, a WAVE refused for its "fmt " chunk found behind a
// long chunk, an input of no bytes, and with -1 a first pass that fails or is
// stopped.
TEST_F(ProgramRun, ARunThatFailsBeforeItsAudioLeavesAnExistingOutputAsItWas) {
  std::string long_chunk = "LIST";
  append_u32(long_chunk, 1000000);
  long_chunk += std::string(400000, 'x');
  std::string chunk_of_70000 = "JUNK";
  append_u32(chunk_of_70000, 70000);
  chunk_of_70000 += std::string(70000, 'j');
  const std::string far_format = orvalis::test::wave_bytes_of_format(
      orvalis::test::format_chunk_body(1, 2, 24), sample_words(3000), chunk_of_70000);
  const std::string far_refusal =
      "Error: in.wav is a WAVE file of 24-bit PCM, not 16-bit stereo PCM; convert it first, e.g. sox -G -t wav "
      "in.wav -b 16 -e signed-integer -c 2 -r 44100 in-2.wav\n";
  write_file(path("empty.wav"), "");
  std::string cut_chunk = "LIST";
  append_u32(cut_chunk, 16);
  cut_chunk += "abc";
  write_file(path("slow.orv"), "[Declipper]\nEnabled=1\n[Common]\nExtra loudness - Enabled=1\n");
  write_file(path("long.wav"), wave_file(44100 * 60));
  enum class Failure { as_it_comes, file_size_limit, interrupt };
  struct Case {
    const char* name;
    std::string input;  // written to in.wav unless empty (long.wav is used then)
    std::vector<std::string> arguments;
    Failure failure;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no data chunk", wave_start(), {"-q", "in.wav", "out.wav"}, Failure::as_it_comes, 1,
       "Error: RIFF/WAVE file in.wav has no \"data\" chunk\n"},
      {"no data chunk, -1", wave_start(), {"-q", "-1", "in.wav", "out.wav"}, Failure::as_it_comes, 1,
       "Error: RIFF/WAVE file in.wav has no \"data\" chunk\n"},
      {"input ends inside a chunk", wave_start() + cut_chunk, {"-q", "in.wav", "out.wav"}, Failure::as_it_comes, 1,
       "Error: RIFF/WAVE file in.wav ends inside its header (chunk \"LIST\")\n"},
      {"input ends inside the RIFF header", "RIFF\x10\0\0", {"-q", "in.wav", "out.wav"}, Failure::as_it_comes, 1,
       "Error: RIFF/WAVE file in.wav ends inside its header (chunk \"RIFF\")\n"},
      // Longer than the writer's blocks: the chunk is never written in part.
      {"chunk longer than the input", wave_start() + long_chunk, {"-q", "in.wav", "out.wav"}, Failure::as_it_comes,
       1, "Error: RIFF/WAVE file in.wav ends inside its header (chunk \"LIST\")\n"},
      {"compressed input, -1", std::string("OggS\0\x02\0\0\0\0\0\0\0\0", 14) + sample_words(500),
       {"-q", "-1", "in.wav", "out.wav"}, Failure::as_it_comes, 1, "Error: in.wav is an Ogg file, not PCM"},
      {"a fmt chunk beyond the first block", far_format, {"in.wav", "out.wav"}, Failure::as_it_comes, 1, far_refusal},
      {"a fmt chunk beyond the first block, -1", far_format, {"-q", "-1", "in.wav", "out.wav"}, Failure::as_it_comes,
       1, far_refusal},
      {"no bytes", "", {"-q", "empty.wav", "out.wav"}, Failure::as_it_comes, 1,
       "Error: empty.wav is empty: no audio to process\n"},
      {"no bytes, -1", "", {"-q", "-1", "empty.wav", "out.wav"}, Failure::as_it_comes, 1,
       "Error: empty.wav is empty: no audio to process\n"},
      // The temporary file cannot grow: the first pass fails writing it.
      {"temporary file cannot be written, -1", wave_file(44100 * 5), {"-q", "-1", "in.wav", "out.wav"},
       Failure::file_size_limit, 2, "Error writing file "},
      {"SIGINT in the first pass, -1", "", {"-1", "long.wav", "out.wav", "-s", "slow.orv"}, Failure::interrupt, 130,
       "Interrupted by SIGINT in R128 pass 1: no output was written\n"},
  };
  const std::string old_output = wave_file(300) + "an older output";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.input.empty()) write_file(path("in.wav"), c.input);
    write_file(path("out.wav"), old_output);
    RunResult result;
    if (c.failure == Failure::as_it_comes) {
      result = run(c.arguments);
    } else if (c.failure == Failure::file_size_limit) {
      // The limit and the ignored signal reach the program through the spawn.
      rlimit saved{};
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
      rlimit small = saved;
      small.rlim_cur = 1 << 20;
      const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
      const pid_t pid = start(c.arguments);
      setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, saved_handler);
      result = finish(pid);
    } else {
      const pid_t pid = start(c.arguments);
      ASSERT_GT(pid, 0);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!contains(read_file(dir_ / "captured_stderr"), "DELAY:") && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      kill(pid, SIGINT);
      result = finish(pid);
    }
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    EXPECT_TRUE(contains(result.err, c.message)) << result.err;
    EXPECT_TRUE(read_file(path("out.wav")) == old_output) << read_file(path("out.wav")).size() << " bytes";
  }
  // The same failures with no output there before leave none behind.
  const struct {
    const char* name;
    std::string input;
  } no_output_before[] = {
      {"no data chunk", wave_start()},
      {"a fmt chunk beyond the first block", far_format},
      {"no bytes", ""},
  };
  for (const auto& c : no_output_before) {
    SCOPED_TRACE(c.name);
    write_file(path("in.wav"), c.input);
    fs::remove(path("out.wav"));
    EXPECT_EQ(run({"-q", "in.wav", "out.wav"}).exit_status, 1);
    EXPECT_FALSE(fs::exists(path("out.wav")));
  }
  // A run that gets to its audio replaces the old output, which was longer.
  write_file(path("in.wav"), wave_file(500));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-q", "in.wav", "out.wav"}, std::vector<std::string>{"-q", "-1", "in.wav", "out.wav"}}) {
    write_file(path("out.wav"), wave_file(5000));
    EXPECT_EQ(run(arguments).exit_status, 0);
    EXPECT_EQ(read_file(path("out.wav")).size(), wave_file(500).size());
  }
  EXPECT_EQ(read_file(path("out.wav")).substr(0, 44), wave_file(500).substr(0, 44));
}

// An input of no bytes at all (an empty file, a pipe whose writer failed) has
// no audio: the run says so, with or without -1, and writes nothing, an
// existing output left as it was. One byte, or a WAVE whose "data" chunk is
// empty, is still run.
TEST_F(ProgramRun, AnInputOfNoBytesIsAnErrorThatWritesNothing) {
  write_file(path("empty.wav"), "");
  const std::string old_output = wave_file(300) + "an older output";
  const std::string from_file = "Error: empty.wav is empty: no audio to process\n";
  const std::string from_pipe = "Error: <stdin> is empty: no audio to process\n";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool piped;
    std::string error;
  };
  const Case cases[] = {
      {"a file", {"-q", "empty.wav", "out.wav"}, false, from_file},
      {"a file, -1", {"-q", "-1", "empty.wav", "out.wav"}, false, from_file},
      {"a pipe", {"-q", "-", "out.wav"}, true, from_pipe},
      {"a pipe, -1", {"-q", "-1", "-", "out.wav"}, true, from_pipe},
  };
  for (const Case& c : cases) {
    for (const bool output_there : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (output_there ? ", an output there" : ", no output there"));
      if (output_there) {
        write_file(path("out.wav"), old_output);
      } else {
        fs::remove(path("out.wav"));
      }
      const RunResult result = c.piped ? run_piped(c.arguments, "") : run(c.arguments);
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.err, c.error);
      if (output_there) {
        EXPECT_TRUE(read_file(path("out.wav")) == old_output);
      } else {
        EXPECT_FALSE(fs::exists(path("out.wav")));
      }
    }
  }
  // Not quiet: the error follows the start messages, and no header is
  // assumed.
  const RunResult told = run_piped({"-", "-"}, "");
  EXPECT_EQ(told.exit_status, 1);
  EXPECT_TRUE(ends_with(told.err, "\n\n" + from_pipe)) << told.err;
  EXPECT_FALSE(contains(told.err, "raw PCM")) << told.err;
  EXPECT_EQ(told.out, "");

  const struct {
    const char* name;
    std::string input;
  } kept[] = {
      {"one byte", "x"},
      {"a WAVE with an empty data chunk", stereo_wave_bytes("", 44100)},
  };
  for (const auto& c : kept) {
    SCOPED_TRACE(c.name);
    write_file(path("in.wav"), c.input);
    write_file(path("out.wav"), old_output);
    const RunResult result = run({"-q", "in.wav", "out.wav"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(path("out.wav")), c.input);
  }
}

// The always-full device opens but takes no write: with -1 it is found before
// the first pass, named as a write error, not after every pass.
TEST_F(ProgramRun, AnOutputThatRefusesEveryWriteEndsANormalisedRunBeforeItsFirstPass) {
  write_file(path("slow.orv"), "[Declipper]\nEnabled=1\n[Common]\nExtra loudness - Enabled=1\n");
  write_file(path("long.wav"), wave_file(44100 * 60));
  for (const char* output : {"/dev/full", "-"}) {
    SCOPED_TRACE(output);
    orvalis::test::ProgramStreams streams = program_streams();
    streams.standard_output = "/dev/full";
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = orvalis::test::start_built_program({"-1", "long.wav", output, "-s", "slow.orv"},
                                                         dir_.string(), variables({}), streams);
    // (Not finish(): the standard output it would read back is endless.)
    RunResult result;
    result.exit_status = orvalis::test::wait_for_built_program(pid);
    result.err = read_file(streams.standard_error);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_TRUE(ends_with(result.err, "Error writing file " + std::string(output) + ": No space left on device\n"))
        << result.err;
    EXPECT_FALSE(contains(result.err, "R128 pass")) << result.err;
    EXPECT_FALSE(contains(result.err, "Determining delay")) << result.err;
    // A minute of this processing takes far longer than starting up.
    EXPECT_LT(seconds, 10.0);
  }
}

// Options that the rest of the command line leaves without effect are named
// in one warning each, unless quiet; the run goes on.
TEST_F(ProgramRun, OptionsWithoutEffectAreWarnedAbout) {
  const std::string input = wave_file(3000);
  write_file(path("in.wav"), input);
  write_file(path("s.orv"), "[Common]\nPost amplifier=0.5\n");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string warning;  // empty: none
  };
  const std::string r128_warning = "Warning: --r128-target needs -1 (--r128) and is ignored without it\n";
  const std::string settings_warning =
      "Warning: the settings file 'missing.orv' named with -s is not read: the preset chosen with -p starts from "
      "the built-in defaults\n";
  const std::vector<Case> cases = {
      {"R128 target", {"in.wav", "out.wav", "--r128-target", "18"}, r128_warning},
      {"all three R128 values",
       {"--r128-precision", "0.5", "in.wav", "out.wav", "--r128-true-peak", "2", "--r128-target", "18",
        "--r128-precision", "1"},
       "Warning: --r128-precision, --r128-true-peak and --r128-target need -1 (--r128) and are ignored without "
       "it\n"},
      {"R128 true peak, a negative level", {"in.wav", "out.wav", "--r128-true-peak", "-1"},
       "Warning: --r128-true-peak needs -1 (--r128) and is ignored without it\n"},
      {"R128 values with -1", {"in.wav", "out.wav", "--r128-target", "18", "-1"}, ""},
      {"a settings file beside a preset", {"in.wav", "out.wav", "-p", "generic/speech", "-s", "missing.orv"},
       settings_warning},
      {"a settings file alone", {"in.wav", "out.wav", "-s", "s.orv"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path("out.wav"));
    const RunResult loud = run(c.arguments);
    EXPECT_EQ(loud.exit_status, 0) << loud.err;
    EXPECT_EQ(occurrences(loud.err, "Warning: "), c.warning.empty() ? 0u : 1u) << loud.err;
    if (!c.warning.empty()) {
      EXPECT_TRUE(contains(loud.err, "\n\n" + c.warning)) << loud.err;
    }
    EXPECT_TRUE(ends_with(loud.err, "Done.\n")) << loud.err;
    EXPECT_TRUE(fs::exists(path("out.wav")));

    std::vector<std::string> quiet_arguments = c.arguments;
    quiet_arguments.push_back("-q");
    const RunResult quiet = run(quiet_arguments);
    EXPECT_EQ(quiet.exit_status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
  }
}

}  // namespace
