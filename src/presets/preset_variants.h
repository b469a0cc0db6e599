// The variant steps that tell apart the catalogue entries sharing one preset
// body: the soft generic versions, the web-stream versions, and the FM Europe
// (50 us, with BS412 and low-latency forms) and FM US (75 us) versions.
//
// The registry-side steps work on registry entries after a value set and
// before the copy to the engine; the engine-side steps write engine values
// after the copy or after a direct-write body, looked up by the entry's index
// in its category. An entry without a row of the step is left alone.
// Main thread, while no block runs.
#pragma once

#include "records/engine_settings.h"

namespace orvalis {

class ParameterRegistry;

// Gives the post amplifier (entry 7) `value` through its set-value operation,
// so that a value set that already gave it this value keeps its change marks.
void override_post_amp(ParameterRegistry& registry, float value);

// The delayed-clipping fallback level (546) := (strict deep-bass clipping level
// (311), as the engine uses it, + 1) / 2.
void derive_delay_clip_level(ParameterRegistry& registry);

// Engine-side steps of the four categories; `entry` is the index in the
// step's own category.
void apply_soft_variant(EngineSettings& settings, int entry);
void apply_web_variant(EngineSettings& settings, int entry);
void apply_fm_europe_variant(EngineSettings& settings, int entry);
void apply_fm_us_variant(EngineSettings& settings, int entry);

}  // namespace orvalis
