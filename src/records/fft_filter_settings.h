// Settings of one FftFilter: its low-pass curve and the optional taper below the
// high-pass frequency.
//
// A plain record owned by the engine (or by the filter itself when none is given)
// and read by the filter on every call; owners may change it between calls. In
// the chain's output filter record the two frequencies are bound to parameters;
// the shape values are never bound: the owners (the reconfiguration, the chain,
// the stages that build filters) set them.
#pragma once

#include <cstdint>

namespace orvalis {

struct FftFilterSettings {
  float lowpass_hz = 15000.0f;  // the cut-off: the low-pass gain is 0 from here on; `BpLowFrq` (99) in the output filter
  float highpass_hz = 20.0f;    // the taper frequency; `BpHigFrq` (100) in the output filter

  struct Derived {
    float ramp_start_hz = -1.0f;       // start of the linear transition; negative means automatic
    std::uint8_t brickwall = 0;        // no transition: the gain drops from 1 to 0 at the cut-off
    std::uint8_t taper_on = 0;         // attenuate the bins at and below highpass_hz
    std::uint8_t taper_exact = 0;      // use the taper's first gain unshaped
    std::uint8_t taper_lower_bin = 1;  // with taper_exact, start the taper one bin lower
  };
  Derived derived;
};

}  // namespace orvalis
