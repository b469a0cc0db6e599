// The composite clipper's first pass: the block split into bass, low-mid, mid
// and high bands, each clipped as part of the multiplex, and the clip residues
// that decide how much of what clipping the whole sum adds may stay in the
// bass. Also the composite steps at four (17) and sixteen (20) times the rate
// and the pair operations it is built from.
//
// Every composite step runs as two halves joined by the merge, on one core as
// on two, and every per-channel job runs the same code on the same channel's
// arrays, so both give the same bytes.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/fft_plan_table.h"
#include "core/setting_bounds.h"
#include "core/worker_pool.h"
#include "fm/mpx_encoder.h"
#include "stages/clipper/clip_channel.h"
#include "stages/clipper/composite_clipper.h"
#include "stages/clipper/spectral_pass.h"

namespace orvalis {

namespace {

float main_loop_clamp(float value, float bound) { return std::max(-bound, std::min(value, bound)); }

// 1 + the energy of n samples: never zero.
float main_loop_energy(const float* x, int n) {
  float sum = 1.0f;
  for (int i = 0; i < n; ++i) sum += x[i] * x[i];
  return sum;
}

}  // namespace

int CompositeClipper::loop_bin(float hz) const {
  if (hz < 0.0f) return size / 2;
  // Every caller holds the bin at the top bin at most; a setting's frequency
  // far above it must not overflow the int first.
  return clamped_int(hz * static_cast<float>(size) * (1.0f / rate), 0, kFarIndex);
}

void CompositeClipper::run_loop_job() {
  switch (job.code) {
    case kStep17:
      half_step_17(2, job.pair, job.limits, job.scale);
      break;
    case kStep20:
      half_step_20(2, job.pair, job.limits, job.scale);
      break;
    case kShapeSpectrum:
      right->shape_spectrum(work_b, static_cast<int>(job.shape_arg));
      break;
    case kClipSpectrum:
      spectral_pass(job.spectrum, static_cast<float*>(worker_fft_work), plan_for_order(order),
                    [this](float* bins, float scale) {
                      right->clip_spectrum(bins, bins, job.spectrum_limits, job.spectrum_aux, job.spectrum_n,
                                           job.spectrum_factor, job.spectrum_flag, scale);
                    });
      break;
    case kLowBandGain:
      low_band_gain(*right, job.reference, job.target, work_b, job.gain_enable > 0, job.gain_arg_a, job.gain_arg_b);
      break;
    default:
      break;
  }
}

void CompositeClipper::half_step_17(int half, float* const pair[2], const float* limits, float scale) {
  const int n = size;
  const int first = share_start(half);
  const int end = half == 1 ? n / 2 : n;
  raise_and_compose(half, pair);
  const float w = scale * 2.0f * 0.25f;
  float* c = oversampled[0];
  for (int u = first; u < end; ++u) {
    const float bound = std::fabs(w * limits[u]);
    for (int k = 4 * u; k < 4 * u + 4; ++k) c[k] = main_loop_clamp(c[k], bound);
  }
  demodulate(half);
  finish_channels(half, pair, false, false, nullptr, 0.0f, 0, 0.0f);
}

void CompositeClipper::half_step_20(int half, float* const pair[2], const float* limits, float scale) {
  const int q = share_order(half);
  const int first = share_start(half);
  const int thread = share_thread(half);
  void* work = fft_work_for(half);
  float* left4 = oversampled[0] + 4 * first;
  raise_and_compose(half, pair);
  // The multiplex raised by 4 more, clipped there, and lowered again.
  float* spectrum = step_spectrum(thread, 0);
  fft_forward(left4, spectrum, plan_for_order(q + 2), work);
  raise_clip_lower_in_phases(half, kStep20, spectrum, limits, scale / 2.0f, 0, 0.0f);
  fft_inverse_overwriting(spectrum, left4, plan_for_order(q + 2), work);
  demodulate(half);
  finish_channels(half, pair, false, false, nullptr, 0.0f, 0, 0.0f);
}

void CompositeClipper::run_loop_step(std::int32_t kind, float* const pair[2], const float* limits,
                                    const float* limits_half, float scale, int step_count, float progress) {
  prepare_split(pair);
  auto run_half = [&](int half) {
    if (kind == kStep17) {
      half_step_17(half, pair, limits_half, scale);
    } else if (kind == kStep20) {
      half_step_20(half, pair, limits_half, scale);
    } else {
      half_step_33(half, pair, limits_half, scale, step_count, progress);
    }
  };
  job.pair = pair;
  job.limits = limits_half;
  job.scale = scale;
  job.step_count = step_count;
  job.progress = progress;
  run_halves(kind, pair, limits, run_half);
}

void CompositeClipper::run_step_20(float* const pair[2], const float* limits, float scale) {
  run_loop_step(kStep20, pair, limits, limit_table_half, scale, 0, 0.0f);
}

void CompositeClipper::limit_pair(float* const pair[2], const float* limits, const float* limits_half, float scale,
                                 bool per_channel) {
  if (!per_channel) {
    run_loop_step(kStep17, pair, limits, limits_half, scale, 0, 0.0f);
    return;
  }
  const ClipChannel* channels[2] = {left, right};
  for (int c = 0; c < 2; ++c) {
    const float pos = channels[c]->positive_limit * scale;
    const float neg = channels[c]->negative_limit * scale;
    float* x = pair[c];
    for (int i = 0; i < size; ++i) x[i] = std::max(-neg * limits[i], std::min(pos * limits[i], x[i]));
  }
}

void CompositeClipper::remove_clipped_sum(float* const pair[2], const float* const a[2], const float* const b[2],
                                          float* const sum[2]) {
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < size; ++i) sum[c][i] = a[c][i] + b[c][i];
  }
  limit_pair(sum, limit_table, limit_table_half, 32768.0f, false);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < size; ++i) pair[c][i] -= sum[c][i];
  }
}

