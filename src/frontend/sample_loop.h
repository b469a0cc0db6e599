// The sample loop of one audio pass: delay measurement, the per-sample run through
// the engine with delay compensation, the tail, and the progress line.
//
// The engine returns every sample `output_delay` interleaved samples late. The loop
// measures that delay by feeding zeros, drops as many leading outputs and feeds as
// many zeros after the input ends, so that the output has exactly the input's
// length and alignment.
//
// Written as a template over the engine type (anything with `process_sample(float*,
// float, bool, int)`, `output_delay`, `GlobRefr` and `meters`) and over the loudness
// meter (anything with `add_sample(int rate_hz, float sample, int channel)`), so the
// per-sample path has no indirect calls: per sample one word copy, one index test,
// one engine call, one multiplication, one random number and one buffered write.
// Between two periodic checks an engine with `process_run` takes 16-bit input as
// runs of up to 2,047 samples straight from the reader's buffer, each output
// handled as it comes back, so the random draws keep their order. The formats and
// the engine/gain choice are compile-time parameters of the loop body, chosen once
// per pass. Main thread only; the console is written at most once per 4,096
// samples.
#pragma once

#include <algorithm>
#include <concepts>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "frontend/dither.h"
#include "frontend/pcm_stream.h"
#include "frontend/progress_line.h"
#include "frontend/rate_notes.h"

namespace orvalis {

enum class SampleFormat {
  kWord16,  // 16-bit words; output words are dithered
  kFloat,   // floats as two words, high word first (the temporary sample file)
};

// For passes that measure no loudness.
struct NoLoudnessMeter {
  void add_sample(int /*rate_hz*/, float /*sample*/, int /*channel*/) {}
};

// The engine returns its output divided by 128 in the measuring mode (1).
constexpr float engine_output_scale(int engine_mode) { return engine_mode == 1 ? 128.0f : 1.0f; }

// Work the loop does between two engine calls at every periodic check, right
// before the call that lets settings changes take effect: no block runs then.
// It must neither wait nor allocate (the web interface's settings hand-over).
class BlockGap {
 public:
  virtual void between_blocks() = 0;

