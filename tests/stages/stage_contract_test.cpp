// The contract every chain stage keeps, run over every stage the same way.
//
// Each stage is driven as the chain drives it: configure(), then process()
// through a StageIo, with the block framed by the engine's window and a pair
// buffer claimed from the scratch pool. Each entry in the stage list sets the
// stage up so that it audibly works on the standard signal (not its neutral
// pass-through); adding a stage is one more entry. The stream ends of the
// engine (the multiplex encoder, the output paths) run through the adapters in
// support/stream_stage_adapters.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "core/worker_pool.h"
#include "dsp/fft_filter.h"
#include "dynamics/band_processor.h"
#include "dynamics/multiband_dynamics.h"
#include "dsp/spectral_curve_filter.h"
#include "dynamics/agc_stage.h"
#include "dynamics/low_band_agc.h"
#include "dynamics/singleband_agc.h"
#include "dynamics/singleband_compressor.h"
#include "records/agc_settings.h"
#include "records/band_settings.h"
#include "records/bass_settings.h"
#include "records/singleband_settings.h"
#include "records/curve_block.h"
#include "records/curve_filter_settings.h"
#include "records/declipper_settings.h"
#include "records/fft_filter_settings.h"
#include "records/filter_stage_settings.h"
#include "records/final_limiter_settings.h"
#include "records/fm_hiss_settings.h"
#include "records/multiband_compressor_settings.h"
#include "records/multiband_settings.h"
#include "records/noise_gate_settings.h"
#include "records/stereo_image_settings.h"
#include "stages/bass_boost.h"
#include "stages/bass_protection.h"
#include "stages/clipper/clip.h"
#include "fm/mpx_encoder.h"
#include "core/worker_pool.h"
#include "records/clip_settings.h"
#include "stages/channel_delay.h"
#include "stages/de_esser.h"
#include "stages/declipper.h"
#include "stages/declipper_wrapper.h"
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
#include "stages/stereo_boost_stage.h"
#include "stages/stereo_image_stage.h"
#include "output/bs412_limiter.h"
#include "output/bs412_measure.h"
#include "output/output_combiner.h"
#include "output/output_path.h"
#include "records/tone_settings.h"
#include "records/bs412_settings.h"
#include "support/allocation_counter.h"
#include "support/stage_test_support.h"
#include "support/stream_stage_adapters.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kRateHz = 48000.0f;
constexpr int kBlocks = 14;

// Buffers a stage is built on, as the chain hands them out.
struct StageBuffers {
  AlignedArray<float> work_area = make_aligned_array<float>(kWorkAreaFloats);
  AlignedArray<float> shared_a = make_aligned_array<float>(kPlanarStride);
  AlignedArray<float> shared_b = make_aligned_array<float>(2 * kPlanarStride * 24);
  void* fft_work = fft_work_alloc(FftPlanTable::largest_work_size());
  StageBuffers() = default;
  ~StageBuffers() { fft_work_free(fft_work); }
  StageBuffers(const StageBuffers&) = delete;
  StageBuffers& operator=(const StageBuffers&) = delete;
};

// --- The stage list -------------------------------------------------------
// Each entry: kOrder (the block order it runs at), stage(), configure() with the
// per-block inputs the chain would pass; for stages that fan out to the worker
// pool set_multicore(), and for stages that report a delay reported_delay().

struct HighpassEntry {
  static constexpr int kOrder = 11;
  HighpassOrderSettings order_setting;  // sixth order by default
  AlignedObject<HighpassFilter> filter = make_aligned_object<HighpassFilter>(&order_setting);
  ChainStage& stage() { return *filter; }
  void configure() { filter->configure({150.0f}); }
};

struct NoiseGateEntry {
  static constexpr int kOrder = 11;
  StageBuffers buffers;
  NoiseGateSettings settings = [] {
    NoiseGateSettings s;
    for (float& level : s.derived.band_level) level = 400.0f;  // above the signal's noise
    return s;
  }();
  AlignedObject<NoiseGate> gate = make_aligned_object<NoiseGate>(
      buffers.work_area.get(), buffers.fft_work, buffers.shared_a.get(), buffers.shared_b.get(), &settings);
  ChainStage& stage() { return *gate; }
  void configure() { gate->configure({false}); }
};

struct FmHissEntry {
  static constexpr int kOrder = 11;
  StageBuffers buffers;
  FmHissSettings settings;
  AlignedObject<FmHissFilter> filter = make_aligned_object<FmHissFilter>(
      buffers.work_area.get(), buffers.fft_work, buffers.shared_a.get(), &settings);
  ChainStage& stage() { return *filter; }
  void configure() { filter->configure({false}); }
};

struct PhaseRotatorEntry {
  static constexpr int kOrder = 11;
  StageBuffers buffers;
  PhaseRotatorSettings settings;
  AlignedObject<PhaseRotator> rotator =
      make_aligned_object<PhaseRotator>(buffers.work_area.get(), buffers.fft_work, &settings);
  ChainStage& stage() { return *rotator; }
  void configure() {}
};

struct ConvolverEntry {
  static constexpr int kOrder = 10;  // the low-latency form serves short blocks
  StageBuffers buffers;
  PhaseRotatorSettings rotator_settings;
  // A look-around that holds the rotated impulse's whole spread: a shorter one
  // cuts it, which moves even the unrotated low frequencies by a few samples.
  LowLatencySettings low_latency{512, 1024};
  AlignedObject<PhaseRotator> rotator =
      make_aligned_object<PhaseRotator>(buffers.work_area.get(), buffers.fft_work, &rotator_settings);
  AlignedObject<PhaseRotatorConvolver> convolver = make_aligned_object<PhaseRotatorConvolver>(
      buffers.work_area.get(), buffers.fft_work, &low_latency, rotator.get());
  ChainStage& stage() { return *convolver; }
  void configure() {}
  // The part of the response before its centre.
  int reported_delay() const { return low_latency.MbIAhead; }
};

