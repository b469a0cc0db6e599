// Runs every processing stage over one block, in the processor's fixed order.
//
// The chain owns the stage objects, the per-block switch snapshot, the work areas
// the stages share and its worker pools (started before any stage exists,
// stopped before any stage is deleted). Once per block the engine calls
// take_snapshot(), process_group() for every group but the last, in order, and
// then process_back(). Each runs the rows of its group of the chain table
// (engine/chain_table.h) in table order: every row whose switch the block's
// snapshot has on, through the row's call (engine/chain_calls.h).
//
// The chain runs as kChainGroups groups of consecutive stages (the chain
// table's group column) that share no buffer, no worker pool, no difference
// monitor and no stage: the groups before the last (from the declipper up to
// the late low-pass) and the last one (from the BS412 limiter's apply through
// the final curve filter). What a group hands the next travels in the block's
// Handoff, so each group can work on its own block on its own thread while
// the groups before it work on later blocks: stages that carry state from one
// block to an earlier stage's next block (the BS412 apply and measure) share
// a group.
//
// Every stage of the table exists and runs through the same shape: the row's
// call configures it from the block's snapshot and runs it through run(), the
// one place where a stage meets the block; the AGC section, the reference copy
// and the drive into the clipper are the chain's own work at their rows.
//
// Real-time contract: everything is allocated by the constructor (64-byte
// aligned); each group claims temporary buffers from the context's scratch
// pool it is given (one per group) and none allocates, locks or does I/O. Group 0
// runs on the block thread; every other group on one thread at a time (the
// block thread, or one of the engine's pipeline threads while the groups before
// it work on later blocks). Stages that fan out hand shares to their group's
// worker pool and wait for them inside their own call.
#pragma once

#include <cstdint>
#include <span>

#include "core/aligned_memory.h"
#include "engine/chain_snapshot.h"
#include "engine/chain_table.h"
#include "core/worker_pool.h"
#include "dynamics/agc_stage.h"
#include "dynamics/low_band_agc.h"
#include "dynamics/singleband_agc.h"
#include "dynamics/singleband_compressor.h"
#include "stages/bass_boost.h"
#include "stages/bass_protection.h"
#include "stages/channel_delay.h"
#include "stages/clipper/clip.h"
#include "stages/de_esser.h"
#include "stages/declipper.h"
#include "stages/declipper_wrapper.h"
#include "dynamics/band_processor.h"
#include "dynamics/multiband_dynamics.h"
#include "dsp/difference_monitor.h"
#include "dsp/fft_filter.h"
#include "stages/fm_hiss_filter.h"
#include "stages/graphic_equalizer.h"
#include "stages/highpass_filter.h"
#include "stages/lookahead_limiter_stage.h"
#include "stages/multiband_compressor.h"
#include "stages/noise_gate.h"
#include "stages/phase_equalizer.h"
#include "stages/phase_rotator.h"
#include "stages/phase_rotator_convolver.h"
#include "stages/preemphasis_limiter_pair.h"
#include "dsp/spectral_curve_filter.h"
#include "stages/stereo_boost_stage.h"
#include "stages/stereo_image_stage.h"
#include "output/bs412_limiter.h"
#include "output/bs412_measure.h"
#include "output/output_combiner.h"

namespace orvalis {

struct BlockContext;
struct EngineSettings;
class MpxEncoder;
struct Reconfiguration;

class ProcessingChain final : public WorkerJobRunner {
 public:
  static constexpr int kWorkAreaBytes = kWorkAreaFloats * 4;
  static constexpr int kChannelWorkAreas = 8;
  static constexpr int kSpectrumScratchFloats = 34000;
  static constexpr int kSharedBufferAFloats = 4096;
  static constexpr int kSharedBufferBFloats = 192512;

  // Worker job codes: the stage and phase a worker runs for its share.
  enum WorkerJob : std::int32_t {
    kJobDeclipperChannel = 10,
    kJobNdDetect = 21,
    kJobNdGains = 22,
    kJobNdFinish = 23,
    kJobMb3Detect = 31,
    kJobMb3Gains = 32,
    kJobMb3Finish = 33,
    kJobClipChannel = 40,
    kJobCompositeClipper = 41,
    kJobPostAgcChannel = 50,
    kJobSingleband2Channel = 51,
    kJobMultiplex = 60,
  };

