// One channel core of the spectral clipper: the building blocks that clip a
// block in time and in frequency while keeping the products of the clipping
// where louder parts of the programme mask them.
//
// The core holds its own arrays (sized for blocks of up to 4096 samples) and
// works with the FFT work buffer of the buffer record its owner attached, so
// one core is used by one thread at a time; two cores may run at once. A core
// given frame shares (set_frame_shares()) hands the frame limits and band jobs
// to workers, each share with buffers of its own, and collects them before
// anything reads their results.
//
// Real-time contract: everything is allocated in the constructor; no operation
// allocates, locks or waits afterwards, except that a core with frame shares
// waits for its workers' shares (without time-out).
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/block_stage.h"

namespace orvalis {

struct FftPlan;
class WorkerPool;

// What the analysis of a block tells the iterations.
struct ClipAnalysis {
  std::int32_t param_1024 = 512;    // overlap of the 1024-point frames
  std::int32_t param_256 = 128;     // overlap of the 256-point frames
  std::int32_t iteration_count = 0;
  std::int32_t split_iterations = 0;
  float energy_reference = 0.1f;    // 0.1 + energy of the clean input
};

class ClipChannel : public BlockStage {
 public:
  static constexpr int kMaxBlock = 4096;
  static constexpr int kBlockFloats = 4128;        // one planar block
  static constexpr int kWideFloats = 4 * kMaxBlock + 8;  // a block at four times the rate
  static constexpr int kFramePairs = 1040;         // limit pairs of one short frame
  static constexpr int kMaxFrames = 32;            // 256-point frames of a 4096 block (hop 128)
  static constexpr int kShortFrameOrder = 8;       // the 256-point frames
  static constexpr int kMediumFrameOrder = 10;     // the 1024-point frames of the longest blocks
  static constexpr int kMaxSegments = 201;         // 25-sample steps held by the residue gain

  ClipChannel();
  void reset() override;
  // reset() for buffers in the given state (`fresh`: untouched since construction).
  void reset_state(BufferState buffers);

  // Settings the owner writes before every block.
  float positive_limit = 1.0f;  // clip level factor of positive half-waves
  float negative_limit = 1.0f;  // and of negative half-waves
  float smooth_width = 4.0f;    // spread of the smoothed masking step, bins
  float peak_steepness = 0.3f;
  float highs_distortion = 0.0f;
  float highs_priority = 0.05f;
  float strict_frequency_1 = 80.0f;   // Hz
  float strict_frequency_2 = 220.0f;  // Hz
  float airy_short = 2.0f;
  float airy_long = 0.0f;
  float airy_sensitivity = 0.5f;
  std::uint8_t only_loud_highs = 0;
  std::uint8_t strict_mode = 1;  // forces the hard/asymmetric time clip with its reflection
  std::uint8_t neutral = 0;
  std::uint8_t curve_changed = 1;
  std::int32_t strictness = 6;
  std::int32_t highs_strictness = 3;
  std::uint8_t clip_mode = 0;          // 1: the DC bin is clipped too
  std::uint8_t take_shortcuts = 1;
  std::uint8_t protect_tones = 1;
  std::uint8_t bass_protection = 1;
  std::uint8_t controlled_distortion = 0;
  float reflection = 0.1f;
  float dirty_mids = 0.0f, dirty_bass = 0.0f, dirty_highs = 0.0f;
  float imd_sensitivity = 15.0f, imd_threshold = 3.5f;
  float bass_shape_strength = 0.0f;
  float bass_shape_frequency = 160.0f;  // Hz
  float time_spread_short = 0.2f, time_spread_medium = 0.2f;
  const float* threshold_curve = nullptr;  // the owner's per-bin allowance, N/2 + 1 values
  ClipAnalysis stored_results;
  std::int32_t gap_mode = 0;         // gap passes before the iterations: 0, 1 or 2
  float output_energy_ratio = 1.0f;  // output energy over the clean input's, last block  // set by the owner when its threshold curve was rebuilt
  const float* smooth_window = nullptr;   // per-sample full-scale limit, N values
  const float* inverse_window = nullptr;  // per-sample weight of the residue level search, N values
  const float* window_ratio = nullptr;    // crossfade shape over the block window, N values