struct LowpassEntry {
  static constexpr int kOrder = 11;
  StageBuffers buffers;
  FftFilterSettings settings = [] {
    FftFilterSettings s;
    s.lowpass_hz = 4000.0f;
    return s;
  }();
  AlignedObject<FftFilter> filter = make_aligned_object<FftFilter>(
      buffers.work_area.get(), buffers.fft_work, 0, buffers.shared_a.get(), &settings, false);
  ChainStage& stage() { return *filter; }
  void configure() { filter->configure({}); }
};

struct StereoImageEntry {
  static constexpr int kOrder = 11;
  StageBuffers buffers;
  StereoImageSettings settings = [] {
    StereoImageSettings s;
    s.StImWidt = 1.6f;
    s.StImPhas19 = 1.4f;
    return s;
  }();
  AlignedObject<StereoImageStage> image = make_aligned_object<StereoImageStage>(
      buffers.work_area.get(), buffers.fft_work, buffers.shared_a.get(), &settings);
  ChainStage& stage() { return *image; }
  void configure() { image->configure({true}); }
};

struct StereoBoostEntry {
  static constexpr int kOrder = 11;
  StageBuffers buffers;
  StereoBoostReverbSettings reverb;
  MultibandCompressorSettings bands;
  AlignedObject<StereoBoostStage> boost = make_aligned_object<StereoBoostStage>(
      buffers.work_area.get(), buffers.fft_work, buffers.shared_a.get(), &reverb, &bands);
  ChainStage& stage() { return *boost; }
  void configure() {}
};

struct ChannelDelayEntry {
  static constexpr int kOrder = 11;
  ChannelDelaySettings settings{0.004f};
  AlignedObject<ChannelDelay> delay = make_aligned_object<ChannelDelay>(&settings);
  ChainStage& stage() { return *delay; }
  void configure() {}
};

// The pre-amp with the pre-limiter armed (the standard signal stays below its
// threshold, so the block-to-block state is the same on every run).
struct LookaheadLimiterEntry {
  static constexpr int kOrder = 12;
  FinalLimiterSettings settings = [] {
    FinalLimiterSettings s;
    s.FiLiEnab = 1;
    s.FiLiPrOn = 1;
    s.FiLiAmp = 1.5f;
    s.FiLiPrAm = 1.2f;
    return s;
  }();
  AlignedObject<LookaheadLimiterStage> limiter = make_aligned_object<LookaheadLimiterStage>(&settings);
  ChainStage& stage() { return *limiter; }
  void configure() { limiter->configure({false, false}); }
};

struct MultibandCompressorEntry {
  static constexpr int kOrder = 11;
  StageBuffers buffers;
  MultibandCompressorSettings settings;
  AlignedObject<MultibandCompressor> compressor = make_aligned_object<MultibandCompressor>(
      buffers.work_area.get(), buffers.fft_work, buffers.shared_a.get(), buffers.shared_b.get(), &settings);
  ChainStage& stage() { return *compressor; }
  void configure() { compressor->configure({false}); }
};

struct BassBoostEntry {
  static constexpr int kOrder = 11;
  StageBuffers buffers;
  BassBoostSettings settings;
  AlignedObject<BassBoost> boost = make_aligned_object<BassBoost>(buffers.work_area.get(), buffers.fft_work,
                                                                  buffers.shared_a.get(), &settings);
  ChainStage& stage() { return *boost; }
  void configure() { boost->configure({4000.0f}); }  // well below the bass tone's peaks
};

// The level stages keep their gains through reset() (only a settings file's
// start level re-seeds them), so their reset does not repeat the output.
struct AgcStageEntry {
  static constexpr int kOrder = 11;
  static constexpr bool kResetKeepsSignal = true;
  StageBuffers buffers;
  AgcSettings settings = [] {
    AgcSettings s;
    s.AgTarget = 6000.0f;  // well below the standard signal
    s.AgBands = 3;
    s.AgSepBOn = 1;
    s.AHSepHOn = 1;
    s.AgDn_B[1] = s.AgDn_B[2] = 0.01f;
    return s;
  }();
  AlignedObject<AgcStage> agc = make_aligned_object<AgcStage>(buffers.work_area.get(), buffers.fft_work,
                                                              buffers.shared_a.get(), &settings);
  ChainStage& stage() { return *agc; }
  void configure() { agc->configure({false, 1.0f, true}); }
};

struct LowBandAgcEntry {
  static constexpr int kOrder = 11;
  static constexpr bool kResetKeepsSignal = true;
  StageBuffers buffers;
  LowBandAgcSettings settings;
  AlignedObject<LowBandAgc> agc = make_aligned_object<LowBandAgc>(buffers.work_area.get(), buffers.fft_work,
                                                                  buffers.shared_a.get(), &settings);
  ChainStage& stage() { return *agc; }
  void configure() { agc->configure({2000.0f, 0.3f}); }  // a target below the 110 Hz tone's level
};

struct SinglebandAgcEntry {
  static constexpr int kOrder = 11;
  static constexpr bool kResetKeepsSignal = true;
  StageBuffers buffers;
  SinglebandAgcSettings settings = [] {
    SinglebandAgcSettings s;
    s.SiAgMaxV = 4000.0f;
    s.SiAgDnSp = 0.01f;
    return s;
  }();
  AlignedObject<SinglebandAgc> agc =
      make_aligned_object<SinglebandAgc>(buffers.work_area.get(), buffers.fft_work, &settings);
  ChainStage& stage() { return *agc; }
  void configure() {}
};

struct SinglebandCompressorEntry {
  static constexpr int kOrder = 11;
  static constexpr bool kResetKeepsSignal = true;  // the detector's saved tail stays
  SinglebandCompressorSettings settings;
  AlignedObject<SinglebandCompressor> compressor = make_aligned_object<SinglebandCompressor>(&settings);
  ChainStage& stage() { return *compressor; }
  void configure() {}
};

struct BassProtectionEntry {
  static constexpr int kOrder = 11;
  StageBuffers buffers;
  BassProtectionSettings settings = [] {
    BassProtectionSettings s;
    s.LdBsFilt = 8.0f;  // 2,621: below the 110 Hz tone
    s.LdBsPr2S = 1;
    s.LdBsShap = 40.0f;
    return s;
  }();
  AlignedObject<BassProtection> protection = make_aligned_object<BassProtection>(
      buffers.work_area.get(), buffers.fft_work, buffers.shared_a.get(), &settings);
  ChainStage& stage() { return *protection; }
  void configure() { protection->configure({1.0f}); }
};

