// The composite clipper: clips the left and right channel cores' blocks so that
// the FM multiplex made from them stays within its peak limits. Per block it runs
// band-split passes and clip iterations on the two channels' working buffers;
// every iteration has a composite step that raises the pair to four times the
// audio rate, builds the multiplex with the encoder's carrier rows, limits its
// peaks (at four, eight or sixteen times the rate; at sixteen with the spectral
// window meter's mask check and a slew limiter), demodulates and returns to the
// block rate, and a per-channel spectral clip.
//
// Shares: half 1 is the first half of the block (poster, poster's spectra and
// FFT work buffer), half 2 the second half (worker, worker's spectra and
// `worker_fft_work`), half 3 the whole block on the poster. Halves 1 and 2 may
// run at the same time: they write disjoint ranges of every array.
//
// Threads: with `multicore` the stage hands one job at a time (job code 41) to
// worker 1 of the pool: the second half of a composite step, or the right
// channel's share of a per-channel step, and waits for it before it goes on.
// Every table a worker's share reads (the slew table, the meter's window and
// mask, the encoder's half-block weighting, the split limit tables) is made
// current on the poster before the job is posted.
//
// The two runs of iterations of a band-split pass start from inputs of their
// own (the low band and the whole block) and meet only in the blend after
// them, and so do the main loop's two clips at sixteen times the rate (of the
// full sum and of the sum above the bass): with a clipper `beside` (its own
// buffers and channel cores, reading this clipper's tables and its cores'
// analysis), the first run or the second clip goes to that clipper on worker
// 4 while this one does the other; it takes workers 5 to 7 for its own
// shares. Both go through the same operations as one after the other, so the
// bytes are those of one thread.
//
// Within a half of a composite step the two channels are raised apart before
// the multiplex is built, and after its demodulation band-limited, clipped and
// lowered apart: the right channel's part goes to a further worker as the
// owner's job `channel_share_job` (the owner's runner hands the slot to
// run_channel_share()), with its own FFT work buffer; the step spectra, the
// oversampled rows and the clip state are per channel already.
//
// Worker slots (never two threads on one slot at a time):
//   1      the second half of a composite step; the right channel's analysis,
//          iteration and main-loop jobs (job 41, posted by the block thread)
//   2      the right channel's part of half 1 (posted by the block thread)
//   3      the right channel's part of half 2 (posted by slot 1's thread)
//   2      the right channel's half of a per-channel loop between the steps
//          (the high-band limit, the outer passes' filters)
//   2, 3   the half's phases beside its own thread in a raise by 4 (steps 20
//          and 36; see raise_clip_lower_in_phases())
//   4      the first run of a band-split pass or a main-loop clip, on the
//          clipper beside this one
//   5 - 7  that clipper's slots 1 - 3
//   4, 5   in the final iterations (the clipper beside idle), step 36: a phase
//          of half 1 each, beside slot 2's; 6, 7 those of half 2
// (a clipper's slots are its slot_base plus the numbers above).
// The channel cores' framed clips run on their channel's thread (the owner
// gives them no frame shares while this stage runs).
// Real-time contract: the constructor and init_members() allocate everything
// (64-byte aligned); no operation allocates, locks or waits afterwards except
// for the workers' done events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/aligned_memory.h"
#include "core/block_stage.h"

