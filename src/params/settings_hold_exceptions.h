// The entries whose held bound is not their row's range, each with its
// reason: an end open where values past the slider have a meaning of their
// own, or an end widened to a value that the built-in presets or the
// defaults store past the slider (the hold never changes what a preset or
// the defaults give).
#pragma once

#include <cstdint>
#include <string_view>

namespace orvalis {

enum class HeldEnd : std::uint8_t {
  row,      // the row's end
  widened,  // the value given
  open,     // not held on this side
};

struct HoldException {
  int first = 0;
  int last = 0;
  HeldEnd low = HeldEnd::row;
  float low_value = 0.0f;
  HeldEnd high = HeldEnd::row;
  float high_value = 0.0f;
  std::string_view reason;
};

// The exceptions of one row, or of a band loop's rows (numbers first .. last).
inline constexpr HoldException kHoldExceptions[] = {
    {229, 229, HeldEnd::open, 0.0f, HeldEnd::row, 0.0f,
     "Stereo Boost maximum amplification: below 0 means no cap on the side gain"},
    {311, 311, HeldEnd::row, 0.0f, HeldEnd::widened, 1.2f,
     "strict deep bass level: two built-in presets store 1.2, past the slider's 1"},
    {532, 532, HeldEnd::widened, -1.0f, HeldEnd::row, 0.0f,
     "the active preset: the defaults and every preset store -1, no preset chosen in a window"},
    {65, 74, HeldEnd::widened, 0.0f, HeldEnd::row, 0.0f,
     "the classic multiband compressor's clip positions: 0 is a working position (the registry's rule switches "
     "the clip off only below 0)"},
    {893, 901, HeldEnd::widened, 1.0f, HeldEnd::row, 0.0f,
     "Vuviviror Evazivodiv 3 threshold levels: presets store 1 in unused bands and 375 in band 1, below the "
     "slider's 520 (the band code holds its threshold at 520 itself, as it does a product of a threshold)"},
    {2155, 2155, HeldEnd::widened, 0.7f, HeldEnd::row, 0.0f,
     "multipath clipper level: two built-in presets store 0.7, below the slider's 1"},
    {2494, 2494, HeldEnd::row, 0.0f, HeldEnd::widened, 8.0f,
     "Singleband Compressor 2 release inertia: built-in presets store 8, past the slider's 2"},
    {2495, 2503, HeldEnd::row, 0.0f, HeldEnd::widened, 6.02f,
     "Vuviviror Evazivodiv 3 release inertia: built-in presets store 6.02, past the slider's 2"},
};

}  // namespace orvalis
