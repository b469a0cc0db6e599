// The AGC stage's bass and highs pre-stage (see agc_stage.h).
#include <algorithm>
#include <cmath>

#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "dynamics/agc_stage.h"

namespace orvalis {

namespace {

constexpr float kReferenceRate = 44100.0f;  // speeds are per sample at this rate

// The pre-stage controls, the extra gains' offsets (bass 0 to 1, highs 0 to
// 3) and ceilings (1 to 8), how fast they may rise (1 to 100 times band 1's
// attack speed) and the tilts' slopes (3 to 24 dB), are read as the settings
// hold keeps them within their ranges.

// An integer bin from a fractional one, truncated towards zero and bounded.
int bounded_bin(float value, int lowest, int highest) {
  if (!(value == value)) return lowest;
  return static_cast<int>(std::clamp(value, static_cast<float>(lowest), static_cast<float>(highest)));
}

}  // namespace

void AgcStage::forward_pairs(const float* pairs, float* packed) {
  const int n = size;
  const FftPlan* plan = plan_for_order(order);
  float* left = spectrum_left;
  float* right = spectrum_right;
  for (int i = 0; i < n; ++i) {
    left[i] = pairs[2 * i];
    right[i] = pairs[2 * i + 1];
  }
  fft_forward_in_place(left, plan, fft_work);
  fft_forward_in_place(right, plan, fft_work);
  for (int k = 0; k <= half; ++k) {
    packed[4 * k] = left[2 * k];
    packed[4 * k + 1] = left[2 * k + 1];
    packed[4 * k + 2] = right[2 * k];
    packed[4 * k + 3] = right[2 * k + 1];
  }
}

void AgcStage::inverse_weighted(const float* packed, const float* weights, int weighted_bins, float* pairs) {
  const int n = size;
  const FftPlan* plan = plan_for_order(order);
  float* left = spectrum_left;
  float* right = spectrum_right;
  const int weighted = std::clamp(weighted_bins, 0, half + 1);
  // Each channel's spectrum is unpacked where its inverse reads it (no copy
  // before the inverse), one channel after the other: they share the work buffer.
  for (int c = 0; c < 2; ++c) {
    float* samples = c == 0 ? left : right;
    float* spectrum = fft_inverse_input(samples, plan, fft_work);
    const float* from = packed + 2 * c;
    // The inverse's 1/N rides on the weights (see fft_inverse_scale); the
    // unweighted bins take it alone.
    const float scale = fft_inverse_scale(plan);
    for (int k = 0; k < weighted; ++k) {
      const float w = weights[k] * scale;
      spectrum[2 * k] = from[4 * k] * w;
      spectrum[2 * k + 1] = from[4 * k + 1] * w;
    }
    for (int k = weighted; k <= half; ++k) {
      spectrum[2 * k] = from[4 * k] * scale;
      spectrum[2 * k + 1] = from[4 * k + 1] * scale;
    }
    fft_inverse_from_input_unscaled(samples, plan, fft_work);
  }
  for (int i = 0; i < n; ++i) {
    pairs[2 * i] = left[i];
    pairs[2 * i + 1] = right[i];
  }
}

void AgcStage::inverse_to_pairs(const float* packed, float* pairs) { inverse_weighted(packed, nullptr, 0, pairs); }

// The weights rise towards 1 at `bin`, each step down multiplying by a power of
// the per-bin factor that grows as the bin falls. Only the entries a block can
// read (up to its half length, within the table) are kept; the product runs
// over every bin so that those entries do not depend on the block length.
void AgcStage::build_highs_tables(int bin, float step, float root, int block_half) {
  highs_tilt_bin = bin;
  highs_tilt_step = step;
  highs_tilt_root = root;
  const int kept = std::min(block_half, kMaxTiltBin);
  float* tilt = highs_tilt.get();
  float* power = highs_tilt_power.get();
  std::fill_n(tilt, kTiltTableLength, 1.0f);
  std::fill_n(power, kTiltTableLength, 1.0f);
  float a = 1.0f;
  float p = 1.0f;
  const float top = static_cast<float>(bin);
  for (int i = bin; i >= 0; --i) {
    const float e = top / static_cast<float>(i + 1);
    a *= std::pow(root, e);
    p *= std::pow(step, e);
    if (i <= kept) {
      tilt[i] = a;
      power[i] = p;
    }
  }
}

bool AgcStage::run_bass_highs(const BlockContext& context, float* spectrum_scratch, const float* detector,
                              const float* signal, float* destination) {
  const AgcSettings& s = *settings;
  ScratchPool& pool = *context.scratch_pool;
  const int n = context.block_length;
  const bool bass_on = s.AgSepBOn != 0;
  const bool highs_on = s.AHSepHOn != 0;
  float* x = spectrum_scratch;

  // 1. Geometry.
  if (context.block_order != order) change_order(context.block_order);
  rate = context.rate;
  const float fs = std::max(rate, 1.0f);

  // 2. Gate.
  const float gate = s.AgGateBf ? s.AgGate * s.derived.preamp_gain : s.AgGate;

  // 3. Tilts, in bins of the N-point transform.
  const float nf = static_cast<float>(n);
  // The bass frequency within 0 Hz .. half the rate: below 0 the tilt's
  // fraction of a bin grew with the frequency, and its power overflowed.
  const float bass_hz = s.AgSepBFr > 0.0f ? std::min(s.AgSepBFr, 0.5f * fs) : 0.0f;
  const float kb = bass_hz * nf / fs;
  const int kb0 = bounded_bin(kb, -1, half);
  const float fb = kb - static_cast<float>(kb0);
  const float qb = std::pow(1.0f / std::max(std::pow(10.0f, s.AgSepBFS * 0.05f), 1.0f),
                            1.0f / std::max(0.1f, kb));
  const float sb = std::sqrt(qb);
  const int kh = bounded_bin(nf * s.AHSepHFr / fs + 0.5f, 0, kTiltBinLimit);
  const float qh = std::pow(1.0f / std::max(std::pow(10.0f, s.AHSepHFS * 0.05f), 1.0f),
                            1.0f / static_cast<float>(std::max(1, kh)));
  const float sh = std::sqrt(qh);

  // 4. Highs tables.
  if (kh != highs_tilt_bin || qh != highs_tilt_step || sh != highs_tilt_root) build_highs_tables(kh, qh, sh, half);
  const int kx = std::min({half, (kh + 3) / 4 * 4, kTiltTableLength});

  // Bins from kb0 + 1 up, times factor^(fb + j) for the j-th of them.
  auto tilt_bass = [&](float factor) {
    const int first = std::max(kb0 + 1, 0);
    float w = std::pow(factor, fb + static_cast<float>(first - kb0 - 1));
    for (int k = first; k <= half; ++k) {
      x[4 * k] *= w;
      x[4 * k + 1] *= w;
      x[4 * k + 2] *= w;
      x[4 * k + 3] *= w;
      w *= factor;
    }
  };

  float* claimed[5] = {};
  int claims = 0;
  bool claims_ok = true;
  // After the first failed claim no more are tried: the pool reports each one.
  auto claim = [&](const char* name) -> float* {
    if (!claims_ok) return nullptr;
    float* buffer = pool.claim_ss(name);
    if (buffer == nullptr) {
      claims_ok = false;
    } else {
      claimed[claims++] = buffer;
    }
    return buffer;
  };
  auto release_all = [&] {
    while (claims > 0) pool.release_ss(claimed[--claims]);
  };

  // 5 .. 7. Detector spectra through the tilts.
  float* measure_hpf = highs_on ? claim("input_measure_hpf") : nullptr;
  float* measure_lpf = bass_on ? claim("input_measure_lpf") : nullptr;
  float* agcd = claim("input_agcd");
  float* agc_hpf = highs_on ? claim("incoming_agc_hpf") : nullptr;
  float* agc_lpf = bass_on ? claim("incoming_agc_lpf") : nullptr;
  if (!claims_ok) {
    release_all();
    return false;
  }
  forward_pairs(detector, x);
  if (highs_on) inverse_weighted(x, highs_tilt.get(), kx, measure_hpf);
  if (bass_on) {
    tilt_bass(sb);
    inverse_to_pairs(x, measure_lpf);
  }

  // 8. Core settings: band 1's, aimed at the target itself.
  const bool matrix = s.AgMatrix != 0;
  for (AgcCore* core : {prestage_core.get(), bass_core.get(), highs_core.get()}) {
    core->sample_rate = rate;
    core->improved_release = s.AgImpRel != 0;
    core->segment_length = s.AgBLat;
    core->matrix_mode = matrix;
    core->matrix_mix = s.AgMatStM;
    core->matrix_use_max = s.AgMatSMx;
    core->up_speed = s.AgUp_B[1];
    core->down_speed = s.AgDn_B[1];
    core->peak_ratio[0] = core->peak_ratio[1] = s.AgRmPA1;
    core->speed_scale = 1.0f;
    core->gate_level = gate;
    core->channel_separation = matrix ? 1.0f : s.AgChSep;
    core->up_push = s.AgUpPush;
    core->gain_in_hundredths = true;
    core->stereo_link = !matrix && s.AgRmPMo != 0.0f;
    core->jump_enabled = true;
    core->jump_threshold = s.AgJmpTr;
    core->jump_width = s.AgJmpSt;
    core->mpx_detect = s.derived.bs412_limiter_on && s.AgBS412;
    core->target_level[0] = core->target_level[1] = truncate_level(s.AgTarget);
  }
  for (AgcCore* core : {bass_core.get(), highs_core.get()}) {
    core->link_factor = 1.0f;
    core->link_enabled = false;
    core->ceiling_enabled = false;
  }

  // 9. The three levellings.
  prestage_core->run(context, x, detector, detector, agcd, n);
  if (bass_on) bass_core->run(context, x, measure_lpf, detector, measure_lpf, n);
  if (highs_on) highs_core->run(context, x, measure_hpf, detector, measure_hpf, n);

  // 10 .. 12. The bass and treble bands of the signal, through the squared tilts.
  forward_pairs(signal, x);
  if (highs_on) inverse_weighted(x, highs_tilt_power.get(), kx, agc_hpf);
  if (bass_on) {
    tilt_bass(qb);
    inverse_to_pairs(x, agc_lpf);
  }

  // 13. Extra gains, sample by sample.
  // A rise factor per sample, never below 1 (NaN gives 1): the extra gains
  // only climb here, their targets bring them down. Below 1 a negative speed
  // or boost flips their sign and the next samples grow without bound to NaN.
  const float u = kReferenceRate * s.AgUp_B[1] / fs;
  auto rising = [](float factor) { return factor > 1.0f ? factor : 1.0f; };
  const float rise_bass = rising(1.0f + s.AgSepBIR * u);
  const float rise_highs = rising(1.0f + s.AgSepHIR * u);
  // Each extra gain's offset and ceiling, as the settings hold keeps them: an
  // offset below 0 raised the gain above what the tilted measurement asks,
  // up to the ceiling; a ceiling above 8 let it climb further.
  const float bass_offset = s.AgSepOff;
  const float highs_offset = s.AHSepOff;
  const float bass_ceiling = s.AgSepBXL;
  const float highs_ceiling = s.AHSepHXL;
  // The next block starts at frame N - Y; without overlap it starts after the
  // last frame of this one.
  const int carry_at = n - context.overlap_end;
  float b[2] = {carried_bass_gain[0], carried_bass_gain[1]};
  float h[2] = {carried_highs_gain[0], carried_highs_gain[1]};
  float largest_b[2] = {};
  float largest_h[2] = {};
  for (int i = 0; i < n; ++i) {
    if (i == carry_at) {
      carried_bass_gain[0] = b[0];
      carried_bass_gain[1] = b[1];
      carried_highs_gain[0] = h[0];
      carried_highs_gain[1] = h[1];
    }
    for (int c = 0; c < 2; ++c) {
      const int j = 2 * i + c;
      const float a = std::fabs(agcd[j]);
      float out = signal[j];
      if (bass_on) {
        if (a > 1.0f) {
          const float target =
              std::max(std::min((std::fabs(measure_lpf[j]) + b[c]) / a - bass_offset, bass_ceiling), 1.0f);
          b[c] = std::min(b[c] * rise_bass, target);
        }
        out += (b[c] - 1.0f) * agc_lpf[j];
        largest_b[c] = std::max(largest_b[c], b[c]);
      }
      if (highs_on) {
        if (a > 1.0f) {
          const float target =
              std::max(std::min((std::fabs(measure_hpf[j]) + h[c]) / a - highs_offset, highs_ceiling), 1.0f);
          h[c] = std::min(h[c] * rise_highs, target);
        }
        out += (h[c] - 1.0f) * agc_hpf[j];
        largest_h[c] = std::max(largest_h[c], h[c]);
      }
      destination[j] = out;
    }
  }

  if (carry_at >= n) {
    carried_bass_gain[0] = b[0];
    carried_bass_gain[1] = b[1];
    carried_highs_gain[0] = h[0];
    carried_highs_gain[1] = h[1];
  }

  // 14. Published maxima (0 for a part that is off).
  for (int c = 0; c < 2; ++c) {
    max_bass_gain[c] = max_bass_gain_meter[c] = largest_b[c];
    max_highs_gain[c] = max_highs_gain_meter[c] = largest_h[c];
  }

  // 15.
  release_all();

  // 16. Only what the pre-stage adds.
  if (s.AgSepBDf) {
    for (int i = 0; i < 2 * n; ++i) destination[i] -= signal[i];
  }
  return true;
}

}  // namespace orvalis