namespace orvalis {

struct ClipSettings;
class ClipChannel;
class MpxEncoder;
class SpectralWindowMeter;
class WorkerPool;

// What the poster leaves for the worker; one job is in flight at a time.
struct CompositeClipperJob {
  std::int32_t code = 0;
  float* const* pair = nullptr;
  const float* limits = nullptr;
  float scale = 0.0f;
  std::int32_t step_count = 0;
  float progress = 0.0f;
  std::int32_t iteration_count = 0;
  bool option_a = false;
  bool option_b = false;
  // Analysis of the right channel.
  const float* analysis_in = nullptr;
  const float* analysis_clean_in = nullptr;
  float* analysis_out = nullptr;
  // Per-channel iteration of the right channel.
  std::int32_t iteration = 0;
  std::int32_t buffer_index = 0;
  std::int32_t param_1024 = 0;
  std::int32_t param_256 = 0;
  std::int32_t analysis_iterations = 0;
  float mix = 0.0f;
  bool transform_first = false;
  // Per-channel steps of the main loop on the right channel.
  float shape_arg = 0.0f;
  float* spectrum = nullptr;
  const float* spectrum_limits = nullptr;
  const float* spectrum_aux = nullptr;
  std::int32_t spectrum_n = 0;
  float spectrum_factor = 1.0f;
  bool spectrum_flag = false;
  float* reference = nullptr;
  float* target = nullptr;
  std::int32_t gain_enable = 0;
  float* gain_arg_a = nullptr;
  float* gain_arg_b = nullptr;
};

class CompositeClipper : public BlockStage {
 public:
  static constexpr int kOversampledFloats = 16416;
  static constexpr int kStepSpectrumFloats = 32800;
  static constexpr int kMaxBlock = 4096;
  static constexpr int kSixteenTimesFloats = 16 * kMaxBlock + 64;
  static constexpr int kStepTableEntries = 1024;
  static constexpr int kWorkFloats = 16544;
  static constexpr int kRowFloats = 4128;
  static constexpr int kSavedEnd = 1024;
  static constexpr int kFadeFloats = 64;
  // A phase's spectrum in a half: 4 * kMaxBlock / 2 + 2 floats, to a cache line.
  static constexpr int kPhaseStride = 8208;

  static constexpr std::int32_t kJobCode = 41;
  // The jobs the worker runs.
  static constexpr std::int32_t kStep33 = 33;
  static constexpr std::int32_t kStep34 = 34;
  static constexpr std::int32_t kStep36 = 36;
  static constexpr std::int32_t kAnalyse = 80;
  static constexpr std::int32_t kChannelIteration = 96;
  static constexpr std::int32_t kStep17 = 17;
  static constexpr std::int32_t kStep20 = 20;
  static constexpr std::int32_t kShapeSpectrum = 48;
  static constexpr std::int32_t kClipSpectrum = 64;
  static constexpr std::int32_t kLowBandGain = 112;

  CompositeClipper();
  ~CompositeClipper() override;

  // Links the stage to its owner: fft_work / worker_fft_work of thread slots 0
  // and 1, the settings record and the pool (may be null: then everything runs
  // on the calling thread). Creates the window meter.
  void init_members(void* poster_fft_work, void* worker_fft_work_buffer, const ClipSettings* clip_settings,
                    WorkerPool* pool);

  // Settings fields back to their start values.
  void reset() override;

  // One block: `input` and `clean_input` are the owner's planar blocks (stride
  // 4128, left then right), `work` a scratch of at least N + 32 floats; the two
  // channel cores `left` and `right` hold the block in their working buffer 0
  // (and their analysis when run_analyses is clear). Writes both rows of
  // `output` and each core's output_energy_ratio. final_flag: the last
  // iterations clip the multiplex at eight and sixteen times the rate.
  void process(float* work, const float* input, const float* clean_input, float* output, bool final_flag,
               MpxEncoder* encoder);

  // Band-split clip iterations on the working buffers, starting from buffer 0;
  // returns the buffer (0 or 1) that holds the result in both channels.
  int run_split_jobs(float* work, bool spectral_steps, int param_256, int param_1024, int iterations,
                     int split_iterations, int analysis_iterations, float mix_left, float mix_right, bool option_a,
                     bool option_b);

