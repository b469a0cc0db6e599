// The built-in defaults every built-in preset starts from. The values are a
// list of their own, not the construction values: they differ in places (the
// classic multiband compressor's above-top limiter, the band look-ahead ...),
// and stored presets rely on exactly these.
//
// Main thread, while no block runs (see EngineSettings); allocates nothing.
#pragma once

#include "records/engine_settings.h"

namespace orvalis {

// Every processing setting a preset works on back to its built-in default.
// Leaves the transmitter set-up, RDS and SCA and the configuration alone;
// crossovers, stage flags and the derived levels are left to the preset's
// closing steps and to the engine's next reconfiguration. Each cleared curve's
// revision is raised, so that every reader rebuilds what it derived from it.
void reset_preset_defaults(EngineSettings& settings);

}  // namespace orvalis
