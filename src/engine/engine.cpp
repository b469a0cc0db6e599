#include "engine/engine.h"

namespace orvalis {

Engine::Engine() = default;
Engine::~Engine() = default;

}  // namespace orvalis