  // Bass protection settings, written by the owner every block.
  float audio_share = 1.0f;          // scale of the band clamps (1 minus the multiplex's pilot/RDS share)
  std::int32_t overlap_length = 0;   // samples shared with the previous block
  std::int32_t overlap_delay = 0;    // the same, as the excess ring's step back
  float deep_bass_level = 0.71f;     // lowest dynamic bass level, fraction of full scale
  float strict_bass_level = 0.91f;   // highest
  float mids_sensitivity = 1.5f;     // how strongly mids lower the bass level
  float highs_sensitivity = 1.0f;    // and highs
  float segment_sensitivity = 0.75f;
  std::uint8_t reduce_asymmetric_bass = 1;
  float delay_time = 0.033f;         // s: how long a rising bass may stay above its envelope
  float delay_level = 1.0f;          // fraction of full scale it may reach meanwhile
  float delay_speed = 20.0f;         // Hz: decay of the held excess
  float delay_sensitivity = 0.5f;
  std::int32_t bass_strictness = 4;  // bass iterations
  std::uint8_t oversampling_shortcuts = 1;
  std::uint8_t composite = 0;        // the composite clipper goes on from the mid band
  // Bass meters of the last block: the dynamic level and that level plus the
  // largest raise a rising bass was given.
  float bass_level = 1.0f;
  float bass_level_raised = 0.0f;

  // Spectral clip of a packed spectrum of `size` points: every bin to at most
  // factor * limits (pairs, both floats of a pair hold the limit of one bin).
  // With `aux_limits`, bins below the marked peaks' masking envelope between
  // about 150 Hz and 4.5 kHz are pulled further down. `keep_dc` leaves the DC
  // value as it was. Returns false when every bin kept its value: the
  // spectrum (times the scale below) is the one given, and its inverse gives
  // back the samples it was made of, so a caller may keep those instead.
  bool clip_spectrum(float* spectrum, const float* limits, const float* aux, int size, float factor,
                     bool keep_dc);
  // The same from `spectrum` into `out` (`spectrum` itself or apart from it),
  // every bin then scaled by `scale` (fft_inverse_scale for an unscaled
  // inverse: the bits of the unscaled clip times the scale).
  bool clip_spectrum(const float* spectrum, float* out, const float* limits, const float* aux, int size,
                     float factor, bool keep_dc, float scale = 1.0f);
  // Time-domain clip of the N samples of x against scale * window: a
  // reflecting clip (values above the limit mirrored below it, not below
  // floor * window) when neither strict mode nor `force` is set and both limit
  // factors are 1, else the asymmetric hard clip whose later passes fold back
  // the excess left by the earlier ones. `mean_mode` scales the whole block
  // instead so that its sum stays within scale * limit * sum(window).
  void clip_asymmetric(float* x, const float* window, float scale, float floor, int pass, bool force,
                       float progress, bool mean_mode);
  // The same on a block at four times the rate (one window value for four
  // samples); part 1 = first half, 2 = second half, anything else = all.
  void clip_asymmetric_x4(float* x, const float* window, float scale, float floor, int pass, bool force,
                          float progress, int part);
  // Trapezoid mask on a packed spectrum of the block (edges in Hz, negative =
  // Nyquist). Returns 1 when the mask passes the DC bin alone.
  std::uint8_t apply_band_mask(float* spectrum, float a, float b, float c, float d) const;
  // The same from `spectrum` into `out` (N + 2 floats; may be `spectrum`),
  // every weight times `scale` (fft_inverse_scale for an unscaled inverse).
  std::uint8_t apply_band_mask(const float* spectrum, float* out, float a, float b, float c, float d,
                               float scale = 1.0f) const;

