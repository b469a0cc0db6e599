// The processing engine: the only way audio enters and leaves the processing.
//
// The front end hands it one sample at a time, interleaved (channel = sample index
// & 1), as a float in 16-bit scale, and receives in place the processed sample for
// the input output_delay() samples earlier. The engine collects samples into
// overlapping blocks (2^order samples per channel at the internal rate), runs the
// processing chain over each block, joins the blocks again in the output paths
// and hands the result back one sample per call.
//
// Threads: one thread (the block thread) calls process_sample() and everything
// it triggers; stages may hand shares of a block to the chain's worker threads
// and wait for them. Settings are changed only between calls, by that thread.
//
// Pipelined blocks (set_pipelined(), with multicore processing on): the chain's
// groups of stages (kChainGroups, the chain table's group column) work on
// consecutive blocks at once: group g on block n-g, on pipeline thread g, while
// the block thread runs group 0 on block n, and all are done before the call
// that started them returns, so nothing runs between calls. Every value a later
// group needs from an earlier one travels with its block (a BlockPacket), so
// the output is the same as without the pipeline, kChainGroups - 1 hops later:
// output_delay() includes those hops. Groups still pending when settings or
// feeds change run first, block by block, each block with the settings it was
// started under. With the history feeds on, each group takes its stages' history
// rows into the block it has just run (engine/chain_meter_rows.h), and each
// monitor ring is written and published by one thread: the input side's by the
// block thread, the output side's by the output group.
//
// Real-time contract: everything is allocated by the constructor (64-byte
// aligned, zero-filled); a failed allocation throws std::bad_alloc. Neither
// process_sample() nor a block allocates, locks (apart from the worker and
// pipeline events) or does I/O. The engine makes the FFT plans its configuration needs at each
// reconfiguration (engine/fft_orders.h); FftPlanTable::destroy() only after it is gone.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "records/engine_settings.h"
#include "engine/chain_table.h"
#include "engine/input_framer.h"
#include "core/pipeline_thread.h"
#include "output/level_meters.h"
#include "core/random.h"
#include "engine/reconfiguration.h"

namespace orvalis {

class FftFilter;
class InputPreFilter;
class CarriedMeterRows;
class ChainMeterRows;
class LevelHistory;
class MonitorRing;
class MpxEncoder;
class OutputPath;
class OutputPowerMeter;
class OutputStage;
class ProcessingChain;
class RdsEncoder;
class RdsStationUpdate;
class ScaSubcarriers;
class SpectralWindowMeter;
class ScratchPool;
class WindowMasks;

class Engine final {
 public:
  // Engine modes the front end sets before every pass.
  static constexpr int kModeMeasure = 1;  // R128 measuring pass: output returned / 128
  static constexpr int kModeFurther = 2;  // further R128 pass over processed audio
  static constexpr int kModeNormal = 3;

  static constexpr int kOutputRingSize = 1 << 19;
  static constexpr int kMaxChannels = 8;
  static constexpr int kMonitorRingCount = 14;

  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // `sample` (16-bit scale) is replaced by the output for the input
  // output_delay() samples earlier (0 before the first block). `rate_hz` is the
  // input rate, the same on every call; `periodic_check` marks every 2,048th
  // interleaved sample (always a channel-0 call) and lets settings changes take
  // effect.
  void process_sample(float* sample, float rate_hz, bool periodic_check, int channel) {
    if (channel == 0) {
      random_offset_ = static_cast<float>(next_random()) / 65536.0f * 1e-9f;
      if (derived.reconfigure_needed || periodic_check) reconfigure(rate_hz);
    }
    input_count_ += derived.count_increment;
    const float x = *sample + random_offset_;
    if (channel < 2) note_input(x, channel);

    if (channel >= kMaxChannels) {
      *sample = 0.0f;
    } else if (ring_read_ != ring_write_) {
      *sample = output_ring_[ring_read_];
      ring_read_ = (ring_read_ + 1) & (kOutputRingSize - 1);
    } else {
      *sample = 0.0f;
    }

    if (framer_->add_sample(x, channel)) {
      ++block_counter_;
      if (block_counter_ >= derived.hop * settings.derived.channel_count) {
        block_counter_ = 0;
        run_block();
      }
    }
  }

