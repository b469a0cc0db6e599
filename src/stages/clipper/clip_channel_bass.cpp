// Bass protection of the clip core: the block is split into bass, low-mid, mid
// and high bands that are clipped on their own, the bass against an envelope
// that gives way to loud mids and highs, so that clipping the bass does not
// modulate the rest of the programme; the block is rebuilt from the bands and
// from what clipping their sum adds, rescaled.
#include <algorithm>
#include <cmath>

#include "core/fft_plan_table.h"
#include "core/setting_bounds.h"
#include "stages/clipper/clip_channel.h"
#include "stages/clipper/clip_channel_kernels.h"
#include "stages/clipper/spectral_pass.h"

namespace orvalis {

namespace {

constexpr float kClipBassFullScale = 32768.0f;
// Smallest bass level: the fitted envelopes divide by it.
constexpr float kClipBassLeastLevel = 0.00001f;

float clip_bass_energy(const float* x, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += x[i] * x[i];
  return sum;
}

// out = the sum of the given bands, each sample held to +-32768 w.
void clip_bass_limited_sum(float* out, const float* a, const float* b, const float* c, const float* d,
                           const float* w, int n) {
  for (int i = 0; i < n; ++i) {
    const float sum = a[i] + b[i] + c[i] + (d != nullptr ? d[i] : 0.0f);
    const float limit = kClipBassFullScale * w[i];
    out[i] = std::clamp(sum, -limit, limit);
  }
}

}  // namespace

void ClipChannel::clamp_to_limits(float* x, float s) const {
  const float* w = smooth_window;
  const float hi = s * positive_limit, lo = -s * negative_limit;
  clamp_to_window<1>(x, w, size, lo, hi);
}

void ClipChannel::move_band(float* from, float* to, float a, float b) {
  const int n = size;
  const FftPlan* plan = plan_for_order(order);
  float* scratch = spread_magnitudes_.get();
  float* spectrum = static_cast<float*>(fft_work);
  fft_forward(from, spectrum, plan, nullptr);
  const float scale = fft_inverse_scale(plan);
  if (bin_of(b) < 2) apply_band_mask(spectrum, spectrum, 0.0f, 0.0f, -1.0f, -1.0f, scale);
  else apply_band_mask(spectrum, spectrum, a, b, -1.0f, -1.0f, scale);
  fft_inverse_unscaled_overwriting(spectrum, scratch, plan);
  for (int i = 0; i < n; ++i) {
    to[i] += scratch[i];
    from[i] -= scratch[i];
  }
}

void ClipChannel::clamp_four_times(float* x, float s, float* spectrum) {
  const int n = size;
  const float* w = smooth_window;
  const FftPlan* wide = plan_for_order(order + 2);
  fft_forward(x, spectrum, plan_for_order(order), nullptr);
  raise_spectrum(spectrum, n + 2, x, wide);
  const float hi = s * positive_limit, lo = -s * negative_limit;
  clamp_to_window<4>(x, w, n, lo, hi);
  fft_forward(x, spectrum, wide, nullptr);
}

void ClipChannel::regroup_at_strict_crossover(float* low_mid, float* bass, void* work) {
  const int n = size;
  const FftPlan* plan = plan_for_order(order);
  for (int i = 0; i < n; ++i) low_mid[i] += bass[i];
  float* spectrum = static_cast<float*>(work);
  fft_forward(low_mid, spectrum, plan, nullptr);
  apply_band_mask(spectrum, spectrum, 0.0f, 0.0f, strict_frequency_1, strict_frequency_2, fft_inverse_scale(plan));
  fft_inverse_unscaled_overwriting(spectrum, bass, plan);
  for (int i = 0; i < n; ++i) low_mid[i] -= bass[i];
}

void ClipChannel::split_low_band(const float* spectrum, float mid_shift_hz, void* work) {
  const int n = size;
  const FftPlan* plan = plan_for_order(order);
  float* low_mid = low_mid_band.get();
  float* low = low_band_copy.get();
  float* band = static_cast<float*>(work);
  band_pass_spectrum(spectrum, low_mid, 0.0f, 0.0f, 500.0f + mid_shift_hz, 800.0f, work);
  const float top_hz = std::min(strict_frequency_2 + 100.0f, order < 12 ? 500.0f : 450.0f);
  fft_forward(low_mid, band, plan, nullptr);
  single_bin_bass = apply_band_mask(band, band, 0.0f, 0.0f, strict_frequency_2, top_hz, fft_inverse_scale(plan));
  fft_inverse_unscaled_overwriting(band, low, plan);
  for (int i = 0; i < n; ++i) low_mid[i] -= low[i];
  low_band_sum_ = clip_bass_energy(low, n);
  low_band_energy_ = 1.0f + low_band_sum_;
  fft_forward(low, fit_spectrum_.get(), plan, nullptr);
}

void ClipChannel::shape_spectrum(const float* spectrum, int mid_shift_hz) {
  const int n = size;
  const float* sw = smooth_window;
  const float* iw = inverse_window;
  const float* wr = window_ratio;
  const float v = static_cast<float>(mid_shift_hz);
  const int seg_len = std::min(n, 512);
  const int segs = n / seg_len;
  const float q = std::max(mids_sensitivity, 0.0001f);
  const float deep = deep_bass_level, strict = strict_bass_level;
  float* band = bass_band.get();
  float* levels = segment_levels.get();
  float* energy = segment_energy.get();
  // Step 4's band needs nothing of steps 1-3: it is made meanwhile.
  // Step 6's low band and step 7's transform of it need nothing else either.
  float* low_mid = low_mid_band.get();
  side_jobs_[1] = SideJob{SideJobKind::low_band, spectrum, low_mid, v};
  start_side_job(1);

  // 1. How loud the programme is above 400 Hz, per block and per segment.
  // The band's energy (and, the first time, the window's sum) runs through
  // the segments with their sums: each sum is the chain of adds it always
  // was, and side by side they take the time of one.
  const float x = highs_sensitivity / q;
  float window_sum = 0.0f;
  auto segment_sums = [&](bool keep_larger) {
    float total = 0.0f;
    for (int s = 0; s < segs; ++s) {
      float weighted = 0.0f, plain = 0.0f;
      for (int i = s * seg_len; i < (s + 1) * seg_len; ++i) {
        const float y = band[i] * iw[i];
        const float b = band[i] * band[i];
        weighted += y * y;
        plain += b;
        total += b;
        if (!keep_larger) window_sum += sw[i];
      }
      levels[s] = keep_larger ? std::max(levels[s], weighted) : weighted;
      energy[s] = keep_larger ? std::max(energy[s], plain) : plain;
    }
    return total;
  };
  float mids_energy = 0.0f;
  if (highs_sensitivity >= mids_sensitivity) {
    mid_band_spectrum(spectrum, band, x);
    mids_energy = segment_sums(false);
  } else {
    band_pass_spectrum(spectrum, band, 400.0f, 600.0f, 3000.0f, 4000.0f);
    const float mids_only = segment_sums(false);
    band_pass_spectrum(spectrum, band, 400.0f, 600.0f, -1.0f, -1.0f);
    const float all_above = segment_sums(true);
    mids_energy = std::max(mids_only, x * x * all_above);
  }
  if (segs > 2) {
    levels[0] = levels[1];
    levels[segs - 1] = levels[segs - 2];
  }

  // 2. The dynamic level: the louder the mids, the lower the bass may go.
  const float rms = std::sqrt(mids_energy / window_sum);
  float m = std::min(std::max(1.0f - q * rms / kClipBassFullScale, deep), strict);
  m = std::max(m, kClipBassLeastLevel);

  // 3. Segment levels: near 0 where a segment is busy, near 1 where it is quiet.
  float loudest = 1.0f;
  for (int s = 0; s < segs; ++s) loudest = std::max(loudest, energy[s]);
  const float weight = q * rms / (kClipBassFullScale * std::sqrt(loudest));
  for (int s = 0; s < segs; ++s) {
    float y = std::min(std::max(1.0f - std::sqrt(levels[s]) * weight * segment_sensitivity, deep), strict);
    y = std::max(y, m);
    levels[s] = m < strict ? (y - m) / (strict - m) : 0.0f;
  }

  // 5. One-sided deep bass lowers both levels (by up to half with loud mids).
  float static_level = strict;
  if (reduce_asymmetric_bass) {
    band_pass_spectrum(spectrum, band, 0.0f, 0.0f, 150.0f, 200.0f);
    float top = -1e30f, bottom = 1e30f;
    for (int i = 0; i < n; ++i) {
      const float u = band[i] / (0.1f + 0.9f * sw[i]);
      top = std::max(top, u);
      bottom = std::min(bottom, u);
    }
    const float hi = std::max(1.0f, top), lo = std::min(1.0f, bottom);
    const float small = std::min(hi, -lo), large = std::max(hi, -lo);
    const float a = std::max(asym_peaks[0], small);
    const float b = std::min(1.05f * std::min(asym_peaks[1], large), std::max(asym_peaks[1], large));
    asym_peaks[0] = small;
    asym_peaks[1] = large;
    const float r = a / b + 0.025f;
    const float w = std::min(8.0f * rms / kClipBassFullScale, 1.0f);
    const float f = std::clamp(1.025f - w + w * std::min(r, 1.0f), 0.5f, 1.0f);
    const float low = std::min(deep, strict);
    m = std::max(m * f, low);
    static_level = std::max(static_level * f, low);
  }
  // Both levels divide the fitted envelopes' lift: a zero strict or deep level
  // takes the same floor as the dynamic level.
  m = std::max(m, kClipBassLeastLevel);
  static_level = std::max(static_level, kClipBassLeastLevel);

  // 4, 6. Everything up to the low-mid/mid crossover, and its low band (below
  // the strict crossover).
  finish_side_job(1);
  float* low = low_band_copy.get();
  std::copy_n(low, n, band);

  // 7. Envelopes fitted at the static and the dynamic level.
  const float low_energy = low_band_energy_;
  float* env_static = envelope_static.get();
  float* env_dynamic = envelope_dynamic.get();
  // The two fits are independent (only their envelopes are kept) and start
  // from the one transform of the low band.
  float* low_spectrum = fit_spectrum_.get();
  side_jobs_[1] = SideJob{SideJobKind::fit_level, low, fit_spare_.get(), 0.0f, 0.0f, m, low_energy, env_dynamic,
                          low_spectrum};
  start_side_job(1);
  fit_band_level(low, band, static_level, low_energy, env_static, nullptr, low_spectrum);
  for (int i = 0; i < n; ++i) env_static[i] = std::min(env_static[i], kClipBassFullScale * static_level * sw[i]);
  finish_side_job(1);
  std::copy_n(low, n, band);

  // 8. The bass envelope: busy segments take the dynamic fit, quiet ones move
  // towards the static one.
  float* env = bass_envelope.get();
  const float ceiling = std::max(strict, (1.0f + strict) * 0.5f);
  const float inv_fs = 1.0f / kClipBassFullScale;
  if (segs <= 2) {
    for (int i = 0; i < n; ++i) env[i] = std::min(ceiling * sw[i], std::max(m * sw[i], env_dynamic[i] * inv_fs));
  } else {
    auto least = [&](int from, int to) {
      float t = 1e30f;
      for (int s = std::max(from, 0); s <= std::min(to, segs - 1); ++s) t = std::min(t, levels[s]);
      return t;
    };
    for (int s = 0; s < segs; ++s) {
      float t0 = least(s - 2, s), t1 = least(s, s + 2);
      if (s == 0) t0 = t1;
      if (s == segs - 1) t1 = t0;
      for (int k = 0; k < seg_len; ++k) {
        const int i = s * seg_len + k;
        const float t = t0 + static_cast<float>(k) * (t1 - t0) / static_cast<float>(seg_len);
        const float blended = (env_dynamic[i] + t * (env_static[i] - env_dynamic[i])) * inv_fs;
        env[i] = std::min(ceiling * sw[i], std::max({blended, m * sw[i], env_dynamic[i] * inv_fs}));
      }
    }
  }

  // 9. Delay clipping: a rising bass may stay above its envelope for a while,
  // up to what the held excess of delay_time earlier allows.
  float raised_most = 0.0f;
  const int delay = clamped_int(rate * delay_time, 0, kExcessRing - 1);
  if (delay >= 2) {
    const int groups = n / 8;
    const int overlap_groups = overlap_length / 8;
    float* excess = group_excess.get();
    for (int g = 0; g < groups; ++g) {
      const int i = 8 * g + 4;
      const float e = std::max(std::fabs(band[i]) - kClipBassFullScale * env[i], 0.0f);
      if (g < overlap_groups) {
        const int j = n - overlap_length + 8 * g + 4;
        excess[g] = e * wr[i] + excess[groups - overlap_groups + g] * sw[j] * wr[j];
      } else {
        excess[g] = e * iw[i];
      }
    }
    const float d = std::pow(std::pow(0.5f, 2.0f * delay_speed), 1.0f / rate);
    const float d2 = d * d, d4 = d2 * d2, d8 = d4 * d4, d16 = d8 * d8;
    float h1 = excess_holds[0], h2 = excess_holds[1], h3 = excess_holds[2], h4 = excess_holds[3];
    float* ring = excess_ring.get();
    int pos = ((excess_ring_pos - overlap_delay) % kExcessRing + kExcessRing) % kExcessRing;
    for (int g = 0; g < groups; ++g) {
      if (g == overlap_groups) {
        excess_holds[0] = h1;
        excess_holds[1] = h2;
        excess_holds[2] = h3;
        excess_holds[3] = h4;
      }
      const float held = excess[g];
      h1 = std::max(h1 * d16, held);
      h2 = std::max(h2 * d8, held);
      h3 = std::max(h3 * d4, held);
      h4 = std::max(h4 * d2, held);
      const float value = std::min({4.0f * h1, 2.0f * h2, 1.4142135f * h3, 1.1892071f * h4});
      for (int k = 0; k < 8; ++k) {
        ring[pos] = value;
        if (++pos == kExcessRing) pos = 0;
      }
    }
    if (overlap_groups >= groups) {
      excess_holds[0] = h1;
      excess_holds[1] = h2;
      excess_holds[2] = h3;
      excess_holds[3] = h4;
    }
    excess_ring_pos = pos;

    float* history = bass_rms_history.get();
    // The band is the low band again (after the fits): its energy came with it.
    history[history_pos] = std::sqrt(low_band_sum_);
    const int span = std::clamp(4096 / n, 1, 15);
    float recent = 1.0f, older = 1.0f;
    for (int k = 0; k < span; ++k) {
      recent += history[(history_pos - k + 2 * kBassHistory) % kBassHistory];
      older += history[(history_pos - span - 1 - k + 2 * kBassHistory) % kBassHistory];
    }
    history_pos = (history_pos + 1) % kBassHistory;

    if (recent > 1.125f * older) {
      int read = ((excess_ring_pos - n - delay) % kExcessRing + kExcessRing) % kExcessRing;
      for (int i = 0; i < n; ++i) {
        const float c = std::max(std::fabs(band[i]) - kClipBassFullScale * env[i], 0.0f);
        const float z = ring[read] * sw[i];
        if (c > z) {
          const float raise = std::min(std::max(delay_level * sw[i] - env[i], 0.0f), (c - z) * inv_fs);
          const float added = std::min(raise, raise - (strict * sw[i] - env[i]) * delay_sensitivity);
          env[i] += added;
          raised_most = std::max(raised_most, added * std::min(iw[i], 4.0f));
        }
        if (++read == kExcessRing) read = 0;
      }
    }
  }

  // 10. Meters.
  bass_level = m;
  bass_level_raised = m + raised_most;
}

void ClipChannel::process_spectrum(float* spectrum, float* out, bool oversampled_clipping) {
  const int n = size;
  const FftPlan* plan = plan_for_order(order);
  const float* sw = smooth_window;
  const float p = positive_limit, q = negative_limit;
  float* bass = bass_band.get();
  float* low_mid = low_mid_band.get();
  float* mid = mid_band.get();
  float* high = high_band.get();
  float* limits = bin_limits.get();
  const bool keep_dc = !clip_mode;
  // The bands' spectra are made out of place in the FFT work buffer.
  float* work = static_cast<float*>(fft_work);
  auto clip_bins = [&](float* bins, float scale) {
    clip_spectrum(bins, bins, limits, nullptr, n, 1.0f, keep_dc, scale);
  };

  // 1. Bands and the bass envelope. The spectrum analyse() made of the same
  // block into the same buffer (so by the same plan) is taken as it is.
  if (spectrum_kept_for_ == spectrum) {
    std::copy_n(pass_spectrum.get(), n + 2, spectrum);
  } else {
    fft_forward(work_0.get(), spectrum, plan, fft_work);
  }
  spectrum_kept_for_ = nullptr;
  const int v = std::clamp((13 - order) * 30, 0, 150);
  shape_spectrum(spectrum, v);
  // The frame limits analyse() left to the later shares are in before those
  // shares take band jobs.
  collect_frame_limits();
  const float vf = static_cast<float>(v);
  // The mid and high bands of steps 7 and 9 come from this spectrum alone:
  // they are made while the bass and the low-mids are clipped.
  side_jobs_[1] = SideJob{SideJobKind::band_pass, spectrum, mid, 500.0f + vf, 800.0f, 3000.0f, 4000.0f};
  start_side_job(1);
  if (!composite) {
    side_jobs_[2] = SideJob{SideJobKind::band_pass, spectrum, high, 3000.0f, 4000.0f, -1.0f, -1.0f};
    start_side_job(2);
  }

  // 2. Bass iterations against the envelope, the last ones a little below it.
  const int c = bass_strictness;
  const float* env = bass_envelope.get();
  for (int j = 0; j < c; ++j) {
    const float share = c == 3 ? 0.0f : static_cast<float>(j - 2) / static_cast<float>(c - 3);
    const float floor = (1.0f - 0.1f * std::max(share, 0.0f)) * kClipBassFullScale;
    const float progress = static_cast<float>(j) / static_cast<float>(std::max(c - 1, 1));
    clip_asymmetric(bass, env, kClipBassFullScale, floor, j + 1, true, progress, single_bin_bass != 0);
    spectral_pass(bass, work, plan, clip_bins);
  }

  // 3. The bass held to its envelope (as a whole when it is the DC bin alone).
  if (!single_bin_bass) {
    for (int i = 0; i < n; ++i) {
      bass[i] = std::clamp(bass[i], -kClipBassFullScale * q * env[i], kClipBassFullScale * p * env[i]);
    }
  } else {
    float total = 0.0f, env_total = 0.0f;
    for (int i = 0; i < n; ++i) {
      total += bass[i];
      env_total += env[i];
    }
    float g = 1.0f;
    if (total > kClipBassFullScale * p * env_total) g = kClipBassFullScale * p * env_total / total;
    else if (total < -kClipBassFullScale * q * env_total) g = -kClipBassFullScale * q * env_total / total;
    if (g != 1.0f) {
      for (int i = 0; i < n; ++i) bass[i] *= g;
    }
  }

  // 4. The top of the bass joins the low-mids before they are clipped.
  move_band(bass, low_mid, std::max(strict_frequency_1 - 50.0f, 0.0f), strict_frequency_1);

  // 5. Low-mid iterations.
  const int low_mid_passes = std::min(c, 2);
  const float share_scale = kClipBassFullScale * audio_share;
  for (int j = 0; j < low_mid_passes; ++j) {
    const float progress = static_cast<float>(j) / static_cast<float>(std::max(low_mid_passes - 1, 1));
    clip_asymmetric(low_mid, sw, share_scale, 0.95f * share_scale, j + 1, true, progress, false);
    spectral_pass(low_mid, work, plan, clip_bins);
  }
  clamp_to_limits(low_mid, share_scale);

  // 6. Regroup at the strict crossover: bass below it, low-mids above.
  for (int i = 0; i < n; ++i) bass[i] += low_mid[i];
  spectral_pass(low_mid, work, plan, [&](float* bins, float scale) {
    apply_band_mask(bins, bins, strict_frequency_1, strict_frequency_2, -1.0f, -1.0f, scale);
  });
  for (int i = 0; i < n; ++i) bass[i] -= low_mid[i];

  // 7. The mid band, clipped on its own.
  finish_side_job(1);
  move_band(low_mid, mid, 400.0f - vf, 500.0f + vf);
  // Step 10 needs nothing of steps 7 and 9 (the mid and high bands).
  if (!composite) {
    side_jobs_[1] = SideJob{SideJobKind::regroup, nullptr, low_mid};
    side_jobs_[1].envelope = bass;
    start_side_job(1);
  }
  clamp_to_limits(mid, share_scale);
  spectral_pass(mid, work, plan, clip_bins);
  clamp_to_limits(mid, share_scale);

  // 8. The composite clipper goes on from here with the same bands.
  if (composite) return;

  // 9. The high band, clipped at twice full scale (it rides on the others).
  finish_side_job(2);
  move_band(mid, high, 2600.0f, 3000.0f);
  const bool block_rate = !oversampled_clipping || oversampling_shortcuts;
  const float high_scale = oversampled_clipping ? 62259.2f : 65536.0f;
  if (block_rate) {
    clamp_to_limits(high, high_scale);
    fft_forward(high, work, plan, nullptr);
  } else {
    clamp_four_times(high, 16384.0f, work);
  }
  // Clipped, then masked with the inverse's 1/N (the spectrum of a raised
  // block read up to the block's Nyquist frequency).
  clip_spectrum(work, limits, nullptr, n, 1.0f, true);
  apply_band_mask(work, work, 500.0f + vf, 1000.0f, -1.0f, -1.0f, fft_inverse_scale(plan));
  fft_inverse_unscaled_overwriting(work, high, plan);
  if (block_rate) {
    clamp_to_limits(high, high_scale);
  } else {
    clamp_four_times(high, 16384.0f, work);
    scale_spectrum(work, n + 2, fft_inverse_scale(plan));
    fft_inverse_unscaled_overwriting(work, high, plan);
  }

  // 10. Regroup: bass below the strict crossover, everything else up to the
  // mids in low_mid (started after the mid band's move).
  finish_side_job(1);

  // 11. Residues: what clipping the sum adds once the high band joins.
  float* full = full_residue.get();
  float* upper = upper_residue.get();
  float* res_bass = residue_bass.get();
  float* res_wide = residue_bass_wide.get();
  if (!oversampled_clipping) {
    clip_bass_limited_sum(full, bass, low_mid, mid, high, sw, n);
    clip_bass_limited_sum(out, bass, low_mid, mid, nullptr, sw, n);
    for (int i = 0; i < n; ++i) full[i] -= out[i];
    clip_bass_limited_sum(upper, low_mid, mid, high, nullptr, sw, n);
    for (int i = 0; i < n; ++i) {
      const float limit = kClipBassFullScale * sw[i];
      upper[i] -= std::clamp(low_mid[i] + mid[i], -limit, limit);
    }
  } else {
    for (int i = 0; i < n; ++i) {
      upper[i] = low_mid[i] + mid[i] + high[i];
      res_bass[i] = bass[i] + upper[i];
    }
    for (float* x : {res_bass, upper}) {
      clamp_four_times(x, 8192.0f, work);
      scale_spectrum(work, n + 2, fft_inverse_scale(plan));
      fft_inverse_unscaled_overwriting(work, x, plan);
    }
    for (int i = 0; i < n; ++i) {
      const float limit = kClipBassFullScale * sw[i];
      full[i] = res_bass[i] - std::clamp(bass[i] + low_mid[i] + mid[i], -limit, limit);
      upper[i] -= std::clamp(low_mid[i] + mid[i], -limit, limit);
    }
  }

  // 12. The residue's bass (two crossovers) and its highs.
  // Both crossovers start from the one transform of the residue (the same
  // plan on the same buffers would give the same bytes again).
  // The four bands of step 12 and the clipped bands' bass of step 13 are
  // made side by side.
  // The residue's bass band is masked from that transform before the side
  // jobs start, since the first of them turns it into its band.
  fft_forward(full, res_wide, plan, nullptr);
  apply_band_mask(res_wide, work, 0.0f, 0.0f, 200.0f, 250.0f, fft_inverse_scale(plan));
  side_jobs_[1] = SideJob{SideJobKind::mask_band, nullptr, res_wide, 0.0f, 0.0f, 125.0f, 275.0f};
  side_jobs_[1].spectrum_in = true;
  side_jobs_[2] = SideJob{SideJobKind::mask_band, nullptr, full, 2200.0f, 2600.0f, -1.0f, -1.0f};
  side_jobs_[3] = SideJob{SideJobKind::mask_band, nullptr, upper, 2200.0f, 2600.0f, -1.0f, -1.0f};
  for (int share = 1; share <= 3; ++share) start_side_job(share);
  fft_inverse_unscaled_overwriting(work, res_bass, plan);

  // 13. The residue's bass is scaled down against the clipped bands' bass,
  // its deepest part less than the rest.
  clip_bass_limited_sum(out, bass, low_mid, mid, nullptr, sw, n);
  auto low_pass = [&](float a, float b) {
    return [this, a, b](float* bins, float scale) { apply_band_mask(bins, bins, 0.0f, 0.0f, a, b, scale); };
  };
  spectral_pass(out, work, plan, low_pass(200.0f, 250.0f));
  // The residue's bass is final already (no share touches it): both energies
  // in one loop, each the chain of adds it always was.
  float band_sum = 0.0f, residue_sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    band_sum += out[i] * out[i];
    residue_sum += res_bass[i] * res_bass[i];
  }
  const float band_energy = 1.0f + band_sum;
  const float residue_energy = 1.0f + residue_sum;
  for (int share = 1; share <= 3; ++share) finish_side_job(share);
  // Step 14's limit of the residue's highs needs only the residue and the
  // upper residue, masked by the shares just now: it goes beside the rest.
  if (highs_strictness >= 1) {
    side_jobs_[2] = SideJob{SideJobKind::residue_gain};
    start_side_job(2);
  }
  fft_forward(res_bass, work, plan, nullptr);
  low_pass(0.0f, 200.0f)(work, fft_inverse_scale(plan));
  fft_inverse_unscaled_overwriting(work, out, plan);
  const float deep_energy = 1.0f + clip_bass_energy(out, n);
  const float ratio = std::sqrt(residue_energy) / std::sqrt(band_energy);
  const float deep_share =
      std::min(1.0f, std::sqrt(deep_energy) / std::max(1.0f, std::sqrt(residue_energy) - std::sqrt(deep_energy)));
  const float a = 0.05f + 0.05f * deep_share, b = 0.1f + 0.1f * deep_share;
  const float g_high = a / std::max(a, ratio), g_low = b / std::max(b, ratio);
  for (int i = 0; i < n; ++i) res_bass[i] = g_low * out[i] + g_high * (res_bass[i] - out[i]);

  // 14. The residue's highs limited against the upper residue (started
  // above); the block rebuilt.
  finish_side_job(2);
  apply_energy_ratio_gain(spectrum, out);
}

}  // namespace orvalis
