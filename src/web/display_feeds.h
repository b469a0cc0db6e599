// Binds the registry's displays to the engine objects they watch (histories,
// change bytes, the RF spectrum, the monitor rings) and switches the engine's
// history feeds on; the monitor rings wait for a page that reads them
// (DisplayReaders).
// Run once, before the displays are first asked and before blocks run; the
// displays are then asked on one thread (the one that serves them) while the
// block thread goes on writing. The engine and its chain must outlive the
// registry's use of them.
#pragma once

namespace orvalis {

class Engine;
class ParameterRegistry;
struct EngineSettings;

// `switches`: the settings the displays' thread keeps, whose band monitor
// switches redraw the crossover graphs (never the engine's own settings, which
// the block thread overwrites between blocks).
void bind_display_feeds(ParameterRegistry& registry, Engine& engine, const EngineSettings& switches);

}  // namespace orvalis
