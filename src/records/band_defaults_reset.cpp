// The built-in defaults of the band and multiband records, written before every
// built-in preset. Deliberately a list of its own: the construction values
// (band_construction_defaults, MultibandSettings::create) differ from it in
// places (look-ahead, Vudadud Ovevorad's detection and channel separation), and
// stored presets rely on exactly these values.
#include "records/band_settings.h"
#include "records/multiband_settings.h"

namespace orvalis {

namespace {

// A table with more values than this fails to compile, but one with fewer compiles and leaves its
// highest bands at zero.
constexpr int kResetBands = MultibandSettings::kBands;

// Band 1 (lowest) first.
constexpr float kResetMb3CentreHz[kResetBands] = {60.0f,    150.0f,   500.0f,   2000.0f, 10000.0f,
                                                  12000.0f, 15000.0f, 20000.0f, 22000.0f};
// Neighbouring centres lie a factor of about 2.0 to 2.3 apart, an octave or slightly more, so the
// nine bands cover the audible range evenly on a logarithmic scale.
constexpr float kResetNdCentreHz[kResetBands] = {26.0f,   59.0f,   131.0f,  296.0f,  677.0f,
                                                 1575.0f, 3471.0f, 7388.0f, 14765.0f};
constexpr float kResetNdMultiplier[kResetBands] = {0.88f, 0.88f, 0.88f, 0.88f, 0.88f, 0.86f, 0.84f, 0.82f, 0.80f};
constexpr float kResetNdNewMethodSubtract[kResetBands] = {0.15f, 0.15f, 0.13f, 0.1f, 0.1f, 0.1f, 0.13f, 0.33f, 0.5f};
constexpr float kResetNdRiseTime[kResetBands] = {0.0157f, 0.0078f, 0.0062f, 0.0044f, 0.004f,
                                                 0.0032f, 0.0028f, 0.0024f, 0.0018f};  // s
constexpr float kResetNdSpreadTime[kResetBands] = {2.5f, 2.6f, 2.7f, 2.5f, 2.4f, 2.3f, 2.1f, 1.9f, 1.7f};
constexpr float kResetNdLookaheadMs[kResetBands] = {4.0f, 3.0f, 2.5f, 2.0f, 1.5f, 1.2f, 0.9f, 0.7f, 0.5f};
constexpr float kResetNdSmoothLeft[kResetBands] = {0.15f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.85f, 0.9f};
constexpr float kResetNdSmoothRight[kResetBands] = {0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 0.07f, 0.08f, 0.09f};
constexpr float kResetNdBigSpikeRemoval[kResetBands] = {3.5f, 3.5f, 3.5f, 3.5f, 3.5f, 3.5f, 3.5f, 3.3f, 2.9f};

}  // namespace

// Picks its values from `kind` and `natural_dynamics_path`, which it reads but leaves alone, so
// repeated resets give the same settings apart from the curve revision.
void BandSettings::reset_defaults() {
  const bool post_agc = kind == kBandKindPostAgc;
  const bool natural_dynamics = natural_dynamics_path != 0;

  flags[0] = flags[1] = flags[2] = 0;
  feedback = (post_agc || natural_dynamics) ? 0.0f : 1.0f;
  detection_type = post_agc ? 1 : 0;
  soft_release_start = 25.0f;
  gate_level = 512.0f;
  drive = 1.0f;
  output_level = 1.0f;
  density = 1.0f;
  // For the Post Agc kind this is a factor, not a level: with an AGC target of 35000 it puts the
  // threshold at 52500. The other two are absolute, a quarter and a half of full scale.
  if (post_agc) {
    threshold = 1.5f;
  } else if (kind == kBandKindMb3) {
    threshold = 8192.0f;
  } else {
    threshold = 16384.0f;
  }
  // 64 times full scale (64 x 32768), about 36 dB above it, so the band limiter stays practically
  // out of action until a preset lowers the ceiling.
  limit_level = 2097152.0f;
  ratio = kind == kBandKindSingleband2 ? 6.0f : 3.0f;
  dynamic_release_speed = 1.0f;
  dynamic_release_to_0db = 0.0f;
  knee = post_agc ? 1.0f : 10.0f;
  attack_ms = 4.0f;
  release_ms = post_agc ? 50.0f : 250.0f;
  limiter_max_release_ms = 70.0f;
  channel_separation = 0.0f;
  bs1770_head = 0;
  bs1770_bass = 0;
  peq_on = 0;
  fast_attack_on = 0;
  fast_attack_ratio = 2.0f;
  fast_attack_ms = 1.5f;
  fast_release_speedup = 1.0f;
  loud_burst_min_drop = 4.0f;
  lookahead_ms = 0.0f;
  attack_gamma = 1.0f;
  release_gamma = 1.0f;
  inertia = 0.0f;
  limiter_attack_distortion = 0.03f;
  rms_block_size = 10.0f;
  peak_smoothing = 1.5678f;
  peak_bass_detection = 160.0f;
  smoothing_bass_power = 3;
  gass_mode = 0.0f;
  attack_compatibility = 1;
  aggressiveness = 1.0f;
  attack_speed = 1.0f;
  attack_multiplier = 1.0f;
  release_multiplier = 1.0f;
  release_hold_multiplier = 1.0f;
  dynamics_detection = 0.0f;
  unused_factor_1 = 1.25f;
  unused_factor_2 = 1.5f;
  nd_multiplier = 1.0f;
  use_punch_detection = 1;
  punch_multiplier = 1.0f;
  punch_subtract = 0.5f;
  punch_rise_time = 0.0166f;
  punch_spread_time_multiplier = 2.0f;
  smooth_time_left = 1.0f;
  smooth_time_right = 0.05f;
  new_method_multiply = 0.4f;
  new_method_subtract = 0.1f;
  new_method_max = 1.0f;
  follow_speed = 0.00001f;
  punch_big_spike_removal = 3.5f;
  global_multiplier = 1.0f;

  // The revision tells the band processor to rebuild its side-chain weighting
  // from the cleared curve. A capacity a file could have bent never reaches
  // past the block.
  const int points = peq_curve.capacity < 0                          ? 0
                     : peq_curve.capacity > CurveBlock::kMaxPoints ? CurveBlock::kMaxPoints
                                                                     : peq_curve.capacity;
  // A capacity of 12 clears points 0 to 11 and a negative one clears nothing; the capacity itself
  // is not corrected.
  for (int j = 0; j < points; ++j) peq_curve.points[j] = 0.0f;
  // Counted up rather than set to a constant, because a constant could equal the revision a reader
  // has already seen and hide the change.
  peq_curve.revision += 1;
}

void MultibandSettings::reset_band_defaults() {
  // Has to run first: it writes the general values, such as zero look-ahead and a punch subtract
  // of 0.5, which the loop at the end replaces. Run later, it would wipe out the per-band tables.
  for (BandSettings& band : bands) band.reset_defaults();

  band_count = 5;
  drive = 1.0f;
  density = 1.0f;
  output_level = 1.0f;
  // Covers all the records, not just the first `band_count`, so a preset that raises the count
  // finds the added bands at their defaults.
  for (int b = 0; b < kBands; ++b) {
    slope_left[b] = 32.0f;
    slope_right[b] = 32.0f;
    monitor[b] = 0;
  }
  aggressiveness = 1.0f;
  attack_speed = 1.0f;
  attack_multiplier = 1.0f;
  release_multiplier = 1.0f;
  release_hold_multiplier = 1.0f;
  hide_median = 0;
  const bool nd = natural_dynamics != 0;
  flat_response = nd ? 0.44f : 0.54f;
  coupling = nd ? 0.2f : 0.4f;

  // This branch returns early and keeps the count of five; the group's `global_multiplier` is not
  // touched here and keeps whatever it held.
  if (!nd) {
    first_band_freedom = 0.71f;
    last_band_freedom = 0.71f;
    for (int b = 0; b < kBands; ++b) centre_frequency[b] = kResetMb3CentreHz[b];
    return;
  }

  band_count = 9;
  global_multiplier = 1.0f;
  first_band_freedom = 0.61f;
  last_band_freedom = 0.61f;
  for (int b = 0; b < kBands; ++b) {
    centre_frequency[b] = kResetNdCentreHz[b];
    BandSettings& band = bands[b];
    band.nd_multiplier = kResetNdMultiplier[b];
    band.new_method_subtract = kResetNdNewMethodSubtract[b];
    band.punch_rise_time = kResetNdRiseTime[b];
    band.punch_spread_time_multiplier = kResetNdSpreadTime[b];
    band.lookahead_ms = kResetNdLookaheadMs[b];
    band.smooth_time_left = kResetNdSmoothLeft[b];
    band.smooth_time_right = kResetNdSmoothRight[b];
    band.punch_big_spike_removal = kResetNdBigSpikeRemoval[b];
    // These two are the same for every band and match what band_construction_defaults() gives this
    // kind.
    band.dynamics_detection = 0.2f;
    band.punch_subtract = 0.0f;
  }
}

}  // namespace orvalis