void CompositeClipper::band_split_pair(const float* const spectra[2], float* const out[2], float e1, float e2,
                                      float e3, float e4) {
  const int top = size / 2;
  // An open top passes the Nyquist bin too, as the channels' band mask does.
  const bool open_top = e3 < 0.0f && e4 < 0.0f;
  const int l = std::min(loop_bin(e1), top + 1);
  const int m = std::min(loop_bin(e2), top + 1);
  const int o = open_top ? top + 1 : std::min(loop_bin(e3), top + 1);
  const int g = open_top ? top + 1 : std::min(loop_bin(e4), top + 1);
  const float rise = 1.0f / static_cast<float>(m - l + 1);
  const float fall = 1.0f / static_cast<float>(g - o + 1);
  const FftPlan* plan = plan_for_order(order);
  // The band is made in the work buffer with the inverse's 1/N on its weights.
  const float inv_n = fft_inverse_scale(plan);
  for_both_channels([&](int c) {
    float* y = static_cast<float*>(channel_fft_work(1, c));
    const float* x = spectra[c];
    for (int k = 0; k <= top; ++k) {
      float w = 0.0f;
      if (k >= l && k < m) {
        w = static_cast<float>(k - l) * rise;
      } else if (k >= m && k < o) {
        w = 1.0f;
      } else if (k >= o && k < g) {
        w = 1.0f - static_cast<float>(k - o) * fall;
      }
      y[2 * k] = x[2 * k] * (w * inv_n);
      y[2 * k + 1] = x[2 * k + 1] * (w * inv_n);
    }
    fft_inverse_unscaled_overwriting(y, out[c], plan);
  });
}

void CompositeClipper::move_band_above(float* const from[2], float* const to[2], float f_start, float f_full) {
  const FftPlan* plan = plan_for_order(order);
  const bool everything = loop_bin(f_full) < 2;
  for_both_channels([&](int c) {
    float* spectrum = static_cast<float*>(channel_fft_work(1, c));
    float* h = band_spectrum_[c];
    fft_forward(from[c], spectrum, plan, nullptr);
    if (everything) {
      left->apply_band_mask(spectrum, spectrum, 0.0f, 0.0f, -1.0f, -1.0f, fft_inverse_scale(plan));
    } else {
      left->apply_band_mask(spectrum, spectrum, f_start, f_full, -1.0f, -1.0f, fft_inverse_scale(plan));
    }
    fft_inverse_unscaled_overwriting(spectrum, h, plan);
    float* a = from[c];
    float* b = to[c];
    for (int i = 0; i < size; ++i) {
      b[i] += h[i];
      a[i] -= h[i];
    }
  });
}

