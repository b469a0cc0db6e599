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

#include "frontend/pcm_stream.h"
#include "records/engine_settings.h"

namespace orvalis {

// For a WAVE input whose "fmt " chunk disagrees with 16-bit stereo at
// `rate_hz`: one line per disagreeing property, naming what the file says, what
// is processed and what to do about it. Nothing for raw input or a header
// without a "fmt " chunk.
void warn_about_wave_format(const PcmHeader& header, float rate_hz, std::FILE* console);

// For FM output with the stereo or RDS encoder on at a rate where the
// multiplex cannot carry them (the stereo subcarrier needs more than 114,000
// Hz, RDS more than 120,000 Hz; the pilot alone more than 38,000 Hz): one line
// naming the rate needed and what is and is not made at `rate_hz`.
void warn_about_fm_multiplex_rate(const EngineSettings& settings, float rate_hz, std::FILE* console);

}  // namespace orvalis
