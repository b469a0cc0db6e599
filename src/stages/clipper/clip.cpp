#include "stages/clipper/clip.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/setting_bounds.h"
#include "core/block_context.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "core/worker_pool.h"
#include "records/clip_settings.h"

namespace orvalis {

namespace {

constexpr int kClipCurveFloats = ClipChannel::kBlockFloats;
constexpr int kClipShortFrame = 256;
constexpr int kClipShortHop = 128;
// The short-window pre-pass's second channel: its worker and where its frame
// of scratch starts (one frame of the first channel's and a cache line on).
constexpr int kShortWindowSlot = 1;
constexpr int kClipShortScratchOffset = kClipShortFrame + 16;
// How far the pre-pass lets a channel's short-term spectrum and its frames
// rise above the reference's.
constexpr float kClipShortSpectrumRise = 1.125f;
constexpr float kClipShortFrameRise = 1.25f;

}  // namespace

Clip::Clip(float* work_areas[kChannels], void* fft_work_buffers[kChannels], const ClipSettings* settings,
           WorkerPool* pool)
    : settings_(settings),
      pool_(pool),
      composite_clipper_(make_aligned_object<CompositeClipper>()),
      clipper_beside_(make_aligned_object<CompositeClipper>()) {
  // Zero-filled: entries the curve build does not reach read as "no allowance".
  threshold_curve_ = make_aligned_array<float>(kClipCurveFloats);
  for (int c = 0; c < kChannels; ++c) {
    channels_[c].attach_buffers(work_areas[c], fft_work_buffers[c]);
    channels_[c].threshold_curve = threshold_curve_.get();
  }
  composite_clipper_->init_members(fft_work_buffers[0], fft_work_buffers[1], settings, pool);
  // The composite clipper's channel parts come back through run_channel_job().
  composite_clipper_->channel_share_job = kJobCode;
  // The clipper beside it works with channel cores 2 and 3 (idle under the
  // composite clipper, which takes two channels) and their buffer records,
  // on the workers after the composite clipper's.
  clipper_beside_->init_members(fft_work_buffers[2], fft_work_buffers[3], settings, pool);
  clipper_beside_->channel_share_job = kJobCode;
  clipper_beside_->slot_base = 4;
  clipper_beside_->left = &channels_[2];
  clipper_beside_->right = &channels_[3];
  reset_state(BufferState::fresh);
}

void Clip::set_worker_pool(WorkerPool* pool) {
  pool_ = pool;
  composite_clipper_->worker_pool = pool;
  clipper_beside_->worker_pool = pool;
}

void Clip::reset() { reset_state(BufferState::used); }

void Clip::reset_state(BufferState buffers) {
  inputs_ = BlockInputs{};
  channel_energy_ratio[0] = channel_energy_ratio[1] = 1.0f;
  for (int c = 0; c < kChannels; ++c) {
    core_energy_ratio[c] = c < 2 ? 1.0f : 0.0f;
    bass_level_min[c] = c < 2 ? 1.0f : 0.0f;
    bass_level_max[c] = 0.0f;
    meter_reset[c] = c < 2 ? 1 : 0;
  }
  for (ClipChannel& channel : channels_) channel.reset_state(buffers);
  composite_clipper_->reset();
  clipper_beside_->reset();
}

int Clip::gap_mode() const {
  const ClipSettings& s = *settings_;
  if (s.LdGapAlw) {
    if (s.LdGapAHq) return 2;
    if (s.LdGapPre && s.LdGapPHq && inputs_.preemphasised) return 2;
    return 1;
  }
  if (s.LdGapPre && inputs_.preemphasised) return s.LdGapPHq ? 2 : 1;
  return 0;
}

bool Clip::update_geometry(const BlockContext& context) {
  if (context.block_order != order_) {
    order_ = context.block_order;
    for (ClipChannel& channel : channels_) channel.set_order(order_);
    composite_clipper_->set_order(order_);
    clipper_beside_->set_order(order_);
  }
  rate_ = context.rate;
  composite_clipper_->rate = rate_;
  clipper_beside_->rate = rate_;
  for (ClipChannel& channel : channels_) channel.rate = rate_;
  const int n = 1 << order_;
  const CurveBlock& curve = settings_->ClPEQ;
  if (rate_ != curve_rate_ || curve.revision != curve_version_ || n != curve_size_) {
    curve_rate_ = rate_;
    curve_version_ = curve.revision;
    curve_size_ = n;
    rebuild_threshold_curve(rate_, n);
    return true;
  }
  return false;
}

// Each bin takes the curve (points spaced logarithmically from 10 Hz to 24 kHz)
// averaged under a raised-cosine weight across its two neighbours, combined
// with the value at its centre as the curve's mode asks.
void Clip::rebuild_threshold_curve(float rate, int n) {
  const CurveBlock& curve = settings_->ClPEQ;
  const int points = std::clamp(curve.capacity, 2, CurveBlock::kMaxPoints);
  const int bins = std::max(n / 2, 1);
  const float h = static_cast<float>(bins);
  const float log_low = std::log(10.0f);
  const float log_span = std::log(24000.0f) - log_low;
  float* out = threshold_curve_.get();
  for (int m = 0; m < bins; ++m) {
    const float centre = static_cast<float>(m) / h * rate * 0.5f;
    const float lower = static_cast<float>(std::max(m - 1, 0)) / h * rate * 0.5f;
    const float upper = static_cast<float>(m + 1) / h * rate * 0.5f;
    const float width = std::max(centre - lower, upper - centre);
    const float step = 0.09999f * width;
    float weight_sum = 0.0f, value_sum = 0.0f, centre_value = 0.0f;
    int index = 0;
    for (float f = lower; f < upper; f = lower + static_cast<float>(++index) * step) {
      const float g = std::min(std::max(f, 10.0f), 24000.0f);
      float x = (std::log(g) - log_low) / log_span * static_cast<float>(points);
      x = std::min(x, static_cast<float>(points) - 1.01f);
      const int i = static_cast<int>(x);
      const float t = x - static_cast<float>(i);
      const float u = (1.0f - t) * bounded_db(curve.points[i]) + t * bounded_db(curve.points[i + 1]);
      const float q = 0.5f * std::cos((g - centre) / width * std::numbers::pi_v<float>) + 0.5f;
      weight_sum += q;
      value_sum += q * u;
      if (f <= centre) centre_value = u;
    }
    // No weight at all (cannot happen for a positive rate): the centre value.
    const float average = weight_sum > 0.0f ? value_sum / weight_sum : centre_value;
    float entry = average;
    if (curve.mode == -1) entry = std::min(centre_value, average);
    else if (curve.mode == 1) entry = std::max(centre_value, average);
    // The floor follows the controlled distortion's base level, stored
    // unbounded: at the float limit it is thousands of dB, and a threshold of
    // 10^(that / 20) is infinite.
    entry = std::max(entry, bounded_db(curve.scale));
    out[m] = std::max(std::pow(10.0f, entry * 0.05f) - 1.0f, 0.0f);
  }
  // Converted from dB once, in the loop above: the entries past the curve are
  // cleared rather than converted again.
  std::fill(out + bins, out + kClipCurveFloats, 0.0f);
  for (ClipChannel& channel : channels_) channel.curve_changed = 1;
}

void Clip::rebuild_short_window() {
  short_frame_size_ = kClipShortFrame;
  short_hop_ = kClipShortHop;
  float shape[kClipShortFrame];
  build_window_shape(shape, kClipShortFrame, kClipShortHop);
  for (float& v : shape) v = std::sqrt(std::max(v, 0.0f));
  for (ClipChannel& channel : channels_) std::copy_n(shape, kClipShortFrame, channel.short_window.get());
}

void Clip::run_short_window_clip(const BlockContext& context, float* frame_scratch, float* block, float* reference,
                                 bool multicore) {
  update_geometry(context);
  if (order_ < 10) return;
  if (short_frame_size_ != kClipShortFrame || short_hop_ != kClipShortHop) rebuild_short_window();
  if (multicore && pool_ != nullptr) {
    // A frame of scratch each: the second channel's lies past the first's.
    short_window_share_ = {frame_scratch + kClipShortScratchOffset, block + ClipChannel::kBlockFloats,
                           reference + ClipChannel::kBlockFloats};
    pool_->post(kShortWindowSlot, kShortWindowJobCode);
    channels_[0].short_window_clip(frame_scratch, kClipShortSpectrumRise, kClipShortFrameRise, block, reference,
                                   true);
    pool_->wait_done(kShortWindowSlot);
    return;
  }
  // Core 0 serves both channels; it keeps nothing from one to the next.
  for (int c = 0; c < 2; ++c) {
    channels_[0].short_window_clip(frame_scratch, kClipShortSpectrumRise, kClipShortFrameRise,
                                   block + c * ClipChannel::kBlockFloats,
                                   reference + c * ClipChannel::kBlockFloats, true);
  }
}

void Clip::run_short_window_share() {
  const ShortWindowShare& share = short_window_share_;
  if (share.block == nullptr) return;
  channels_[1].short_window_clip(share.scratch, kClipShortSpectrumRise, kClipShortFrameRise, share.block,
                                 share.reference, true);
}

void ShortWindowClip::process(const BlockContext& context, StageIo& io) {
  if (reference_ == nullptr) return;
  clip_->run_short_window_clip(context, io.spectrum_scratch, io.block, reference_, multicore_);
  *io.channel_order = 0;
}

void Clip::configure_channel(ClipChannel& core, const BlockContext& context, bool neutral, int gap) const {
  const ClipSettings& s = *settings_;
  const WindowMasks& masks = *context.window_masks;
  core.rate = rate_;
  core.smooth_window = masks.block_window;
  core.inverse_window = masks.inverse;
  core.neutral = neutral ? 1 : 0;
  core.strictness = neutral ? 0 : static_cast<std::int32_t>(composite_now_ ? s.LdQualCo : s.LdQual);
  core.clip_mode = !neutral && inputs_.remove_dc ? 1 : 0;
  core.reflection = neutral ? 0.0f : s.LdRefl;
  core.take_shortcuts = neutral ? 1 : s.LdOverLq389;
  // Shares of distortion and of time spread: below 0 they turn the clipping
  // targets negative, far enough to overflow.
  core.dirty_mids = neutral ? 0.0f : s.LdDisMi;
  core.dirty_bass = neutral ? 0.0f : s.LdDisBs;
  core.dirty_highs = neutral ? 0.0f : s.LdDisHi411;
  core.protect_tones = neutral ? 0 : s.LdDisPr;
  core.only_loud_highs = neutral ? 0 : s.LdDisHi2518;
  core.bass_protection = neutral ? 0 : s.LdBsEnab;
  core.oversampling_shortcuts = neutral ? 1 : s.LdOverLq404;
  core.window_ratio = masks.crossfade;
  core.overlap_length = context.overlap;
  core.overlap_delay = context.overlap_end;
  // Under the composite clipper with channel cores the bands are clipped to
  // the audio's share of the multiplex (the rest is pilot and RDS).
  const bool scaled = composite_now_ && !neutral && !s.COMPOST;
  const float share = scaled ? 1.0f - inputs_.injection_share : 1.0f;
  core.audio_share = share;
  core.composite = composite_now_ && !neutral ? 1 : 0;
  core.strict_frequency_1 = s.LdBsClF1;
  core.strict_frequency_2 = s.LdBsClF2;
  core.deep_bass_level = s.LdBsClDy * share;
  core.strict_bass_level = s.LdBsClSt311 * share;
  core.mids_sensitivity = s.LdSensMi;
  core.highs_sensitivity = s.LdSensHi;
  core.segment_sensitivity = s.segment_sensitivity;
  core.reduce_asymmetric_bass = s.LdAsymBs;
  core.delay_time = s.LdBsDely;
  core.delay_level = s.LdBsDeMx * share;
  core.delay_speed = s.LdBsDeRs;
  core.delay_sensitivity = s.LdBsDeSt;
  core.bass_strictness = s.LdBsClSt409;
  core.smooth_width = s.LdSmooW;
  core.peak_steepness = s.LdSmooSt;
  core.highs_distortion = s.LdHiDiAl;
  core.highs_strictness = s.LdBsClSt410;
  core.highs_priority = s.LdHiPrio;
  core.bass_shape_strength = neutral ? 0.0f : s.LdBsShSt;
  core.bass_shape_frequency = neutral ? 0.0f : s.LdBsShFr;
  core.time_spread_short = neutral ? 0.0f : std::max(0.0f, s.LdTimeSh);
  core.time_spread_medium = neutral ? 0.0f : std::max(0.0f, s.LdTimeMi);
  core.airy_short = neutral ? 0.0f : s.LdAirSho;
  core.airy_long = neutral ? 0.0f : s.LdAirLon;
  core.airy_sensitivity = neutral ? 0.0f : s.LdAirSen;
  core.gap_mode = neutral ? 0 : gap;
  core.positive_limit = neutral ? 0.98f : inputs_.positive_limit;
  core.negative_limit = neutral ? 0.98f : inputs_.negative_limit;
  core.controlled_distortion = neutral ? 0 : s.LdDisCo;
  core.imd_sensitivity = s.LdDisCS;
  core.imd_threshold = s.LdDisCT;
}

void Clip::process(const BlockContext& context, StageIo& io) {
  const float* clean = inputs_.clean_input != nullptr ? inputs_.clean_input : io.block;
  process(context, io.spectrum_scratch, io.block, clean, io.block, inputs_.oversampled, io.channels, inputs_.neutral);
  *io.channel_order = inputs_.neutral ? 0 : 1;
}

void Clip::process(const BlockContext& context, float* frame_scratch, const float* input, const float* clean_input,
                   float* output, bool oversampled_clipping, int channels, bool neutral) {
  // Everything the workers read is rebuilt here, before any share is posted.
  update_geometry(context);
  channels = std::clamp(channels, 1, kChannels);
  const int n = 1 << order_;
  ScratchPool& pool = *context.scratch_pool;
  input_ = pool.claim_ss("Clip::multicore_input1ch");
  clean_ = pool.claim_ss("Clip::multicore_input_clean1ch");
  output_ = pool.claim_ss("Clip::multicore_output1ch");
  if (input_ == nullptr || clean_ == nullptr || output_ == nullptr) {
    for (float* b : {input_, clean_, output_}) {
      if (b != nullptr) pool.release_ss(b);
    }
    return;  // the pool reported it; the block passes unclipped
  }
  frame_scratch_ = frame_scratch;
  oversampled_ = oversampled_clipping;
  composite_now_ = inputs_.composite && !neutral && channels == 2 && inputs_.mpx_encoder != nullptr;
  const int gap = gap_mode();
  for (int c = 0; c < channels; ++c) {
    configure_channel(channels_[c], context, neutral, gap);
    std::copy_n(input + c * ClipChannel::kBlockFloats, n, input_ + c * ClipChannel::kBlockFloats);
    std::copy_n(clean_input + c * ClipChannel::kBlockFloats, n, clean_ + c * ClipChannel::kBlockFloats);
  }
  // Channels 1..n-1 take workers 1..n-1; the workers left over are dealt out
  // evenly to the channels for their frame limits and band jobs.
  const bool fan_out = inputs_.multicore && pool_ != nullptr;
  active_channels_ = channels;
  frame_slots_per_channel_ = fan_out ? (WorkerPool::kWorkerCount - (channels - 1)) / channels : 0;
  for (int c = 0; c < channels; ++c) {
    channels_[c].set_frame_shares(fan_out ? pool_ : nullptr, channels + c * frame_slots_per_channel_,
                                  1 + frame_slots_per_channel_, kJobCode);
  }
  // Cores 2 and 3, free without the composite clipper, help channels 0 and 1
  // with their gap passes.
  const bool gap_helpers = fan_out && !composite_now_ && gap > 0 && channels <= 2;
  for (int c = 0; c < channels; ++c) {
    ClipChannel* helper = gap_helpers ? &channels_[2 + c] : nullptr;
    if (helper != nullptr) configure_channel(*helper, context, neutral, gap);
    channels_[c].gap_helper = helper;
  }
  // With the composite clipper on all frequencies it does the cores' work too.
  if (!(composite_now_ && settings_->COMPOST)) {
    if (fan_out && channels > 1) {
      pool_->run_shares(channels, kJobCode, [this] { run_channel_job(0); });
    } else {
      for (int c = 0; c < channels; ++c) run_core(c, frame_scratch);
    }
  }
  if (composite_now_) {
    configure_composite_clipper(context, gap);
    // The composite steps keep the workers busy themselves: the channels
    // hand nothing more to them.
    for (int c = 0; c < channels; ++c) channels_[c].set_frame_shares(nullptr, 0, 1, 0);
    composite_clipper_->process(frame_scratch, input_, clean_, output_, oversampled_clipping, inputs_.mpx_encoder);
  }
  for (int c = 0; c < channels; ++c) channels_[c].set_frame_shares(nullptr, 0, 1, 0);
  if (!composite_now_ && inputs_.mask_enabled && channels == 2 && !neutral) {
    run_mask_pass(context, frame_scratch, output_);
  }
  for (int c = 0; c < channels; ++c) {
    std::copy_n(output_ + c * ClipChannel::kBlockFloats, n, output + c * ClipChannel::kBlockFloats);
    const ClipChannel& core = channels_[c];
    core_energy_ratio[c] = core.output_energy_ratio;
    bass_level_min[c] = meter_reset[c] ? core.bass_level : std::min(bass_level_min[c], core.bass_level);
    bass_level_max[c] = meter_reset[c] ? core.bass_level_raised : std::max(bass_level_max[c], core.bass_level_raised);
    meter_reset[c] = 0;
  }
  pool.release_ss(output_);
  pool.release_ss(clean_);
  pool.release_ss(input_);
  channel_energy_ratio[0] = core_energy_ratio[0];
  channel_energy_ratio[1] = core_energy_ratio[1];
}

void Clip::run_channel_job(int index) {
  // A channel's part of a composite step.
  if (composite_clipper_->run_channel_share(index)) return;
  if (index < active_channels_) {
    const int n = 1 << order_;
    run_core(index, frame_scratch_ + static_cast<std::size_t>(index) * (n + 32));
    return;
  }
  // A share of a channel's frame limits or a band job.
  if (frame_slots_per_channel_ < 1) return;
  const int k = index - active_channels_;
  const int channel = k / frame_slots_per_channel_;
  if (channel < active_channels_) channels_[channel].run_frame_share(1 + k % frame_slots_per_channel_);
}

// A core in composite mode stops after the analysis and the bass protection
// (leaving the block in its working buffer 0 and the bands in its arrays); the
// composite clipper goes on from there.
void Clip::run_core(int index, float* frame_scratch) {
  const std::size_t offset = static_cast<std::size_t>(index) * ClipChannel::kBlockFloats;
  channels_[index].process_block(frame_scratch, input_ + offset, clean_ + offset, output_ + offset, oversampled_);
}

void Clip::configure_composite_clipper(const BlockContext& context, int gap) {
  const ClipSettings& s = *settings_;
  const WindowMasks& masks = *context.window_masks;
  CompositeClipper& stage = *composite_clipper_;
  stage.multicore = inputs_.multicore ? 1 : 0;
  stage.left = &channels_[0];
  stage.right = &channels_[1];
  // The clipper beside takes workers 4 to 7; its cores, which run the
  // iterations of the band-split passes, take the channels' settings.
  const bool beside = inputs_.multicore && pool_ != nullptr;
  stage.beside = beside ? clipper_beside_.get() : nullptr;
  if (beside && gap > 0) {
    for (int c = 2; c < 4; ++c) configure_channel(channels_[c], context, false, gap);
  }
  stage.limit_table = masks.block_window;
  stage.table_c = masks.inverse;
  // The main loop goes on from the cores' bass protection (or does its work
  // itself when no core runs).
  stage.main_loop_enabled = s.LdBsEnab;
  stage.outer_passes = gap;
  stage.loop_option = inputs_.remove_dc ? 1 : 0;
  stage.edge_low = s.LdBsClF1;
  stage.edge_high = s.LdBsClF2;
  stage.loop_count = s.LdBsClSt409;
  stage.high_band_iterations = s.LdBsClSt410;
  stage.run_analyses = s.COMPOST;
  stage.loop_mode = s.COMPOST ? 0 : 1;
  stage.loop_gain = s.COMPOST ? 1.0f : 1.0f - inputs_.injection_share;
}

}  // namespace orvalis
