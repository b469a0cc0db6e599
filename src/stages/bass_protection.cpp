/*
 * Holds down loud low bass one block at a time, in the time domain first and then in the spectrum.
 * A stereo block is split at the crossover, its low band is clipped, filtered and rejoined, and
 * first_step then compares the result with the spectrum that first_split left in the input buffer.
 * The deep boost and the second pass work on from the output buffer, so the form that buffer has
 * at each stage, samples or packed spectrum, must match the mode given to the next call. The
 * filters share one work area and one time-domain buffer, and the scratch buffers go back to the
 * pool before the call ends.
 */
#include "stages/bass_protection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/assertion_log.h"
#include "core/block_context.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"

namespace orvalis {

namespace {

constexpr float kProtectionHalfPi = std::numbers::pi_v<float> / 2.0f;
constexpr double kHalfPiDouble = std::numbers::pi / 2.0;
// One percent of 32768, so a setting of 100 gives a level of 32768.
constexpr float kPercentOfFullScale = 327.68f;
constexpr float kTiny = 1e-25f;
// Scratch buffers a block may hold at once: the stage's four and the spectral
// step's two.
constexpr int kMostBuffers = 6;
// Must agree with the mode tested in process_spectral_block: 6 returns a packed spectrum, any
// other value returns samples.
constexpr int kSpectrumOutput = 6;
constexpr int kSampleOutput = 2;

const BassProtectionSettings kDefaultProtectionSettings{};

// The clip level (0 to 200 %) and the deep bass boost (0 to 100 %) are read
// as the settings hold keeps them within their controls: a clip level below
// 0 turned the bass limit inside out, and a boost far above 100 % took its
// sine curve through whole turns, where the output gain divided by that sine
// came out many dB above 100 %'s.

void set_ramp(FftFilter& filter, float from_hz, float to_hz) {
  filter.settings->derived.ramp_start_hz = from_hz;
  filter.settings->lowpass_hz = to_hz;
}

}  // namespace

BassProtection::BassProtection(float* work_area, void* fft_work_buffer, float* /*shared_buffer_a*/,
                               const BassProtectionSettings* settings_record)
    : settings(settings_record), filter_output_(make_aligned_array<float>(2 * kPlanarStride)) {
  report_assertion(settings_record != nullptr, "BassProtection: settings record given");
  if (settings == nullptr) settings = &kDefaultProtectionSettings;
  attach_buffers(work_area, fft_work_buffer);
  // Only the two filters run with spectrum_kept, first_split and second_split, are built with the
  // spectrum store.
  auto make_filter = [&](bool spectrum_store) {
    return make_aligned_object<FftFilter>(work_area, fft_work_buffer, 0, filter_output_.get(), nullptr,
                                          spectrum_store);
  };
  first_split = make_filter(true);
  first_clip = make_filter(false);
  second_split = make_filter(true);
  second_clip = make_filter(false);
  deep_split = make_filter(false);
  deep_clip = make_filter(false);
  // These three ramps stay fixed. The ramps of first_split, first_clip and second_clip are set
  // again in every block.
  set_ramp(*second_split, 125.0f, 175.0f);
  set_ramp(*deep_split, 0.0f, 125.0f);
  set_ramp(*deep_clip, 125.0f, 250.0f);
  first_step = make_aligned_object<BassProtectionSpectralBlock>(work_area, fft_work_buffer);
  second_step = make_aligned_object<BassProtectionSpectralBlock>(work_area, fft_work_buffer);
  // The spectral block's constructor ends in reset(), which turns limiting off; without these two
  // lines limit_frame would return at once and both steps would leave the bins unscaled.
  first_step->limiting_on = true;
  second_step->limiting_on = true;
  change_order(kInitialOrder);
}

// Filters and spectral steps must share one order, because packed spectra pass between them and
// each step takes its frame length from its own order, not from the caller.
void BassProtection::change_order(int new_order) {
  set_order(new_order);
  for (FftFilter* filter : {first_split.get(), first_clip.get(), second_split.get(), second_clip.get(),
                            deep_split.get(), deep_clip.get()}) {
    filter->set_order(new_order);
  }
  first_step->set_order(new_order);
  second_step->set_order(new_order);
}

// Sends a tiny probe of 0.0001 through the boost curve and scales the answer back by 10000, which
// gives the slope near zero, s (pi/2) / sin(s pi/2). With LdBsShap and LdBsFilt both 100, y is
// about 1.571 and the result 0.571 * 1.4 + 1, about 1.8. With LdBsShap 0 the probe is 0 and the
// result is 1.
float BassProtection::drive_factor() const {
  const float b = settings->LdBsFilt * kPercentOfFullScale;
  const float s = std::sqrt(settings->LdBsShap * 0.01f);
  const double c = std::sin(kHalfPiDouble * s);
  const float k = static_cast<float>(b / (c + 1e-25));
  const float x = std::clamp(s * (kProtectionHalfPi / (b + kTiny)) * 0.0001f, -kProtectionHalfPi, kProtectionHalfPi);
  const float y = static_cast<float>(std::sin(static_cast<double>(x))) * k * 10000.0f;
  const float result = (std::max(y, 1.0f) - 1.0f) * 1.4f + 1.0f;
  // Only NaN differs from itself, so a negative LdBsShap, whose square root is NaN, yields 1.
  return result == result ? result : 1.0f;
}

void BassProtection::process(const BlockContext& context, StageIo& io) {
  ScratchPool& pool = *context.scratch_pool;
  // On success the old pair buffer goes back to the pool and the claimed one takes its place; on
  // failure the pairs stay where they are.
  float* outgoing = pool.claim_ss("outgoing");
  if (outgoing != nullptr) {
    process(context, io.spectrum_scratch, *io.pairs, outgoing);
    pool.release_ss(*io.pairs);
    *io.pairs = outgoing;
  }
  *io.channel_order = 0;
}

void BassProtection::process(const BlockContext& context, float* spectrum_scratch, float* input, float* output) {
  ScratchPool& pool = *context.scratch_pool;
  const int n = context.block_length;
  const std::size_t floats = 2 * static_cast<std::size_t>(n);

  // The whole call or nothing: every claim below must succeed.
  if (pool.in_use_count() + kMostBuffers > ScratchPool::max_ss) {
    // The check comes before anything is changed, so the later claims in this method are used
    // without null tests.
    report_assertion(false, "BassProtection: scratch buffers available");
    std::memcpy(output, input, floats * sizeof(float));
    return;
  }

  // 1. Geometry.
  if (context.block_order != order) change_order(context.block_order);
  rate = context.rate;
  for (FftFilter* filter : {first_split.get(), first_clip.get(), second_split.get(), second_clip.get(),
                            deep_split.get(), deep_clip.get()}) {
    filter->rate = rate;
  }
  first_step->rate = rate;
  second_step->rate = rate;

  // 2. Crossovers.
  const bool two_steps = settings->LdBsPr2S != 0;
  // Each clip filter's ramp lies at twice its split's: 250 to 350 Hz after a 125 to 175 Hz split,
  // 125 to 175 Hz after the two-step one.
  const float split_from = two_steps ? 62.5f : 125.0f;
  const float split_to = two_steps ? 87.5f : 175.0f;
  set_ramp(*first_split, split_from, split_to);
  set_ramp(*first_clip, 2.0f * split_from, 2.0f * split_to);
  set_ramp(*second_clip, 2.0f * second_split->settings->derived.ramp_start_hz,
           2.0f * second_split->settings->lowpass_hz);

  // 3. Levels.
  const float level = settings->LdBsFilt * kPercentOfFullScale / drive;
  // The level falls as the drive rises: LdBsFilt 100 at drive 2 gives 16384.
  const bool deep = settings->LdBsShap > 0.0f;

  const float* window = context.window_masks->block_window_pairs;

  // 4. Split; the input keeps its spectrum for the spectral step.
  float* low = pool.claim_ss("j_low_arr");
  float* high = pool.claim_ss("j_high_arr");
  first_split->process(spectrum_scratch, input, low, high, n, FftFilter::spectrum_kept, FftFilter::low_band,
                       FftFilter::high_band);

  // 5. Clip the low band; the limit follows the window unless the block ends
  //    already stand above it.
  const float e0 = std::max(std::fabs(low[0]) - window[0] * level, 0.0f);
  const float e1 = std::max(std::fabs(low[floats - 1]) - window[floats - 1] * level, 0.0f);
  // With level 16384, a window of 0 at the ends and an end sample of 4096, q is 0.25; the limit is
  // then 4096 at the ends and still 16384 where the window is 1, so the end sample is not cut. The
  // floor of 1 avoids dividing by a zero level.
  const float q = std::min(std::max(e0, e1) / std::max(level, 1.0f), 1.0f);
  for (std::size_t i = 0; i < floats; ++i) {
    const float limit = (window[i] * (1.0f - q) + q) * level;
    low[i] = std::min(std::max(low[i], -limit), limit);
  }

  // 6, 7. Remove the clipping products and recombine.
  first_clip->process(spectrum_scratch, low, nullptr, nullptr, n, FftFilter::low_band, FftFilter::no_output,
                      FftFilter::no_output);
  for (std::size_t i = 0; i < floats; ++i) low[i] += high[i];
  pool.release_ss(high);

  // 8. Restore towards the input's spectrum.
  first_step->process_spectral_block(&pool, spectrum_scratch, low, output, input, n, 0,
                                     deep ? kSpectrumOutput : kSampleOutput, 1);
  pool.release_ss(low);

  // 9. Deep bass boost.
  if (deep) {
    const float s = std::sqrt(settings->LdBsShap * 0.01f);
    // The two gains are matched so that bass at the level leaves at the level. For LdBsShap 25, s
    // is 0.5: quiet bass gains about 1.11, and the curve tops out at about 1.41 times the level.
    const float out_gain = level / (std::sin(kProtectionHalfPi * s) + kTiny);
    const float in_gain = s * kProtectionHalfPi / (level + kTiny);
    const float* unwindow = context.window_masks->soft_inverse_pairs;
    const float* rewindow = context.window_masks->soft_window_pairs;
    float* high1 = pool.claim_ss("j_high_arr1 (local_bassprotection_bassboost_on)");
    float* low1 = pool.claim_ss("j_low_arr1 (local_bassprotection_bassboost_on)");
    // Here output holds first_step's packed spectrum, not samples, since deep selected
    // kSpectrumOutput above.
    deep_split->process(spectrum_scratch, output, low1, high1, n, FftFilter::spectrum_given_restore,
                        FftFilter::low_band, FftFilter::high_band);
    for (std::size_t i = 0; i < floats; ++i) {
      // The window is divided out first so that the curve sees the same amplitude across the
      // block. Without the clamp the sine would turn back down beyond pi/2.
      const float x = std::clamp(in_gain * low1[i] * unwindow[i], -kProtectionHalfPi, kProtectionHalfPi);
      low1[i] = std::sin(x) * out_gain * rewindow[i];
    }
    deep_clip->process(spectrum_scratch, low1, nullptr, nullptr, n, FftFilter::low_band, FftFilter::no_output,
                       FftFilter::no_output);
    for (std::size_t i = 0; i < floats; ++i) output[i] = low1[i] + high1[i];
    pool.release_ss(low1);
    pool.release_ss(high1);
  }

  // 10. Second step at 125 .. 175 Hz.
  if (two_steps) {
    float* low2 = pool.claim_ss("j_low_arr2 (2)");
    float* high2 = pool.claim_ss("j_high_arr2 (2)");
    // spectrum_kept turns output into the reference spectrum for second_step, so the two buffers
    // swap roles and input receives the samples.
    second_split->process(spectrum_scratch, output, low2, high2, n, FftFilter::spectrum_kept, FftFilter::low_band,
                          FftFilter::high_band);
    for (std::size_t i = 0; i < floats; ++i) {
      const float limit = window[i] * level;
      low2[i] = std::min(std::max(low2[i], -limit), limit);
    }
    second_clip->process(spectrum_scratch, low2, nullptr, nullptr, n, FftFilter::low_band, FftFilter::no_output,
                         FftFilter::no_output);
    for (std::size_t i = 0; i < floats; ++i) low2[i] += high2[i];
    pool.release_ss(high2);
    second_step->process_spectral_block(&pool, spectrum_scratch, low2, input, output, n, 0, kSampleOutput, 1);
    pool.release_ss(low2);
    // The caller takes its result from output, so the samples are copied back.
    std::memcpy(output, input, floats * sizeof(float));
  }
}

}  // namespace orvalis