// The clipper's short-window pre-pass as the chain runs it: the reference copy
// (here the block at half its level, as a dynamics stage would have left it)
// is made just before the pass and destroyed by it.
class ShortWindowClipStage : public ChainStage {
 public:
  explicit ShortWindowClipStage(Clip* clip) : pass_(clip) { pass_.configure({reference_.get()}); }
  void process(const BlockContext& context, StageIo& io) override {
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < context.block_length; ++i) {
        reference_[c * kPlanarStride + i] = 0.5f * io.block[c * kPlanarStride + i];
      }
    }
    pass_.process(context, io);
  }

 private:
  AlignedArray<float> reference_ = make_aligned_array<float>(2 * kPlanarStride);
  ShortWindowClip pass_;
};

struct ShortWindowClipEntry {
  static constexpr int kOrder = 11;
  StageBuffers buffers[Clip::kChannels];
  ClipSettings settings;
  AlignedObject<Clip> clip = [this] {
    float* areas[Clip::kChannels];
    void* fft[Clip::kChannels];
    for (int c = 0; c < Clip::kChannels; ++c) {
      areas[c] = buffers[c].work_area.get();
      fft[c] = buffers[c].fft_work;
    }
    return make_aligned_object<Clip>(areas, fft, &settings, nullptr);
  }();
  AlignedObject<ShortWindowClipStage> pass = make_aligned_object<ShortWindowClipStage>(clip.get());
  ChainStage& stage() { return *pass; }
  void configure() {}
};

// The clipper with its chain settings (bass protection on) as the chain runs
// it: the block driven three times over full scale first, as the drive ahead
// of it would, and the clean input the driven block itself.
class ClipProcessStage : public ChainStage {
 public:
  explicit ClipProcessStage(Clip* clip) : clip_(clip) {}
  void process(const BlockContext& context, StageIo& io) override {
    for (int c = 0; c < io.channels; ++c) {
      for (int i = 0; i < context.block_length; ++i) io.block[c * kPlanarStride + i] *= 3.0f;
    }
    clip_->configure({.multicore = multicore});  // as the chain does before every call
    clip_->process(context, io);
  }
  void reset() override {
    ChainStage::reset();
    clip_->reset();
  }
  bool multicore = false;

 private:
  Clip* clip_;
};

// Hands the clipper's channel jobs to it, as the chain does.
class ClipProcessJobs final : public WorkerJobRunner {
 public:
  void run_job(std::int32_t job_code, std::int32_t slot_index) override {
    if (job_code == Clip::kJobCode) clip->run_channel_job(slot_index);
  }
  Clip* clip = nullptr;
};

struct ClipProcessEntry {
  static constexpr int kOrder = 11;
  static constexpr bool kFansOut = true;
  ClipProcessEntry() {
    float* areas[Clip::kChannels];
    void* fft[Clip::kChannels];
    for (int c = 0; c < Clip::kChannels; ++c) {
      areas[c] = buffers[c].work_area.get();
      fft[c] = buffers[c].fft_work;
    }
    clip = make_aligned_object<Clip>(areas, fft, &settings, &workers);
    stage_ = make_aligned_object<ClipProcessStage>(clip.get());
    jobs.clip = clip.get();
    workers.start(&jobs);
  }
  ~ClipProcessEntry() { workers.stop(); }
  ChainStage& stage() { return *stage_; }
  void configure() {}
  void set_multicore(bool on) { stage_->multicore = on; }

  StageBuffers buffers[Clip::kChannels];
  ClipSettings settings;
  WorkerPool workers;
  ClipProcessJobs jobs;
  AlignedObject<Clip> clip;
  AlignedObject<ClipProcessStage> stage_;
};

// The composite clipper as the chain runs it: the cores analyse and split the
// bass protection's bands, the composite clipper clips the pair against its
// multiplex (stereo carrier, no other subcarriers), with the right channel's
// and the second half's shares on worker 1.
class CompositeClipStage : public ChainStage {
 public:
  CompositeClipStage(Clip* clip, MpxEncoder* encoder) : clip_(clip), encoder_(encoder) {}
  void process(const BlockContext& context, StageIo& io) override {
    clip_->configure({.multicore = multicore, .composite = true, .mpx_encoder = encoder_});
    clip_->process(context, io.spectrum_scratch, io.block, io.block, io.block, true, 2, false);
  }
  // The cores' bass protection keeps its envelopes from block to block.
  void reset() override {
    ChainStage::reset();
    clip_->reset();
  }
  bool multicore = false;

 private:
  Clip* clip_;
  MpxEncoder* encoder_;
};

class CompositeClipJobs final : public WorkerJobRunner {
 public:
  void run_job(std::int32_t job_code, std::int32_t slot_index) override {
    if (job_code == Clip::kJobCode) clip->run_channel_job(slot_index);
    if (job_code == CompositeClipper::kJobCode) clip->composite_clipper().run_job(slot_index);
  }
  Clip* clip = nullptr;
};

struct CompositeClipEntry {
  static constexpr int kOrder = 11;
  static constexpr bool kFansOut = true;
  CompositeClipEntry() {
    float* areas[Clip::kChannels];
    void* fft[Clip::kChannels];
    for (int c = 0; c < Clip::kChannels; ++c) {
      areas[c] = buffers[c].work_area.get();
      fft[c] = buffers[c].fft_work;
    }
    clip = make_aligned_object<Clip>(areas, fft, &settings, &workers);
    encoder = make_aligned_object<MpxEncoder>(buffers[0].fft_work);
    encoder->rate = 4.0f * kRateHz;
    for (int k = 0; k < 4 << kOrder; ++k) {
      const auto carrier = static_cast<float>(std::sin(2.0 * std::numbers::pi * 38000.0 * k / (4.0 * kRateHz)));
      encoder->stereo_carrier[k] = encoder->stereo_carrier_faded[k] = carrier;
      encoder->subcarrier_sum_windowed[k] = encoder->subcarrier_sum_faded[k] = 0.0f;
    }
    pass = make_aligned_object<CompositeClipStage>(clip.get(), encoder.get());
    jobs.clip = clip.get();
    workers.start(&jobs);
  }
  ~CompositeClipEntry() { workers.stop(); }
  ChainStage& stage() { return *pass; }
  void configure() { pass->multicore = multicore; }
  void set_multicore(bool on) { multicore = on; }
  StageBuffers buffers[Clip::kChannels];
  ClipSettings settings;
  WorkerPool workers;
  CompositeClipJobs jobs;
  AlignedObject<Clip> clip;
  AlignedObject<MpxEncoder> encoder;
  AlignedObject<CompositeClipStage> pass;
  bool multicore = false;
};

