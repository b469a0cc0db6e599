// The dynamics processor of one frequency band, or of one whole block.
//
// A BandProcessor measures each channel's level (detect_level), links the
// channels' levels (link_channels), turns the level into a gain through a static
// compression curve with soft knee and a shaped attack and release, limits the
// band against its ceiling, and applies the gain (compute_gain). Eighteen run as
// the bands of the two MultibandDynamics stages; two more run alone on the whole
// block as the Post Agc Compressor and Singleband Compressor 2 (process()).
//
// Per block a caller runs, on the block thread: prepare_block(); then
// detect_level(c) for every channel; link_channels(); prepare_gain(coupled);
// then compute_gain(c) for every channel; finally release_block(). The calls
// per channel may run concurrently on different threads for different channels:
// everything they share (static curves, shape tables, per-block coefficients,
// the Vudadud Ovevorad fades) is derived beforehand on the block thread, and
// each channel keeps its own state, histogram and histogram seed.
//
// Levels are linear amplitudes in 16-bit sample units (32768 = full scale),
// gains linear factors, times in ms.
//
// As a stand-alone stage (process_block()) it can run the channels' detection
// and gain passes side by side on a worker pool, one share per channel: see
// share_channels().
//
// Real-time contract: everything is allocated by the constructor (64-byte
// aligned); no call allocates, locks or does I/O. The three per-sample level
// buffers come from the context's scratch pool between prepare_block() and
// release_block().
#pragma once

#include <cmath>
#include <cstdint>

#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "core/setting_bounds.h"
#include "core/worker_pool.h"
#include "records/band_settings.h"

namespace orvalis {

// A band's density as the gains use it, within the 0.5 to 10 (-6 to +20 dB)
// its controls offer. The density lifts the band's gain and lowers its
// make-up gain, so one far beyond an end moved the band's level far from the
// end's (1e9, held at 1000 before, sounded some 54 dB above 10), and from
// about 1000 up the make-up gain underflows to 0. NaN gives the lowest.
inline constexpr float kLowestDensity = 0.5f;
inline constexpr float kHighestDensity = 10.0f;

inline float usable_density(float density) { return held_within(density, kLowestDensity, kHighestDensity); }

// A band's drive as the gains use it, within the 0 to 10 its control offers
// (NaN gives unity): a negative drive turned the band over into the limiter
// at full scale, and one far above 10 drove it there.
inline constexpr float kLargestBandDrive = 10.0f;

inline float usable_drive(float drive) {
  if (drive != drive) return 1.0f;
  return held_within(drive, 0.0f, kLargestBandDrive);
}

// A band's output level as the gains use it, within the 0 to 10 (+20 dB) its
// controls offer; beyond it the band ran to full scale. NaN gives 0.
inline constexpr float kLargestBandOutputLevel = 10.0f;

inline float usable_output_level(float level) { return held_within(level, 0.0f, kLargestBandOutputLevel); }

// The threshold level, in 16-bit sample units, within the -36 to +12 dB (520
// to 131072) the level sliders offer (NaN as the lowest). Far above the top
// the band never compressed and ran up to 24 dB above the end's level.
inline constexpr float kLowestThresholdLevel = 520.0f;
inline constexpr float kHighestThresholdLevel = 131072.0f;

// The group multipliers of the attack, release and hold times, within the 0.1
// to 10 their sliders offer (NaN as 0.1): two negative factors, a time and its
// multiplier, made a time of 1e18 ms, a gain that never moved again.
inline float usable_time_multiplier(float factor) { return held_within(factor, 0.1f, 10.0f); }

// The limit level (from 0.1, or 8192 in a band of Vuviviror Evazivodiv 3, to
// 2097152), the loud-burst level difference (1.25 to 4 in the single-band
// and Post AGC compressors, 1.1 to 8 in the multiband bands), the loud-burst
// minimum drop (1 to 16), the fast release's speed-up (1 to 500), the
// look-ahead (0 to 4 ms), the limiter's attack distortion (0.01 to 0.2), the
// attack time (0 to 1000 ms) and the ratio (1 to 1000) are read as the
// settings hold keeps them within their sliders in every band record: far
// beyond, the limiter's gain changed sign or overflowed, the fast gain lifted
// the band by some 180 dB, the release turned instant, the limiter reached
// further ahead than any slider position and let more peaks through.

class ScratchPool;

class BandProcessor final : public ChainStage {
 public:
  static constexpr int kChannels = 8;
  static constexpr int kRow = kPlanarStride;          // floats per channel row
  static constexpr int kDetectorRow = 4160;           // room for an in-place spectrum of 4096 points
  static constexpr int kTailRow = 2064;               // the longest overlap the detector carries
  static constexpr int kGroupRow = 516;               // one value per 8 samples
  static constexpr int kCurveEntries = 144;           // 130 used
  static constexpr int kShapeEntries = 704;           // 64 lead entries, then 640 values
  static constexpr int kSidechainBins = 2161;
  static constexpr int kPeqBins = 4144;
  static constexpr int kHistogramBins = 128;
  static constexpr int kLevelHistogramBins = 512;

