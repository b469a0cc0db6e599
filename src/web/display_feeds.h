// Binds the registry's displays to the engine objects they watch (histories,
// change bytes, the RF spectrum) and switches the engine's display feeds on.
// Run once, before the displays are first asked, on the thread that serves
// them; the engine and its chain must outlive the registry's use of them.
#pragma once

namespace orvalis {

class Engine;
class ParameterRegistry;

void bind_display_feeds(ParameterRegistry& registry, Engine& engine);

}  // namespace orvalis
