#include "output/output_path.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/window_masks.h"
#include "fm/mpx_encoder.h"
#include "output/test_signal_stage.h"
#include "records/tone_settings.h"

namespace orvalis {

namespace {

constexpr int kInitialOrder = 12;
constexpr std::int32_t kInitialOverlap = 1024;
constexpr float kMinimumRidingGain = 0.0001f;
// Riding gain recovery: 11.025 per second of signal, i.e. 1.0 in about 91 ms.
constexpr float kRecoveryPerSecond = 11.025f;
constexpr float kMinimumRecoveryRate = 8000.0f;
// Half-width of the taper around the tail junction before rate raising.
constexpr int kJunctionTaper = 16;

int log2_factor(int factor) { return factor >= 4 ? 2 : (factor >= 2 ? 1 : 0); }

}  // namespace

OutputPath::OutputPath(const ToneSettings* tone_settings_record) : tone_settings(tone_settings_record) {
  const std::size_t block_floats = static_cast<std::size_t>(kMaxChannels) * kBlockStride;
  const std::size_t output_floats = static_cast<std::size_t>(kMaxChannels) * kOutputStride;
  storage_ = make_aligned_array<float>(2 * block_floats + 3 * output_floats);
  float* base = storage_.get();
  prev_block = base;
  cur_block = prev_block + block_floats;
  out_block = cur_block + block_floats;
  oversampled_block = out_block + output_floats;
  spectral_block = oversampled_block + output_floats;
  if (tone_settings) test_signals_ = make_aligned_object<TestSignalStage>(tone_settings);
  channel_count = 2;
  OutputPath::reset();
  set_order(kInitialOrder);
  last_overlap = kInitialOverlap;
}

OutputPath::~OutputPath() = default;

void OutputPath::reset() {
  BlockStage::reset();
  std::fill(gain_state, gain_state + kMaxChannels, 0.0f);
  composite_factor = 1;
  block_counter = 0;
  primed = 0;
  tone_attenuation = -1.0f;
}

const float* OutputPath::result_channel(int channel) const {
  const float* base = composite_factor > 1 ? oversampled_block : out_block;
  return base + static_cast<std::size_t>(channel) * kOutputStride;
}

float OutputPath::riding_margin(int block_order, bool ssb_on, bool hilbert_ssb) {
  float s = 0.9992f;
  if (block_order >= 12) {
    s = 0.9999f;
  } else if (block_order == 11) {
    s = 0.9998f;
  } else if (block_order == 10) {
    s = 0.9996f;
  }
  if (ssb_on) {
    s = s * s * s;
    if (hilbert_ssb) s *= 0.99f;
  }
  return s;
}

void OutputPath::process(const BlockContext& context, StageIo& io) {
  process(context, io.block, inputs_.gain_envelope, inputs_.spectrum_work, inputs_.composite,
          inputs_.composite_clipper, inputs_.mpx, inputs_.composite_level, inputs_.extra_mode);
}

void OutputPath::process(const BlockContext& context, const float* input, const float* gain_envelope,
                         float* spectrum_work, bool composite, bool composite_clipper, MpxEncoder* mpx,
                         float composite_level, std::uint8_t extra_mode) {
  if (context.block_order != order) set_order(context.block_order);
  const int n = size;
  const int v = std::clamp(context.overlap, 0, n / 2);
  const int e = (v / 2) & ~3;
  last_overlap = v;

  const WindowMasks& masks = *context.window_masks;
  // The overlap window takes the framer's F to the cross-fade shape W; the output
  // window (paired, read at 2k) takes F back to about 1 for the tail continuation.
  const float* w = masks.crossfade_2;
  const float* u = masks.soft_inverse_pairs;

  const int channels = std::clamp(channel_count, 1, kMaxChannels);
  take_block(input, w, n, v);

  // Step of the riding gain's recovery per sample, at any rate.
  const float gain_step = kRecoveryPerSecond / std::max(context.rate, kMinimumRecoveryRate);
  // With the composite clipper shaping the multiplex the gains keep a margin that
  // also depends on the encoder's single-sideband form.
  const bool ssb = mpx && mpx->ssb_on;
  const bool hilbert = mpx && mpx->ssb_type == 4;
  const float margin =
      (composite && composite_clipper) ? riding_margin(context.block_order, ssb, hilbert) : 1.0f;
  const float* envelope = gain_riding ? gain_envelope : nullptr;
  for (int c = 0; c < channels; ++c) {
    build_output(c, w, u, envelope ? envelope + static_cast<std::size_t>(c) * kPlanarStride : nullptr, n, v, e,
                 gain_step, margin);
  }

  if (composite_factor > 1) raise_rate(spectrum_work, n, v, e);

  // The test tone replaces the programme at the output rate, before the
  // multiplex is built from it (a tone at full scale modulates fully).
  const int factor = composite_factor > 1 ? std::min(composite_factor, kMaxCompositeFactor) : 1;
  float* base = factor > 1 ? oversampled_block : out_block;
  bool tone_ran = false;
  if (tone_settings) {
    const bool selected = extra_mode != 0 && tone_settings->tone_mode != 0;
    tone_ran = tone.apply(*tone_settings, selected, tone_attenuation, base, kOutputStride, channels, factor * n,
                          factor * (n - v), context.rate * static_cast<float>(factor));
  }

  // The multiplex: the audio at a quarter of the 16-bit range per channel (times
  // its share of the modulation), then the encoder's carriers and subcarriers.
  if (composite && mpx) {
    const int length = factor * n;
    const float scale = 0.25f * composite_level;
    for (int c = 0; c < channels; ++c) {
      float* x = base + static_cast<std::size_t>(c) * kOutputStride;
      for (int k = 0; k < length; ++k) x[k] *= scale;
    }
    float* left = base;
    float* right = channels >= 2 ? base + kOutputStride : base;
    // A tone is composed without the sideband filtering; the crossfade is never
    // halved.
    mpx->compose_output(left, right, n, v, factor, tone_ran, false);
  }

  if (test_signals_) run_test_signals(context.rate, spectrum_work, extra_mode, n, v);

  ++block_counter;
  primed = 1;
}

void OutputPath::run_test_signals(float rate_hz, float* spectrum_work, std::uint8_t extra_mode, int n, int v) {
  const int factor = composite_factor > 1 ? std::min(composite_factor, kMaxCompositeFactor) : 1;
  const int channels = std::clamp(channel_count, 1, kMaxChannels);
  test_signals_->fft_work = fft_work;  // the stage transforms on the path's work buffer
  const bool wrote = test_signals_->run(result_channel(0), spectral_block, kOutputStride, channels,
                                        order + log2_factor(factor), factor * (n - v),
                                        rate_hz * static_cast<float>(factor), extra_mode, spectrum_work, factor * v);
  if (!wrote && spectral_written_) {
    // Back to zero after the last copy, and the next copy starts afresh.
    for (int c = 0; c < kMaxChannels; ++c) {
      float* copy = spectral_block + static_cast<std::size_t>(c) * kOutputStride;
      std::fill(copy, copy + kOutputStride, 0.0f);
    }
    test_signals_->forget_previous();
  }
  spectral_written_ = wrote;
}

void OutputPath::take_block(const float* input, const float* w, int n, int v) {
  const int channels = std::clamp(channel_count, 1, kMaxChannels);
  for (int c = 0; c < channels; ++c) {
    const float* __restrict in = input + static_cast<std::size_t>(c) * kPlanarStride;
    float* __restrict cur = cur_block + static_cast<std::size_t>(c) * kBlockStride;
    float* __restrict prev = prev_block + static_cast<std::size_t>(c) * kBlockStride;
    for (int k = 0; k < v; ++k) cur[k] = in[k] * w[k];
    for (int k = v; k < n; ++k) {
      prev[k] = cur[k];
      cur[k] = in[k];
    }
  }
}

void OutputPath::build_output(int channel, const float* w, const float* u, const float* envelope, int n, int v,
                              int e, float gain_step, float margin) {
  const float* cur = cur_block + static_cast<std::size_t>(channel) * kBlockStride;
  const float* prev = prev_block + static_cast<std::size_t>(channel) * kBlockStride;
  float* out = out_block + static_cast<std::size_t>(channel) * kOutputStride;
  const auto factor = static_cast<float>(composite_factor);

  // The E positions behind the junction take the E samples that precede this
  // block's position 0, which the previous block left at N - V - E .. N - V - 1.
  if (v > 0) {
    for (int i = 0; i < e; ++i) out[n - e + i] = out[n - v - e + i];
  }

  if (!envelope) {
    // No riding gain: the same products with a gain of 1, as straight loops.
    const float* __restrict cur_in = cur;
    const float* __restrict prev_in = prev;
    const float* __restrict window = w;
    const float* __restrict pairs = u;
    float* __restrict result = out;
    int k = 0;
    for (; k < v; ++k) result[k] = (prev_in[n - v + k] * window[n - v + k] + cur_in[k]) * factor;
    for (; k < n - v; ++k) result[k] = cur_in[k] * factor;
    for (; k < n - e; ++k) result[k] = cur_in[k] * pairs[2 * k] * factor;
    return;
  }

  float state = std::max(gain_state[channel], kMinimumRidingGain);
  float kept = state;
  // G(k): follows the combiner's gain down at once, recovers at most gain_step
  // per sample. The positions from N - V on are computed again as the next block's
  // overlap, so the state carried on is the one after position N - V - 1.
  auto riding_gain = [&](int k) {
    state = std::min(margin * envelope[k], state + gain_step);
    if (k == n - v - 1) kept = state;
    return state;
  };

  int k = 0;
  for (; k < v; ++k) {
    const float joined = prev[n - v + k] * w[n - v + k] + cur[k];
    out[k] = joined * riding_gain(k) * factor;
  }
  for (; k < n - v; ++k) out[k] = cur[k] * riding_gain(k) * factor;
  for (; k < n - e; ++k) out[k] = cur[k] * u[2 * k] * riding_gain(k) * factor;

  gain_state[channel] = kept;
}

void OutputPath::raise_rate(float* spectrum_work, int n, int v, int e) {
  const int factor = std::min(composite_factor, kMaxCompositeFactor);
  const int raised_order = order + log2_factor(factor);
  const FftPlan* forward = plan_for_order(order);
  const FftPlan* inverse = plan_for_order(raised_order);
  const int channels = std::clamp(channel_count, 1, kMaxChannels);
  const int junction = n - e;
  // Only the tail (positions N - V .. N - 1) is tapered: the positions before it
  // are output, and with a short overlap a full taper would reach into them.
  const int tail_start = n - v;

  for (int c = 0; c < channels; ++c) {
    float* out = out_block + static_cast<std::size_t>(c) * kOutputStride;
    if (v > 0) {
      for (int i = 0; i < kJunctionTaper; ++i) {
        const auto g = static_cast<float>(0.5 + 0.5 * std::sin((i / static_cast<double>(kJunctionTaper) - 0.5) * std::numbers::pi));
        if (junction - i >= tail_start) out[junction - i] *= g;
        if (junction + i < n) out[junction + i] *= g;
      }
    }
    // Zero-padding the spectrum raises the rate by the factor; the inverse's
    // 1/(factor * N) is made up by the factor already applied to out_block. Bin
    // N/2 - 1 and above are cleared so that nothing near the internal Nyquist
    // frequency is mirrored into the new band.
    fft_forward(out, spectrum_work, forward, fft_work);
    std::fill(spectrum_work + 2 * (n / 2 - 1), spectrum_work + factor * n + 2, 0.0f);
    fft_inverse(spectrum_work, oversampled_block + static_cast<std::size_t>(c) * kOutputStride, inverse, fft_work);
  }
}

}  // namespace orvalis
