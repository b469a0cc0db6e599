#include "engine/processing_chain.h"

#include <algorithm>

#include "core/block_context.h"
#include "core/block_stage.h"
#include "records/engine_settings.h"
#include "core/fft_plan_table.h"
#include "core/random.h"
#include "engine/reconfiguration.h"
#include "core/scratch_pool.h"

namespace orvalis {

namespace {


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
  workers_.start(this);

  float* shared_a = shared_buffer_a_.get();
  float* channel_areas[kChannelWorkAreas];
  void* channel_fft[kChannelWorkAreas];
  for (int c = 0; c < kChannelWorkAreas; ++c) {
    channel_areas[c] = channel_work_areas_[c].get();
    channel_fft[c] = channel_fft_work_[c].get();
  }
  declipper_ = make_aligned_object<Declipper>(channel_areas, channel_fft, &settings_.declipper, &workers_);
  declipper_wrapper_ = make_aligned_object<DeclipperWrapper>(main_work_area_.get(), main_fft_work_.get());
  highpass_ = make_aligned_object<HighpassFilter>(&settings_.highpass_order);
  convolver_ = make_aligned_object<PhaseRotatorConvolver>(main_work_area_.get(), main_fft_work_.get(),
                                                          &settings_.low_latency);
  fm_hiss_filter_ = make_aligned_object<FmHissFilter>(main_work_area_.get(), main_fft_work_.get(), shared_a,
                                                      &settings_.fm_hiss);
  noise_gate_ = make_aligned_object<NoiseGate>(main_work_area_.get(), main_fft_work_.get(), shared_a,
                                               shared_buffer_b_.get(), &settings_.noise_gate);
  phase_rotator_ =
      make_aligned_object<PhaseRotator>(main_work_area_.get(), main_fft_work_.get(), &settings_.phase_rotator);
  second_output_filter_ = make_aligned_object<FftFilter>(main_work_area_.get(), main_fft_work_.get(), 0, shared_a,
                                                         &settings_.derived.second_output_filter, false);
  output_filter_ = make_aligned_object<FftFilter>(main_work_area_.get(), main_fft_work_.get(), 0, shared_a,
                                                  &settings_.output_filter, false);
  third_output_filter_ =
      make_aligned_object<FftFilter>(main_work_area_.get(), main_fft_work_.get(), 0, shared_a, nullptr, false);
  stereo_image_a_ = make_aligned_object<StereoImageStage>(main_work_area_.get(), main_fft_work_.get(), shared_a,
                                                          &settings_.stereo_image_a);
  stereo_boost_ = make_aligned_object<StereoBoostStage>(main_work_area_.get(), main_fft_work_.get(), shared_a,
                                                        &settings_.stereo_boost_reverb);
  stereo_image_b_ = make_aligned_object<StereoImageStage>(main_work_area_.get(), main_fft_work_.get(), shared_a,
                                                          &settings_.derived.stereo_image_b);
  channel_delay_ = make_aligned_object<ChannelDelay>(&settings_.channel_delay);
  phase_equalizer_ = make_aligned_object<PhaseEqualizer>(channel_work_areas_[0].get(), channel_fft_work_[0].get(),
                                                         &settings_.PhEqPeq);
  equalizer_ = make_aligned_object<GraphicEqualizer>(channel_work_areas_[0].get(), channel_fft_work_[0].get(),
                                                     &settings_.EqPeq);
  multiband_compressor_ = make_aligned_object<MultibandCompressor>(
      main_work_area_.get(), main_fft_work_.get(), shared_a, shared_buffer_b_.get(), &settings_.multiband_compressor);
  bass_boost_ = make_aligned_object<BassBoost>(main_work_area_.get(), main_fft_work_.get(), shared_a,
                                               &settings_.bass_boost);
  preemphasis_filter_ = make_aligned_object<SpectralCurveFilter>(
      main_work_area_.get(), main_fft_work_.get(), SpectralCurveFilter::Emphasis::boost, shared_a,
      &settings_.preemphasis);
  final_curve_filter_ = make_aligned_object<SpectralCurveFilter>(
      main_work_area_.get(), main_fft_work_.get(), SpectralCurveFilter::Emphasis::cut, shared_a,
      &settings_.derived.preemphasis_twin);
  de_esser_ = make_aligned_object<DeEsser>(main_work_area_.get(), main_fft_work_.get(), shared_a,
                                           &settings_.deesser_limit);
  limiter_pair_ =
      make_aligned_object<PreemphasisLimiterPair>(main_work_area_.get(), main_fft_work_.get(), &settings_.deesser_slope);
  end_filter_ =
      make_aligned_object<FftFilter>(main_work_area_.get(), main_fft_work_.get(), -14, shared_a, nullptr, false);
}

ProcessingChain::~ProcessingChain() {
  // No worker may touch a stage while the stages are deleted.
  workers_.stop();
}

void ProcessingChain::allocate_work_areas() {
  const int fft_work_floats = std::max(FftPlanTable::largest_work_size() / 4, 16);
  main_work_area_ = make_aligned_array<float>(kWorkAreaFloats);
  main_fft_work_ = make_aligned_array<float>(fft_work_floats);
  for (int c = 0; c < kChannelWorkAreas; ++c) {
    channel_work_areas_[c] = make_aligned_array<float>(kWorkAreaFloats);
    channel_fft_work_[c] = make_aligned_array<float>(fft_work_floats);
  }
  spectrum_scratch_ = make_aligned_array<float>(kSpectrumScratchFloats);
  shared_buffer_a_ = make_aligned_array<float>(kSharedBufferAFloats);
  shared_buffer_b_ = make_aligned_array<float>(kSharedBufferBFloats);
}

void ProcessingChain::take_snapshot(const Reconfiguration& derived, const BlockContext& context) {
  snapshot_ = take_chain_snapshot(settings_, derived, context);
}

void ProcessingChain::clear_band_state() {
  // Stages whose carried state depends on the block geometry restart it. The
  // single-band compressor and the older multiband compressor join here.
  noise_gate_->clear_band_state();
}

void ProcessingChain::run_job(std::int32_t job_code, std::int32_t slot_index) {
  // Both multiband dynamics instances, the Dorededi Zededod and its composite
  // clipper add their shares here as they are built; an unknown code runs nothing.
  switch (job_code) {
    case kJobDeclipperChannel:
      declipper_->run_channel_job(slot_index);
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

// One stereo image stage, wrapped by the difference monitor; with `overshoot`
// its result is kept within the spectrum of the block it was given.
void ProcessingChain::run_stereo_image(StereoImageStage& stage, const BlockContext& context, float* block,
                                       bool difference, bool overshoot, std::uint8_t* channel_order) {
  ScratchPool& pool = *context.scratch_pool;
  const int n = context.block_length;
  difference_monitor_.begin(block, difference);
  stage.rate = context.rate;
  float* before = nullptr;
  if (overshoot) {
    before = pool.claim_ss("before");
    if (before) {
      std::copy(block, block + n, before);
      std::copy(block + kPlanarStride, block + kPlanarStride + n, before + kPlanarStride);
    }
  }
  if (stage.order != context.block_order) stage.set_order(context.block_order);
  stage.search_scale = 3.0f;
  stage.process(block, channel_order);
  if (before) {
    SpectralOvershootLimiter& limiter = stage.overshoot_limiter;
    limiter.rate = stage.rate;
    if (stage.order >= limiter.order) {
      float* result = pool.claim_ss("in_between_result (6)");
      if (result) {
        int no_edge = 0;
        limiter.process(&pool, spectrum_scratch_.get(), block, before, stage.order, result, &no_edge, &no_edge, 1, 1,
                        context.overlap, context.overlap_end);
        const int length = 1 << stage.order;
        std::copy(result, result + length, block);
        std::copy(result + kPlanarStride, result + kPlanarStride + length, block + kPlanarStride);
        pool.release_ss(result);
      }
    }
    pool.release_ss(before);
  }
  difference_monitor_.end(block, 1.0f);
}

// The rotator runs at one of two places in the chain, with the same tables.
void ProcessingChain::run_phase_rotator(const BlockContext& context, float* block, int channels,
                                        std::uint8_t* channel_order) {
  PhaseRotator& rotator = *phase_rotator_;
  rotator.rate = context.rate;
  if (rotator.order != context.block_order) rotator.set_order(context.block_order);
  rotator.build_rotation_tables();
  rotator.process(block, channels, context.block_length, channel_order);
}

void ProcessingChain::process_block(float* block, int channels, float* second_output,
                                    const BlockContext& context, std::uint8_t* second_output_valid,
                                    std::uint8_t* combiner_ran) {
  const ChainSnapshot& snap = snapshot_;
  ScratchPool& pool = *context.scratch_pool;
  const int n = context.block_length;
  const int order = context.block_order;

  pool.reset();
  float* current = pool.claim_ss("incoming");
  difference_monitor_.start_block(&pool, n, channels);
  std::uint8_t channel_order = 0;
  float level_factor = 1.0f;

  // Engine mode 2 re-processes audio that has been through the chain once: only
  // the final stages run.
  const bool full_chain = (snap.engine_mode & 1) != 0;
  bool late_lowpass_deferred = false;

  // Both output filters follow the block geometry before anything can use them:
  // the hard-limit low-pass of the final stages runs in engine mode 2 too, where
  // the early chain (and with it the filters' first use) is skipped.
  second_output_filter_->rate = context.rate;
  output_filter_->rate = context.rate;
  if (second_output_filter_->order != order) second_output_filter_->set_order(order);
  if (output_filter_->order != order) output_filter_->set_order(order);

  if (full_chain) {
    if (snap.declipper) {
      declipper_wrapper_->window_switch = snap.declipper_window;
      declipper_wrapper_->multicore = snap.multicore;
      declipper_wrapper_->process(context, spectrum_scratch_.get(), block, declipper_.get(), channels);
      channel_order = 0;
    }

    if (snap.highpass) {
      highpass_->cutoff_hz = settings_.output_filter.highpass_hz;
      highpass_->process(context, block, channels, &channel_order);
    }
    if (snap.convolver) convolver_->process(context, block, channels, *phase_rotator_, &channel_order);

    if (snap.fm_hiss) {
      // The filter may hand back another pool buffer as the current one.
      interleave_block(block, current, channels, n);
      fm_hiss_filter_->process(context, spectrum_scratch_.get(), 10, &current, snap.fm_hiss_difference);
      channel_order = 0;
      deinterleave_block(current, block, channels, n);
    }

    if (snap.noise_gate) {
      noise_gate_->process(context, block, 2, n, !snap.noise_gate_difference);
      channel_order = 0;
    }

    // Input gain, plus a noise floor far below one 16-bit step that keeps every
    // later stage away from exact digital silence. One draw per sample position,
    // shared by all channels.
    for (int j = 0; j < n; ++j) {
      const float floor = static_cast<float>(next_random()) / 65536.0f * 1e-9f;
      for (int c = 0; c < channels; ++c) {
        float& x = channel_of(block, c)[j];
        x = x * snap.input_gain + floor;
      }
    }

    if (snap.early_rotator) run_phase_rotator(context, block, channels, &channel_order);

    if (snap.early_lowpass) {
      // A gentler low-pass ahead of the processing, above the output cut-off.
      FftFilterSettings& early = settings_.derived.second_output_filter;
      const float saved_hz = early.lowpass_hz;
      early.lowpass_hz = std::max(settings_.output_filter.lowpass_hz + 250.0f, 16000.0f);
      second_output_filter_->lowpass_block(block, channels, &channel_order);
      early.lowpass_hz = saved_hz;
    }

    if (snap.image_a) {
      run_stereo_image(*stereo_image_a_, context, block, snap.image_difference && !snap.image_b,
                       snap.overshoot && !snap.image_b, &channel_order);
    }
    if (snap.stereo_boost) {
      // Its five bands take their settings from the older multiband compressor's ten.
      fill_stereo_boost_settings(settings_.multiband_compressor, stereo_boost_->settings);
      stereo_boost_->process(context, spectrum_scratch_.get(), block);
      channel_order = 0;
    }
    if (snap.image_b) {
      run_stereo_image(*stereo_image_b_, context, block, snap.image_difference, snap.overshoot, &channel_order);
    }

    if (snap.channel_delay && channels >= 2) channel_delay_->process(context, block, channels);

    // Vudadud Ovevorad joins here.

    interleave_block(block, current, channels, n);
    // The AGC joins here.
    if (snap.phase_equalizer) {
      deinterleave_block(current, block, channels, n);
      phase_equalizer_->process(context, block, channels, &channel_order);
      interleave_block(block, current, channels, n);
    }
    // The reference copy and the low-band AGC join here.
    deinterleave_block(current, block, channels, n);

    // The post-AGC compressor joins here.

    if (snap.equalizer) equalizer_->process(context, block, channels, &channel_order, 0);

    if (snap.multiband_compressor) {
      multiband_compressor_->process(context, block, channels, n, snap.multiband_compressor_difference);
      channel_order = 0;
    }

    // Vuviviror Evazivodiv 3 joins here.

    if (snap.output_lowpass) output_filter_->lowpass_block(block, channels, &channel_order);

    if (snap.bass_boost) {
      // The clip level follows the bass bands' maximum volumes when the older
      // multiband compressor runs and the level is relative; else full scale.
      const MultibandCompressorSettings& mb = settings_.multiband_compressor;
      const BassBoostSettings& boost = settings_.bass_boost;
      const float bass_level = (boost.BbClpRel && snap.multiband_compressor)
                                   ? mb.MbMaxB[1] + mb.MbMaxB[2] + 0.5f * mb.MbMaxB[3]
                                   : 32768.0f;
      bass_boost_->clip_level = bass_level * boost.BbClp;
      interleave_block(block, current, channels, n);
      bass_boost_->process(context, spectrum_scratch_.get(), &pool, current);
      channel_order = 0;
      deinterleave_block(current, block, channels, n);
    }

    if (snap.output_lowpass && snap.highpass_active && snap.late_lowpass) {
      FftFilter& late = *third_output_filter_;
      late.rate = context.rate;
      if (late.order != order) late.set_order(order);
      FftFilterSettings& record = *late.settings;
      record.lowpass_hz = settings_.output_filter.lowpass_hz + 500.0f;
      record.highpass_hz = settings_.output_filter.highpass_hz;
      record.derived.taper_on = 1;
      record.derived.taper_exact = !snap.highpass_phase_linear;
      record.derived.taper_lower_bin = snap.post_filter_artifacts;
      // Filtered here only when the single-band stage follows without bass
      // protection; otherwise after the bass protection below.
      if (snap.singleband && !snap.bass_protection) {
        late.lowpass_block(block, channels, &channel_order);
      } else {
        late_lowpass_deferred = true;
      }
    }

    // BS412 limiter, single-band AGC or compressor, Singleband Compressor 2 and
    // the short-window clip of the reference copy join here.
  }

  // Final stages. The bass protection works from "outgoing" once it exists.
  float* outgoing = pool.claim_ss("outgoing");
  pool.release_ss(outgoing);

  if (late_lowpass_deferred) third_output_filter_->lowpass_block(block, channels, &channel_order);

  if (snap.late_rotator) run_phase_rotator(context, block, channels, &channel_order);

  // Both curve filters use one emphasis: with FM pre-emphasis the de-emphasis
  // follows its time constant; otherwise both follow the lossy-compression time.
  if (!snap.fm_preemphasis) {
    for (SpectralCurveFilter* filter : {preemphasis_filter_.get(), final_curve_filter_.get()}) {
      filter->lossy_on = snap.lossy;
      filter->lossy_time = snap.lossy_time_us;
    }
  } else {
    preemphasis_filter_->lossy_on = 0;
    final_curve_filter_->lossy_on = 0;
    settings_.derived.preemphasis_twin.emphasis_choice = settings_.preemphasis.emphasis_choice;
  }

  if (snap.curve) {
    preemphasis_filter_->rate = context.rate;
    preemphasis_filter_->set_fft_order(order);
    preemphasis_filter_->filter_planar(block, block, channels, &channel_order);
  }

  // Treble limiting ahead of the clipper: the pre-emphasis limiter pair when FM
  // pre-emphasis is on, else the de-esser. A limit from 199,999 up switches it off.
  const float deesser_limit = settings_.deesser_limit.LdHiDees;
  if (snap.clipper && deesser_limit < 199999.0f) {
    interleave_block(block, current, channels, n);
    if (snap.fm_preemphasis) {
      limiter_pair_->set_limit(deesser_limit, snap.drive_offset);
      limiter_pair_->process(context, spectrum_scratch_.get(), current, *final_curve_filter_);
    } else {
      de_esser_->drive_offset = snap.drive_offset;
      de_esser_->process(context, spectrum_scratch_.get(), &current);
    }
    channel_order = 0;
    deinterleave_block(current, block, channels, n);
  }

  // Look-ahead limiter, BS412 measurement and the Dorededi Zededod join here.

  if (snap.hard_limit) {
    if (snap.output_filter) second_output_filter_->lowpass_block(block, channels, &channel_order);
    // The output combiner (true-peak limiting) joins here; until it does, the
    // block passes unlimited and the output paths ride no gains.
  }
  *combiner_ran = 0;

  if (snap.final_curve) {
    final_curve_filter_->rate = context.rate;
    final_curve_filter_->set_fft_order(order);
    *second_output_valid = snap.final_curve_in_place ? 0 : 1;
    float* target = snap.final_curve_in_place ? block : second_output;
    final_curve_filter_->filter_planar(block, target, channels, &channel_order);
  }

  if (level_factor != 1.0f) scale_channels(block, channels, n, level_factor, &channel_order);

  pool.release_ss(current);
}

}  // namespace orvalis
