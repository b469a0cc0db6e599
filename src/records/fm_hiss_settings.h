// Settings of the FM hiss filter ("FM hiss" parameters).
//
// Plain data owned by the engine; the filter reads it at every frame on the block
// thread.
#pragma once

namespace orvalis {

struct FmHissSettings {
  float FmHiMed = 25.0f;    // percent: position in the ordered per-bin estimate that sets the noise level
  float FmHiMMul = 2.0f;    // factor: multiply the median at most by this
  float FmHiRed = 150.0f;   // percent: scale of the removed hiss estimate
  float FmHiHist = 2.5f;    // seconds of frame history
  float FmHiHiMe = 7.5f;    // percent: position in the ordered history, and the history spread limit
};

}  // namespace orvalis
