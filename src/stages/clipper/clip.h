// The spectral clipper (the "Dorededi Zededod"): the last loudness stage. It
// holds one clip core per channel and the per-bin threshold curve that the
// cores' distortion allowance follows, and runs the short-window pre-pass that
// limits the programme's short-term spectrum against a reference copy.
//
// The chain drives it as a chain stage: configure() with the block's inputs,
// then process(); ShortWindowClip (below) is the pre-pass in the same shape.
//
// Threads: the block thread calls every entry point; the threshold curve and
// the short-window table are rebuilt there before any channel core runs. With
// multicore on, channels and shares of their frames run on the worker pool
// (run_channel_job()); every result is collected before process() returns.
// Real-time contract: everything is allocated in the constructor; no entry
// point allocates, locks or waits on files afterwards.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/chain_stage.h"
#include "stages/clipper/clip_channel.h"
#include "stages/clipper/composite_clipper.h"

namespace orvalis {

struct BlockContext;
struct ClipSettings;
class MpxEncoder;
class WorkerPool;

class Clip final : public ChainStage {
 public:
  static constexpr int kChannels = 8;
  static constexpr std::int32_t kJobCode = 40;
  // The short-window pre-pass's second channel (run_short_window_share()).
  static constexpr std::int32_t kShortWindowJobCode = 42;

  // work_areas / fft_work: the chain's per-thread buffer records (channel core
  // i uses record i). settings and pool must outlive the clipper; pool may be null.
  Clip(float* work_areas[kChannels], void* fft_work_buffers[kChannels], const ClipSettings* settings,
       WorkerPool* pool);

  // Meters and the block inputs back to their start values.
  void reset() override;

  // The pool the channel cores and the composite clipper hand their shares to
  // (may be null); not while a block runs.
  void set_worker_pool(WorkerPool* pool);

  // Pre-pass on channels 0 and 1 of `block` (planar, stride 4128): each
  // channel's short-term spectrum (256-point frames) is limited to 1.125 times
  // that of the same channel of `reference`, and its frames to 1.25 times. The
  // reference is destroyed (replaced by its spectra). Blocks shorter than
  // 1024 samples are left as they are. With `multicore` and a pool, core 1
  // takes the second channel on worker 1 (job kShortWindowJobCode) while core 0
  // takes the first: the pass keeps nothing from one channel to the next, so
  // the bytes are those of one core doing both.
  void run_short_window_clip(const BlockContext& context, float* frame_scratch, float* block, float* reference,
                             bool multicore = false);
  // The worker's side of job kShortWindowJobCode.
  void run_short_window_share();

  struct BlockInputs {
    // The cores' fixed transparent-as-possible settings instead of the
    // settings record and the values below (`multicore` still applies).
    bool neutral = false;
    bool multicore = false;
    bool preemphasised = false;
    bool remove_dc = false;        // the DC bin is clipped too
    float positive_limit = 1.0f;   // clip level factors of the two half-waves
    float negative_limit = 1.0f;
    bool mask_enabled = false;     // the mid/side mask pass after the cores (stereo only)
    float mask_level = 1.0f;       // level factor of the mask pass
    // The multiplex is made at four times the audio rate: with two channels
    // the cores stop after their analysis and the composite clipper clips the
    // pair.
    bool composite = false;
    float injection_share = 0.0f;         // share of the multiplex taken by pilot, RDS and SCA
    MpxEncoder* mpx_encoder = nullptr;    // the engine's encoder, for the composite clipper
    bool oversampled = false;             // the cores clip oversampled
    // What the cores compare the block with (planar, stride 4128, like the
    // block); null: the block itself.
    const float* clean_input = nullptr;
  };
  // The values hold until the next configure().
  void configure(const BlockInputs& inputs) { inputs_ = inputs; }

  // The planar block through the channel cores in place, frame scratch from
  // io.spectrum_scratch. Leaves the channel-order byte at 1 after a clip with
  // the chain's settings and restarts it at 0 after a neutral one.
  void process(const BlockContext& context, StageIo& io) override;