  // The same as process_sample() for `count` consecutive interleaved samples of
  // two channels, the first being sample `index` of the stream (channel = index &
  // 1), none of them with the periodic check: each input sample goes in in turn,
  // and `after_sample(output, index)` receives what process_sample() would have
  // returned before the next one goes in, so every random draw keeps its place.
  // The per-sample state stays in locals between blocks. The run calls a copy
  // of `after_sample`: what it changes must live outside it (captured by
  // reference), or is only its own for the run. A function object with a
  // member take_run(const float* outputs, int count, std::int64_t first_index)
  // receives the same outputs in order, gathered into runs and handed over
  // after the samples that gave them went in: for work whose draws are its own.
  template <class AfterSample>
  void process_run(const float* input, int count, float rate_hz, std::int64_t index, AfterSample&& after_sample);

  // Around a built-in preset (main thread, no block running): blocks still on
  // their way finished under the settings they started with, the running
  // state of the block filter, the output paths, the output power meter, the
  // MPX encoder and the spectral meter cleared, and the composite clipper's
  // history of the blocks before dropped. The settings' own preset defaults
  // are the records' (records/preset_defaults_reset.h).
  void clear_running_state();

  // Derives rates, block geometry, delay and stage flags from the settings (on
  // the first call and at every periodic check).
  void reconfigure(float rate_hz);

  // Between blocks, on the control thread, after the registry copied its
  // entries into `settings`: hands the RDS station data to the encoder, calling
  // each of its setters only for a value that changed since the last call (a
  // changed text program may read macro files, so never in the block loop).
  // First, when a layout refresh asked for it (`rds_builders_restore`), every
  // group builder gets the first builder's flags and alternative frequencies.
  void apply_settings();
  // After a settings file or preset: derives the AGC cores' start level from
  // `AgStart`, `MainPreA` and `AgTarget` (agc_start_level.h) and seeds the AGC
  // stage's cores with it.
  void update_derived_level();
  float derived_agc_level() const { return derived_agc_level_; }
  const RdsEncoder& rds_encoder() const { return *rds_encoder_; }
  // The encoder whose group builders' change bytes a display takes.
  RdsEncoder& rds_encoder() { return *rds_encoder_; }
  const MpxEncoder& mpx_encoder() const { return *mpx_encoder_; }
  const SpectralWindowMeter& spectral_meter() const { return *spectral_meter_; }
  // Encoder setter calls made by apply_settings() since construction.
  long long rds_setter_calls() const;

  // Interleaved samples by which process_sample() returns each sample late.
  std::int32_t output_delay() const { return derived.output_delay + pipeline_delay_; }

  // When the chain's groups work on consecutive blocks at once (see the top of
  // this file). The pipeline needs multicore processing (`GlobMCor` and the
  // environment) and no SCA generator running, and adds kChainGroups - 1 hops
  // of delay.
  enum class PipelineUse : std::uint8_t {
    never,
    // Only where the stages switched on gain from it (pipeline_pays). Decided
    // at the first reconfiguration after this choice and again at every change
    // of the block geometry (which moves the output in time anyway), so that a
    // stage switched during a run never moves its output.
    where_it_pays,
    always,
  };
  // Off (never) by default; takes effect at the next reconfiguration. Between
  // calls only: any use but never starts the pipeline threads and the groups'
  // own workers the first time.
  void set_pipeline_use(PipelineUse use);
  void set_pipelined(bool on) { set_pipeline_use(on ? PipelineUse::always : PipelineUse::never); }
  bool pipelined() const { return pipeline_use_ != PipelineUse::never; }
  // Whether the last reconfiguration put the pipeline to work.
  bool pipeline_active() const { return pipeline_active_; }
  // The part of output_delay() the pipeline adds: the first outputs that the
  // run without it would have returned that many samples sooner.
  std::int32_t pipeline_delay() const { return pipeline_delay_; }

  int engine_mode() const { return settings.derived.engine_mode; }
  void set_engine_mode(int mode) { settings.derived.engine_mode = mode; }
  // Progress lines per 4,096 samples (`GlobRefr`).
  float display_refresh_speed() const { return settings.GlobRefr; }

  EngineSettings settings;
  Reconfiguration derived;
  LevelMeters meters;