// The early half of the BS412 limiter with limits below the standard signal's
// level, without the pre-emphasis path. Its cores keep their gains through
// reset() (the slow state is the minute's history), as the level stages do.
struct Bs412ApplyEntry {
  static constexpr int kOrder = 11;
  static constexpr bool kResetKeepsSignal = true;
  StageBuffers buffers;
  Bs412Settings settings = [] {
    Bs412Settings s;
    s.derived.raw_target = 1500.0f;
    s.derived.limit_level = 1500.0f;
    s.derived.core_level = 1500.0f;
    s.derived.measuring_rate_hz = kRateHz;
    return s;
  }();
  CurveFilterSettings curve_settings;
  AlignedObject<SpectralCurveFilter> preemphasis = make_aligned_object<SpectralCurveFilter>(
      buffers.work_area.get(), buffers.fft_work, SpectralCurveFilter::Emphasis::boost, buffers.shared_a.get(),
      &curve_settings);
  AlignedObject<SpectralCurveFilter> final_curve = make_aligned_object<SpectralCurveFilter>(
      buffers.work_area.get(), buffers.fft_work, SpectralCurveFilter::Emphasis::cut, buffers.shared_a.get(),
      &curve_settings);
  AlignedObject<Bs412Limiter> limiter = make_aligned_object<Bs412Limiter>(
      buffers.work_area.get(), buffers.fft_work, buffers.shared_a.get(), &settings);
  ChainStage& stage() { return *limiter; }
  void configure() {
    for (SpectralCurveFilter* filter : {preemphasis.get(), final_curve.get()}) {
      filter->rate = kRateHz;
      filter->set_fft_order(kOrder);
    }
    limiter->configure({false, preemphasis.get(), final_curve.get()});
  }
};

// The late half as the chain and the block output stage drive it: measured
// against a target below the standard signal, then the block's new samples
// counted as sent out.
class Bs412MeasureStage : public ChainStage {
 public:
  Bs412MeasureStage(Bs412Limiter* limiter, Bs412Measure* measure) : limiter_(limiter), measure_(measure) {}
  StageLayout layout() const override { return StageLayout::pairs; }
  void process(const BlockContext& context, StageIo& io) override {
    measure_->process(context, io);
    const float* pairs = *io.pairs;
    for (int i = 0; i < context.hop; ++i) limiter_->accumulate_output_power(pairs[2 * i], pairs[2 * i + 1]);
  }
  void reset() override {
    ChainStage::reset();
    measure_->reset();
  }

 private:
  Bs412Limiter* limiter_;
  Bs412Measure* measure_;
};

struct Bs412MeasureEntry {
  static constexpr int kOrder = 11;
  StageBuffers buffers;
  Bs412Settings settings = [] {
    Bs412Settings s;
    s.derived.measuring_rate_hz = kRateHz;
    return s;
  }();
  AlignedObject<Bs412Limiter> limiter = make_aligned_object<Bs412Limiter>(
      buffers.work_area.get(), buffers.fft_work, buffers.shared_a.get(), &settings);
  AlignedObject<Bs412Measure> measure = make_aligned_object<Bs412Measure>(limiter.get());
  AlignedObject<Bs412MeasureStage> pass = make_aligned_object<Bs412MeasureStage>(limiter.get(), measure.get());
  ChainStage& stage() { return *pass; }
  void configure() { measure->configure({1000.0f}); }
};

// The output combiner as the output paths use it: its gains ride the block,
// driven five times, far over full scale (beyond the contract's bound unless
// the gains hold it). Its envelopes and overlap store keep
// their state through reset() (the limiting goes on across one), so a reset
// does not repeat the output.
class CombinerRidingStage : public ChainStage {
 public:
  CombinerRidingStage(OutputCombiner* combiner, float* spectrum, void* fft_work)
      : combiner_(combiner), spectrum_(spectrum), fft_work_(fft_work) {}
  void process(const BlockContext& context, StageIo& io) override {
    for (int c = 0; c < io.channels; ++c) {
      for (int i = 0; i < context.block_length; ++i) io.block[c * kPlanarStride + i] *= 5.0f;
    }
    OutputCombiner::BlockInputs inputs;
    inputs.oversample = true;
    inputs.spectrum = spectrum_;
    inputs.spectrum_fft_work = fft_work_;
    combiner_->configure(inputs);
    combiner_->process(context, io);
    if (!combiner_->gains_valid()) return;
    for (int c = 0; c < io.channels; ++c) {
      const float* gains = combiner_->channel_gains(c);
      for (int i = 0; i < context.block_length; ++i) io.block[c * kPlanarStride + i] *= gains[i];
    }
  }

 private:
  OutputCombiner* combiner_;
  float* spectrum_;
  void* fft_work_;
};

struct OutputCombinerEntry {
  static constexpr int kOrder = 11;
  static constexpr bool kResetKeepsSignal = true;
  StageBuffers buffers;
  AlignedObject<OutputCombiner> combiner = make_aligned_object<OutputCombiner>();
  AlignedObject<CombinerRidingStage> pass = make_aligned_object<CombinerRidingStage>(
      combiner.get(), buffers.work_area.get() + kWorkAreaSpectrumLeft, buffers.fft_work);
  ChainStage& stage() { return *pass; }
  void configure() {}
};

