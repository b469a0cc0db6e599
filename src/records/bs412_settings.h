// Settings of the BS412 MPX-power limiter ("BS412" section) and the values the
// engine derives from them.
//
// Plain data owned by the engine. The registry binding writes the settings; the
// engine's stage-flag update rewrites the five `derived` levels and its
// reconfiguration the measuring rate, both between blocks; the limiter reads the
// record on the block thread.
#pragma once

#include <cmath>
#include <cstdint>

namespace orvalis {

// The headroom (0 to 0.5 dB) and the input amplification (0 to 2) are read as
// the settings hold keeps them within their controls: the level and the
// search steps scale the target by 1 - 0.1 H and 1 - 0.09 H, so a stored
// headroom of 1e9 took the square root of a negative number and the
// programme with it, and a negative one raised the target without bound; an
// amplification beyond 2 ran the limiter's input into its ceiling, and a
// negative one turned the programme over and drove it to full scale.

struct Bs412Settings {
  std::uint8_t final_core_option = 0;  // handed to the limiter's final core; always off here; no parameter
  float B412Head = 0.15f;   // headroom below the target, dB (stored positive)
  float B412Dev = 75.0f;    // maximum MPX deviation, kHz
  float B412Amp = 1.0f;     // input amplification, linear
  float B412Tar = 0.0f;     // target maximum level over 60 s, dB
  float B412Dyn = 2.75f;    // dynamics, dB
  float B412DeE = 1.0f;     // de-esser threshold, dB
  float B412DeB = 1.0f;     // de-basser threshold, dB
  float B412DeBP = 0.0f;    // de-basser pumping versus bass reduction, 0..1
  float B412Dow = 3.0f;     // volume dropping shape (exponent)
  // The keys of the next three are "412Up", "412Down" and "412RPA".
  float B412Up = 0.0000225650001f;  // up speed; 412Up (#450)
  float B412Down = 0.000252777f;    // down speed; 412Down (#451)
  float B412RPA = 1.5f;             // remove remaining peaks above; 412RPA (#452)

  struct Derived {
    // Written by the stage-flag update (6 dB per doubling of amplitude):
    float raw_target = 1.0f;      // R = 5869.854 * 2^(B412Tar/6), 16-bit sample units (RMS)
    float limit_level = 1.0f;     // L = A * h * D
    float core_level = 1.0f;      // C = A * h (A: R corrected for pilot, RDS and audio share)
    float deesser_ratio = 1.0f;   // 2^(B412DeE/6) / D * h
    float debasser_ratio = 1.0f;  // 2^(B412DeB/6) / D * h
    float measuring_rate_hz = -1.0f;  // the input rate, written by the reconfiguration; -1 until then
  };
  Derived derived;
};

}  // namespace orvalis
