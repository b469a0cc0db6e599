/*
 * Raises the side signal of stereo blocks in frequency bands and can hold the result back against
 * the input. For each block the stage refills its settings from the compressor record if it has
 * one, keeps a scaled copy of the input when protection is on, runs the processor in place and
 * passes both versions to the limiter. The processor weights the spectra per band, transforms each
 * band back and hands this block's and the previous block's band signals to the per-sample loop.
 * Rate, overlap and window tables must be set before process_block; detectors and band signals
 * carry over between blocks.
 */
#include "stages/stereo_boost_stage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>

#include "core/assertion_log.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "core/setting_bounds.h"
#include "core/window_masks.h"
#include "stages/stereo_boost_kernels.h"

namespace orvalis {

namespace {

// Crossovers at 44100 / 4096 times 6, 20, 24, 80, 96, 320, 384 and 1280 Hz.
constexpr double kCrossoverHz[8] = {64.599609375, 215.33203125, 258.3984375, 861.328125,
                                    1033.59375,   3445.3125,    4134.375,    13781.25};

constexpr float kLeastStrength = 0.001f;

// N real samples give N / 2 + 1 complex bins, hence N + 2 floats: 4098 at order 12.
constexpr int kSpectrumFloats = StereoBoost::kMaxSize + 2;
// A spare holds N samples after up to a cache line's offset.
constexpr int kLineFloats = 16;
// 4096 + 16 = 4112 is a multiple of 16, so both spares start at the same place in a cache line
// before their own offset is added.
constexpr std::ptrdiff_t kSpareStride = StereoBoost::kMaxSize + kLineFloats;
constexpr int kBandSignalFloats = 2 * StereoBoost::kMaxSize;  // N interleaved pairs
constexpr std::size_t kWeightFloats = static_cast<std::size_t>(StereoBoost::kBands) * StereoBoost::kCurveRoom;
constexpr std::size_t kStorageFloats = kWeightFloats + 4 * static_cast<std::size_t>(kSpectrumFloats) +
                                       2 * static_cast<std::size_t>(StereoBoost::kBands) * kBandSignalFloats;

}  // namespace

void fill_stereo_boost_settings(const MultibandCompressorSettings& compressor, StereoBoostSettings& boost) {
  for (int k = 0; k < StereoBoostSettings::kBands; ++k) {
    // Band 0 takes compressor bands 1 and 2, band 4 takes 9 and 10; the compressor's index 0 is
    // never read.
    const int first = 2 * k + 1;
    const int second = 2 * k + 2;
    boost.band_reference[k] =
        compressor.MbMaxB[first] + compressor.MbMaxB[second];
    boost.band_attack[k] = (compressor.MbUp_B[first] + compressor.MbUp_B[second]) * 0.5f;
    boost.band_decay[k] = (compressor.MbDowB[first] + compressor.MbDowB[second]) * 0.5f;
  }
  boost.strength = compressor.StBoStr;
  boost.max_amplification = compressor.StBoMxIn229;
  boost.multiplier = compressor.StBoMxIn230;
  boost.never_below_original = compressor.StBoAbov != 0;
}

// ---------------------------------------------------------------------------
// StereoBoost

StereoBoost::StereoBoost(float* work_area, void* fft_work_buffer, const StereoBoostSettings* settings_record)
    : settings(settings_record), storage_(make_aligned_array<float>(kStorageFloats)) {
  float* carve = storage_.get();
  weights_ = carve;
  carve += kWeightFloats;
  for (float*& spectrum : spectrum_) {
    spectrum = carve;
    carve += kSpectrumFloats;
  }
  for (float*& spectrum : band_spectrum_) {
    spectrum = carve;
    carve += kSpectrumFloats;
  }
  band_signals_ = carve;
  carve += 2 * static_cast<std::size_t>(kBands) * kBandSignalFloats;
  report_assertion(carve == storage_.get() + kStorageFloats, "StereoBoost: buffers carved within their block");
  spare_storage_ = make_aligned_array<float>(2 * kSpareStride);
  for (int c = 0; c < 2; ++c) {
    // The offset is the band spectrum's distance in floats from the aligned start, modulo 16. The
    // spectra are 4098 floats apart, so it is 4 for channel 0 and 6 for channel 1.
    spare_[c] = spare_storage_.get() + c * kSpareStride + (band_spectrum_[c] - storage_.get()) % kLineFloats;
  }
  // The record must not be read in this constructor: StereoBoostStage passes the address of a
  // member that is constructed after its processor. Only the pointer is kept and tested here.
  report_assertion(settings_record != nullptr, "StereoBoost: settings given");
  attach_buffers(work_area, fft_work_buffer);
  // With rate 0, process_block reports and returns until the owner has set a real rate.
  rate = 0.0f;
  reset_state(BufferState::fresh);
}

void StereoBoost::reset() { reset_state(BufferState::used); }

void StereoBoost::reset_state(BufferState buffers) {
  BlockStage::reset();
  clear_buffer(band_signals_, 2 * static_cast<std::size_t>(kBands) * kBandSignalFloats, buffers);
  for (int band = 0; band < kBands; ++band) {
    working[band] = Detector{1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    // These are the values the first block starts from, because process_block copies saved over
    // working before the loop runs.
    saved[band] = Detector{0.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  }
  overlap = 0;
  half_selector = 0;
  change_order(kInitialOrder);
}

void StereoBoost::change_order(int new_order) {
  const bool fits = new_order >= kMinOrder && new_order <= kMaxOrder;
  report_assertion(fits, "StereoBoost: order within 2 .. 12");
  if (!fits) return;
  BlockStage::set_order(new_order);
  // process_block compares only the rate, so an order change at an unchanged rate needs this
  // impossible value to force new tables.
  table_rate = -1.0f;
}

float* StereoBoost::band_signal(int half_index, int band) {
  // The stride is that of the largest block, so a band's place does not move with the order: half
  // 1, band 2 starts at (1 * 5 + 2) * 8192 = 57344.
  return band_signals_ + (static_cast<std::size_t>(half_index) * kBands + band) * kBandSignalFloats;
}

void StereoBoost::build_band_tables() {
  table_rate = rate;
  const int n = size;
  const int top = n / 2 + 1;
  const auto bin_of = [&](double f_hz) {
    // Truncates to the bin below: at 48000 Hz and N = 4096 the first four crossovers give 5.51,
    // 18.4, 22.05 and 73.5, so bins 5, 18, 22 and 73. The cap is applied before the cast, so a
    // very low rate cannot overflow the int.
    const double bin = std::trunc((f_hz * (1.0 / static_cast<double>(rate))) * n);
    return static_cast<int>(std::min(bin, static_cast<double>(top)));
  };
  int cross[8];
  for (int i = 0; i < 8; ++i) cross[i] = bin_of(kCrossoverHz[i]);
  // Each band's ramp-down shares its two edges with the next band's ramp-up, which is what makes
  // the weights add up to 1. Band 0 has no ramp-up and is flat from bin 0; the last band's flat
  // part ends at N / 2 + 1, past the last bin, so it has no ramp-down.
  const int edges[kBands][4] = {
      {0, 0, cross[0], cross[1]},         {cross[0], cross[1], cross[2], cross[3]},
      {cross[2], cross[3], cross[4], cross[5]}, {cross[4], cross[5], cross[6], cross[7]},
      {cross[6], cross[7], top, top},
  };
  for (int band = 0; band < kBands; ++band) {
    const int a = edges[band][0], b = edges[band][1], c = edges[band][2], d = edges[band][3];
    band_edges[band][0] = a;
    band_edges[band][1] = b;
    band_edges[band][2] = c;
    band_edges[band][3] = d;
    rounded_edges[band][0] = a & ~3;
    rounded_edges[band][1] = (b + 3) & ~3;
    rounded_edges[band][2] = c & ~3;
    rounded_edges[band][3] = (d + 3) & ~3;
    float* weight = weights_ + static_cast<std::size_t>(band) * kCurveRoom;
    for (int k = 0; k <= n / 2; ++k) {
      double w = 0.0;
      if (k < a) {
        w = 0.0;
      } else if (k < b) {
        // Reached only when a <= k < b, so b - a is at least 1. With a = 4 and b = 8, bin 4 gets 0
        // and bin 6 gets 0.5.
        w = (1.0 - std::cos(std::numbers::pi * (static_cast<double>(k - a) / (b - a)))) * 0.5;
      } else if (k < c) {
        w = 1.0;
      } else if (k < d) {
        // The mirror of the ramp-up: with c = 4 and d = 8, bin 4 gets 1 and bin 6 gets 0.5.
        w = (1.0 - std::cos(std::numbers::pi * (1.0 - static_cast<double>(k - c) / (d - c)))) * 0.5;
      }
      weight[k] = static_cast<float>(w);
    }
    // The band-spectrum loop reads up to the rounded ramp-down end.
    for (int k = n / 2 + 1; k < kCurveRoom; ++k) weight[k] = 0.0f;
  }
}

void StereoBoost::process_block(float* block) {
  half_selector ^= 1;
  const int n = size;
  const FftPlan* plan = plan_for_order(order);
  // Written as a negated comparison so that a NaN rate is refused too.
  if (!(rate > 0.0f) || settings == nullptr || crossfade == nullptr || soft_inverse == nullptr ||
      plan == nullptr || overlap < 0 || 2 * overlap > n) {
    report_assertion(false, "StereoBoost: rate, tables and overlap set");
    return;
  }
  if (rate != table_rate) build_band_tables();
  const StereoBoostSettings& s = *settings;
  const float strength = std::max(bounded_gain(s.strength, kLargestSettingFactor), kLeastStrength);

  // Band split: each channel's spectrum times each band's weight curve.
  float* channel[2] = {block, block + kPlanarStride};
  // The two spectra are read again for every band, so the weighted bins go to band_spectrum_,
  // which the inverse transform may overwrite.
  for (int c = 0; c < 2; ++c) fft_forward(channel[c], spectrum_[c], plan, fft_work);
  const int spectrum_end = n + 2;
  const float* samples[2] = {};
  for (int band = 0; band < kBands; ++band) {
    const float* weight = weights_ + static_cast<std::size_t>(band) * kCurveRoom;
    const int first = rounded_edges[band][0];
    // Rounding up can pass the last bin: at N = 4096 the top band's end of 2049 becomes 2052 and
    // is cut back to 2049.
    const int end = std::min(rounded_edges[band][3], n / 2 + 1);
    for (int c = 0; c < 2; ++c) {
      float* out = band_spectrum_[c];
      // Bins outside the band's curve are zero.
      std::fill(out, out + 2 * first, 0.0f);
      for (int k = first; k < end; ++k) {
        out[2 * k] = spectrum_[c][2 * k] * weight[k];
        out[2 * k + 1] = spectrum_[c][2 * k + 1] * weight[k];
      }
      // In short blocks a band can be empty: at N = 4 and 44100 Hz all edges of band 2 are 0, so
      // this fill clears its whole spectrum.
      std::fill(out + 2 * std::max(first, end), out + spectrum_end, 0.0f);
      // The samples may be in either buffer, so only the returned pointer may be read. Each
      // channel has its own pair of buffers, which keeps channel 0 intact while channel 1 is
      // transformed.
      samples[c] = fft_inverse_in_place_or_spare(out, spare_[c], plan, fft_work);
    }
    float* pairs = band_signal(half_selector, band);
    for (int i = 0; i < n; ++i) {
      pairs[2 * i] = samples[0][i];
      pairs[2 * i + 1] = samples[1][i];
    }
  }

  StereoBoostLoop loop;
  for (int band = 0; band < kBands; ++band) {
    loop.current[band] = band_signal(half_selector, band);
    // The other half still holds the bands written by the block before, which the loop needs for
    // the overlap; it is overwritten at the next block.
    loop.previous[band] = band_signal(half_selector ^ 1, band);
    loop.reference[band] = s.band_reference[band];
    // Outside 0..1 the gain recursion diverges.
    loop.attack[band] = unit_coefficient(s.band_attack[band]);
    loop.decay[band] = unit_coefficient(s.band_decay[band]);
  }
  loop.crossfade = crossfade;
  loop.soft_inverse = soft_inverse;
  loop.n = n;
  loop.overlap = overlap;
  loop.strength = strength;
  loop.max_amplification = s.max_amplification;
  loop.multiplier = s.multiplier;
  loop.never_below_original = s.never_below_original;
  // After a block, working stands at that block's end, already past the overlap. With N = 4096 and
  // overlap 1024, saved dates from sample 3072, where this block begins.
  std::copy(saved, saved + kBands, working);
  // The output can overwrite the input block because by now the loop's signals all come from
  // band_signals_.
  run_stereo_boost_loop(loop, working, saved, channel[0], channel[1]);
}

// ---------------------------------------------------------------------------
// StereoBoostStage

StereoBoostStage::StereoBoostStage(float* work_area, void* fft_work_buffer, float* /*shared_buffer_a*/,
                                   const StereoBoostReverbSettings* reverb_record,
                                   const MultibandCompressorSettings* band_source)
    : boost(make_aligned_object<StereoBoost>(work_area, fft_work_buffer, &settings)),
      limiter(make_aligned_object<SpectralOvershootLimiter>(work_area, fft_work_buffer,
                                                            SpectralOvershootLimiter::kFrameOrder)),
      reverb(reverb_record),
      band_source_(band_source) {
  limiter->limiting_on = 1;
  if (reverb == nullptr) {
    report_assertion(false, "StereoBoostStage: reverb record given");
    reverb = &own_reverb_;
  }
  attach_buffers(work_area, fft_work_buffer);
  reset_state(BufferState::fresh);
}

void StereoBoostStage::reset() { reset_state(BufferState::used); }

void StereoBoostStage::reset_state(BufferState buffers) {
  // Clears the band signals, detectors and overlap as well, and returns the processor to order 11;
  // the next block sets its order and overlap again.
  boost->reset_state(buffers);
  settings.strength = 1.0f;
  settings.max_amplification = 3.0f;
  settings.multiplier = 1.0f;
  settings.never_below_original = true;
}

void StereoBoostStage::process(const BlockContext& context, float* spectrum_scratch, float* block) {
  const int block_order = context.block_order;
  const bool fits = block_order >= StereoBoost::kMinOrder && block_order <= StereoBoost::kMaxOrder &&
                    context.window_masks != nullptr && block != nullptr;
  report_assertion(fits, "StereoBoostStage: block order within 2 .. 12");
  if (!fits) return;
  StereoBoost& processor = *boost;
  // Called only on a real change, since each call makes the next block rebuild its band tables.
  if (block_order != processor.order) processor.change_order(block_order);
  limiter->rate = context.rate;

  ScratchPool* pool = context.scratch_pool;
  const bool protect = reverb->StBoRevb != 0 && pool != nullptr;
  float* before = nullptr;
  if (protect) {
    // Has to happen before process_block, which works in place. If the pool gives no buffer, the
    // block is still boosted but not limited.
    before = pool->claim_ss("incoming_before");
    if (before != nullptr) {
      const int n = context.block_length;
      for (int c = 0; c < 2; ++c) {
        const float* source = block + static_cast<std::size_t>(c) * kPlanarStride;
        float* destination = before + static_cast<std::size_t>(c) * kPlanarStride;
        // The allowance is built into the reference: a sample of 1000 is stored as 1175, so the
        // limiter compares against the raised level.
        for (int i = 0; i < n; ++i) destination[i] = source[i] * kReverbReferenceScale;
      }
    }
  }

  processor.rate = context.rate;
  processor.overlap = context.overlap;
  processor.crossfade = context.window_masks->crossfade;
  processor.soft_inverse = context.window_masks->soft_inverse;
  processor.process_block(block);

  if (before == nullptr) return;
  // A block shorter than the limiter's frame keeps the boosted signal as it is.
  if (block_order >= limiter->order) {
    float* result = pool->claim_ss("in_between_result (6)");
    if (result != nullptr) {
      int edge = 0;
      limiter->process(pool, spectrum_scratch, block, before, block_order, result, &edge, &edge, 1, 1,
                       context.overlap, context.overlap_end);
      const int n = 1 << block_order;
      for (int c = 0; c < 2; ++c) {
        std::memcpy(block + static_cast<std::size_t>(c) * kPlanarStride,
                    result + static_cast<std::size_t>(c) * kPlanarStride, sizeof(float) * n);
      }
      pool->release_ss(result);
    }
  }
  // Reached with or without a limited result, so the claimed buffer goes back to the pool on each
  // path.
  pool->release_ss(before);
}

void StereoBoostStage::process(const BlockContext& context, StageIo& io) {
  // Runs before the boost so that the block uses the current record, and replaces the defaults
  // written by reset. Without a band source the settings stay as last written.
  if (band_source_ != nullptr) fill_stereo_boost_settings(*band_source_, settings);
  process(context, io.spectrum_scratch, io.block);
  *io.channel_order = 0;
}

}  // namespace orvalis
