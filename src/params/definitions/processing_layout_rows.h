// What the processing pages share: the name of the engine's settings block.
// (The three forms of column break are columns(), line_break() and
// spaced_line_break() of the row builders.)
#pragma once

#include "params/row_builders.h"

namespace orvalis::definitions {

using ES = EngineSettings;

}  // namespace orvalis::definitions