  // The worker's side of job 41 on pool slot `slot`: this clipper's job, or
  // the pass or a job of the clipper beside it.
  void run_job(int slot);
  // The right channel's part of a half posted to `slot` (slot_base + 2 or 3,
  // or the clipper beside's); false when that slot holds no such part (the
  // owner's job is then another one).
  bool run_channel_share(int slot);
  // What `pass` asks of the clipper beside another: the first run of a
  // band-split pass from its cores' working buffer 0, or a main-loop clip.
  void run_beside_pass();
  // Takes the block's geometry, tables and settings from the clipper it runs
  // beside, and its cores' analysis (channel_iteration() reads the limits
  // there; the peak marks are copied into this clipper's cores).
  void follow(const CompositeClipper& owner);
  // The owner's job code whose runner calls run_channel_share() with the slot;
  // 0: the channels' parts run on the thread of their half.
  std::int32_t channel_share_job = 0;

  // The first clipping pass (when main_loop_enabled): splits the pair into
  // bass, low-mid, mid and high bands (the cores' band arrays, or shaped here
  // when run_analyses), clips each band as part of the multiplex, writes the
  // clipped bands' sum back into `pair` and rescales the clip residues that
  // rebuild the channels' output. final_flag: the full sums are clipped at
  // sixteen times the rate and the high band a little lower.
  void run_main_loop(float* const pair[2], bool final_flag);
  // The worker's side of the main loop's jobs (17, 20, 48, 64, 112).
  void run_loop_job();
  // Composite step at four times the rate with a hard clip of the multiplex
  // at limits[sample] * scale / 2.
  void half_step_17(int half, float* const pair[2], const float* limits, float scale);
  // The same with the multiplex clipped at sixteen times the rate.
  void half_step_20(int half, float* const pair[2], const float* limits, float scale);
  // Step 20 over the whole block, in two halves joined by the merge.
  void run_step_20(float* const pair[2], const float* limits, float scale);
  // per_channel: each channel clamped to its own limit factors times
  // scale * limits; else step 17 over the whole block (halves: limits_half).
  void limit_pair(float* const pair[2], const float* limits, const float* limits_half, float scale,
                  bool per_channel);
  // pair -= the full-scale clip of a + b (the clip made in `sum`).
  void remove_clipped_sum(float* const pair[2], const float* const a[2], const float* const b[2],
                          float* const sum[2]);
  // out := the trapezoid band e1-e2-e3-e4 Hz (negative = Nyquist) of the
  // packed spectra, as time signals.
  void band_split_pair(const float* const spectra[2], float* const out[2], float e1, float e2, float e3, float e4);
  // Moves the part above f_start (full from f_full) of `from` into `to`.
  void move_band_above(float* const from[2], float* const to[2], float f_start, float f_full);
  // ClipChannel::clip_spectrum on both channels (transform: x holds time
  // signals, transformed there and back).
  void clip_pair_spectra(bool transform, float* const x[2], const float* const limits[2],
                         const float* const aux[2], int n, float factor, bool flag);
  // Spectra faded in from the bin of f Hz to 1 kHz; the Nyquist bin cleared.
  void fade_in_spectra(float* const spectra[2], float f);
  // out := in kept up to c Hz, falling to nothing at d Hz.
  void lowpass_pair(float* const in[2], float* const out[2], float c, float d);
  // The channel's low-band gain of the residues: target (its residue's bass)
  // rescaled against reference (its clipped bands' bass), then the channel's
  // output rebuilt into reference from the bands and residues.
  void low_band_gain(ClipChannel& channel, float* reference, float* target, float* spectrum, bool gain_enable,
                     float* residue_upper, float* residue_full);

  // Composite step at four times the rate: raise, multiplex, limit its peaks,
  // demodulate, return to the block rate.
  void half_step_33(int half, float* const pair[2], const float* limits, float scale, int step_count,
                    float progress);
  // Composite step at sixteen times the rate with the mask check and slew
  // limiter of the window meter (when option_a or option_b) and the clip of the
  // demodulated channels (when the settings ask for it).
  void half_step_36(int half, bool keep_spectrum, float* const pair[2], const float* limits, float scale,
                    int step_count, float progress, int iteration_count, bool option_a, bool option_b);