// The FM multiplex encoder at a composite rate that carries pilot, stereo
// subcarrier and RDS, its carriers composed with the programme (see
// support/stream_stage_adapters.h). Pilot and RDS are sent whatever the
// programme, so silence gives them alone; and the carriers keep following the
// RDS clock through reset() (a restart would jump their phase on air).
struct MpxEncoderEntry {
  static constexpr int kOrder = 11;
  static constexpr float kStageRateHz = 192000.0f;
  static constexpr bool kResetKeepsSignal = true;
  static constexpr bool kSoundsInSilence = true;
  StageBuffers buffers;
  AlignedObject<test::MultiplexStage> pass = make_aligned_object<test::MultiplexStage>(buffers.fft_work, kStageRateHz);
  ChainStage& stage() { return *pass; }
  void configure() {}
};

// An output path joining the blocks into its stream, riding gains well below 1
// (as the output combiner hands them over), turned back into blocks by the
// adapter (support/stream_stage_adapters.h). Path A, the main one, with its
// test-tone record and the stream raised to twice the rate; path B, the second
// output, at the chain's rate. A path keeps the last block's tail through
// reset(), which the engine calls in the middle of the programme (a built-in
// preset): the next block joins on to it without a gap, so a reset does not
// repeat the output.
template <bool kMainPath>
struct OutputPathEntry {
  static constexpr int kOrder = 11;
  static constexpr bool kResetKeepsSignal = true;
  StageBuffers buffers;
  ToneSettings tones;
  AlignedArray<float> gains = [] {
    AlignedArray<float> g = make_aligned_array<float>(2 * static_cast<std::size_t>(kPlanarStride));
    std::fill(g.get(), g.get() + 2 * kPlanarStride, 0.6f);
    return g;
  }();
  AlignedObject<OutputPath> path = [this] {
    AlignedObject<OutputPath> p = make_aligned_object<OutputPath>(kMainPath ? &tones : nullptr);
    p->fft_work = buffers.fft_work;
    p->channel_count = 2;
    return p;
  }();
  AlignedObject<test::PathStreamStage> pass = make_aligned_object<test::PathStreamStage>(
      path.get(), kMainPath ? 2 : 1,
      OutputPath::BlockInputs{gains.get(), buffers.work_area.get(), false, false, nullptr, 1.0f, 0});
  ChainStage& stage() { return *pass; }
  void configure() {}
  // The stream comes back one overlap (the path's last V) after the input.
  int reported_delay() const { return path->last_overlap; }
};
struct OutputPathAEntry : OutputPathEntry<true> {};
struct OutputPathBEntry : OutputPathEntry<false> {};

template <SpectralCurveFilter::Emphasis kDirection>
struct CurveFilterEntry {
  static constexpr int kOrder = 11;
  StageBuffers buffers;
  CurveFilterSettings settings;  // 50 us
  AlignedObject<SpectralCurveFilter> filter = make_aligned_object<SpectralCurveFilter>(
      buffers.work_area.get(), buffers.fft_work, kDirection, buffers.shared_a.get(), &settings);
  ChainStage& stage() { return *filter; }
  void configure() { filter->configure({false, SpectralCurveFilter::kDefaultLossyTimeUs}); }
};

struct PreemphasisEntry : CurveFilterEntry<SpectralCurveFilter::Emphasis::boost> {};
// The de-emphasis (cut) filter of the same kind that closes the chain.
struct FinalCurveEntry : CurveFilterEntry<SpectralCurveFilter::Emphasis::cut> {};

// A curve that rises and falls above about 3.3 kHz (points on the curve's
// logarithmic 10 Hz .. 24 kHz axis), so the equalisers really filter the upper
// tones; below it stays at 0, so the lowest frequencies pass as they are
// (plainly delayed by the phase equaliser).
CurveBlock wavy_curve(CurveBlock curve, float height) {
  constexpr int kFirstPoint = 200;
  for (int p = kFirstPoint; p < CurveBlock::kMaxPoints; ++p) {
    curve.points[p] = height * static_cast<float>(std::sin((p - kFirstPoint) / 30.0));
  }
  ++curve.revision;
  return curve;
}

// An equaliser on the wavy curve; the block is set up as the engine sets up
// the equaliser's own curve (kind, mode, flag).
template <typename Equalizer, int kKind, int kMode, std::uint8_t kFlag, float kHeight>
struct EqualizerEntry {
  static constexpr int kOrder = 11;
  StageBuffers buffers;
  CurveBlock curve = wavy_curve(make_curve_block(kKind, kMode, kFlag, 1), kHeight);
  AlignedObject<Equalizer> equalizer =
      make_aligned_object<Equalizer>(buffers.work_area.get(), buffers.fft_work, &curve);
  ChainStage& stage() { return *equalizer; }
  void configure() {}
};

struct GraphicEqualizerEntry : EqualizerEntry<GraphicEqualizer, 9, 1, 0, 6.0f> {};  // +-6 dB
struct PhaseEqualizerEntry : EqualizerEntry<PhaseEqualizer, 10, 0, 1, 2.0f> {
  int reported_delay() const { return equalizer->delay_samples(); }
};

// The limiter pair measures its level through a de-emphasis filter of its own.
// The standard signal is mostly bass, so its two levels differ little; a gentle
// slope lets that small difference through.
struct LimiterPairEntry {
  static constexpr int kOrder = 11;
  StageBuffers buffers;
  DeesserSlopeSettings slope{0.05f};
  CurveFilterSettings curve_settings;  // 50 us
  AlignedObject<SpectralCurveFilter> final_curve = make_aligned_object<SpectralCurveFilter>(
      buffers.work_area.get(), buffers.fft_work, SpectralCurveFilter::Emphasis::cut, buffers.shared_a.get(),
      &curve_settings);
  AlignedObject<PreemphasisLimiterPair> pair = make_aligned_object<PreemphasisLimiterPair>(
      buffers.work_area.get(), buffers.fft_work, &slope, final_curve.get());
  ChainStage& stage() { return *pair; }
  void configure() { pair->configure({1500.0f, 1.0f}); }  // below the treble tones' level
};

struct DeEsserEntry {
  static constexpr int kOrder = 11;
  StageBuffers buffers;
  DeesserLimitSettings limit{1500.0f};  // below the treble tone
  AlignedObject<DeEsser> de_esser =
      make_aligned_object<DeEsser>(buffers.work_area.get(), buffers.fft_work, buffers.shared_a.get(), &limit);
  ChainStage& stage() { return *de_esser; }
  void configure() { de_esser->configure({1.0f}); }
};

