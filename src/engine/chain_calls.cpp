#include "engine/chain_calls.h"

#include <algorithm>
#include <cmath>

#include "core/block_context.h"
#include "core/random.h"
#include "core/scratch_pool.h"
#include "core/setting_bounds.h"
#include "engine/planar_channels.h"
#include "engine/processing_chain.h"
#include "records/engine_settings.h"
#include "stages/band_equalizer_position.h"

namespace orvalis {

namespace {

// The output filter's high-pass frequency (`BpHigFrq`) as its filters use it:
// within the control's range, 0 .. 150 Hz. Far above it the high-pass took
// the programme's lower octaves away (the filter table reaches 600 Hz, the
// phase-linear taper any bin). NaN gives 0, which turns the high-pass off.
constexpr float kOutputHighpassTopHz = 150.0f;

float held_output_highpass_hz(const EngineSettings& settings) {
  return held_within(settings.output_filter.highpass_hz, 0.0f, kOutputHighpassTopHz);
}

}  // namespace

template <typename Stage>
void ChainCalls::run_configured(ChainRun& run, Stage& stage, const typename Stage::BlockInputs& inputs) {
  stage.configure(inputs);
  run.chain.run(stage, run.context, run.io);
}

void ChainCalls::run_stage(ChainRun& run, ChainStage& stage) { run.chain.run(stage, run.context, run.io); }

// --- Group 0 -----------------------------------------------------------------

void ChainCalls::declipper(ChainRun& run) {
  run_configured(run, *run.chain.declipper_wrapper_, {run.snap.declipper_window, run.snap.multicore});
}

void ChainCalls::highpass(ChainRun& run) {
  run_configured(run, *run.chain.highpass_, {held_output_highpass_hz(run.chain.settings_)});
}

void ChainCalls::convolver(ChainRun& run) { run_stage(run, *run.chain.convolver_); }

void ChainCalls::fm_hiss(ChainRun& run) {
  run_configured(run, *run.chain.fm_hiss_filter_, {run.snap.fm_hiss_difference});
}

void ChainCalls::noise_gate(ChainRun& run) {
  run_configured(run, *run.chain.noise_gate_, {run.snap.noise_gate_difference});
}

void ChainCalls::input_gain(ChainRun& run) {
  // Input gain, plus a noise floor far below one 16-bit step that keeps every
  // later stage away from exact digital silence. One draw per sample position,
  // shared by all channels. The draws of a stretch of positions are taken first,
  // in position order, so that each channel's stretch is one straight loop.
  constexpr int kStretch = 256;
  const int count = run.context.block_length;
  const float gain = run.snap.input_gain;
  int draws[kStretch];
  float floors[kStretch];
  for (int from = 0; from < count; from += kStretch) {
    const int length = std::min(kStretch, count - from);
    draw_randoms(draws, length);
    for (int j = 0; j < length; ++j) floors[j] = static_cast<float>(draws[j]) / 65536.0f * 1e-9f;
    for (int c = 0; c < run.io.channels; ++c) {
      float* __restrict x = planar_channel(run.io.block, c) + from;
      for (int j = 0; j < length; ++j) x[j] = x[j] * gain + floors[j];
    }
  }
}

void ChainCalls::phase_rotator(ChainRun& run) { run_stage(run, *run.chain.phase_rotator_); }

void ChainCalls::early_lowpass(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  // A gentler low-pass ahead of the processing, above the output cut-off.
  *chain.second_output_filter_->settings = chain.settings_.derived.second_output_filter;
  run_configured(run, *chain.second_output_filter_,
                 {std::max(chain.settings_.output_filter.lowpass_hz + 250.0f, 16000.0f)});
}

// --- Group 1 -----------------------------------------------------------------

void ChainCalls::image_a(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  chain.stereo_image_a_->configure({run.snap.overshoot && !run.snap.image_b});
  run_monitored(run, *chain.stereo_image_a_, run.snap.image_difference && !run.snap.image_b);
}

void ChainCalls::stereo_boost(ChainRun& run) { run_stage(run, *run.chain.stereo_boost_); }

void ChainCalls::image_b(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  chain.stereo_image_b_->configure({run.snap.overshoot});
  run_monitored(run, *chain.stereo_image_b_, run.snap.image_difference);
}

void ChainCalls::channel_delay(ChainRun& run) { run_stage(run, *run.chain.channel_delay_); }

void ChainCalls::nd(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  chain.nd_->configure({run.snap.multicore, run.snap.nd_difference});
  run_monitored(run, *chain.nd_, run.snap.nd_difference);
  *run.io.channel_order = 0;
}

// The AGC's output waits in a buffer of its own (agc_output) while the phase
// equaliser and the reference copy work on what the AGC heard: its input as
// the pre-stage left it, which the AGC leaves in the pair buffer and the run
// splits back into the block.
void ChainCalls::agc(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  const ChainSnapshot& snap = run.snap;
  run.agc_output = run.context.scratch_pool->claim_ss("agc_output");
  chain.agc_->configure({snap.bs412, snap.input_gain, snap.agc_split});
  StageIo agc_io = run.io;
  agc_io.second_output = run.agc_output;
  chain.run(*chain.agc_, run.context, agc_io);
}

void ChainCalls::phase_equalizer(ChainRun& run) { run_stage(run, *run.chain.phase_equalizer_); }

// "incoming_copy": channels 0 and 1 of the planar block times the reference
// gain, in the block's own room (the groups after this one filter it and the
// last one clips against it).
void ChainCalls::reference_copy(ChainRun& run) {
  float* copy = run.handoff.reference_room;
  if (copy == nullptr) return;
  const float g = reference_gain(run);
  run.chain.reference_copy_gain_ = g;
  run.handoff.reference_copy = copy;
  const int n = run.context.block_length;
  for (int c = 0; c < 2; ++c) {
    const float* x = planar_channel(run.io.block, c);
    float* y = planar_channel(copy, c);
    for (int j = 0; j < n; ++j) y[j] = x[j] * g;
  }
}

void ChainCalls::agc_output(ChainRun& run) {
  if (run.agc_output == nullptr) return;
  const int n = run.context.block_length;
  for (int c = 0; c < 2; ++c) std::copy_n(planar_channel(run.agc_output, c), n, planar_channel(run.io.block, c));
  run.context.scratch_pool->release_ss(run.agc_output);
  run.agc_output = nullptr;
}

void ChainCalls::bass_agc(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  const AgcSettings& agc = chain.settings_.agc;
  // The low band follows the main AGC's target whether or not the AGC runs.
  run_configured(run, *chain.bass_agc_, {agc.AgTarget, agc.AgChSep});
}

void ChainCalls::post_agc_compressor(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  const EngineSettings& settings = chain.settings_;
  // The record's threshold is relative to the AGC target.
  const BandSettings& band = settings.post_agc_band;
  chain.post_agc_compressor_->configure({settings.agc.AgTarget});
  chain.post_agc_compressor_->multicore = run.snap.multicore;
  run_monitored(run, *chain.post_agc_compressor_, run.snap.post_agc_difference,
                usable_drive(band.drive) * usable_output_level(band.output_level));
}

void ChainCalls::equalizer(ChainRun& run) { run_stage(run, *run.chain.equalizer_); }

// --- Group 2 -----------------------------------------------------------------

void ChainCalls::multiband_compressor(ChainRun& run) {
  run_configured(run, *run.chain.multiband_compressor_, {run.snap.multiband_compressor_difference});
}

void ChainCalls::mb3(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  run_configured(run, *chain.mb3_, {run.snap.multicore, false});
  *run.io.channel_order = 0;
}

void ChainCalls::output_lowpass(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  *chain.output_filter_->settings = chain.settings_.output_filter;
  chain.output_filter_->settings->highpass_hz = held_output_highpass_hz(chain.settings_);
  run_configured(run, *chain.output_filter_, {});
  lowpass_reference_copy(run, *chain.output_filter_);
}

// The clip level follows the bass bands' maximum volumes when the older
// multiband compressor runs and the level is relative; else full scale.
void ChainCalls::bass_boost(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  const MultibandCompressorSettings& mb = chain.settings_.multiband_compressor;
  const BassBoostSettings& boost = chain.settings_.bass_boost;
  const float bass_level = (boost.BbClpRel && run.snap.multiband_compressor)
                               ? mb.MbMaxB[1] + mb.MbMaxB[2] + 0.5f * mb.MbMaxB[3]
                               : 32768.0f;
  run_configured(run, *chain.bass_boost_, {bass_level * bounded_gain(boost.BbClp, kLargestSettingFactor)});
}

void ChainCalls::late_lowpass(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  configure_late_lowpass(run, *chain.third_output_filter_);
  run_stage(run, *chain.third_output_filter_);
  lowpass_reference_copy(run, *chain.third_output_filter_);
}

// --- The last group ------------------------------------------------------------

// The early half of the BS412 limiter: drives the block towards the level the
// slow multiplex-power state allows, on the pairs. Its pre-emphasis path uses
// both curve filters at this block's geometry. (Without the pair buffer, which
// the pool has reported, the block goes unlimited.)
void ChainCalls::bs412_apply(ChainRun& run) {
  if (*run.io.pairs == nullptr) return;
  ProcessingChain& chain = run.chain;
  configure_curve_filters(run);
  chain.preemphasis_filter_->prepare(run.context);
  chain.final_curve_filter_->prepare(run.context);
  run_configured(run, *chain.bs412_limiter_,
                 {run.snap.bs412_preemphasis, chain.preemphasis_filter_.get(), chain.final_curve_filter_.get()});
}

// The classic single-band stage: the RMS-style AGC or the peak-style compressor.
void ChainCalls::singleband(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  const ChainSnapshot& snap = run.snap;
  if (snap.singleband_rms_style) {
    run_monitored(run, *chain.singleband_agc_, snap.singleband_difference);
  } else {
    run.monitor.begin(run.io.block, snap.singleband_difference);
    run_stage(run, *chain.singleband_compressor_);
    run.monitor.end(run.io.block, chain.settings_.singleband_peak.SiMaxVol);
  }
}

void ChainCalls::singleband2(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  const BandSettings& band = chain.settings_.singleband2_band;
  chain.singleband2_->multicore = run.snap.multicore;
  run_monitored(run, *chain.singleband2_, run.snap.singleband2_difference,
                usable_drive(band.drive) * usable_output_level(band.output_level));
}

void ChainCalls::short_window_clip(ChainRun& run) {
  run_configured(run, *run.chain.short_window_clip_, {run.handoff.reference_copy, run.snap.multicore});
}

void ChainCalls::bass_protection(ChainRun& run) { run_configured(run, *run.chain.bass_protection_, {run.snap.drive}); }

void ChainCalls::deferred_late_lowpass(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  configure_late_lowpass(run, *chain.late_lowpass_back_);
  run_stage(run, *chain.late_lowpass_back_);
}

// The late position lends the rotator the last group's buffers.
void ChainCalls::late_rotator(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  ProcessingChain::GroupBuffers& buffers = chain.groups_[run.group];
  chain.phase_rotator_->attach_buffers(buffers.main_work_area.get(), buffers.main_fft_work.get());
  run_stage(run, *chain.phase_rotator_);
}

void ChainCalls::curve(ChainRun& run) { run_stage(run, *run.chain.preemphasis_filter_); }

// Treble limiting ahead of the clipper: the pre-emphasis limiter pair when FM
// pre-emphasis is on, else the de-esser.
void ChainCalls::treble_limiter(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  if (run.snap.fm_preemphasis) {
    run_configured(run, *chain.limiter_pair_, {chain.settings_.deesser_limit.LdHiDees, run.snap.drive});
  } else {
    run_configured(run, *chain.de_esser_, {run.snap.drive});
  }
}

// The final limiter's pre-amp and pre-limiter. With the difference switch only
// what it removes goes on: the monitor compares against the input times the
// pre-amp. (With the Dorededi Zededod off, that stage joins here in neutral
// settings, inside the monitor, to take off what the pre-limiter lets through.)
void ChainCalls::lookahead_limiter(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  const ChainSnapshot& snap = run.snap;
  run.monitor.begin(run.io.block, snap.lookahead_difference);
  run_configured(run, *chain.lookahead_limiter_, {snap.bs412, snap.clipper});
  if (!snap.clipper) {
    Clip::BlockInputs neutral;
    neutral.neutral = true;
    neutral.multicore = snap.multicore;
    neutral.mask_level = 0.0f;
    run_configured(run, *chain.clip_, neutral);
  }
  run.monitor.end(run.io.block, chain.lookahead_limiter_->stored_pre_amp);
}

// Holds the minute's multiplex power at the target R. (Without the pair
// buffer, which the pool has reported, the block goes unmeasured.)
void ChainCalls::bs412_measure(ChainRun& run) {
  if (*run.io.pairs == nullptr) return;
  ProcessingChain& chain = run.chain;
  run_configured(run, *chain.bs412_measure_, {chain.settings_.bs412.derived.raw_target});
}

// The drive into the Dorededi Zededod: the extra-loudness drive, or in the further
// R128 passes the normalisation gain. With BS412 on the drive is replaced by the
// deviation compensation, which is taken back after the clipper as far as it
// raised the level. The clipper works on a copy ("j_arr") with the driven block
// as its clean input.
void ChainCalls::clipper(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  const ChainSnapshot& snap = run.snap;
  float* block = run.io.block;
  const int channels = run.io.channels;
  const int count = run.context.block_length;
  std::uint8_t* channel_order = run.io.channel_order;
  float compensation = 1.0f;
  if (!snap.bs412) {
    chain.scale_channels(block, channels, count, snap.drive, channel_order);
  } else {
    // Within the deviations offered: beyond them the compensation drives the
    // programme into the clipper or scales it down to nothing.
    const float deviation = std::clamp(chain.settings_.bs412.B412Dev, 37.5f, 75.0f);
    compensation = 75.0f / std::max(75.0f - (75.0f - deviation) * snap.bs412_scale, 0.0001f);
    if (compensation != 1.0f) chain.scale_channels(block, channels, count, compensation, channel_order);
  }
  ScratchPool& pool = *run.context.scratch_pool;
  float* copy = pool.claim_ss("j_arr");
  if (copy != nullptr) {
    for_each_channel(channels, channel_order,
                     [&](int c) { std::copy_n(planar_channel(block, c), count, planar_channel(copy, c)); });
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
    inputs.mpx_encoder = chain.mpx_encoder_;
    inputs.oversampled = snap.clipper_drive;
    inputs.clean_input = block;
    chain.clip_->configure(inputs);
    StageIo clip_io = run.io;
    clip_io.block = copy;
    chain.run(*chain.clip_, run.context, clip_io);
    for (int c = 0; c < channels; ++c) std::copy_n(planar_channel(copy, c), count, planar_channel(block, c));
    pool.release_ss(copy);
  }
  if (compensation != 1.0f) {
    chain.scale_channels(block, channels, count, std::min(1.0f / compensation, 1.0f), channel_order);
  }
}

void ChainCalls::hard_limit_lowpass(ChainRun& run) { run_configured(run, *run.chain.hard_limit_filter_, {}); }

// The output combiner: per-sample gains that the output paths ride. With the FM
// overdrive it sees the block at the level the multiplex will carry, and the
// block is raised by the overdrive once the group is done.
void ChainCalls::output_combiner(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  const ChainSnapshot& snap = run.snap;
  ScratchPool& pool = *run.context.scratch_pool;
  const int n = run.context.block_length;
  float* block = run.io.block;
  const int channels = run.io.channels;
  float* input = block;
  float* adjusted = nullptr;
  if (snap.fm_overdrive && !snap.composite_clipper && snap.fm_overdrive_factor != 1.0f) {
    adjusted = pool.claim_ss("leveladjusted");
    if (adjusted == nullptr) return;  // the pool has reported it; no gains this block
    const float gain = (1.0f - snap.audio_share_complement) * snap.fm_overdrive_factor;
    for_each_channel(channels, run.io.channel_order, [&](int c) {
      const float* x = planar_channel(block, c);
      float* y = planar_channel(adjusted, c);
      for (int i = 0; i < n; ++i) y[i] = x[i] * gain;
    });
    input = adjusted;
    run.level_factor = snap.fm_overdrive_factor;
  }
  OutputCombiner::BlockInputs inputs;
  inputs.oversample = snap.combiner_mode_a;
  inputs.crossfade_scale =
      snap.combiner_mode_b ? OutputCombiner::kOversampledCrossfadeScale : OutputCombiner::kPlainCrossfadeScale;
  inputs.limiting_mode = snap.clipper || chain.settings_.final_limiter.FiLiEnab;
  inputs.composite_reserve = snap.audio_share_complement;
  inputs.positive_ceiling = snap.positive_ceiling;
  inputs.negative_ceiling = snap.negative_ceiling;
  inputs.composite = multiplex_shaped(snap);
  inputs.mpx = chain.mpx_encoder_;
  inputs.spectrum = chain.end_filter_->spectrum_left;
  inputs.spectrum_fft_work = chain.end_filter_->fft_work;
  inputs.multicore = snap.multicore;
  chain.output_combiner_->configure(inputs);
  // While the multiplex is shaped here (composite clipper or FM overdrive) the
  // combiner detects on the multiplex at sixteen times the rate, else per channel.
  StageIo combiner_io{input, channels, kPlanarStride, nullptr, run.io.channel_order, nullptr, nullptr};
  chain.run(*chain.output_combiner_, run.context, combiner_io);
  *run.combiner_ran = chain.output_combiner_->gains_valid() ? 1 : 0;
  if (adjusted) pool.release_ss(adjusted);
}

void ChainCalls::final_curve(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  *run.second_output_valid = run.snap.final_curve_in_place ? 0 : 1;
  StageIo final_io = run.io;
  final_io.second_output = run.snap.final_curve_in_place ? nullptr : run.second_output;
  chain.run(*chain.final_curve_filter_, run.context, final_io);
}

// --- Every block ------------------------------------------------------------------

// The rotator works on its early group's buffers unless it runs late; the
// convolver borrows it there for its builds.
void ChainCalls::lend_rotator_early_buffers(ChainRun& run) {
  if (run.snap.late_rotator) return;
  ProcessingChain& chain = run.chain;
  ProcessingChain::GroupBuffers& buffers = chain.groups_[run.group];
  chain.phase_rotator_->attach_buffers(buffers.main_work_area.get(), buffers.main_fft_work.get());
}

void ChainCalls::prepare_early_lowpass(ChainRun& run) { run.chain.second_output_filter_->prepare(run.context); }

void ChainCalls::clear_reference_gain(ChainRun& run) { run.chain.reference_copy_gain_ = 0.0f; }

void ChainCalls::prepare_output_lowpass(ChainRun& run) { run.chain.output_filter_->prepare(run.context); }

// Both curve filters use one emphasis: with FM pre-emphasis the de-emphasis
// follows its time constant; otherwise both follow the lossy-compression time.
void ChainCalls::configure_curve_filters(ChainRun& run) {
  ProcessingChain& chain = run.chain;
  const ChainSnapshot& snap = run.snap;
  const SpectralCurveFilter::BlockInputs emphasis{snap.lossy && !snap.fm_preemphasis, snap.lossy_time_us};
  chain.preemphasis_filter_->configure(emphasis);
  chain.final_curve_filter_->configure(emphasis);
  if (snap.fm_preemphasis) {
    chain.settings_.derived.preemphasis_twin.emphasis_choice = chain.settings_.preemphasis.emphasis_choice;
  }
}

// The hard-limit low-pass of the final stages runs in engine mode 2 too.
void ChainCalls::prepare_hard_limit_lowpass(ChainRun& run) { run.chain.hard_limit_filter_->prepare(run.context); }

// --- Reference-gain terms ---------------------------------------------------------

float ChainCalls::agc_gain(const ChainRun& run) {
  const AgcStage& agc = *run.chain.agc_;
  return std::max(agc.max_band_gain[0], agc.max_band_gain[1]);
}

float ChainCalls::agc_pre_stage_gain(const ChainRun& run) {
  const AgcStage& agc = *run.chain.agc_;
  const AgcSettings& s = run.chain.settings_.agc;
  const float bass = s.AgSepBOn ? std::max(agc.max_bass_gain[0], agc.max_bass_gain[1]) : 1.0f;
  const float highs = s.AHSepHOn ? std::max(agc.max_highs_gain[0], agc.max_highs_gain[1]) : 1.0f;
  return std::max(bass, highs);
}

float ChainCalls::post_agc_compressor_gain(const ChainRun& run) {
  const BandSettings& band = run.chain.settings_.post_agc_band;
  return usable_drive(band.drive) * usable_output_level(band.output_level);
}

// The largest gain of the block before.
float ChainCalls::equalizer_gain(const ChainRun& run) { return run.chain.equalizer_->largest_gain; }

float ChainCalls::multiband_compressor_gain(const ChainRun& run) {
  const MultibandCompressorSettings& mb = run.chain.settings_.multiband_compressor;
  if (!mb.MbEnEq) return 1.0f;
  // The largest position as the compressor takes it: a far one stored beyond
  // the control would scale the reference by itself.
  float largest = equalizer_position(mb.MbEquB[1]);
  for (int i = 2; i < MultibandCompressorSettings::kSlots; ++i) {
    largest = std::max(largest, equalizer_position(mb.MbEquB[i]));
  }
  return largest;
}

float ChainCalls::mb3_gain(const ChainRun& run) {
  const MultibandSettings& mb3 = run.chain.settings_.mb3;
  const int bands = std::clamp(mb3.band_count, 1, MultibandSettings::kBands);
  const auto band_gain = [](const BandSettings& band) {
    return usable_drive(band.drive) * usable_output_level(band.output_level);
  };
  float largest = band_gain(mb3.bands[0]);
  for (int b = 1; b < bands; ++b) largest = std::max(largest, band_gain(mb3.bands[b]));
  return usable_stage_drive(mb3.drive) * usable_stage_output_level(mb3.output_level) * largest;
}

float ChainCalls::bass_boost_gain(const ChainRun& run) {
  return 1.0f + 0.799114883f * run.chain.settings_.bass_boost.BbStren;
}

float ChainCalls::bs412_gain(const ChainRun& run) {
  return run.chain.settings_.bs412.B412Amp;
}

// Behind the BS412 limiter the single-band stage and the bass protection leave
// the level to it.
float ChainCalls::singleband_gain(const ChainRun& run) {
  if (run.snap.bs412 || run.snap.singleband_rms_style) return 1.0f;
  return run.chain.settings_.singleband_peak.SiMaxVol;
}

float ChainCalls::singleband2_gain(const ChainRun& run) {
  const BandSettings& band = run.chain.settings_.singleband2_band;
  return usable_drive(band.drive) * usable_output_level(band.output_level);
}

float ChainCalls::bass_protection_gain(const ChainRun& run) {
  if (run.snap.bs412 || !run.snap.clipper) return 1.0f;
  return run.chain.bass_protection_->drive_factor();
}

// --- Helpers ------------------------------------------------------------------------

// A stage wrapped by the group's difference monitor: with `difference` only
// what the stage changes goes on.
void ChainCalls::run_monitored(ChainRun& run, ChainStage& stage, bool difference, float difference_gain) {
  run.monitor.begin(run.io.block, difference);
  run_stage(run, stage);
  run.monitor.end(run.io.block, difference_gain);
}

// The late low-pass's own record follows the output filter, 500 Hz higher.
void ChainCalls::configure_late_lowpass(const ChainRun& run, FftFilter& filter) {
  const EngineSettings& settings = run.chain.settings_;
  FftFilterSettings& record = *filter.settings;
  record.lowpass_hz = settings.output_filter.lowpass_hz + 500.0f;
  record.highpass_hz = held_output_highpass_hz(settings);
  record.derived.taper_on = 1;
  record.derived.taper_exact = !run.snap.highpass_phase_linear;
  record.derived.taper_lower_bin = run.snap.post_filter_artifacts;
}

// The output filters' low-pass over the reference copy, when the block made
// one: the copy follows the block's own filtering.
void ChainCalls::lowpass_reference_copy(ChainRun& run, FftFilter& filter) {
  if (run.handoff.reference_copy == nullptr) return;
  std::uint8_t copy_order = 0;
  StageIo copy_io{run.handoff.reference_copy, std::min(run.io.channels, 2), kPlanarStride, run.io.pairs,
                  &copy_order, run.io.spectrum_scratch, nullptr};
  run.chain.run(filter, run.context, copy_io);
}

}  // namespace orvalis
