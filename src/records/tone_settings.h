// Settings of the test-tone and test-signal generator of the main output path.
//
// The engine creates one record with these defaults and hands it to output path A;
// nothing in this program changes it afterwards, so no tone is ever selected and
// the test-signal stage stays off. No field has a parameter; the record lives in
// `EngineSettings::derived`. Plain data: read by the block thread only.
#pragma once

#include <cstdint>

namespace orvalis {

struct ToneSettings {
  static constexpr int kBandCount = 19;

  // Per-band weighting of the test signal's spectral copy: gain (linear) and offset.
  float band_gain[kBandCount] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  float band_offset[kBandCount] = {};
  std::int32_t tone_select = 0;      // 0 = no tone (0 Hz); 1..19 pick a fixed test frequency
  std::int32_t tone_mode = 0;        // 0 = off; other values route the tone to the channels
  std::int32_t signal_mode = 0;      // waveform of the test-signal stage
  std::uint8_t signal_on = 0;        // test-signal stage switch
  float signal_frequency = 30.0f;    // Hz, variable frequency of the test-signal stage
};

}  // namespace orvalis