// Hands the declipper's channel jobs to it, as the chain does.
class DeclipperJobs final : public WorkerJobRunner {
 public:
  void run_job(std::int32_t job_code, std::int32_t slot_index) override {
    if (job_code == Declipper::kJobCode) declipper->run_channel_job(slot_index);
  }
  Declipper* declipper = nullptr;
};

struct DeclipperEntry {
  static constexpr int kOrder = 11;
  static constexpr bool kFansOut = true;
  DeclipperEntry() {
    float* areas[Declipper::kChannels];
    void* ffts[Declipper::kChannels];
    for (int c = 0; c < Declipper::kChannels; ++c) {
      areas[c] = channel_buffers[c].work_area.get();
      ffts[c] = channel_buffers[c].fft_work;
    }
    declipper = make_aligned_object<Declipper>(areas, ffts, &settings, &workers);
    wrapper = make_aligned_object<DeclipperWrapper>(main.work_area.get(), main.fft_work, declipper.get());
    jobs.declipper = declipper.get();
    workers.start(&jobs);
  }
  ~DeclipperEntry() { workers.stop(); }
  ChainStage& stage() { return *wrapper; }
  void configure() { wrapper->configure({false, multicore}); }
  void set_multicore(bool on) { multicore = on; }

  DeclipperSettings settings = [] {
    DeclipperSettings s;
    s.DcNotBel = 1000.0f;  // the standard signal is clipped below 16-bit full scale
    return s;
  }();
  StageBuffers main;
  StageBuffers channel_buffers[Declipper::kChannels];
  WorkerPool workers;
  DeclipperJobs jobs;
  AlignedObject<Declipper> declipper;
  AlignedObject<DeclipperWrapper> wrapper;
  bool multicore = false;
};

// Hands a multiband dynamics stage its channel jobs, as the chain does.
class MultibandJobs final : public WorkerJobRunner {
 public:
  void run_job(std::int32_t job_code, std::int32_t slot_index) override { stage->run_job(job_code, slot_index); }
  MultibandDynamics* stage = nullptr;
};

// Vudadud Ovevorad (natural dynamics) or Vuviviror Evazivodiv 3 with their
// engine defaults; the latter with a threshold the standard signal crosses.
template <bool kNaturalDynamics>
struct MultibandDynamicsEntry {
  static constexpr int kOrder = 11;
  static constexpr bool kFansOut = true;
  // Its reset clears the difference switch only; the bands run on.
  static constexpr bool kResetKeepsSignal = true;
  MultibandDynamicsEntry() {
    float* areas[BandProcessor::kChannels];
    void* ffts[BandProcessor::kChannels];
    for (int c = 0; c < BandProcessor::kChannels; ++c) {
      areas[c] = channel_buffers[c].work_area.get();
      ffts[c] = channel_buffers[c].fft_work;
    }
    if (!kNaturalDynamics) {
      // No parameter switches the side-chain weighting of these bands, but a
      // record may carry it: each channel then transforms on its own thread.
      for (BandSettings& band : settings.bands) {
        band.threshold = 1500.0f;
        band.bs1770_bass = 1;
      }
    }
    const std::int32_t base = kNaturalDynamics ? 20 : 30;
    dynamics = make_aligned_object<MultibandDynamics>(areas, ffts, kNaturalDynamics, &settings, &workers, base);
    jobs.stage = dynamics.get();
    workers.start(&jobs);
  }
  ~MultibandDynamicsEntry() { workers.stop(); }
  ChainStage& stage() { return *dynamics; }
  void configure() { dynamics->configure({multicore, false}); }
  void set_multicore(bool on) { multicore = on; }

  MultibandSettings settings = MultibandSettings::create(kNaturalDynamics);
  StageBuffers channel_buffers[BandProcessor::kChannels];
  WorkerPool workers;
  MultibandJobs jobs;
  AlignedObject<MultibandDynamics> dynamics;
  bool multicore = false;
};
struct NaturalDynamicsEntry : MultibandDynamicsEntry<true> {};
struct Mb3Entry : MultibandDynamicsEntry<false> {};

// A stand-alone band compressor (Singleband Compressor 2, or the Post Agc
// Compressor with its threshold relative to an AGC target) with side-chain
// weighting and fast attack on, so that those paths run too. The Post Agc
// Compressor's threshold is the lowest its control offers, half of an AGC
// target of 7000: 3500, near Singleband Compressor 2's 3000.
template <std::int32_t kKind>
struct BandCompressorEntry {
  static constexpr int kOrder = 11;
  StageBuffers buffers;
  BandSettings settings = [] {
    BandSettings s = band_construction_defaults(kKind);
    s.threshold = kKind == kBandKindPostAgc ? 0.5f : 3000.0f;
    s.bs1770_bass = 1;
    s.bs1770_head = 1;
    s.fast_attack_on = 1;
    s.lookahead_ms = 1.0f;
    return s;
  }();
  AlignedObject<BandProcessor> processor =
      make_aligned_object<BandProcessor>(buffers.work_area.get(), buffers.fft_work, &settings);
  ChainStage& stage() { return *processor; }
  void configure() { processor->configure({kKind == kBandKindPostAgc ? 7000.0f : 1.0f}); }
};
struct Singleband2Entry : BandCompressorEntry<kBandKindSingleband2> {};
struct PostAgcCompressorEntry : BandCompressorEntry<kBandKindPostAgc> {};

template <typename Entry>
constexpr bool fans_out() {
  if constexpr (requires { Entry::kFansOut; }) {
    return Entry::kFansOut;
  } else {
    return false;
  }
}

template <typename Entry>
constexpr bool reset_keeps_signal() {
  if constexpr (requires { Entry::kResetKeepsSignal; }) {
    return Entry::kResetKeepsSignal;
  } else {
    return false;
  }
}

// The composite rate of the multiplex entries; the chain's rate elsewhere.
template <typename Entry>
constexpr float stage_rate_hz() {
  if constexpr (requires { Entry::kStageRateHz; }) {
    return Entry::kStageRateHz;
  } else {
    return kRateHz;
  }
}