  // `work_area` and `fft_work_buffer` are the chain's shared buffers (the
  // detector's side-chain transforms use the FFT work buffer); `settings` is the
  // band's record and must outlive the processor.
  BandProcessor(float* work_area, void* fft_work_buffer, const BandSettings* settings);

  // Gains to unity, histograms cleared, static curves and side-chain weights
  // rebuilt at the next block. Keeps the shape tables and the histogram seeds.
  void reset() override;
  void init_channels();

  // --- The per-block steps (see the header comment for their order) ---

  // Geometry, detection mode, side-chain weights, static curves and make-up gain
  // for this block; claims the three level buffers. False (the block must then
  // be left alone) when the pool had no buffer to lend.
  bool prepare_block(const BlockContext& context, float* signal_rows, int channels);
  void detect_level(int channel);
  // detect_level() of four (band, channel) tracks, distinct, in one call (same
  // results). One thread.
  static void detect_level_lanes(BandProcessor* const* lanes, const int* channels);
  void link_channels();
  // Per-block coefficients, the variant of the gain computer and the shared
  // tables; block thread only, after detection and before any compute_gain().
  void prepare_gain(bool coupled);
  // The gain of one channel: applied to its row of the signal, or left in its
  // row of band_gain (coupled bands and Vudadud Ovevorad bands).
  void compute_gain(int channel);
  // compute_gain() of two channels in one call (same results), the two gain
  // tracks interleaved; one thread.
  void compute_gain_pair(int first, int second);
  // compute_gain() of `count` (four or eight) distinct (band, channel) tracks
  // in one call, four side by side in packed registers and two such groups
  // interleaved (same results), when their bands share the variant, the block
  // geometry and whether the look-ahead is zero samples long; false (and
  // nothing done) otherwise. One thread.
  static constexpr int kLanes = 4;
  static bool compute_gain_lanes(BandProcessor* const* lanes, const int* channels, int count);
  void release_block(ScratchPool& pool);

  // --- The stand-alone compressor stage ---
  struct BlockInputs {
    float threshold_multiplier = 1.0f;  // the Post Agc Compressor's AGC target
  };
  void configure(const BlockInputs& inputs) { threshold_multiplier = inputs.threshold_multiplier; }
  // The planar block in place; the channel-order byte chooses the order of the
  // detection pass and is left as it was found.
  void process(const BlockContext& context, StageIo& io) override;
  void process_block(const BlockContext& context, float* block, int channels, std::uint8_t& order_flag);

