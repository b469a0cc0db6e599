// Level values that the block output stage updates and the progress line reads.
#pragma once

namespace orvalis {

struct LevelMeters {
  // Two display values (one per channel) for each band of the older multiband
  // compressor, each in 0..1.
  float band_display[10][2] = {};
  // Peak levels in 16-bit scale since the progress line last read them.
  float input_level[2] = {};
  float output_level[2] = {};
};

}  // namespace orvalis