  // Time signal of the trapezoid band a-b-c-d of `spectrum` into out (N + 2
  // floats). `work`: an FFT work buffer of N + 2 floats, null for the core's
  // own; the band's spectrum is made there (so `spectrum` must lie elsewhere).
  void band_pass_spectrum(const float* spectrum, float* out, float a, float b, float c, float d,
                          void* work = nullptr);
  // Time signal of the 400-600 / 3000-4000 Hz band whose top falls to `top`
  // at 4 kHz and stays there above.
  void mid_band_spectrum(const float* spectrum, float* out, float top);
  // y := x with its low end lifted by 1/c (faded out up to the second strict
  // frequency), clamped to the window; envelope := |x| limited where y would
  // clip, with a level fitted so that its clipped energy matches `target`.
  // `work` as for band_pass_spectrum(). `x_spectrum`: x's transform as
  // fft_forward() leaves it in an aligned buffer other than `work` (the bytes
  // made here), for fits of one x at several levels; null: made here.
  void fit_band_level(const float* x, float* y, float c, float target, float* envelope, void* work = nullptr,
                      const float* x_spectrum = nullptr);

  // Per-frame limits of the 256/128 short-window clip from the reference y.
  void compute_frame_limits(float* scratch, const float* y);
  // Two passes of 256-point spectral clipping of x against the frame limits,
  // with a whole-block magnitude limit of m times the reference y between them.
  void short_window_clip(float* scratch, float m, float f, float* x, const float* y, bool new_limits);
  // Framed spectral clip: frames of 2^frame_order samples overlapping by
  // `overlap`, each clipped to its own limits with `gain`, from source into
  // target (not the same buffer), in order on the calling thread; `scratch` is
  // not used.
  void run_sub_analysis(float* scratch, int frame_order, int overlap, const float* source, float* target,
                        float gain, const float* window, const float* frame_limits);

  // The frame limits of the analysis and the band jobs of the bass protection
  // do not depend on the steps they run beside: with more than one share, the
  // core hands shares 1..shares-1 to the workers of `pool` slots first_slot..
  // as job `job_code`, whose runner must call run_frame_share(slot - first_slot
  // + 1) on this core. Each share has its own buffers and every frame or band
  // goes through the same operations whichever thread runs it, so the output
  // does not depend on the share count. One share (or no pool): everything on
  // the calling thread. The owner sets this before the block and back to one
  // share before anything else calls the core.
  void set_frame_shares(WorkerPool* pool, int first_slot, int shares, std::int32_t job_code);
  // The frame limits' slice or the band job started on share `share` (see
  // start_side_job()).
  void run_frame_share(int share);
  static constexpr int kMaxFrameShares = 8;
  // A spare core (of the same settings and block size) that runs the low
  // band's iterations of each gap pass, on share 1, while this core runs the
  // full band's: the two runs share nothing but this core's limits, which
  // neither changes. Null: both runs here, one after the other. The owner
  // sets it before the block.
  ClipChannel* gap_helper = nullptr;

  // Limits the residue (N samples) against the reference residue, segment by
  // segment, to a level fitted per 50-sample segment.
  void compute_energy_ratio_gain(const float* reference, float* residue);
  // Rebuilds the channel output from the bands and residues, and the second
  // limit array with its peak marks from the result's spectrum.
  void apply_energy_ratio_gain(float* spectrum, float* out);

  // Raises weak limits between strong neighbours (pairs from bin a0 to b),
  // bounded per band; `type` 2 or 8 picks the neighbourhood.
  // `levels`: kMaxGapBands floats of scratch, null for the core's own.
  void fill_limit_gaps(int a0, int b, float rise, int type, float* pairs, float* levels = nullptr);

  int bin_of(float hz) const;