  // The display feeds, for an edition that draws displays; the console program
  // has none, so by default nothing is fed. Two parts, switched apart because
  // they cost so differently:
  // - the history rows of the chain's meters: a few values per history tick;
  // - the monitor rings, which keep recent signal for waveform and level
  //   displays: they take every input and output sample and interpolate the
  //   output wave: more work than the default processing itself.
  // The history rows are filled exactly as long as they are on. The rings may
  // rest while nothing reads them (set_monitor_ring_feeds()); when they come
  // back on, each goes on from where it stopped, so that what it holds from
  // then on is the signal since then (the output wave's interpolator starts
  // afresh, as at the first block), and the output peak history rows, which
  // read the rings, stay absent until the rings hold a whole peak window
  // written since. A rest leaves in the histories what no feed leaves: absent
  // entries in the rows the rings feed.
  //
  // All switches between calls only; a change settles the blocks on their way
  // first (they were started with the feeds as they were).
  // Both parts at once. Switching the rings on makes their FFT plans when they
  // are not made yet (main thread, before the block loop).
  void set_display_feeds(bool on);
  // The chain's history rows alone.
  void set_history_feeds(bool on);
  // The monitor rings alone. Makes no plan, so that it may run between blocks
  // in the block loop: the rings' plans must be made first
  // (prepare_monitor_rings()).
  void set_monitor_ring_feeds(bool on);
  // Makes the FFT plans the rings' interpolator needs, leaving the feeds as
  // they are. Touches no engine: any thread outside the block loop may call it
  // while blocks run (once they are made, a call only looks).
  static void prepare_monitor_rings();
  bool history_feeds() const { return history_feeds_; }
  bool monitor_ring_feeds() const { return ring_feeds_; }
  // Both parts on.
  bool display_feeds() const { return history_feeds_ && ring_feeds_; }
  // The first half of the rings follows the input side (the block thread writes
  // and publishes them), the second half the output side (the output stage).
  const MonitorRing& monitor_ring(int index) const { return *monitor_rings_[index]; }
  // The ring of output channel 0 or 1 (clamped) that the output stage fills while
  // the rings are fed.
  const MonitorRing& output_channel_ring(int channel) const;
  // The display histories (OutputStage::kHistoryCount rows), which displays read
  // and whose read positions they move; with the history feeds on, the rows of
  // the chain's meters are filled too, with the ring feeds on the output peaks.
  LevelHistory* history(int row);
  // The RF spectrum meter, whose max-hold spectra a display clears.
  SpectralWindowMeter& spectral_meter() { return *spectral_meter_; }
  // The chain's stages whose change bytes displays take.
  ProcessingChain& chain() { return *chain_; }

  // The second output (set B of the output stage) has no reader in the console
  // program, so by default output path B does not run; an edition that shows or
  // sends it switches the feed on, and path B then starts afresh.
  void set_second_output_feed(bool on);
  bool second_output_feed() const { return second_output_feed_; }

  // Read access for tests and meters.
  const ProcessingChain& chain() const { return *chain_; }
  const BlockContext& chain_context() const { return context_chain_; }
  // The context group `group` of the chain runs on: the chain's geometry with
  // the group's own scratch pool (chain_context() for group 0).
  const BlockContext& group_context(int group) const;
  const BlockContext& mpx_context() const { return context_mpx_; }
  // The last block's joined outputs: set A feeds the program's output, set B is
  // the chain's second output (the de-emphasised copy while the main output
  // stays emphasised; only while the second output feed is on), both
  // `last_block_samples()` long.
  const OutputStage& output_stage() const { return *output_stage_; }
  int last_block_samples() const { return derived.hop * derived.output_factor; }

 private:
  struct BlockPacket;
  // What pipeline thread g - 1 runs: group g of the block in group_packet_[g].
  struct GroupJob final : PipelineThread::Job {
    Engine* engine = nullptr;
    int group = 0;
    void run_pipeline_job() override;
  };