template <typename Entry>
constexpr bool sounds_in_silence() {
  if constexpr (requires { Entry::kSoundsInSilence; }) {
    return Entry::kSoundsInSilence;
  } else {
    return false;
  }
}

template <typename Entry>
constexpr bool reports_delay() {
  return requires(const Entry& entry) { entry.reported_delay(); };
}

// --- The driver -----------------------------------------------------------

// A few tones and noise at a realistic programme level (16-bit scale), the two
// channels related but not equal; peaks are clipped at 14,000 so that a
// declipper finds something to restore.
test::StereoSignal standard_signal(std::size_t length, float rate_hz) {
  const double tones_hz[] = {110.0, 440.0, 1250.0, 3100.0, 7200.0};
  const double amplitudes[] = {5000.0, 3500.0, 2500.0, 1800.0, 1500.0};
  test::TestNoise noise(2024u);
  test::StereoSignal signal(2, std::vector<float>(length));
  for (std::size_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / rate_hz;
    for (int c = 0; c < 2; ++c) {
      double x = 0.0;
      for (int k = 0; k < 5; ++k) {
        x += amplitudes[k] * std::sin(2.0 * std::numbers::pi * tones_hz[k] * t + 0.7 * k * (c + 1));
      }
      x += 600.0 * noise.next();
      signal[c][i] = static_cast<float>(std::clamp(x, -14000.0, 14000.0));
    }
  }
  return signal;
}

template <typename Entry>
class StageContract : public test::WithFftPlans {
 protected:
  StageContract() { test::set_block_geometry(context_, masks_, Entry::kOrder, overlap(), stage_rate_hz<Entry>()); }

  static int overlap() { return (1 << Entry::kOrder) / 4; }
  std::size_t signal_length() const { return static_cast<std::size_t>(context_.hop) * kBlocks + context_.block_length; }

  // One block through the stage as the chain runs it.
  void run_block(Entry& entry, float* block) {
    pool_.reset();
    float* pairs = pool_.claim_ss("incoming");
    std::uint8_t channel_order = 0;
    StageIo io{block, 2, kPlanarStride, &pairs, &channel_order, spectrum_scratch_.get(), nullptr};
    ChainStage& stage = entry.stage();
    entry.configure();
    if (stage.layout() == StageLayout::pairs) {
      interleave_block(block, pairs, 2, context_.block_length);
      stage.process(context_, io);
      deinterleave_block(pairs, block, 2, context_.block_length);
    } else {
      stage.process(context_, io);
    }
    pool_.release_ss(pairs);
  }

  // `after_block(index)` runs after each block.
  template <typename AfterBlock>
  test::StereoSignal run(Entry& entry, const test::StereoSignal& input, AfterBlock&& after_block) {
    return test::run_framed(
        input, context_, masks_, block_.get(), [&](float* block) { run_block(entry, block); }, after_block);
  }
  test::StereoSignal run(Entry& entry, const test::StereoSignal& input) {
    return run(entry, input, [](int) {});
  }

  WindowMasks masks_;
  ScratchPool pool_;
  BlockContext context_{&masks_, &pool_};
  AlignedArray<float> block_ = make_aligned_array<float>(kMaxPlanarChannels * kPlanarStride);
  AlignedArray<float> spectrum_scratch_ = make_aligned_array<float>(34000);
};

using Stages = ::testing::Types<HighpassEntry, NoiseGateEntry, FmHissEntry, PhaseRotatorEntry, ConvolverEntry,
                                LowpassEntry, StereoImageEntry, StereoBoostEntry, ChannelDelayEntry,
                                MultibandCompressorEntry, BassBoostEntry, PreemphasisEntry, FinalCurveEntry,
                                GraphicEqualizerEntry, PhaseEqualizerEntry, LimiterPairEntry, DeEsserEntry,
                                DeclipperEntry, AgcStageEntry, LowBandAgcEntry, SinglebandAgcEntry,
                                SinglebandCompressorEntry, BassProtectionEntry, LookaheadLimiterEntry,
                                NaturalDynamicsEntry, Mb3Entry, Singleband2Entry, PostAgcCompressorEntry,
                                ShortWindowClipEntry, CompositeClipEntry, ClipProcessEntry, Bs412ApplyEntry,
                                Bs412MeasureEntry, OutputCombinerEntry, MpxEncoderEntry, OutputPathAEntry,
                                OutputPathBEntry>;

class StageNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    std::string name = ::testing::internal::GetTypeName<T>();
    const auto colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
  }
};

TYPED_TEST_SUITE(StageContract, Stages, StageNames);

double largest_magnitude(const test::StereoSignal& s, std::size_t from, std::size_t to) {
  double largest = 0.0;
  for (const auto& channel : s) {
    for (std::size_t i = from; i < to; ++i) largest = std::max(largest, std::fabs(static_cast<double>(channel[i])));
  }
  return largest;
}

// Finite everywhere, within a few times the input's peak, and not the input
// passed through: the entry's settings make the stage work.
TYPED_TEST(StageContract, StandardSignalGivesFiniteBoundedChangedOutput) {
  auto entry = make_aligned_object<TypeParam>();
  const test::StereoSignal input = standard_signal(this->signal_length(), stage_rate_hz<TypeParam>());
  const test::StereoSignal output = this->run(*entry, input);
  const std::size_t end = static_cast<std::size_t>(test::joined_end(this->context_, static_cast<int>(input[0].size())));
  const std::size_t start = static_cast<std::size_t>(this->context_.block_length);  // past the start-up
  for (const auto& channel : output) {
    for (float x : channel) ASSERT_TRUE(std::isfinite(x));
  }
  EXPECT_LT(largest_magnitude(output, 0, output[0].size()), 4.0 * 14000.0);
  double change = 0.0;
  for (int c = 0; c < 2; ++c) {
    for (std::size_t i = start; i < end; ++i) change = std::max(change, std::fabs(double(output[c][i]) - input[c][i]));
  }
  EXPECT_GT(change, 10.0) << "the stage passed the signal through; its entry should make it work";
}