void CompositeClipper::clip_pair_spectra(bool transform, float* const x[2], const float* const limits[2],
                                        const float* const aux[2], int n, float factor, bool flag) {
  const FftPlan* plan = plan_for_order(order);
  ClipChannel* channels[2] = {left, right};
  auto clip_one = [&](int c) {
    if (!transform) {
      channels[c]->clip_spectrum(x[c], limits[c], aux[c], n, factor, flag);
      return;
    }
    spectral_pass(x[c], static_cast<float*>(fft_work), plan, [&](float* bins, float scale) {
      channels[c]->clip_spectrum(bins, bins, limits[c], aux[c], n, factor, flag, scale);
    });
  };
  if (transform && use_worker()) {
    job.spectrum = x[1];
    job.spectrum_limits = limits[1];
    job.spectrum_aux = aux[1];
    job.spectrum_n = n;
    job.spectrum_factor = 1.0f;
    job.spectrum_flag = flag;
    post_job(kClipSpectrum);
    clip_one(0);
    wait_for_worker();
    return;
  }
  clip_one(0);
  clip_one(1);
}

void CompositeClipper::fade_in_spectra(float* const spectra[2], float f) {
  const int top = size / 2;
  const int d = std::min(loop_bin(f), top + 1);
  const int e = std::min(loop_bin(1000.0f), top + 1);
  const float rise = 1.0f / static_cast<float>(e - d + 1);
  for (int c = 0; c < 2; ++c) {
    float* x = spectra[c];
    for (int k = 0; k < d; ++k) x[2 * k] = x[2 * k + 1] = 0.0f;
    for (int k = d; k < e; ++k) {
      const float w = static_cast<float>(k - d) * rise;
      x[2 * k] *= w;
      x[2 * k + 1] *= w;
    }
    x[2 * top] = x[2 * top + 1] = 0.0f;
  }
}

void CompositeClipper::lowpass_pair(float* const in[2], float* const out[2], float c, float d) {
  const FftPlan* plan = plan_for_order(order);
  for_both_channels([&](int ch) {
    float* spectrum = static_cast<float*>(channel_fft_work(1, ch));
    fft_forward(in[ch], spectrum, plan, nullptr);
    left->apply_band_mask(spectrum, spectrum, 0.0f, 0.0f, c, d, fft_inverse_scale(plan));
    fft_inverse_unscaled_overwriting(spectrum, out[ch], plan);
  });
}

void CompositeClipper::mask_pair(float* const pair[2], float a, float b, float c, float d) {
  const FftPlan* plan = plan_for_order(order);
  for_both_channels([&](int ch) {
    spectral_pass(pair[ch], static_cast<float*>(channel_fft_work(1, ch)), plan, [&](float* bins, float scale) {
      left->apply_band_mask(bins, bins, a, b, c, d, scale);
    });
  });
}

void CompositeClipper::low_band_gain(ClipChannel& channel, float* reference, float* target, float* spectrum,
                                    bool gain_enable, float* residue_upper, float* residue_full) {
  const int n = channel.size;
  const FftPlan* plan = plan_for_order(channel.order);
  float* work = static_cast<float*>(channel.fft_work);
  // The clipped bands' bass, and the residue's deepest part.
  spectral_pass(reference, work, plan, [&channel](float* bins, float scale) {
    channel.apply_band_mask(bins, bins, 0.0f, 0.0f, 200.0f, 250.0f, scale);
  });
  const float er = main_loop_energy(reference, n);
  const float et = main_loop_energy(target, n);
  fft_forward(target, work, plan, nullptr);
  channel.apply_band_mask(work, work, 0.0f, 0.0f, 0.0f, 200.0f, fft_inverse_scale(plan));
  fft_inverse_unscaled_overwriting(work, reference, plan);
  const float el = main_loop_energy(reference, n);
  // The residue's bass may reach a tenth of the bands' (its deepest part a
  // fifth), more when the deepest part dominates it.
  const float ratio = std::sqrt(et) / std::sqrt(er);
  const float share = std::min(1.0f, std::sqrt(el) / std::max(1.0f, std::sqrt(et) - std::sqrt(el)));
  const float a = 0.05f + 0.05f * share;
  const float b = 0.1f + 0.1f * share;
  const float g_high = a / std::max(a, ratio);
  const float g_low = b / std::max(b, ratio);
  for (int i = 0; i < n; ++i) target[i] = g_low * reference[i] + g_high * (target[i] - reference[i]);
  if (gain_enable) channel.compute_energy_ratio_gain(residue_upper, residue_full);
  channel.apply_energy_ratio_gain(spectrum, reference);
}