 protected:
  ~BlockGap() = default;
};

struct SampleLoopSettings {
  float rate_hz = 44100.0f;
  // What the settings' FM multiplex carries, which the advice on the input's
  // rate weighs (rate_notes.h).
  MultiplexParts multiplex{};
  bool quiet = false;
  // Without a count (standard input, pipes) the end of the data ends the pass.
  bool has_count = true;
  std::int64_t count_samples = 0;
  // The input may end before the count without a message (a pipe whose header
  // stated a length it did not have).
  bool may_end_early = false;
  // Raw PCM: the words read for the header test are delivered again first.
  bool deliver_again_first = false;
  SampleFormat input_format = SampleFormat::kWord16;
  SampleFormat output_format = SampleFormat::kWord16;
  // false: the pass only multiplies the stored samples by `gain` (no engine, no
  // delay, no tail).
  bool run_engine = true;
  float gain = 1.0f;
  // Multiplies every output: engine_output_scale(mode), times the headroom factor in
  // passes that write the temporary file.
  float scale = 1.0f;
  // Above 0: the headroom factor that the delay line reports as a level reduction.
  float reported_headroom = 0.0f;
  BlockGap* block_gap = nullptr;
  // Set (by a signal handler) to the number of a signal that asks the pass to
  // stop: read at every periodic check, and by the reader while it waits for a
  // pipe (PcmReader::watch_stop_signal); the pass then ends as if the input
  // ended there: a file's at the check, a live input's after the whole frames
  // that had come (PcmReader::stop_at_what_has_come). May be null.
  const volatile std::sig_atomic_t* stop_signal = nullptr;
};

struct SampleLoopResult {
  std::int64_t samples_read = 0;     // the count, after a short or uncounted input
  std::int64_t samples_written = 0;
  std::int32_t delay_samples = 0;
  bool write_failed = false;         // the pass stopped early: the output is unusable
  int stopped_by_signal = 0;         // the stop signal that ended the input early, or 0
};

// Writes `length` (at most 80) copies of `character`: the console's erase sequences.
inline void put_repeated(std::FILE* console, char character, int length) {
  char text[80];
  std::memset(text, character, sizeof text);
  std::fwrite(text, 1, static_cast<std::size_t>(std::min(length, 80)), console);
}

// Feeds 65,536 zeros (channel 0 with the periodic check, channel 1, then 32,767 more
// pairs) and returns the engine's delay in interleaved samples. Prints
// "Determining delay..." and erases it unless quiet.
template <typename EngineT>
std::int32_t measure_engine_delay(EngineT& engine, float rate_hz, bool quiet, std::FILE* console) {
  if (!quiet) std::fputs("Determining delay...", console);
  float zero = 0.0f;
  engine.process_sample(&zero, rate_hz, true, 0);
  zero = 0.0f;
  engine.process_sample(&zero, rate_hz, false, 1);
  for (int pair = 1; pair < 32768; ++pair) {
    zero = 0.0f;
    engine.process_sample(&zero, rate_hz, false, 0);
    zero = 0.0f;
    engine.process_sample(&zero, rate_hz, false, 1);
  }
  if (!quiet) {
    put_repeated(console, '\b', 20);
    put_repeated(console, ' ', 20);
    put_repeated(console, '\b', 20);
  }
  return std::max<std::int32_t>(engine.output_delay(), 0);
}

namespace sample_loop_detail {

// Engines whose delay includes a pipeline's (Engine::pipeline_delay).
template <typename EngineT>
concept ReportsPipelineDelay = requires(const EngineT& engine) {
  { engine.pipeline_delay() } -> std::convertible_to<std::int64_t>;
};

// The first sample the loudness meter takes: the dropped samples are metered
// as well, but not those a pipeline adds to the delay, which only lead its
// output by silence. So the meter takes the same samples on every core count.
template <typename EngineT>
std::int64_t first_metered_sample(const EngineT& engine, std::int64_t drop) {
  if constexpr (ReportsPipelineDelay<EngineT>) {
    return std::clamp<std::int64_t>(engine.pipeline_delay(), 0, drop);
  } else {
    return 0;
  }
}

// Engines that take runs of samples (Engine::process_run).
template <typename EngineT>
concept TakesSampleRuns = requires(EngineT& engine, const float* input, float rate_hz, std::int64_t index) {
  engine.process_run(input, 1, rate_hz, index, [](float, std::int64_t) {});
};

// The next input sample; false past the end of the data.
template <SampleFormat kInput>
[[gnu::always_inline]] inline bool read_input_sample(PcmReader& reader, float* x, bool deliver_again) {
  if constexpr (kInput == SampleFormat::kFloat) {
    return reader.read_float_sample(x, deliver_again);
  } else {
    std::int16_t word = 0;
    const bool valid = reader.read_sample_word(&word, deliver_again);
    *x = static_cast<float>(word);
    return valid;
  }
}

// The longest run between two periodic checks.
constexpr std::int64_t kPeriodicCheckSamples = 0x800;

template <SampleFormat kInput, SampleFormat kOutput, bool kRunEngine, typename EngineT, typename MeterT>
SampleLoopResult run(EngineT& engine, PcmReader& reader, PcmWriter& writer, const SampleLoopSettings& settings,
                     ProgressState& progress, std::FILE* console, MeterT& meter) {
  const float rate_hz = settings.rate_hz;
  const int meter_rate_hz = static_cast<int>(rate_hz);
  const float scale = settings.scale;
  const float gain = settings.gain;
  const bool quiet = settings.quiet;
  std::int64_t count = settings.has_count ? settings.count_samples : 0;
  SampleLoopResult result;

  std::int64_t drop = 0;
  std::int64_t metered_from = 0;
  if constexpr (kRunEngine) {
    drop = measure_engine_delay(engine, rate_hz, quiet, console);
    metered_from = first_metered_sample(engine, drop);
    result.delay_samples = static_cast<std::int32_t>(drop);
    if (!quiet) {
      std::fprintf(console, "DELAY: %d samples (%d stereo samples)", result.delay_samples,
                   result.delay_samples / 2);
      if (settings.reported_headroom > 0.0f) {
        std::fprintf(console, "; level reduced to %.1f%% for TruePeak\n", 100.0 * settings.reported_headroom);
      } else {
        std::fputs("\n", console);
      }
      std::fprintf(console, "%10lldK bnd1 bnd2 bnd3 bnd4 bnd5 bnd6 bnd7 bnd8 bnd9 bnd0 input   output\n",
                   static_cast<long long>(count * 2 / 1024));
    }
  }

  std::int64_t written = 0;
  const auto write_output = [&](float x) __attribute__((always_inline)) {
    if constexpr (kOutput == SampleFormat::kFloat) {
      writer.write_float_sample(x);
    } else {
      writer.write_sample_word(dithered_word(x));
    }
    ++written;
  };

  bool deliver_again = settings.deliver_again_first;
  std::int64_t c = 0;
  for (;; ++c) {
    if (settings.has_count && c >= count) break;
    // A live input's reader that the stop ended holds what had come up to
    // then: that is processed, and the pass ends where those data end (below).
    // So does one that the stop finds busy, or after its source's end: the
    // block it took is what had come, whichever of the stop and the end (or
    // the data) the reader saw first. A file's pass ends here.
    if ((c & (kPeriodicCheckSamples - 1)) == 0 && settings.stop_signal != nullptr && *settings.stop_signal != 0 &&
        !reader.stopped() && !reader.stop_at_what_has_come()) {
      result.stopped_by_signal = *settings.stop_signal;
      break;
    }
    float x = 0.0f;
    bool valid = read_input_sample<kInput>(reader, &x, deliver_again);
    deliver_again = false;
    // A live input that ended in a part of a frame: the reader held it back.
    // With a stop noted by now it is dropped, as a stop that ends a wait drops
    // it, so the source's end and the stop give the same output in either
    // order; else it is processed as the input's last samples.
    if (!valid && reader.holds_part_of_frame()) {
      if (settings.stop_signal != nullptr && *settings.stop_signal != 0) {
        reader.stop_at_what_has_come();
      } else if (reader.resume_part_of_frame()) {
        valid = read_input_sample<kInput>(reader, &x, false);
      }
    }
    if (!valid) {
      // The reader stopped waiting for a pipe that sent nothing more, and
      // everything that had come is processed.
      if (reader.stopped() && settings.stop_signal != nullptr) {
        result.stopped_by_signal = *settings.stop_signal;
        break;
      }
      // Standard input has no count: its end is the normal end. A failed read is
      // the caller's to report.
      if (settings.has_count && !settings.may_end_early && !reader.has_failed()) {
        std::fprintf(console, "Unexpected end of file encountered, c=%lld\n", static_cast<long long>(c));
      }
      break;
    }
    if constexpr (kRunEngine) {
      if ((c & 0x7FF) == 0 && settings.block_gap != nullptr) settings.block_gap->between_blocks();
      engine.process_sample(&x, rate_hz, (c & 0x7FF) == 0, static_cast<int>(c & 1));
    } else {
      x *= gain;
    }
    x *= scale;
    if (c >= drop) write_output(x);
    if (c >= metered_from) meter.add_sample(meter_rate_hz, x, static_cast<int>(c & 1));
    if ((c & 0xFFF) == 0) {
      // A failed write makes the rest of the pass worthless.
      if (writer.has_failed()) {
        result.samples_read = c;
        result.samples_written = written;
        result.write_failed = true;
        return result;
      }
      if (!quiet) {
        if (progress.accumulator >= 1.0f) print_progress_line(console, c * 2, engine.meters, progress);
        advance_progress_pacing(progress, engine.display_refresh_speed(), console);
      }
    }
    if constexpr (kRunEngine && kInput == SampleFormat::kWord16 && TakesSampleRuns<EngineT>) {
      // The samples up to the next periodic check (which, like the progress
      // line, the step above takes one sample at a time) go through the engine as
      // one run, as far as the reader holds them. Each is written, dithered and
      // metered right after the engine returns it, exactly as above.
      const std::int64_t next = c + 1;
      std::int64_t run = std::min<std::int64_t>(reader.buffered_words(),
                                                (kPeriodicCheckSamples - (next & (kPeriodicCheckSamples - 1))) &
                                                    (kPeriodicCheckSamples - 1));
      if (settings.has_count) run = std::min(run, count - next);
      if (run > 0) {
        float input[kPeriodicCheckSamples];
        const std::int16_t* words = reader.take_buffered_words(static_cast<std::int32_t>(run));
        for (std::int64_t i = 0; i < run; ++i) input[i] = static_cast<float>(words[i]);
        if constexpr (kOutput == SampleFormat::kWord16) {
          if (next >= drop && run <= writer.room()) {
            // Past the delay, with room for the whole run in the writer's
            // buffer: the words go straight into it, no test per sample.
            // A function object rather than a mutable lambda: its write position
            // is its own, and both compilers take the inlining request on it.
            struct StoreWords {
              std::int16_t* out;
              float scale;
              int meter_rate_hz;
              MeterT* meter;
              [[gnu::always_inline]] void operator()(float y, std::int64_t index) {
                y *= scale;
                *out++ = dithered_word(y);
                meter->add_sample(meter_rate_hz, y, static_cast<int>(index & 1));
              }
            };
            if constexpr (std::is_same_v<MeterT, NoLoudnessMeter>) {
              // Nothing else draws from the output sequence: the words are
              // dithered a run at a time, in the same order.
              struct StoreWordRuns {
                std::int16_t* out;
                float scale;
                void take_run(const float* outputs, int length, std::int64_t /*first_index*/) {
                  dithered_words(outputs, scale, length, out);
                  out += length;
                }
              };
              engine.process_run(input, static_cast<int>(run), rate_hz, next,
                                 StoreWordRuns{writer.free_words(), scale});
            } else {
              engine.process_run(input, static_cast<int>(run), rate_hz, next,
                                 StoreWords{writer.free_words(), scale, meter_rate_hz, &meter});
            }
            writer.took_words(static_cast<std::int32_t>(run));
            written += run;
            c += run;
            continue;
          }
        }
        if (next >= drop) {
          // Past the delay every output is written: no test per sample.
          engine.process_run(input, static_cast<int>(run), rate_hz, next,
                             [&](float y, std::int64_t index) __attribute__((always_inline)) {
                               y *= scale;
                               write_output(y);
                               meter.add_sample(meter_rate_hz, y, static_cast<int>(index & 1));
                             });
        } else {
          engine.process_run(input, static_cast<int>(run), rate_hz, next,
                             [&](float y, std::int64_t index) __attribute__((always_inline)) {
                               y *= scale;
                               if (index >= drop) write_output(y);
                               if (index >= metered_from) {
                                 meter.add_sample(meter_rate_hz, y, static_cast<int>(index & 1));
                               }
                             });
        }
        c += run;
      }
    }
  }
  // A short input ends as if its count had been met, so that the tail below makes
  // the output exactly as long as what was read.
  count = c;

  if constexpr (kRunEngine) {
    // An input shorter than the delay: run the engine on until its first real
    // output is due.
    for (; c < drop; ++c) {
      float zero = 0.0f;
      engine.process_sample(&zero, rate_hz, false, static_cast<int>(c & 1));
    }
    const std::int64_t tail = std::min(drop, count);
    for (std::int64_t i = 0; i < tail; ++i, ++c) {
      float x = 0.0f;
      engine.process_sample(&x, rate_hz, false, static_cast<int>(c & 1));
      x *= scale;
      write_output(x);
      meter.add_sample(meter_rate_hz, x, static_cast<int>(c & 1));
    }
    // Leave the engine at a frame boundary: an input that ended after a left sample
    // gets its right partner.
    if (c & 1) {
      float zero = 0.0f;
      engine.process_sample(&zero, rate_hz, false, 1);
    }
  }

  if (!quiet) {
    print_progress_line(console, count * 2, engine.meters, progress);
    put_repeated(console, ' ', 77);
    put_repeated(console, '\b', 77);
  }
  result.samples_read = count;
  result.samples_written = written;
  result.write_failed = writer.has_failed();
  return result;
}

template <bool kRunEngine, typename EngineT, typename MeterT>
SampleLoopResult dispatch_formats(EngineT& engine, PcmReader& reader, PcmWriter& writer,
                                  const SampleLoopSettings& settings, ProgressState& progress, std::FILE* console,
                                  MeterT& meter) {
  constexpr SampleFormat kWord = SampleFormat::kWord16;
  constexpr SampleFormat kFloat = SampleFormat::kFloat;
  if (settings.input_format == kFloat) {
    if (settings.output_format == kFloat) {
      return run<kFloat, kFloat, kRunEngine>(engine, reader, writer, settings, progress, console, meter);
    }
    return run<kFloat, kWord, kRunEngine>(engine, reader, writer, settings, progress, console, meter);
  }
  if (settings.output_format == kFloat) {
    return run<kWord, kFloat, kRunEngine>(engine, reader, writer, settings, progress, console, meter);
  }
  return run<kWord, kWord, kRunEngine>(engine, reader, writer, settings, progress, console, meter);
}

}  // namespace sample_loop_detail

// Runs the loop of one pass after the header has been handled: reads
// `count_samples` samples (or up to the end of the data without a count), writes as
// many, and reports "Unexpected end of file encountered, c=%lld\n" (always) when a
// counted input ends early. Console messages other than that one are suppressed by
// `quiet`. `progress` carries over from pass to pass of the same engine.
template <typename EngineT, typename MeterT>
SampleLoopResult run_sample_loop(EngineT& engine, PcmReader& reader, PcmWriter& writer,
                                 const SampleLoopSettings& settings, ProgressState& progress, std::FILE* console,
                                 MeterT& meter) {
  if (settings.run_engine) {
    return sample_loop_detail::dispatch_formats<true>(engine, reader, writer, settings, progress, console, meter);
  }
  return sample_loop_detail::dispatch_formats<false>(engine, reader, writer, settings, progress, console, meter);
}

template <typename EngineT>
SampleLoopResult run_sample_loop(EngineT& engine, PcmReader& reader, PcmWriter& writer,
                                 const SampleLoopSettings& settings, ProgressState& progress, std::FILE* console) {
  NoLoudnessMeter no_meter;
  return run_sample_loop(engine, reader, writer, settings, progress, console, no_meter);
}

}  // namespace orvalis