  // Lets process_block() hand the channels to `workers` while `multicore` is
  // set: channel c detects and computes its gain as share c of `job_code`
  // (the owner routes that code to run_channel_job()), with
  // channel_fft_work[c] (kChannels buffers, none shared with another
  // thread's work meanwhile) as its detector's FFT work buffer. The channels
  // share nothing, so the block comes out as on one thread.
  void share_channels(WorkerPool* workers, std::int32_t job_code, void* const* channel_fft_work);
  void set_worker_pool(WorkerPool* workers) { workers_ = workers; }
  // Share `share` of the pass process_block() runs (a worker's entry).
  void run_channel_job(int share);
  bool multicore = false;

  // Arguments the variants of the gain computer take, derived once per block.
  struct GainArguments {
    bool coupled = false;
    float output_gain = 1.0f;
    float hold_step = 1.0f;
    float inverse_gate = 0.0f;
    float knee_low = 0.0f;
    float knee_high = 0.0f;
    float threshold_level = 0.0f;
    float release_step = 0.0f;
    float fast_release_step = 0.0f;
    float attack_coeff = 0.0f;
    float fast_attack_coeff = 0.0f;
  };
  using Variant = void (*)(BandProcessor&, int channel, const GainArguments&);
  // The same gain computer for two channels side by side.
  using PairVariant = void (*)(BandProcessor&, int first, int second, const GainArguments&);
  // The same gain computer for four tracks (processor and channel each).
  using LaneVariant = void (*)(BandProcessor* const* lanes, const int* channels, int groups);

  // The variant that the five conditions of the current settings select.
  static Variant select_variant(const BandSettings& s, bool coupled);
  static PairVariant select_pair_variant(const BandSettings& s, bool coupled);
  static LaneVariant select_lane_variant(const BandSettings& s, bool coupled);
  Variant variant() const { return variant_; }

  // The look-ahead band limiter over one channel's gain track (see the .cpp).
  void apply_band_lookahead_limit(int channel, float output_gain, int lookahead);

  // --- State (public like the other stages' fields: the multiband driver,
  // the metering and the tests read it) ---
  const BandSettings* settings;
  std::int32_t band_index = -1;
  float sample_rate = 0.0f;
  std::int32_t block_length = 0;
  std::int32_t overlap = 0;
  std::int32_t channel_count = 0;
  float* signal = nullptr;
  float* raw_peak = nullptr;
  float* smoothed_raw_peak_limiter = nullptr;
  float* smooth_peak = nullptr;
  const float* crossfade_weight = nullptr;
  const float* tail_weight = nullptr;
  std::uint8_t windowed_rms = 0;
  std::uint8_t peak_detection = 0;
  float detection_factor = 1.0f;
  float threshold_multiplier = 1.0f;
  float makeup_gain = 1.0f;
  float static_curve_plain[kCurveEntries] = {};
  float static_curve_knee[kCurveEntries] = {};
  float curve_slope = -1.0f;
  float curve_inv_knee = -1.0f;
  float curve_threshold = -1.0f;

  // Side-chain weighting.
  float sidechain_rate = -1.0f;
  std::uint8_t sidechain_head = 0;
  std::uint8_t sidechain_bass = 0;
  std::uint8_t sidechain_peq = 0;
  std::int32_t sidechain_change_count = 0;
  std::int32_t sidechain_size = -1;
  AlignedArray<float> sidechain_weights;  // bins 0..N/2
  AlignedArray<float> peq_bins;

  // FFT work buffer of the side-chain transform of each channel: the one given
  // at construction, unless the owner runs channels on several threads and
  // hands each its own.
  void* detector_fft_work[kChannels] = {};

  // Written by prepare_gain(), read by the variants.
  float spring_step = 0.0f;
  float fast_spring_step = 0.0f;
  float limiter_recovery = 1.0f;
  float block_dynamic_release_speed = 1.0f;
  float block_dynamic_release_to_0db = 0.0f;
  GainArguments arguments;

