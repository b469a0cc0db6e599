// Warnings on the console when what the program will make differs from what
// the input or the settings suggest: a WAVE header that states another rate
// than the program processes at, and an FM multiplex asked for at a rate too
// low to carry it. Neither changes the processing: the samples are taken at
// the rate of -r (a WAVE of other samples than 16-bit stereo PCM is refused
// before, wave_format.h), and the multiplex is made with what that rate can
// carry.
//
// Every piece of advice of one run names the same rate, so that following
// any one message leads to the right sound in one step.
//
// Main thread, at the start of the pass that reads the user's input; each
// call prints at most one line per disagreement.
#pragma once

#include <cstdio>
#include <string>

#include "frontend/pcm_stream.h"
#include "records/engine_settings.h"

namespace orvalis {

// What the settings' FM multiplex carries beyond the programme (nothing
// without FM output).
struct MultiplexParts {
  bool stereo = false;  // the stereo subcarrier with its 19 kHz pilot
  bool rds = false;
};

MultiplexParts multiplex_parts(const EngineSettings& settings);

// What of those parts the multiplex carries at `rate_hz`: the pilot above
// 38,000 Hz, the stereo subcarrier above 114,000 Hz, RDS above 120,000 Hz.
struct MultiplexMade {
  bool pilot = false;
  bool stereo_subcarrier = false;
  bool rds = false;
};
MultiplexMade multiplex_made(MultiplexParts parts, float rate_hz);

// The rate above which the multiplex carries every part switched on (the
// stereo subcarrier, RDS); 0 where nothing needs a rate.
float multiplex_rate_needed_hz(MultiplexParts parts);

// What the advice of a run is weighed against.
struct RateAdvice {
  float rate_hz = 44100.0f;      // the rate the samples are processed at (-r)
  MultiplexParts multiplex;      // of the settings in force
  std::string input_name = "-";  // for the commands that convert it; "-": standard input
};

// The rate the run's advice names: the rate in use where it carries what
// the settings need, else 192,000 Hz, which then has to be given with -r.
struct AdvisedRate {
  int rate_hz = 0;
  bool needs_rate_option = false;
};
AdvisedRate advised_rate(const RateAdvice& advice);

// For a WAVE input whose "fmt " chunk states another rate than
// `advice.rate_hz`: one line naming what the file says, what is processed and
// what to do about it. A file's rate the multiplex needs more than gets a sox
// command that resamples the input to the advised rate, in the form
// processed; another file's rate gets -r with it; a rate -r would refuse gets
// no advice. Nothing for raw input or a header without a "fmt " chunk.
void warn_about_wave_format(const PcmHeader& header, const RateAdvice& advice, std::FILE* console);

// For FM output with the stereo or RDS encoder on at a rate where the
// multiplex cannot carry them (the stereo subcarrier needs more than 114,000
// Hz, RDS more than 120,000 Hz; the pilot alone more than 38,000 Hz): one line
// naming the rate needed, what is and is not made at the rate in use, and
// what to do: -r with a WAVE file's rate that carries the parts, the header
// warning's resample command where the file's rate is too low, nothing for a
// file's rate -r refuses, -r 192000 for raw input.
void warn_about_fm_multiplex_rate(const PcmHeader& header, const RateAdvice& advice, std::FILE* console);

// For loudness normalisation (-1) of an FM multiplex that carries more than
// the programme at `rate_hz`: the loudness is measured below 24 kHz (the
// programme and the pilot), and the gain scales all of it, the parts made
// with the programme. One line; nothing where no part is made (no FM
// output, FM without the stereo or RDS encoder, or a rate too low for them).
void warn_about_normalised_multiplex(MultiplexParts parts, float rate_hz, std::FILE* console);

}  // namespace orvalis