  // The half's multiplex spectrum `spectrum` (the L + 2 floats of its
  // transform at four times the rate) raised by 4, clipped there (kStep20:
  // each sample clamped to |limits[sample] * level|; kStep36: limit_groups()
  // at level with step_count and progress), transformed again, and its low
  // L + 2 floats left in `spectrum`: in four phases (see
  // composite_clipper_phases.cpp), which leave the raised share in
  // sixteen_times and its residuals in peak_residual phase after phase.
  void raise_clip_lower_in_phases(int half, std::int32_t kind, float* spectrum, const float* limits, float level,
                                  int step_count, float progress);

  // The split limit tables and the meter's weights of the halves, from
  // limit_table and table_c; run before any share of the block starts.
  void build_split_tables();
  // Makes each half of the pair's blocks periodic for the half-size transforms,
  // saving the block ends; merge_halves() joins the halves again and rebuilds
  // the ends from the saved samples so that their multiplex stays within
  // limits[sample] * scale.
  void prepare_split(float* const pair[2]);
  void merge_halves(float* const pair[2], const float* limits, float scale);

  // The part of the pair above 3-4 kHz held to each core's per-segment clip
  // levels times limit_table (uses work_a and work_b; the right channel on
  // slot 2 when there are workers).
  void limit_high_band(float* const pair[2]);

  // Smooths both channels' per-bin limits (iterations 11 to 13).
  void smooth_bin_limits(int iteration);

  // One composite step of the share at eight times the audio rate: raises the
  // pair by 4, builds the multiplex with the encoder's rows, limits its peaks
  // against limits[sample] * scale / 2, demodulates and returns to the pair.
  void half_step_34(int half, bool keep_spectrum, float* const pair[2], const float* limits, float scale,
                    int step_count, float progress);

  // Limits `signal` (F = 4, 8 or 16 times the audio rate) in place against
  // limits[sample] * x; the first use in a run (step_count 1) clips hard and
  // remembers each sample's overshoot, later uses pull samples that overshoot
  // again further inside (more as progress grows).
  void limit_composite_peaks(int factor, int half, float* signal, const float* limits, float x,
                             int step_count, float progress);

  // limit_composite_peaks() over the groups first .. end - 1 of `signal`
  // (four samples each, limit limits[group >> shift]) with their residuals.
  void limit_groups(float* signal, float* residual, const float* limits, int shift, float x, int first, int end,
                    int step_count, float progress) const;

  // Lowers the share of `oversampled` (four times the rate) by 4 into pair,
  // fading out 17.5 to 18.7 kHz and removing everything above. keep_spectrum
  // (whole block only): the pair receives the block spectra instead.
  void return_to_block_rate(int half, float* const oversampled_pair[2], float* const pair[2], bool keep_spectrum);

  // Band limit of one oversampled channel of the share: passes below 17.5 kHz,
  // fades to 18.7 kHz, removes the rest.
  void bandlimit_channel(int half, int channel, float* oversampled_row);

  // Builds the slew table of limit_peaks_step_36 unless its keys are current.
  // iterations, boost, kind and multipath as given to limit_peaks_step_36.
  void prepare_step_table(int iterations, bool boost, int kind, bool multipath);

  // Slew limiter of the multiplex share m (sixteen times the rate).
  // ratios: per-sample excess of the simulated spectrum over the mask (>= 1),
  // updated in place. apply: the meter window is open.
  void limit_peaks_step_36(int half, float* m, const float* limits, int iterations, bool boost, int kind,
                           int step_count, float* ratios, bool apply, bool multipath);

