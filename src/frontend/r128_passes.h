// The passes of loudness normalisation (-1/--r128).
//
// Pass 1 runs the engine in its measuring mode (1) over the input, writes the
// processed samples as floats, scaled by the headroom factor, into the temporary
// sample file and feeds them to the loudness meter. After every measured pass
// R128Normalisation searches the gain and decides: either a further processing
// pass (engine mode 2, the gain applied inside the engine) reads the stored floats,
// writes them back in place and is measured again, or the final pass multiplies
// the stored floats by the gain, dithers them and writes the output file, without
// the engine. Every measured pass also reads the true peak of what it stored,
// which caps the final gain at the true-peak ceiling. The RIFF/WAVE header and
// the chunks around the samples travel through the temporary file to the output.
//
// The input and the output are opened before the first pass, so that an output
// that cannot be written ends the run before any processing; only the final
// pass writes the output (an existing file keeps its content until then), and
// a run that fails before it removes an output file it created.
//
// The temporary file has no directory entry once it is open, so nothing remains
// of it however the run ends. The engine, its delay measurement and the progress
// pacing carry over from pass to pass; the meter is cleared at the start of each.
//
// Main thread only. Returns the exit status: 0 after the final pass, 1 when the
// input cannot be opened or read, is empty, ends inside its header, is a
// compressed format or a WAVE of other samples than 16-bit stereo PCM, or the
// temporary file cannot be made or read, 2 when the output cannot be opened or
// a write fails (output or temporary file), 128 + the signal's number when a
// stop signal ended a pass: in a measuring pass nothing is written, in the
// final pass the output ends as run_audio_pass_with ends it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/printable_text.h"
#include "frontend/audio_pass.h"
#include "frontend/loudness_meter.h"
#include "frontend/r128_normalisation.h"
#include "frontend/temp_sample_file.h"
#include "frontend/true_peak_meter.h"

