#include "engine/processing_chain.h"

#include <algorithm>

#include "core/block_context.h"
#include "core/block_stage.h"
#include "records/engine_settings.h"
#include "core/fft_plan_table.h"
#include "core/random.h"
#include "engine/reconfiguration.h"
#include "core/scratch_pool.h"
#include "core/setting_bounds.h"
#include "dynamics/band_processor.h"

namespace orvalis {

namespace {

constexpr int kLastGroup = kChainGroups - 1;

// Channel c of a planar buffer.
float* channel_of(float* planar, int c) { return planar + static_cast<std::size_t>(c) * kPlanarStride; }

// Channels in the order the channel-order byte gives (0 ascending, 1 descending);
// the byte is inverted afterwards, so the next per-channel pass starts with the
// channel this one touched last.
template <typename F>
void for_each_channel(int channels, std::uint8_t* channel_order, F&& f) {
  if (*channel_order == 0) {
    for (int c = 0; c < channels; ++c) f(c);
  } else {
    for (int c = channels - 1; c >= 0; --c) f(c);
  }
  *channel_order ^= 1;
}

}  // namespace

ProcessingChain::ProcessingChain(EngineSettings& settings) : settings_(settings) {
  allocate_work_areas();
  // The workers start before any stage exists; they wait on their start events
  // until a stage posts a job.
  pools_[0].start(this);

  // Each stage works on the buffers of its group.
  struct Buffers {
    float* channel_areas[kChannelWorkAreas];
    void* channel_fft[kChannelWorkAreas];
    float* main_area;
    float* main_fft;
    float* shared_a;
    float* shared_b;
  };
  const auto buffers = [this](ChainStep step) {
    GroupBuffers& group = buffers_of(step);
    Buffers b{};
    for (int c = 0; c < kChannelWorkAreas; ++c) {
      b.channel_areas[c] = group.channel_work_areas[c].get();
      b.channel_fft[c] = group.channel_fft_work[c].get();
    }
    b.main_area = group.main_work_area.get();
    b.main_fft = group.main_fft_work.get();
    b.shared_a = group.shared_buffer_a.get();
    b.shared_b = group.shared_buffer_b.get();
    return b;
  };
  using Step = ChainStep;

  Buffers b = buffers(Step::declipper);
  declipper_ = make_aligned_object<Declipper>(b.channel_areas, b.channel_fft, &settings_.declipper,
                                              pool_of(Step::declipper));
  declipper_wrapper_ = make_aligned_object<DeclipperWrapper>(b.main_area, b.main_fft, declipper_.get());
  highpass_ = make_aligned_object<HighpassFilter>(&settings_.highpass_order);
  // One rotator for the early and the late position; the late one runs in the
  // last group, which lends it its buffers for that (see attach_buffers).
  b = buffers(Step::early_rotator);
  phase_rotator_ = make_aligned_object<PhaseRotator>(b.main_area, b.main_fft, &settings_.phase_rotator);
  // The convolver follows the rotator's settings and borrows it for its builds.
  b = buffers(Step::convolver);
  convolver_ = make_aligned_object<PhaseRotatorConvolver>(b.main_area, b.main_fft, &settings_.low_latency,
                                                          phase_rotator_.get());
  b = buffers(Step::fm_hiss);
  fm_hiss_filter_ = make_aligned_object<FmHissFilter>(b.main_area, b.main_fft, b.shared_a, &settings_.fm_hiss);
  b = buffers(Step::noise_gate);
  noise_gate_ = make_aligned_object<NoiseGate>(b.main_area, b.main_fft, b.shared_a, b.shared_b, &settings_.noise_gate);
  // The early low-pass overrides the cut-off of its record for its run: it works
  // on a copy of the record that the hard-limit low-pass of the last group reads.
  b = buffers(Step::early_lowpass);
  second_output_filter_ = make_aligned_object<FftFilter>(b.main_area, b.main_fft, 0, b.shared_a, nullptr, false);
  b = buffers(Step::output_lowpass);
  output_filter_ =
      make_aligned_object<FftFilter>(b.main_area, b.main_fft, 0, b.shared_a, &settings_.output_filter, false);
  b = buffers(Step::late_lowpass);
  third_output_filter_ = make_aligned_object<FftFilter>(b.main_area, b.main_fft, 0, b.shared_a, nullptr, false);
  b = buffers(Step::image_a);
  stereo_image_a_ =
      make_aligned_object<StereoImageStage>(b.main_area, b.main_fft, b.shared_a, &settings_.stereo_image_a);
  b = buffers(Step::stereo_boost);
  stereo_boost_ = make_aligned_object<StereoBoostStage>(b.main_area, b.main_fft, b.shared_a,
                                                        &settings_.stereo_boost_reverb, &settings_.multiband_compressor);
  b = buffers(Step::image_b);
  stereo_image_b_ =
      make_aligned_object<StereoImageStage>(b.main_area, b.main_fft, b.shared_a, &settings_.derived.stereo_image_b);
  channel_delay_ = make_aligned_object<ChannelDelay>(&settings_.channel_delay);
  b = buffers(Step::agc);
  agc_ = make_aligned_object<AgcStage>(b.main_area, b.main_fft, b.shared_a, &settings_.agc);
  b = buffers(Step::nd);
  nd_ = make_aligned_object<MultibandDynamics>(b.channel_areas, b.channel_fft, true, &settings_.nd, pool_of(Step::nd),
                                               20);
  b = buffers(Step::post_agc_compressor);
  post_agc_compressor_ = make_aligned_object<BandProcessor>(b.main_area, b.main_fft, &settings_.post_agc_band);
  b = buffers(Step::phase_equalizer);
  phase_equalizer_ = make_aligned_object<PhaseEqualizer>(b.channel_areas[0], b.channel_fft[0], &settings_.PhEqPeq);
  b = buffers(Step::bass_agc);
  bass_agc_ = make_aligned_object<LowBandAgc>(b.main_area, b.main_fft, b.shared_a, &settings_.bass_agc);
  b = buffers(Step::equalizer);
  equalizer_ = make_aligned_object<GraphicEqualizer>(b.channel_areas[0], b.channel_fft[0], &settings_.EqPeq);
  b = buffers(Step::multiband_compressor);
  multiband_compressor_ = make_aligned_object<MultibandCompressor>(b.main_area, b.main_fft, b.shared_a, b.shared_b,
                                                                   &settings_.multiband_compressor);
  b = buffers(Step::mb3);
  mb3_ = make_aligned_object<MultibandDynamics>(b.channel_areas, b.channel_fft, false, &settings_.mb3,
                                                pool_of(Step::mb3), 30);
  b = buffers(Step::bass_boost);
  bass_boost_ = make_aligned_object<BassBoost>(b.main_area, b.main_fft, b.shared_a, &settings_.bass_boost);

  b = buffers(Step::clipper);
  clip_ = make_aligned_object<Clip>(b.channel_areas, b.channel_fft, &settings_.extra_loudness, pool_of(Step::clipper));
  short_window_clip_ = make_aligned_object<ShortWindowClip>(clip_.get());
  // The late low-pass deferred behind the bass protection runs in its group.
  b = buffers(Step::bass_protection);
  late_lowpass_back_ = make_aligned_object<FftFilter>(b.main_area, b.main_fft, 0, b.shared_a, nullptr, false);
  b = buffers(Step::hard_limit_lowpass);
  hard_limit_filter_ = make_aligned_object<FftFilter>(b.main_area, b.main_fft, 0, b.shared_a,
                                                      &settings_.derived.second_output_filter, false);
  b = buffers(Step::singleband2);
  singleband2_ = make_aligned_object<BandProcessor>(b.main_area, b.main_fft, &settings_.singleband2_band);
  b = buffers(Step::singleband);
  singleband_agc_ = make_aligned_object<SinglebandAgc>(b.main_area, b.main_fft, &settings_.singleband_rms);
  singleband_compressor_ = make_aligned_object<SinglebandCompressor>(&settings_.singleband_peak);
  b = buffers(Step::bass_protection);
  bass_protection_ =
      make_aligned_object<BassProtection>(b.main_area, b.main_fft, b.shared_a, &settings_.bass_protection);
  b = buffers(Step::curve);
  preemphasis_filter_ = make_aligned_object<SpectralCurveFilter>(
      b.main_area, b.main_fft, SpectralCurveFilter::Emphasis::boost, b.shared_a, &settings_.preemphasis);
  b = buffers(Step::final_curve);
  final_curve_filter_ = make_aligned_object<SpectralCurveFilter>(
      b.main_area, b.main_fft, SpectralCurveFilter::Emphasis::cut, b.shared_a, &settings_.derived.preemphasis_twin);
  b = buffers(Step::treble_limiter);
  de_esser_ = make_aligned_object<DeEsser>(b.main_area, b.main_fft, b.shared_a, &settings_.deesser_limit);
  limiter_pair_ = make_aligned_object<PreemphasisLimiterPair>(b.main_area, b.main_fft, &settings_.deesser_slope,
                                                              final_curve_filter_.get());
  lookahead_limiter_ = make_aligned_object<LookaheadLimiterStage>(&settings_.final_limiter);
  b = buffers(Step::bs412_apply);
  bs412_limiter_ = make_aligned_object<Bs412Limiter>(b.main_area, b.main_fft, b.shared_a, &settings_.bs412);
  bs412_measure_ = make_aligned_object<Bs412Measure>(bs412_limiter_.get());
  b = buffers(Step::output_combiner);
  end_filter_ = make_aligned_object<FftFilter>(b.main_area, b.main_fft, -14, b.shared_a, nullptr, false);
  output_combiner_ = make_aligned_object<OutputCombiner>();
}

ProcessingChain::~ProcessingChain() {
  // No worker may touch a stage while the stages are deleted.
  for (WorkerPool& pool : pools_) pool.stop();
}

WorkerPool* ProcessingChain::pool_of(ChainStep step) {
  return own_group_workers_ ? &pools_[chain_group(step)] : &pools_[0];
}

void ProcessingChain::start_group_workers() {
  for (WorkerPool& pool : pools_) {
    if (!pool.is_running()) pool.start(this);
  }
}

void ProcessingChain::set_group_workers(bool own) {
  if (own == own_group_workers_) return;
  own_group_workers_ = own;
  nd_->set_worker_pool(pool_of(ChainStep::nd));
  mb3_->set_worker_pool(pool_of(ChainStep::mb3));
  clip_->set_worker_pool(pool_of(ChainStep::clipper));
}

void ProcessingChain::allocate_work_areas() {
  const int fft_work_floats = std::max(FftPlanTable::largest_work_size() / 4, 16);
  for (GroupBuffers& group : groups_) {
    group.main_work_area = make_aligned_array<float>(kWorkAreaFloats);
    group.main_fft_work = make_aligned_array<float>(fft_work_floats);
    for (int c = 0; c < kChannelWorkAreas; ++c) {
      group.channel_work_areas[c] = make_aligned_array<float>(kWorkAreaFloats);
      group.channel_fft_work[c] = make_aligned_array<float>(fft_work_floats);
    }
    group.spectrum_scratch = make_aligned_array<float>(kSpectrumScratchFloats);
    group.shared_buffer_a = make_aligned_array<float>(kSharedBufferAFloats);
    group.shared_buffer_b = make_aligned_array<float>(kSharedBufferBFloats);
  }
}

void ProcessingChain::take_snapshot(const Reconfiguration& derived, const BlockContext& context) {
  snapshot_ = take_chain_snapshot(settings_, derived, context);
}

void ProcessingChain::clear_band_state() {
  // Stages whose carried state depends on the block geometry restart it.
  singleband_compressor_->clear_gains();
  noise_gate_->clear_band_state();
  multiband_compressor_->clear_band_state();
}

void ProcessingChain::run_job(std::int32_t job_code, std::int32_t slot_index) {
  // The Dorededi Zededod and its composite clipper add their shares here as they
  // are built; an unknown code runs nothing.
  switch (job_code) {
    case kJobDeclipperChannel:
      declipper_->run_channel_job(slot_index);
      break;
    case kJobNdDetect:
    case kJobNdGains:
    case kJobNdFinish:
      nd_->run_job(job_code, slot_index);
      break;
    case kJobMb3Detect:
    case kJobMb3Gains:
    case kJobMb3Finish:
      mb3_->run_job(job_code, slot_index);
      break;
    case kJobClipChannel:
      clip_->run_channel_job(slot_index);
      break;
    case CompositeClipper::kJobCode:
      clip_->composite_clipper().run_job();
      break;
    default:
      break;
  }
}

void ProcessingChain::scale_channels(float* planar, int channels, int count, float gain,
                                     std::uint8_t* channel_order) {
  for_each_channel(channels, channel_order, [&](int c) {
    float* x = channel_of(planar, c);
    for (int i = 0; i < count; ++i) x[i] *= gain;
  });
}

// The one place where a stage meets the block: a pairs stage gets channels 0
// and 1 interleaved into the pair buffer and split back afterwards.
void ProcessingChain::run(ChainStage& stage, const BlockContext& context, StageIo& io) {
  if (stage.layout() == StageLayout::pairs) {
    interleave_block(io.block, *io.pairs, io.channels, context.block_length);
    stage.process(context, io);
    deinterleave_block(*io.pairs, io.block, io.channels, context.block_length);
  } else {
    stage.process(context, io);
  }
}

// The AGC section. The AGC's output waits in a buffer of its own while the
// phase equaliser and the reference copy work on what the AGC heard (its input
// as the pre-stage left it); then it takes the block's place, and the
// low-band AGC follows on it.
void ProcessingChain::run_pair_section(const ChainSnapshot& snap, const BlockContext& context, StageIo& io,
                                       Handoff* handoff) {
  const int n = context.block_length;
  ScratchPool& pool = *context.scratch_pool;
  float* agc_output = nullptr;
  if (snap.agc) {
    agc_output = pool.claim_ss("agc_output");
    agc_->configure({snap.bs412, snap.input_gain, snap.agc_split});
    StageIo agc_io = io;
    agc_io.second_output = agc_output;
    run(*agc_, context, agc_io);
  }
  if (snap.phase_equalizer) run(*phase_equalizer_, context, io);
  if (snap.reference) build_reference_copy(snap, n, io.block, handoff);
  if (agc_output != nullptr) {
    for (int c = 0; c < 2; ++c) std::copy_n(channel_of(agc_output, c), n, channel_of(io.block, c));
    pool.release_ss(agc_output);
  }
  if (snap.bass_agc) {
    // The low band follows the main AGC's target whether or not the AGC runs.
    bass_agc_->configure({usable_agc_target(settings_.agc.AgTarget), settings_.agc.AgChSep});
    run(*bass_agc_, context, io);
  }
}

// The level the stages after the AGC are expected to bring the signal to,
// relative to the AGC's input: the reference copy is scaled by it.
float ProcessingChain::reference_gain(const ChainSnapshot& snap) const {
  const EngineSettings& s = settings_;
  float g = 1.125f;
  if (snap.agc) g *= std::max(agc_->max_band_gain[0], agc_->max_band_gain[1]);
  if (snap.agc_split) {
    const float bass = s.agc.AgSepBOn ? std::max(agc_->max_bass_gain[0], agc_->max_bass_gain[1]) : 1.0f;
    const float highs = s.agc.AHSepHOn ? std::max(agc_->max_highs_gain[0], agc_->max_highs_gain[1]) : 1.0f;
    g *= std::max(bass, highs);
  }
  if (snap.bass_boost) g *= 1.0f + 0.799114883f * bounded_gain(s.bass_boost.BbStren, kLargestSettingFactor);
  if (snap.multiband_compressor && s.multiband_compressor.MbEnEq) {
    const float* bands = s.multiband_compressor.MbEquB;
    g *= *std::max_element(bands + 1, bands + MultibandCompressorSettings::kSlots);
  }
  if (snap.equalizer) g *= equalizer_->largest_gain;
  if (snap.mb3) {
    const MultibandSettings& mb3 = s.mb3;
    const int bands = std::clamp(mb3.band_count, 1, MultibandSettings::kBands);
    const auto band_gain = [](const BandSettings& band) {
      return usable_drive(band.drive) * usable_output_level(band.output_level);
    };
    float largest = band_gain(mb3.bands[0]);
    for (int b = 1; b < bands; ++b) largest = std::max(largest, band_gain(mb3.bands[b]));
    g *= usable_drive(mb3.drive) * bounded_gain(mb3.output_level, kLargestSettingFactor) * largest;
  }
  if (snap.post_agc_compressor) g *= usable_drive(s.post_agc_band.drive) * usable_output_level(s.post_agc_band.output_level);
  if (snap.singleband2) g *= usable_drive(s.singleband2_band.drive) * usable_output_level(s.singleband2_band.output_level);
  if (snap.bs412) {
    g *= bounded_gain(s.bs412.B412Amp, kLargestSettingFactor);
  } else {
    if (snap.singleband && !snap.singleband_rms_style) g *= bounded_gain(s.singleband_peak.SiMaxVol, kLargestSettingFactor);
    if (snap.clipper && snap.bass_protection) g *= bass_protection_->drive_factor();
  }
  return g;
}

// "incoming_copy": channels 0 and 1 of the planar block times the reference
// gain, in the block's own room (the groups after this one filter it and the
// last one clips against it).
void ProcessingChain::build_reference_copy(const ChainSnapshot& snap, int n, const float* block, Handoff* handoff) {
  float* copy = handoff->reference_room;
  if (copy == nullptr) return;
  const float g = reference_gain(snap);
  reference_copy_gain_ = g;
  handoff->reference_copy_gain = g;
  handoff->reference_copy = copy;
  for (int c = 0; c < 2; ++c) {
    const float* x = block + static_cast<std::size_t>(c) * kPlanarStride;
    float* y = channel_of(copy, c);
    for (int j = 0; j < n; ++j) y[j] = x[j] * g;
  }
}

// The classic single-band stage: the RMS-style AGC or the peak-style compressor.
void ProcessingChain::run_singleband(const BlockContext& context, StageIo& io) {
  const ChainSnapshot& snap = back_snapshot_;
  if (snap.singleband_rms_style) {
    run_monitored(monitors_[kLastGroup], *singleband_agc_, snap.singleband_difference, context, io);
  } else {
    monitors_[kLastGroup].begin(io.block, snap.singleband_difference);
    run(*singleband_compressor_, context, io);
    monitors_[kLastGroup].end(io.block, bounded_gain(settings_.singleband_peak.SiMaxVol, kLargestSettingFactor));
  }
}

// A stage wrapped by the difference monitor: with `difference` only what the
// stage changes goes on.
void ProcessingChain::run_monitored(DifferenceMonitor& monitor, ChainStage& stage, bool difference,
                                    const BlockContext& context, StageIo& io, float difference_gain) {
  monitor.begin(io.block, difference);
  run(stage, context, io);
  monitor.end(io.block, difference_gain);
}

// The final limiter's pre-amp and pre-limiter. With the difference switch only
// what it removes goes on: the monitor compares against the input times the
// pre-amp. (With the Dorededi Zededod off, that stage joins here in neutral
// settings, inside the monitor, to take off what the pre-limiter lets through.)
void ProcessingChain::run_lookahead_limiter(const BlockContext& context, StageIo& io) {
  const ChainSnapshot& snap = back_snapshot_;
  lookahead_limiter_->configure({snap.bs412, snap.clipper});
  monitors_[kLastGroup].begin(io.block, snap.lookahead_difference);
  run(*lookahead_limiter_, context, io);
  if (!snap.clipper) {
    Clip::BlockInputs neutral;
    neutral.neutral = true;
    neutral.multicore = snap.multicore;
    neutral.mask_level = 0.0f;
    clip_->configure(neutral);
    run(*clip_, context, io);
  }
  monitors_[kLastGroup].end(io.block, lookahead_limiter_->stored_pre_amp);
}

// The drive into the Dorededi Zededod: the extra-loudness drive, or in the further
// R128 passes the normalisation gain. With BS412 on the drive is replaced by the
// deviation compensation, which is taken back after the clipper as far as it
// raised the level. The clipper works on a copy ("j_arr") with the driven block
// as its clean input.
void ProcessingChain::run_clipper_section(const BlockContext& context, StageIo& io) {
  const ChainSnapshot& snap = back_snapshot_;
  float* block = io.block;
  const int channels = io.channels;
  const int count = context.block_length;
  std::uint8_t* channel_order = io.channel_order;
  float compensation = 1.0f;
  if (!snap.bs412) {
    scale_channels(block, channels, count, snap.drive, channel_order);
  } else {
    // Within the deviations offered: beyond them the compensation drives the
    // programme into the clipper or scales it down to nothing.
    const float deviation = std::clamp(settings_.bs412.B412Dev, 37.5f, 75.0f);
    compensation = 75.0f / std::max(75.0f - (75.0f - deviation) * snap.bs412_scale, 0.0001f);
    if (compensation != 1.0f) scale_channels(block, channels, count, compensation, channel_order);
  }
  ScratchPool& pool = *context.scratch_pool;
  float* copy = pool.claim_ss("j_arr");
  if (copy != nullptr) {
    for_each_channel(channels, channel_order, [&](int c) { std::copy_n(channel_of(block, c), count, channel_of(copy, c)); });
    Clip::BlockInputs inputs;
    inputs.multicore = snap.multicore;
    inputs.preemphasised = snap.preemphasis_or_lossy;
    inputs.remove_dc = snap.forced_dc_removal;
    inputs.positive_limit = snap.positive_ceiling;
    inputs.negative_limit = snap.negative_ceiling;
    inputs.mask_enabled = snap.mask;
    inputs.mask_level = snap.clip_level;
    inputs.composite = snap.composite_clipper;
    inputs.injection_share = snap.audio_share_complement;
    inputs.mpx_encoder = mpx_encoder_;
    inputs.oversampled = snap.clipper_drive;
    inputs.clean_input = block;
    clip_->configure(inputs);
    StageIo clip_io = io;
    clip_io.block = copy;
    run(*clip_, context, clip_io);
    for (int c = 0; c < channels; ++c) std::copy_n(channel_of(copy, c), count, channel_of(block, c));
    pool.release_ss(copy);
  }
  if (compensation != 1.0f) scale_channels(block, channels, count, std::min(1.0f / compensation, 1.0f), channel_order);
}

// The output combiner: per-sample gains that the output paths ride. With the FM
// overdrive it sees the block at the level the multiplex will carry, and the
// block is raised by the overdrive afterwards. Returns whether it ran.
bool ProcessingChain::run_output_combiner(float* block, int channels, const BlockContext& context,
                                          std::uint8_t* channel_order, float* level_factor) {
  const ChainSnapshot& snap = back_snapshot_;
  ScratchPool& pool = *context.scratch_pool;
  const int n = context.block_length;
  float* input = block;
  float* adjusted = nullptr;
  *level_factor = 1.0f;
  if (snap.fm_overdrive && !snap.composite_clipper && snap.fm_overdrive_factor != 1.0f) {
    adjusted = pool.claim_ss("leveladjusted");
    if (adjusted == nullptr) return false;  // the pool has reported it; no gains this block
    const float gain = (1.0f - snap.audio_share_complement) * snap.fm_overdrive_factor;
    for_each_channel(channels, channel_order, [&](int c) {
      const float* x = channel_of(block, c);
      float* y = channel_of(adjusted, c);
      for (int i = 0; i < n; ++i) y[i] = x[i] * gain;
    });
    input = adjusted;
    *level_factor = snap.fm_overdrive_factor;
  }
  OutputCombiner::BlockInputs inputs;
  inputs.oversample = snap.combiner_mode_a;
  inputs.crossfade_scale =
      snap.combiner_mode_b ? OutputCombiner::kOversampledCrossfadeScale : OutputCombiner::kPlainCrossfadeScale;
  inputs.limiting_mode = snap.clipper || settings_.final_limiter.FiLiEnab;
  inputs.composite_reserve = snap.audio_share_complement;
  inputs.positive_ceiling = snap.positive_ceiling;
  inputs.negative_ceiling = snap.negative_ceiling;
  inputs.composite = snap.composite_clipper || snap.fm_overdrive;
  inputs.mpx = mpx_encoder_;
  inputs.spectrum = end_filter_->spectrum_left;
  inputs.spectrum_fft_work = end_filter_->fft_work;
  output_combiner_->configure(inputs);
  // While the multiplex is shaped here (composite clipper or FM overdrive) the
  // combiner detects on the multiplex at sixteen times the rate, else per channel.
  StageIo combiner_io{input, channels, kPlanarStride, nullptr, channel_order, nullptr, nullptr};
  run(*output_combiner_, context, combiner_io);
  const bool ran = output_combiner_->gains_valid();
  if (adjusted) pool.release_ss(adjusted);
  return ran;
}

// The output filters' low-pass over the reference copy, when the block made
// one: the copy follows the block's own filtering.
void ProcessingChain::lowpass_reference_copy(FftFilter& filter, const BlockContext& context, const StageIo& io,
                                             const Handoff& handoff) {
  if (handoff.reference_copy == nullptr) return;
  std::uint8_t copy_order = 0;
  StageIo copy_io{handoff.reference_copy, std::min(io.channels, 2), kPlanarStride, io.pairs, &copy_order,
                  io.spectrum_scratch, nullptr};
  run(filter, context, copy_io);
}

void ProcessingChain::add_input_gain(float* block, int channels, int count, float gain) {
  // Input gain, plus a noise floor far below one 16-bit step that keeps every
  // later stage away from exact digital silence. One draw per sample position,
  // shared by all channels. The draws of a stretch of positions are taken first,
  // in position order, so that each channel's stretch is one straight loop.
  constexpr int kStretch = 256;
  int draws[kStretch];
  float floors[kStretch];
  for (int from = 0; from < count; from += kStretch) {
    const int length = std::min(kStretch, count - from);
    draw_randoms(draws, length);
    for (int j = 0; j < length; ++j) floors[j] = static_cast<float>(draws[j]) / 65536.0f * 1e-9f;
    for (int c = 0; c < channels; ++c) {
      float* __restrict x = channel_of(block, c) + from;
      for (int j = 0; j < length; ++j) x[j] = x[j] * gain + floors[j];
    }
  }
}

// The late low-pass's own record follows the output filter, 500 Hz higher.
void ProcessingChain::configure_late_lowpass(FftFilter& filter, const ChainSnapshot& snap,
                                             const EngineSettings& settings) {
  FftFilterSettings& record = *filter.settings;
  record.lowpass_hz = settings.output_filter.lowpass_hz + 500.0f;
  record.highpass_hz = settings.output_filter.highpass_hz;
  record.derived.taper_on = 1;
  record.derived.taper_exact = !snap.highpass_phase_linear;
  record.derived.taper_lower_bin = snap.post_filter_artifacts;
}

// The clip level follows the bass bands' maximum volumes when the older
// multiband compressor runs and the level is relative; else full scale.
float ProcessingChain::bass_clip_level(const ChainSnapshot& snap) const {
  const MultibandCompressorSettings& mb = settings_.multiband_compressor;
  const BassBoostSettings& boost = settings_.bass_boost;
  const float bass_level = (boost.BbClpRel && snap.multiband_compressor)
                               ? mb.MbMaxB[1] + mb.MbMaxB[2] + 0.5f * mb.MbMaxB[3]
                               : 32768.0f;
  return bass_level * bounded_gain(boost.BbClp, kLargestSettingFactor);
}

// Both curve filters use one emphasis: with FM pre-emphasis the de-emphasis
// follows its time constant; otherwise both follow the lossy-compression time.
void ProcessingChain::configure_curve_filters() {
  const ChainSnapshot& snap = back_snapshot_;
  if (!snap.fm_preemphasis) {
    const SpectralCurveFilter::BlockInputs lossy{snap.lossy, snap.lossy_time_us};
    preemphasis_filter_->configure(lossy);
    final_curve_filter_->configure(lossy);
  } else {
    preemphasis_filter_->lossy_on = 0;
    final_curve_filter_->lossy_on = 0;
    settings_.derived.preemphasis_twin.emphasis_choice = settings_.preemphasis.emphasis_choice;
  }
}

// The early half of the BS412 limiter: drives the block towards the level the
// slow multiplex-power state allows, on the pairs. Its pre-emphasis path uses
// both curve filters at this block's geometry.
void ProcessingChain::run_bs412_apply(const BlockContext& context, StageIo& io) {
  configure_curve_filters();
  for (SpectralCurveFilter* filter : {preemphasis_filter_.get(), final_curve_filter_.get()}) {
    filter->rate = context.rate;
    filter->set_fft_order(context.block_order);
  }
  bs412_limiter_->configure({back_snapshot_.bs412_preemphasis, preemphasis_filter_.get(), final_curve_filter_.get()});
  run(*bs412_limiter_, context, io);
}

void ProcessingChain::process_group(int group, float* block, int channels, const BlockContext& context,
                                    Handoff* handoff) {
  if (group == 0) {
    handoff->snapshot = snapshot_;
    handoff->reference_copy = nullptr;
    handoff->reference_copy_gain = 0.0f;
    handoff->late_lowpass_deferred = false;
    handoff->channel_order = 0;
  }
  const ChainSnapshot& snap = handoff->snapshot;
  ScratchPool& pool = *context.scratch_pool;
  const int n = context.block_length;
  GroupBuffers& buffers = groups_[group];
  DifferenceMonitor& monitor = monitors_[group];
  // A stage runs in the group the chain table gives it.
  const auto here = [group](ChainStep step) { return chain_group(step) == group; };

  pool.reset();
  float* current = pool.claim_ss("incoming");
  monitor.start_block(&pool, n, channels);
  std::uint8_t channel_order = handoff->channel_order;
  StageIo io{block, channels, kPlanarStride, &current, &channel_order, buffers.spectrum_scratch.get(), nullptr};

  // Engine mode 2 re-processes audio that has been through the chain once: only
  // the final stages (all in the last group) run.
  const bool full_chain = (snap.engine_mode & 1) != 0;
  using Step = ChainStep;

  // The filters follow the block geometry before their first use (the output
  // low-pass also filters the reference copy).
  if (here(Step::early_lowpass)) second_output_filter_->prepare(context);
  if (here(Step::output_lowpass)) output_filter_->prepare(context);
  // The rotator works on its early group's buffers unless it runs late.
  if (here(Step::early_rotator) && !snap.late_rotator) {
    phase_rotator_->attach_buffers(buffers.main_work_area.get(), buffers.main_fft_work.get());
  }

  if (here(Step::reference_copy)) reference_copy_gain_ = 0.0f;

  if (full_chain) {
    if (here(Step::declipper) && snap.declipper) {
      declipper_wrapper_->configure({snap.declipper_window, snap.multicore});
      run(*declipper_wrapper_, context, io);
    }
    if (here(Step::highpass) && snap.highpass) {
      highpass_->configure({settings_.output_filter.highpass_hz});
      run(*highpass_, context, io);
    }
    if (here(Step::convolver) && snap.convolver) run(*convolver_, context, io);
    if (here(Step::fm_hiss) && snap.fm_hiss) {
      fm_hiss_filter_->configure({snap.fm_hiss_difference});
      run(*fm_hiss_filter_, context, io);
    }
    if (here(Step::noise_gate) && snap.noise_gate) {
      noise_gate_->configure({snap.noise_gate_difference});
      run(*noise_gate_, context, io);
    }
    if (here(Step::input_gain)) add_input_gain(block, channels, n, snap.input_gain);
    if (here(Step::early_rotator) && snap.early_rotator) run(*phase_rotator_, context, io);
    if (here(Step::early_lowpass) && snap.early_lowpass) {
      // A gentler low-pass ahead of the processing, above the output cut-off.
      *second_output_filter_->settings = settings_.derived.second_output_filter;
      second_output_filter_->configure({std::max(settings_.output_filter.lowpass_hz + 250.0f, 16000.0f)});
      run(*second_output_filter_, context, io);
    }
    if (here(Step::image_a) && snap.image_a) {
      stereo_image_a_->configure({snap.overshoot && !snap.image_b});
      run_monitored(monitor, *stereo_image_a_, snap.image_difference && !snap.image_b, context, io);
    }
    if (here(Step::stereo_boost) && snap.stereo_boost) run(*stereo_boost_, context, io);
    if (here(Step::image_b) && snap.image_b) {
      stereo_image_b_->configure({snap.overshoot});
      run_monitored(monitor, *stereo_image_b_, snap.image_difference, context, io);
    }
    if (here(Step::channel_delay) && snap.channel_delay) run(*channel_delay_, context, io);
    if (here(Step::nd) && snap.nd) {
      nd_->configure({snap.multicore, snap.nd_difference});
      run_monitored(monitor, *nd_, snap.nd_difference, context, io);
      channel_order = 0;
    }
    // The pre-stage, the AGC, the phase equaliser, the reference copy and the
    // low-band AGC run as one section on the pair buffer.
    if (here(Step::agc)) run_pair_section(snap, context, io, handoff);
    if (here(Step::post_agc_compressor) && snap.post_agc_compressor) {
      // The record's threshold is relative to the AGC target.
      const BandSettings& band = settings_.post_agc_band;
      post_agc_compressor_->configure({usable_agc_target(settings_.agc.AgTarget)});
      run_monitored(monitor, *post_agc_compressor_, snap.post_agc_difference, context, io,
                    usable_drive(band.drive) * usable_output_level(band.output_level));
    }
    if (here(Step::equalizer) && snap.equalizer) run(*equalizer_, context, io);
    if (here(Step::multiband_compressor) && snap.multiband_compressor) {
      multiband_compressor_->configure({snap.multiband_compressor_difference});
      run(*multiband_compressor_, context, io);
    }
    if (here(Step::mb3) && snap.mb3) {
      mb3_->configure({snap.multicore, false});
      run(*mb3_, context, io);
      channel_order = 0;
    }
    if (here(Step::output_lowpass) && snap.output_lowpass) {
      output_filter_->configure({});
      run(*output_filter_, context, io);
      lowpass_reference_copy(*output_filter_, context, io, *handoff);
    }
    if (here(Step::bass_boost) && snap.bass_boost) {
      bass_boost_->configure({bass_clip_level(snap)});
      run(*bass_boost_, context, io);
    }
    if (here(Step::late_lowpass) && snap.output_lowpass && snap.highpass_active && snap.late_lowpass) {
      // Filtered here only when the single-band stage follows without bass
      // protection; otherwise after the bass protection, in the last group.
      handoff->late_lowpass_deferred = !(snap.singleband && !snap.bass_protection);
      if (!handoff->late_lowpass_deferred) {
        configure_late_lowpass(*third_output_filter_, snap, settings_);
        run(*third_output_filter_, context, io);
        lowpass_reference_copy(*third_output_filter_, context, io, *handoff);
      }
    }
  }

  if (here(Step::multiband_compressor)) {
    for (int band = 0; band < 10; ++band) {
      for (int c = 0; c < 2; ++c) {
        handoff->band_display[band][c] =
            snap.multiband_compressor ? multiband_compressor_->band_display(band, c) : 0.0f;
      }
    }
  }
  handoff->channel_order = channel_order;
  pool.release_ss(current);
}

void ProcessingChain::process_back(float* block, int channels, float* second_output, const BlockContext& context,
                                   const Handoff& handoff, std::uint8_t* second_output_valid,
                                   std::uint8_t* combiner_ran) {
  back_snapshot_ = handoff.snapshot;
  GroupBuffers& buffers = groups_[kLastGroup];
  const ChainSnapshot& snap = back_snapshot_;
  ScratchPool& pool = *context.scratch_pool;
  const int n = context.block_length;

  pool.reset();
  float* current = pool.claim_ss("incoming");
  monitors_[kLastGroup].start_block(&pool, n, channels);
  std::uint8_t channel_order = handoff.channel_order;
  float level_factor = 1.0f;
  StageIo io{block, channels, kPlanarStride, &current, &channel_order, buffers.spectrum_scratch.get(), nullptr};
  const bool full_chain = (snap.engine_mode & 1) != 0;

  // The hard-limit low-pass of the final stages follows the block geometry
  // before anything can use it (it runs in engine mode 2 too).
  hard_limit_filter_->prepare(context);
  if (snap.late_rotator) phase_rotator_->attach_buffers(buffers.main_work_area.get(), buffers.main_fft_work.get());

  if (full_chain) {
    if (snap.bs412 && current != nullptr) run_bs412_apply(context, io);
    if (snap.singleband) run_singleband(context, io);
    if (snap.singleband2) {
      const BandSettings& band = settings_.singleband2_band;
      run_monitored(monitors_[kLastGroup], *singleband2_, snap.singleband2_difference, context, io,
                    usable_drive(band.drive) * usable_output_level(band.output_level));
    }
    if (snap.reference) {
      short_window_clip_->configure({handoff.reference_copy});
      run(*short_window_clip_, context, io);
    }
  }

  // Final stages.
  if (snap.bass_protection) {
    bass_protection_->configure({snap.drive});
    run(*bass_protection_, context, io);
  }

  if (handoff.late_lowpass_deferred) {
    configure_late_lowpass(*late_lowpass_back_, snap, settings_);
    run(*late_lowpass_back_, context, io);
  }
  if (snap.late_rotator) run(*phase_rotator_, context, io);
  configure_curve_filters();
  if (snap.curve) run(*preemphasis_filter_, context, io);

  // Treble limiting ahead of the clipper: the pre-emphasis limiter pair when FM
  // pre-emphasis is on, else the de-esser. A limit from 199,999 up switches it off.
  if (snap.treble_limiter) {
    if (snap.fm_preemphasis) {
      limiter_pair_->configure({settings_.deesser_limit.LdHiDees, snap.drive});
      run(*limiter_pair_, context, io);
    } else {
      de_esser_->configure({snap.drive});
      run(*de_esser_, context, io);
    }
  }

  if (snap.lookahead_limiter) run_lookahead_limiter(context, io);
  if (snap.bs412 && current != nullptr) {
    // Holds the minute's multiplex power at the target R. (Without the pair
    // buffer, which the pool has reported, the block goes unmeasured.)
    bs412_measure_->configure({settings_.bs412.derived.raw_target});
    run(*bs412_measure_, context, io);
  }
  if (snap.clipper) run_clipper_section(context, io);

  *combiner_ran = 0;
  if (snap.hard_limit) {
    if (snap.output_filter) {
      hard_limit_filter_->configure({});
      run(*hard_limit_filter_, context, io);
    }
    *combiner_ran = run_output_combiner(block, channels, context, &channel_order, &level_factor) ? 1 : 0;
  }

  if (snap.final_curve) {
    *second_output_valid = snap.final_curve_in_place ? 0 : 1;
    StageIo final_io = io;
    final_io.second_output = snap.final_curve_in_place ? nullptr : second_output;
    run(*final_curve_filter_, context, final_io);
  }

  if (level_factor != 1.0f) scale_channels(block, channels, n, level_factor, &channel_order);

  pool.release_ss(current);
}

}  // namespace orvalis
