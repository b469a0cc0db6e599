/*
 * Builds the stages on per-group buffers and takes each block through the chain table's rows one
 * group at a time. The constructor allocates the buffers, starts group 0's workers and wires up
 * the stages. For each block, take_snapshot() fixes the switches, process_group() copies them into
 * the handoff at group 0, and process_back() runs the last group from that handoff. Both describe
 * their run in a ChainRun and pass it to run_rows(), whose row calls reach the stages. Work that a
 * stage fans out comes back on a worker thread through run_job(), which finds the stage by job
 * code.
 */
#include "engine/processing_chain.h"

#include <algorithm>

#include "core/block_context.h"
#include "core/block_stage.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "engine/planar_channels.h"
#include "engine/reconfiguration.h"
#include "records/engine_settings.h"

namespace orvalis {

namespace {

// The rows that may run while the owner's multiplex job has the last worker
// of the pool: their stages neither read the multiplex nor hand shares to
// workers. The clip stage and the output combiner read it, Singleband
// Compressor 2 hands its channels to workers, and the look-ahead limiter runs
// the clip stage (on the workers) while the clipper is off;
// before those, and before any row not listed here, the chain waits for the job.
bool runs_beside_multiplex(ChainStep step) {
  switch (step) {
    case ChainStep::bs412_apply:
    case ChainStep::singleband:
    case ChainStep::short_window_clip:
    case ChainStep::bass_protection:
    case ChainStep::deferred_late_lowpass:
    case ChainStep::late_rotator:
    case ChainStep::curve:
    case ChainStep::treble_limiter:
    case ChainStep::bs412_measure:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Some stages take a pointer to another, so the order of creation matters: the declipper comes
// before its wrapper, the rotator before the convolver, the clip stage before ShortWindowClip, the
// final curve filter before the limiter pair, and the BS412 limiter before its measure half.
// Creating one of these ahead of its partner would hand it a pointer to no object.
ProcessingChain::ProcessingChain(EngineSettings& settings, std::span<const ChainTableRow> rows)
    : settings_(settings), rows_(rows) {
  // The stages below receive raw addresses into these arrays, so the arrays must exist first and
  // must not be allocated again while the stages live.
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
  // Returns non-owning views of the buffers of the step's group. Stages of one group get the same
  // addresses, which works because run_rows() calls a group's rows one after another; contents
  // left there by one stage may be overwritten by the next.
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
  // The output filter works on a copy of its record as well: the copy holds
  // the high-pass frequency within the control's range.
  b = buffers(Step::output_lowpass);
  output_filter_ = make_aligned_object<FftFilter>(b.main_area, b.main_fft, 0, b.shared_a, nullptr, false);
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
  // The job code given here is the one run_job() maps back to this object. Singleband Compressor 2
  // is a BandProcessor too, so it needs a code of its own: the code alone decides which of the two
  // runs a share.
  post_agc_compressor_->share_channels(pool_of(Step::post_agc_compressor), kJobPostAgcChannel, b.channel_fft);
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
  b = buffers(Step::deferred_late_lowpass);
  // The late low-pass has two possible positions, and they lie in different groups. Each position
  // has its own filter object on its own group's buffers, because the two groups may be working on
  // different blocks at the same moment.
  late_lowpass_back_ = make_aligned_object<FftFilter>(b.main_area, b.main_fft, 0, b.shared_a, nullptr, false);
  b = buffers(Step::hard_limit_lowpass);
  hard_limit_filter_ = make_aligned_object<FftFilter>(b.main_area, b.main_fft, 0, b.shared_a,
                                                      &settings_.derived.second_output_filter, false);
  b = buffers(Step::singleband2);
  singleband2_ = make_aligned_object<BandProcessor>(b.main_area, b.main_fft, &settings_.singleband2_band);
  singleband2_->share_channels(pool_of(Step::singleband2), kJobSingleband2Channel, b.channel_fft);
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
  output_combiner_->set_worker_pool(pool_of(Step::output_combiner));
}

// Members are destroyed in reverse order of declaration, and pools_ is declared ahead of the
// stages, so left to themselves the pools would go after the stages their workers call. This body
// runs before any member is destroyed.
ProcessingChain::~ProcessingChain() {
  // No worker may touch a stage while the stages are deleted.
  for (WorkerPool& pool : pools_) pool.stop();
}

WorkerPool* ProcessingChain::pool_of(ChainStep step) {
  // The flag is false during construction, so every stage starts out with pools_[0];
  // set_group_workers() has to hand out the pools again when the flag changes.
  return own_group_workers_ ? &pools_[chain_group(step)] : &pools_[0];
}

void ProcessingChain::start_group_workers() {
  for (WorkerPool& pool : pools_) {
    // Group 0's pool already runs from the constructor, and a second call finds all of them
    // running, so only idle pools are started.
    if (!pool.is_running()) pool.start(this);
  }
}

void ProcessingChain::set_group_workers(bool own) {
  if (own == own_group_workers_) return;
  // The flag must change before the calls below, since pool_of() reads it. With `own` set, the
  // clip stage moves from pools_[0] to pools_[kChainGroups - 1]; cleared, it moves back. These
  // stages keep the pointer they are given, so a new stage that uses workers outside group 0 needs
  // a line here, or it stays on group 0's pool.
  own_group_workers_ = own;
  nd_->set_worker_pool(pool_of(ChainStep::nd));
  mb3_->set_worker_pool(pool_of(ChainStep::mb3));
  clip_->set_worker_pool(pool_of(ChainStep::clipper));
  post_agc_compressor_->set_worker_pool(pool_of(ChainStep::post_agc_compressor));
  singleband2_->set_worker_pool(pool_of(ChainStep::singleband2));
  output_combiner_->set_worker_pool(pool_of(ChainStep::output_combiner));
}

void ProcessingChain::allocate_work_areas() {
  // Dividing by 4 turns the size into a count of floats, and the floor of 16 keeps the buffers
  // from being empty when the size is tiny or zero. A size of 4096 gives 1024 floats; a size of 32
  // gives 8, which is raised to 16.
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
  // This overwrites the member while later groups may still be busy with earlier blocks. They are
  // therefore given the copy in their block's handoff, and only group 0 reads this member when it
  // fills that copy.
  snapshot_ = take_chain_snapshot(settings_, derived, context);
}

void ProcessingChain::clear_band_state() {
  // Stages whose carried state depends on the block geometry restart it.
  singleband_compressor_->clear_gains();
  noise_gate_->clear_band_state();
  multiband_compressor_->clear_band_state();
}

void ProcessingChain::run_job(std::int32_t job_code, std::int32_t slot_index) {
  // The shares of the stages that fan out; an unknown code runs nothing.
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
    case Clip::kShortWindowJobCode:
      clip_->run_short_window_share();
      break;
    case CompositeClipper::kJobCode:
      clip_->composite_clipper().run_job(slot_index);
      break;
    case kJobMultiplex:
      if (multiplex_job_.run != nullptr) multiplex_job_.run(multiplex_job_.context);
      break;
    case kJobPostAgcChannel:
      post_agc_compressor_->run_channel_job(slot_index);
      break;
    case kJobSingleband2Channel:
      singleband2_->run_channel_job(slot_index);
      break;
    case OutputCombiner::kJobCode:
      output_combiner_->run_channel_job(slot_index);
      break;
    default:
      break;
  }
}

void ProcessingChain::finish_multiplex_job() {
  // Null means that nothing is pending: the job ran on the calling thread, there is no job, or an
  // earlier row has already waited. This lets run_rows() call here before any number of rows.
  if (multiplex_pool_ == nullptr) return;
  multiplex_pool_->wait_done(WorkerPool::kWorkerCount);
  // Cleared only after the wait, so that further calls for this block return at once and the next
  // block starts with nothing pending.
  multiplex_pool_ = nullptr;
}

void ProcessingChain::scale_channels(float* planar, int channels, int count, float gain,
                                     std::uint8_t* channel_order) {
  // The pass also inverts the channel-order byte, even though scaling gives the same result in
  // either direction.
  for_each_channel(channels, channel_order, [&](int c) {
    float* x = planar_channel(planar, c);
    for (int i = 0; i < count; ++i) x[i] *= gain;
  });
}

void ProcessingChain::run(ChainStage& stage, const BlockContext& context, StageIo& io) {
  // The pair buffer's address is read again after process(), so if a stage puts another buffer in
  // its place, the samples are split back from the new one. Both conversions must use the same
  // channel count and block length, or part of the block would keep its old samples.
  if (stage.layout() == StageLayout::pairs) {
    interleave_block(io.block, *io.pairs, io.channels, context.block_length);
    stage.process(context, io);
    deinterleave_block(*io.pairs, io.block, io.channels, context.block_length);
  } else {
    stage.process(context, io);
  }
}

void ProcessingChain::run_rows(ChainRun& run) {
  // These calls ignore the rows' switches and all come before the first stage of the group. In the
  // last group the multiplex job may still be on its worker here, and this loop does not wait for
  // it, so an every-block call there must neither read the multiplex nor hand out shares.
  for (const ChainTableRow& row : rows_) {
    if (row.group != run.group || row.every_block == nullptr) continue;
    run.row = &row;
    row.every_block(run);
  }
  for (const ChainTableRow& row : rows_) {
    // A row that is switched off is skipped before the wait below, so it never makes the block
    // wait for the multiplex job.
    if (row.group != run.group || row.call == nullptr || !row_runs(row, run.snap)) continue;
    // Only the last group has the job: the others may run at the same time
    // on other threads, and never wait for it.
    if (run.group == kChainGroups - 1 && !runs_beside_multiplex(row.step)) finish_multiplex_job();
    run.row = &row;
    row.call(run);
  }
}

void ProcessingChain::process_group(int group, float* block, int channels, const BlockContext& context,
                                    Handoff* handoff) {
  // Group 0 opens the block, so it resets what an earlier block may have left in a reused handoff.
  // A stale reference_copy would make later groups take old samples for this block's copy.
  // reference_room is left alone because the caller sets it.
  if (group == 0) {
    handoff->snapshot = snapshot_;
    handoff->reference_copy = nullptr;
    handoff->channel_order = 0;
  }
  const ChainSnapshot& snap = handoff->snapshot;
  ScratchPool& pool = *context.scratch_pool;
  // The reset comes before any claim, and nothing claimed in the previous run survives it. Data
  // that later groups need must therefore live outside the pool, as the reference copy does in the
  // caller's room.
  pool.reset();
  float* current = pool.claim_ss("incoming");
  monitors_[group].start_block(&pool, context.block_length, channels);
  std::uint8_t channel_order = handoff->channel_order;
  // The run holds the addresses of the locals `current` and `channel_order`, so it must not
  // outlive this call. Rows change both through those pointers.
  ChainRun run{*this,
               group,
               context,
               snap,
               *handoff,
               monitors_[group],
               {block, channels, kPlanarStride, &current, &channel_order, groups_[group].spectrum_scratch.get(),
                nullptr}};
  run_rows(run);

  // The older multiband compressor's display values travel with the block to
  // the output stage (0 while it does not run).
  if (chain_group(ChainStep::multiband_compressor) == group) {
    // Only the group that owns the compressor fills these values, so no other thread reads the
    // stage while it runs. Writing zeros when it is off also removes the values of an earlier
    // block from a reused handoff.
    for (int band = 0; band < 10; ++band) {
      for (int c = 0; c < 2; ++c) {
        handoff->band_display[band][c] =
            snap.multiband_compressor ? multiband_compressor_->band_display(band, c) : 0.0f;
      }
    }
  }
  // Passing the byte on keeps the alternation going across the group boundary. Starting from 0,
  // three per-channel passes leave 1, so the next group's first pass begins with the highest
  // channel; after four passes it would begin with channel 0.
  handoff->channel_order = channel_order;
  // Releases whichever buffer `current` names now, which need not be the one claimed above if a
  // row has exchanged it.
  pool.release_ss(current);
}

void ProcessingChain::process_back(float* block, int channels, float* second_output, const BlockContext& context,
                                   Handoff& handoff, std::uint8_t* second_output_valid,
                                   std::uint8_t* combiner_ran) {
  constexpr int kLastGroup = kChainGroups - 1;
  // The copy lets back_snapshot() still describe this block after the call, when the handoff may
  // already serve another one.
  back_snapshot_ = handoff.snapshot;
  ScratchPool& pool = *context.scratch_pool;
  pool.reset();
  float* current = pool.claim_ss("incoming");
  monitors_[kLastGroup].start_block(&pool, context.block_length, channels);
  std::uint8_t channel_order = handoff.channel_order;
  *combiner_ran = 0;
  ChainRun run{*this,
               kLastGroup,
               context,
               back_snapshot_,
               handoff,
               monitors_[kLastGroup],
               {block, channels, kPlanarStride, &current, &channel_order,
                groups_[kLastGroup].spectrum_scratch.get(), nullptr}};
  run.second_output = second_output;
  run.second_output_valid = second_output_valid;
  run.combiner_ran = combiner_ran;
  if (multiplex_job_.run != nullptr) {
    // The worker is used only if the block runs multicore and the owner finds the job large
    // enough; a null worth_a_worker counts as yes. The multicore test comes first, so the owner is
    // not asked when the answer cannot matter.
    if (back_snapshot_.multicore &&
        (multiplex_job_.worth_a_worker == nullptr || multiplex_job_.worth_a_worker(multiplex_job_.context))) {
      // The job has the pool's last worker until run_rows() waits for it
      // before the first row that may read the multiplex or use a worker.
      multiplex_pool_ = pool_of(ChainStep::clipper);
      // The same worker number is used here and in finish_multiplex_job(); the two must agree, or
      // the wait would be for a worker that does not have the job.
      multiplex_pool_->post(WorkerPool::kWorkerCount, kJobMultiplex);
    } else {
      // multiplex_pool_ stays null on this path, so the later waits return at once.
      multiplex_job_.run(multiplex_job_.context);
    }
  }
  run_rows(run);
  // The wait inside run_rows() happens only if a row outside the runs_beside_multiplex() list ran.
  // When just listed rows ran, the job may still be going, and the owner must not get the block
  // back before it is done.
  finish_multiplex_job();

  // The level is applied after every row, so no stage of the chain hears it. At exactly 1, the
  // default, the pass is skipped. The order byte is not handed on from here, as no group follows.
  if (run.level_factor != 1.0f) scale_channels(block, channels, context.block_length, run.level_factor, &channel_order);
  pool.release_ss(current);
}

}  // namespace orvalis
