// Interface elements of the windowed and web editions: button bar, layout
// blocks, status bar and message boxes.
#include "params/definition_tables.h"

namespace orvalis {

std::span<const EntryRow> interface_rows() { return {}; }

}  // namespace orvalis