  // Copies the block, measures it and builds every limit the iterations use;
  // `work` (N + 2 floats) receives the block's spectrum. With
  // `frame_limits_later` and room for them (four frame shares or more), the
  // limits of the short frames are left to the shares from 2 on, which build
  // them while this thread goes on; collect_frame_limits() waits for them.
  ClipAnalysis analyse(float* work, const float* input, const float* clean_input, bool frame_limits_later = false);
  // Returns once the frame limits analyse() left to the shares are built.
  void collect_frame_limits();
  // One block of the channel: analysis, the bass protection (when
  // `bass_protection`), the neutral band split (when `neutral`), the gap
  // passes and the iterations; output gets N samples. In composite mode it
  // stops before the gap passes and leaves output alone.
  void process_block(float* frame_scratch, const float* input, const float* clean_input, float* output,
                     bool oversampled_clipping);
  // Limits of the short frames (order 8 or 10) from the clean copy; the
  // frames are dealt out to the shares in slices (`work` is not used).
  void build_frame_limits(float* work, int frame_order, int a, int overlap, const float* window, float* frame_limits,
                          const float* weights, const float* gains, float x, bool harmonic);
  // The clip iterations on working buffer 0, to the limits `analysis` built
  // (this core's, or those of the core whose gap pass this one helps with);
  // returns the working buffer (0 or 1) that holds the result. The late
  // iterations (from the twelfth on) spread `analysis`'s bin limits in place:
  // only a core's own final run goes that far.
  int run_sub_analyses(ClipChannel& analysis, float* scratch, bool oversample, int d256, int d1024,
                       int n_iterations, int oversampled_iterations, int sub_iterations, float x);
  // The gap passes' low band: `spectrum` (a block's, N + 2 floats; overwritten)
  // faded out over the ten bins from 3.8 kHz and cleared above them, as
  // samples into `samples`.
  void low_band_of(float* spectrum, float* samples) const;
  // The gap passes' blend of two spectra of the block (N + 2 floats each), as
  // samples into `samples`: `full` (overwritten) below 3.5 kHz replaced by
  // `low`, but for a share c0 of `full` at DC that fades out by 200 Hz;
  // crossfaded from `low` to `full` between 3.5 and 3.8 kHz; `full` above.
  void blend_low_band(float* full, const float* low, float c0, float* samples) const;
  // The share c0 for blend_low_band(), from the bass below 200 Hz of
  // `spectrum` (a block's, N + 2 floats) against its mids from 350 Hz to
  // 3.8 kHz, over the block's bins alone: 1 where the bass is at least as
  // strong as the mids, 0 where it is at most 0.79 of them or there are no
  // mids.
  float gap_bass_share(const float* spectrum) const;
  int bin_3800() const;
  // The band above 3-4 kHz of the signal held to the residue gain's segment
  // levels `levels`.
  void limit_high_band(float* scratch, float* signal, const float* levels);
  void clamp_to_segment_levels(float* signal, const float* levels) const;

  // Bass protection of working buffer 0 (as analyse() left it): the block split into bass, low-mid,
  // mid and high bands, each clipped on its own (the bass against a per-sample
  // envelope), and rebuilt from the bands and the rescaled clip residues into
  // `out` (not written in composite mode). `spectrum`: N + 2 floats of scratch,
  // left holding the spectrum of the rebuilt block.
  void process_spectrum(float* spectrum, float* out, bool oversampled_clipping);
  // The bass and low-mid bands of `spectrum` (the block's transform) and the
  // per-sample bass envelope: lower where mids and highs are loud or the bass
  // is one-sided, raised for a while where the bass rises. `mid_shift_hz`
  // widens the low-mid/mid crossover for short blocks.
  void shape_spectrum(const float* spectrum, int mid_shift_hz);