  // This clipper's worker slots are slot_base + 1 to slot_base + 3; the
  // clipper beside another runs on that one's slot_base + 4 and has its own
  // base there.
  std::int32_t slot_base = 0;
  // The clipper that takes the first run of each band-split pass, or the
  // main loop's second clip at sixteen times the rate, while this one does the
  // other; or null. Set by the owner before the block; used only with workers
  // and the plain multiplex (the single-sideband forms filter in the
  // encoder's own buffers).
  CompositeClipper* beside = nullptr;
  // What the clipper beside is asked for: the first run of a band-split pass
  // (run_split_jobs() without spectral steps, with these arguments, from the
  // low band in working buffer 0), its result copied into `result` (both
  // channels); or (`step_20`) run_step_20() on `pair` at `scale`, and then
  // `pair` less the full-scale clip of sum_a + sum_b.
  struct BesidePass {
    bool step_20 = false;
    float* const* pair = nullptr;
    float scale = 0.0f;
    const float* const* sum_a = nullptr;
    const float* const* sum_b = nullptr;
    std::int32_t param_256 = 0;
    std::int32_t param_1024 = 0;
    std::int32_t iterations = 0;
    std::int32_t split_iterations = 0;
    std::int32_t analysis_iterations = 0;
    float mix_left = 0.0f;
    float mix_right = 0.0f;
    float* result[2] = {nullptr, nullptr};
  };
  BesidePass pass;
  // The cores whose analysis (bin, auxiliary and frame limits, frame windows,
  // clip levels) the iterations read: left and right unless set by follow().
  const ClipChannel* analysed[2] = {nullptr, nullptr};

  // The processor runs AVX: the later peak limiting passes take eight lanes
  // at a time (the same bits as four). Set by the constructor.
  std::uint8_t wide_vectors = 0;

  // Settings, written by the owner before every block.
  std::uint8_t loop_mode = 1;
  float loop_gain = 1.0f;
  std::uint8_t multicore = 0;
  std::uint8_t loop_option = 0;
  std::uint8_t main_loop_enabled = 1;  // also enables the high-band limit of the first iterations
  float edge_low = 150.0f;
  float edge_high = 250.0f;
  std::int32_t outer_passes = 2;
  std::uint8_t run_analyses = 1;
  std::int32_t loop_count = 4;
  std::int32_t high_band_iterations = 3;
  // Per-sample limits of the multiplex: whole block, split halves; the inverse
  // tables for the meter (whole block, halves). N values each.
  const float* limit_table = nullptr;
  const float* limit_table_half = nullptr;
  const float* table_c = nullptr;
  const float* table_d = nullptr;
  ClipChannel* left = nullptr;
  ClipChannel* right = nullptr;

  // Links, set by the owner.
  const ClipSettings* settings = nullptr;
  WorkerPool* worker_pool = nullptr;
  SpectralWindowMeter* window_meter = nullptr;
  MpxEncoder* mpx_encoder = nullptr;
  void* worker_fft_work = nullptr;

  float* oversampled[2] = {nullptr, nullptr};
  float* sixteen_times = nullptr;
  float* peak_residual = nullptr;
  // Slew table: (down, up) per entry, then its seven keys.
  float* minmax_pairs = nullptr;
  float* table_keys = nullptr;
  float* meter_scratch = nullptr;
  float* work_a = nullptr;
  float* work_b = nullptr;
  // (left, right) of working buffer 0, working buffer 1 and the band buffer.
  float* buffer_pairs[3][2] = {};
  CompositeClipperJob job;

  // The band-split pass's bass weight of one channel, from the bass below
  // 200 Hz of `spectrum` (a block of n samples at `rate`, n + 2 floats)
  // against its mids from 350 Hz to 3.8 kHz, over the block's bins alone: 1
  // where the bass is at least 0.4 of the mids, 0 where it is at most 0.32 of
  // them.
  static float band_split_bass_weight(const float* spectrum, int n, float rate);

  // The step spectra of one thread (0 poster, 1 worker): left and right.
  float* step_spectrum(int thread, int channel) {
    return step_spectra_.get() + static_cast<std::ptrdiff_t>((2 * thread + channel) * kStepSpectrumFloats);
  }