  // The stages read their settings records inside `settings`, which must outlive
  // the chain. The chain runs `rows`, the chain table unless a test gives
  // another (the same rows with other calls); they must outlive the chain.
  explicit ProcessingChain(EngineSettings& settings, std::span<const ChainTableRow> rows = chain_table());
  ~ProcessingChain();
  ProcessingChain(const ProcessingChain&) = delete;
  ProcessingChain& operator=(const ProcessingChain&) = delete;

  void take_snapshot(const Reconfiguration& derived, const BlockContext& context);

  // What the groups of one block leave for the groups after them.
  struct Handoff {
    // The block's switches, as take_snapshot() found them before group 0.
    ChainSnapshot snapshot;
    // Room for "incoming_copy" (channels 0 and 1, planar, stride kPlanarStride):
    // 2 * kPlanarStride floats of the caller's, untouched by anyone else until
    // the last group has run.
    float* reference_room = nullptr;
    // reference_room once the block has made its copy, else null.
    float* reference_copy = nullptr;
    std::uint8_t channel_order = 0;
    // The older multiband compressor's display values (band_display()).
    float band_display[10][2] = {};
  };

  // Group `group` (0 .. kChainGroups - 2) over `channels` planar channels of
  // `block` in place (stride kPlanarStride, N = context.block_length samples
  // each), on a context with the group's own scratch pool. Group 0 starts the
  // block's handoff with the snapshot taken last; `handoff->reference_room`
  // must be set before.
  void process_group(int group, float* block, int channels, const BlockContext& context, Handoff* handoff);
  // The last group, of the block the groups before handed over, on its own
  // context (the same geometry, its own scratch pool). May fill `second_output`;
  // sets *second_output_valid when it did and clears it when the final curve
  // filter ran in place (untouched when that filter does not run); *combiner_ran
  // tells whether the output combiner ran.
  void process_back(float* block, int channels, float* second_output, const BlockContext& context,
                    Handoff& handoff, std::uint8_t* second_output_valid, std::uint8_t* combiner_ran);

  // The owner's work on each block that reads nothing the last group makes and
  // that the stages reading the multiplex (the clip stage and the output
  // combiner) need done first: the engine's multiplex encoding. process_back()
  // starts it before its stages: on the last worker of the last group's pool
  // when the block runs multicore, else at once on this thread. It runs beside
  // the group's first rows as far as their stages neither read the multiplex
  // nor hand shares to workers (a list in processing_chain.cpp: a stage that
  // starts to use workers leaves it); before any other row, and before
  // process_back() returns, the job is done. Set before the first block.
  struct OwnerJob {
    void (*run)(void* context) = nullptr;
    void* context = nullptr;
    // Whether this block's job has work enough to wake a worker for; a job
    // without it runs on the calling thread. Null: always.
    bool (*worth_a_worker)(void* context) = nullptr;
  };
  void set_multiplex_job(OwnerJob job) { multiplex_job_ = job; }

  // Restarts the block-to-block state of the stages whose state depends on the
  // block geometry (called when the quality, the order or the channel count
  // changes).
  void clear_band_state();

  // WorkerJobRunner: a worker runs share `slot_index` of `job_code`.
  void run_job(std::int32_t job_code, std::int32_t slot_index) override;