namespace orvalis {

class Engine;

// What a measured pass feeds: the loudness meter and the true-peak meter.
struct R128PassMeters {
  LoudnessMeter& loudness;
  TruePeakMeter& true_peak;
  void add_sample(int rate_hz, float sample, int channel) {
    loudness.add_sample(rate_hz, sample, channel);
    true_peak.add_sample(rate_hz, sample, channel);
  }
};

int run_r128_passes(Engine& engine, const PassOptions& options, const R128Options& r128);

// The passes over the user's input and output, opened before the first pass:
// the first pass reads `user_input`, the final pass writes `user_output` and
// flushes it; neither is closed here.
template <typename EngineT>
int run_r128_pass_sequence(EngineT& engine, const PassOptions& options, const R128Options& r128,
                           const PassStreams& streams, ProgressState& progress, LoudnessMeter& meter,
                           TempSampleFile& temp, std::FILE* user_input, std::FILE* user_output) {
  std::FILE* const console = streams.console;
  const bool quiet = options.quiet;
  R128Normalisation normalisation(r128, quiet);
  TruePeakMeter true_peak;

  bool final = false;
  // The samples the first pass took: every later pass takes exactly as many from
  // the temporary file, whatever its copied header states (a pipe's header may
  // state a length the stream did not have), so that the words after them are
  // the input's trailing bytes in every pass.
  std::int64_t first_pass_samples = -1;
  for (int pass = 1;; ++pass) {
    const bool first = pass == 1;
    if (!quiet) {
      if (final) {
        std::fputs("R128 final pass: ", console);
      } else {
        std::fprintf(console, "R128 pass %d\n", pass);
      }
    }

    // Every pass after the first reads the temporary file from its start, and
    // every pass but the final one writes it from its start, in place.
    if (std::fseek(temp.stream(), 0, SEEK_SET) != 0) {
      std::fprintf(console, "Error reading file %s: %s\n", printable_text(temp.name()).c_str(),
                   io_failure_reason(errno));
      return 1;
    }
    std::FILE* const input = first ? user_input : temp.stream();
    std::FILE* const output = final ? user_output : temp.stream();
    const std::string& output_name = final ? options.output_name : temp.name();
    if (final && !quiet) std::fprintf(console, "Writing output to %s\n", printable_text(options.output_name).c_str());
    // The user's output keeps what it held until the final pass has audio for it.
    const auto opened_output = [&] { return PassOutput{output, final && options.output_name != "-"}; };

    meter.reset();
    true_peak.reset();
    engine.set_engine_mode(first ? 1 : 2);
    SampleLoopSettings loop;
    loop.rate_hz = options.sample_rate;
    loop.multiplex = options.multiplex;
    loop.quiet = quiet;
    loop.block_gap = options.block_gap;
    loop.stop_signal = options.stop_signal;
    loop.input_format = first ? SampleFormat::kWord16 : SampleFormat::kFloat;
    loop.output_format = final ? SampleFormat::kWord16 : SampleFormat::kFloat;
    loop.run_engine = !final;
    loop.gain = final ? normalisation.gain() : 1.0f;
    loop.scale = engine_output_scale(engine.engine_mode()) * (final ? 1.0f : normalisation.pass_headroom());
    loop.reported_headroom = first ? normalisation.headroom() : 0.0f;
    const bool input_counted = !(first && input == streams.standard_input);
    const std::string& input_name = first ? options.input_name : temp.name();

    StreamPassResult result;
    if (final) {
      NoLoudnessMeter no_meter;
      result = run_pass_on_streams(engine, input, opened_output, input_name, input_counted, loop, progress, no_meter,
                                   console, first_pass_samples);
    } else {
      R128PassMeters meters{meter, true_peak};
      result = run_pass_on_streams(engine, input, opened_output, input_name, input_counted, loop, progress, meters,
                                   console, first_pass_samples);
      true_peak.finish();
    }
    if (first) first_pass_samples = result.samples_read;
    if (result.status != 0) return result.status;
    if (!result.written) {
      std::fprintf(console, "Error writing file %s: %s\n", printable_text(output_name).c_str(),
                   io_failure_reason(result.write_error));
      return 2;
    }
    if (result.stopped_by_signal != 0) {
      if (final && !result.failed_before_samples) {
        report_interrupted_output(result.stopped_by_signal, result.samples_read, options.sample_rate, console);
      } else {
        std::fprintf(console, "Interrupted by %s in R128 pass %d: no output was written\n",
                     interrupt_signal_name(result.stopped_by_signal), pass);
      }
      return interrupted_exit_status(result.stopped_by_signal);
    }
    if (final) return 0;

    final = normalisation.after_measured_pass(meter.histogram(), meter.used_bins(),
                                              StoredPeaks{true_peak.sample_peak(), true_peak.peak()}, pass, console);
    engine.settings.derived.r128_gain = normalisation.engine_gain();
  }
}

// The same over an engine of any type with, besides what run_audio_pass_with
// needs, `settings.derived.r128_gain`; streams as run_audio_pass_with takes them.
template <typename EngineT>
int run_r128_passes_with(EngineT& engine, const PassOptions& options, const R128Options& r128,
                         const PassStreams& streams, ProgressState& progress, LoudnessMeter& meter) {
  std::FILE* const console = streams.console;
  meter.set_up_for_programme();
  TempSampleFile temp;
  if (!temp.create(console, options.quiet)) return 1;

  // Input and output are opened before the first pass, as a single pass opens
  // them: an output that cannot be written is reported before any processing,
  // not after all of it. The output is written by the final pass only.
  const OpenedPassFiles files = open_pass_files(options, streams);
  if (files.status != 0) return files.status;
  std::FILE* const input = files.input;
  std::FILE* const output = files.output;

  const int status = run_r128_pass_sequence(engine, options, r128, streams, progress, meter, temp, input, output);
  // A run that fails before the final pass writes anything leaves no empty
  // output file of its own making behind.
  const bool left_empty = status != 0 && files.output_created && std::ftell(output) == 0;
  int close_error = 0;
  const bool closed = close_pcm_output(output, streams.standard_output, &close_error);
  close_pcm_input(input, streams.standard_input);
  if (left_empty) std::remove(options.output_name.c_str());
  if (status == 0 && !closed) {
    std::fprintf(console, "Error writing file %s: %s\n", printable_text(options.output_name).c_str(),
                 io_failure_reason(close_error));
    return 2;
  }
  return status;
}

}  // namespace orvalis
