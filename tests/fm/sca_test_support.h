// The SCA subcarriers' filters as the engine sets them up: the input low-pass
// at 7 kHz, each band-pass its carrier +- 7250 Hz, brick-wall with tapers.
#pragma once

#include "records/fft_filter_settings.h"

namespace orvalis::test {

struct ScaFilters {
  FftFilterSettings lowpass, band_1, band_2;

  ScaFilters() {
    lowpass.lowpass_hz = 7000.0f;
    band_1.lowpass_hz = 74250.0f;
    band_1.highpass_hz = 59750.0f;
    band_2.lowpass_hz = 99250.0f;
    band_2.highpass_hz = 84750.0f;
    for (FftFilterSettings* band : {&band_1, &band_2}) {
      band->derived.brickwall = 1;
      band->derived.taper_on = 1;
    }
  }
};

}  // namespace orvalis::test