void CompositeClipper::run_main_loop(float* const pair[2], bool final_flag) {
  const int n = size;
  const FftPlan* plan = plan_for_order(order);
  ClipChannel* channels[2] = {left, right};
  float* const view1[2] = {left->bass_band.get(), right->bass_band.get()};
  float* const view2[2] = {left->low_mid_band.get(), right->low_mid_band.get()};
  float* const view3[2] = {left->mid_band.get(), right->mid_band.get()};
  float* const view4[2] = {left->upper_residue.get(), right->upper_residue.get()};
  float* const view5[2] = {left->full_residue.get(), right->full_residue.get()};
  float* const view6[2] = {left->residue_bass_wide.get(), right->residue_bass_wide.get()};
  float* const view7[2] = {left->residue_bass.get(), right->residue_bass.get()};
  const float* const bin_limits[2] = {left->bin_limits.get(), right->bin_limits.get()};
  const float* const no_aux[2] = {nullptr, nullptr};
  float* const high[2] = {buffer_pairs[2][0], buffer_pairs[2][1]};
  float* const spectra[2] = {work_a, work_b};
  float* mean_envelope = loop_storage_.get();
  float* mean_envelope_split = mean_envelope + kRowFloats;
  float* const band_sum[2] = {mean_envelope + 2 * kRowFloats, mean_envelope + 3 * kRowFloats};
  float* envelope_fade = mean_envelope + 4 * kRowFloats;
  const bool spectrum_flag = loop_option == 0;
  const bool per_channel = loop_mode != 0;

  const int v_int = std::clamp((13 - order) * 30, 0, 150);
  const float v = static_cast<float>(v_int);
  fft_forward(pair[0], work_a, plan, fft_work);
  fft_forward(pair[1], work_b, plan, fft_work);

  if (run_analyses) {
    // 1. The bass and low-mid bands and the bass envelope of each channel.
    if (use_worker()) {
      job.shape_arg = v;
      post_job(kShapeSpectrum);
      left->shape_spectrum(work_a, v_int);
      wait_for_worker();
    } else {
      left->shape_spectrum(work_a, v_int);
      right->shape_spectrum(work_b, v_int);
    }

    // 2. One envelope for both channels; for the split its ends wrap around
    // like the signal's.
    const float* env_l = left->bass_envelope.get();
    const float* env_r = right->bass_envelope.get();
    for (int i = 0; i < n; ++i) mean_envelope[i] = 0.5f * (env_l[i] + env_r[i]);
    if (loop_mode == 0) {
      const int length = split_length();
      const int flat = mpx_encoder->ssb_on ? length / 2 : length / 4;
      if (envelope_fade_key_[0] != length || envelope_fade_key_[1] != flat) {
        envelope_fade_key_[0] = length;
        envelope_fade_key_[1] = flat;
        for (int u = 0; u < length; ++u) {
          const float x =
              std::clamp(static_cast<float>(u - flat) / static_cast<float>(length - flat), 0.0f, 1.0f);
          envelope_fade[u] = 0.5f + 0.5f * std::cos(std::numbers::pi_v<float> * x);
        }
      }
      std::copy_n(mean_envelope, n, mean_envelope_split);
      float* x = mean_envelope_split;
      for (int u = 0; u < length; ++u) x[u] = x[u] * (1.0f - envelope_fade[u]) + x[n / 2 + u] * envelope_fade[u];
      for (int k = 0; k < length; ++k) {
        x[n - 1 - k] = x[n - 1 - k] * (1.0f - envelope_fade[k]) + x[n / 2 - 1 - k] * envelope_fade[k];
      }
    }

    // 3. Bass iterations against the envelope; with per-channel clipping the
    // last ones aim a little below it.
    const int count = loop_count;
    for (int i = 1; i <= count; ++i) {
      const float progress = static_cast<float>(i - 1) / static_cast<float>(std::max(count - 1, 1));
      const float reduction =
          count == 3 ? 0.0f : std::max(0.0f, static_cast<float>(i - 3) / static_cast<float>(count - 3));
      const float floor = (1.0f - 0.1f * reduction) * 32768.0f;
      if (!per_channel) {
        run_loop_step(kStep33, view1, mean_envelope, mean_envelope_split, 32768.0f, i, progress);
      } else {
        for (int c = 0; c < 2; ++c) {
          channels[c]->clip_asymmetric(view1[c], mean_envelope, 32768.0f, floor, i, true, progress, false);
        }
      }
      clip_pair_spectra(true, view1, bin_limits, no_aux, n, 1.0f, spectrum_flag);
    }

    // 4. and 5. The bass held to the envelope; its top joins the low-mids.
    limit_pair(view1, mean_envelope, mean_envelope_split, 32768.0f, per_channel);
    move_band_above(view1, view2, std::max(0.0f, edge_low - 50.0f), edge_low);

    // 6. Low-mid iterations against the block's limits.
    const int low_mid_count = std::min(count, 2);
    const float scale = 32768.0f * loop_gain;
    for (int i = 1; i <= low_mid_count; ++i) {
      const float progress = static_cast<float>(i - 1) / static_cast<float>(std::max(low_mid_count - 1, 1));
      if (!per_channel) {
        run_loop_step(kStep33, view2, limit_table, limit_table_half, scale, i, progress);
      } else {
        for (int c = 0; c < 2; ++c) {
          channels[c]->clip_asymmetric(view2[c], limit_table, scale, scale, i, true, progress, false);
        }
      }
      clip_pair_spectra(true, view2, bin_limits, no_aux, n, 1.0f, spectrum_flag);
    }
    limit_pair(view2, limit_table, limit_table_half, scale, per_channel);

    // 7. Regrouped at the edge_low-edge_high crossover; the mid band of the
    // input takes the low-mids above 400-500 Hz and is clipped on its own.
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < n; ++i) view1[c][i] += view2[c][i];
    }
    mask_pair(view2, edge_low, edge_high, -1.0f, -1.0f);
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < n; ++i) view1[c][i] -= view2[c][i];
    }
    band_split_pair(spectra, view3, 500.0f + v, 800.0f, 3000.0f, 4000.0f);
    move_band_above(view2, view3, 400.0f - v, 500.0f + v);
    limit_pair(view3, limit_table, limit_table_half, scale, per_channel);
    clip_pair_spectra(true, view3, bin_limits, no_aux, n, 1.0f, spectrum_flag);
    limit_pair(view3, limit_table, limit_table_half, scale, per_channel);
  }

  // 8. The high band of the input with the top of the mids, clipped at twice
  // full scale (it rides on the lower bands), faded in from the mids.
  band_split_pair(spectra, high, 3000.0f, 4000.0f, -1.0f, -1.0f);
  move_band_above(view3, high, 2600.0f, 3000.0f);
  const float high_scale = 65536.0f * (final_flag ? 0.95f : 1.0f);
  run_loop_step(kStep17, high, limit_table, limit_table_half, high_scale, 0, 0.0f);
  // The band spectra are free here: the high band's spectra are made there.
  for_both_channels([&](int c) { fft_forward(high[c], band_spectrum_[c], plan, nullptr); });
  clip_pair_spectra(false, band_spectrum_, bin_limits, no_aux, n, 1.0f, true);
  fade_in_spectra(band_spectrum_, 500.0f + v);
  for_both_channels([&](int c) {
    scale_spectrum(band_spectrum_[c], n + 2, fft_inverse_scale(plan));
    fft_inverse_unscaled_overwriting(band_spectrum_[c], high[c], plan);
  });
  run_loop_step(kStep17, high, limit_table, limit_table_half, high_scale, 0, 0.0f);
  // Bass below the crossover in view 1, the rest up to the mids in view 2.
  for_both_channels([&](int c) {
    for (int i = 0; i < n; ++i) view2[c][i] += view1[c][i];
    float* spectrum = static_cast<float*>(channel_fft_work(1, c));
    fft_forward(view2[c], spectrum, plan, nullptr);
    left->apply_band_mask(spectrum, spectrum, 0.0f, 0.0f, edge_low, edge_high, fft_inverse_scale(plan));
    fft_inverse_unscaled_overwriting(spectrum, view1[c], plan);
    for (int i = 0; i < n; ++i) view2[c][i] -= view1[c][i];
  });

  // 9. Residues: what clipping the whole sum adds beyond clipping it without
  // the high band (view 5), and the same for the mids (view 4).
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < n; ++i) band_sum[c][i] = view1[c][i] + view2[c][i] + view3[c][i];
  }
  if (final_flag) {
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < n; ++i) {
        view7[c][i] = band_sum[c][i] + high[c][i];
        view4[c][i] = view2[c][i] + view3[c][i] + high[c][i];
      }
    }
    // The whole sum (views 7 and 5) and the sum above the bass (view 4) are
    // clipped apart: with a clipper beside, it takes view 4.
    const bool beside_takes_view4 = beside_runs();
    if (beside_takes_view4) {
      beside->follow(*this);
      BesidePass& clip = beside->pass;
      clip.step_20 = true;
      clip.pair = view4;
      clip.scale = 8192.0f;
      clip.sum_a = view2;
      clip.sum_b = view3;
      worker_pool->post(beside->slot_base, kJobCode);
    }
    run_step_20(view7, limit_table, 8192.0f);
    if (!beside_takes_view4) run_step_20(view4, limit_table, 8192.0f);
    limit_pair(band_sum, limit_table, limit_table_half, 32768.0f, false);
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < n; ++i) view5[c][i] = view7[c][i] - band_sum[c][i];
    }
    if (beside_takes_view4) {
      worker_pool->wait_done(beside->slot_base);
    } else {
      remove_clipped_sum(view4, view2, view3, band_sum);
    }
  } else {
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < n; ++i) view5[c][i] = band_sum[c][i] + high[c][i];
    }
    limit_pair(view5, limit_table, limit_table_half, 32768.0f, false);
    limit_pair(band_sum, limit_table, limit_table_half, 32768.0f, false);
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < n; ++i) {
        view5[c][i] -= band_sum[c][i];
        band_sum[c][i] = view2[c][i] + view3[c][i];
        view4[c][i] = band_sum[c][i] + high[c][i];
      }
    }
    limit_pair(view4, limit_table, limit_table_half, 32768.0f, false);
    limit_pair(band_sum, limit_table, limit_table_half, 32768.0f, false);
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < n; ++i) view4[c][i] -= band_sum[c][i];
    }
  }

  // 10. The residue's bass (two crossovers) and its highs.
  for_both_channels([&](int c) {
    float* spectrum = static_cast<float*>(channel_fft_work(1, c));
    fft_forward(view5[c], spectrum, plan, nullptr);
    left->apply_band_mask(spectrum, spectrum, 0.0f, 0.0f, 125.0f, 275.0f, fft_inverse_scale(plan));
    fft_inverse_unscaled_overwriting(spectrum, view6[c], plan);
  });
  lowpass_pair(view5, view7, 200.0f, 250.0f);
  mask_pair(view5, 2200.0f, 2600.0f, -1.0f, -1.0f);
  mask_pair(view4, 2200.0f, 2600.0f, -1.0f, -1.0f);

  // 11. The clipped bands' sum.
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < n; ++i) pair[c][i] = view1[c][i] + view2[c][i] + view3[c][i];
  }
  limit_pair(pair, limit_table, limit_table_half, 32768.0f * loop_gain, per_channel);

  // 12. The residues' bass rescaled against the bands' bass, and each
  // channel's block rebuilt from the bands and residues.
  const bool gain_enable = high_band_iterations > 0;
  if (use_worker()) {
    job.reference = pair[1];
    job.target = view7[1];
    job.gain_enable = high_band_iterations;
    job.gain_arg_a = view4[1];
    job.gain_arg_b = view5[1];
    post_job(kLowBandGain);
    low_band_gain(*left, pair[0], view7[0], work_a, gain_enable, view4[0], view5[0]);
    wait_for_worker();
  } else {
    low_band_gain(*left, pair[0], view7[0], work_a, gain_enable, view4[0], view5[0]);
    low_band_gain(*right, pair[1], view7[1], work_b, gain_enable, view4[1], view5[1]);
  }
}

}  // namespace orvalis
