// The summary of the main processing switches and values that -v/--verbose and
// -V/--VERBOSE print after the settings have been applied: one line per feature,
// between two rules of 76 '-', read straight from the engine's values.
//
// Main thread only, before the audio passes. Printed on `console` whether or not
// quiet is set.
#pragma once

#include <cstdio>

namespace orvalis {

struct EngineSettings;

void print_settings_listing(const EngineSettings& settings, std::FILE* console);

// A target level in 16-bit sample units as the listing shows it in dB RMS: six
// dB per doubling, 0 dB at 87,100 (an approximation of 20 log10(v / 87,100)).
float listing_db_rms(float level);

}  // namespace orvalis
