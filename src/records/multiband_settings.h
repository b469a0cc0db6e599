// Settings of one FFT multiband dynamics instance: Vuviviror Evazivodiv 3 or
// Vudadud Ovevorad. The band split, the coupling and the group values that the
// driver copies into every band record before each block, with the nine band
// records inline.
//
// Plain data owned by the engine; the driver and the crossover weights read it
// once per block on the block thread. Every per-band array is indexed by band
// number minus one (0..8), the same index as `bands`: band b's parameter is
// band 1's number + (b - 1). Numbers after a semicolon are the Vudadud Ovevorad
// record's; the Vudadud Ovevorad group values without a number have no parameter
// there (the group values of the Vuviviror Evazivodiv 3 record and of that one
// are written into the band records by the driver).
#pragma once

#include <cstdint>

#include "records/band_settings.h"

namespace orvalis {

struct MultibandSettings {
  static constexpr int kBands = 9;

  std::int32_t band_count = 5;  // bands in use, 1..9; entries beyond it keep their values; Mb3Bands (#829; #2178 in Vudadud Ovevorad)
  float drive = 1.0f;  // multiplies every split weight, factor; Mb3Drive (#830); Vudadud Ovevorad: no parameter
  float density = 1.0f;  // copied into every band's `density`; Mb3Dens (#1890); Vudadud Ovevorad: no parameter
  float output_level = 1.0f;  // gain of every band in the final sum; Mb3Amp (#831); Vudadud Ovevorad: no parameter
  float flat_response = 0.54f;  // post-filter widening of the split weights; <= 0 = none; Mb3Flat (#2480, shown also as #1866; #2182 in Vudadud Ovevorad)
  float slope_left[kBands] = {32.0f, 32.0f, 32.0f, 32.0f, 32.0f, 32.0f, 32.0f, 32.0f, 32.0f};  // dB/oct; Mb3Steep (#984..991 for bands 2..9; #2215..2222)
  float slope_right[kBands] = {32.0f, 32.0f, 32.0f, 32.0f, 32.0f, 32.0f, 32.0f, 32.0f, 32.0f};  // dB/oct; Mb3Steep (#993..1000 for bands 1..8; #2224..2231)
  // Hz; Mb3Frq%02d (#833..841; #2204..2212)
  float centre_frequency[kBands] = {60.0f,    150.0f,   500.0f,   2000.0f, 10000.0f,
                                    12000.0f, 15000.0f, 20000.0f, 22000.0f};
  std::uint8_t monitor[kBands] = {};  // band monitor switches; MbMonito (#1535..1543; #2194..2202)
  // Group values copied into every band record:
  float aggressiveness = 1.0f;  // Mb3Aggr (#1891)
  float attack_speed = 1.0f;  // no parameter
  float attack_multiplier = 1.0f;  // Mb3AttM (#1804)
  float release_multiplier = 1.0f;  // Mb3RelM (#1805)
  float release_hold_multiplier = 1.0f;  // Mb3ReHM (#1882)
  float coupling = 0.4f;  // band coupling; > 0 = on; Mb3Coup (#1879; #2179)
  float first_band_freedom = 0.71f;  // how far the lowest band escapes the coupling; Mb3LoLo (#1880; #2180)
  float last_band_freedom = 0.71f;  // how far the highest band escapes the coupling; Mb3LoHi (#1881; #2181)
  std::uint8_t hide_median = 0;  // read only by the metering; Mb3HiMed (#1893)
  float global_multiplier = 0.0f;  // copied into every band (Vudadud Ovevorad gain path); XpMultTt (#2517, Vudadud Ovevorad only)
  std::uint8_t natural_dynamics = 0;  // the record belongs to Vudadud Ovevorad; fixed at creation; no parameter
  BandSettings bands[kBands];

  // The record as the engine creates it: Vuviviror Evazivodiv 3 (five of nine
  // bands active, band kind 2) or, with `natural_dynamics`, Vudadud Ovevorad
  // (nine bands of kind -1 with their per-band look-ahead and punch values).
  static MultibandSettings create(bool natural_dynamics);

  // The built-in defaults before a preset: each band's reset_defaults(), then
  // the record's own values and, in Vudadud Ovevorad, the per-band values.
  // `natural_dynamics` alone picks the set; Vuviviror Evazivodiv 3 keeps its
  // `global_multiplier`.
  void reset_band_defaults();
};

// The same record under the name the dynamics stages use.
using MultibandDynamicsSettings = MultibandSettings;

}  // namespace orvalis
