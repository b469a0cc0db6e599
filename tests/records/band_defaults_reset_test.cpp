// The built-in defaults of the band and multiband records before a preset:
// per kind, per band of Vudadud Ovevorad, and where they differ from the
// values the records are created with.
#include <gtest/gtest.h>

#include <memory>

#include "records/band_settings.h"
#include "records/multiband_settings.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// What a preset could have left behind: every value the reset writes set to
// something else, the side-chain curve shaped.
void scramble(BandSettings& band) {
  band.flags[1] = 7;
  band.feedback = 0.3f;
  band.soft_release_start = 99.0f;
  band.detection_type = 4;
  // Each scrambled value has to differ from the default of every kind tested, or a write missing
  // from the reset would go unnoticed. Here 1 differs from 1.5, 8192 and 16384.
  band.threshold = 1.0f;
  band.limit_level = 5.0f;
  band.ratio = 20.0f;
  band.knee = 0.5f;
  band.gate_level = 1.0f;
  band.release_ms = 3.0f;
  band.attack_ms = 33.0f;
  band.channel_separation = 0.9f;
  band.peq_on = 1;
  band.lookahead_ms = 7.0f;
  band.smoothing_bass_power = 5;
  band.attack_compatibility = 0;
  band.aggressiveness = 3.0f;
  band.dynamics_detection = 0.7f;
  band.punch_subtract = 0.9f;
  band.punch_rise_time = 0.5f;
  band.punch_big_spike_removal = 9.0f;
  band.global_multiplier = 0.25f;
  // Set although the reset leaves this field alone: the test expects 42 to survive, which shows
  // that the reset writes chosen fields and doesn't replace the whole record.
  band.unused_float = 42.0f;
  // Writes the points directly and leaves the curve's revision untouched, so the tests can
  // attribute a later change of revision to the reset.
  for (float& point : band.peq_curve.points) point = 5.0f;
}

// Holds only the fields whose defaults depend on the kind; values common to the four kinds are
// checked once in the loop. owner serves as the label in failure messages.
struct BandExpectation {
  const char* owner;
  std::int32_t kind;
  bool natural_dynamics;
  float threshold, ratio, knee, release_ms, feedback;
  std::int32_t detection;
};

TEST(BandDefaultsReset, EachKindGetsItsOwnDefaults) {
  const BandExpectation cases[] = {
      {"Singleband Compressor 2", kBandKindSingleband2, false, 16384.0f, 6.0f, 10.0f, 250.0f, 1.0f, 0},
      {"Post Agc Compressor", kBandKindPostAgc, false, 1.5f, 3.0f, 1.0f, 50.0f, 0.0f, 1},
      {"Vuviviror Evazivodiv 3 band", kBandKindMb3, false, 8192.0f, 3.0f, 10.0f, 250.0f, 1.0f, 0},
      {"Vudadud Ovevorad band", kBandKindNaturalDynamics, true, 16384.0f, 3.0f, 10.0f, 250.0f, 0.0f, 0},
  };
  for (const BandExpectation& c : cases) {
    SCOPED_TRACE(c.owner);
    // The kind is given at construction and scramble leaves it alone, so reset_defaults has to
    // choose its values from what the record already carries.
    BandSettings band = band_construction_defaults(c.kind);
    // Set by hand because the construction call receives only the kind. The check after the reset
    // shows that this flag, like the kind, is kept and not returned to a default.
    band.natural_dynamics_path = c.natural_dynamics ? 1 : 0;
    scramble(band);
    // Read after scramble and just before the reset, so the difference measures the reset alone.
    const std::int32_t revision = band.peq_curve.revision;
    band.reset_defaults();

    EXPECT_EQ(band.kind, c.kind);
    EXPECT_EQ(band.natural_dynamics_path, c.natural_dynamics ? 1 : 0);
    EXPECT_EQ(band.threshold, c.threshold);
    EXPECT_EQ(band.ratio, c.ratio);
    EXPECT_EQ(band.knee, c.knee);
    EXPECT_EQ(band.release_ms, c.release_ms);
    EXPECT_EQ(band.feedback, c.feedback);
    EXPECT_EQ(band.detection_type, c.detection);
    // The same for every kind:
    EXPECT_EQ(band.flags[1], 0);
    // Float defaults are compared exactly. That works because they are assigned values, not
    // computed results, and the same literal gives the same float on both sides.
    EXPECT_EQ(band.attack_ms, 4.0f);
    EXPECT_EQ(band.soft_release_start, 25.0f);
    EXPECT_EQ(band.gate_level, 512.0f);
    EXPECT_EQ(band.limit_level, 2097152.0f);
    EXPECT_EQ(band.channel_separation, 0.0f);
    EXPECT_EQ(band.lookahead_ms, 0.0f);
    EXPECT_EQ(band.peq_on, 0);
    EXPECT_EQ(band.smoothing_bass_power, 3);
    EXPECT_EQ(band.attack_compatibility, 1);
    EXPECT_EQ(band.aggressiveness, 1.0f);
    EXPECT_EQ(band.dynamics_detection, 0.0f);
    EXPECT_EQ(band.punch_subtract, 0.5f);
    EXPECT_EQ(band.punch_rise_time, 0.0166f);
    EXPECT_EQ(band.punch_big_spike_removal, 3.5f);
    EXPECT_EQ(band.global_multiplier, 1.0f);
    EXPECT_EQ(band.unused_float, 42.0f);  // not the reset's
    // ASSERT stops at the first wrong point; EXPECT could print up to kMaxPoints failures for a
    // single uncleared curve.
    for (int j = 0; j < CurveBlock::kMaxPoints; ++j) ASSERT_EQ(band.peq_curve.points[j], 0.0f) << j;
    // Clearing the curve counts as one change: the revision rises by exactly one, however many
    // points were rewritten.
    EXPECT_EQ(band.peq_curve.revision, revision + 1);
  }
}

