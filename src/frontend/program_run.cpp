// The console program's run: options, start-up, the audio pass (or the
// loudness normalisation passes), teardown.
//
// Every message goes to the standard error stream; standard output carries audio
// only (when the output name is "-").

#include "frontend/program_run.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "core/fft_plan_table.h"
#include "core/printable_text.h"
#include "core/random.h"
#include "core/run_seed.h"
#include "frontend/audio_pass.h"
#include "frontend/command_line.h"
#include "frontend/console_text.h"
#include "frontend/interrupt_signals.h"
#include "frontend/preset_application.h"
#include "frontend/r128_passes.h"
#include "frontend/rate_notes.h"
#include "frontend/settings_listing.h"
#include "frontend/web_service.h"
#include "engine/environment_defaults.h"
#include "params/parameter_registry.h"
#include "presets/preset_catalogue.h"
#include "settings/settings_file_reader.h"
#include "settings/settings_file_writer.h"

namespace orvalis {
namespace {

constexpr int kExportFailed = 2;  // as for an output that cannot be opened
constexpr int kVerboseRuleLength = 76;

// Exports the current settings. A user who asked for a file and did not get
// one is told, and the run ends with the status of an output that cannot be
// written, so that scripts notice a settings file that was never made.
bool export_settings(const CommandLineOptions& options, ParameterRegistry& registry, EngineSettings& settings,
                     std::FILE* err) {
  if (!options.quiet) {
    std::fprintf(err, "Saving current settings%s to %s\n", options.export_with_configuration ? "+configuration" : "",
                 printable_text(*options.export_name).c_str());
  }
  registry.sync_from_engine(settings);
  if (save_settings_file(registry, *options.export_name, options.export_with_configuration)) return true;
  std::fprintf(err, "Error: Could not write ORV file '%s'\n", printable_text(*options.export_name).c_str());
  return false;
}

// The regular file a name stands for ("-": what `standard_stream` is connected
// to), as device and inode; nullopt for anything else (a pipe, a terminal, a name
// not yet there). Nothing is opened, so an output is never truncated by asking.
std::optional<std::pair<dev_t, ino_t>> regular_file_identity(const std::string& name, std::FILE* standard_stream) {
  struct stat status {};
  const int found = name == "-" ? fstat(fileno(standard_stream), &status) : stat(name.c_str(), &status);
  if (found != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return std::make_pair(status.st_dev, status.st_ino);
}

// True when input and output are one and the same regular file, whatever the
// spelling of the paths and whether either is given as a standard stream
// ("orvalis - f < f", "orvalis f - >> f").
bool same_file(const std::string& input_name, const std::string& output_name) {
  const auto input = regular_file_identity(input_name, stdin);
  return input && input == regular_file_identity(output_name, stdout);
}

// What a path names, for the export's refusals: the device and inode of the
// file there ("-": of what `standard_stream` is connected to), or, for a name not
// there yet, those of its folder with its last component, so that two spellings
// of one file still to be created compare equal. nullopt when neither is found.
struct NamedFile {
  dev_t device = 0;
  ino_t inode = 0;
  std::string created_leaf;  // empty for an existing file
  bool operator==(const NamedFile&) const = default;
};

std::optional<NamedFile> named_file(const std::string& name, std::FILE* standard_stream) {
  struct stat status {};
  if (name == "-" && standard_stream != nullptr) {
    if (fstat(fileno(standard_stream), &status) != 0) return std::nullopt;
    return NamedFile{status.st_dev, status.st_ino, {}};
  }
  if (stat(name.c_str(), &status) == 0) return NamedFile{status.st_dev, status.st_ino, {}};
  const std::filesystem::path path(name);
  const std::string leaf = path.filename().string();
  if (leaf.empty() || leaf == "." || leaf == "..") return std::nullopt;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (stat(folder.c_str(), &status) != 0) return std::nullopt;
  return NamedFile{status.st_dev, status.st_ino, leaf};
}

// The export creates, renames and removes its name and the name's ".NEW" and
// ".bak" companions: none of them may be the input or the output, or the export
// would replace or delete the recording, or the audio pass would overwrite the
// settings just written. Says so and returns false.
bool export_spares_audio_files(const CommandLineOptions& options, std::FILE* err) {
  const struct {
    const std::string& name;
    std::FILE* standard_stream;
    const char* role;
    const char* stream_name;
  } audio_files[] = {{*options.input_name, stdin, "input", "<stdin>"},
                     {*options.output_name, stdout, "output", "<stdout>"}};
  const std::string& export_name = *options.export_name;
  for (const auto& audio : audio_files) {
    const std::optional<NamedFile> audio_file = named_file(audio.name, audio.standard_stream);
    if (!audio_file) continue;
    for (const char* suffix : {"", ".NEW", ".bak"}) {
      if (named_file(export_name + suffix, nullptr) != audio_file) continue;
      std::fprintf(err, "Error: Exporting settings to '%s' would overwrite the %s file (%s); nothing was written.\n",
                   printable_text(export_name).c_str(), audio.role,
                   console_file_name(audio.name, audio.stream_name).c_str());
      return false;
    }
  }
  return true;
}

// The same file, as the refusal names it: the name given, else the streams.
std::string shared_file_name(const std::string& input_name, const std::string& output_name) {
  if (input_name != "-") return printable_text(input_name);
  if (output_name != "-") return printable_text(output_name);
  return "<stdin>, <stdout>";
}

// A settings file named with -s that could not be read (the reader said why),
// or in which no line names a section or setting of this program (a
// recording, a log, a file of another program named by mistake). A file of
// nothing but blank lines is a settings file of all defaults.
bool settings_file_usable(const SettingsFileReport& report, std::FILE* err) {
  if (!report.read) return false;
  if (report.blank || report.recognised > 0) return true;
  std::fprintf(err,
               "Error: '%s' is not an ORV file: none of its lines names a section or setting of this "
               "program; nothing was processed.\n",
               printable_text(report.read_name).c_str());
  return false;
}

// Options that the rest of the command line leaves without effect: the run
// goes on, but the user learns that they did nothing.
void warn_about_unused_options(const CommandLineOptions& options, bool preset_chosen, std::FILE* err) {
  const std::vector<std::string>& r128_options = options.r128_value_options;
  if (!options.r128_on && !r128_options.empty()) {
    std::string names = r128_options.front();
    for (std::size_t i = 1; i < r128_options.size(); ++i) {
      names += (i + 1 == r128_options.size() ? " and " : ", ") + r128_options[i];
    }
    std::fprintf(err, "Warning: %s %s -1 (--r128) and %s ignored without it\n", names.c_str(),
                 r128_options.size() == 1 ? "needs" : "need", r128_options.size() == 1 ? "is" : "are");
  }
  if (preset_chosen && options.settings_name && !options.settings_name->empty()) {
    std::fprintf(err,
                 "Warning: the settings file '%s' named with -s is not read: the preset chosen with -p starts "
                 "from the built-in defaults\n",
                 printable_text(*options.settings_name).c_str());
  }
}

// The settings file set values that the rules between the settings then
// changed (the post amplifier's 0 dB limit gives way to a gain above 0 dB):
// the run uses the changed values, and says so.
void warn_about_values_changed_by_rules(const SettingsFileReport& report, std::FILE* err) {
  const std::string file_name = printable_text(report.read_name);
  for (const ValueChangedByRules& change : report.changed_by_rules) {
    std::fprintf(err, "Warning: %s: [%s] %s=%s does not hold with the other settings; %s is used\n",
                 file_name.c_str(), change.section.c_str(), change.name.c_str(),
                 printable_excerpt(change.file_text, "").c_str(), printable_excerpt(change.value_text, "").c_str());
  }
}

// What the warning says of a text that is not read as written.
const char* issue_words(ValueTextIssue issue) {
  switch (issue) {
    case ValueTextIssue::not_a_number:
      return "is not a number";
    case ValueTextIssue::not_a_switch_value:
      return "is not 0 or 1";
    case ValueTextIssue::beyond_float_range:
      return "is beyond the float range";
    case ValueTextIssue::names_no_choice:
      return "names no choice";
  }
  return "is not read as written";
}

// Values whose text in the file is not read as written ("abc" or "1,5" for a
// number, "yes" for a switch, "1e39" for a float, "75 " for a choice): the
// reader keeps its lenient reading (the leading number, 0 without one; a far
// float, the float limit; a choice, the row it had), which may silence a
// station, switch a stage off or keep the other region's pre-emphasis without
// a word, so the run names each with the value in force once every rule of
// the reading has run. The file's text and name are escaped: they may hold
// control bytes or a NUL; a long text is cut short.
void warn_about_values_not_read_as_written(const SettingsFileReport& report, std::FILE* err) {
  const std::string file_name = printable_text(report.read_name);
  for (const ValueNotReadAsWritten& value : report.not_read_as_written) {
    std::fprintf(err, "Warning: %s: [%s] %s=%s %s; %s is used\n", file_name.c_str(), value.section.c_str(),
                 value.name.c_str(), printable_excerpt(value.file_text, "\"").c_str(), issue_words(value.issue),
                 printable_excerpt(value.value_text, "").c_str());
  }
}

// --- The run ---------------------------------------------------------------------

// The engine makes the plans its configuration needs; they are freed after it
// is gone.
class FftPlans {
 public:
  FftPlans() = default;
  ~FftPlans() { FftPlanTable::destroy(); }
  FftPlans(const FftPlans&) = delete;
  FftPlans& operator=(const FftPlans&) = delete;
};

void print_repeated(char c, int count, std::FILE* err) {
  for (int i = 0; i < count; ++i) std::fputc(c, err);
}

void print_verbose_rule(std::FILE* err) {
  print_repeated('=', kVerboseRuleLength, err);
  std::fputc('\n', err);
}

// `answers_stops` becomes true where the run itself answers a noted stop with
// its message and status: at the check before the first sample, and from the
// audio passes on.
int run(int argc, char** argv, const volatile std::sig_atomic_t* stop_signal, bool* answers_stops) {
  std::FILE* const err = stderr;
  // The seed is taken before anything else, so that runs started together
  // agree however long each takes to build its engine.
  const RunSeed& seed = run_seed();
  if (!seed.valid) {
    // Quoted, so that blanks around the value show; escaped, so that a line
    // break or a control byte in it stays inside the one line.
    const char* const text = std::getenv(kRandomSeedVariable);
    std::fprintf(err, "Error: %s=\"%s\" is not a decimal number from 0 to 4294967295\n", kRandomSeedVariable,
                 printable_text(text != nullptr ? text : "").c_str());
    return 1;
  }

  PresetCatalogue catalogue;
  catalogue.build(false);
  const std::vector<PresetCategory>& categories = catalogue.categories();

  const ParseResult parsed = parse_command_line(argc, argv, categories, err);
  if (parsed.exit_status) return *parsed.exit_status;
  const CommandLineOptions& options = parsed.options;

  const bool settings_named = options.settings_name.has_value();
  const std::string settings_name =
      settings_named ? *options.settings_name : default_settings_path_from_environment();
  const bool preset_chosen = options.preset_category_index >= 0 && options.preset_entry_index >= 0;
  const bool has_files = options.file_name_count > 0;
  // Only an audio run has an output to end: any other is ended by these
  // signals as they would end it by default, from here (a listing, an export
  // still to be written) rather than once it is done.
  if (!has_files) release_interrupt_signals();

  if (!options.quiet) {
    print_banner(err);
    std::fputs("Creating processing objects...", err);
  }

  const FftPlans fft_plans;
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  // One seed starts both random sequences. The output sequence starts
  // elsewhere than the engine's, so the two are not the same numbers a delay
  // apart.
  seed_random(seed.value);
  seed_output_random(seed.value ^ 0x9E3779B9u);
  // Its initial values are the defaults the engine's constructor wrote.
  ParameterRegistry registry(engine->settings);

  if (!options.quiet) {
    // Erase "Creating processing objects..." (30 characters) in place.
    print_repeated('\b', 30, err);
    print_repeated(' ', 31, err);
    print_repeated('\b', 31, err);
    std::fputs("\n", err);
    if (!has_files) {
      std::fputs("Skipping processing;\n", err);
    } else {
      std::fprintf(err, "Converting %s to %s", console_file_name(*options.input_name, "<stdin>").c_str(),
                   console_file_name(*options.output_name, "<stdout>").c_str());
    }
    if (preset_chosen) {
      const PresetCategory& category = categories[options.preset_category_index];
      std::fprintf(err, "\nusing preset %s/%s", utf8_from_latin1(category.name).c_str(),
                   utf8_from_latin1(category.entries[options.preset_entry_index]).c_str());
    } else if (!settings_name.empty()) {
      std::fprintf(err, "\nusing settings from %s", printable_text(settings_name).c_str());
    } else {
      std::fputs("\nno preset or ORV file specified, using default settings", err);
    }
    std::fputs("\n\n", err);
  }

  if (!options.quiet) warn_about_unused_options(options, preset_chosen, err);

  if (options.verbose) {
    std::fputs("VERBOSE INFO:\n", err);
    print_verbose_rule(err);
  }

  if (preset_chosen) {
    // A preset replaces every setting it works on, so a settings file named
    // as well is not read.
    apply_builtin_preset(catalogue, registry, *engine, options.preset_category_index, options.preset_entry_index);
  } else {
    // An empty name ("-s \"\"") loads like a file that cannot be opened, only
    // without the message: the copy into the engine still runs, so the values
    // it derives (the crossover-dependent block sizes and centre frequencies)
    // are the same as with a missing default file.
    SettingsFileReport report;
    load_settings_file(engine->settings, registry, settings_name, options.verbose, err, &report);
    // A file the user named must be a settings file: running on without it
    // would process, or export, with settings nobody asked for. The default
    // file may be absent (the reader said so) and the run goes on.
    if (settings_named && !settings_name.empty() && !settings_file_usable(report, err)) return 1;
    if (!options.quiet) {
      warn_about_values_not_read_as_written(report, err);
      warn_about_values_changed_by_rules(report, err);
    }
    // What the copy changed reaches the engine's own objects (the RDS
    // encoder's station data, the derived AGC level) before any audio runs.
    engine->apply_settings();
    if (registry.derived_level_pending) {
      registry.derived_level_pending = false;
      engine->update_derived_level();
    }
  }
  registry.sync_from_engine(engine->settings);

  if (options.verbose) {
    print_verbose_rule(err);
    std::fputs("\n", err);
  }
  // The listing shows the values as they were read: the stored value of one
  // the settings hold keeps within its bound.
  if (options.listing) print_settings_listing(registry.stored_settings(engine->settings), err);

  // Both refusals come before the export, so that a refused run writes nothing.
  if (has_files) {
    // Opening the output truncates it: with the input as output, the audio would
    // be gone before it is read (and a standard output appended to its own input
    // would be read for ever).
    if (same_file(*options.input_name, *options.output_name)) {
      std::fprintf(err, "Error: Input and output are the same file (%s); nothing was written.\n",
                   shared_file_name(*options.input_name, *options.output_name).c_str());
      return 1;
    }
    if (options.export_name && !export_spares_audio_files(options, err)) return 1;
  }

  // A stop that came while the engine was built ends the run here, before
  // anything is written.
  if (has_files && *stop_signal != 0) {
    *answers_stops = true;
    report_stop_before_first_sample(*stop_signal, err);
    return interrupted_exit_status(*stop_signal);
  }

  if (options.export_name && !export_settings(options, registry, engine->settings, err)) return kExportFailed;

  if (!has_files) return 0;

  if (!options.quiet && options.r128_on) {
    warn_about_normalised_multiplex(multiplex_parts(engine->settings), options.sample_rate_hz, err);
  }

  // The web interface serves while the audio runs: from before the first
  // sample until processing ends. The registry is the server thread's from here.
  std::unique_ptr<WebService> web =
      WebService::start(registry, *engine, options.web_address.value_or("127.0.0.1"), options.quiet, err);
  // Live audio (a pipe, FIFO, terminal or socket) is heard while it is
  // processed, so it keeps the delay its configuration derives. A file run
  // lets consecutive blocks through the chain's groups of stages at once where
  // the stages switched on make that faster; the passes measure the delay it
  // adds, so the files are the same.
  engine->set_pipeline_use(is_regular_file_input(*options.input_name) ? Engine::PipelineUse::where_it_pays
                                                                       : Engine::PipelineUse::never);
  // From here a stop ends the passes with an output true to what they processed.
  *answers_stops = true;
  PassOptions pass{*options.input_name, *options.output_name, options.sample_rate_hz, options.quiet};
  pass.multiplex = multiplex_parts(engine->settings);
  pass.block_gap = web.get();
  // SIGINT, SIGTERM and SIGHUP end the run at its next periodic check (a live
  // input's once what had come is processed), with an output true to what was
  // processed.
  pass.stop_signal = stop_signal;
  const int status = options.r128_on
                         ? run_r128_passes(*engine, pass,
                                           R128Options{options.r128_target_lufs, options.r128_true_peak_db,
                                                       options.r128_precision_db})
                         : run_audio_pass(*engine, pass);
  web.reset();
  if (status != 0) return status;

  if (!options.quiet) std::fputs("Done.\n", err);
  return 0;
}

}  // namespace

int run_program(int argc, char** argv, const volatile std::sig_atomic_t* stop_signal) {
  bool answers_stops = false;
  const int status = run(argc, argv, stop_signal, &answers_stops);
  // Every road that ends before the audio passes (a refusal, a listing, an
  // export, a usage error) is one that these signals end by default: one that
  // came meanwhile ends the program now, as it would have then.
  if (!answers_stops) release_interrupt_signals();
  return status;
}

}  // namespace orvalis
