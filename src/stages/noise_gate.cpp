/*
 * Takes a stereo block apart with the FFT, has the detector work out per band what should go, and
 * joins those estimates into one sum that is subtracted from the block or output alone. A block
 * enters through process(), which takes window tables, overlap, rate and order from the context;
 * process_block() then swaps the band-signal halves, rebuilds stale tables and runs analyse(),
 * detector.run() and resynthesise() in that order. The steps hand data on through slices of
 * workspace_: band signals, band estimates, then sum_left and sum_right. Tables are rebuilt
 * lazily, so an order change only marks them stale.
 */
#include "stages/noise_gate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/assertion_log.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/pair_packing.h"
#include "core/window_masks.h"

namespace orvalis {

namespace {

constexpr int kGateInitialOrder = 11;

// The twelve transition frequencies of the band layout, Hz: band i rises over
// f(2i-3) .. f(2i-2) and falls over f(2i-1) .. f(2i); neighbouring bands share
// their transition, one octave apart.
constexpr double kEdgeFrequenciesHz[12] = {378.984375, 620.15625, 757.96875, 1240.3125, 1515.9375, 2480.625,
                                           3031.875,   4961.25,   6063.75,   9922.5,    12127.5,   19845.0};

// Powers of the raised cosine 0.5 (1 - cos(pi x)) applied at analysis and at
// re-synthesis; together they make the complementary crossover.
constexpr double kAnalysisPower = 0.25;
// The two powers must add up to 1. Halfway through a transition the raised cosine is 0.5: analysis
// gives 0.5^0.25 = 0.841, re-synthesis 0.5^0.75 = 0.595, and their product is 0.5 again; the
// neighbouring band contributes the other 0.5, so both together stay at 1.
constexpr float kResynthesisPower = 0.75f;

// Band curves, input, analysis and resynthesis spectra of both channels, and
// the band signals with one estimate per band.
constexpr BandWorkspace::Sizes kGateWorkspaceSizes{NoiseGate::kBands,
                                               static_cast<std::size_t>(NoiseGate::kBands) * NoiseGate::kCurveBins,
                                               6,
                                               NoiseGate::kSpectrumFloats,
                                               NoiseGate::kAccumulatorFloats,
                                               NoiseGate::kBandSignalFloats,
                                               NoiseGate::kMaxBlockLength};

int round_down_to_4(int index) { return index & ~3; }
int round_up_to_4(int index) { return (index + 3) & ~3; }

// x runs from 0 (weight 0) to 1 (weight 1) across a transition. A fall uses the same curve with x
// counted down from 1, which makes it the mirror image of the neighbour's rise.
float rise_weight(float x, double power) {
  return static_cast<float>(std::pow(0.5 * (1.0 - std::cos(std::numbers::pi * static_cast<double>(x))), power));
}

}  // namespace

NoiseGate::NoiseGate(float* work_area, void* fft_work_buffer, float* shared_buffer_a_in, float* shared_buffer_b_in,
                     NoiseGateSettings* settings_record)
    : settings(settings_record),
      shared_buffer_a(shared_buffer_a_in),
      shared_buffer_b(shared_buffer_b_in),
      workspace_(kGateWorkspaceSizes),
      analysis_spare_(make_aligned_array<float>(2 * static_cast<std::size_t>(kSpectrumFloats))),
      rise_weights_(make_aligned_array<float>(static_cast<std::size_t>(kBands) * kCurveBins)),
      fall_weights_(make_aligned_array<float>(static_cast<std::size_t>(kBands) * kCurveBins)) {
  report_assertion(settings_record != nullptr, "NoiseGate: settings record given");
  attach_buffers(work_area, fft_work_buffer);
  overlap_shift = 0;

  band_curves = workspace_.tables;
  input_spectrum_left = workspace_.spectra[0];
  input_spectrum_right = workspace_.spectra[1];
  analysis_left = workspace_.spectra[2];
  analysis_right = workspace_.spectra[3];
  resynthesis_left = workspace_.spectra[4];
  resynthesis_right = workspace_.spectra[5];
  band_estimates = workspace_.band_results;

  half_selector = 0;
  shape_copy = 0;
  table_rate = -1.0f;
  change_order(kGateInitialOrder);
  detector.reset();
  workspace_.clear_band_signals(BufferState::fresh);
}

void NoiseGate::reset() {
  BlockStage::reset();
  clear_band_signals();
  overlap = 0;
  detector.reset();
}

void NoiseGate::clear_band_state() { detector.restart_saved_state(); }

void NoiseGate::clear_band_signals() { workspace_.clear_band_signals(); }

// Bin positions scale with the FFT size, so curves made for the old order no longer fit. A
// table_rate of -1 differs from every real sample rate and makes the next tables_need_rebuild()
// answer true.
void NoiseGate::change_order(int new_order) {
  BlockStage::set_order(new_order);
  table_rate = -1.0f;
}

void NoiseGate::process(const BlockContext& context, float* block, int channels, int sample_count,
                        bool output_cleaned) {
  (void)sample_count;  // the gate always works over the block length
  // The arrays hold blocks of up to 2^12 samples; a larger block would overrun them.
  const bool order_fits = context.block_order >= 1 && context.block_order <= kMaxOrder;
  report_assertion(order_fits, "NoiseGate: block order within 1 .. 12");
  // Returns before a member is touched, so a refused block leaves the detector state and the
  // previous band signals as they were.
  if (!order_fits) return;

  block_window = context.window_masks->block_window;
  crossfade = context.window_masks->crossfade;
  soft_inverse = context.window_masks->soft_inverse;
  overlap = context.overlap;
  rate = context.rate;
  if (context.block_order != order) change_order(context.block_order);
  process_block(block, channels, output_cleaned);
}

// Compares exactly against the copies taken by the last rebuild. The gain is compared as it takes
// effect: with the switch off it counts as 1, so moving a band gain then costs no rebuild, while
// turning the switch on with a gain of 0.5 does.
bool NoiseGate::tables_need_rebuild() const {
  if (rate != table_rate) return true;
  if (settings->shape_on != shape_copy) return true;
  for (int slot = 1; slot < kSlots; ++slot) {
    const float gain = settings->band_gain_on ? settings->band_gain[slot] : 1.0f;
    if (settings->band_frequency[slot] != band_frequency_copy[slot]) return true;
    if (gain != band_gain_copy[slot]) return true;
  }
  return false;
}

void NoiseGate::rebuild_tables() {
  // The copies come before the early return below, so a rate of 0 is handled once and not at every
  // block.
  shape_copy = settings->shape_on;
  for (int slot = 1; slot < kSlots; ++slot) {
    band_frequency_copy[slot] = settings->band_frequency[slot];
    band_gain_copy[slot] = settings->band_gain_on ? settings->band_gain[slot] : 1.0f;
  }
  table_rate = rate;

  // Bins outside a band must be exactly 0, not left over from the old layout: analyse() starts at
  // the rounded edges, so with a rise starting at bin 17 it also reads curve[16].
  std::memset(band_curves, 0, sizeof(float) * static_cast<std::size_t>(kBands) * kCurveBins);
  for (BandEdges& edges : bands) edges = BandEdges{};
  // Written as a negation so that NaN is caught along with 0 and negative rates.
  if (!(rate > 0.0f)) return;  // no rate: every band empty, the gate removes nothing

  const int top_bin = half + 1;  // one past the Nyquist bin
  int edge_bins[12];
  // N / rate. At 44,100 Hz and 2,048 points, 378.98 Hz lands on 17.6 and is cut to bin 17, and
  // 620.16 Hz on 28.8, cut to 28. Edges beyond Nyquist are held at top_bin, which keeps the
  // unrounded edges within the half + 1 bins.
  const double bins_per_hz = (1.0 / static_cast<double>(rate)) * static_cast<double>(size);
  for (int k = 0; k < 12; ++k) {
    const double bin = std::trunc(kEdgeFrequenciesHz[k] * bins_per_hz);
    edge_bins[k] = bin >= top_bin ? top_bin : static_cast<int>(bin);
  }

  for (int slot = 1; slot < kSlots; ++slot) {
    BandEdges& edges = bands[slot];
    // Slot 3 starts at 2: it rises from entry 2 to 3 and falls from entry 4 to 5, which is also
    // the rise of slot 4. Slot 1 would start at -2 and slot 7 would need entries 12 and 13, so the
    // first band begins flat at bin 0 and the last stays flat up to Nyquist.
    const int first = 2 * slot - 4;  // index of the band's rise start in edge_bins
    edges.rise_start = slot == 1 ? 0 : edge_bins[first];
    edges.flat_start = slot == 1 ? 0 : edge_bins[first + 1];
    edges.flat_end = slot == kBands ? top_bin : edge_bins[first + 2];
    edges.fall_end = slot == kBands ? top_bin : edge_bins[first + 3];
    // At small FFT sizes both ends of a transition can fall on the same bin; a width of at least 1
    // keeps the division defined, and the loops over that transition then run zero times.
    const int rise_width = std::max(edges.flat_start - edges.rise_start, 1);
    const int fall_width = std::max(edges.fall_end - edges.flat_end, 1);
    edges.rise_step = 1.0f / static_cast<float>(rise_width);
    edges.fall_step = -1.0f / static_cast<float>(fall_width);
    edges.rounded_rise_start = round_down_to_4(edges.rise_start);
    edges.rounded_flat_start = round_up_to_4(edges.flat_start);
    edges.rounded_flat_end = round_down_to_4(edges.flat_end);
    edges.rounded_fall_end = round_up_to_4(edges.fall_end);

    // Re-synthesis weights are stored from the start of their transition, not by bin: with a rise
    // over bins 17 .. 27 the step is 1/11, rise[0] is 0 and belongs to bin 17, and rise[10] to bin
    // 27. resynthesise() must subtract the same offsets.
    float* rise = rise_weights_.get() + static_cast<std::size_t>(slot - 1) * kCurveBins;
    float* fall = fall_weights_.get() + static_cast<std::size_t>(slot - 1) * kCurveBins;
    for (int k = edges.rise_start; k < edges.flat_start; ++k) {
      rise[k - edges.rise_start] =
          rise_weight(static_cast<float>(k - edges.rise_start) * edges.rise_step, kResynthesisPower);
    }
    for (int k = edges.flat_end; k < edges.fall_end; ++k) {
      fall[k - edges.flat_end] =
          rise_weight(1.0f + static_cast<float>(k - edges.flat_end) * edges.fall_step, kResynthesisPower);
    }

    // The gain goes into the analysis curve alone, so it scales what the detector sees against an
    // unchanged band level and, through the estimate, how much is removed. In the re-synthesis
    // weights as well it would count twice.
    const float gain = band_gain_copy[slot];
    float* curve = band_curves + static_cast<std::size_t>(slot - 1) * kCurveBins;
    for (int k = edges.rise_start; k < edges.flat_start && k <= half; ++k) {
      curve[k] = gain * rise_weight(static_cast<float>(k - edges.rise_start) * edges.rise_step, kAnalysisPower);
    }
    for (int k = edges.flat_start; k < edges.flat_end && k <= half; ++k) curve[k] = gain;
    for (int k = edges.flat_end; k < edges.fall_end && k <= half; ++k) {
      curve[k] =
          gain * rise_weight(1.0f + static_cast<float>(k - edges.flat_end) * edges.fall_step, kAnalysisPower);
    }
  }
}

void NoiseGate::analyse(const float* block) {
  const FftPlan* plan = plan_for_order(order);
  const int n = size;
  const int bins = half + 1;
  fft_forward(block, input_spectrum_left, plan, fft_work);
  fft_forward(block + kPlanarStride, input_spectrum_right, plan, fft_work);

  float* current = band_signal_half(half_selector);
  for (int slot = 1; slot < kSlots; ++slot) {
    const BandEdges& edges = bands[slot];
    const float* curve = band_curves + static_cast<std::size_t>(slot - 1) * kCurveBins;
    // The inverse transform needs the whole spectrum, but the loop below writes the band's bins
    // only. What the previous band, or its transform working in place, left behind has to go
    // first.
    std::memset(analysis_left, 0, sizeof(float) * static_cast<std::size_t>(n + 2));
    std::memset(analysis_right, 0, sizeof(float) * static_cast<std::size_t>(n + 2));
    // Rounding up can pass the last bin: with 2,048 points the top band ends at 1,025, rounded to
    // 1,028, while the spectra hold 1,025 valid bins.
    const int end = std::min(edges.rounded_fall_end, bins);
    for (int k = edges.rounded_rise_start; k < end; ++k) {
      analysis_left[2 * k] = input_spectrum_left[2 * k] * curve[k];
      analysis_left[2 * k + 1] = input_spectrum_left[2 * k + 1] * curve[k];
      analysis_right[2 * k] = input_spectrum_right[2 * k] * curve[k];
      analysis_right[2 * k + 1] = input_spectrum_right[2 * k + 1] * curve[k];
    }
    // The band spectra are not read again: the signals may land in the spares.
    const float* left = fft_inverse_in_place_or_spare(analysis_left, analysis_spare_.get(), plan, fft_work);
    const float* right = fft_inverse_in_place_or_spare(analysis_right, analysis_spare_.get() + kSpectrumFloats, plan,
                                                       fft_work);
    join_pairs(left, right, current + static_cast<std::size_t>(slot - 1) * kBandSignalFloats, n);
  }
}

// Filters the estimates a second time because the detector's gain changes and clipping spread
// energy beyond each band. The bands are added as weighted spectra, so one inverse transform per
// channel serves all seven. The result is added to sum_left and sum_right, which process_block()
// must have cleared.
void NoiseGate::resynthesise() {
  const FftPlan* plan = plan_for_order(order);
  const int n = size;
  const int bins = half + 1;
  std::memset(workspace_.accumulator_left, 0, sizeof(float) * static_cast<std::size_t>(n + 2));
  std::memset(workspace_.accumulator_right, 0, sizeof(float) * static_cast<std::size_t>(n + 2));

  // Adds bin k of the band spectra with weight `w`.
  auto accumulate = [this](int k, float w) {
    workspace_.accumulator_left[2 * k] += resynthesis_left[2 * k] * w;
    workspace_.accumulator_left[2 * k + 1] += resynthesis_left[2 * k + 1] * w;
    workspace_.accumulator_right[2 * k] += resynthesis_right[2 * k] * w;
    workspace_.accumulator_right[2 * k + 1] += resynthesis_right[2 * k + 1] * w;
  };

  for (int slot = 1; slot < kSlots; ++slot) {
    const BandEdges& edges = bands[slot];
    split_pairs(band_estimates + static_cast<std::size_t>(slot - 1) * kBandSignalFloats, spectrum_left,
                spectrum_right, n);
    fft_forward(spectrum_left, resynthesis_left, plan, fft_work);
    fft_forward(spectrum_right, resynthesis_right, plan, fft_work);

    const int flat_start = std::min(edges.flat_start, bins);
    const int flat_end = std::min(edges.flat_end, bins);
    const int fall_end = std::min(edges.fall_end, bins);
    const float* rise = rise_weights_.get() + static_cast<std::size_t>(slot - 1) * kCurveBins;
    const float* fall = fall_weights_.get() + static_cast<std::size_t>(slot - 1) * kCurveBins;
    for (int k = edges.rise_start; k < flat_start; ++k) accumulate(k, rise[k - edges.rise_start]);
    for (int k = edges.flat_start; k < flat_end; ++k) accumulate(k, 1.0f);
    for (int k = edges.flat_end; k < fall_end; ++k) accumulate(k, fall[k - edges.flat_end]);
  }

  fft_inverse(workspace_.accumulator_left, shared_buffer_a, plan, fft_work);
  fft_inverse(workspace_.accumulator_right, shared_buffer_b, plan, fft_work);
  for (int j = 0; j < n; ++j) {
    workspace_.sum_left[j] += shared_buffer_a[j];
    workspace_.sum_right[j] += shared_buffer_b[j];
  }
}

void NoiseGate::process_block(float* block, int channels, bool output_cleaned) {
  (void)channels;  // always the stereo pair in channels 0 and 1
  // Swaps exactly once per block: analyse() overwrites the half selected here, and the half
  // written one block ago becomes run.previous.
  half_selector ^= 1;
  if (tables_need_rebuild()) rebuild_tables();
  // The gate levels hold within what the level controls reach (total and band
  // level at most 10 each, 327.68 * 10 * 10 * 0.125): far above it every band
  // closes and the programme is gone.
  constexpr float kHighestBandLevel = 409.6f;
  for (int slot = 1; slot < kSlots; ++slot) {
    band_level[slot] = std::min(settings->derived.band_level[slot], kHighestBandLevel);
  }

  const int n = size;
  std::memset(workspace_.sum_left, 0, sizeof(float) * static_cast<std::size_t>(n));
  std::memset(workspace_.sum_right, 0, sizeof(float) * static_cast<std::size_t>(n));
  analyse(block);

  NoiseGateBandDetector::Block run;
  run.length = n;
  run.overlap = overlap;
  run.current = band_signal_half(half_selector);
  run.previous = band_signal_half(half_selector ^ 1);
  run.estimates = band_estimates;
  run.band_stride_floats = kBandSignalFloats;
  run.band_level = band_level;
  run.block_window = block_window;
  run.crossfade = crossfade;
  detector.run(run, *settings);

  resynthesise();

  float* left = block;
  float* right = block + kPlanarStride;
  // The block still holds the weighted input, since analyse() only reads it, so the sum can be
  // taken off in place.
  if (output_cleaned) {
    for (int j = 0; j < n; ++j) {
      left[j] -= workspace_.sum_left[j];
      right[j] -= workspace_.sum_right[j];
    }
  } else {
    std::memcpy(left, workspace_.sum_left, sizeof(float) * static_cast<std::size_t>(n));
    std::memcpy(right, workspace_.sum_right, sizeof(float) * static_cast<std::size_t>(n));
  }
}

void NoiseGate::process(const BlockContext& context, StageIo& io) {
  // The switch is inverted on the way: difference on means output_cleaned off. The channel order
  // is restarted even when the block order was refused.
  process(context, io.block, 2, context.block_length, !difference_);
  *io.channel_order = 0;
}

}  // namespace orvalis
