// The text of src/core/fft_wisdom.txt, compiled in by the build (see
// fft_wisdom.h); empty when the file holds none.
#pragma once

namespace orvalis {

extern const char kFftWisdomFile[];

}  // namespace orvalis
