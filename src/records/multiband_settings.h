// Settings of one FFT multiband dynamics instance: Vuviviror Evazivodiv 3 or
// Vudadud Ovevorad. The band split, the coupling and the group values that the
// driver copies into every band record before each block, with the nine band
// records inline.
//
// Plain data owned by the engine; the driver and the crossover weights read it
// once per block on the block thread. Per-band arrays are indexed by band number
// minus one (0..8), the same index as `bands`; the registry number of band b's
// entry is the parameter's first number + b.
#pragma once

#include <cstdint>

#include "records/band_settings.h"

namespace orvalis {

struct MultibandSettings {
  static constexpr int kBands = 9;

  std::int32_t band_count = 5;  // bands in use, 1..9; entries beyond it keep their values
  float drive = 1.0f;           // multiplies every split weight, factor
  float density = 1.0f;         // copied into every band's `density`
  float output_level = 1.0f;    // gain of every band in the final sum
  float flat_response = 0.54f;  // post-filter widening of the split weights; <= 0 = none
  float slope_left[kBands] = {32.0f, 32.0f, 32.0f, 32.0f, 32.0f, 32.0f, 32.0f, 32.0f, 32.0f};   // dB/oct
  float slope_right[kBands] = {32.0f, 32.0f, 32.0f, 32.0f, 32.0f, 32.0f, 32.0f, 32.0f, 32.0f};  // dB/oct
  float centre_frequency[kBands] = {60.0f,    150.0f,   500.0f,   2000.0f, 10000.0f,
                                    12000.0f, 15000.0f, 20000.0f, 22000.0f};  // Hz
  std::uint8_t monitor[kBands] = {};  // band monitor switches
  float aggressiveness = 1.0f;        // group values copied into every band record:
  float attack_speed = 1.0f;
  float attack_multiplier = 1.0f;
  float release_multiplier = 1.0f;
  float release_hold_multiplier = 1.0f;
  float coupling = 0.4f;              // band coupling; > 0 = on
  float first_band_freedom = 0.71f;   // how far the lowest band escapes the coupling
  float last_band_freedom = 0.71f;    // how far the highest band escapes the coupling
  std::uint8_t hide_median = 0;       // read only by the metering
  float global_multiplier = 0.0f;     // copied into every band (Vudadud Ovevorad gain path)
  std::uint8_t natural_dynamics = 0;  // the record belongs to Vudadud Ovevorad; fixed at creation
  BandSettings bands[kBands];

  // The record as the engine creates it: Vuviviror Evazivodiv 3 (five of nine
  // bands active, band kind 2) or, with `natural_dynamics`, Vudadud Ovevorad
  // (nine bands of kind -1 with their per-band look-ahead and punch values).
  static MultibandSettings create(bool natural_dynamics);
};

// The same record under the name the dynamics stages use.
using MultibandDynamicsSettings = MultibandSettings;

}  // namespace orvalis
