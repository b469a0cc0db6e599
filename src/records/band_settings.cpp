/*
 * Builds a band's starting record by laying the values that depend on its kind over the member
 * defaults of BandSettings.
 */
#include "records/band_settings.h"

namespace orvalis {

BandSettings band_construction_defaults(std::int32_t kind) {
  const bool post_agc = kind == kBandKindPostAgc;
  const bool natural_dynamics = kind == kBandKindNaturalDynamics;

  BandSettings band;
  band.kind = kind;
  band.feedback = (post_agc || natural_dynamics) ? 0.0f : 1.0f;
  band.detection_type = (post_agc || natural_dynamics) ? 1 : 0;
  if (post_agc) {
    band.threshold = 1.5f;  // relative to the AGC target
  } else if (kind == kBandKindMb3) {
    band.threshold = 8192.0f;
  } else {
    // Any kind not named above also lands here, and gets a ratio of 3.
    band.threshold = 16384.0f;
  }
  band.ratio = kind == kBandKindSingleband2 ? 6.0f : 3.0f;
  band.knee = post_agc ? 1.0f : 10.0f;
  band.release_ms = post_agc ? 50.0f : 250.0f;
  band.channel_separation = natural_dynamics ? 0.5f : 0.0f;
  band.lookahead_ms = post_agc ? 0.0f : 1.0f;
  // reset_defaults() tests this flag, not the kind, when it chooses the feedback value, so the two
  // must agree.
  band.natural_dynamics_path = natural_dynamics ? 1 : 0;
  band.dynamics_detection = natural_dynamics ? 0.2f : 0.0f;
  band.punch_subtract = natural_dynamics ? 0.0f : 0.5f;
  return band;
}

}  // namespace orvalis