  // Per-channel state of the gain computer and the fast attack.
  float gain_state[kChannels];
  float fast_gain_state[kChannels];
  float fast_gain_previous[kChannels];
  float hold_ramp[kChannels];
  float fast_hold_ramp[kChannels];
  float release_run[kChannels];
  float fast_release_run[kChannels];
  float burst_level[kChannels];
  float limiter_gain[kChannels];
  float meter_gain[kChannels];
  float meter_out_gain[kChannels];
  float limiter_min_meter[kChannels];
  float coupled_gain_meter[kChannels];
  std::uint64_t gain_histogram[kChannels][kHistogramBins];
  std::uint64_t gain_histogram_total[kChannels];
  std::uint32_t histogram_seed[kChannels] = {};

  // Shape tables shared by the channels (kShapeEntries each, in one zero-filled
  // block: a band that never runs never touches them), with the (exponent,
  // coefficient) each was last built for.
  AlignedArray<float> shape_storage;
  float* attack_shape;
  float* release_shape;
  float* fast_attack_shape;
  float* fast_release_shape;
  float attack_shape_key[2] = {-1.0f, -1.0f};
  float release_shape_key[2] = {-1.0f, -1.0f};
  float fast_attack_shape_key[2] = {-1.0f, -1.0f};
  float fast_release_shape_key[2] = {-1.0f, -1.0f};

  // Rows of kRow floats per channel.
  AlignedArray<float> gain_track;
  AlignedArray<float> band_gain;
  // Detector rows.
  AlignedArray<float> detector_input;  // kDetectorRow per channel
  AlignedArray<float> overlap_tail;    // kTailRow per channel
  AlignedArray<float> group_sum;       // kGroupRow per channel
  AlignedArray<float> group_abs_sum;
  AlignedArray<float> group_peak;

  // Vudadud Ovevorad gain path.
  float nd_peak_carry[kChannels];
  float nd_hold_level[kChannels];
  float nd_hold_step[kChannels];
  float nd_punch_level[kChannels];
  float nd_punch_step[kChannels];
  float dynamics_factor[kChannels];
  float nd_follow[kChannels];
  float nd_slow_floor[kChannels];
  float nd_slow_ceiling[kChannels];
  float nd_boost_previous[kChannels];
  float nd_boost_filtered[kChannels];
  float nd_boost_decay[kChannels];
  AlignedArray<float> nd_block_peak;           // kGroupRow per channel
  AlignedArray<float> nd_previous_block_peak;
  AlignedArray<float> nd_punch;
  AlignedArray<float> nd_punch_hold;
  AlignedArray<float> nd_boost;
  AlignedArray<std::int32_t> nd_level_histogram;  // kLevelHistogramBins per channel
  float nd_fade_current[kGroupRow] = {};
  float nd_fade_delayed[kGroupRow] = {};
  std::int32_t nd_fade_key[3] = {-1, -1, -1};  // N, punch window, overlap
  std::int32_t nd_punch_window = 8;

  float* row(AlignedArray<float>& rows, int channel, int stride = kRow) {
    return rows.get() + static_cast<std::size_t>(channel) * stride;
  }

 private:
  void reset_state(BufferState buffers);
  void update_sidechain_curve(const CurveBlock& curve);
  const float* detection_input(int channel);
  int rms_half_window() const;
  float rms_head(int channel, int h);
  float rms_body(int channel, int h, float sum);
  void rms_roots(int channel, int h);
  void rms_tail(int channel, int h, float sum);
  void peak_level(int channel, const float* d);
  void sample_user_curve(const CurveBlock& curve, int bins);
  void update_static_curves();
  void update_makeup_gain();
  void update_shape_tables();
  void update_nd_fades();
  void fast_peak_gain(int channel);
  void fast_peak_gain_pair(int first, int second);
  template <int K>
  static void fast_peak_gain_of(BandProcessor* self, const int* channels);

  Variant variant_ = nullptr;
  PairVariant pair_variant_ = nullptr;
  LaneVariant lane_variant_ = nullptr;

  // Channel shares of process_block(): written before each fan-out.
  WorkerPool* workers_ = nullptr;
  std::int32_t job_code_ = 0;
  std::int32_t shared_channels_ = 0;
  bool gain_pass_ = false;
};

}  // namespace orvalis
