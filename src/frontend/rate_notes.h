// Warnings on the console when what the program will make differs from what
// the input or the settings suggest: a WAVE header that states another rate,
// channel count or sample size than the program processes, and an FM
// multiplex asked for at a rate too low to carry it. Neither changes the
// processing: the samples are always taken as 16-bit stereo at the rate of
// -r, and the multiplex is made with what that rate can carry.
//
// Main thread, before or at the start of the first pass; each call prints at
// most one line per disagreement.
#pragma once

#include <cstdio>
#include <string>

#include "frontend/pcm_stream.h"
#include "records/engine_settings.h"

namespace orvalis {

// The rate above which the FM multiplex carries every part the settings
// switch on (the stereo subcarrier, RDS); 0 where nothing needs a rate.
float multiplex_rate_needed_hz(const EngineSettings& settings);

// What the header's rate is weighed against.
struct RateAdvice {
  float rate_hz = 44100.0f;        // the rate the samples are processed at (-r)
  float rate_needed_hz = 0.0f;     // multiplex_rate_needed_hz() of the settings in force
  std::string input_name = "-";    // for the command that resamples it; "-": standard input
};

// For a WAVE input whose "fmt " chunk disagrees with 16-bit stereo at
// `advice.rate_hz`: one line per disagreeing property, naming what the file
// says, what is processed and what to do about it. A rate the multiplex needs
// more than the file's rate gets a sox command that resamples the input, not
// a -r that would lose the parts; otherwise the advice is -r with the file's
// rate. Nothing for raw input or a header without a "fmt " chunk.
void warn_about_wave_format(const PcmHeader& header, const RateAdvice& advice, std::FILE* console);

// For FM output with the stereo or RDS encoder on at a rate where the
// multiplex cannot carry them (the stereo subcarrier needs more than 114,000
// Hz, RDS more than 120,000 Hz; the pilot alone more than 38,000 Hz): one line
// naming the rate needed and what is and is not made at `rate_hz`.
void warn_about_fm_multiplex_rate(const EngineSettings& settings, float rate_hz, std::FILE* console);

}  // namespace orvalis