  // The switches of the block group 0 ran last.
  const ChainSnapshot& snapshot() const { return snapshot_; }
  // The switches of the block the last group ran last (its meters are that block's).
  const ChainSnapshot& back_snapshot() const { return back_snapshot_; }
  const DeEsser& de_esser() const { return *de_esser_; }
  DeEsser& de_esser() { return *de_esser_; }
  // The older multiband compressor's display value of band 0..9 and channel 0..1
  // (its gain, 1 = no reduction) while it runs in this block; 0 otherwise.
  float band_display(int band, int channel) const {
    return snapshot_.multiband_compressor ? multiband_compressor_->band_display(band, channel) : 0.0f;
  }
  const PreemphasisLimiterPair& limiter_pair() const { return *limiter_pair_; }
  PreemphasisLimiterPair& limiter_pair() { return *limiter_pair_; }
  AgcStage& agc() { return *agc_; }
  const AgcStage& agc() const { return *agc_; }
  const LowBandAgc& bass_agc() const { return *bass_agc_; }
  const BassProtection& bass_protection() const { return *bass_protection_; }
  // The gain the last block's reference copy was built with: the level the
  // stages after the AGC are expected to bring the signal to. 0 when the block
  // made no copy.
  float reference_copy_gain() const { return reference_copy_gain_; }
  // The output combiner's per-sample gains (planar, kPlanarStride per channel),
  // valid for a block in which process_back() reported that it ran, and its meters.
  const OutputCombiner& output_combiner() const { return *output_combiner_; }
  OutputCombiner& output_combiner() { return *output_combiner_; }
  // The multiplex encoder whose carriers the output combiner composes with while
  // the composite clipper or the FM overdrive runs; owned by the engine.
  void set_mpx_encoder(MpxEncoder* mpx) { mpx_encoder_ = mpx; }
  const LookaheadLimiterStage& lookahead_limiter() const { return *lookahead_limiter_; }
  // The BS412 limiter; the block output stage feeds it the output power.
  Bs412Limiter& bs412_limiter() { return *bs412_limiter_; }
  const Bs412Limiter& bs412_limiter() const { return *bs412_limiter_; }
  MultibandDynamics& natural_dynamics() { return *nd_; }
  MultibandDynamics& mb3() { return *mb3_; }
  BandProcessor& post_agc_compressor() { return *post_agc_compressor_; }
  BandProcessor& singleband2() { return *singleband2_; }
  // Group 0's pool (the declipper's channels).
  WorkerPool& workers() { return pools_[0]; }
  // Starts each group's own workers, for groups that run beside each other.
  // Starts threads: not in the block loop.
  void start_group_workers();
  // The pools of the other groups (the multiband detect halves, the clip
  // stage's channels and composite clipper): group 0's, unless `own` (after
  // start_group_workers()). Not while a block runs.
  void set_group_workers(bool own);
  // The meters the display histories read (and restart).
  Clip& clip() { return *clip_; }
  DeclipperWrapper& declipper_wrapper() { return *declipper_wrapper_; }
  FmHissFilter& fm_hiss_filter() { return *fm_hiss_filter_; }
  PhaseRotator& phase_rotator() { return *phase_rotator_; }
  StereoImageStage& stereo_image() { return *stereo_image_a_; }
  NoiseGate& noise_gate() { return *noise_gate_; }
  StereoImageStage& stereo_image_after_boost() { return *stereo_image_b_; }
  BassBoost& bass_boost() { return *bass_boost_; }
  LowBandAgc& bass_agc() { return *bass_agc_; }
  SinglebandAgc& singleband_agc() { return *singleband_agc_; }
  SinglebandCompressor& singleband_compressor() { return *singleband_compressor_; }
  MultibandCompressor& multiband_compressor() { return *multiband_compressor_; }
  const EngineSettings& settings() const { return settings_; }

 private:
  friend struct ChainCalls;

  void allocate_work_areas();
  // The rows of run.group: first every row's every-block call, then the call
  // of each row the block runs, in table order.
  void run_rows(ChainRun& run);
  void scale_channels(float* planar, int channels, int count, float gain, std::uint8_t* channel_order);
  // The one place where a stage meets the block: a pairs stage gets channels 0
  // and 1 interleaved into the pair buffer and split back afterwards.
  void run(ChainStage& stage, const BlockContext& context, StageIo& io);

  EngineSettings& settings_;
  std::span<const ChainTableRow> rows_;
  ChainSnapshot snapshot_;       // the block take_snapshot() was last called for
  ChainSnapshot back_snapshot_;  // the block the last group works on

  // The buffers of one group: its main work area and the eight per-channel
  // ones, each with an FFT work buffer, its spectrum scratch and the shared
  // buffers A and B.
  struct GroupBuffers {
    AlignedArray<float> main_work_area;
    AlignedArray<float> main_fft_work;
    AlignedArray<float> channel_work_areas[kChannelWorkAreas];
    AlignedArray<float> channel_fft_work[kChannelWorkAreas];
    AlignedArray<float> spectrum_scratch;
    AlignedArray<float> shared_buffer_a;
    AlignedArray<float> shared_buffer_b;
  };
  GroupBuffers groups_[kChainGroups];
  GroupBuffers& buffers_of(ChainStep step) { return groups_[chain_group(step)]; }

  // Group 0's runs from the start; the others' start on demand.
  WorkerPool pools_[kChainGroups];
  WorkerPool* pool_of(ChainStep step);
  bool own_group_workers_ = false;

