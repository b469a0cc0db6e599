#include "stages/multiband_compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/assertion_log.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/setting_bounds.h"
#include "core/window_masks.h"
#include "stages/band_equalizer_position.h"
#include "stages/stereo_boost_stage.h"

namespace orvalis {

namespace {

// A clip position at or above this switches the band's clipping off.
constexpr float kClipOffPosition = 20.0f;

// The band centres' control top.
constexpr float kHighestCentreHz = 24000.0f;
// The channel separation steepness's control top.
constexpr float kSteepestSeparation = 2.5f;

// The above-top limiter's share of the band limit added to the level a band's
// gain follows: from 0 (a hard knee) to 1 (compress); NaN gives 1. Below 0 it
// pulls the level under the signal and the gain down to silence; far above 1
// it settles every band's gain near the share's inverse.
float above_top_share(float value) { return std::fmax(std::fmin(value, 1.0f), 0.0f); }

// The total soft limit as a share of the bands' limits together, from 0 to 1
// as the control offers; NaN gives 1. From kSoftLimitOffShare up the limiter
// is off. Below 0 the total limit was negative and every sample exceeded it.
constexpr float kSoftLimitOffShare = 0.991f;

float total_limit_share(float value) { return std::fmax(std::fmin(value, 1.0f), 0.0f); }

constexpr int kInitialOrder = 11;
constexpr int kBands = MultibandCompressor::kBands;

// Split masks and join weights, input spectra of both channels and a working
// spectrum, spectrum-sized accumulators, and the band signals with one output
// per band.
constexpr BandWorkspace::Sizes kWorkspaceSizes{kBands,
                                               2u * kBands * MultibandCompressor::kMaskBins,
                                               3,
                                               MultibandCompressor::kSpectrumFloats,
                                               MultibandCompressor::kSpectrumFloats,
                                               MultibandCompressor::kBandSignalFloats,
                                               MultibandCompressor::kMaxBlockLength};

// Weight of a band's own level against the level of itself and both neighbours
// together; rises towards the upper bands.
constexpr float kThreeBandWeight[MultibandCompressor::kSlots] = {
    0.0f,        0.2185792f,  0.2185792f,  0.2185792f,  0.2185792f, 0.23845008f,
    0.25832093f, 0.27819178f, 0.31793344f, 0.35767514f, 0.3974168f};

// A missing neighbour band is taken as the band's own detection scaled by this.
constexpr float kMissingNeighbourScale = 2.2875f * (1.0f / 3.0f);

// A band's clip position as the clipper takes it: at least the lowest the
// control offers, and NaN as off. Below 0 the clip level turned negative, every
// sample lay beyond it and took its magnitude: a square wave at full scale.
constexpr float kLowestClipPosition = 0.0001f;

float clip_position(float value) { return std::fmax(std::fmin(value, kClipOffPosition), kLowestClipPosition); }

// The layout's centres at order 9 with the default low bands.
constexpr float kDefault2Hz = 86.1328125f;
constexpr float kDefault3Hz = 172.265625f;
constexpr float kDefault4Hz = 344.53125f;
constexpr float kDefault5Hz = 689.0625f;
constexpr float kDefault6Hz = 1378.125f;

float raised_cosine(float t) { return static_cast<float>((1.0 - std::cos(std::numbers::pi * static_cast<double>(t))) * 0.5); }

// Sign bit of a float (so -0 counts as negative, like the hardware test).
bool sign_bit(float x) { return std::signbit(x); }

// One step of the gain law shared by the band compressor and the built-in stereo
// boost: reduce when the measured level `level` is above `limit`, then recover.
inline void gain_step(float& gain, float& ramp, float level, float limit, float attack, float decay) {
  if (limit < level) {
    // A limit below 0 (a maximum level stored below 0) over a level of 0 made
    // the factor -inf and the gain NaN; a gain never turns below 0.
    gain *= std::max(0.0f, (1.0f - decay) + decay * (limit * (1.0f / level)));
    ramp = 0.0f;
  }
  ramp = std::min(ramp + 4.0f * attack, 1.0f);
  gain = gain * (1.0f - ramp * attack) + ramp * attack;
}

}  // namespace

MultibandCompressor::MultibandCompressor(float* work_area, void* fft_work_buffer, float* shared_buffer_a_in,
                                         float* shared_buffer_b_in, MultibandCompressorSettings* settings_record)
    : settings(settings_record),
      shared_buffer_a(shared_buffer_a_in),
      shared_buffer_b(shared_buffer_b_in),
      workspace_(kWorkspaceSizes) {
  report_assertion(settings_record != nullptr, "MultibandCompressor: settings record given");
  attach_buffers(work_area, fft_work_buffer);
  rate = 0.0f;
  layout_rate = -1.0f;
  flat_copy = 0;
  overlap_shift = 0;
  half_selector = 0;

  band_masks = workspace_.tables;
  join_weights = workspace_.tables + static_cast<std::size_t>(kBands) * kMaskBins;
  input_spectrum_left = workspace_.spectra[0];
  input_spectrum_right = workspace_.spectra[1];
  spectrum_work = workspace_.spectra[2];
  band_outputs = workspace_.band_results;

  change_order(kInitialOrder);
  reset_state(BufferState::fresh);
}

void MultibandCompressor::reset() { reset_state(BufferState::used); }

void MultibandCompressor::reset_state(BufferState buffers) {
  BlockStage::reset();
  workspace_.clear_band_signals(buffers);
  overlap = 0;
  half_selector = 0;
  std::fill(clip_count, clip_count + kSlots, 0);
  for (int i = 0; i < kSlots; ++i) {
    for (int c = 0; c < 2; ++c) {
      working.gain[i][c] = saved.gain[i][c] = 1.0f;
      working.ramp[i][c] = saved.ramp[i][c] = 1.0f;
      working.steep_factor[i][c] = saved.steep_factor[i][c] = 1.0f;
      working.steep_increment[i][c] = saved.steep_increment[i][c] = 0.0f;
      working.effective_gain[i][c] = saved.effective_gain[i][c] = 1.0f;
      working.env_up_low[i][c] = saved.env_up_low[i][c] = 1.0f;
      working.env_up_high[i][c] = saved.env_up_high[i][c] = 1.0f;
      working.env_down_low[i][c] = saved.env_down_low[i][c] = 1.0f;
      working.env_down_high[i][c] = saved.env_down_high[i][c] = 1.0f;
    }
    working.mid_gain[i] = saved.mid_gain[i] = 1.0f;
    working.side_gain[i] = saved.side_gain[i] = 1.0f;
    working.mid_envelope[i] = 1.0f;
    working.mid_ramp[i] = saved.mid_ramp[i] = 1.0f;
    working.side_ramp[i] = saved.side_ramp[i] = 1.0f;
    saved.mid_envelope[i] = 0.0f;
    centre_copy_hz[i] = -1.0f;
  }
  working.counter = saved.counter = -1;
}

void MultibandCompressor::clear_band_state() {
  for (int i = 0; i < kSlots; ++i) {
    for (int c = 0; c < 2; ++c) {
      saved.gain[i][c] = working.gain[i][c];
      saved.ramp[i][c] = 0.0f;
    }
    saved.mid_gain[i] = working.mid_gain[i];
    saved.side_gain[i] = working.side_gain[i];
    saved.mid_ramp[i] = 0.0f;
    saved.side_ramp[i] = 0.0f;
  }
}

float MultibandCompressor::band_display(int band, int channel) const {
  if (band < 0 || band >= kBands || channel < 0 || channel > 1) return 0.0f;
  return std::clamp(saved.gain[band + 1][channel], 0.0f, 1.0f);
}

void MultibandCompressor::change_order(int new_order) {
  BlockStage::set_order(new_order);
  layout_rate = -1.0f;
}

void MultibandCompressor::process(const BlockContext& context, float* block, int channels, int sample_count,
                                  bool difference) {
  (void)channels;      // always channels 0 and 1
  (void)sample_count;  // always the block length
  const bool order_fits = context.block_order >= 1 && context.block_order <= kMaxOrder;
  report_assertion(order_fits, "MultibandCompressor: block order within 1 .. 12");
  if (!order_fits) return;

  block_window = context.window_masks->block_window;
  crossfade = context.window_masks->crossfade;
  soft_inverse = context.window_masks->soft_inverse;
  overlap = std::clamp(context.overlap, 0, (1 << context.block_order) / 2);
  rate = context.rate;
  if (context.block_order != order) change_order(context.block_order);
  process_block(block, difference);
}

void MultibandCompressor::process_block(float* block, bool difference) {
  const MultibandCompressorSettings& s = *settings;
  half_selector ^= 1;
  if (!s.MbSteeOn) {
    for (int i = 0; i < kSlots; ++i) {
      for (int c = 0; c < 2; ++c) {
        working.steep_factor[i][c] = saved.steep_factor[i][c] = 1.0f;
        working.steep_increment[i][c] = saved.steep_increment[i][c] = 0.0f;
      }
    }
  }

  bool factor_changed = false;
  for (int i = 1; i <= kBands; ++i) {
    const float z = s.MbEnEq ? equalizer_position(s.MbEquB[i]) : 1.0f;
    if (z != bands[i].mask_factor) factor_changed = true;
    bands[i].mask_factor = z;
  }
  bool centre_changed = false;
  for (int i = 1; i <= kBands; ++i) centre_changed = centre_changed || s.MbFrqB[i] != centre_copy_hz[i];
  if (rate != layout_rate || centre_changed || factor_changed || s.MbFlat != flat_copy) rebuild_layout();
  for (int i = 1; i <= kBands; ++i) centre_copy_hz[i] = s.MbFrqB[i];

  // Each band's maximum volume is read as the settings hold keeps it within
  // its control's 1 to 10000: below 1 the gain law drove the band's gain to
  // 0 (and a gain of 0 times an infinite steepness ratio was NaN), beyond the
  // top the band passed at full scale unlimited.
  float limit_sum = 0.0f;
  for (int i = 1; i <= kBands; ++i) {
    const float position = (s.MbEnEq && s.MbEnEqBf) ? equalizer_position(s.MbEquB[i]) : 1.0f;
    band_limit[i] = s.MbMaxB[i] * position;
    limit_sum += band_limit[i];
  }
  total_limit = total_limit_share(s.MbFiMax) * limit_sum;
  if (order == 9 && s.MbFrqB[1] < 60.0f && s.MbFrqB[2] == kDefault2Hz && s.MbFrqB[3] == kDefault3Hz &&
      s.MbFrqB[4] == kDefault4Hz && s.MbFrqB[5] == kDefault5Hz) {
    // Short blocks resolve the low bands poorly: shift the limits to match.
    band_limit[3] *= 1.15f;
    band_limit[4] *= 1.175f;
    band_limit[1] = band_limit[2] * 0.25f * 0.4371585f;
    band_limit[2] *= 0.5f;
  }
  // The steepness, held within its control's 0 to 2.5 (NaN as 0): below 0
  // the ratio falls under 1 and through 0, and the envelopes no longer bound
  // a slope; at the float limit the ratio overflows to an infinity whose
  // product with the envelope of a band at a gain of 0 is NaN, which the
  // steepness target carries into the next band's output; and from some
  // hundreds the bands' slopes drove half the words to full scale.
  const float steepness = std::fmin(std::fmax(s.MbSteep, 0.0f), kSteepestSeparation);
  for (int i = 1; i <= kBands; ++i) steep_ratio[i] = 1.0f + steepness * steep_weight[i];
  stereo_strength = std::max(bounded_gain(s.StBoStr, kLargestSettingFactor), 0.001f);

  const FftPlan* plan = plan_for_order(order);
  std::memcpy(input_spectrum_left, block, sizeof(float) * size);
  std::memcpy(input_spectrum_right, block + kPlanarStride, sizeof(float) * size);
  fft_forward_in_place(input_spectrum_left, plan, fft_work);
  fft_forward_in_place(input_spectrum_right, plan, fft_work);

  if (s.derived.lowpass_on) apply_lowpass();
  split();
  run_band_dynamics();
  join(block, difference);
}

void MultibandCompressor::rebuild_layout() {
  const MultibandCompressorSettings& s = *settings;
  if (!(rate > 0.0f)) return;  // no rate: keep the layout as it was
  layout_rate = rate;
  flat_copy = s.MbFlat;

  const int top = half + 1;
  const double bins_per_hz = (1.0 / static_cast<double>(rate)) * static_cast<double>(size);
  auto bin = [&](double f) {
    const double b = std::trunc(f * bins_per_hz);
    return clamped_int(b, 0, top);
  };

  // Each centre within its control's 0 to 24,000 Hz (NaN as 0): a centre far
  // beyond put its crossovers' bins at the ends of the block and left the
  // bands beside it nearly empty, some 30 dB down.
  double centre[kSlots];
  for (int i = 1; i <= kBands; ++i) centre[i] = std::fmin(std::fmax(s.MbFrqB[i], 0.0f), kHighestCentreHz);
  if (order == 9 && s.MbFrqB[3] == kDefault3Hz && s.MbFrqB[4] == kDefault4Hz && s.MbFrqB[5] == kDefault5Hz &&
      s.MbFrqB[6] == kDefault6Hz) {
    centre[4] = 250.0;
    centre[5] = 600.0;
  }
  // Crossover between band i - 1 and band i: bins lo_bin[i] .. hi_bin[i].
  int lo_bin[kSlots + 1] = {};
  int hi_bin[kSlots + 1] = {};
  for (int i = 2; i <= kBands; ++i) {
    const double width = centre[i] - centre[i - 1];
    lo_bin[i] = bin(centre[i - 1] + 0.1 * width);
    hi_bin[i] = bin(centre[i] - 0.2 * width);
  }
  for (int i = 1; i <= kBands; ++i) {
    BandLayout& band = bands[i];
    band.rise_start = i == 1 ? 0 : lo_bin[i];
    band.flat_start = i == 1 ? 0 : hi_bin[i];
    band.flat_end = i == kBands ? top : lo_bin[i + 1];
    band.fall_end = i == kBands ? top : hi_bin[i + 1];
    const int rise = band.flat_start - band.rise_start;
    const int fall = band.fall_end - band.flat_end;
    band.rise_step = 1.0f / static_cast<float>(rise > 0 ? rise : 1);
    band.fall_step = -1.0f / static_cast<float>(fall > 0 ? fall : 1);
  }
  const float order_scale = std::pow(static_cast<float>(size) / 512.0f, 0.25f);
  for (int i = 1; i < kBands; ++i) {
    // A band set past its neighbour turns their crossover around (its end
    // below its start): a width below zero counts as none, since a negative
    // base would make the weight, and with it every band's gain, NaN.
    const int crossover_bins = std::max(bands[i].fall_end - bands[i].flat_end, 0);
    steep_weight[i] = std::pow(static_cast<float>(crossover_bins + 1), 0.70710677f);
    if (i >= 2) steep_weight[i] *= order_scale;
  }
  steep_weight[kBands] = 2.0f * steep_weight[kBands - 1];

  const double power = s.MbFlat ? 0.25 : 1.0;
  for (int i = 1; i <= kBands; ++i) {
    const BandLayout& band = bands[i];
    float* mask = band_masks + (i - 1) * kMaskBins;
    float* join_weight = join_weights + (i - 1) * kMaskBins;
    std::memset(mask, 0, sizeof(float) * kMaskBins);
    std::memset(join_weight, 0, sizeof(float) * kMaskBins);
    const float z = band.mask_factor;
    // The flat response's join weights complete the fourth-root split weights to
    // the raised cosine, so adjacent bands stay complementary.
    float t = 0.0f;
    for (int k = band.rise_start; k < band.flat_start && k <= half; ++k, t += band.rise_step) {
      mask[k] = static_cast<float>(std::pow(static_cast<double>(raised_cosine(t)), power)) * z;
      join_weight[k] = std::pow(raised_cosine(t), 0.75f);
    }
    for (int k = band.flat_start; k < band.flat_end && k <= half; ++k) {
      mask[k] = z;
      join_weight[k] = 1.0f;
    }
    t = 1.0f;
    for (int k = band.flat_end; k < band.fall_end && k <= half; ++k, t += band.fall_step) {
      mask[k] = static_cast<float>(std::pow(static_cast<double>(raised_cosine(t)), power)) * z;
      join_weight[k] = std::pow(raised_cosine(t), 0.75f);
    }
  }
}

void MultibandCompressor::apply_lowpass() {
  const MultibandCompressorSettings& s = *settings;
  const double v = std::trunc(static_cast<double>(size) * (1.0 / static_cast<double>(rate)) * s.derived.lowpass_limit_hz);
  lowpass_bin = clamped_int(v, 0, half);
  const int width = std::max(2, (10 * size) / 2048);
  const int start = std::max(0, static_cast<int>(std::trunc(lowpass_bin - width * 44100.0 / rate)));
  const float step = static_cast<float>(1.0 / (lowpass_bin - start + 0.00001));
  float weight = 1.0f;
  for (int k = start; k < lowpass_bin; ++k, weight -= step) {
    for (float* spectrum : {input_spectrum_left, input_spectrum_right}) {
      spectrum[2 * k] *= weight;
      spectrum[2 * k + 1] *= weight;
    }
  }
  for (int k = lowpass_bin; k < half; ++k) {
    for (float* spectrum : {input_spectrum_left, input_spectrum_right}) spectrum[2 * k] = spectrum[2 * k + 1] = 0.0f;
  }
}

void MultibandCompressor::split() {
  const FftPlan* plan = plan_for_order(order);
  for (int i = 1; i <= kBands; ++i) {
    clip_count[i] = 0;
    const float* mask = band_masks + (i - 1) * kMaskBins;
    float* pairs = band_signal(half_selector, i);
    const int from = bands[i].rise_start;
    const int to = std::min(bands[i].fall_end, half + 1);
    for (int c = 0; c < 2; ++c) {
      const float* spectrum = c == 0 ? input_spectrum_left : input_spectrum_right;
      std::memset(spectrum_work, 0, sizeof(float) * (size + 2));
      for (int k = from; k < to; ++k) {
        spectrum_work[2 * k] = spectrum[2 * k] * mask[k];
        spectrum_work[2 * k + 1] = spectrum[2 * k + 1] * mask[k];
      }
      fft_inverse_in_place(spectrum_work, plan, fft_work);
      for (int n = 0; n < size; ++n) pairs[2 * n + c] = spectrum_work[n];
    }
  }
}

void MultibandCompressor::recompute_steepness_targets() {
  const MultibandCompressorSettings& s = *settings;
  DynamicState& w = working;
  for (int c = 0; c < 2; ++c) {
    float g[kSlots];
    for (int i = 1; i <= kBands; ++i) {
      if (s.MbEnEq) w.effective_gain[i][c] *= equalizer_position(s.MbEquB[i]);
      g[i] = w.effective_gain[i][c];
    }
    w.env_up_low[1][c] = w.env_up_high[1][c] = g[1];
    for (int i = 2; i <= kBands; ++i) {
      w.env_up_low[i][c] = std::min(w.env_up_low[i - 1][c] * steep_ratio[i], g[i]);
      w.env_up_high[i][c] = std::max(w.env_up_high[i - 1][c] * (1.0f / steep_ratio[i]), g[i]);
    }
    // The downward sweep reads the neighbour's values of the previous
    // recomputation, so a change travels down one band per recomputation.
    w.env_down_low[10][c] = w.env_down_high[10][c] = g[10];
    w.env_down_low[9][c] = std::min(g[10] * steep_ratio[9], g[9]);
    w.env_down_high[9][c] = std::max(g[10] * (1.0f / steep_ratio[9]), g[9]);
    for (int i = 1; i <= 8; ++i) {
      w.env_down_low[i][c] = std::min(w.env_down_low[i + 1][c] * steep_ratio[i], g[i]);
      w.env_down_high[i][c] = std::max(w.env_down_high[i + 1][c] * (1.0f / steep_ratio[i]), g[i]);
    }
    for (int i = 1; i <= kBands; ++i) {
      const float lo = std::min(w.env_up_low[i][c], w.env_down_low[i][c]);
      const float hi = std::max(w.env_up_high[i][c], w.env_down_high[i][c]);
      // A band held at a gain of 0 (a band maximum stored below 0 with no
      // above-top share) has nothing to steepen: its harmonic mean over its
      // gain was 0 / 0.
      const float target = g[i] > 0.0f ? 2.0f / (1.0f / lo + 1.0f / hi) / g[i] : 1.0f;
      w.steep_increment[i][c] = (target - w.steep_factor[i][c]) * 0.0625f;
    }
  }
}

void MultibandCompressor::run_band_dynamics() {
  const MultibandCompressorSettings& s = *settings;
  const int n_size = size;
  const int l_overlap = overlap;
  const float* x_table = crossfade;
  const float* q_table = soft_inverse;
  const float* f_table = block_window;
  const bool voice_on = s.MbVoicPr > 1.05f;
  const float lock = bounded_gain(s.MbLckB12, kLargestSettingFactor);
  const bool lock_on = lock > 0.0f;
  const float above_top = above_top_share(s.MbComLim);
  const bool soft_limit_on = total_limit_share(s.MbFiMax) < kSoftLimitOffShare;
  const bool boost_on = s.derived.own_stereo_boost != 0;
  const int voice_first = std::clamp(s.MbVoicB1, 1, kBands);
  const int voice_last = std::clamp(s.MbVoicB2, 1, kBands);

  const float* current[kSlots] = {};
  const float* previous[kSlots] = {};
  float* output[kSlots] = {};
  for (int i = 1; i <= kBands; ++i) {
    current[i] = band_signal(half_selector, i);
    previous[i] = band_signal(half_selector ^ 1, i);
    output[i] = band_output(i);
  }

  working = saved;
  DynamicState& w = working;
  for (int n = 0; n < n_size; ++n) {
    if (s.MbSteeOn) {
      if (++w.counter == 16) {
        w.counter = 0;
        recompute_steepness_targets();
      }
      for (int i = 1; i <= kBands; ++i) {
        w.steep_factor[i][0] += w.steep_increment[i][0];
        w.steep_factor[i][1] += w.steep_increment[i][1];
      }
    }

    float voice_bound[kSlots][2] = {};
    if (voice_on && voice_last >= voice_first) {
      for (int j = voice_first; j <= voice_last; ++j) {
        // Bands two away may not exist at the ends of the range; the nearest band stands in.
        const int j_m2 = std::max(j - 2, 1), j_m1 = std::max(j - 1, 1);
        const int j_p1 = std::min(j + 1, kBands), j_p2 = std::min(j + 2, kBands);
        for (int c = 0; c < 2; ++c) {
          const float inner = std::max(w.gain[j_m1][c], w.gain[j_p1][c]);
          voice_bound[j][c] = std::max(w.gain[j][c], std::min({w.gain[j_m2][c], w.gain[j_p2][c], inner}));
        }
      }
    }
    float lock_gain[3][2] = {};
    if (lock_on) {
      const float v = 1.0f - lock * 0.5f;
      const float u = lock * 0.5f;
      for (int c = 0; c < 2; ++c) {
        const float inv1 = 1.0f / w.gain[1][c];
        const float inv2 = 1.0f / w.gain[2][c];
        lock_gain[1][c] = 1.0f / (v * inv1 + (1.0f - v) * inv2);
        lock_gain[2][c] = 1.0f / (u * inv1 + (1.0f - u) * inv2);
      }
    }

    // Detection signals: in the overlap the cross-fade of the previous and this
    // block's band signals, so the detectors see a seamless signal.
    float detect[kSlots + 1][2];
    float w_limit;
    float w_soft;
    if (n < l_overlap) {
      const float x_now = x_table[n];
      const float x_before = x_table[n_size - l_overlap + n];
      const int p = 2 * (n_size - l_overlap + n);
      for (int i = 1; i <= kBands; ++i) {
        detect[i][0] = current[i][2 * n] * x_now + previous[i][p] * x_before;
        detect[i][1] = current[i][2 * n + 1] * x_now + previous[i][p + 1] * x_before;
      }
      w_limit = 1.0f;
      w_soft = 1.0f;
    } else {
      for (int i = 1; i <= kBands; ++i) {
        detect[i][0] = current[i][2 * n];
        detect[i][1] = current[i][2 * n + 1];
      }
      w_limit = x_table[n];
      w_soft = q_table[n];
    }

    float total[2] = {0.0f, 0.0f};
    for (int i = 1; i <= kBands; ++i) {
      float l = current[i][2 * n];
      float r = current[i][2 * n + 1];
      float own_detect[2] = {detect[i][0], detect[i][1]};
      const float limit = band_limit[i];
      // Per-sample coefficients: outside 0..1 the gain recursion diverges.
      const float attack = unit_coefficient(s.MbUp_B[i]);
      const float decay = unit_coefficient(s.MbDowB[i]);

      if (boost_on && i >= 3) {
        const float ld = own_detect[0] * w_soft;
        const float rd = own_detect[1] * w_soft;
        const float m = (std::fabs(ld) + std::fabs(rd)) * 0.5f;
        const float side_detect = (ld - rd) * 0.5f;
        const float mid_detect = (ld + rd) * 0.5f;
        const float mid = (l + r) * 0.5f;
        const float side = (l - r) * 0.5f;
        w.mid_envelope[i] = std::max(w.mid_envelope[i] * (1.0f - attack), std::max(m, 0.0000001f));
        const float q = 32768.0f * (1.0f / w.mid_envelope[i]);
        gain_step(w.mid_gain[i], w.mid_ramp[i], (std::fabs(m * q * stereo_strength) + limit) * w.mid_gain[i], limit,
                  attack, decay);
        gain_step(w.side_gain[i], w.side_ramp[i],
                  (std::fabs(side_detect * q * stereo_strength) + limit) * w.side_gain[i], limit, attack, decay);
        float side_gain = w.side_gain[i] * (1.0f / w.mid_gain[i]);
        if (s.StBoMxIn229 >= 0.0f) side_gain = std::min(side_gain, s.StBoMxIn229);
        side_gain *= s.StBoMxIn230;
        float new_side = side_gain * side;
        float new_side_detect = side_gain * side_detect;
        if (s.StBoAbov && std::fabs(new_side) < std::fabs(side)) {
          new_side = side;
          new_side_detect = side_detect;
        }
        l = mid + new_side;
        r = mid - new_side;
        own_detect[0] = (mid_detect + new_side_detect) * w_limit;
        own_detect[1] = (mid_detect - new_side_detect) * w_limit;
      }

      const float k = kThreeBandWeight[i];
      const float limit_now = limit * w_limit;
      float* out = output[i] + 2 * n;
      const float position = clip_position(s.MbClpB[i]);
      const bool clipping = s.MbEnClip && position < kClipOffPosition;
      const float clip_level = limit * position * (0.8f * f_table[n] + 0.2f);
      for (int c = 0; c < 2; ++c) {
        const float sig = own_detect[c];
        const float below = i > 1 ? detect[i - 1][c] : sig * kMissingNeighbourScale;
        const float above = i < kBands ? detect[i + 1][c] : sig * kMissingNeighbourScale;
        const float level =
            (std::max(std::fabs(k * (below + sig + above)), std::fabs(sig)) + above_top * limit_now) * w.gain[i][c];
        gain_step(w.gain[i][c], w.ramp[i][c], level, limit_now, attack, decay);

        const float own = (lock_on && i <= 2) ? lock_gain[i][c] : w.gain[i][c];
        float lower = own;
        float upper = own;
        if (i > 1) lower = (lock_on && i - 1 <= 2) ? lock_gain[i - 1][c] : w.gain[i - 1][c];
        if (i < kBands) upper = (lock_on && i + 1 <= 2) ? lock_gain[i + 1][c] : w.gain[i + 1][c];
        float g = std::min((lower + own + upper) * (1.0f / 3.0f), own);
        if (voice_on) g = std::max(g, std::min(g * s.MbVoicPr, voice_bound[i][c]));
        w.effective_gain[i][c] = g;

        float o = (c == 0 ? l : r) * g * w.steep_factor[i][c];
        if (clipping) {
          if (std::fabs(o) > clip_level) {
            o = std::copysign(clip_level, o);
            ++clip_count[i];
          }
          total[c] += o;
        }
        out[c] = o;
      }
    }

    if (soft_limit_on) {
      for (int c = 0; c < 2; ++c) {
        const float excess = std::fabs(total[c]) - total_limit;
        if (!(excess > 0.0f)) continue;
        const bool negative = sign_bit(total[c]);
        float same_sign_sum = 0.0f;
        for (int i = 1; i <= kBands; ++i) {
          const float o = output[i][2 * n + c];
          if (sign_bit(o) == negative) same_sign_sum += o;
        }
        // Only bands pushing in the direction of the excess give way.
        const float rho = excess * (1.0f / std::fabs(same_sign_sum));
        for (int i = 1; i <= kBands; ++i) {
          float& o = output[i][2 * n + c];
          if (sign_bit(o) == negative) o *= 1.0f - rho;
        }
      }
    }

    if (n == n_size - l_overlap) saved = working;
  }
}

void MultibandCompressor::join(float* block, bool difference) {
  const MultibandCompressorSettings& s = *settings;
  const FftPlan* plan = plan_for_order(order);
  std::memset(workspace_.sum_left, 0, sizeof(float) * size);
  std::memset(workspace_.sum_right, 0, sizeof(float) * size);
  bool any_spectral = false;
  const bool plain = !s.MbEnClip && !s.MbPost && !s.MbFlat;

  for (int i = 1; i <= kBands; ++i) {
    const float* out = band_output(i);
    const bool spectral = !plain && (s.MbPost || clip_count[i] > 0 || s.MbFlat);
    if (!spectral) {
      for (int n = 0; n < size; ++n) {
        workspace_.sum_left[n] += out[2 * n];
        workspace_.sum_right[n] += out[2 * n + 1];
      }
      continue;
    }
    if (!any_spectral) {
      std::memset(workspace_.accumulator_left, 0, sizeof(float) * (size + 2));
      std::memset(workspace_.accumulator_right, 0, sizeof(float) * (size + 2));
      any_spectral = true;
    }
    const BandLayout& band = bands[i];
    int e = 3;
    if (i >= 3) {
      const int base = std::clamp((16 * size) / 2048, 3, 16);
      const int reduce = clamped_int(std::trunc(static_cast<float>(clip_count[i]) +
                                                unit_coefficient(s.MbDowB[i]) * unit_coefficient(s.MbUp_B[i]) *
                                                    20000000.0f),
                                     0, base);
      const int v = std::max(0, base - reduce);
      e = std::max(v, (i * size) / 2048);
    }
    for (int c = 0; c < 2; ++c) {
      for (int n = 0; n < size; ++n) spectrum_work[n] = out[2 * n + c];
      fft_forward_in_place(spectrum_work, plan, fft_work);
      float* acc = c == 0 ? workspace_.accumulator_left : workspace_.accumulator_right;
      auto add = [&](int k, float weight) {
        if (k < 0 || k > half) return;
        acc[2 * k] += spectrum_work[2 * k] * weight;
        acc[2 * k + 1] += spectrum_work[2 * k + 1] * weight;
      };
      if (s.MbFlat) {
        const float* join_weight = join_weights + (i - 1) * kMaskBins;
        for (int k = band.rise_start; k < band.fall_end; ++k) add(k, join_weight[k]);
      } else {
        int u = std::min(band.fall_end, half);
        if (s.derived.lowpass_on) u = std::min(u, lowpass_bin);
        for (int k = band.rise_start; k < u; ++k) add(k, 1.0f);
        if (e > 0) {
          const float fall = 1.0f / static_cast<float>(e);
          for (int j = 0; j < e; ++j) {
            const float weight = 1.0f - static_cast<float>(j) * fall;
            if (band.rise_start - 1 - j >= 0) add(band.rise_start - 1 - j, weight);
            add(u + j, weight);
          }
        }
      }
    }
  }
  if (any_spectral) {
    fft_inverse(workspace_.accumulator_left, shared_buffer_a, plan, fft_work);
    fft_inverse(workspace_.accumulator_right, shared_buffer_b, plan, fft_work);
    for (int n = 0; n < size; ++n) {
      workspace_.sum_left[n] += shared_buffer_a[n];
      workspace_.sum_right[n] += shared_buffer_b[n];
    }
  }
  float* left = block;
  float* right = block + kPlanarStride;
  for (int n = 0; n < size; ++n) {
    left[n] = difference ? left[n] - workspace_.sum_left[n] : workspace_.sum_left[n];
    right[n] = difference ? right[n] - workspace_.sum_right[n] : workspace_.sum_right[n];
  }
}

void MultibandCompressor::process(const BlockContext& context, StageIo& io) {
  process(context, io.block, io.channels, context.block_length, difference_);
  *io.channel_order = 0;
}

}  // namespace orvalis