  void apply_environment_defaults();
  void run_block();
  // Group `group` of the chain on `packet`: run_front() for group 0,
  // run_back() for the last, the chain's group otherwise.
  void run_group(int group, BlockPacket& packet);
  // The block's first part, on the block thread: the composite decision, the
  // input framer and the chain's group 0 into `packet`.
  void run_front(BlockPacket& packet);
  // The rest: the chain's last group with the multiplex (the chain's
  // multiplex job: encode_composite_block(), on a worker beside the stages
  // ahead of the clip stage when the block runs multicore), the output paths,
  // the output stage and the output ring.
  void run_back(BlockPacket& packet);
  // When a block starts, in block order: what the output stage inserts or
  // skips for it and whether it ends a history tick (BlockPacket).
  void count_block_output(BlockPacket& packet);
  // After group `group` ran `packet`: its stages' history rows into the
  // packet, when the block ends a tick with the history feeds on.
  void take_meter_rows(int group, BlockPacket& packet);
  // Runs every pending group now, oldest block first, each block with the
  // settings it was started under, when `force` or when the settings have
  // changed since the newest block started.
  void settle_pipeline(bool force);
  BlockPacket& packet_at_age(int age);
  // Channel c of `source` starts OutputPath::kOutputStride floats after channel 0.
  void copy_to_staging(const float* source, float* (OutputStage::*set)(int), int count, int insert);
  void fill_output_ring(int count, int insert);
  void encode_composite_block(const BlockPacket& packet);
  // The block whose multiplex the chain's multiplex job encodes (run_back()).
  const BlockPacket* multiplex_packet_ = nullptr;
  // Whether the SCA generator runs ahead of the encoder: only a composite at
  // four times the audio rate can carry its four samples per audio sample.
  bool sca_runs() const;
  // The FFT orders this configuration transforms at: the chain's and the output
  // paths' (fft_orders_needed) and those the multiplex generators name.
  std::uint32_t fft_orders_in_use() const;

  // Input monitor rings (two per channel, when fed) and the input level meter.
  void note_input(float x, int channel) {
    if (ring_feeds_) feed_input_rings(x, channel);
    const float magnitude = std::fabs(x);
    if (magnitude > meters.input_level[channel]) meters.input_level[channel] = magnitude;
  }
  void feed_input_rings(float x, int channel);

  AlignedObject<ScratchPool> scratch_pool_;       // group 0's
  AlignedObject<ScratchPool> back_scratch_pool_;  // the last group's and the multiplex's
  AlignedObject<ScratchPool> middle_scratch_pools_[kChainGroups - 2];
  AlignedObject<WindowMasks> masks_chain_;
  AlignedObject<WindowMasks> masks_mpx_;
  BlockContext context_chain_;
  BlockContext context_back_;  // context_chain_ with the last group's scratch pool
  // The same with the middle groups' pools.
  struct MiddleContext {
    BlockContext context{nullptr, nullptr};
  };
  MiddleContext context_middle_[kChainGroups - 2];
  BlockContext context_mpx_;

  AlignedArray<float> work_area_main_;
  AlignedArray<float> work_area_second_;
  AlignedArray<float> fft_work_main_;
  AlignedArray<float> fft_work_second_;
  AlignedArray<float> fft_work_back_;  // the multiplex, path A and the spectral meter
  AlignedArray<float> back_spectrum_;  // the output paths' spectrum work

  AlignedObject<InputFramer> framer_;
  AlignedObject<InputPreFilter> input_prefilter_a_;
  AlignedObject<InputPreFilter> input_prefilter_b_;
  AlignedObject<FftFilter> engine_fft_filter_a_;  // decimation scratch and output-path FFT work
  AlignedObject<FftFilter> engine_fft_filter_b_;
  AlignedObject<OutputPath> output_path_a_;
  AlignedObject<OutputPath> output_path_b_;
  AlignedObject<OutputPowerMeter> output_power_meter_;
  AlignedObject<MonitorRing> monitor_rings_[kMonitorRingCount];
  AlignedArray<LevelHistory> histories_;
  AlignedObject<OutputStage> output_stage_;
  std::unique_ptr<ChainMeterRows> chain_meter_rows_;      // read by each group for its stages
  std::unique_ptr<CarriedMeterRows> carried_meter_rows_;  // the output stage's view of them
  AlignedObject<ProcessingChain> chain_;
  std::unique_ptr<RdsEncoder> rds_encoder_;
  // Carriers and subcarriers of the FM multiplex, from the RDS encoder's clock.
  AlignedObject<MpxEncoder> mpx_encoder_;
  std::unique_ptr<ScaSubcarriers> sca_;
  // The block's new SCA samples, for the encoder; the engine's own, since the
  // encoding may run beside the last group, whose scratch pool restarts.
  AlignedArray<float> sca_block_;
  // The RF spectrum of the outgoing multiplex, for the display.
  AlignedObject<SpectralWindowMeter> spectral_meter_;
  std::unique_ptr<RdsStationUpdate> rds_update_;
  float derived_agc_level_ = 0.0f;