// Silence in gives silence out once the stage's delay and carried state have
// passed (a tenth of one 16-bit step allows the denormal guards some stages add).
TYPED_TEST(StageContract, SilenceGivesSilenceAfterItsDelay) {
  if constexpr (sounds_in_silence<TypeParam>()) {
    GTEST_SKIP() << "the stage adds signals of its own to the programme";
  }
  auto entry = make_aligned_object<TypeParam>();
  const test::StereoSignal silence(2, std::vector<float>(this->signal_length(), 0.0f));
  const test::StereoSignal output = this->run(*entry, silence);
  const std::size_t settled = static_cast<std::size_t>(4 * this->context_.block_length);
  EXPECT_LT(largest_magnitude(output, settled, output[0].size()), 0.1);
}

// Neither silence nor the standard signal driven to full scale (and clipped
// there) gives a value that is not a number, and full scale stays within a few
// times its peak.
TYPED_TEST(StageContract, SilenceAndFullScaleGiveFiniteBoundedOutput) {
  const test::StereoSignal silence(2, std::vector<float>(this->signal_length(), 0.0f));
  test::StereoSignal loud = standard_signal(this->signal_length(), stage_rate_hz<TypeParam>());
  for (auto& channel : loud) {
    for (float& x : channel) x = std::clamp(x * (32767.0f / 10000.0f), -32767.0f, 32767.0f);
  }
  struct Case {
    const char* name;
    const test::StereoSignal* input;
  };
  for (const Case& c : {Case{"silence", &silence}, Case{"full scale", &loud}}) {
    SCOPED_TRACE(c.name);
    auto entry = make_aligned_object<TypeParam>();
    const test::StereoSignal output = this->run(*entry, *c.input);
    for (int c = 0; c < 2; ++c) {
      for (std::size_t i = 0; i < output[c].size(); ++i) {
        ASSERT_TRUE(std::isfinite(output[c][i])) << "channel " << c << ", sample " << i;
      }
    }
    EXPECT_LT(largest_magnitude(output, 0, output[0].size()), 4.0 * 32767.0);
  }
}

// reset() forgets the signal: the same input afterwards gives the same output,
// bit for bit.
TYPED_TEST(StageContract, ResetRepeatsTheOutputExactly) {
  if constexpr (reset_keeps_signal<TypeParam>()) {
    GTEST_SKIP() << "the stage keeps its running state through reset()";
  }
  auto entry = make_aligned_object<TypeParam>();
  const test::StereoSignal input = standard_signal(this->signal_length(), stage_rate_hz<TypeParam>());
  const test::StereoSignal first = this->run(*entry, input);
  entry->stage().reset();
  const test::StereoSignal second = this->run(*entry, input);
  for (int c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < first[c].size(); ++i) {
      ASSERT_EQ(first[c][i], second[c][i]) << "channel " << c << ", sample " << i;
    }
  }
}

// Spreading the work over the worker pool changes nothing, bit for bit.
TYPED_TEST(StageContract, MultiCoreEqualsSingleCore) {
  if constexpr (!fans_out<TypeParam>()) {
    GTEST_SKIP() << "the stage runs on the block thread only";
  } else {
    const test::StereoSignal input = standard_signal(this->signal_length(), stage_rate_hz<TypeParam>());
    auto single = make_aligned_object<TypeParam>();
    const test::StereoSignal one = this->run(*single, input);
    auto multi = make_aligned_object<TypeParam>();
    multi->set_multicore(true);
    const test::StereoSignal many = this->run(*multi, input);
    for (int c = 0; c < 2; ++c) {
      for (std::size_t i = 0; i < one[c].size(); ++i) ASSERT_EQ(one[c][i], many[c][i]) << "sample " << i;
    }
  }
}

// Centre of mass of a pulse, in samples.
double centroid(const std::vector<float>& pulse) {
  double weighted = 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < pulse.size(); ++i) {
    weighted += static_cast<double>(i) * pulse[i];
    sum += pulse[i];
  }
  return weighted / sum;
}

// A stage that reports a delay moves an impulse by that many samples. The
// stages that report one turn the phase of all but the lowest frequencies on
// purpose (their response is spread around its centre), so the impulse is
// band-limited: a Gaussian pulse (sigma 200 samples, nothing left above
// ~200 Hz) whose centre of mass must land the reported delay later, on both
// channels. A quarter sample allows for the fades at the ends of a kept
// response, which move the lowest frequencies by a fraction of a sample.
TYPED_TEST(StageContract, ReportedDelayIsTheDelayOfAnImpulse) {
  if constexpr (!reports_delay<TypeParam>()) {
    GTEST_SKIP() << "the stage reports no delay";
  } else {
    constexpr double kSigma = 200.0;
    auto entry = make_aligned_object<TypeParam>();
    test::StereoSignal pulse(2, std::vector<float>(this->signal_length(), 0.0f));
    const double centre = 4.0 * this->context_.block_length + 0.25;
    for (std::size_t i = 0; i < pulse[0].size(); ++i) {
      const double t = (static_cast<double>(i) - centre) / kSigma;
      pulse[0][i] = static_cast<float>(10000.0 * std::exp(-0.5 * t * t));
      pulse[1][i] = 0.5f * pulse[0][i];
    }
    const test::StereoSignal output = this->run(*entry, pulse);
    for (int c = 0; c < 2; ++c) {
      SCOPED_TRACE(::testing::Message() << "channel " << c);
      EXPECT_NEAR(centroid(output[c]) - centroid(pulse[c]), entry->reported_delay(), 0.25);
    }
  }
}

// After the first block (which may build tables), a block allocates nothing on
// any thread.
TYPED_TEST(StageContract, NoAllocationAfterTheFirstBlock) {
  if (!test::counts_allocations()) GTEST_SKIP() << "allocations are not counted under the sanitizers";
  auto entry = make_aligned_object<TypeParam>();
  const test::StereoSignal input = standard_signal(this->signal_length(), stage_rate_hz<TypeParam>());
  std::int64_t allocations = 0;
  std::optional<test::AllocationScope> scope;
  this->run(*entry, input, [&](int index) {
    if (index == 0) scope.emplace();
  });
  // The output vectors were allocated before the first block; nothing else should be.
  allocations = scope->count();
  EXPECT_EQ(allocations, 0);
}

}  // namespace
}  // namespace orvalis
