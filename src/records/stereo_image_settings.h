// Settings of one stereo image stage. The engine keeps two records: A, bound to
// the "Stereo" parameters, and B (`EngineSettings::derived`), which the
// reconfiguration fills from A when the image moves behind the stereo boost (it
// has no parameters of its own).
//
// Plain data owned by the engine; the stage reads it once per block on the block
// thread; the reconfiguration rewrites the switches between blocks.
#pragma once

#include <cstdint>

namespace orvalis {

struct StereoImageSettings {
  float StImPhas19 = 1.0f;  // image phase amplifier (factor on inter-channel phase differences)
  float StImWidt = 1.0f;    // image width amplifier (factor on magnitude differences)
  float StImPhas23 = 0.0f;  // phase shift of the right channel, in units of 180 degrees
  float StImLim = 1.0f;     // maximum angle
  float StImMxPh = 1.0f;    // maximum separation strength
  float StImStSt = 0.0f;    // mono-or-stereo-only amount (-1 .. 1)
  std::uint8_t StImCBas = 0;         // keep the bass centred
  float StAzLim = 60.0f;             // azimuth limit, um of head offset
  float StAzSpd = 0.2f;              // azimuth change speed, um/s

  // Switches the reconfiguration writes between blocks.
  struct Derived {
    std::uint8_t azimuth_on = 1;       // `StAzimEn` copy; off in record B
    std::uint8_t azimuth_allowed = 1;  // this instance may correct azimuth
    std::uint8_t image_on = 1;         // this instance does the image
  };
  Derived derived;
};

}  // namespace orvalis
