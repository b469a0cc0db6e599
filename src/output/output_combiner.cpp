#include "output/output_combiner.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/assertion_log.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "fm/mpx_encoder.h"

namespace orvalis {

namespace {

constexpr int kOversampling = 4;
// Full scale of the start correction (the envelopes hold 32767).
constexpr float kCorrectionScale = 32768.0f;
// Offset of the per-position peaks inside the peak scratch buffer, behind U.
constexpr int kPositionPeaksOffset = OutputCombiner::kMaxBlockLength;
// The multiplex detector: the block at four and at sixteen times the rate.
constexpr int kCompositeFactor = 16;
constexpr std::size_t kComposite4Floats = 4 * OutputCombiner::kMaxBlockLength + 8;
constexpr std::size_t kComposite16Floats = kCompositeFactor * OutputCombiner::kMaxBlockLength + 8;

int quality_step(float quality) {
  if (quality >= 0.65f) return 0;
  if (quality >= 0.4f) return 1;
  if (quality >= 0.275f) return 2;
  return 3;
}

}  // namespace

OutputCombiner::OutputCombiner() {
  gains_ = make_aligned_array<float>(static_cast<std::size_t>(kMaxChannels) * kGainStride);
  store_ = make_aligned_array<float>(static_cast<std::size_t>(kMaxChannels) * kStoreStride);
  oversampled_ = make_aligned_array<float>(static_cast<std::size_t>(kOversampling) * kMaxBlockLength + 2);
  composite_ = make_aligned_array<float>(2 * kComposite4Floats + 2 * kComposite16Floats);
  std::fill(gains_.get(), gains_.get() + static_cast<std::size_t>(kMaxChannels) * kGainStride, 1.0f);
  for (int c = 0; c < kMaxChannels; ++c) {
    channel_envelopes_[c] = make_aligned_object<PeakEnvelope>();
    oversampled_envelopes_[c] = make_aligned_object<PeakEnvelope>();
  }
  OutputCombiner::reset();
}

void OutputCombiner::reset() {
  BlockStage::reset();
  gains_valid_ = false;
  inputs_.composite_reserve = 0.0f;
  inputs_.positive_ceiling = 1.0f;
  inputs_.negative_ceiling = 1.0f;
  peak_maximum = 0.0f;
  gain_minimum = 1.0f;
}

void OutputCombiner::set_envelope_sizes(const BlockContext& context, int channels) {
  const int block_order = context.block_order;
  const int s = std::max(0, 11 - block_order);
  const int q = quality_step(context.quality);
  const float positive_scale = 1.0f / std::max(inputs_.positive_ceiling, 1.0f);
  const float negative_scale = 1.0f / std::max(inputs_.negative_ceiling, 1.0f);

  // Plain detector.
  const int base_block = block_order >= 12 ? 256 : (block_order == 11 ? 128 : 64);
  const int cap_window = inputs_.limiting_mode ? 512 : 1024;
  const int cap_block = inputs_.limiting_mode ? 128 : 256;
  const int plain_window = std::min(1024 >> (s + q), cap_window);
  const int plain_block = std::min(base_block >> (s + q), cap_block);

  // Oversampled detector; the multiplex detector keeps twice the length.
  const bool multiplex = inputs_.composite && inputs_.mpx;
  int window = inputs_.oversample ? (multiplex ? 2048 : 1024) : 512;
  int block = inputs_.oversample ? (multiplex ? 512 : 256) : 128;
  int shift = 12 - block_order + q;
  if (inputs_.limiting_mode) {
    window /= 16;
    block /= 16;
    shift = 9 - block_order + q;
  }
  if (shift > 0) {
    window >>= shift;
    block >>= shift;
  }

  for (int c = 0; c < channels; ++c) {
    for (PeakEnvelope* e : {channel_envelopes_[c].get(), oversampled_envelopes_[c].get()}) {
      e->positive_scale = positive_scale;
      e->negative_scale = negative_scale;
    }
    channel_envelopes_[c]->window = plain_window;
    channel_envelopes_[c]->block_length = plain_block;
    oversampled_envelopes_[c]->window = window;
    oversampled_envelopes_[c]->block_length = block;
  }
}

void OutputCombiner::crossfade_block(int channel, float* out, int m, const float* in, int n, int o,
                                     const float* overlap_gain, const float* crossfade) {
  for (PeakEnvelope* e : {channel_envelopes_[channel].get(), oversampled_envelopes_[channel].get()}) {
    e->difference_output = false;
    e->configure();
  }
  const float k = inputs_.crossfade_scale;
  float* store = store_.get() + static_cast<std::size_t>(channel) * kStoreStride;
  // The m samples just before this block, from the previous block's store, faded in.
  for (int i = 0; i < m; ++i) {
    const auto fade = static_cast<float>(std::sin((i + 1) * std::numbers::pi / (2.0 * m)));
    out[n - m + i] = k * fade * store[n - m - o + i];
  }
  for (int i = 0; i < o; ++i) {
    out[i] = k * (store[n - o + i] * crossfade[n - o + i] + in[i] * crossfade[i]) * overlap_gain[i];
  }
  for (int i = o; i < n - o; ++i) out[i] = k * in[i];
  std::copy(in + n - o - m, in + n - o, store + n - o - m);
  for (int i = 0; i < o - m; ++i) {
    store[n - o + i] = in[n - o + i];
    out[n - o + i] = k * in[n - o + i];
  }
  std::copy(in + n - m, in + n, store + n - m);
}

void OutputCombiner::process(const BlockContext& context, StageIo& io) {
  gains_valid_ = process(context, io.block, io.channels, inputs_.spectrum, inputs_.spectrum_fft_work,
                         io.channel_order);
}

bool OutputCombiner::process(const BlockContext& context, const float* block, int channels, float* spectrum,
                             void* spectrum_fft_work, std::uint8_t* channel_order) {
  if (context.block_order != order) set_order(context.block_order);
  rate = context.rate;
  channels = std::clamp(channels, 1, kMaxChannels);
  set_envelope_sizes(context, channels);

  const int n = size;
  const int o = std::clamp(context.overlap, 0, n / 2);
  const int m = n / 32;
  const WindowMasks& masks = *context.window_masks;
  ScratchPool& pool = *context.scratch_pool;
  if (inputs_.composite && inputs_.mpx) return process_composite(context, block, channels, spectrum_fft_work, channel_order);

  if (inputs_.multicore && workers_ != nullptr && channels > 1) {
    const bool complete = process_side_by_side(context, block, channels, spectrum, spectrum_fft_work);
    *channel_order ^= 1;
    return complete;
  }

  bool complete = true;
  auto one_channel = [&](int c) {
    if (!complete) return;
    float* joined = pool.claim_ss("combiner_joined");
    if (joined == nullptr) {
      complete = false;
      return;
    }
    crossfade_block(c, joined, m, block + static_cast<std::size_t>(c) * kPlanarStride, n, o, masks.unity_half,
                    masks.crossfade_2);
    float* peaks = nullptr;
    if (inputs_.oversample) {
      peaks = pool.claim_ss("combiner_peaks");
      if (peaks == nullptr) {
        pool.release_ss(joined);
        complete = false;
        return;
      }
    }
    limit_channel(context, c, joined, peaks, spectrum, spectrum_fft_work, oversampled_.get(), peak_maximum,
                  gain_minimum);
    if (peaks) pool.release_ss(peaks);
    pool.release_ss(joined);
  };
  if (*channel_order == 0) {
    for (int c = 0; c < channels; ++c) one_channel(c);
  } else {
    for (int c = channels - 1; c >= 0; --c) one_channel(c);
  }
  *channel_order ^= 1;
  return complete;
}

// Two shares: share 0 (the calling thread) takes the even channels on the
// buffers lent for the block, share 1 the odd ones on buffers of its own. Each
// channel is joined and limited as on one thread; the meters of both shares
// start from the same values and meet in a maximum and a minimum, which no
// order changes.
bool OutputCombiner::process_side_by_side(const BlockContext& context, const float* block, int channels,
                                          float* spectrum, void* spectrum_fft_work) {
  constexpr int kShares = 2;
  // Inside one scratch buffer: the joined block, then the peaks (which start
  // with n values and keep the per-position peaks kPositionPeaksOffset on).
  constexpr std::size_t kPeaksOffset = 2 * static_cast<std::size_t>(kMaxBlockLength);
  // Inside another: the spectrum (up to 4N + 2 floats), then the oversampled block.
  constexpr std::size_t kOversampledOffset = static_cast<std::size_t>(kOversampling) * kMaxBlockLength + 64;
  static_assert(kPeaksOffset + kPositionPeaksOffset + kMaxBlockLength <= ScratchPool::kBufferFloats);
  static_assert(kOversampledOffset + static_cast<std::size_t>(kOversampling) * kMaxBlockLength + 2 <=
                ScratchPool::kBufferFloats);
  ScratchPool& pool = *context.scratch_pool;
  float* claimed[4] = {};
  const char* const names[4] = {"combiner_joined", "combiner_joined 2", "combiner_spectrum 2", "combiner_fft_work 2"};
  const int wanted = inputs_.oversample ? 4 : 2;
  bool complete = true;
  for (int i = 0; i < wanted && complete; ++i) {
    claimed[i] = pool.claim_ss(names[i]);
    complete = claimed[i] != nullptr;
  }
  if (complete) {
    for (int share = 0; share < kShares; ++share) {
      ChannelWork& work = channel_work_[share];
      work.joined = claimed[share];
      work.peaks = inputs_.oversample ? claimed[share] + kPeaksOffset : nullptr;
      work.peak_max = peak_maximum;
      work.gain_min = gain_minimum;
    }
    channel_work_[0].spectrum = spectrum;
    channel_work_[0].fft_work = spectrum_fft_work;
    channel_work_[0].oversampled = oversampled_.get();
    channel_work_[1].spectrum = claimed[2];
    channel_work_[1].fft_work = claimed[3];
    channel_work_[1].oversampled = claimed[2] != nullptr ? claimed[2] + kOversampledOffset : nullptr;
    context_ = &context;
    block_ = block;
    channels_ = channels;
    workers_->run_shares(kShares, kJobCode, [this] { run_channel_job(0); });
    for (const ChannelWork& work : channel_work_) {
      peak_maximum = std::max(peak_maximum, work.peak_max);
      gain_minimum = std::min(gain_minimum, work.gain_min);
    }
  }
  for (int i = wanted - 1; i >= 0; --i) {
    if (claimed[i] != nullptr) pool.release_ss(claimed[i]);
  }
  return complete;
}

void OutputCombiner::run_channel_job(int share) {
  if (share < 0 || share >= 2 || context_ == nullptr) return;
  const BlockContext& context = *context_;
  const int n = size;
  const int o = std::clamp(context.overlap, 0, n / 2);
  const WindowMasks& masks = *context.window_masks;
  ChannelWork& work = channel_work_[share];
  for (int c = share; c < channels_; c += 2) {
    crossfade_block(c, work.joined, n / 32, block_ + static_cast<std::size_t>(c) * kPlanarStride, n, o,
                    masks.unity_half, masks.crossfade_2);
    limit_channel(context, c, work.joined, work.peaks, work.spectrum, work.fft_work, work.oversampled,
                  work.peak_max, work.gain_min);
  }
}

bool OutputCombiner::process_composite(const BlockContext& context, const float* block, int channels,
                                       void* spectrum_fft_work, std::uint8_t* channel_order) {
  const int n = size;
  const int o = std::clamp(context.overlap, 0, n / 2);
  const int m = n / 32;
  const WindowMasks& masks = *context.window_masks;
  ScratchPool& pool = *context.scratch_pool;
  float* joined = pool.claim_ss("combined_outgoing");
  if (joined == nullptr) return false;
  auto join = [&](int c) {
    crossfade_block(c, joined + static_cast<std::size_t>(c) * kPlanarStride, m,
                    block + static_cast<std::size_t>(c) * kPlanarStride, n, o, masks.unity_half, masks.crossfade_2);
  };
  if (*channel_order == 0) {
    for (int c = 0; c < channels; ++c) join(c);
  } else {
    for (int c = channels - 1; c >= 0; --c) join(c);
  }
  *channel_order ^= 1;
  float* peaks = pool.claim_ss("peak_levels");
  if (peaks == nullptr) {
    pool.release_ss(joined);
    return false;
  }

  // Left and right at four times the rate, composed into the multiplex, which
  // is raised once more to sixteen times (then at 1/16 scale).
  float* left4 = composite_.get();
  float* right4 = left4 + kComposite4Floats;
  float* composite16 = right4 + kComposite4Floats;
  float* spectrum = composite16 + kComposite16Floats;
  for (int side = 0; side < 2; ++side) {
    const float* x = joined + static_cast<std::size_t>(std::min(side, channels - 1)) * kPlanarStride;
    fft_forward(x, spectrum, plan_for_order(order), spectrum_fft_work);
    std::fill(spectrum + 2 * (n / 2 - 1), spectrum + 2 * (2 * n) + 2, 0.0f);
    fft_inverse(spectrum, side == 0 ? left4 : right4, plan_for_order(order + 2), spectrum_fft_work);
  }
  inputs_.mpx->compose_output(left4, right4, n, o, kOversampling, true, false);
  fft_forward(left4, spectrum, plan_for_order(order + 2), spectrum_fft_work);
  std::fill(spectrum + 2 * (2 * n - 1), spectrum + 2 * (8 * n) + 2, 0.0f);
  fft_inverse(spectrum, composite16, plan_for_order(order + 4), spectrum_fft_work);

  limit_channel(context, 0, joined, peaks, spectrum, spectrum_fft_work, oversampled_.get(), peak_maximum, gain_minimum,
                composite16);

  // What pilot and RDS take is not the programme's: the reduction is widened by
  // the reserve, and both channels ride the same gain.
  float* gain0 = gains_.get();
  const float a = 1.0f / (1.0f - inputs_.composite_reserve);
  for (int k = 0; k < n; ++k) gain0[k] = 1.0f - (1.0f - gain0[k]) * a;
  correct_start(gain0, peaks, oversampled_envelopes_[0]->block_length);
  for (int c = 1; c < std::min(channels, 2); ++c) std::copy(gain0, gain0 + n, gain0 + static_cast<std::size_t>(c) * kGainStride);

  pool.release_ss(peaks);
  pool.release_ss(joined);
  return true;
}

void OutputCombiner::limit_channel(const BlockContext& context, int c, float* e, float* peaks, float* spectrum,
                                   void* spectrum_fft_work, float* oversampled_block, float& peak_maximum_out,
                                   float& gain_minimum_out, const float* composite16) {
  const int n = size;
  const int mask = n - 1;
  const int o = std::clamp(context.overlap, 0, n / 2);
  const int m = n / 32;
  const float* w = context.window_masks->upper_inverse_pairs;  // read at 2j
  float* gain = gains_.get() + static_cast<std::size_t>(c) * kGainStride;
  const bool oversampled = inputs_.oversample || composite16 != nullptr;
  PeakEnvelope& env = oversampled ? *oversampled_envelopes_[c] : *channel_envelopes_[c];
  const int lookahead = env.delay_length;

  float* position_peak = nullptr;  // p(j), oversampled only
  if (composite16) {
    position_peak = peaks + kPositionPeaksOffset;
    const float ps = env.positive_scale;
    const float ns = env.negative_scale;
    for (int j = 0; j < n; ++j) {
      const float* v = composite16 + static_cast<std::size_t>(kCompositeFactor) * j;
      float hi = 0.0f;
      float lo = 0.0f;
      for (int i = 0; i < kCompositeFactor; ++i) {
        hi = std::max(hi, v[i]);
        lo = std::min(lo, v[i]);
      }
      position_peak[j] = std::max(hi * ps, -lo * ns) * w[2 * j] * static_cast<float>(kCompositeFactor) * 0.5f;
    }
  } else if (oversampled) {
    // 4-times interpolation: zero-padded spectrum, inverse at 4N (1/4 scale).
    // The whole band is kept, with the Nyquist bin halved (it stands for a pair of
    // bins at the higher rate), so that the interpolation passes through every
    // sample: without the top bins the samples themselves could exceed what the
    // detector sees and leave the limiter above full scale.
    position_peak = peaks + kPositionPeaksOffset;
    fft_forward(e, spectrum, plan_for_order(order), spectrum_fft_work);
    spectrum[2 * (n / 2)] *= 0.5f;
    spectrum[2 * (n / 2) + 1] = 0.0f;
    std::fill(spectrum + 2 * (n / 2 + 1), spectrum + 2 * (2 * n) + 2, 0.0f);
    float* up = oversampled_block;
    fft_inverse(spectrum, up, plan_for_order(order + 2), spectrum_fft_work);
    const float ps = env.positive_scale;
    const float ns = env.negative_scale;
    for (int j = 0; j < n; ++j) {
      const float* v = up + static_cast<std::size_t>(kOversampling) * j;
      const float hi = std::max(std::max(v[0], v[1]), std::max(v[2], v[3]));
      const float lo = std::min(std::min(v[0], v[1]), std::min(v[2], v[3]));
      position_peak[j] = std::max(hi * ps, -lo * ns) * static_cast<float>(kOversampling) * w[2 * j];
    }
  }
  auto detector = [&](int j) {
    j &= mask;
    // Each position also takes the peak of the one before it (the interpolated
    // values between them belong to both). Position 0 has no predecessor in the
    // block: the last positions hold the faded history, whose weights are meant for
    // the block's own windowed tail and would overstate it up to tenfold.
    if (oversampled) return j == 0 ? position_peak[0] : std::max(position_peak[j - 1], position_peak[j]);
    return e[j] * w[2 * j];
  };

  if (oversampled) {
    env.saved_level = env.level;
    env.saved_step = env.step;
  }
  env.restore_state();
  float g = 1.0f;
  for (int j = 0; j < lookahead; ++j) {
    if (oversampled) {
      peaks[j] = detector(j);
      env.process(peaks[j], &g);
    } else {
      env.process(e[j], &g);
    }
  }
  env.level = env.saved_level;
  env.step = env.saved_step;

  int end1 = n - o - lookahead;
  if (end1 < 0) {
    if (!composite16) report_assertion(false, oversampled ? "endpos1 must be >= 0 (#1)" : "endpos1 must be >= 0 (#2)");
    end1 = 0;
  }
  float peak_max = peak_maximum_out;
  float gain_min = gain_minimum_out;
  auto feed = [&](int k, bool own_peak) {
    const float x = detector(k + lookahead);
    env.process(x, &g);
    gain[k] = g;
    float metered = x;
    if (oversampled && own_peak) metered = position_peak[(k + lookahead) & mask];
    if (oversampled && k + lookahead < n) peaks[k + lookahead] = metered;
    peak_max = std::max(peak_max, metered);
    gain_min = std::min(gain_min, g);
  };
  for (int k = 0; k < end1; ++k) feed(k, false);
  env.save_state();
  for (int k = end1; k < n - o; ++k) feed(k, true);
  const float last_phase_b = n - o > 0 ? gain[n - o - 1] : 1.0f;
  if (!oversampled) {
    env.saved_level = env.level;
    env.saved_step = env.step;
    const int fill_from = std::max(n - lookahead - m, n - o);
    for (int k = n - o; k < fill_from; ++k) feed(k, false);
    // Positions the envelope could not look ahead of keep the last gain; never
    // those phase B already limited.
    const float last = fill_from > n - o ? gain[fill_from - 1] : last_phase_b;
    std::fill(gain + fill_from, gain + n, last);
  } else {
    std::fill(gain + (n - o), gain + n, last_phase_b);
  }
  peak_maximum_out = peak_max;
  gain_minimum_out = gain_min;

  if (!composite16) correct_start(gain, oversampled ? peaks : e, env.block_length);
}

// The first samples of a block were limited with the envelope of the previous
// one; whatever still exceeds the ceiling there is taken down by a ramp that
// starts at the worst excess and fades out over the next 2B samples.
void OutputCombiner::correct_start(float* gain, const float* signal, int block_length) const {
  const int span = 2 * block_length;
  const float positive_bound = kCorrectionScale * inputs_.positive_ceiling;
  const float negative_bound = kCorrectionScale * inputs_.negative_ceiling;
  float worst = 0.0f;
  float slope = 0.0f;
  for (int i = 0; i < span && i < size; ++i) {
    const float y = signal[i] * gain[i];
    float d = 0.0f;
    if (y > positive_bound) {
      d = y - positive_bound;
    } else if (y < -negative_bound) {
      d = -y - negative_bound;
    }
    worst = std::max(worst, d);
    slope = std::max(slope, d / static_cast<float>(i + 1));
  }
  if (worst <= 0.0f) return;
  slope /= kCorrectionScale;
  const float g0 = kCorrectionScale / (kCorrectionScale + worst);
  for (int i = 0; i < span && i < size; ++i) gain[i] *= std::max(g0, 1.0f - static_cast<float>(i + 1) * slope);
  for (int i = span; i < 2 * span && i < size; ++i) {
    gain[i] *= std::min(1.0f, g0 + static_cast<float>(i - span + 1) * slope);
  }
}

}  // namespace orvalis
