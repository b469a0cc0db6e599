// Small settings records of the restoration and filter stages: output high-pass
// order, phase rotator, its low-latency look-around, channel delay, the stereo
// boost's reverb switch and the de-esser's two values.
//
// Plain data owned by the engine; each stage keeps a pointer to its record and
// reads it on the block thread.
#pragma once

#include <cstdint>

namespace orvalis {

struct HighpassOrderSettings {
  std::int32_t BpPlOrd = 6;  // order of the recursive (non-phase-linear) output high-pass
};

struct PhaseRotatorSettings {
  float PrFrq = 700.0f;    // start frequency, Hz
  float PrSpd = 1400.0f;   // start speed, Hz
  float PrRot = 4.0f;      // number of full rotations
  float PrSmoot = 0.98f;   // smoothness, fraction
};

// Look-around of the low-latency (convolver) form of the phase rotator.
struct LowLatencySettings {
  std::int32_t MbIAhead = 32;  // look-ahead, samples; adds to the engine delay at block orders below 11
  std::int32_t MbIBack = 128;  // look-back, samples
};

struct ChannelDelaySettings {
  float StAzChan = 0.0f;  // delay of one channel, seconds (shown as ms); the sign picks the channel
};

struct StereoBoostReverbSettings {
  std::uint8_t StBoRevb = 0;  // protect the stereo boost against excessive reverb
};

struct DeesserLimitSettings {
  float LdHiDees = 131072.0f;  // de-esser limit
};

struct DeesserSlopeSettings {
  float LdHiDeSl = 0.25f;  // de-esser slope
};

}  // namespace orvalis