 private:
  void* fft_work_for(int half) const { return half == 2 ? worker_fft_work : fft_work; }
  const ClipChannel& analysis_of(const ClipChannel& core) const;
  bool beside_runs() const;
  // The first run of a band-split pass (see BesidePass) on this clipper.
  void run_first_pass_run(const BesidePass& run);
  int share_order(int half) const { return half == 3 ? order : order - 1; }
  // A step's share of the block: half 3 is the whole block, halves 1 and 2 its
  // first and second half, the second on worker 1's buffers.
  int share_length(int half) const { return half == 3 ? size : size / 2; }
  int share_start(int half) const { return half == 2 ? size / 2 : 0; }
  static int share_thread(int half) { return half == 2 ? 1 : 0; }
  // Raises both channels of the share by 4 into `oversampled` and builds the multiplex.
  void raise_and_compose(int half, float* const pair[2]);
  // What one channel does in a half, apart from the other: raising its share,
  // or (after the demodulation) the optional band limit and clip, then the
  // return to the block rate.
  // call: `call(context, channel)`, the per-channel body of for_both_channels().
  // phases: phases phase .. phase + phase_count - 1 of
  // raise_clip_lower_in_phases() (posted through phase_shares_).
  enum class ChannelPart : std::uint8_t { none, raise, finish, call, phases };
  struct ChannelShare {
    ChannelPart part = ChannelPart::none;
    std::int32_t half = 0;
    float* const* pair = nullptr;
    bool keep_spectrum = false;
    bool clip = false;  // band limit and clip_asymmetric_x4 before the return
    const float* limits = nullptr;
    float level = 0.0f;
    std::int32_t step_count = 0;
    float progress = 0.0f;
    void (*call)(void* context, int channel) = nullptr;
    void* context = nullptr;
    std::int32_t step_kind = 0;  // phases: kStep20 (clamp) or kStep36 (limit_groups)
    std::int32_t phase = 0;
    std::int32_t phase_count = 0;
    float* spectrum = nullptr;  // phases: the share's multiplex spectrum
  };
  // Runs per_channel(0) and per_channel(1), the second on slot 2 when there
  // are workers (outside the composite steps only). Each channel's FFT work
  // buffer is channel_fft_work(1, channel).
  template <typename PerChannel>
  void for_both_channels(PerChannel&& per_channel) {
    ChannelShare share;
    share.part = ChannelPart::call;
    share.half = 1;
    share.context = &per_channel;
    share.call = [](void* context, int channel) {
      (*static_cast<std::remove_reference_t<PerChannel>*>(context))(channel);
    };
    run_channel_pair(share);
  }
  // Runs `share` for both channels: the right one on the half's further
  // worker when there is one, else after the left one on this thread.
  void run_channel_pair(const ChannelShare& share);
  void run_channel_part(const ChannelShare& share, int channel);
  // Demodulated channels back to the block rate (with the band limit and clip
  // of step 36 when `clip`), both channels.
  void finish_channels(int half, float* const pair[2], bool keep_spectrum, bool clip, const float* limits,
                       float level, int step_count, float progress);
  void raise_channel(int half, int channel, const float* x);
  void return_channel_to_block_rate(int half, int channel, float* oversampled_row, float* out, bool keep_spectrum);
  // The FFT work buffer of a channel's part of a half.
  void* channel_fft_work(int half, int channel) const;
  bool use_channel_shares() const { return use_worker() && channel_share_job != 0; }
  // left4 := (c - A) / 2 + (c - A) S, right4 := (c - A) / 2 - (c - A) S over the share.
  void demodulate(int half);
  // Posts `job` to worker 1 and returns; wait_for_worker() waits for it.
  void post_job(std::int32_t code);
  void wait_for_worker();
  bool use_worker() const;
  // Runs both halves of a composite step, the second on worker 1 (as job
  // `code`, whose fields the caller has set) when there is one, else after the
  // first on this thread, then joins them: both ways give the same bytes.
  template <typename RunHalf>
  void run_halves(std::int32_t code, float* const pair[2], const float* limits, RunHalf&& run_half) {
    if (use_worker()) {
      post_job(code);
      run_half(1);
      wait_for_worker();
    } else {
      run_half(1);
      run_half(2);
    }
    merge_halves(pair, limits, 32768.0f);
  }
  // One composite step of run_split_jobs on `pair`, in two halves.
  void run_composite_step(int kind, float* const pair[2], int step_count, float progress, int iterations,
                          bool option_a, bool option_b);
  // The tables half 2 of step 36 reads, made current before the job is posted.
  void prepare_step_36(int step_count, int iteration_count, bool option_a, bool option_b);
  // Per-channel part of one iteration on the channel's working buffers; returns
  // the channel's buffer index afterwards.
  int channel_iteration(ClipChannel& channel, float* scratch, int iteration, int index, bool transform,
                        int param_256, int param_1024, int analysis_iterations, float mix);
  const float* fade_table(int length, int flat);