  // One block per group on its way: group 0 fills one while each later group
  // may still work on an older one. The block of age a (0: the newest) sits in
  // packets_[(newest_packet_ - a) mod kChainGroups] and has group a + 1 to run
  // next; blocks_in_flight_ of them have groups left.
  std::unique_ptr<BlockPacket> packets_[kChainGroups];
  int newest_packet_ = 0;
  int blocks_in_flight_ = 0;
  int group_packet_[kChainGroups] = {};
  PipelineUse pipeline_use_ = PipelineUse::never;
  // Whether the pipeline pays, as last decided (PipelineUse::where_it_pays).
  bool pipeline_pays_ = false;
  bool pipeline_decided_ = false;
  bool pipeline_active_ = false;
  std::int32_t pipeline_delay_ = 0;
  float pipeline_rate_hz_ = 0.0f;
  GroupJob group_jobs_[kChainGroups - 1];
  PipelineThread pipeline_threads_[kChainGroups - 1];
  AlignedArray<float> second_output_;  // the chain's second output, planar
  AlignedArray<float> output_ring_;

  bool history_feeds_ = false;
  bool ring_feeds_ = false;
  // The rings have been switched off since they were first on.
  bool rings_rested_ = false;
  bool second_output_feed_ = false;
  float random_offset_ = 0.0f;
  std::int32_t ring_read_ = 0;
  std::int32_t ring_write_ = 0;
  std::int32_t block_counter_ = 0;
  std::int64_t input_count_ = 0;       // since the last block started
  // Input the output stage has to answer and output it gave, counted when each
  // block starts (count_block_output).
  std::int64_t back_input_count_ = 0;
  std::int64_t output_count_ = 0;
};

template <class AfterSample>
void Engine::process_run(const float* input, int count, float rate_hz, std::int64_t index,
                         AfterSample&& after_sample) {
  InputFramer& framer = *framer_;
  const float* const ring = output_ring_.get();
  float offset = random_offset_;
  std::int32_t read = ring_read_;
  std::int32_t write = ring_write_;
  std::int32_t counter = block_counter_;
  std::int64_t input_count = input_count_;
  float level[2] = {meters.input_level[0], meters.input_level[1]};
  std::int32_t increment = derived.count_increment;
  std::int32_t block_samples = derived.hop * settings.derived.channel_count;
  // Only a reconfiguration or a block changes these within a run.
  bool reconfigure_due = derived.reconfigure_needed != 0;
  bool feeds = ring_feeds_;
  InputFramer::Cursor cursor = framer.take_cursor();
  // A copy of the caller's function object lives here, where what it holds
  // (pointers, a write position) can stay in registers through the run.
  using Sink = std::remove_cvref_t<AfterSample>;
  Sink sink(after_sample);
  // A sink that takes whole runs (take_run(outputs, count, first index)) gets
  // the outputs gathered, up to kSinkRun at a time, once the samples that gave
  // them are in: for work that is cheaper a run at a time (the dither).
  constexpr bool kSinkTakesRuns = requires(Sink& s, const float* outputs) { s.take_run(outputs, 1, index); };
  constexpr int kSinkRun = kSinkTakesRuns ? 2048 : 1;
  float gathered[kSinkRun];
  int gathered_count = 0;
  std::int64_t gathered_first = index;
  const auto hand_over_gathered = [&] {
    if constexpr (kSinkTakesRuns) {
      if (gathered_count > 0) sink.take_run(gathered, gathered_count, gathered_first);
    }
    gathered_first += gathered_count;
    gathered_count = 0;
  };
  // Around a reconfiguration or a block, which read and change the members.
  const auto store = [&] {
    random_offset_ = offset;
    ring_read_ = read;
    block_counter_ = counter;
    input_count_ = input_count;
    meters.input_level[0] = level[0];
    meters.input_level[1] = level[1];
    framer.put_back(cursor);
  };
  const auto load = [&] {
    offset = random_offset_;
    read = ring_read_;
    write = ring_write_;
    counter = block_counter_;
    input_count = input_count_;
    level[0] = meters.input_level[0];
    level[1] = meters.input_level[1];
    increment = derived.count_increment;
    block_samples = derived.hop * settings.derived.channel_count;
    reconfigure_due = derived.reconfigure_needed != 0;
    feeds = ring_feeds_;
    cursor = framer.take_cursor();
  };
  // One sample of a channel known at compile time, so that the channel tests of
  // the framer and the meters fold away.
  const auto one_sample = [&]<int kChannel>(int i) __attribute__((always_inline)) {
    if constexpr (kChannel == 0) {
      offset = static_cast<float>(next_random()) / 65536.0f * 1e-9f;
      if (reconfigure_due) {
        store();
        reconfigure(rate_hz);
        load();
      }
    }
    input_count += increment;
    const float x = input[i] + offset;
    if (feeds) feed_input_rings(x, kChannel);
    const float magnitude = std::fabs(x);
    if (magnitude > level[kChannel]) level[kChannel] = magnitude;
    float output = 0.0f;
    if (read != write) {
      output = ring[read];
      read = (read + 1) & (kOutputRingSize - 1);
    }
    if (cursor.add_sample(x, kChannel) && ++counter >= block_samples) {
      counter = 0;
      store();
      run_block();
      load();
    }
    if constexpr (kSinkTakesRuns) {
      gathered[gathered_count++] = output;
      if (gathered_count == kSinkRun) hand_over_gathered();
    } else {
      sink(output, index + i);
    }
  };
  int i = 0;
  if (count > 0 && (index & 1) != 0) one_sample.template operator()<1>(i++);
  if constexpr (kSinkTakesRuns) {
    // The sink's draws are its own, so the frames between two blocks can go in
    // together: their input offsets drawn at once, then each step over all of
    // them. What each frame leaves (rings, levels, counters, outputs) is what
    // one_sample() leaves; the frame that runs a block or a reconfiguration,
    // and every frame while the display rings are fed, go one sample at a time.
    constexpr int kFrameChunk = 512;
    while (i + 1 < count) {
      const std::int32_t phase_mask = cursor.phase_mask;
      const bool regular = !reconfigure_due && !feeds && cursor.last_channel == 1 &&
                           (phase_mask & (phase_mask + 1)) == 0 && cursor.phase <= phase_mask;
      // Frames before the next block: every frame that brings the phase to 0
      // adds its two samples to the counter, and the block runs at the sample
      // that reaches block_samples.
      const std::int32_t pairs_left = (block_samples - counter - 1) / 2;
      int frames = 0;
      if (regular && block_samples - counter - 1 >= 0) {
        const std::int64_t until_block = static_cast<std::int64_t>(pairs_left + 1) * (phase_mask + 1) - 1 - cursor.phase;
        frames = static_cast<int>(std::min<std::int64_t>({until_block, (count - i) / 2, kFrameChunk}));
      }
      if (frames <= 0) {
        one_sample.template operator()<0>(i);
        one_sample.template operator()<1>(i + 1);
        i += 2;
        continue;
      }
      if (kSinkRun - gathered_count < 2 * frames) hand_over_gathered();
      int draws[kFrameChunk];
      float frame_input[2 * kFrameChunk];
      draw_randoms(draws, frames);
      const float* in = input + i;
      for (int k = 0; k < frames; ++k) {
        offset = static_cast<float>(draws[k]) / 65536.0f * 1e-9f;
        frame_input[2 * k] = in[2 * k] + offset;
        frame_input[2 * k + 1] = in[2 * k + 1] + offset;
      }
      for (int k = 0; k < frames; ++k) {
        const float left = std::fabs(frame_input[2 * k]);
        const float right = std::fabs(frame_input[2 * k + 1]);
        level[0] = left > level[0] ? left : level[0];
        level[1] = right > level[1] ? right : level[1];
      }
      input_count += static_cast<std::int64_t>(2 * frames) * increment;
      float* out = gathered + gathered_count;
      const int waiting = (write - read) & (kOutputRingSize - 1);
      const int from_ring = std::min(waiting, 2 * frames);
      for (int k = 0; k < from_ring; ++k) out[k] = ring[(read + k) & (kOutputRingSize - 1)];
      for (int k = from_ring; k < 2 * frames; ++k) out[k] = 0.0f;
      read = (read + from_ring) & (kOutputRingSize - 1);
      float* const left_ring = cursor.ring;
      float* const right_ring = cursor.ring + InputFramer::kRingStride;
      std::int32_t position = cursor.position;
      for (int k = 0; k < frames; ++k) {
        left_ring[position] = frame_input[2 * k];
        right_ring[position] = frame_input[2 * k + 1];
        position = (position + 1) & cursor.position_mask;
      }
      cursor.position = position;
      counter += 2 * ((cursor.phase + frames) / (phase_mask + 1));
      cursor.phase = (cursor.phase + frames) & phase_mask;
      gathered_count += 2 * frames;
      i += 2 * frames;
    }
  }
  for (; i + 1 < count; i += 2) {
    one_sample.template operator()<0>(i);
    one_sample.template operator()<1>(i + 1);
  }
  if (i < count) one_sample.template operator()<0>(i);
  store();
  hand_over_gathered();
}

}  // namespace orvalis
