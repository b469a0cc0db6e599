// The composite clipper's block: analyses, band-split passes, the final clip
// iterations and the job protocol with its worker.
#include <algorithm>
#include <cmath>

#include "core/fft_plan_table.h"
#include "stages/clipper/spectral_pass.h"
#include "core/worker_pool.h"
#include "fm/mpx_encoder.h"
#include "records/clip_settings.h"
#include "stages/clipper/clip_channel.h"
#include "stages/clipper/composite_clipper.h"

namespace orvalis {

namespace {

// Clips a block of both channels by alternating a composite step on the pair with a spectral clip
// of each channel. process() analyses the input, may run the main loop and the band-split passes,
// and ends with a last run of run_split_jobs() that fills the output rows. Samples move between
// work_0 and work_1, so an index travels along to say which buffer is current. The worker shares
// one job record, which has to be filled, posted and waited for before it is filled again. A
// second clipper, beside, can take the low-band run meanwhile, using this one's analysis.
constexpr int kCompositeClipperWorkerSlot = 1;

// Bin of `hz` in a block of n samples at `rate`, in single precision.
int composite_clipper_bin(float hz, int n, float rate) {
  // The cast drops the fraction, so an edge lands at or below its frequency: 3500 Hz with n = 4096
  // at 48000 gives 298.67, hence bin 298.
  return static_cast<int>(hz * static_cast<float>(n) * (1.0f / rate));
}

// Ten bins from k3800 fade from 0.95 to 0.05; from there up to float n - 1
// the spectrum is cleared (the Nyquist pair stays).
void composite_clipper_taper_top(float* spectrum, int k3800, int n) {
  // g falls for each of the ten bins, in range or not: 0.95, 0.85 and on to 0.05. Bin k lies at
  // floats 2k and 2k + 1, so clearing from 2 * k3800 + 20 starts right after the tenth bin.
  float g = 0.95f;
  for (int j = 0; j < 10; ++j) {
    const int k = k3800 + j;
    if (2 * k + 1 < n) {
      spectrum[2 * k] *= g;
      spectrum[2 * k + 1] *= g;
    }
    g -= 0.1f;
  }
  for (int p = 2 * k3800 + 20; p < n; ++p) spectrum[p] = 0.0f;
}

}  // namespace

bool CompositeClipper::use_worker() const { return multicore != 0 && worker_pool != nullptr; }

// The job's fields must be complete before this call, since the worker may read them as soon as it
// is posted. They must stay unchanged until wait_for_worker() returns.
void CompositeClipper::post_job(std::int32_t code) {
  job.code = code;
  worker_pool->post(slot_base + kCompositeClipperWorkerSlot, kJobCode);
}

void CompositeClipper::wait_for_worker() { worker_pool->wait_done(slot_base + kCompositeClipperWorkerSlot); }

// A clipper that follows another clips its own samples by the owner's analysis, which follow()
// enters in analysed. Where that is unset, the channel's own analysis is used.
const ClipChannel& CompositeClipper::analysis_of(const ClipChannel& core) const {
  const ClipChannel* from = &core == left ? analysed[0] : (&core == right ? analysed[1] : nullptr);
  return from != nullptr ? *from : core;
}

// When this is false, process() runs the low band and the full band one after the other in this
// clipper's own buffers.
bool CompositeClipper::beside_runs() const {
  return beside != nullptr && use_worker() && !(mpx_encoder->ssb_on && mpx_encoder->composite_clipper_on);
}

// Called in each block that uses the clipper beside, because settings and analyses can differ from
// the last block. It also fills buffer_pairs, which process() does for the owner but which nobody
// else does on this path.
void CompositeClipper::follow(const CompositeClipper& owner) {
  if (order != owner.order) set_order(owner.order);
  rate = owner.rate;
  settings = owner.settings;
  mpx_encoder = owner.mpx_encoder;
  worker_pool = owner.worker_pool;
  multicore = owner.multicore;
  loop_mode = owner.loop_mode;
  loop_gain = owner.loop_gain;
  loop_option = owner.loop_option;
  main_loop_enabled = owner.main_loop_enabled;
  edge_low = owner.edge_low;
  edge_high = owner.edge_high;
  high_band_iterations = owner.high_band_iterations;
  limit_table = owner.limit_table;
  limit_table_half = owner.limit_table_half;
  table_c = owner.table_c;
  table_d = owner.table_d;
  analysed[0] = &owner.analysis_of(*owner.left);
  analysed[1] = &owner.analysis_of(*owner.right);
  for (int k = 0; k < 2; ++k) {
    ClipChannel* channel = k == 0 ? left : right;
    buffer_pairs[0][k] = channel->work_0.get();
    buffer_pairs[1][k] = channel->work_1.get();
    buffer_pairs[2][k] = channel->high_band.get();
  }
}

// Low-band run on whichever clipper it is called for. Spectral steps are off, so each iteration
// takes kStep33. The result is copied out because the buffer it ends in depends on the switches
// made, and the next run reuses both.
void CompositeClipper::run_first_pass_run(const BesidePass& run) {
  const int index = run_split_jobs(work_a, false, run.param_256, run.param_1024, run.iterations,
                                   run.split_iterations, run.analysis_iterations, run.mix_left, run.mix_right, false,
                                   false);
  for (int c = 0; c < 2; ++c) std::copy_n(buffer_pairs[index][c], size, run.result[c]);
}

// Executed by a worker as the job posted at this clipper's slot_base, with pass as its arguments.
// The result arrays are the owner's, which may read them only after its wait_done().
void CompositeClipper::run_beside_pass() {
  if (pass.step_20) {
    run_step_20(pass.pair, limit_table, pass.scale);
    float* const sum[2] = {work_a, work_b};
    remove_clipped_sum(pass.pair, pass.sum_a, pass.sum_b, sum);
    return;
  }
  // The cores read their peak marks themselves; everything else of the
  // analysis is read where it lies.
  for (int c = 0; c < 2; ++c) {
    ClipChannel* core = c == 0 ? left : right;
    std::copy_n(analysed[c]->peak_marks.get(), size / 2 + 1, core->peak_marks.get());
  }
  run_first_pass_run(pass);
}

// The slot decides whose job it is: beside->slot_base starts the beside pass, and a higher slot is
// a job that the clipper beside posted for its own worker. beside->slot_base must therefore lie
// above slot_base + 1, or this clipper's own jobs would be handed on.
void CompositeClipper::run_job(int slot) {
  if (beside != nullptr && slot >= beside->slot_base) {
    if (slot == beside->slot_base) {
      beside->run_beside_pass();
    } else {
      beside->run_job(slot);
    }
    return;
  }
  switch (job.code) {
    case kStep33:
      half_step_33(2, job.pair, job.limits, job.scale, job.step_count, job.progress);
      break;
    case kStep34:
      half_step_34(2, false, job.pair, limit_table_half, job.scale, job.step_count, job.progress);
      break;
    case kStep36:
      half_step_36(2, false, job.pair, limit_table_half, job.scale, job.step_count, job.progress,
                   job.iteration_count, job.option_a, job.option_b);
      break;
    case kAnalyse:
      // work_b is the scratch here because the left channel is analysed in work_a at the same
      // time. Only the energy goes back; the counts in use are the left channel's.
      job.analysis_out[1] = right->analyse(work_b, job.analysis_in, job.analysis_clean_in).energy_reference;
      break;
    case kChannelIteration:
      // The returned index is dropped and the poster keeps the left channel's, so both channels
      // have to switch buffers equally often.
      channel_iteration(*right, work_b, job.iteration, job.buffer_index, job.transform_first, job.param_256,
                        job.param_1024, job.analysis_iterations, job.mix);
      break;
    default:
      run_loop_job();
      break;
  }
}

// Rates how far the bass outweighs the middle, from 0 to 1, by comparing magnitudes below 200 Hz
// with those from 350 to 3800 Hz. A quotient of 0.36 gives r = 0.9, cubed 0.729, and a weight of
// 0.458. Up to about 0.317 the weight is 0, from 0.4 it is 1. mid starts at 1, so silence divides
// by 1 and gives 0.
float CompositeClipper::band_split_bass_weight(const float* x, int n, float rate) {
  const int k200 = composite_clipper_bin(200.0f, n, rate);
  const int k350 = composite_clipper_bin(350.0f, n, rate);
  const int k3800 = composite_clipper_bin(3800.0f, n, rate);
  float low = 0.0f;
  float mid = 1.0f;
  // Both sums stop at the Nyquist bin, which a band's top passes at
  // rates below twice its frequency.
  const int end = n / 2 + 1;
  for (int k = 0; k < std::min(k200, end); ++k) low += std::hypot(x[2 * k], x[2 * k + 1]);
  for (int k = k350; k < std::min(k3800, end); ++k) mid += std::hypot(x[2 * k], x[2 * k + 1]);
  const float r = 2.5f * low / mid;
  return std::max(0.0f, 2.0f * std::min(r * r * r, 1.0f) - 1.0f);
}

void CompositeClipper::process(float* work, const float* input, const float* clean_input, float* output,
                              bool final_flag, MpxEncoder* encoder) {
  mpx_encoder = encoder;
  const int n = size;
  const FftPlan* plan = plan_for_order(order);
  for (int k = 0; k < 2; ++k) {
    ClipChannel* channel = k == 0 ? left : right;
    buffer_pairs[0][k] = channel->work_0.get();
    buffer_pairs[1][k] = channel->work_1.get();
    buffer_pairs[2][k] = channel->high_band.get();
  }
  // Everything a worker's share reads is made current here, before any job.
  build_split_tables();
  if (mpx_encoder->ssb_on && mpx_encoder->composite_clipper_on && mpx_encoder->ssb_type != 4) {
    mpx_encoder->prepare_half_weighting(2 * n);
  }

  // Analyses.
  ClipAnalysis analysis = left->stored_results;
  float energy[2] = {left->stored_results.energy_reference, right->stored_results.energy_reference};
  if (run_analyses) {
    if (use_worker()) {
      job.analysis_in = input + kRowFloats;
      job.analysis_clean_in = clean_input + kRowFloats;
      job.analysis_out = energy;
      post_job(kAnalyse);
      analysis = left->analyse(work_a, input, clean_input);
      energy[0] = analysis.energy_reference;
      wait_for_worker();
    } else {
      // The left channel's counts, as with the worker.
      analysis = left->analyse(work, input, clean_input);
      energy[0] = analysis.energy_reference;
      energy[1] = right->analyse(work, input + kRowFloats, clean_input + kRowFloats).energy_reference;
    }
  }

  if (main_loop_enabled) run_main_loop(buffer_pairs[0], final_flag);

  // Band-split passes: the block below 3.8 kHz and the full band are clipped
  // apart, and the low band's result replaces the full band's below 3.5 kHz
  // as far as the full band's clipping took more off.
  float mix[2] = {1.0f, 1.0f};
  // Pass 1 sets weight and mix, and later passes reuse them. mix is the share of the pass's input
  // that is kept; with no pass it stays 1, and the final run receives 1 - mix = 0.
  float weight[2] = {0.0f, 0.0f};
  const bool second_pass = settings->COMPMpPO != 0.0f;
  if (outer_passes >= 1) {
    const int k200 = composite_clipper_bin(200.0f, n, rate);
    const int k3500 = composite_clipper_bin(3500.0f, n, rate);
    const int k3800 = composite_clipper_bin(3800.0f, n, rate);
    float* const* buffer0 = buffer_pairs[0];
    const bool two_runs_at_once = beside_runs();
    if (two_runs_at_once) beside->follow(*this);
    for (int p = 1; p <= outer_passes; ++p) {
      // Each channel's spectra are made out of place in its FFT work buffer
      // and its band spectrum; they carry the inverse's 1/N. The low band
      // goes to the first run's buffer: the clipper beside's, or buffer 0
      // (restored for the second run afterwards).
      const float inv_n = fft_inverse_scale(plan);
      float* const* low_band = two_runs_at_once ? beside->buffer_pairs[0] : buffer0;
      for_both_channels([&](int c) {
        float* spectrum = static_cast<float*>(channel_fft_work(1, c));
        // The runs overwrite buffer 0, yet the input is needed again: for the second run when
        // there is no clipper beside, and for the blend that closes the pass.
        std::copy_n(buffer0[c], n, saved_input_[c]);
        fft_forward(buffer0[c], spectrum, plan, nullptr);
        composite_clipper_taper_top(spectrum, k3800, n);
        scale_spectrum(spectrum, n + 2, inv_n);
        fft_inverse_unscaled_overwriting(spectrum, low_band[c], plan);
      });
      BesidePass first_run;
      first_run.param_256 = analysis.param_256;
      first_run.param_1024 = analysis.param_1024;
      first_run.iterations = 3;
      first_run.split_iterations = second_pass ? 3 : 0;
      // Sub-analyses thin out with the passes: pass 1 allows them in iterations 0 and 1, pass 2 in
      // iteration 0, and from pass 3 on the count is 0 or less and none run.
      first_run.analysis_iterations = 3 - p;
      first_run.mix_left = 1.0f - mix[0];
      first_run.mix_right = 1.0f - mix[1];
      first_run.result[0] = band_result_[0];
      first_run.result[1] = band_result_[1];
      if (two_runs_at_once) {
        // The arguments are stored before the post that lets the worker read them. From the post
        // to wait_done(), band_result_ and the buffers of the clipper beside belong to that
        // worker.
        beside->pass = first_run;
        worker_pool->post(beside->slot_base, kJobCode);
      } else {
        run_first_pass_run(first_run);
        for (int c = 0; c < 2; ++c) std::copy_n(saved_input_[c], n, buffer0[c]);
      }
      // Both runs end in the same buffer: their iterations switch buffers alike.
      const int first = run_split_jobs(work, second_pass, analysis.param_256, analysis.param_1024, 3, 3, 3 - p,
                                       1.0f - mix[0], 1.0f - mix[1], false, false);
      if (two_runs_at_once) worker_pool->wait_done(beside->slot_base);
      // work_a and work_b are free between the iterations: each channel's
      // inverses land in its own.
      for_both_channels([&](int c) {
        float* spectrum = static_cast<float*>(channel_fft_work(1, c));
        float* spare = c == 0 ? work_a : work_b;
        float* y = buffer_pairs[first][c];
        float* z = band_result_[c];
        if (p == 1) {
          float* x = band_spectrum_[c];
          // This spectrum is used up by the bass weight and by the low-passed copy made in spare,
          // so the blend below transforms y a second time.
          fft_forward(y, x, plan, nullptr);
          weight[c] = band_split_bass_weight(x, n, rate);
          composite_clipper_taper_top(x, k3800, n);
          scale_spectrum(x, n + 2, inv_n);
          fft_inverse_unscaled_overwriting(x, spare, plan);
          const float* t = spare;
          // Starting both energies at 1 keeps the quotient defined in silence, where g becomes 1
          // and the input is kept.
          float e1 = 1.0f;
          float e2 = 1.0f;
          for (int i = 0; i < n; ++i) {
            e1 += t[i] * t[i];
            e2 += z[i] * z[i];
          }
          const float g = std::pow(std::sqrt(e1) / std::sqrt(e2), 1.25f);
          // g falls below 1 when the full band's lows came out weaker than the low band's own
          // result. At g = 0.95 the clamp gives 15 * 0.05 - 0.25 = 0.5, so mix is 0.5. From about
          // 0.983 up mix is 1 and the input stays; at about 0.917 and below it is 0 and the blend
          // replaces the input.
          mix[c] = 1.0f - std::clamp(15.0f * (1.0f - g) - 0.25f, 0.0f, 1.0f);
        }
        // The blend is made in the band spectrum from z's in the work buffer.
        const float* band = y;
        y = band_spectrum_[c];
        fft_forward(band, y, plan, nullptr);
        fft_forward(z, spectrum, plan, nullptr);
        z = spectrum;
        const int b = std::max(1, k200);
        const float share = weight[c] * mix[c];
        const int top = n / 2;
        // The full band's part is share at bin 0 and falls in a straight line towards 0 at bin b:
        // with share 0.5 and b = 10, bin 5 keeps 0.25. b is at least 1, so the division holds even
        // when 200 Hz falls in bin 0.
        for (int k = 0; k < std::min(b, top + 1); ++k) {
          const float ck = share - static_cast<float>(k) * share / static_cast<float>(b);
          y[2 * k] = ck * y[2 * k] + (1.0f - ck) * z[2 * k];
          y[2 * k + 1] = ck * y[2 * k + 1] + (1.0f - ck) * z[2 * k + 1];
        }
        for (int k = b; k < std::min(k3500, top + 1); ++k) {
          y[2 * k] = z[2 * k];
          y[2 * k + 1] = z[2 * k + 1];
        }
        // Crossover back to the full band: with k3500 = 298 and k3800 = 324, its part rises over
        // 26 bins from 0.5 / 27 = 0.019 to 25.5 / 27 = 0.944. From k3800 on y is left as it is.
        const float s = 1.0f / static_cast<float>(k3800 - k3500 + 1);
        for (int j = 0; j < k3800 - k3500 && k3500 + j <= top; ++j) {
          const int k = k3500 + j;
          const float g = (static_cast<float>(j) + 0.5f) * s;
          y[2 * k] = g * y[2 * k] + (1.0f - g) * z[2 * k];
          y[2 * k + 1] = g * y[2 * k + 1] + (1.0f - g) * z[2 * k + 1];
        }
        scale_spectrum(y, n + 2, inv_n);
        fft_inverse_unscaled_overwriting(y, spare, plan);
        const float* blend = spare;
        // Written to buffer 0 because run_split_jobs() starts there, so this is the input of the
        // next pass or of the final iterations.
        for (int i = 0; i < n; ++i) buffer0[c][i] = mix[c] * saved_input_[c][i] + (1.0f - mix[c]) * blend[i];
      });
    }
  }

  // Final iterations; with the mask option or the multipath clipper every one
  // of them clips at sixteen times the rate.
  const bool option_a = mpx_encoder->vorudorad_on != 0;
  // The mask option wins when both are on.
  const bool option_b = !option_a && mpx_encoder->multipath_on;
  // Raised around this run only, so the band-split passes of the next block do not find it set.
  final_iterations_ = true;
  const int index = run_split_jobs(work, final_flag, analysis.param_256, analysis.param_1024,
                                   analysis.iteration_count, analysis.split_iterations, analysis.iteration_count,
                                   1.0f - mix[0], 1.0f - mix[1], option_a, option_b);
  final_iterations_ = false;
  for (int c = 0; c < 2; ++c) {
    ClipChannel* channel = c == 0 ? left : right;
    const float* result = buffer_pairs[index][c];
    float* row = output + c * kRowFloats;
    // The start value keeps the sum above 0 for a silent result.
    float sum = 0.1f;
    for (int i = 0; i < n; ++i) {
      row[i] = result[i];
      sum += result[i] * result[i];
    }
    channel->output_energy_ratio = sum / energy[c];
  }
}

// Clips one channel's spectrum and, in the early iterations, adds sub-analyses in short and medium
// frames. Each of these reads one buffer and writes the other, so it flips the index that is
// returned. A channel of order 12 that is not neutral flips twice and ends where it began; at
// order 10 it flips once.
int CompositeClipper::channel_iteration(ClipChannel& channel, float* scratch, int iteration, int index, bool transform,
                                       int param_256, int param_1024, int analysis_iterations, float mix) {
  float* buffers[2] = {channel.work_0.get(), channel.work_1.get()};
  const FftPlan* plan = plan_for_order(channel.order);
  const ClipChannel& limits = analysis_of(channel);
  float* w = buffers[index];
  // Out of place through the channel's FFT work buffer, the clip carrying the
  // inverse's 1/N; the samples come back into w (w itself holds a spectrum
  // when the step gave one).
  float* spectrum = static_cast<float*>(channel.fft_work);
  const float* bins = w;
  if (transform) {
    fft_forward(w, spectrum, plan, nullptr);
    bins = spectrum;
  }
  // The factor is 1 up to iteration 14 and then grows by 0.005 each time, so it is 1.01 at
  // iteration 16. Limits come from analysis_of(), but bass_protection and clip_mode are the
  // channel's own.
  channel.clip_spectrum(bins, spectrum, limits.bin_limits.get(),
                        channel.bass_protection ? limits.aux_limits.get() : nullptr, channel.size,
                        1.0f + std::max(0.0f, static_cast<float>(iteration - 14) * 0.005f), channel.clip_mode == 0,
                        fft_inverse_scale(plan));
  fft_inverse_unscaled_overwriting(spectrum, w, plan);
  if (channel.order > 9 && iteration < analysis_iterations) {
    // Stays 1 up to iteration 12 and then rises by 0.01 per iteration, 1.02 at 14.
    const float late = 1.0f + std::max(0.0f, static_cast<float>(iteration - 12) * 0.01f);
    // A neutral channel leaves out the short frames except in iteration analysis_iterations - 1,
    // and it does not run the medium frames at all.
    if (!(channel.neutral && iteration < analysis_iterations - 1)) {
      channel.run_sub_analysis(scratch, ClipChannel::kShortFrameOrder, param_256, buffers[index], buffers[1 - index],
                               (1.0f + mix) * (1.0f + channel.time_spread_short) * late, limits.window_256.get(),
                               limits.frame_limits_256.get());
      index = 1 - index;
    }
    if (channel.order > 11 && !channel.neutral) {
      channel.run_sub_analysis(scratch, ClipChannel::kMediumFrameOrder, param_1024, buffers[index],
                               buffers[1 - index], (1.0f + 0.5f * mix) * (1.0f + channel.time_spread_medium) * late,
                               limits.window_1024.get(), limits.frame_limits_1024.get());
      index = 1 - index;
    }
  }
  return index;
}

// Every composite step runs as two halves joined by the merge, on one core as
// on two (run_halves).
void CompositeClipper::run_composite_step(int kind, float* const pair[2], int step_count, float progress,
                                         int iterations, bool option_a, bool option_b) {
  const float scale = kind == kStep33 ? 32768.0f : (kind == kStep34 ? 16384.0f : 8192.0f);
  // Both preparations must be finished before run_halves(), because the halves can run on two
  // cores at once.
  if (kind == kStep36) prepare_step_36(step_count, iterations, option_a, option_b);
  prepare_split(pair);
  auto run_half = [&](int half) {
    if (kind == kStep33) {
      half_step_33(half, pair, limit_table_half, scale, step_count, progress);
    } else if (kind == kStep34) {
      half_step_34(half, false, pair, limit_table_half, scale, step_count, progress);
    } else {
      half_step_36(half, false, pair, limit_table_half, scale, step_count, progress, iterations, option_a, option_b);
    }
  };
  // These repeat what run_half captures, so that the worker's half in run_job() computes with the
  // same values. kind doubles as the job code.
  job.pair = pair;
  job.limits = limit_table_half;
  job.scale = scale;
  job.step_count = step_count;
  job.progress = progress;
  job.iteration_count = iterations;
  job.option_a = option_a;
  job.option_b = option_b;
  run_halves(kind, pair, limit_table, run_half);
}

// Each iteration takes a composite step on the pair, then clips each channel, and passes the
// buffer index on to the next. The last index is returned; with no iterations it is 0, where the
// input lies.
int CompositeClipper::run_split_jobs(float* work, bool spectral_steps, int param_256, int param_1024, int iterations,
                                    int split_iterations, int analysis_iterations, float mix_left, float mix_right,
                                    bool option_a, bool option_b) {
  if (iterations < 1) return 0;
  // With this at 0 each step of a spectral run is kStep36, the only kind given the options.
  if (option_a || option_b) split_iterations = 0;
  int index = 0;
  int count_33 = 0;
  int count_34 = 0;
  int count_36 = 0;
  for (int i = 0; i < iterations; ++i) {
    // progress is 0 in the first two iterations and 1 in the last: ten iterations give 0, 0, 1/8
    // and on to 8/8. The divisor is held at 1 for runs of one or two iterations, which stay at 0.
    const float progress =
        static_cast<float>(std::max(i - 1, 0)) / static_cast<float>(std::max(1, iterations - 2));
    // No channel iteration is running here, as the previous one was waited for. The band-split
    // runs stop after three iterations and do not reach this.
    if (i >= 11 && i <= 13) smooth_bin_limits(i);
    float* const* pair = buffer_pairs[index];
    if (i > 0 && i < high_band_iterations && main_loop_enabled) limit_high_band(pair);
    if (!spectral_steps) {
      // Each kind counts its own steps from 1. With three split iterations in a spectral run,
      // iteration 3 is the second kStep36.
      run_composite_step(kStep33, pair, ++count_33, progress, iterations, false, false);
    } else if (i > 0 && i < split_iterations) {
      run_composite_step(kStep34, pair, ++count_34, progress, iterations, false, false);
    } else {
      run_composite_step(kStep36, pair, ++count_36, progress, iterations, option_a, option_b);
    }
    // The split steps give time signals back.
    const bool transform = true;
    if (use_worker()) {
      job.iteration = i;
      job.buffer_index = index;
      job.iteration_count = iterations;
      job.param_1024 = param_1024;
      job.param_256 = param_256;
      job.analysis_iterations = analysis_iterations;
      job.mix = mix_right;
      job.transform_first = transform;
      post_job(kChannelIteration);
      // The job already holds the old index, so overwriting it here does not disturb the right
      // channel, which starts from the same buffer.
      index = channel_iteration(*left, work_a, i, index, transform, param_256, param_1024, analysis_iterations,
                                mix_left);
      wait_for_worker();
    } else {
      // The left channel's index is dropped so that the right channel still starts from the same
      // buffer; the right channel's is carried on.
      channel_iteration(*left, work, i, index, transform, param_256, param_1024, analysis_iterations, mix_left);
      index = channel_iteration(*right, work, i, index, transform, param_256, param_1024, analysis_iterations,
                                mix_right);
    }
  }
  return index;
}

}  // namespace orvalis