  float* phase_spectrum(int half, int phase);
  void run_phase(const ChannelShare& share, int phase);
  void run_phases(const ChannelShare& share);
  // y[k] := (x[k] s) w[k]; z[k] := z[k] conj(w[k]) (complex bins k < count).
  void turn_scaled(const float* x, const float* w, float s, float* y, int count) const;
  void turn_back(float* z, const float* w, int count) const;
  // The worker slots that take phases of the half beside its own thread
  // (written to `slots`, at most three); how many.
  int phase_slots(int half, std::int32_t kind, int* slots) const;
  // The phases posted to `slot`, run; false when none are.
  bool run_phase_share(int slot);
  // Makes the phases' twiddle tables (once for all clippers) outside the block loop.
  static void touch_phase_tables();

  std::int32_t split_length() const;
  // One composite step (17, 20 or 33) of the main loop on `pair`, in two
  // halves (limits_half) joined by the merge (limits).
  void run_loop_step(std::int32_t kind, float* const pair[2], const float* limits, const float* limits_half,
                     float scale, int step_count, float progress);
  // The band of each channel's time signal above f_start (rising to f_full)
  // or below c-d Hz, in place.
  void mask_pair(float* const pair[2], float a, float b, float c, float d);
  int loop_bin(float hz) const;

  AlignedArray<float> oversampled_storage_;
  AlignedArray<float> step_spectra_;
  AlignedArray<float> sixteen_storage_;
  AlignedArray<float> residual_storage_;
  AlignedArray<float> table_storage_;
  AlignedArray<float> meter_storage_;
  AlignedArray<float> work_storage_;
  AlignedArray<float> saved_storage_;  // saved input, band spectra, band results (two rows each)
  AlignedArray<float> split_storage_;  // saved heads and tails, fade tables, split limit tables
  AlignedArray<float> phase_storage_;  // the phases' spectra: four a half
  AlignedObject<SpectralWindowMeter> meter_;
  // The right channel's parts of halves 1 and 2, each with its FFT work buffer.
  ChannelShare channel_shares_[2];
  // Phases of raise_clip_lower_in_phases() posted to a worker, by slot.
  static constexpr int kPhaseSlots = 8;
  ChannelShare phase_shares_[kPhaseSlots];
  // The block's final iterations run (the clipper beside's slots are free).
  bool final_iterations_ = false;
  AlignedArray<float> channel_share_work_[2];
  float* saved_input_[2] = {};
  float* band_spectrum_[2] = {};
  float* band_result_[2] = {};
  float* saved_heads_[2] = {};
  float* saved_tails_[2] = {};
  float* split_fade_ = nullptr;
  float* merge_fade_ = nullptr;
  float* limit_split_ = nullptr;
  float* inverse_split_ = nullptr;
  int split_fade_key_[2] = {-1, -1};
  int merge_fade_key_[2] = {-1, -1};
  // The main loop's own arrays: the mean bass envelope (whole block and
  // prepared for the split), its fade table, and the band sums.
  AlignedArray<float> loop_storage_ = make_aligned_array<float>(4 * static_cast<std::size_t>(kRowFloats) + kFadeFloats);
  int envelope_fade_key_[2] = {-1, -1};
};

}  // namespace orvalis