TEST(BandDefaultsReset, DiffersFromTheConstructionValuesWhereTheDefaultsSaySo) {
  // A fresh record reset at once: the look-ahead drops to 0 (created at 1 ms),
  // and a Vudadud Ovevorad band leaves RMS detection and channel separation
  // 0.5 for peak detection and 0.
  BandSettings singleband = band_construction_defaults(kBandKindSingleband2);
  // Checks the premise first. If records were created with 0 already, the expectation after the
  // reset would hold without the reset doing anything.
  ASSERT_EQ(singleband.lookahead_ms, 1.0f);
  singleband.reset_defaults();
  EXPECT_EQ(singleband.lookahead_ms, 0.0f);

  auto nd = std::make_unique<MultibandSettings>(MultibandSettings::create(true));
  ASSERT_EQ(nd->bands[0].detection_type, 1);
  ASSERT_EQ(nd->bands[0].channel_separation, 0.5f);
  nd->reset_band_defaults();
  EXPECT_EQ(nd->bands[0].detection_type, 0);
  EXPECT_EQ(nd->bands[0].channel_separation, 0.0f);
}

void scramble(MultibandSettings& record) {
  // Neither 5 nor 9, the two counts the resets are expected to set, so both tests can see the
  // field being written.
  record.band_count = 2;
  record.drive = 3.0f;
  record.flat_response = 0.1f;
  record.coupling = 0.9f;
  record.first_band_freedom = 0.1f;
  record.last_band_freedom = 0.2f;
  record.hide_median = 1;
  record.global_multiplier = 0.5f;
  // Runs over all kBands entries, not the 2 just stored in band_count, because the tests later
  // check every entry of these arrays.
  for (int b = 0; b < MultibandSettings::kBands; ++b) {
    record.slope_left[b] = 6.0f;
    record.centre_frequency[b] = 1234.0f;
    record.monitor[b] = 1;
    // Picks the BandSettings overload, so each band starts with the same leftovers as in the
    // single-band tests.
    scramble(record.bands[b]);
  }
}

TEST(MultibandDefaultsReset, VuvivirorEvazivodiv3GetsFiveBandsOfEqualDefaults) {
  auto record = std::make_unique<MultibandSettings>(MultibandSettings::create(false));
  scramble(*record);
  record->reset_band_defaults();
  EXPECT_EQ(record->band_count, 5);
  EXPECT_EQ(record->drive, 1.0f);
  EXPECT_EQ(record->flat_response, 0.54f);
  EXPECT_EQ(record->coupling, 0.4f);
  EXPECT_EQ(record->first_band_freedom, 0.71f);
  EXPECT_EQ(record->last_band_freedom, 0.71f);
  EXPECT_EQ(record->hide_median, 0);
  EXPECT_EQ(record->global_multiplier, 0.5f);  // Vudadud Ovevorad's value only
  // Nine centres although band_count is 5: the reset also fills the bands beyond the active count.
  // The array is indexed up to kBands - 1, so it has to grow if kBands does.
  const float centres[] = {60.0f, 150.0f, 500.0f, 2000.0f, 10000.0f, 12000.0f, 15000.0f, 20000.0f, 22000.0f};
  for (int b = 0; b < MultibandSettings::kBands; ++b) {
    SCOPED_TRACE(b + 1);
    EXPECT_EQ(record->centre_frequency[b], centres[b]);
    EXPECT_EQ(record->slope_left[b], 32.0f);
    EXPECT_EQ(record->monitor[b], 0);
    EXPECT_EQ(record->bands[b].kind, kBandKindMb3);
    EXPECT_EQ(record->bands[b].threshold, 8192.0f);
    EXPECT_EQ(record->bands[b].lookahead_ms, 0.0f);
    // 0.5 is what reset_defaults alone gives too. The nine-band record below expects 0 instead, so
    // this line shows that its special value doesn't reach the bands of this record.
    EXPECT_EQ(record->bands[b].punch_subtract, 0.5f);
  }
}

