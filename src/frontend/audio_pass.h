// One audio pass of the console program without loudness normalisation: opens the
// input and output streams, copies the RIFF/WAVE header, measures the engine delay,
// moves every sample through the engine with dither, feeds the tail, copies what
// follows the audio and closes the streams. The loudness normalisation passes
// (r128_passes.h) share the part between opening and closing.
//
// Main thread only; all messages go to the console stream (stderr for
// run_audio_pass). Returns the process exit status: 0 on success, 1 when the input
// cannot be opened or read, is empty, ends inside its RIFF header, is a compressed
// format or a WAVE of other samples than 16-bit stereo PCM, 2 when the output
// cannot be opened or a write to it fails, 128 + the signal's number when a stop
// signal ended the run early. Failed opens, reads and writes name the file and
// the system's reason.
#pragma once

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/printable_text.h"
#include "frontend/compressed_input.h"
#include "frontend/console_text.h"
#include "frontend/frame_runs.h"
#include "frontend/interrupt_signals.h"
#include "frontend/pcm_stream.h"
#include "frontend/progress_line.h"
#include "frontend/rate_notes.h"
#include "frontend/sample_loop.h"
#include "frontend/wave_format.h"

namespace orvalis {

class Engine;

struct PassOptions {
  std::string input_name;   // "-" for standard input
  std::string output_name;  // "-" for standard output
  float sample_rate;        // Hz, handed to the engine as is
  bool quiet;
  // Runs between blocks at every periodic check of every pass (may be null).
  BlockGap* block_gap = nullptr;
  // A signal's number here stops the run (may be null): a file's at the next
  // periodic check, a live input's once what had come is processed; the output
  // ends at what was processed, with a header true to it.
  const volatile std::sig_atomic_t* stop_signal = nullptr;
  // What the settings' FM multiplex carries, for the advice on the input's
  // rate.
  MultiplexParts multiplex{};
};

int run_audio_pass(Engine& engine, const PassOptions& options);

// The streams that "-" stands for and the console; tests substitute pipes and
// memory streams for them.
struct PassStreams {
  std::FILE* standard_input;
  std::FILE* standard_output;
  std::FILE* console;
};

// The user's input and output, opened; or, when one of them cannot be, the
// exit status (1 for the input, 2 for the output), with the file's name and
// the system's reason said on the console and nothing left open.
// `output_created`: the run made the output file (it did not exist before).
struct OpenedPassFiles {
  std::FILE* input = nullptr;
  std::FILE* output = nullptr;
  bool output_created = false;
  int status = 0;
};
OpenedPassFiles open_pass_files(const PassOptions& options, const PassStreams& streams);

// The user's input opened; or nullptr, after "Error reading file <name>:
// <reason>" on the console. Inline, as the pass template that uses it is
// compiled by itself elsewhere (the PCM input's fuzz target).
inline std::FILE* open_user_input(const PassOptions& options, const PassStreams& streams) {
  std::FILE* const input = open_pcm_input(options.input_name, streams.standard_input);
  if (input == nullptr) {
    std::fprintf(streams.console, "Error reading file %s: %s\n", printable_text(options.input_name).c_str(),
                 io_failure_reason(errno));
  }
  return input;
}

// The user's output opened (`created`: the file did not exist before); or
// nullptr, after "Error writing file <name>: <reason>" on the console.
inline std::FILE* open_user_output(const PassOptions& options, const PassStreams& streams, bool* created) {
  std::FILE* const output = open_pcm_output(options.output_name, streams.standard_output, created);
  if (output == nullptr) {
    std::fprintf(streams.console, "Error writing file %s: %s\n", printable_text(options.output_name).c_str(),
                 io_failure_reason(errno));
  }
  return output;
}

// The stream a pass writes, as its opener hands it over. `empty_first`: a file
// the program opened, which keeps what it held until the pass has audio to
// write (empty_pcm_output).
struct PassOutput {
  std::FILE* stream = nullptr;
  bool empty_first = false;
};

// What one pass over already opened streams produced.
struct StreamPassResult {
  // 1 when the input ended inside its RIFF header, a read failed or the input is
  // empty, a compressed format or a WAVE of other samples than 16-bit stereo
  // PCM; 2 when the output could not be opened (nothing done).
  int status = 0;
  bool written = true;      // false when a write to the output failed
  int write_error = 0;      // the system's error number of that failure
  std::int64_t samples_read = 0;  // the samples the pass took (before the tail)
  // The pass failed before its first sample: what it wrote to the output
  // (nothing, or part of a header) is no use.
  bool failed_before_samples = false;
  int stopped_by_signal = 0;  // the stop signal that ended the pass early, or 0
  std::FILE* output = nullptr;  // the stream open_output gave, once called
};

// Whether a pass's WAVE output needs both its sizes made true: always when it
// ended early (a stop, a failed write); otherwise when the samples written are
// not the "data" chunk's stated size (an input that ended before it, a
// placeholder such as 0xFFFFFFFF from a writer that streams). A stated 0 stays:
// it marks a length left to the end of the data, and a file that states it
// keeps its "data" size as it came.
inline bool wave_sizes_need_truth(const PcmHeader& header, std::int64_t samples_written, bool ended_early) {
  if (ended_early) return true;
  return header.data_bytes != 0 && samples_written != header.data_bytes / 2;
}

// After the flush, the RIFF size and (with `data_too`) the "data" chunk's size
// are made true to the samples written and the `trailing_bytes` copied after
// them; after a failed write, to as much of them as the output holds (a header
// it does not hold whole is left alone). A stream that cannot be positioned, or
// one that appends every write, simply ends; so does an output too long for the
// sizes' 32 bits.
inline void make_wave_sizes_true(PcmWriter& writer, const PcmHeader& header, std::int64_t samples_written,
                                 std::int64_t trailing_bytes, bool data_too) {
  std::int64_t data_bytes = 2 * samples_written;
  std::int64_t riff_bytes = header.sample_offset_bytes + data_bytes + trailing_bytes - 8;
  if (writer.has_failed()) {
    const std::int64_t held_bytes = writer.written_length();
    if (held_bytes < header.sample_offset_bytes) return;
    data_bytes = std::min(data_bytes, held_bytes - header.sample_offset_bytes);
    riff_bytes = held_bytes - 8;
  }
  if (riff_bytes > 0xFFFFFFFFll) return;
  if (writer.overwrite_u32(4, static_cast<std::uint32_t>(riff_bytes)) && data_too) {
    writer.overwrite_u32(header.sample_offset_bytes - 4, static_cast<std::uint32_t>(data_bytes));
  }
}

// One pass over an input the caller opened and closes: header handling, the
// sample loop with `loop` (its count and deliver-again fields are filled here from
// the header), the words after the audio, and the flush of the output.
// `open_output()` gives the output as a PassOutput (a null stream: it could not
// be opened, and the pass ends with status 2): it is called once the input's
// first 12 bytes have been read and taken for audio, so that a refused or
// unreadable input leaves no output behind. Nothing reaches the output before
// the header has been read up to its samples and the pass has audio to write:
// a header that ends early, or a stop before the first sample, leaves the
// output as it was, and one marked `empty_first` is emptied only then. The
// pass that reads the user's input (`known_samples` below 0) refuses, with
// status 1, an input of no bytes at all ("Error: <name> is empty: no audio to
// process"), compressed formats (compressed_input.h) and a WAVE of other
// samples than 16-bit stereo PCM (wave_format.h): before the output is opened
// where the first block holds the "fmt " chunk, else at "data". The count is
// `known_samples` when it is 0 or more (the passes after the first of loudness
// normalisation take exactly what the first one took); otherwise
// pass_sample_count() decides from the header and the input's length (in floats
// when the input holds floats). Both streams may be the same seekable file:
// reader and writer then keep their own offsets from its current position. A
// failed read prints "Error reading file %s: %s\n" (`input_name`, the reason) and
// gives status 1. A pass stopped by `loop.stop_signal` ends its output at what it
// processed (without the input's words after the audio). A 16-bit output with
// a RIFF/WAVE header that can be rewritten gets sizes true to what it holds
// when it was stopped, or when the samples were not the stated size's.
template <typename EngineT, typename MeterT, typename OpenOutput>
StreamPassResult run_pass_on_streams(EngineT& engine, std::FILE* input, OpenOutput&& open_output,
                                     const std::string& input_name, bool input_counted, SampleLoopSettings loop,
                                     ProgressState& progress, MeterT& meter, std::FILE* console,
                                     std::int64_t known_samples = -1) {
  PcmReader reader;
  reader.reset(input);
  reader.watch_stop_signal(loop.stop_signal);
  const std::int64_t input_words = input_counted ? count_stream_words(input) : -1;
  const PcmHead head = read_pcm_head(reader);
  // Only the pass that reads the user's input speaks about its header: later
  // passes of loudness normalisation read the copy of it in the temporary file.
  const bool reads_user_input = known_samples < 0;

  StreamPassResult result;
  if (reader.has_failed()) {
    std::fprintf(console, "Error reading file %s: %s\n", printable_text(input_name).c_str(),
                 io_failure_reason(reader.error_number()));
    result.status = 1;
    result.failed_before_samples = true;
    return result;
  }
  if (reads_user_input) {
    // Nothing came at all (an empty file, an upstream decoder that failed):
    // there is no audio to make an output of, and one that is there stays.
    if (reader.block_bytes().empty() && reader.block_ends_input()) {
      std::fprintf(console, "Error: %s is empty: no audio to process\n",
                   console_file_name(input_name, "<stdin>").c_str());
      result.status = 1;
      result.failed_before_samples = true;
      return result;
    }
    // What the first read brought in already (a whole block, or the input
    // when it is shorter) is looked at, not taken: the codec an Ogg stream's
    // first packet names, and a run of MPEG audio frames begun within a
    // frame of its start, which it holds; a WAVE's "fmt " chunk where it lies
    // within it (else the header walk below finds it).
    static_assert(kMpegRunBytes <= static_cast<std::size_t>(kPcmBlockBytes));
    std::optional<CompressedFormat> format = compressed_format_of(reader.block_bytes(), reader.block_ends_input());
    if (!format) {
      if (const std::optional<WaveFormat> wave = wave_format_in_block(reader.block_bytes())) {
        format = refused_wave_format(*wave);
      }
    }
    if (format) {
      report_compressed_input(*format, RateAdvice{loop.rate_hz, loop.multiplex, input_name}, console);
      result.status = 1;
      result.failed_before_samples = true;
      return result;
    }
  }
  const PassOutput output = open_output();
  result.output = output.stream;
  if (result.output == nullptr) {
    result.status = 2;
    return result;
  }

  PcmWriter writer;
  reader.return_to_start();
  writer.reset(result.output);
  writer.hold_words(output.empty_first);
  const PcmHeader header = handle_pcm_header(reader, writer, head, input_name, loop.quiet, console);
  // A "fmt " chunk beyond the first block (long chunks ahead of it) is
  // decided at "data": nothing has reached the output yet.
  std::optional<CompressedFormat> refused;
  if (reads_user_input && header.kind == PcmHeaderKind::kWave && header.has_format) {
    refused = refused_wave_format(header.format);
  }
  if (refused) {
    report_compressed_input(*refused, RateAdvice{loop.rate_hz, loop.multiplex, input_name}, console);
  } else if (reads_user_input && !loop.quiet) {
    const RateAdvice advice{loop.rate_hz, loop.multiplex, input_name};
    warn_about_wave_format(header, advice, console);
    warn_about_fm_multiplex_rate(header, advice, console);
  }

  SampleLoopResult looped;
  std::int64_t trailing_bytes = 0;
  if (refused) {
    result.status = 1;
    result.failed_before_samples = true;
  } else if (header.kind == PcmHeaderKind::kTruncated || header.kind == PcmHeaderKind::kUnreadable) {
    // A stop signal while a pipe's header was still coming: nothing processed.
    result.status = reader.stopped() ? 0 : 1;
    result.stopped_by_signal = reader.stopped() ? *loop.stop_signal : 0;
    result.failed_before_samples = true;
  } else {
    writer.release_at_next_write();
    const std::int64_t words_per_sample = loop.input_format == SampleFormat::kFloat ? 2 : 1;
    // A stop ends a live input's data after a whole stereo frame.
    reader.set_frames(header.sample_offset_bytes / 2, static_cast<std::int32_t>(2 * words_per_sample));
    const PassSampleCount count = pass_sample_count(header, input_words, words_per_sample);
    if (reads_user_input && count.size_unstated && !loop.quiet) {
      std::fprintf(console, "Warning: the file says 0 bytes of samples; processing the %lld bytes up to its end\n",
                   static_cast<long long>(count.samples * 2 * words_per_sample));
    }
    loop.has_count = known_samples >= 0 || count.has_count;
    loop.count_samples = known_samples >= 0 ? known_samples : count.samples;
    loop.may_end_early = known_samples < 0 && count.may_end_early;
    loop.deliver_again_first = header.deliver_again_first;
    looped = run_sample_loop(engine, reader, writer, loop, progress, console, meter);
    // A live input whose end came together with the stop (a whole pipeline
    // stopped: its source closes the pipe as the signal comes, in either
    // order), or a stop while the tail ran: everything that had come was
    // processed, and the pass ends as stopped there, as when the stop ends a
    // wait of the reader.
    if (looped.stopped_by_signal == 0 && !looped.write_failed && loop.stop_signal != nullptr &&
        *loop.stop_signal != 0 && reader.is_live()) {
      looped.stopped_by_signal = *loop.stop_signal;
    }
    result.samples_read = looped.samples_read;
    result.stopped_by_signal = looped.stopped_by_signal;
    // Stopped before a sample came: nothing processed, nothing to write.
    if (looped.stopped_by_signal != 0 && looped.samples_read == 0 && writer.holding()) {
      result.failed_before_samples = true;
    }
    // An interrupted pass leaves the rest of the input unread.
    if (!looped.write_failed && looped.stopped_by_signal == 0) trailing_bytes = copy_trailing_words(reader, writer);
  }
  if (reader.has_failed()) {
    std::fprintf(console, "Error reading file %s: %s\n", printable_text(input_name).c_str(),
                 io_failure_reason(reader.error_number()));
    result.status = 1;
  }
  // A header that no sample followed is not written on. A 16-bit WAVE output
  // that can be positioned ends with sizes true to what it holds, as a reader
  // of it takes them: stopped, after a failed write (the failure stays the
  // pass's result), after an input whose stated size was not what came, or
  // with the RIFF size alone when the input left that as a placeholder.
  if (!result.failed_before_samples) {
    result.written = writer.flush_sample_words();
    if (header.kind == PcmHeaderKind::kWave && loop.output_format == SampleFormat::kWord16) {
      const bool ended_early = looped.stopped_by_signal != 0 || !result.written;
      const bool data_size_untrue = wave_sizes_need_truth(header, looped.samples_written, ended_early);
      if (data_size_untrue || is_riff_size_placeholder(header.riff_bytes)) {
        make_wave_sizes_true(writer, header, looped.samples_written, trailing_bytes, data_size_untrue);
        result.written = !writer.has_failed();
      }
    }
  }
  result.write_error = writer.error_number();
  return result;
}

// "Interrupted by SIGTERM: ..." for a pass whose output holds `samples` samples.
inline void report_interrupted_output(int signal_number, std::int64_t samples, float rate_hz, std::FILE* console) {
  std::fprintf(console, "Interrupted by %s: the output holds the first %.1f seconds, processed\n",
               interrupt_signal_name(signal_number), static_cast<double>(samples) / 2.0 / rate_hz);
}

// "Interrupted by SIGTERM before the first sample: ..." for a run that a stop
// ended before it had audio to write.
inline void report_stop_before_first_sample(int signal_number, std::FILE* console) {
  std::fprintf(console, "Interrupted by %s before the first sample: no output was written\n",
               interrupt_signal_name(signal_number));
}

// The same pass over an engine of any type with process_sample, output_delay,
// engine_mode, GlobRefr and meters (sample_loop.h). `progress` carries the
// progress-line accumulator from pass to pass of one engine.
// Sets the engine to its normal mode (3). An output file this pass created is
// removed again when the pass fails before its first sample; one that was there
// keeps its content until then.
template <typename EngineT>
int run_audio_pass_with(EngineT& engine, const PassOptions& options, const PassStreams& streams,
                        ProgressState& progress) {
  std::FILE* const console = streams.console;
  std::FILE* const input = open_user_input(options, streams);
  if (input == nullptr) return 1;
  bool output_created = false;
  const auto open_output = [&] {
    return PassOutput{open_user_output(options, streams, &output_created), options.output_name != "-"};
  };

  engine.set_engine_mode(3);
  SampleLoopSettings loop;
  loop.rate_hz = options.sample_rate;
  loop.multiplex = options.multiplex;
  loop.quiet = options.quiet;
  loop.block_gap = options.block_gap;
  loop.stop_signal = options.stop_signal;
  loop.scale = engine_output_scale(engine.engine_mode());
  NoLoudnessMeter no_meter;
  // Standard input, and any input that cannot be positioned (a named pipe), has no
  // length: the header's "data" size, or the end of its data, ends the pass.
  StreamPassResult result = run_pass_on_streams(engine, input, open_output, options.input_name,
                                                input != streams.standard_input, loop, progress, no_meter, console);
  close_pcm_input(input, streams.standard_input);
  if (result.output == nullptr) return result.status;

  int close_error = 0;
  if (!close_pcm_output(result.output, streams.standard_output, &close_error)) {
    if (result.written) result.write_error = close_error;
    result.written = false;
  }
  if (result.failed_before_samples && output_created) std::remove(options.output_name.c_str());
  if (!result.written) {
    std::fprintf(console, "Error writing file %s: %s\n", printable_text(options.output_name).c_str(),
                 io_failure_reason(result.write_error));
    return 2;
  }
  if (result.stopped_by_signal != 0) {
    if (result.failed_before_samples) {
      report_stop_before_first_sample(result.stopped_by_signal, console);
    } else {
      report_interrupted_output(result.stopped_by_signal, result.samples_read, options.sample_rate, console);
    }
    return interrupted_exit_status(result.stopped_by_signal);
  }
  return result.status;
}

}  // namespace orvalis
