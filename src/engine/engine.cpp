#include "engine/engine.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "engine/agc_start_level.h"
#include "engine/chain_meter_rows.h"
#include "engine/chain_snapshot.h"
#include "engine/fft_orders.h"
#include "engine/injection_levels.h"
#include "engine/level_controls.h"
#include "engine/environment_defaults.h"
#include "engine/rds_station_update.h"
#include "fm/mpx_encoder.h"
#include "fm/rds_encoder.h"
#include "fm/sca_subcarriers.h"
#include "core/fft_plan_table.h"
#include "core/run_seed.h"
#include "engine/input_pre_filter.h"
#include "records/level_history.h"
#include "output/monitor_ring.h"
#include "output/output_power_meter.h"
#include "engine/processing_chain.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "output/output_path.h"
#include "output/output_stage.h"
#include "output/spectral_window_meter.h"
#include "dsp/fft_filter.h"

namespace orvalis {

namespace {

constexpr int kHistoryCount = OutputStage::kHistoryCount;

// The fourteen monitor rings: capacity in samples and interleave. The first
// seven follow the input side, the last seven the output side.
struct MonitorRingShape {
  std::int32_t capacity;
  std::int32_t interleave;
};
constexpr MonitorRingShape kMonitorRingShapes[Engine::kMonitorRingCount] = {
    {3840000, 4},  // input_wave
    {960000, 1},   // a1: input, channel 0
    {960000, 1},   // a2: input, channel 0
    {960000, 1},   // a3: input, channel 1
    {960000, 1},   // a4: input, channel 1
    {96000, 1},    // a5: declipper marks
    {96000, 1},    // a6
    {3840000, 4},  // output_wave
    {960000, 1},   // b1: output, channel 0
    {960000, 1},   // b2: output, channel 1
    {960000, 1},   // b3
    {96000, 1},    // b4: monitor copy, channel 0
    {96000, 1},    // b5: monitor copy, channel 1
    {240000, 1},   // b6
};
enum MonitorRingIndex {
  kRingInputWave = 0,
  kRingA1,
  kRingA2,
  kRingA3,
  kRingA4,
  kRingA5,
  kRingA6,
  kRingOutputWave,
  kRingB1,
  kRingB2,
  kRingB3,
  kRingB4,
  kRingB5,
  kRingB6,
};

float* channel_of(float* planar, int c, int stride) { return planar + static_cast<std::size_t>(c) * stride; }

int log2_of(int power_of_two) {
  int order = 0;
  while ((1 << order) < power_of_two) ++order;
  return order;
}

// Makes the plans of every order in `orders` (bit k: order k) not made yet. A
// configuration seen before finds them all made and takes no lock.
void require_fft_orders(std::uint32_t orders) {
  for (int order = FftPlanTable::kMinOrder; order <= FftPlanTable::kMaxOrder; ++order) {
    if ((orders >> order & 1u) != 0 && !FftPlanTable::has_order(order)) FftPlanTable::require_orders(order, order);
  }
}

}  // namespace

struct Engine::BlockPacket {
  AlignedArray<float> block;      // planar, the chain's block
  AlignedArray<float> sca_input;  // planar, the SCA generator's input block
  AlignedArray<float> reference;  // the chain's reference copy: two planar channels
  ProcessingChain::Handoff handoff;
  std::uint8_t composite_clipper = 0;  // the composite clipper shapes this block's multiplex
  std::int64_t input_count = 0;        // input counted since the block before
  // What the output stage does with the block, settled when it starts: the
  // silence it inserts ahead of the block's output (samples per channel), and
  // whether the block ends a history tick.
  std::int32_t output_insert = 0;
  bool history_tick = false;
  // The block ends a tick while the display feeds are on: each group takes
  // its stages' rows into meter_rows right after its run of the block.
  bool meter_rows_due = false;
  ChainMeterRows::BlockRows meter_rows;
  // The settings the block was started under, for its groups still pending
  // when the settings change.
  std::unique_ptr<EngineSettings> settings;
};

// The blocks on their way keep the settings as bytes: copied, compared and
// swapped with memcpy, memcmp and swap_ranges.
static_assert(std::is_trivially_copyable_v<EngineSettings>, "the engine copies its settings byte by byte");

void Engine::GroupJob::run_pipeline_job() { engine->run_group(group, *engine->packets_[engine->group_packet_[group]]); }

Engine::Engine()
    : context_chain_(nullptr, nullptr), context_back_(nullptr, nullptr), context_mpx_(nullptr, nullptr) {
  const int fft_work_floats = std::max(FftPlanTable::largest_work_size() / 4, 16);

  scratch_pool_ = make_aligned_object<ScratchPool>();
  back_scratch_pool_ = make_aligned_object<ScratchPool>();
  masks_chain_ = make_aligned_object<WindowMasks>();
  masks_mpx_ = make_aligned_object<WindowMasks>();
  context_chain_ = BlockContext(masks_chain_.get(), scratch_pool_.get());
  context_back_ = BlockContext(masks_chain_.get(), back_scratch_pool_.get());
  context_mpx_ = BlockContext(masks_mpx_.get(), back_scratch_pool_.get());
  for (int g = 0; g < kChainGroups - 2; ++g) {
    middle_scratch_pools_[g] = make_aligned_object<ScratchPool>();
    context_middle_[g].context = BlockContext(masks_chain_.get(), middle_scratch_pools_[g].get());
  }

  work_area_main_ = make_aligned_array<float>(kWorkAreaFloats);
  work_area_second_ = make_aligned_array<float>(kWorkAreaFloats);
  fft_work_main_ = make_aligned_array<float>(fft_work_floats);
  fft_work_second_ = make_aligned_array<float>(fft_work_floats);
  fft_work_back_ = make_aligned_array<float>(fft_work_floats);
  back_spectrum_ = make_aligned_array<float>(kWorkAreaFloats - kWorkAreaSpectrumLeft);

  reset_global_defaults(settings, true);

  framer_ = make_aligned_object<InputFramer>();
  input_prefilter_a_ = make_aligned_object<InputPreFilter>();
  input_prefilter_b_ = make_aligned_object<InputPreFilter>();
  engine_fft_filter_a_ = make_aligned_object<FftFilter>(work_area_main_.get(), fft_work_main_.get(), -14, nullptr,
                                                        nullptr, false);
  engine_fft_filter_b_ = make_aligned_object<FftFilter>(work_area_second_.get(), fft_work_second_.get(), -12,
                                                        nullptr, nullptr, false);
  output_path_a_ = make_aligned_object<OutputPath>(&settings.derived.test_tones);
  output_path_b_ = make_aligned_object<OutputPath>(nullptr);
  // Raising the rate runs inverse transforms, which need a work buffer not to allocate.
  output_path_a_->fft_work = fft_work_back_.get();
  output_path_b_->fft_work = fft_work_second_.get();
  output_power_meter_ = make_aligned_object<OutputPowerMeter>();
  for (int i = 0; i < kMonitorRingCount; ++i) {
    monitor_rings_[i] =
        make_aligned_object<MonitorRing>(kMonitorRingShapes[i].capacity, kMonitorRingShapes[i].interleave);
  }
  histories_ = make_aligned_records<LevelHistory>(kHistoryCount);
  output_stage_ = make_aligned_object<OutputStage>(histories_.get(), &meters, output_power_meter_.get());

  chain_ = make_aligned_object<ProcessingChain>(settings);
  output_stage_->combiner = &chain_->output_combiner();
  output_stage_->bs412 = &chain_->bs412_limiter();
  chain_meter_rows_ = std::make_unique<ChainMeterRows>(*chain_);
  carried_meter_rows_ = std::make_unique<CarriedMeterRows>();
  spectral_meter_ = make_aligned_object<SpectralWindowMeter>(fft_work_back_.get(), fft_work_back_.get());
  output_stage_->spectral_meter = spectral_meter_.get();

  for (auto& packet : packets_) {
    packet = std::make_unique<BlockPacket>();
    packet->block = make_aligned_array<float>(static_cast<std::size_t>(kMaxChannels) * kPlanarStride);
    packet->sca_input = make_aligned_array<float>(static_cast<std::size_t>(kMaxChannels) * kPlanarStride);
    packet->reference = make_aligned_array<float>(2 * static_cast<std::size_t>(kPlanarStride));
    packet->handoff.reference_room = packet->reference.get();
    packet->settings = std::make_unique<EngineSettings>();
  }
  for (int g = 1; g < kChainGroups; ++g) {
    group_jobs_[g - 1].engine = this;
    group_jobs_[g - 1].group = g;
  }
  second_output_ = make_aligned_array<float>(static_cast<std::size_t>(kMaxChannels) * kPlanarStride);
  output_ring_ = make_aligned_array<float>(kOutputRingSize);

  // A seeded run repeats itself byte for byte: its RDS time reads no clock.
  rds_encoder_ = std::make_unique<RdsEncoder>(run_seed().from_environment ? kRdsSeededClock : rds_system_time);
  mpx_encoder_ = make_aligned_object<MpxEncoder>(fft_work_back_.get());
  chain_->set_mpx_encoder(mpx_encoder_.get());
  // The chain encodes each block's multiplex beside its stages ahead of the clip stage.
  // Without the composite output there is nothing to encode, and waking a
  // worker every block would cost more than the job.
  chain_->set_multiplex_job({[](void* engine) {
                               auto* self = static_cast<Engine*>(engine);
                               self->encode_composite_block(*self->multiplex_packet_);
                             },
                             this,
                             [](void* engine) { return static_cast<Engine*>(engine)->derived.composite_output_on != 0; }});
  sca_block_ = make_aligned_array<float>(MpxEncoder::kArrayLength);
  sca_ = std::make_unique<ScaSubcarriers>(&settings.derived.sca_lowpass_filter, &settings.derived.sca_band_1_filter,
                                          &settings.derived.sca_band_2_filter);
  rds_update_ = std::make_unique<RdsStationUpdate>(*rds_encoder_);

  seed_random(run_seed().value);
  apply_environment_defaults();
  apply_settings();
}

void Engine::apply_settings() {
  // The encoder's station data belong to the blocks after the change.
  settle_pipeline(false);
  // The restore asked for by a layout refresh comes first: it re-stores what
  // the encoder held before this copy, as the refresh ran before it.
  if (settings.derived.rds_builders_restore != 0) {
    settings.derived.rds_builders_restore = 0;
    rds_update_->restore_builders();
  }
  rds_update_->apply(settings.rds);
}

void Engine::update_derived_level() {
  // The blocks on their way have passed the AGC in the run without the pipeline.
  settle_pipeline(true);
  derived_agc_level_ = agc_start_level(settings);
  chain_->agc().set_core_level(derived_agc_level_);
}

long long Engine::rds_setter_calls() const { return rds_update_->setter_calls(); }

Engine::~Engine() {
  // The pipeline threads and the chain's workers stop before anything they could
  // touch is freed.
  for (PipelineThread& thread : pipeline_threads_) thread.stop();
  chain_.reset();
}

void Engine::apply_environment_defaults() {
  settings.derived.multicore_allowed = multicore_allowed_from_environment() ? 1 : 0;
  // The encoder's station data start with the default programs until a
  // settings file or preset sets them (both fit their buffers with room).
  static_assert(sizeof kDefaultRdsPsText <= sizeof settings.rds.FmRdsPS);
  static_assert(sizeof kDefaultRdsRtText <= sizeof settings.rds.FmRdsRT);
  std::memcpy(settings.rds.FmRdsPS, kDefaultRdsPsText, sizeof kDefaultRdsPsText);
  std::memcpy(settings.rds.FmRdsRT, kDefaultRdsRtText, sizeof kDefaultRdsRtText);
  derived.reconfigure_needed = 1;
}

const MonitorRing& Engine::output_channel_ring(int channel) const {
  return *monitor_rings_[channel > 0 ? kRingB2 : kRingB1];
}

void Engine::set_display_feeds(bool on) {
  if (on) prepare_monitor_rings();
  set_history_feeds(on);
  set_monitor_ring_feeds(on);
}

void Engine::prepare_monitor_rings() {
  require_fft_orders(1u << MonitorRing::kFrameOrder | 1u << MonitorRing::kInterpolatedOrder);
}

void Engine::set_history_feeds(bool on) {
  if (on == history_feeds_) return;
  // The blocks on their way were started with the feeds as they were.
  settle_pipeline(true);
  history_feeds_ = on;
  output_stage_->stage_meters = on ? carried_meter_rows_.get() : nullptr;
}

void Engine::set_monitor_ring_feeds(bool on) {
  if (on == ring_feeds_) return;
  settle_pipeline(true);
  ring_feeds_ = on;
  OutputStage::Monitors& monitors = output_stage_->monitors;
  monitors.monitor_copy[0] = on ? monitor_rings_[kRingB4].get() : nullptr;
  monitors.monitor_copy[1] = on ? monitor_rings_[kRingB5].get() : nullptr;
  monitors.output_wave[0] = on ? monitor_rings_[kRingB1].get() : nullptr;
  monitors.output_wave[1] = on ? monitor_rings_[kRingB2].get() : nullptr;
  monitors.output_mono = on ? monitor_rings_[kRingOutputWave].get() : nullptr;
  if (!on) {
    rings_rested_ = true;
    return;
  }
  if (rings_rested_) {
    // What the rings hold from before the rest is no part of the signal since:
    // the interpolator does not join the two, and the peak rows wait for a
    // window of new signal.
    for (const auto& ring : monitor_rings_) ring->restart_interpolator();
    output_stage_->restart_monitor_peaks();
  }
}

LevelHistory* Engine::history(int row) { return &histories_[row]; }

void Engine::set_second_output_feed(bool on) {
  if (on != second_output_feed_) settle_pipeline(true);
  if (on && !second_output_feed_) {
    output_path_b_->reset();
    output_path_b_->channel_count = settings.derived.channel_count;
  }
  second_output_feed_ = on;
}

void Engine::feed_input_rings(float x, int channel) {
  monitor_rings_[channel == 0 ? kRingA1 : kRingA3]->store(x);
  monitor_rings_[channel == 0 ? kRingA2 : kRingA4]->store(x);
}

void Engine::set_pipeline_use(PipelineUse use) {
  if (use == pipeline_use_) return;
  settle_pipeline(true);
  if (use != PipelineUse::never) {
    for (int g = 1; g < kChainGroups; ++g) {
      if (!pipeline_threads_[g - 1].is_running()) pipeline_threads_[g - 1].start(&group_jobs_[g - 1]);
    }
    // Started here, between calls; the reconfiguration only chooses them.
    chain_->start_group_workers();
  }
  pipeline_use_ = use;
  pipeline_decided_ = false;
  derived.reconfigure_needed = 1;
}

Engine::BlockPacket& Engine::packet_at_age(int age) {
  return *packets_[(newest_packet_ - age + kChainGroups) % kChainGroups];
}

void Engine::settle_pipeline(bool force) {
  if (blocks_in_flight_ == 0) return;
  const auto bytes = [](EngineSettings& record) { return reinterpret_cast<unsigned char*>(&record); };
  if (!force && std::memcmp(bytes(settings), bytes(*packet_at_age(0).settings), sizeof settings) == 0) return;
  // Oldest block first, each through all its groups left, under the settings
  // it was started under; the new ones come back afterwards.
  const int in_flight = blocks_in_flight_;
  blocks_in_flight_ = 0;
  for (int age = in_flight - 1; age >= 0; --age) {
    BlockPacket& packet = packet_at_age(age);
    std::swap_ranges(bytes(settings), bytes(settings) + sizeof settings, bytes(*packet.settings));
    for (int g = age + 1; g < kChainGroups; ++g) run_group(g, packet);
    std::swap_ranges(bytes(settings), bytes(settings) + sizeof settings, bytes(*packet.settings));
  }
}

void Engine::reconfigure(float rate_hz) {
  settle_pipeline(rate_hz != pipeline_rate_hz_);
  pipeline_rate_hz_ = rate_hz;
  input_prefilter_a_->rate = rate_hz;
  input_prefilter_a_->update_coefficients();

  const ReconfigurationResult result = reconfigure_settings(settings, derived, rate_hz);
  // The reconfiguration may rewrite settings records with no change of the
  // settings themselves (the BS412 limiter's levels follow the audio share
  // and the composite clipper of the run before): the blocks on their way
  // were started under the records as they were, and finish under them.
  settle_pipeline(false);
  const int channels = settings.derived.channel_count;
  output_path_a_->channel_count = channels;
  output_path_b_->channel_count = channels;
  if (result.geometry_changed) {
    block_counter_ = 0;
    chain_->clear_band_state();
    for (OutputPath* path : {output_path_a_.get(), output_path_b_.get()}) {
      path->block_counter = 0;
      path->primed = 0;
    }
  }

  engine_fft_filter_a_->rate = derived.internal_rate_hz;
  engine_fft_filter_b_->rate = derived.internal_rate_hz;
  engine_fft_filter_a_->settings->lowpass_hz = result.engine_filter_lowpass_hz;
  engine_fft_filter_b_->settings->lowpass_hz = result.engine_filter_lowpass_hz;
  input_prefilter_b_->rate = derived.mpx_rate_hz;
  input_prefilter_b_->update_coefficients();
  output_power_meter_->rate = rate_hz;

  const float output_rate_hz = derived.internal_rate_hz * static_cast<float>(derived.output_factor);
  for (int i = 0; i < kMonitorRingCount; ++i) {
    float ring_rate = rate_hz;
    if (i == kRingInputWave || i == kRingB4 || i == kRingB5) ring_rate = derived.mpx_rate_hz;
    if (i >= kRingOutputWave && i <= kRingB3) ring_rate = output_rate_hz;
    if (i == kRingB6) ring_rate = derived.internal_rate_hz;
    monitor_rings_[i]->set_rate(ring_rate);
  }

  // The multiplex: the encoder's sideband options, the RDS clock's rate and the
  // station's stereo and RDS switches.
  MpxEncoder& mpx = *mpx_encoder_;
  mpx.ssb_on = settings.mpx.COMPOSSB != 0;
  mpx.ssb_type = settings.mpx.COMPSSBT;
  mpx.multipath_on = settings.mpx.COMPMpOn != 0;
  mpx.multipath_level = settings.mpx.COMPMp;
  if (result.set_mpx_block_order) mpx.set_block_order(derived.active_block_order);
  rds_encoder_->set_stereo(derived.flags.stereo_encoding);
  rds_encoder_->rds_active = derived.flags.rds_encoding;
  rds_encoder_->set_sample_rate(derived.internal_rate_hz * static_cast<float>(derived.output_factor));
  spectral_meter_->rate = derived.internal_rate_hz * static_cast<float>(derived.output_factor);
  sca_->sca1_on = settings.derived.sca1_enabled != 0;
  sca_->sca2_on = settings.derived.sca2_enabled != 0;
  sca_->sca1_volume = settings.derived.sca1_volume;
  sca_->sca2_volume = settings.derived.sca2_volume;

  // The single-sideband switch shapes the window tables.
  const bool ssb = mpx.ssb_on;
  context_chain_.rate = derived.internal_rate_hz;
  context_chain_.block_length = derived.block_length;
  context_chain_.overlap = derived.overlap;
  context_chain_.overlap_end = derived.overlap;
  context_chain_.quality = settings.GlobQual;
  context_chain_.block_order = derived.active_block_order;
  masks_chain_->update(context_chain_, ssb);
  context_back_ = context_chain_;
  context_back_.scratch_pool = back_scratch_pool_.get();
  for (int g = 0; g < kChainGroups - 2; ++g) {
    context_middle_[g].context = context_chain_;
    context_middle_[g].context.scratch_pool = middle_scratch_pools_[g].get();
  }

  const int factor = derived.output_factor;
  context_mpx_.rate = derived.internal_rate_hz * static_cast<float>(factor);
  context_mpx_.block_length = derived.block_length * factor;
  context_mpx_.overlap = derived.overlap * factor;
  context_mpx_.overlap_end = derived.overlap * factor;
  context_mpx_.quality = settings.GlobQual;
  context_mpx_.block_order = derived.active_block_order + log2_of(factor);
  if (factor == 1) {
    // At the audio rate the multiplex has the chain's geometry, and so its
    // tables: one bank serves both, and the second is never built.
    context_mpx_.window_masks = masks_chain_.get();
    context_mpx_.hop = context_mpx_.block_length - context_mpx_.overlap;
  } else {
    context_mpx_.window_masks = masks_mpx_.get();
    masks_mpx_->update(context_mpx_, ssb);
  }

  framer_->set_context(context_chain_);
  framer_->decimation_factor = derived.decimation_factor;
  framer_->steep = derived.hard_limit;
  framer_->rate = rate_hz;
  framer_->channels = channels;
  framer_->resize();

  if (result.reset_output_ring) {
    ring_read_ = 0;
    ring_write_ = 0;
  }

  // The plans of what this configuration transforms, before its first block.
  require_fft_orders(fft_orders_in_use());

  if (result.geometry_changed) pipeline_decided_ = false;
  if (pipeline_use_ == PipelineUse::where_it_pays && !pipeline_decided_) {
    pipeline_pays_ = pipeline_pays(settings, derived, derived.active_block_order);
    pipeline_decided_ = true;
  }
  // A change of any of these has run the pending groups above already.
  pipeline_active_ = (pipeline_use_ == PipelineUse::always ||
                      (pipeline_use_ == PipelineUse::where_it_pays && pipeline_pays_)) &&
                     derived.multicore_active && !sca_runs();
  if (!pipeline_active_) settle_pipeline(true);
  chain_->set_group_workers(pipeline_active_);
  pipeline_delay_ = pipeline_active_ ? (kChainGroups - 1) * derived.hop * derived.decimation_factor * channels : 0;
}

bool Engine::sca_runs() const { return derived.output_factor == 4 && (sca_->sca1_on || sca_->sca2_on); }

std::uint32_t Engine::fft_orders_in_use() const {
  std::uint32_t orders =
      fft_orders_needed(settings, derived, take_chain_snapshot(settings, derived, context_chain_), ring_feeds_);
  // The multiplex is made ahead of the chain whenever the composite output is
  // on; its generators name the orders of their own filters.
  if (derived.composite_output_on) {
    orders |= mpx_encoder_->fft_orders(derived.rds_possible != 0);
    if (sca_runs()) orders |= sca_->fft_orders();
  }
  return orders;
}

void Engine::copy_to_staging(const float* source, float* (OutputStage::*set)(int), int count, int insert) {
  const int channels = std::min(kMaxChannels, settings.derived.channel_count);
  for (int c = 0; c < channels; ++c) {
    float* staging = (output_stage_.get()->*set)(c);
    std::fill(staging, staging + insert, 0.0f);
    std::memcpy(staging + insert, source + static_cast<std::size_t>(c) * OutputPath::kOutputStride,
                static_cast<std::size_t>(count) * sizeof(float));
  }
}

// The ring takes path A's output as the output stage leaves it in set A (a
// stereo multiplex doubled into both channels there), behind the inserted silence.
void Engine::fill_output_ring(int count, int insert) {
  // A block's output is read before the next block comes, so the ring restarts
  // with each; only blocks run ahead of their time (settle_pipeline) finds
  // output still unread, and adds behind it.
  if (ring_read_ == ring_write_) {
    ring_read_ = 0;
    ring_write_ = 0;
  }
  const int channels = std::min(kMaxChannels, settings.derived.channel_count);
  const float scale = settings.derived.engine_mode == kModeMeasure ? 0.0078125f : 1.0f;
  const int step = derived.output_factor / derived.decimation_factor;
  const float* source[kMaxChannels];
  const OutputStage& stage = *output_stage_;
  for (int c = 0; c < channels; ++c) source[c] = stage.main_output(c) + insert;
  if (channels == 2 && step == 1 && count > 0 && ring_write_ + 2 * count <= kOutputRingSize) {
    // The usual case, a stereo block at the input rate that fits without wrapping:
    // one straight interleaving loop.
    const float* __restrict left = source[0];
    const float* __restrict right = source[1];
    float* __restrict ring = output_ring_.get() + ring_write_;
    for (int k = 0; k < count; ++k) {
      ring[2 * k] = left[k] * scale;
      ring[2 * k + 1] = right[k] * scale;
    }
    ring_write_ = (ring_write_ + 2 * count) & (kOutputRingSize - 1);
    return;
  }
  for (int k = 0; k < count; k += step) {
    for (int c = 0; c < channels; ++c) {
      output_ring_[ring_write_] = source[c][k] * scale;
      ring_write_ = (ring_write_ + 1) & (kOutputRingSize - 1);
    }
  }
}

void Engine::encode_composite_block(const BlockPacket& packet) {
  MpxEncoder& mpx = *mpx_encoder_;
  if (!derived.composite_output_on) {
    mpx.composite_clipper_on = 0;
    mpx.stereo_composite_on = 0;
    return;
  }
  const int hop = derived.hop;
  float* sca = sca_block_.get();
  std::fill(sca, sca + std::clamp(4 * hop, 0, MpxEncoder::kArrayLength), 0.0f);
  // The SCA generator makes four composite samples per audio sample: only a
  // composite at four times the audio rate can carry it. Its input ring holds
  // silence in this program.
  if (sca_runs()) {
    sca_->generate(sca, packet.sca_input.get(), kPlanarStride, masks_chain_->inverse, derived.block_length, hop,
                   context_mpx_.rate);
  }
  mpx.pilot_level = pilot_percent(settings.FmPilVol);
  mpx.rds_level = rds_percent(settings.FmRdsVol);
  mpx.vorudorad_on = (settings.FmEnab && settings.LdVarno) ? 1 : 0;
  mpx.stereo_on = derived.flags.stereo_encoding ? 1 : 0;
  mpx.rds_on = derived.rds_possible;
  mpx.composite_clipper_on = packet.composite_clipper;
  mpx.stereo_composite_on = (packet.composite_clipper || derived.composite_overdrive || mpx.stereo_on) ? 1 : 0;
  mpx.configure({rds_encoder_.get()});
  StageIo sca_io{sca, 1, 0, nullptr, nullptr, nullptr, nullptr};
  mpx.process(context_mpx_, sca_io);
}

void Engine::run_block() {
  if (!pipeline_active_) {
    BlockPacket& packet = *packets_[newest_packet_];
    for (int g = 0; g < kChainGroups; ++g) run_group(g, packet);
    return;
  }
  // Each block on its way moves on by one group, on that group's pipeline
  // thread, while the block thread starts the next block.
  const int in_flight = blocks_in_flight_;
  for (int age = 0; age < in_flight; ++age) {
    const int group = age + 1;
    group_packet_[group] = (newest_packet_ - age + kChainGroups) % kChainGroups;
    pipeline_threads_[group - 1].post();
  }
  const int next = (newest_packet_ + 1) % kChainGroups;
  run_front(*packets_[next]);
  for (int age = 0; age < in_flight; ++age) pipeline_threads_[age].wait_done();
  newest_packet_ = next;
  blocks_in_flight_ = std::min(in_flight + 1, kChainGroups - 1);
  std::memcpy(static_cast<void*>(packets_[next]->settings.get()), static_cast<const void*>(&settings),
              sizeof settings);
}

const BlockContext& Engine::group_context(int group) const {
  if (group <= 0) return context_chain_;
  if (group >= kChainGroups - 1) return context_back_;
  return context_middle_[group - 1].context;
}

void Engine::run_group(int group, BlockPacket& packet) {
  if (group == 0) {
    run_front(packet);
  } else if (group == kChainGroups - 1) {
    run_back(packet);
  } else {
    const int channels = std::min(kMaxChannels, settings.derived.channel_count);
    chain_->process_group(group, packet.block.get(), channels, group_context(group), &packet.handoff);
    take_meter_rows(group, packet);
  }
}

void Engine::take_meter_rows(int group, BlockPacket& packet) {
  if (packet.meter_rows_due) chain_meter_rows_->take_group_rows(group, packet.handoff, packet.meter_rows);
}

void Engine::count_block_output(BlockPacket& packet) {
  const int channels = std::min(kMaxChannels, settings.derived.channel_count);
  const int count = derived.hop * derived.output_factor;
  // Keep the output in step with the input when the geometry has changed: the
  // staging areas (and so the meters) get silence for input not yet answered,
  // and skip output that ran ahead.
  back_input_count_ += packet.input_count;
  int insert = 0;
  int skipped = 0;
  if (back_input_count_ > output_count_) {
    insert = static_cast<int>(std::min<std::int64_t>((back_input_count_ - output_count_) / std::max(channels, 1),
                                                     OutputStage::kSetStride - count));
    output_count_ += static_cast<std::int64_t>(insert) * channels;
  } else if (output_count_ > back_input_count_) {
    skipped =
        static_cast<int>(std::min<std::int64_t>((output_count_ - back_input_count_) / std::max(channels, 1), count));
  }
  output_count_ += static_cast<std::int64_t>(count - skipped) * channels;
  const std::int64_t common = std::min(back_input_count_, output_count_);
  back_input_count_ -= common;
  output_count_ -= common;
  packet.output_insert = insert;
  packet.history_tick = output_stage_->count_history(count + insert, derived.output_factor);
  packet.meter_rows_due = packet.history_tick && history_feeds_;
  if (packet.meter_rows_due) packet.meter_rows.clear();
}

void Engine::run_front(BlockPacket& packet) {
  const int channels = std::min(kMaxChannels, settings.derived.channel_count);
  const int hop = derived.hop;
  float* block = packet.block.get();

  scratch_pool_->reset();

  // The composite mode travels with the block to the back half; the next
  // reconfiguration learns whether the clipper ran.
  packet.composite_clipper = derived.composite_clipper;
  derived.composite_clipper_ran = derived.composite_clipper;
  if (derived.composite_output_on && sca_runs()) {
    framer_->extract_block(packet.sca_input.get(), *engine_fft_filter_a_, true);
  }

  framer_->extract_block(block, *engine_fft_filter_a_, false);
  packet.input_count = input_count_;
  input_count_ = 0;
  count_block_output(packet);

  chain_->take_snapshot(derived, context_chain_);
  chain_->process_group(0, block, channels, context_chain_, &packet.handoff);
  take_meter_rows(0, packet);

  // Declipper marks for the displays: 2 for a sample the declipper left alone, 0
  // for a reconstructed one (and 0 throughout while it is off). The input side's
  // rings are this thread's: it writes and publishes them.
  if (ring_feeds_) {
    MonitorRing& marks = *monitor_rings_[kRingA5];
    const float mark = settings.DcEnable ? 4.0f : 0.0f;  // stored at half scale
    for (int i = 0; i < hop; ++i) marks.store(mark);
    for (int i = kRingInputWave; i < kRingOutputWave; ++i) monitor_rings_[i]->update_read_index();
  }
}

void Engine::run_back(BlockPacket& packet) {
  const int channels = std::min(kMaxChannels, settings.derived.channel_count);
  const int hop = derived.hop;
  const int n = derived.block_length;
  const int factor = derived.output_factor;
  const int mode = settings.derived.engine_mode;
  float* block = packet.block.get();
  float* second = second_output_.get();

  back_scratch_pool_->reset();
  multiplex_packet_ = &packet;

  std::uint8_t second_output_valid = 0;
  std::uint8_t combiner_ran = 0;
  chain_->process_back(block, channels, second, context_back_, packet.handoff, &second_output_valid, &combiner_ran);
  take_meter_rows(kChainGroups - 1, packet);
  for (int band = 0; band < 10; ++band) {
    for (int c = 0; c < 2; ++c) meters.band_display[band][c] = packet.handoff.band_display[band][c];
  }

  if (settings.MainPosA != 1.0f && (mode == kModeMeasure || mode == kModeNormal)) {
    const float gain = held_amplifier_gain(settings.MainPosA, kLargestPostGain);
    auto amplify = [&](float* planar) {
      for (int c = 0; c < channels; ++c) {
        float* x = channel_of(planar, c, kPlanarStride);
        for (int i = 0; i < n; ++i) x[i] *= gain;
      }
    };
    if (!derived.composite_output_on) amplify(block);
    if (second_output_valid) amplify(second);
  }

  const bool composite_clipper = packet.composite_clipper != 0;
  output_path_a_->composite_factor = factor;
  output_path_a_->gain_riding = combiner_ran;
  // A test tone plays at the full scale of the audio.
  output_path_a_->tone_attenuation = 0.0f;
  const float* combiner_gains = chain_->output_combiner().gains();
  output_path_a_->configure({combiner_gains, back_spectrum_.get(), derived.composite_output_on != 0,
                             composite_clipper, mpx_encoder_.get(), composite_clipper ? 1.0f : derived.audio_share,
                             settings.derived.output_path_mode});
  StageIo path_io{block, channels, kPlanarStride, nullptr, nullptr, nullptr, nullptr};
  output_path_a_->process(context_back_, path_io);
  if (second_output_feed_) {
    output_path_b_->composite_factor = factor;
    output_path_b_->gain_riding = combiner_ran;
    output_path_b_->configure({combiner_gains, back_spectrum_.get(), false, false, nullptr, 1.0f, 0});
    path_io.block = second_output_valid ? second : block;
    output_path_b_->process(context_back_, path_io);
  }

  const int count = hop * factor;
  const int insert = packet.output_insert;
  copy_to_staging(output_path_a_->result_channel(0), &OutputStage::main_output, count, insert);
  if (second_output_feed_) copy_to_staging(output_path_b_->result_channel(0), &OutputStage::second_output, count, insert);
  copy_to_staging(output_path_a_->spectral_block, &OutputStage::monitor_output, count, insert);
  output_stage_->fm_processing_on = settings.FmEnab;
  output_stage_->stereo_composite_on = mpx_encoder_->stereo_composite_on;
  output_stage_->spectral_meter_on = derived.flags.rf_spectrum ? 1 : 0;
  output_stage_->bs412_on = settings.B412On;
  output_stage_->power_meter_on =
      derived.composite_output_on ? derived.flags.power_meter_on : derived.flags.bs412_active;
  output_stage_->output_rate = derived.internal_rate_hz * static_cast<float>(factor);
  output_stage_->history_divisor = factor;
  carried_meter_rows_->set_block(packet.meter_rows_due ? &packet.meter_rows : nullptr);
  output_stage_->process_block(count + insert, count, channels, packet.history_tick);

  fill_output_ring(count, insert);

  // The output side's rings are the output stage's: this group publishes them.
  if (ring_feeds_) {
    for (int i = kRingOutputWave; i < kMonitorRingCount; ++i) monitor_rings_[i]->update_read_index();
  }
}

}  // namespace orvalis