  // One block through the channel cores: input, clean_input and output are
  // planar (stride 4128, `channels` of them, 1..8; they may be one buffer).
  // `neutral` runs the cores with the fixed transparent-as-possible settings,
  // otherwise the settings record and the block inputs apply (the arguments
  // stand for `oversampled`, `clean_input` and `neutral`).
  // frame_scratch: channels x (N + 32) floats. With `multicore` channels
  // 1..n-1 run on the worker pool as job 40 while channel 0 runs here, and
  // the remaining workers take shares of the channels' frame limits and band
  // jobs.
  void process(const BlockContext& context, float* frame_scratch, const float* input, const float* clean_input,
               float* output, bool oversampled_clipping, int channels, bool neutral);
  // Body of job 40 on worker `index`: the right channel's part of a composite
  // step's half when the composite clipper posted one there, else channel
  // `index` of the current block, or, on the workers after the channels', a
  // share of a channel's frame limits or a band job.
  void run_channel_job(int index);

  // Follows the context's order and rate; rebuilds the threshold curve when
  // the rate, the block size or the curve changed. Returns whether it rebuilt.
  bool update_geometry(const BlockContext& context);

  // Per-bin linear distortion allowance above 1 (0 = none) of the current
  // geometry; entries from N/2 on are 0.
  const float* threshold_curve() const { return threshold_curve_.get(); }
  // Clip-mode selection of the gap passes: 0 none, 1 normal, 2 high quality.
  int gap_mode() const;

  ClipChannel& channel(int index) { return channels_[index]; }
  // The composite clipper; its worker share is job CompositeClipper::kJobCode.
  CompositeClipper& composite_clipper() { return *composite_clipper_; }

  // Meters, read by the output stage (which then sets meter_reset).
  float channel_energy_ratio[2] = {1.0f, 1.0f};
  float core_energy_ratio[kChannels] = {};
  // Per channel since the last reading: the lowest dynamic bass level and the
  // highest raised one of the bass protection (fractions of full scale).
  float bass_level_min[kChannels] = {};
  float bass_level_max[kChannels] = {};
  std::uint8_t meter_reset[kChannels] = {};

 private:
  void reset_state(BufferState buffers);
  void rebuild_threshold_curve(float rate, int n);
  void configure_channel(ClipChannel& core, const BlockContext& context, bool neutral, int gap) const;
  void rebuild_short_window();
  void run_mask_pass(const BlockContext& context, float* frame_scratch, float* output);
  void run_core(int index, float* frame_scratch);
  void configure_composite_clipper(const BlockContext& context, int gap);

  const ClipSettings* settings_;
  WorkerPool* pool_;
  BlockInputs inputs_;
  ClipChannel channels_[kChannels];
  AlignedArray<float> threshold_curve_;
  int order_ = 0;
  float rate_ = 0.0f;
  float curve_rate_ = -1.0f;
  std::int32_t curve_version_ = -1;
  std::int32_t curve_size_ = -1;
  std::int32_t short_frame_size_ = -1;
  std::int32_t short_hop_ = -1;
  // The current block, for the worker shares.
  float* frame_scratch_ = nullptr;
  float* input_ = nullptr;
  float* clean_ = nullptr;
  float* output_ = nullptr;
  bool oversampled_ = false;
  bool composite_now_ = false;
  // The short-window pre-pass's second channel, for its worker.
  struct ShortWindowShare {
    float* scratch = nullptr;
    float* block = nullptr;
    float* reference = nullptr;
  };
  ShortWindowShare short_window_share_;
  // How the workers are dealt out in the current block (see process()).
  int active_channels_ = 1;
  int frame_slots_per_channel_ = 0;
  AlignedObject<CompositeClipper> composite_clipper_;
  AlignedObject<CompositeClipper> clipper_beside_;
};

// The clip stage's short-window pre-pass (Clip::run_short_window_clip) as a
// chain stage: channels 0 and 1 of the planar block against the reference
// copy configure() names, which it destroys. Restarts the channel order.
class ShortWindowClip final : public ChainStage {
 public:
  explicit ShortWindowClip(Clip* clip) : clip_(clip) {}

  struct BlockInputs {
    float* reference = nullptr;  // planar, stride 4128; null: the block passes unchanged
    bool multicore = false;
  };
  void configure(const BlockInputs& inputs) {
    reference_ = inputs.reference;
    multicore_ = inputs.multicore;
  }
  // The clip stage follows the block geometry itself.
  void prepare(const BlockContext&) override {}
  void process(const BlockContext& context, StageIo& io) override;

 private:
  Clip* clip_;
  float* reference_ = nullptr;
  bool multicore_ = false;
};

}  // namespace orvalis