TEST(MultibandDefaultsReset, VudadudOvevoradGetsNineBandsWithPerBandValues) {
  auto record = std::make_unique<MultibandSettings>(MultibandSettings::create(true));
  scramble(*record);
  // Taken from the last band, so the final check also proves that the curve reset reaches the end
  // of the array.
  const std::int32_t revision = record->bands[8].peq_curve.revision;
  record->reset_band_defaults();
  EXPECT_EQ(record->band_count, 9);
  EXPECT_EQ(record->flat_response, 0.44f);
  EXPECT_EQ(record->coupling, 0.2f);
  EXPECT_EQ(record->first_band_freedom, 0.61f);
  EXPECT_EQ(record->last_band_freedom, 0.61f);
  EXPECT_EQ(record->global_multiplier, 1.0f);
  // The columns that vary along the bands. Values equal in all nine bands are checked directly in
  // the loop below.
  struct PerBand {
    float centre_hz, lookahead_ms, multiplier, rise_time, spike_removal;
  };
  const PerBand bands[] = {
      {26.0f, 4.0f, 0.88f, 0.0157f, 3.5f},  {59.0f, 3.0f, 0.88f, 0.0078f, 3.5f},
      {131.0f, 2.5f, 0.88f, 0.0062f, 3.5f}, {296.0f, 2.0f, 0.88f, 0.0044f, 3.5f},
      {677.0f, 1.5f, 0.88f, 0.004f, 3.5f},  {1575.0f, 1.2f, 0.86f, 0.0032f, 3.5f},
      {3471.0f, 0.9f, 0.84f, 0.0028f, 3.5f}, {7388.0f, 0.7f, 0.82f, 0.0024f, 3.3f},
      {14765.0f, 0.5f, 0.80f, 0.0018f, 2.9f},
  };
  for (int b = 0; b < MultibandSettings::kBands; ++b) {
    SCOPED_TRACE(b + 1);
    const BandSettings& band = record->bands[b];
    EXPECT_EQ(record->centre_frequency[b], bands[b].centre_hz);
    // A lone band of this kind resets to a look-ahead of 0, but inside this record band 1 must end
    // at 4 and band 9 at 0.5. The per-band values must therefore be what remains when the record's
    // reset is done.
    EXPECT_EQ(band.lookahead_ms, bands[b].lookahead_ms);
    EXPECT_EQ(band.nd_multiplier, bands[b].multiplier);
    EXPECT_EQ(band.punch_rise_time, bands[b].rise_time);
    EXPECT_EQ(band.punch_big_spike_removal, bands[b].spike_removal);
    EXPECT_EQ(band.kind, kBandKindNaturalDynamics);
    EXPECT_EQ(band.detection_type, 0);
    EXPECT_EQ(band.feedback, 0.0f);
    EXPECT_EQ(band.threshold, 16384.0f);
    // Another value where the record differs from the lone band: reset_defaults gives 0 for this
    // kind, the record's reset 0.2. punch_subtract below likewise ends at 0 instead of 0.5.
    EXPECT_EQ(band.dynamics_detection, 0.2f);
    EXPECT_EQ(band.punch_subtract, 0.0f);
  }
  // Spot checks on further per-band values. The first and last bands have different expectations,
  // 0.15 and 0.5, so writing one value to all the bands would fail.
  EXPECT_EQ(record->bands[0].new_method_subtract, 0.15f);
  EXPECT_EQ(record->bands[8].new_method_subtract, 0.5f);
  EXPECT_EQ(record->bands[0].smooth_time_left, 0.15f);
  EXPECT_EQ(record->bands[8].smooth_time_right, 0.09f);
  EXPECT_EQ(record->bands[3].punch_spread_time_multiplier, 2.5f);
  // Exactly one step, even though the record's reset sets further values on each band: the curve
  // must not be cleared and counted a second time.
  EXPECT_EQ(record->bands[8].peq_curve.revision, revision + 1);
}

}  // namespace
}  // namespace orvalis
