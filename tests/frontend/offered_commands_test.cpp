// The commands the program's messages offer, run as a user pasting them into
// bash would, a filter between real pipes: they make, from real files and
// streams of every format the program refuses or warns about, an input it
// takes without a warning; they read the named file and write the one new
// file they name, whatever the names hold.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/printable_text.h"
#include "frontend/test_support.h"

namespace ORVALIS_FILE_NAMESPACE {

namespace fs = std::filesystem;
using orvalis::printable_text;
using orvalis::test::append_u16;
using orvalis::test::append_u32;
using orvalis::test::command_installed;
using orvalis::test::contains;
using orvalis::test::read_file;
using orvalis::test::stereo_wave_bytes;
using orvalis::test::write_file;

struct RunResult {
  int exit_status = -1;
  std::string err;
};

struct PipelineResult {
  int status = -1;          // the pipeline's: 0 only where every command in it exits 0
  int program_status = -1;  // the program's own
  std::string err;          // what the program said
};

// The text after `lead` up to the end of its line in `text`, or "". A
// message's command is all of its line after "e.g. " (after the lead of the
// resample advice), pasted whole.
std::string rest_of_line_after(const std::string& text, const std::string& lead) {
  const std::size_t at = text.find(lead);
  if (at == std::string::npos) return "";
  const std::size_t from = at + lead.size();
  return text.substr(from, text.find('\n', from) - from);
}

// The rate option a message tells the run to use ("... and use -r 192000"),
// or none.
std::vector<std::string> rate_option_named(const std::string& message) {
  const std::string rate = rest_of_line_after(message, "use -r ");
  if (rate.empty()) return {};
  return {"-r", rate.substr(0, rate.find_first_not_of("0123456789"))};
}

// `text` as one word to bash.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Half-scale squares (8,820 frames: 0.2 s at 44.1 kHz): loud, yet sox's
// dither never clips them.
std::string square_words(int frames) {
  std::string square;
  for (int i = 0; i < frames; ++i) {
    const std::uint16_t word = (i / 50) % 2 == 0 ? 16000 : static_cast<std::uint16_t>(-16000);
    append_u16(square, word);
    append_u16(square, word);
  }
  return square;
}

// Runs offered commands as a user pasting them would: in bash, in the test
// folder. Returns the status; what the tools said is in tool.err.
class OfferedCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!command_installed("sox")) GTEST_SKIP() << "sox is not installed";
    // An empty default settings file: the runs use the engine's defaults.
    fs::create_directory(home_);
    write_file(home_ / "dsp_orvalis.ini", "");
    write_file(path("in.wav"), stereo_wave_bytes(square_words(8820), 44100));
    write_file(path("fm.orv"), "[FM Transmitter]\nEnabled=1\nStereo encoder enabled=1\nRDS encoder enabled=1\n");
  }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // Runs the program in the test folder; HOME is the test's own.
  RunResult run(const std::vector<std::string>& arguments,
                const std::optional<fs::path>& standard_input = std::nullopt) const {
    orvalis::test::ProgramStreams streams;
    if (standard_input) streams.standard_input = standard_input->string();
    streams.standard_output = path("captured_stdout").string();
    streams.standard_error = path("captured_stderr").string();
    RunResult result;
    result.exit_status = orvalis::test::run_built_program(
        arguments, dir_.string(), {{"HOME", home_.string()}, {"USERPROFILE", std::nullopt}}, streams);
    result.err = read_file(streams.standard_error);
    return result;
  }

  // Runs `cat input | filter | program arguments` in bash (without a filter,
  // `cat input | program arguments`): the program reads a pipe, in which no
  // tool can seek, as it does where a user streams into it. The filter is
  // pasted as offered; what it said is in tool.err.
  PipelineResult run_piped(const std::string& input, const std::string& filter,
                           const std::vector<std::string>& arguments) const {
    std::string program = "env -u USERPROFILE HOME=" + shell_quoted(home_.string()) +
                          " ORVALIS_RANDOM_SEED=" + orvalis::test::kProgramTestSeed + " " +
                          shell_quoted(orvalis::test::program_binary());
    for (const std::string& argument : arguments) program += " " + shell_quoted(argument);
    const std::string feed = "cat -- " + shell_quoted(input) + (filter.empty() ? "" : " | " + filter + " 2> tool.err");
    // pipefail: a filter that fails fails the pipeline, whatever the program
    // made of the little it was given.
    write_file(path("pasted"), "set -o pipefail\n" + feed + " | " + program +
                                   " > captured_stdout 2> captured_stderr\n"
                                   "status=$? program_status=${PIPESTATUS[-1]}\n"
                                   "echo \"$program_status\" > captured_program_status\n"
                                   "exit \"$status\"\n");
    // Nothing an earlier run left is read as this one's.
    fs::remove(path("captured_program_status"));
    fs::remove(path("captured_stderr"));
    const int status = std::system(("cd '" + dir_.string() + "' && bash pasted").c_str());
    PipelineResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string program_status = read_file(path("captured_program_status"));
    result.program_status = program_status.empty() ? -1 : std::stoi(program_status);
    result.err = read_file(path("captured_stderr"));
    return result;
  }

  int paste(const std::string& command) const {
    write_file(path("pasted"), command + " 2> tool.err\n");
    return std::system(("cd '" + dir_.string() + "' && bash pasted").c_str());
  }

  // The run on what the command made says nothing of its header or rate.
  void expect_taken_without_warning(const std::vector<std::string>& arguments) const {
    const RunResult result = run(arguments);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_FALSE(contains(result.err, "Warning")) << result.err;
  }

  // Runs the program on `name` (a WAVE file: the FM run at 192 kHz, whose
  // header warning offers the resample command; anything else: the decode
  // its refusal offers) and pastes the command offered. It must exit 0, add
  // the file `copy` and leave every other file of the folder as it was; the
  // run on the copy then says nothing of its header or rate. Returns the
  // copy's bytes, or nullopt (a failure) where the command made no copy.
  std::optional<std::string> paste_offered_command(const std::string& name, const std::string& copy) const {
    const bool resampled = name.ends_with(".wav");
    const std::vector<std::string> fm = {"-s", "fm.orv", "-r", "192000"};
    std::vector<std::string> arguments = {name, "out.wav"};
    if (resampled) arguments.insert(arguments.end(), fm.begin(), fm.end());
    const RunResult warned = run(arguments);
    EXPECT_EQ(warned.exit_status, resampled ? 0 : 1) << warned.err;
    const std::string command =
        rest_of_line_after(warned.err, resampled ? "resample the input to 192000 Hz: " : "e.g. ");
    if (command.empty()) {
      ADD_FAILURE() << "no command offered: " << warned.err;
      return std::nullopt;
    }
    const std::map<std::string, std::string> before = files();
    if (paste(command) != 0) {
      ADD_FAILURE() << printable_text(command) << "\n" << read_file(path("tool.err"));
      return std::nullopt;
    }
    std::map<std::string, std::string> after = files();
    if (after.count(copy) != 1) {
      ADD_FAILURE() << "no " << printable_text(copy) << " after " << printable_text(command);
      return std::nullopt;
    }
    const std::string copied = after[copy];
    after.erase(copy);
    EXPECT_EQ(after, before) << printable_text(command);
    std::vector<std::string> then = {"./" + copy, "out.wav"};
    if (resampled) then.insert(then.end(), fm.begin(), fm.end());
    expect_taken_without_warning(then);
    return copied;
  }

  // The folder's files by name with their bytes, but for those of the
  // pasting and of the runs.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> contents;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename();
      if (!entry.is_regular_file() || name == "pasted" || name == "tool.err" || name.starts_with("captured_")) {
        continue;
      }
      contents[name] = read_file(entry.path());
    }
    return contents;
  }

  const orvalis::test::ScratchFolder folder_;
  const fs::path dir_ = folder_.path();
  const fs::path home_ = dir_ / "home";
};

