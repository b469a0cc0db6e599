#include "presets/preset_catalogue.h"

namespace orvalis {

void PresetCatalogue::build(bool recent_files) {
  categories_.clear();
  // The built-in categories and the recent-files category are not built yet.
  (void)recent_files;
}

}  // namespace orvalis