  // Arrays shared with the owner.
  AlignedArray<float> short_window;       // 256 values
  AlignedArray<float> frame_limits_256;   // kMaxFrames frames of kFramePairs pairs
  AlignedArray<float> frame_limits_1024;  // the same for the 1024-point frames
  AlignedArray<float> window_256, window_1024;
  AlignedArray<float> input_copy, clean_copy;
  AlignedArray<float> work_0;             // working buffer 0
  AlignedArray<float> bin_limits;         // N/2 + 1 pairs
  AlignedArray<float> band_weights_256, band_weights_1024, threshold_gains_256, threshold_gains_1024;
  AlignedArray<float> peak_ratio, harmonic_mask;
  AlignedArray<float> high_band;
  AlignedArray<float> saved_signal, pass_spectrum;
  AlignedArray<float> work_1;             // working buffer 1
  AlignedArray<float> aux_limits;         // N/2 + 1
  AlignedArray<std::uint8_t> peak_marks;  // N/2 + 1
  AlignedArray<float> band_weights;       // N/2 + 1
  AlignedArray<float> threshold_gains;    // N/2 + 1
  // Bands and residues (blocks; high_band, upper_residue and residue_bass
  // hold a block at four times the rate).
  AlignedArray<float> bass_band, low_mid_band, mid_band;
  AlignedArray<float> full_residue, residue_bass_wide, residue_bass, upper_residue;
  AlignedArray<float> bass_envelope;  // per-sample bass limit, fraction of full scale
  // Bass envelope state, kept between blocks.
  static constexpr int kExcessRing = 19200;  // held excess, one value per sample
  static constexpr int kMaxBassSegments = 8;
  static constexpr int kBassHistory = 32;
  AlignedArray<float> low_band_copy, envelope_static, envelope_dynamic;
  AlignedArray<float> segment_levels, segment_energy;
  AlignedArray<float> group_excess;  // one value per 8 samples
  AlignedArray<float> excess_ring;
  AlignedArray<float> bass_rms_history;
  float asym_peaks[2] = {1.0f, 1.0f};  // smaller and larger peak of the deep bass, last block
  float excess_holds[4] = {};
  std::int32_t excess_ring_pos = 0;
  std::int32_t history_pos = 0;
  std::uint8_t single_bin_bass = 0;  // the bass band is the DC bin alone
  // Residue gain state, one entry per segment.
  AlignedArray<float> reference_level, residue_level, ratio_curve, gain_curve, clip_level;

 private:
  // Moves the band above a-b Hz (rising from a to b) of `from` into `to`.
  void move_band(float* from, float* to, float a, float b);
  // Raises x (N samples, room for 4N) to four times the rate, clamps it at s
  // (quarter-amplitude units) times the limit factors and the window, and
  // leaves its spectrum at four times the size in `spectrum` (4N + 2 floats,
  // apart from x; x is left holding the clamped samples).
  void clamp_four_times(float* x, float s, float* spectrum);
  // x held to [-s Q w, s P w] sample by sample.
  void clamp_to_limits(float* x, float s) const;