  DifferenceMonitor monitors_[kChainGroups];
  AlignedObject<Declipper> declipper_;
  AlignedObject<DeclipperWrapper> declipper_wrapper_;
  AlignedObject<HighpassFilter> highpass_;
  AlignedObject<PhaseRotatorConvolver> convolver_;
  AlignedObject<FmHissFilter> fm_hiss_filter_;
  AlignedObject<NoiseGate> noise_gate_;
  AlignedObject<PhaseRotator> phase_rotator_;  // one object for the early and the late position
  AlignedObject<FftFilter> second_output_filter_;
  AlignedObject<FftFilter> output_filter_;
  AlignedObject<FftFilter> third_output_filter_;  // late low-pass; owns its record
  AlignedObject<FftFilter> late_lowpass_back_;    // the same, when it runs after the bass protection
  AlignedObject<FftFilter> hard_limit_filter_;    // the output low-pass of the final stages
  AlignedObject<StereoImageStage> stereo_image_a_;  // before the stereo boost
  AlignedObject<StereoBoostStage> stereo_boost_;
  AlignedObject<StereoImageStage> stereo_image_b_;  // after it, when the image moves behind the boost
  AlignedObject<ChannelDelay> channel_delay_;
  AlignedObject<AgcStage> agc_;
  AlignedObject<MultibandDynamics> nd_;  // Vudadud Ovevorad
  AlignedObject<BandProcessor> post_agc_compressor_;
  AlignedObject<PhaseEqualizer> phase_equalizer_;
  AlignedObject<LowBandAgc> bass_agc_;
  AlignedObject<GraphicEqualizer> equalizer_;
  AlignedObject<MultibandCompressor> multiband_compressor_;
  AlignedObject<MultibandDynamics> mb3_;  // Vuviviror Evazivodiv 3
  AlignedObject<BandProcessor> singleband2_;
  AlignedObject<BassBoost> bass_boost_;
  AlignedObject<SinglebandAgc> singleband_agc_;
  AlignedObject<SinglebandCompressor> singleband_compressor_;
  AlignedObject<BassProtection> bass_protection_;
  AlignedObject<Clip> clip_;
  AlignedObject<ShortWindowClip> short_window_clip_;  // the clip stage's pre-pass against the reference copy
  float reference_copy_gain_ = 0.0f;
  AlignedObject<SpectralCurveFilter> preemphasis_filter_;  // boosts; on the pre-emphasis record
  AlignedObject<SpectralCurveFilter> final_curve_filter_;  // cuts; on the pre-emphasis twin
  AlignedObject<DeEsser> de_esser_;
  AlignedObject<PreemphasisLimiterPair> limiter_pair_;
  AlignedObject<LookaheadLimiterStage> lookahead_limiter_;
  AlignedObject<Bs412Limiter> bs412_limiter_;
  AlignedObject<Bs412Measure> bs412_measure_;  // its late half
  AlignedObject<FftFilter> end_filter_;           // lends the output combiner its spectrum buffer
  AlignedObject<OutputCombiner> output_combiner_;
  MpxEncoder* mpx_encoder_ = nullptr;
  // Returns once the block's multiplex job is done: at once when it ran on
  // this thread or is done already; a job its worker has not begun runs here.
  void finish_multiplex_job();
  OwnerJob multiplex_job_;
  // The pool whose last worker has the block's multiplex job, while it has it.
  WorkerPool* multiplex_pool_ = nullptr;
};

// One group's run of one block, as the calls of the chain table's rows see it.
struct ChainRun {
  ProcessingChain& chain;
  int group;
  const BlockContext& context;
  // The block's switches (the handoff's snapshot).
  const ChainSnapshot& snap;
  ProcessingChain::Handoff& handoff;
  DifferenceMonitor& monitor;
  StageIo io;
  // The row whose call runs.
  const ChainTableRow* row = nullptr;
  // The AGC's output (planar channels 0 and 1, a pool buffer) while the stages
  // after the AGC work on what it heard; null otherwise.
  float* agc_output = nullptr;
  // The last group: the final curve filter's second output, and what the
  // group reports back (see process_back()).
  float* second_output = nullptr;
  std::uint8_t* second_output_valid = nullptr;
  std::uint8_t* combiner_ran = nullptr;
  // The FM overdrive's level, applied to the block once the last group is done.
  float level_factor = 1.0f;
};

}  // namespace orvalis
