// Settings of the test tone and the test-signal stage of the main output path
// (output/test_tone.h, output/test_signal_stage.h), which work only in that
// path's extra mode (`EngineSettings::Derived::output_path_mode`).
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

  // Per-band weighting of the test signal's spectral copy: gain (linear) and
  // offset (an amplitude in 16-bit sample units added to each bin's magnitude).
  float band_gain[kBandCount] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  float band_offset[kBandCount] = {};
  std::int32_t tone_select = 0;      // 0 = no tone (0 Hz); 1..19 pick a fixed test frequency
  std::int32_t tone_mode = 0;        // 0 = off; other values route the tone to the channels
  std::int32_t signal_mode = 0;      // waveform of a signal generator this program does not have
  std::uint8_t signal_on = 0;        // test-signal stage switch
  float signal_frequency = 30.0f;    // Hz, that generator's variable frequency
};

}  // namespace orvalis