  AlignedArray<float> spread_magnitudes_;
  AlignedArray<float> spread_kernel_;
  AlignedArray<std::int32_t> marked_peaks_;  // the marked bins of one clip_spectrum() call
  AlignedArray<std::uint8_t> peak_marks_kept_;  // the downward walk's marks of apply_energy_ratio_gain()
  int spread_width_ = -1;
  AlignedArray<float> reflect_state_;
  AlignedArray<std::int32_t> ratio_histogram_;
  static constexpr int kMaxGapBands = 128;
  AlignedArray<float> masked_;
  AlignedArray<float> low_result_;
  // The frame store: a slot (a frame plus whole cache lines) for each share's
  // frame, the framed clip's in slot 0; the framed clip's spectrum; each
  // share's FFT work buffer.
  static constexpr int kFrameSlack = 16;
  static constexpr int kFrameStoreFloats = kMaxFrameShares * ((1 << kMediumFrameOrder) + kFrameSlack);
  AlignedArray<float> frame_store_, frame_spectrum_;
  AlignedArray<float> frame_share_work_[kMaxFrameShares];  // a block's spectrum each
  // Band work that does not depend on the steps between its start and its use:
  // started on a share's worker before those steps and collected after them.
  // band_pass: `out` := the band a-b-c-d of the spectrum `source`.
  // fit_level: fit_band_level(source, out, c, d, envelope) with x's spectrum `other`.
  // frame_limits: a share of build_frame_limits().
  // mask_band: `out` := the band a-b-c-d of the signal `out` (of the spectrum
  // `out` when `spectrum_in`).
  // regroup: the band below the strict crossover of `out` + `envelope` into
  // `envelope`, the rest into `out`.
  // low_band: split_low_band(source, a).
  // gap_low_run: the gap pass's low-band run on gap_helper (gap_low_run_).
  // residue_gain: compute_energy_ratio_gain() of the upper and the full residue.
  enum class SideJobKind : std::uint8_t {
    none, band_pass, fit_level, frame_limits, mask_band, regroup, low_band, gap_low_run, residue_gain
  };
  struct SideJob {
    SideJobKind kind = SideJobKind::none;
    const float* source = nullptr;
    float* out = nullptr;
    float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
    float* envelope = nullptr;
    const float* other = nullptr;
    bool spectrum_in = false;
    bool posted = false;
  };
  // The regroup of bass and low-mids at the strict crossover (`work`: an FFT work buffer).
  void regroup_at_strict_crossover(float* low_mid, float* bass, void* work);
  // The bass protection's low bands from the block's spectrum: everything up
  // to the low-mid/mid crossover (moved by `mid_shift_hz`) split at the strict
  // crossover into low_band_copy and the rest in low_mid_band, the low band's
  // energy in low_band_sum_ (plus 1 in low_band_energy_) and its spectrum in
  // fit_spectrum_ (`work`: an FFT work buffer).
  void split_low_band(const float* spectrum, float mid_shift_hz, void* work);
  float low_band_sum_ = 0.0f;
  float low_band_energy_ = 1.0f;
  SideJob side_jobs_[kMaxFrameShares];
  // The low-band run of a gap pass (see gap_helper): its frame overlaps, its
  // analysed iterations and mix, and the helper's buffer that holds its result.
  struct GapLowRun {
    int d256 = 0, d1024 = 0, sub_iterations = 0;
    float mix = 0.0f;
    int result = 0;
  };
  GapLowRun gap_low_run_;
  // Starts the job of side_jobs_[share] (share >= 1) on that share's worker, or
  // runs it here when the share has none; finish_side_job() waits for it.
  void start_side_job(int share);
  void finish_side_job(int share);
  void run_side_job(int share);
  // The level fit's clamped copy of the band on a share, and the band's spectrum.
  AlignedArray<float> fit_spare_, fit_spectrum_;
  // What the shares of build_frame_limits() do: one task per frame size (0:
  // the 256-point frames, 1: the 1024-point ones), a task of no frames does
  // nothing. Shares first_share..shares-1 take a slice of the frames each.
  struct FrameLimitsTask {
    int frame_order = 8, a = 256, overlap = 128, frames = 0, first_share = 0, shares = 1;
    const float* window = nullptr;
    float* frame_limits = nullptr;
    const float* weights = nullptr;
    const float* gains = nullptr;
    float x = 0.0f;
    bool harmonic = false;
  };
  FrameLimitsTask limits_tasks_[2];
  // Sets up task `index` (no frames when the block is too short).
  void set_frame_limits_task(int index, int frame_order, int a, int overlap, const float* window,
                             float* frame_limits, const float* weights, const float* gains, float x, bool harmonic);
  // Both tasks, shares from 0 on, in one fan-out; returns when they are done.
  void run_frame_limits();
  void run_frame_limits_share(int share);
  void build_frame_limits_slice(const FrameLimitsTask& task, int share);
  // The later shares that build frame limits while the block thread goes on.
  bool frame_limits_pending_ = false;
  // Each share's magnitudes, harmonic mask and gap levels for the frame limits.
  static constexpr int kShareScratchFloats = 2 * ((1 << kMediumFrameOrder) / 2 + 16) + kMaxGapBands;
  AlignedArray<float> frame_share_scratch_[kMaxFrameShares];
  WorkerPool* frame_pool_ = nullptr;
  int frame_first_slot_ = 0;
  int frame_shares_ = 1;
  std::int32_t frame_job_code_ = 0;
  // The buffer whose spectrum of work_0 analyse() left a copy of in
  // pass_spectrum (bass protection on), until process_spectrum() takes it.
  const float* spectrum_kept_for_ = nullptr;
  int window_256_key_ = -1, window_1024_key_ = -1;
  int weights_size_ = -1;
  float weights_bass_ = -1.0f, weights_mids_ = -1.0f, weights_highs_ = -1.0f, weights_rate_ = -1.0f;
  int gains_on_ = -1, gains_size_ = -1;
  float gains_sensitivity_ = -1.0f;
  AlignedArray<float> gap_levels_;
};

}  // namespace orvalis