// The resampling a header's rate or the FM multiplex calls for makes, in one
// step, an input the run takes without a warning: in the form processed (a
// 48 kHz file becomes one at the rate in use), into a copy that replaces no file,
// the FM run's output as long as the resampled input; sox says nothing of it.
TEST_F(OfferedCommands, ResamplingMakesAnInputTheRunTakes) {
  ASSERT_EQ(paste("sox in.wav -r 48000 in48.wav"), 0);
  write_file(path("in-192k.wav"), "an older file");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string lead;  // ahead of the command
    std::string copy;
    std::vector<std::string> then;  // the run on the copy
  };
  const std::vector<Case> cases = {
      {"the header, at the rate in use", {"in.wav", "out.wav", "-s", "fm.orv", "-r", "192000"},
       "resample the input to 192000 Hz: ", "in-192k-2.wav", {"in-192k-2.wav", "out.wav", "-s", "fm.orv", "-r", "192000"}},
      {"a 48 kHz file", {"in48.wav", "out.wav", "-s", "fm.orv", "-r", "192000"},
       "resample the input to 192000 Hz: ", "in48-192k.wav",
       {"in48-192k.wav", "out.wav", "-s", "fm.orv", "-r", "192000"}},
      {"the FM line, at a rate to give with -r", {"in.wav", "out.wav", "-s", "fm.orv"},
       "resample the input to 192000 Hz and use -r 192000: ", "in-192k-3.wav",
       {"in-192k-3.wav", "out.wav", "-s", "fm.orv", "-r", "192000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult warned = run(c.arguments);
    EXPECT_EQ(warned.exit_status, 0) << warned.err;
    const std::string command = rest_of_line_after(warned.err, c.lead);
    ASSERT_TRUE(command.ends_with(" " + c.copy)) << warned.err;
    ASSERT_EQ(paste(command), 0) << command;
    EXPECT_EQ(read_file(path("tool.err")), "");
    expect_taken_without_warning(c.then);
    EXPECT_EQ(fs::file_size(path("out.wav")), fs::file_size(path(c.copy)));
  }
  EXPECT_EQ(read_file(path("in-192k.wav")), "an older file");

  // From standard input the command is a filter, run between a pipe in and
  // the program: it resamples the whole stream, as long as the file's copy.
  const std::vector<std::string> fm_run = {"-", "out.wav", "-s", "fm.orv", "-r", "192000"};
  const PipelineResult piped = run_piped("in48.wav", "", fm_run);
  EXPECT_EQ(piped.program_status, 0) << piped.err;
  const std::string filter = rest_of_line_after(piped.err, "resample the input to 192000 Hz: ");
  ASSERT_EQ(filter, "sox -G -t wav - -b 16 -e signed-integer -c 2 -r 192000 -t wav -") << piped.err;
  fs::remove(path("out.wav"));
  const PipelineResult filtered = run_piped("in48.wav", filter, fm_run);
  EXPECT_EQ(filtered.status, 0) << read_file(path("tool.err")) << filtered.err;
  EXPECT_FALSE(contains(filtered.err, "Warning")) << filtered.err;
  ASSERT_TRUE(fs::exists(path("out.wav")));
  EXPECT_EQ(fs::file_size(path("out.wav")), fs::file_size(path("in48-192k.wav")));
}

// MPEG-1 layer I frames (384 kbit/s, 44,100 Hz, no padding: 416 bytes each)
// whose bit allocation is all zero: silence, as no encoder here writes the
// layer.
std::string layer_one_frames(int count) {
  std::string frame("\xFF\xFF\xC0\x00", 4);
  frame.resize(416, '\0');
  std::string frames;
  for (int i = 0; i < count; ++i) frames += frame;
  return frames;
}

// `wave` (a 16-bit WAVE file with a 16-byte "fmt " chunk) in the RF64 form a
// WAVE past 4 GiB takes: its 32-bit sizes 0xFFFFFFFF, the true ones in a
// "ds64" chunk.
std::string rf64_from_wave(const std::string& wave) {
  const std::string format_chunk = wave.substr(12, 24);
  const std::string samples = wave.substr(44);
  std::string ds64 = "ds64";
  append_u32(ds64, 28);
  const auto append_u64 = [&ds64](std::uint64_t value) {
    append_u32(ds64, static_cast<std::uint32_t>(value));
    append_u32(ds64, static_cast<std::uint32_t>(value >> 32));
  };
  append_u64(4 + ds64.size() + 24 + format_chunk.size() + 8 + samples.size());  // the RIFF size, ds64 in full
  append_u64(samples.size());
  append_u64(samples.size() / 4);
  append_u32(ds64, 0);  // no table
  return "RF64\xFF\xFF\xFF\xFFWAVE" + ds64 + format_chunk + "data\xFF\xFF\xFF\xFF" + samples;
}

// Every format a decode command is offered for is decoded by it, from a file
// (whatever its name's extension says) and, the filter offered between two
// pipes, from standard input, into an input the run then takes without a
// warning; at the rate the FM settings need where the rate in use is too low.
// The command is all of its line after "e.g. ", pasted as it stands (a note
// on where its tool comes from stands ahead of "e.g."). MPEG audio is known
// by its frames as well as by a tag, in every version and layer, at the
// highest bitrates and in files shorter than a run of frames (0.2 s), with an
// ID3v1 tag at the end; the forms for audio longer than a WAVE holds are
// decoded to raw PCM, run with the rate the message names. sox reads Wave64
// and CAF only from a file it can seek in: from a pipe the message offers no
// filter, but to save the stream as a file, whose run offers the command.
TEST_F(OfferedCommands, DecodingMakesAnInputTheRunTakesForEveryFormat) {
  if (!command_installed("opusenc") || !command_installed("opusdec")) GTEST_SKIP() << "opus-tools is not installed";
  ASSERT_EQ(paste("sox in.wav song.ogg && sox in.wav song.flac && sox in.wav plain.mp3 && "
                  "sox in.wav -r 22050 mpeg2.mp3 && sox in.wav -r 8000 mpeg25.mp3 && sox in.wav song.mp2 && "
                  "sox in.wav -r 22050 mpeg2.mp2 && sox in.wav song.aiff && sox in.wav song.aifc && "
                  "sox in.wav -C 320 high.mp3 && sox in.wav -C 320 high.mp2 && sox in.wav -r 22050 -C 128 high2.mp3 && "
                  "sox in.wav song.au && sox in.wav song.caf && sox in.wav song.wv && sox in.wav day.w64 && "
                  "opusenc --quiet in.wav talk.opus"),
            0)
      << read_file(path("tool.err"));
  // An ID3 tag (empty, version 2.3) ahead of the frames, as players write.
  write_file(path("song.mp3"), std::string("ID3\x03\0\0\0\0\0\0", 10) + read_file(path("plain.mp3")));
  write_file(path("track.wav"), read_file(path("song.mp3")));
  write_file(path("untagged.wav"), read_file(path("plain.mp3")));
  write_file(path("v1tag.mp3"), read_file(path("plain.mp3")) + "TAG" + std::string(125, ' '));
  write_file(path("frames.mp1"), layer_one_frames(40));
  write_file(path("day.rf64"), rf64_from_wave(read_file(path("in.wav"))));
  write_file(path("song.wav"), "an older file");
  struct Case {
    const char* file;
    const char* tool;  // the command's first word
    const char* copy;
    const char* read_from_files_only = nullptr;  // the format's name where sox cannot read it from a pipe
  };
  const Case cases[] = {
      {"song.ogg", "sox", "song-2.wav"},
      {"song.flac", "sox", "song-2.wav"},
      {"song.mp3", "sox", "song-2.wav"},
      {"track.wav", "sox", "track-2.wav"},
      {"plain.mp3", "sox", "plain.wav"},
      {"untagged.wav", "sox", "untagged-2.wav"},
      {"v1tag.mp3", "sox", "v1tag.wav"},
      {"mpeg2.mp3", "sox", "mpeg2.wav"},
      {"mpeg25.mp3", "sox", "mpeg25.wav"},
      {"high.mp3", "sox", "high.wav"},
      {"high2.mp3", "sox", "high2.wav"},
      {"song.mp2", "sox", "song-2.wav"},
      {"mpeg2.mp2", "sox", "mpeg2.wav"},
      {"high.mp2", "sox", "high.wav"},
      {"frames.mp1", "sox", "frames.wav"},
      {"song.aiff", "sox", "song-2.wav"},
      {"song.aifc", "sox", "song-2.wav"},
      {"song.au", "sox", "song-2.wav"},
      {"song.caf", "sox", "song-2.wav", "CAF"},
      {"song.wv", "sox", "song-2.wav"},
      {"talk.opus", "opusdec", "talk.wav"},
      {"day.w64", "sox", "day.raw", "Wave64"},
      {"day.rf64", "sox", "day.raw"},
  };
  const auto output_bytes = [this]() -> std::uintmax_t {
    return fs::exists(path("out.wav")) ? fs::file_size(path("out.wav")) : 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const bool raw = std::string(c.copy).ends_with(".raw");
    // Raw PCM is run with the rate it was decoded at, which the message names.
    const std::vector<std::string> rate_option =
        raw ? std::vector<std::string>{"-r", "44100"} : std::vector<std::string>{};
    // Runs the program on the file `name`, pastes the command its refusal
    // offers, which must make `copy`, and runs the program on the copy.
    const auto decode_file = [&](const std::string& name, const std::string& copy) {
      const RunResult refused = run({name, "out.wav"});
      EXPECT_EQ(refused.exit_status, 1);
      const std::string command = rest_of_line_after(refused.err, "e.g. ");
      ASSERT_TRUE(command.starts_with(std::string(c.tool) + " ") && command.ends_with(" " + copy)) << refused.err;
      ASSERT_EQ(paste(command), 0) << command << "\n" << read_file(path("tool.err"));
      EXPECT_EQ(rate_option_named(refused.err), rate_option) << refused.err;
      std::vector<std::string> arguments = {copy, "out.wav"};
      arguments.insert(arguments.end(), rate_option.begin(), rate_option.end());
      expect_taken_without_warning(arguments);
      if (raw) {
        EXPECT_EQ(read_file(path(copy)), read_file(path("in.wav")).substr(44));
      }
      fs::remove(path(copy));
    };
    fs::remove(path("out.wav"));
    decode_file(c.file, c.copy);
    // What the decoded file made, which the stream must make too.
    const std::uintmax_t decoded_output_bytes = output_bytes();
    fs::remove(path("out.wav"));

    const PipelineResult piped = run_piped(c.file, "", {"-", "out.wav"});
    EXPECT_EQ(piped.program_status, 1) << piped.err;
    if (c.read_from_files_only) {
      const std::string format = c.read_from_files_only;
      EXPECT_EQ(rest_of_line_after(piped.err, "Error: "),
                "<stdin> is a " + format + " file, not PCM; sox cannot read " + format +
                    " from a pipe: save the stream as a file first and run the program on that file");
      // The filter the message leaves out fails in a pipe: sox seeks for
      // the chunk that holds the samples.
      const std::string type = fs::path(c.file).extension().string().substr(1);
      EXPECT_NE(run_piped(c.file,
                          "sox -G -t " + type + " - -b 16 -e signed-integer -c 2 -r 44100 -t " +
                              (raw ? "raw" : "wav") + " -",
                          {"-", "out.wav"}).status,
                0);
      // As it advises: the stream saved as a file, and the program run on it.
      const std::string saved = "saved." + type;
      ASSERT_EQ(paste(std::string("cat ") + c.file + " > " + saved), 0);
      fs::remove(path("out.wav"));
      decode_file(saved, raw ? "saved.raw" : "saved.wav");
      EXPECT_EQ(output_bytes(), decoded_output_bytes);
      continue;
    }
    const std::string filter = rest_of_line_after(piped.err, "e.g. ");
    if (!filter.starts_with(std::string(c.tool) + " ") || !filter.ends_with(" -")) {
      ADD_FAILURE() << "no filter offered: " << piped.err;
      continue;
    }
    EXPECT_EQ(rate_option_named(piped.err), rate_option) << piped.err;
    std::vector<std::string> arguments = {"-", "out.wav"};
    arguments.insert(arguments.end(), rate_option.begin(), rate_option.end());
    const PipelineResult decoded = run_piped(c.file, filter, arguments);
    EXPECT_EQ(decoded.status, 0) << filter << "\n" << read_file(path("tool.err")) << decoded.err;
    EXPECT_FALSE(contains(decoded.err, "Warning")) << decoded.err;
    // The whole stream decoded: as much output as from the decoded file, but
    // that sox ends MPEG audio from a file at a length it works out ahead and
    // from a pipe at the last frame's end, less than a frame apart (an MPEG-1
    // frame holds 1,152 samples).
    EXPECT_NEAR(static_cast<double>(output_bytes()), static_cast<double>(decoded_output_bytes), 4 * 1152);
  }
  EXPECT_EQ(read_file(path("song.wav")), "an older file");

  // At the rate the FM settings need, the note on sox's MP3 support too
  // ahead of "e.g.".
  for (const char* file : {"song.ogg", "song.mp3"}) {
    SCOPED_TRACE(file);
    const RunResult fm = run({file, "out.wav", "-s", "fm.orv"});
    EXPECT_EQ(fm.exit_status, 1);
    const std::string command = rest_of_line_after(fm.err, "e.g. ");
    ASSERT_TRUE(command.ends_with(" song-2.wav")) << fm.err;
    ASSERT_EQ(paste(command), 0) << fm.err << read_file(path("tool.err"));
    EXPECT_EQ(read_file(path("tool.err")), "");
    const std::vector<std::string> rate = rate_option_named(fm.err);
    EXPECT_EQ(rate, (std::vector<std::string>{"-r", "192000"})) << fm.err;
    std::vector<std::string> arguments = {"song-2.wav", "out.wav", "-s", "fm.orv"};
    arguments.insert(arguments.end(), rate.begin(), rate.end());
    expect_taken_without_warning(arguments);
    fs::remove(path("song-2.wav"));
  }
}

// A CAF of a codec sox does not read (ALAC, AAC, ...) is refused from a file
// and from a pipe with the form its audio must take, and no command: the one
// a CAF of PCM is offered fails on it. The file is sox's own CAF of PCM with
// its "desc" chunk naming ALAC, the one byte range the two differ in.
TEST_F(OfferedCommands, ACafOfACodecSoxDoesNotReadGetsNoCommand) {
  ASSERT_EQ(paste("sox in.wav song.caf"), 0) << read_file(path("tool.err"));
  std::string caf = read_file(path("song.caf"));
  // The "desc" chunk comes first, its codec at byte 28.
  ASSERT_EQ(caf.substr(8, 4), "desc");
  ASSERT_EQ(caf.substr(28, 4), "lpcm");
  write_file(path("alac.caf"), caf.replace(28, 4, "alac"));

  const std::string form = " is a CAF file, not PCM; take its audio out as 16-bit stereo PCM first";
  const RunResult from_file = run({"alac.caf", "out.wav"});
  EXPECT_EQ(from_file.exit_status, 1);
  EXPECT_EQ(rest_of_line_after(from_file.err, "Error: "), "alac.caf" + form);
  const PipelineResult from_pipe = run_piped("alac.caf", "", {"-", "out.wav"});
  EXPECT_EQ(from_pipe.program_status, 1);
  EXPECT_EQ(rest_of_line_after(from_pipe.err, "Error: "), "<stdin>" + form);

  const RunResult pcm = run({"song.caf", "out.wav"});
  const std::string command = rest_of_line_after(pcm.err, "e.g. ");
  ASSERT_EQ(command, "sox -G -t caf song.caf -b 16 -e signed-integer -c 2 -r 44100 song.wav") << pcm.err;
  ASSERT_EQ(paste(command), 0) << read_file(path("tool.err"));
  EXPECT_NE(paste("sox -G -t caf alac.caf -b 16 -e signed-integer -c 2 -r 44100 alac.wav"), 0);
  EXPECT_FALSE(fs::exists(path("alac.wav")));
}

// A name as music libraries name files, pasted in the command a message
// offers, is the file's name and nothing else: the shell runs nothing in it,
// the tool takes it for no option, command or address, and no file but the
// copy appears. The same for the resample command and for both decoders.
TEST_F(OfferedCommands, NamesInOfferedCommandsRunNothing) {
  if (!command_installed("opusenc") || !command_installed("opusdec")) GTEST_SKIP() << "opus-tools is not installed";
  ASSERT_EQ(paste("sox in.wav made.ogg && opusenc --quiet in.wav made.opus"), 0) << read_file(path("tool.err"));
  struct Case {
    std::string name;  // as given to the program
    const char* made;  // the file it is a copy of
    std::string copy;  // the one new file of the folder
  };
  const Case cases[] = {
      {"m\xC3\xBAsica $(touch X).wav", "in.wav", "m\xC3\xBAsica $(touch X)-192k.wav"},
      {"Caf\xC3\xA9 >live.wav", "in.wav", "Caf\xC3\xA9 >live-192k.wav"},
      {"Ana & Bruno \xE2\x80\x93 Ao Vivo; touch X.wav", "in.wav", "Ana & Bruno \xE2\x80\x93 Ao Vivo; touch X-192k.wav"},
      {"`touch X`.wav", "in.wav", "`touch X`-192k.wav"},
      {"|touch X.wav", "in.wav", "|touch X-192k.wav"},
      {"./-n.wav", "in.wav", "-n-192k.wav"},
      {"http:x.wav", "in.wav", "http:x-192k.wav"},
      {"Fr\xC3\xBChling\n.wav", "in.wav", "Fr\xC3\xBChling\n-192k.wav"},
      {"it's \"x\"\\.wav", "in.wav", "it's \"x\"\\-192k.wav"},
      {"talk $(touch X).opus", "made.opus", "talk $(touch X).wav"},
      {"Caf\xC3\xA9 >live.opus", "made.opus", "Caf\xC3\xA9 >live.wav"},
      {"|touch X.opus", "made.opus", "|touch X.wav"},
      {"./-n.opus", "made.opus", "-n.wav"},
      {"http:x.opus", "made.opus", "http:x.wav"},
      {"Fr\xC3\xBChling\n`touch X`.opus", "made.opus", "Fr\xC3\xBChling\n`touch X`.wav"},
      {"m\xC3\xBAsica $(touch X).ogg", "made.ogg", "m\xC3\xBAsica $(touch X).wav"},
      {"a;touch X|.ogg", "made.ogg", "a;touch X|.wav"},
      {"./-n & x.ogg", "made.ogg", "-n & x.wav"},
  };
  write_file(path("live.wav"), "an older file");
  for (const Case& c : cases) {
    SCOPED_TRACE(printable_text(c.name));
    write_file(path(c.name), read_file(path(c.made)));
    ASSERT_TRUE(paste_offered_command(c.name, c.copy).has_value());
    EXPECT_FALSE(fs::exists(path("X")));
    fs::remove(path(c.copy));
    fs::remove(path(c.name));
  }
  EXPECT_EQ(read_file(path("live.wav")), "an older file");
}

// sox takes a file name for a pattern ('*', '?', '[...]', '{a,b}', '\'), the
// copy's too: each offered command reads the named file only and writes the
// one new file it names, the files the pattern matches untouched beside it.
// opusdec matches nothing.
TEST_F(OfferedCommands, NamesThatArePatternsToSoxOpenOnlyTheNamedFiles) {
  if (!command_installed("opusenc") || !command_installed("opusdec")) GTEST_SKIP() << "opus-tools is not installed";
  // The neighbours are five times as long as the named input, so that a copy
  // made of one of them shows.
  write_file(path("long.wav"), stereo_wave_bytes(square_words(5 * 8820), 44100));
  struct Case {
    std::string name;
    const char* type;  // the input's form: sox's type, or "opus"
    std::vector<std::string> neighbours;
    std::string copy;
  };
  const Case cases[] = {
      {"Interview [1].mp3", "mp3", {"Interview 1.wav", "Interview 1.mp3"}, "Interview [1].wav"},
      {"Take {1,2}.ogg", "ogg", {"Take 2.wav", "Take 1.ogg"}, "Take {1,2}.wav"},
      {"Why?.flac", "flac", {"Whys.wav", "Whys.flac"}, "Why?.wav"},
      {"a\\b.ogg", "ogg", {"ab.wav", "ab.ogg"}, "a\\b.wav"},
      {"Mix [2019].aiff", "aiff", {"Mix 2.wav", "Mix 2.aiff"}, "Mix [2019].wav"},
      {"*.mp3", "mp3", {"other.wav", "other.mp3"}, "*.wav"},
      {"Take [12].wav", "wav", {"Take 1.wav", "Take 2.wav", "Take 1-192k.wav"}, "Take [12]-192k.wav"},
      {"Song [Live].opus", "opus", {"Song L.wav", "Song L.opus"}, "Song [Live].wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string type = c.type;
    const auto make = [&](const char* from, const std::string& name) {
      const std::string made = "made." + type;
      const std::string command = type == "opus" ? "opusenc --quiet " + std::string(from) + " " + made
                                                 : "sox " + std::string(from) + " " + made;
      ASSERT_EQ(paste(command), 0) << read_file(path("tool.err"));
      fs::rename(path(made), path(name));
    };
    make("in.wav", c.name);
    for (const std::string& neighbour : c.neighbours) {
      if (neighbour.ends_with(".wav")) {
        fs::copy_file(path("long.wav"), path(neighbour), fs::copy_options::overwrite_existing);
      } else {
        make("long.wav", neighbour);
      }
    }
    const std::optional<std::string> copy = paste_offered_command(c.name, c.copy);
    if (!copy) continue;
    // As long as the named input: 8,820 frames of 4 bytes at 44.1 kHz, with
    // what a decoder adds at the ends; 38,400 at 192 kHz.
    const double frames = static_cast<double>(copy->size() - 44) / 4.0;
    if (type == "wav") {
      EXPECT_EQ(frames, 38400.0);
    } else {
      EXPECT_GE(frames, 8820.0);
      EXPECT_LT(frames, 1.5 * 8820.0);
    }
  }
}

// Every WAVE form the run refuses that sox reads gets a command that makes
// an input the run takes without a warning: the file's copy, and from a pipe
// a filter that real pipes carry into the run (sox cannot seek in them, as
// it can in a redirected file). MPEG audio inside a WAVE (MP3, and layer II
// as broadcast WAVE files hold it) is the frames of an MPEG file in a "data"
// chunk behind a "fmt " chunk of its format tag; sox's MPEG reader takes it
// whole.
TEST_F(OfferedCommands, ConvertingMakesAnInputTheRunTakesForEveryRefusedWaveForm) {
  ASSERT_EQ(paste("sox in.wav -b 24 w24.wav && sox in.wav -e float -b 32 f32.wav && sox in.wav -b 8 w8.wav && "
                  "sox in.wav -c 1 mono.wav && sox in.wav -e a-law alaw.wav && sox in.wav -e u-law ulaw.wav && "
                  "sox in.wav -e ima-adpcm ima.wav && sox in.wav -e ms-adpcm ms.wav && sox in.wav -c 6 six.wav && "
                  "sox in.wav x.mp3 && sox in.wav x.mp2"),
            0)
      << read_file(path("tool.err"));
  write_file(path("mp3.wav"), orvalis::test::wave_bytes_of_format(orvalis::test::format_chunk_body(0x55, 2, 0),
                                                                  read_file(path("x.mp3"))));
  write_file(path("mp2.wav"), orvalis::test::wave_bytes_of_format(orvalis::test::format_chunk_body(0x50, 2, 0),
                                                                  read_file(path("x.mp2"))));
  const std::string program = orvalis::test::program_binary();
  const std::string home = "HOME='" + home_.string() + "' ";
  // The squares of in.wav, 8,820 frames, as a run's output holds them: a
  // decoder may add a few hundred frames at the ends.
  const auto expect_whole_programme = [&](const fs::path& output) {
    const double frames = static_cast<double>(fs::file_size(output) - 44) / 4.0;
    EXPECT_GE(frames, 8000.0);
    EXPECT_LT(frames, 1.5 * 8820.0);
  };
  const struct {
    const char* file;
    const char* format;  // as the refusal names it
  } cases[] = {
      {"w24.wav", "24-bit PCM"},
      {"f32.wav", "32-bit float"},
      {"w8.wav", "8-bit PCM"},
      {"mono.wav", "16-bit PCM in 1 channel"},
      {"alaw.wav", "A-law"},
      {"ulaw.wav", "mu-law"},
      {"ima.wav", "IMA ADPCM"},
      {"ms.wav", "MS ADPCM"},
      {"six.wav", "16-bit PCM in 6 channels"},
      {"mp3.wav", "MP3 audio"},
      {"mp2.wav", "MPEG audio (MP1/MP2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = c.file;
    const std::string copy = file.substr(0, file.size() - 4) + "-2.wav";
    const RunResult refused = run({file, "out.wav"});
    EXPECT_EQ(refused.exit_status, 1);
    const std::string named = "Error: " + file + " is a WAVE file of " + c.format + ", not 16-bit stereo PCM; ";
    EXPECT_TRUE(contains(refused.err, named)) << refused.err;
    const std::string command = rest_of_line_after(refused.err, "e.g. ");
    ASSERT_TRUE(command.starts_with("sox ") && command.ends_with(" " + copy)) << refused.err;
    ASSERT_EQ(paste(command), 0) << command << "\n" << read_file(path("tool.err"));
    expect_taken_without_warning({copy, "out.wav"});
    expect_whole_programme(path("out.wav"));
    fs::remove(path(copy));

    const RunResult piped = run({"-", "out.wav"}, path(file));
    EXPECT_EQ(piped.exit_status, 1);
    const std::string filter = rest_of_line_after(piped.err, "e.g. ");
    ASSERT_TRUE(filter.starts_with("sox ") && filter.ends_with(" -")) << piped.err;
    fs::remove(path("out.wav"));
    ASSERT_EQ(paste("set -o pipefail; cat " + file + " | " + filter + " | " + home + "'" + program + "' - out.wav"), 0)
        << filter << "\n" << read_file(path("tool.err"));
    EXPECT_FALSE(contains(read_file(path("tool.err")), "Warning")) << read_file(path("tool.err"));
    expect_whole_programme(path("out.wav"));
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
