// The level the AGC cores start from after a settings file or a preset: the
// band-1 target (`AgTarget`, per cent of full scale in 16-bit units) over the
// expected input level (`AgStart` of full scale times the pre-amplifier gain
// `MainPreA` as the chain holds it, never below one sample step), at most 0.01 and never negative;
// a level that is not a number counts as the most, 0.01.
#pragma once

namespace orvalis {

struct EngineSettings;

float agc_start_level(const EngineSettings& settings);

}  // namespace orvalis
