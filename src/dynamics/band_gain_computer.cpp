// The band gain computer: picks the instance of the sample loops that fits a
// band's settings (band_gain_kernels.h, band_gain_variants.h), runs four-lane
// groups, and builds the attack and release shape tables.
#include <cmath>

#include "core/setting_bounds.h"
#include "dynamics/band_gain_kernels.h"
#include "dynamics/band_gain_variants.h"
#include "dynamics/band_processor.h"

namespace orvalis {

namespace {

int mix_index(float value) {
  if (value == 0.0f) return 0;
  if (value == 1.0f) return 1;
  return 2;
}

// Where the instance for a band's settings sits: the tables of its feedback
// mix, and the index of its other four conditions in them.
struct VariantPlace {
  const band_gain_kernels::FeedbackMixVariants* tables;
  int index;
};

VariantPlace variant_place(const BandSettings& s, bool coupled) {
  // The mixes are shares; the laws clamp them into 0..1 the same way.
  const int a = mix_index(unit_coefficient(s.feedback));
  const int b = mix_index(unit_coefficient(s.gass_mode));
  const int e = (s.lookahead_ms > 0.0f || coupled) ? 1 : 0;
  const int x = s.fast_attack_on != 0 ? 1 : 0;
  const int sh = (s.dynamic_release_speed >= 0.98f && s.dynamic_release_to_0db <= 0.02f) ? 0 : 1;
  const band_gain_kernels::FeedbackMixVariants* const by_feedback[3] = {
      &band_gain_kernels::kNoFeedbackVariants, &band_gain_kernels::kFullFeedbackVariants,
      &band_gain_kernels::kPartFeedbackVariants};
  return VariantPlace{by_feedback[a], b * 8 + e * 4 + x * 2 + sh};
}

}  // namespace

BandProcessor::Variant BandProcessor::select_variant(const BandSettings& s, bool coupled) {
  const VariantPlace place = variant_place(s, coupled);
  return place.tables->single[place.index];
}

BandProcessor::PairVariant BandProcessor::select_pair_variant(const BandSettings& s, bool coupled) {
  const VariantPlace place = variant_place(s, coupled);
  return place.tables->pair[place.index];
}

BandProcessor::LaneVariant BandProcessor::select_lane_variant(const BandSettings& s, bool coupled) {
  const VariantPlace place = variant_place(s, coupled);
  return place.tables->lanes[place.index];
}

bool BandProcessor::compute_gain_lanes(BandProcessor* const* lanes, const int* channels, int count) {
  if (count != kLanes && count != 2 * kLanes) return false;
  const BandProcessor& first = *lanes[0];
  if (first.lane_variant_ == nullptr || first.size < 4 || first.size % 4 != 0) return false;
  using band_gain_kernels::lookahead_samples;
  const bool no_lookahead = lookahead_samples(first) == 0;
  for (int k = 1; k < count; ++k) {
    const BandProcessor& q = *lanes[k];
    if (q.lane_variant_ != first.lane_variant_ || q.size != first.size || q.overlap != first.overlap ||
        q.arguments.coupled != first.arguments.coupled || (lookahead_samples(q) == 0) != no_lookahead) {
      return false;
    }
    for (int j = 0; j < k; ++j) {
      if (lanes[j] == lanes[k] && channels[j] == channels[k]) return false;
    }
  }
  first.lane_variant_(lanes, channels, count / kLanes);
  return true;
}

namespace {

// The flattest shape the controls offer. Below it the power overflows: at a
// gamma of 0.01 x^100 is infinite from x = 2.5 up, an attack step of 0 that
// holds the gain at 0 for good.
constexpr float kFlattestGamma = 0.5f;

// 64 lead entries of `lead`, then entry 64 + j at x = j/64: 1 / (1 + c x^e) for
// an attack table, c x^e for a release table.
void build_shape(float* table, float exponent, float coefficient, bool attack) {
  const float e = 1.0f / band_gain_kernels::max_of(exponent, kFlattestGamma);
  for (int j = 0; j < 64; ++j) table[j] = attack ? 1.0f : 0.0f;
  for (int j = 0; j < BandProcessor::kShapeEntries - 64; ++j) {
    const float x = static_cast<float>(j) / 64.0f;
    const float power = j == 0 ? 0.0f : std::pow(x, e);
    table[64 + j] = attack ? 1.0f / (1.0f + coefficient * power) : coefficient * power;
  }
}

void refresh(float* table, float* key, float exponent, float coefficient, bool attack) {
  if (key[0] == exponent && key[1] == coefficient) return;
  key[0] = exponent;
  key[1] = coefficient;
  build_shape(table, exponent, coefficient, attack);
}

}  // namespace

void BandProcessor::update_shape_tables() {
  const BandSettings& s = *settings;
  // Both within their sliders' ranges, as the settings hold keeps them.
  const float attack_gamma = s.attack_gamma;
  const float release_gamma = s.release_gamma;
  refresh(attack_shape, attack_shape_key, attack_gamma, arguments.attack_coeff, true);
  refresh(release_shape, release_shape_key, release_gamma, arguments.release_step, false);
  refresh(fast_attack_shape, fast_attack_shape_key, attack_gamma, arguments.fast_attack_coeff, true);
  refresh(fast_release_shape, fast_release_shape_key, release_gamma, arguments.fast_release_step, false);
}

// The band limiter over a block whose gain track is known: each sample is
// compared with the one `lookahead` samples ahead, the limited gain times the
// output gain product multiplies the band signal, and the limiter state is kept
// at the split point where the next block starts.
void BandProcessor::apply_band_lookahead_limit(int channel, float output_gain, int lookahead) {
  float* x = signal + static_cast<std::size_t>(channel) * kRow;
  band_gain_kernels::run_lookahead_limit(
      *this, channel, lookahead,
      [x, output_gain](int i, float gain, float lp) { x[i] = ((gain * lp) * output_gain) * x[i]; });
}

}  // namespace orvalis