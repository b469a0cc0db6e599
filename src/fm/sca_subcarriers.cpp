/*
 * Generates two FM subcarriers, at 67 and 92 kHz, from the left and right audio channels. For each
 * composite sample, generate passes both channels through one shared low-pass, lets each result
 * set the frequency of its own sine, band-limits the sines and adds them up. Phases and filter
 * states carry over from block to block, so blocks must come in stream order, and reset clears
 * both together.
 */
#include "fm/sca_subcarriers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/block_stage.h"
#include "core/fft_plan_table.h"
#include "dsp/fft_filter.h"

namespace orvalis {

namespace {

constexpr int kScaSubcarriersInputOrder = 13;
constexpr int kScaSubcarriersBandOrder = 14;
constexpr double kScaSubcarriersTwoPi = 2.0 * std::numbers::pi;
// 7000 / 32768: a full-scale input deviates the subcarrier by 7 kHz.
constexpr float kScaSubcarriersDeviation = 0.21362305f;
constexpr float kScaSubcarriers1Hz = 67000.0f;
constexpr float kScaSubcarriers2Hz = 92000.0f;

// One FM sample of a subcarrier, band-limited; advances the phase.
float sca_subcarriers_sample(FftFilter& band, double& phase, float volume, float modulation, float carrier_hz,
                             float composite_rate) {
  // Volume is a percentage of 32768: 10 gives an amplitude of 3276.8.
  const auto s = static_cast<float>(0.01 * volume * 32768.0 * std::sin(phase));
  phase += (static_cast<double>(modulation) * kScaSubcarriersDeviation + carrier_hz) * kScaSubcarriersTwoPi /
           static_cast<double>(composite_rate);
  // One subtraction is enough while the carrier plus its deviation stays below the composite rate,
  // as the step is then under one turn.
  if (phase > kScaSubcarriersTwoPi) phase -= kScaSubcarriersTwoPi;
  const float y = band.drive_frame_sample(s, false);
  // This result is dropped; the call gives the band filter two calls per sample, the same pattern
  // the low-pass gets from left and right.
  band.drive_frame_sample(1.0f, false);
  return y;
}

}  // namespace

ScaSubcarriers::ScaSubcarriers(FftFilterSettings* input_lowpass, FftFilterSettings* band_1,
                               FftFilterSettings* band_2) {
  build(input_lowpass_, input_lowpass, kScaSubcarriersInputOrder);
  build(band_1_, band_1, kScaSubcarriersBandOrder);
  build(band_2_, band_2, kScaSubcarriersBandOrder);
}

ScaSubcarriers::~ScaSubcarriers() {
  release(input_lowpass_);
  release(band_1_);
  release(band_2_);
}

void ScaSubcarriers::build(FilterParts& parts, FftFilterSettings* settings, int order) {
  parts.work_area = make_aligned_array<float>(kWorkAreaFloats);
  parts.fft_work = fft_work_alloc(static_cast<std::size_t>(FftPlanTable::largest_work_size()));
  // The filter is handed raw pointers to both work buffers, so they are made first, and release
  // destroys the filter before freeing fft_work.
  parts.filter = make_aligned_object<FftFilter>(parts.work_area.get(), parts.fft_work, order, nullptr, settings, false);
  parts.filter->rate = 192000.0f;
  parts.filter->set_order(order);
}

void ScaSubcarriers::release(FilterParts& parts) {
  parts.filter.reset();
  fft_work_free(parts.fft_work);
  parts.fft_work = nullptr;
}

void ScaSubcarriers::reset() {
  sca1_phase = 0.0;
  sca2_phase = 0.0;
  input_lowpass_.filter->reset();
  band_1_.filter->reset();
  band_2_.filter->reset();
}

// Mirrors generate: the low-pass runs when either subcarrier is on, a band filter only when its
// own is.
std::uint32_t ScaSubcarriers::fft_orders() const {
  if (!sca1_on && !sca2_on) return 0u;
  std::uint32_t orders = input_lowpass_.filter->frame_fft_orders();
  if (sca1_on) orders |= band_1_.filter->frame_fft_orders();
  if (sca2_on) orders |= band_2_.filter->frame_fft_orders();
  return orders;
}

void ScaSubcarriers::generate(float* sca, const float* audio, int stride, const float* compensation,
                              int block_length, int hop, float composite_rate) {
  // With both subcarriers off `sca` is left unwritten, so its old contents remain.
  if (!sca1_on && !sca2_on) return;
  FftFilter& lowpass = *input_lowpass_.filter;
  lowpass.rate = composite_rate;
  band_1_.filter->rate = composite_rate;
  band_2_.filter->rate = composite_rate;
  const int start = (block_length - hop) / 2;
  const float* left = audio;
  const float* right = audio + stride;
  // Each audio sample is held for four composite samples. With block_length 4096 and hop 1024,
  // start is 1536, so audio 1536 to 2559 yields 4096 outputs.
  for (int i = 0; i < 4 * hop; ++i) {
    sca[i] = 0.0f;
    const int a = start + i / 4;
    const float x0 = left[a] * compensation[a];
    const float x1 = right[a] * compensation[a];
    const float y0 = lowpass.drive_frame_sample(x0, false);
    const float y1 = lowpass.drive_frame_sample(x1, false);
    if (sca1_on) {
      sca[i] += sca_subcarriers_sample(*band_1_.filter, sca1_phase, sca1_volume, y0, kScaSubcarriers1Hz,
                                       composite_rate);
    }
    if (sca2_on) {
      sca[i] += sca_subcarriers_sample(*band_2_.filter, sca2_phase, sca2_volume, y1, kScaSubcarriers2Hz,
                                       composite_rate);
    }
  }
}

}  // namespace orvalis
