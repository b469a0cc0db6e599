// Rules that the direct-write preset bodies apply to values they have just
// written: the noise gate's band thresholds and the clipper's delay-clipping
// fallback level. Main thread only, while no block runs.
#pragma once

#include "records/engine_settings.h"

namespace orvalis {

// Every band threshold 0..7 from the noise gate's total level and the band's
// relative level, as they stand. Band 0 is written only here: the registry
// copy and the defaults reset derive bands 1..7 alone.
void recompute_noise_gate_thresholds(EngineSettings& settings);
// The threshold of one band 0..7; an index outside is ignored.
void recompute_noise_gate_threshold(EngineSettings& settings, int band);

// The fallback clipping level that goes with a strict bass level: halfway
// between it and 1, in single precision (0.82 gives 0.90999997, not 0.91).
float delay_clip_fallback_level(float strict_bass_level);

}  // namespace orvalis
