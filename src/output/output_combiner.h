// The last limiting stage: per-sample peak-limiting gains for the output paths.
//
// The chain's blocks overlap by o samples. For every channel the combiner joins
// the overlap of the previous block with the new one (crossfade_block), runs a
// look-ahead PeakEnvelope over the joined signal, either on the samples
// themselves, on the peaks of a 4-times oversampled copy (which catches the
// peaks between samples) or, for an FM multiplex output, on the peaks of the
// multiplex at sixteen times the rate (one gain for both channels), and writes one gain per sample and channel into
// `gains`. It leaves the block unchanged: the output paths multiply their output
// by these gains in the blocks in which the combiner ran. Separate positive and
// negative ceilings allow asymmetric peaks.
//
// The envelope sizes follow the block order and the quality: shorter blocks and
// lower quality use shorter windows; the limiting mode (a clipper or the final
// limiter ahead) selects shorter ones still.
//
// The channels share nothing but the meters, which take the largest and the
// smallest value: with a worker pool and `multicore` set, process() runs the
// odd channels on a worker (on buffers of their own) while the calling thread
// runs the even ones, and the gains and meters come out as on one thread. The multiplex
// detector, one for both channels, runs on the calling thread.
//
// Real-time contract: the constructor allocates the envelopes and buffers (64-byte
// aligned); process() claims two scratch buffers per channel (side by side:
// two per share, and two more for the odd channels' transforms) from the
// context's pool and gives them back, and neither allocates, locks nor does
// I/O. When a buffer cannot be claimed (the pool reports it) the block gets no
// gains and process() returns false. Called from the block thread only.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/block_stage.h"
#include "core/chain_stage.h"
#include "core/worker_pool.h"
#include "dsp/peak_envelope.h"

namespace orvalis {

struct BlockContext;
class MpxEncoder;

class OutputCombiner : public ChainStage {
 public:
  static constexpr int kMaxChannels = 8;
  static constexpr int kGainStride = kPlanarStride;  // floats per channel of `gains`
  static constexpr int kStoreStride = 4096;          // floats per channel of the overlap store
  static constexpr int kMaxBlockLength = 4096;
  static constexpr float kPlainCrossfadeScale = 1.000701904296875f;
  static constexpr float kOversampledCrossfadeScale = 1.001312255859375f;

  // Written by the chain before every block.
  struct BlockInputs {
    bool oversample = false;                      // detect on the 4-times oversampled signal
    float crossfade_scale = kPlainCrossfadeScale;  // K: a small margin on the joined signal
    bool limiting_mode = false;                   // a clipper or the final limiter runs ahead: shorter envelopes
    float composite_reserve = 0.0f;               // share of the multiplex that pilot and RDS take
    float positive_ceiling = 1.0f;                // relative to full scale
    float negative_ceiling = 1.0f;
    // Detect on the multiplex instead of the channels: channels 0 and 1 composed
    // by `mpx` (whose carriers this block's encoding published) at four times the
    // rate, raised to sixteen times; one gain for both channels.
    bool composite = false;
    MpxEncoder* mpx = nullptr;
    // Lent for the oversampled detector (see process() below); the chain entry
    // needs them.
    float* spectrum = nullptr;
    void* spectrum_fft_work = nullptr;
    // The channels may run side by side on the worker pool.
    bool multicore = false;
  };

  // Worker job code of a channel share; the owner routes it to run_channel_job().
  static constexpr std::int32_t kJobCode = 52;

  OutputCombiner();

  // Composite reserve 0, ceilings 1, meters restarted; the envelopes keep their state.
  void reset() override;
  void configure(const BlockInputs& inputs) { inputs_ = inputs; }

  // Gains for `channels` planar channels of `block` (stride kPlanarStride).
  // `spectrum` (at least 4N + 2 floats) and `spectrum_fft_work` are borrowed for
  // the oversampled detector. Channels run in the order of the channel-order byte,
  // which is inverted afterwards. Returns false when a scratch buffer could not be
  // claimed: the gains of this block are then not valid.
  bool process(const BlockContext& context, const float* block, int channels, float* spectrum,
               void* spectrum_fft_work, std::uint8_t* channel_order);
  // The chain's entry (see core/chain_stage.h): the gains of io.block's
  // channels, with the spectrum lent by configure(); gains_valid() tells
  // whether they are valid.
  void process(const BlockContext& context, StageIo& io) override;
  bool gains_valid() const { return gains_valid_; }

  // Joins one channel: the overlap of the previous block (kept in the store) is
  // crossfaded into the head of `in` through X and H, the middle is copied, and
  // the last m positions hold the m samples before this block, faded in, so that
  // the joined block is nearly periodic. Everything is scaled by the crossfade
  // scale. Stores the tail of `in` for the next block.
  void crossfade_block(int channel, float* out, int m, const float* in, int n, int o, const float* overlap_gain,
                       const float* crossfade);

  const float* channel_gains(int channel) const { return gains_.get() + static_cast<std::size_t>(channel) * kGainStride; }
  const float* gains() const { return gains_.get(); }

  // Meters read and restarted by the block output stage: the largest detector
  // value since the last read and the smallest gain.
  float peak_maximum = 0.0f;
  float gain_minimum = 1.0f;

  PeakEnvelope& channel_envelope(int c) { return *channel_envelopes_[c]; }
  PeakEnvelope& oversampled_envelope(int c) { return *oversampled_envelopes_[c]; }

  void set_worker_pool(WorkerPool* workers) { workers_ = workers; }
  // Share `share` (0 or 1: the even or the odd channels) of the block
  // process() is running (a worker's entry).
  void run_channel_job(int share);

 private:
  // What one share of the channels works with: the joined block, the peaks,
  // the spectrum, FFT work and oversampled buffers of its transforms, and its
  // meters.
  struct ChannelWork {
    float* joined = nullptr;
    float* peaks = nullptr;
    float* spectrum = nullptr;
    void* fft_work = nullptr;
    float* oversampled = nullptr;
    float peak_max = 0.0f;
    float gain_min = 1.0f;
  };
  bool process_side_by_side(const BlockContext& context, const float* block, int channels, float* spectrum,
                            void* spectrum_fft_work);

  void set_envelope_sizes(const BlockContext& context, int channels);
  // `composite16`: the sixteen-times multiplex to detect on instead of the
  // channel (then without the start correction, which the caller runs).
  void limit_channel(const BlockContext& context, int c, float* joined, float* peaks, float* spectrum,
                     void* spectrum_fft_work, float* oversampled_block, float& peak_max, float& gain_min,
                     const float* composite16 = nullptr);
  bool process_composite(const BlockContext& context, const float* block, int channels,
                         void* spectrum_fft_work, std::uint8_t* channel_order);
  void correct_start(float* gain, const float* signal, int block_length) const;

  BlockInputs inputs_;
  bool gains_valid_ = false;
  AlignedArray<float> gains_;
  AlignedArray<float> store_;
  AlignedArray<float> oversampled_;
  AlignedArray<float> composite_;  // left and right at 4x, the 16x multiplex, its spectrum
  AlignedObject<PeakEnvelope> channel_envelopes_[kMaxChannels];
  AlignedObject<PeakEnvelope> oversampled_envelopes_[kMaxChannels];

  WorkerPool* workers_ = nullptr;
  // The block being processed, for the channel shares.
  const BlockContext* context_ = nullptr;
  const float* block_ = nullptr;
  int channels_ = 0;
  ChannelWork channel_work_[2];
};

}  // namespace orvalis
