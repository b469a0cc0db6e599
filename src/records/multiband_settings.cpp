/*
 * Builds the starting record of the multiband dynamics in either of its two forms, chosen by one
 * flag. Group values are set first, then each band gets its centre frequency and its construction
 * defaults, and the Vudadud Ovevorad form lays its per-band tables over those defaults. The
 * finished record is returned by value.
 */
#include "records/multiband_settings.h"

namespace orvalis {

namespace {

constexpr int kBands = MultibandSettings::kBands;

constexpr float kMb3CentreHz[kBands] = {60.0f, 150.0f, 500.0f, 2000.0f, 10000.0f,
                                        12000.0f, 15000.0f, 20000.0f, 22000.0f};
constexpr float kNdCentreHz[kBands] = {26.0f, 59.0f, 131.0f, 296.0f, 677.0f,
                                       1575.0f, 3471.0f, 7388.0f, 14765.0f};

// Vudadud Ovevorad per-band values, band 1 (lowest) first.
constexpr float kNdLookaheadMs[kBands] = {4.0f, 3.0f, 2.5f, 2.0f, 1.5f, 1.2f, 0.9f, 0.7f, 0.5f};
constexpr float kNdMultiplier[kBands] = {0.88f, 0.88f, 0.88f, 0.88f, 0.88f, 0.86f, 0.84f, 0.82f, 0.8f};
constexpr float kNdRiseTime[kBands] = {0.0157f, 0.0078f, 0.0062f, 0.0044f, 0.0040f,
                                       0.0032f, 0.0028f, 0.0024f, 0.0018f};
constexpr float kNdSpreadTime[kBands] = {2.5f, 2.6f, 2.7f, 2.5f, 2.4f, 2.3f, 2.1f, 1.9f, 1.7f};
// Goes to smooth_time_left; the table after it goes to smooth_time_right.
constexpr float kNdSmoothRise[kBands] = {0.15f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.85f, 0.9f};
constexpr float kNdSmoothFall[kBands] = {0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 0.07f, 0.08f, 0.09f};
constexpr float kNdNewMethodSubtract[kBands] = {0.15f, 0.15f, 0.13f, 0.1f, 0.1f, 0.1f, 0.13f, 0.33f, 0.5f};
constexpr float kNdBigSpikeRemoval[kBands] = {3.5f, 3.5f, 3.5f, 3.5f, 3.5f, 3.5f, 3.5f, 3.3f, 2.9f};

}  // namespace

MultibandSettings MultibandSettings::create(bool natural_dynamics) {
  // Fields not assigned below, such as drive, density and the slopes, keep their member
  // initialisers in both forms.
  MultibandSettings record;
  record.natural_dynamics = natural_dynamics ? 1 : 0;
  record.band_count = natural_dynamics ? 9 : 5;
  record.flat_response = natural_dynamics ? 0.44f : 0.54f;
  record.coupling = natural_dynamics ? 0.2f : 0.4f;
  record.first_band_freedom = natural_dynamics ? 0.61f : 0.71f;
  record.last_band_freedom = natural_dynamics ? 0.61f : 0.71f;
  record.global_multiplier = natural_dynamics ? 1.0f : 0.0f;

  const std::int32_t kind = natural_dynamics ? kBandKindNaturalDynamics : kBandKindMb3;
  for (int b = 0; b < kBands; ++b) {
    // All nine entries are filled even when band_count is 5, so bands switched on later already
    // have a centre frequency.
    record.centre_frequency[b] = natural_dynamics ? kNdCentreHz[b] : kMb3CentreHz[b];
    BandSettings& band = record.bands[b];
    // Replaces the whole band record, so the revision step and the table values must come after it
    // or they would be lost.
    band = band_construction_defaults(kind);
    // The band defaults are written a second time after creation; that pass
    // counts as a change of the side-chain curve.
    band.peq_curve.revision += 1;
    // Band 1 sits at index 0 and gets 4 ms of look-ahead, band 9 at index 8 gets 0.5 ms. In the
    // other form these fields stay as band_construction_defaults() returned them.
    if (natural_dynamics) {
      band.lookahead_ms = kNdLookaheadMs[b];
      band.nd_multiplier = kNdMultiplier[b];
      band.punch_rise_time = kNdRiseTime[b];
      band.punch_spread_time_multiplier = kNdSpreadTime[b];
      band.smooth_time_left = kNdSmoothRise[b];
      band.smooth_time_right = kNdSmoothFall[b];
      band.new_method_subtract = kNdNewMethodSubtract[b];
      band.punch_big_spike_removal = kNdBigSpikeRemoval[b];
    }
  }
  return record;
}

}  // namespace orvalis
