#include "engine/chain_meter_rows.h"

#include <algorithm>
#include <iterator>

#include "dsp/agc_core.h"
#include "dynamics/agc_stage.h"
#include "dynamics/band_processor.h"
#include "dynamics/multiband_dynamics.h"
#include "engine/chain_table.h"
#include "engine/processing_chain.h"
#include "records/engine_settings.h"
#include "stages/bass_boost.h"
#include "stages/clipper/clip.h"
#include "stages/de_esser.h"
#include "stages/declipper_wrapper.h"
#include "stages/fm_hiss_filter.h"
#include "stages/noise_gate.h"
#include "stages/preemphasis_limiter_pair.h"

namespace orvalis {

namespace {

// The declipper's peaks are kept in 16-bit scale, doubled.
constexpr float kDeclipperPeakScale = 1.0f / 65536.0f;

// The AGC cores hold their gains in hundredths.
constexpr float kCoreGainScale = 100.0f;

// A band core's row per channel: its smallest fast gain and its output gain in
// true scale, and how far the block limiter held the output ramp down; those
// two meters start afresh.
void take_core_rows(AgcCore& core, LevelHistory::Entry* rows) {
  for (int c = 0; c < 2; ++c) {
    rows[c].a = core.min_chunk_gain[c] * kCoreGainScale;
    rows[c].b = core.output_gain[c] * kCoreGainScale;
    rows[c].c = 1.0f - core.min_gain_ratio[c];
    core.restart_chunk_meter[c] = 1;
  }
  core.restart_ratio_meter = 1;
}

// A band processor's rows per channel: its two gain meters as they are and the
// deepest limiter reduction since the last entry, which starts afresh.
void take_band_rows(BandProcessor& band, LevelHistory::Entry* left, LevelHistory::Entry* right) {
  LevelHistory::Entry* rows[2] = {left, right};
  for (int c = 0; c < 2; ++c) {
    rows[c]->a = band.meter_gain[c];
    rows[c]->b = band.meter_out_gain[c];
    rows[c]->c = 1.0f - band.limiter_min_meter[c];
    band.limiter_min_meter[c] = 1.0f;
  }
}

// A Vuviviror Evazivodiv 3 band's rows per channel: its gain meters scaled by
// how far the band coupling moved the output gain, and the deepest limiter
// reduction, which starts afresh.
void take_coupled_band_rows(BandProcessor& band, bool coupled, LevelHistory::Entry* rows) {
  for (int c = 0; c < 2; ++c) {
    const float out_gain = band.meter_out_gain[c];
    const float r = coupled && out_gain > 0.0f ? band.coupled_gain_meter[c] / out_gain : 1.0f;
    rows[c].a = band.meter_gain[c] * r;
    rows[c].b = out_gain * r;
    rows[c].c = 1.0f - band.limiter_min_meter[c];
    band.limiter_min_meter[c] = 1.0f;
  }
}

// The middle bin of a channel's gain histogram in true scale; -1 while it is empty.
float median_gain(const BandProcessor& band, int channel) {
  const std::uint64_t total = band.gain_histogram_total[channel];
  if (total == 0) return -1.0f;
  std::uint64_t seen = 0;
  for (int bin = 0; bin < BandProcessor::kHistogramBins; ++bin) {
    seen += band.gain_histogram[channel][bin];
    if (2 * seen >= total) return static_cast<float>(bin) / BandProcessor::kHistogramBins;
  }
  return static_cast<float>(BandProcessor::kHistogramBins - 1) / BandProcessor::kHistogramBins;
}

// A single-core AGC's row per channel: its output gain in true scale and how
// far the block limiter held the output ramp down, which starts afresh.
void take_gain_rows(AgcCore& core, LevelHistory::Entry* rows) {
  for (int c = 0; c < 2; ++c) {
    rows[c].a = core.output_gain[c] * core.gain_scale;
    rows[c].c = 1.0f - core.min_gain_ratio[c];
  }
  core.restart_ratio_meter = 1;
}

// The treble limiter's row: the deepest reduction of its fast (per-chunk)
// gain, which does a limiter's work, and the deepest the block limiter reached,
// both since the last entry, over both channels of every core that ran; those
// meters start afresh.
void take_treble_limiter_row(AgcCore* const* cores, int count, LevelHistory::Entry& row) {
  float lowest_gain = 1.0f;
  float lowest_ratio = 1.0f;
  for (int k = 0; k < count; ++k) {
    AgcCore& core = *cores[k];
    for (int c = 0; c < 2; ++c) {
      lowest_gain = std::min(lowest_gain, core.min_chunk_gain[c] * core.gain_scale);
      lowest_ratio = std::min(lowest_ratio, core.min_gain_ratio[c]);
      core.restart_chunk_meter[c] = 1;
    }
    core.restart_ratio_meter = 1;
  }
  row.a = 1.0f - lowest_gain;
  row.c = 1.0f - lowest_ratio;
}

}  // namespace

void ChainMeterRows::BlockRows::clear() {
  for (LevelHistory::Entry& row : rows) row = {-1.0f, -1.0f, -1.0f};
  medians_taken = false;
}

void ChainMeterRows::take_group_rows(int group, const ProcessingChain::Handoff& block, BlockRows& out) {
  take_stage_rows(group, block.snapshot, block.band_display, out.rows);
  if (take_medians(group, out.medians)) out.medians_taken = true;
}

bool ChainMeterRows::take_medians(int group, float (&medians)[MultibandDynamics::kBands][2]) {
  if (group != kEveryGroup && chain_group(ChainStep::mb3) != group) return false;
  if (++entries_since_median_ < kMedianInterval) return false;
  entries_since_median_ = 0;
  MultibandDynamics& mb3 = chain_.mb3();
  const bool hidden = mb3.settings().hide_median != 0;
  for (int b = 0; b < MultibandDynamics::kBands; ++b) {
    for (int c = 0; c < 2; ++c) medians[b][c] = hidden ? -1.0f : median_gain(mb3.band(b), c);
  }
  return true;
}

void ChainMeterRows::take_current_values(LevelHistory* histories, int count) {
  if (count < kMb3Row + 2 * MultibandDynamics::kBands) return;
  float medians[MultibandDynamics::kBands][2];
  if (!take_medians(kEveryGroup, medians)) return;
  for (int b = 0; b < MultibandDynamics::kBands; ++b) {
    for (int c = 0; c < 2; ++c) histories[kMb3Row + 2 * b + c].set_current_value(medians[b][c]);
  }
}

void ChainMeterRows::take_rows(LevelHistory::Entry* rows, int count) {
  if (count <= kFmHissRow) return;
  // The older multiband compressor's values as the block that ran it last left them.
  float band_display[MultibandCompressor::kBands][2];
  for (int b = 0; b < MultibandCompressor::kBands; ++b) {
    for (int c = 0; c < 2; ++c) band_display[b][c] = chain_.band_display(b, c);
  }
  take_stage_rows(kEveryGroup, chain_.back_snapshot(), band_display, rows);
}

void ChainMeterRows::take_stage_rows(int group, const ChainSnapshot& snapshot,
                                     const float (&band_display)[MultibandCompressor::kBands][2],
                                     LevelHistory::Entry* rows) {
  // Only the stages of `group` (every stage for kEveryGroup).
  MeterRowsRun run{chain_, snapshot, band_display, rows};
  for (const ChainTableRow& row : chain_table()) {
    if (row.meter_rows != nullptr && (group == kEveryGroup || row.group == group)) row.meter_rows(run);
  }
}

void ChainMeterRows::agc_rows(MeterRowsRun& run) {
  AgcStage& agc = run.chain.agc();
  LevelHistory::Entry* rows = run.rows;
  for (int c = 0; c < 2; ++c) {
    rows[kAgcExtraGainRow + c].a = agc.max_bass_gain_meter[c] - 1.0f;
    rows[kAgcExtraGainRow + 2 + c].a = agc.max_highs_gain_meter[c] - 1.0f;
  }
  AgcCore* const band_cores[3] = {agc.band1_core.get(), agc.band2_core.get(), agc.band3_core.get()};
  for (int k = 0; k < 3; ++k) take_core_rows(*band_cores[k], rows + kAgcBandCoreRow + 2 * k);
  rows[kAgcGateRow].a = 1.0f - agc.band1_core->gate_factor;
}

void ChainMeterRows::post_agc_compressor_rows(MeterRowsRun& run) {
  take_band_rows(run.chain.post_agc_compressor(), &run.rows[kPostAgcRow], &run.rows[kPostAgcRow + 1]);
}

void ChainMeterRows::singleband2_rows(MeterRowsRun& run) {
  take_band_rows(run.chain.singleband2(), &run.rows[kSingleband2Row], &run.rows[kSingleband2Row + 1]);
}

void ChainMeterRows::nd_rows(MeterRowsRun& run) {
  MultibandDynamics& nd = run.chain.natural_dynamics();
  LevelHistory::Entry* rows = run.rows;
  for (int b = 0; b < MultibandDynamics::kBands; ++b) {
    const int row = kNaturalDynamicsRow + 4 * b;
    BandProcessor& band = nd.band(b);
    take_band_rows(band, &rows[row], &rows[row + 1]);
    for (int c = 0; c < 2; ++c) {
      rows[row + 2 + c] = {band.coupled_gain_meter[c], band.dynamics_factor[c], 1.0f - band.dynamics_factor[c]};
    }
  }
}

void ChainMeterRows::mb3_rows(MeterRowsRun& run) {
  MultibandDynamics& mb3 = run.chain.mb3();
  const bool coupled = mb3.settings().coupling > 0.0f;
  for (int b = 0; b < MultibandDynamics::kBands; ++b) {
    take_coupled_band_rows(mb3.band(b), coupled, run.rows + kMb3Row + 2 * b);
  }
}

// The older multiband compressor keeps one gain per band and channel: it is
// both the band's level and its gain.
void ChainMeterRows::multiband_compressor_rows(MeterRowsRun& run) {
  for (int b = 0; b < MultibandCompressor::kBands; ++b) {
    for (int c = 0; c < 2; ++c) {
      const float gain = run.band_display[b][c];
      run.rows[kMultibandRow + 2 * b + c].a = gain;
      run.rows[kMultibandRow + 2 * b + c].b = gain;
    }
  }
}

// The noise gate's band gains as the share each band takes away.
void ChainMeterRows::noise_gate_rows(MeterRowsRun& run) {
  const NoiseGateBandDetector& gate = run.chain.noise_gate().detector;
  for (int b = 0; b < NoiseGate::kBands; ++b) {
    for (int c = 0; c < 2; ++c) run.rows[kNoiseGateRow + 2 * b + c].a = 1.0f - gate.saved_gain[b + 1][c];
  }
}

void ChainMeterRows::clipper_rows(MeterRowsRun& run) {
  Clip& clip = run.chain.clip();
  for (int c = 0; c < 2; ++c) {
    run.rows[kClipperPowerRow + c].a = clip.channel_energy_ratio[c];
    run.rows[kDeepBassRow + c].a = clip.bass_level_min[c];
    run.rows[kDeepBassRow + c].b = clip.bass_level_max[c];
    // The clipper starts its lowest and highest levels afresh.
    clip.meter_reset[c] = 1;
  }
}

// Each stereo image stage's width before and after its rules.
void ChainMeterRows::image_a_rows(MeterRowsRun& run) {
  const StereoImageStage& image = run.chain.stereo_image();
  run.rows[kStereoImageRow] = {image.difference_in, image.difference_out, -1.0f};
}

void ChainMeterRows::image_b_rows(MeterRowsRun& run) {
  const StereoImageStage& image = run.chain.stereo_image_after_boost();
  run.rows[kStereoImageRow + 1] = {image.difference_in, image.difference_out, -1.0f};
}

// The de-esser, or with FM pre-emphasis the limiter pair in its place, when
// the block ran one of them; the row stays absent otherwise.
void ChainMeterRows::treble_limiter_rows(MeterRowsRun& run) {
  if (!run.snapshot.treble_limiter) return;
  if (run.snapshot.fm_preemphasis) {
    PreemphasisLimiterPair& pair = run.chain.limiter_pair();
    AgcCore* const cores[2] = {pair.normal_limiter.get(), pair.preemp_limiter.get()};
    take_treble_limiter_row(cores, 2, run.rows[kTrebleLimiterRow]);
  } else {
    AgcCore* const cores[1] = {run.chain.de_esser().limiter.get()};
    take_treble_limiter_row(cores, 1, run.rows[kTrebleLimiterRow]);
  }
}

void ChainMeterRows::bass_agc_rows(MeterRowsRun& run) {
  take_gain_rows(*run.chain.bass_agc().low_core, run.rows + kLowBandAgcRow);
}

// The bass boost's peaks are held until read.
void ChainMeterRows::bass_boost_rows(MeterRowsRun& run) {
  BassBoost& boost = run.chain.bass_boost();
  for (int c = 0; c < 2; ++c) {
    run.rows[kBassBoostRow + c].a = boost.held_peaks[BassBoost::input_left + c];
    run.rows[kBassBoostRow + c].b = boost.held_peaks[BassBoost::output_left + c];
  }
  std::fill(std::begin(boost.held_peaks), std::end(boost.held_peaks), 0.0f);
}

void ChainMeterRows::singleband_rows(MeterRowsRun& run) {
  if (run.chain.settings().SiAgc != 0) {
    take_gain_rows(*run.chain.singleband_agc().core, run.rows + kSinglebandRow);
  } else {
    // The peak compressor keeps one gain for both channels.
    const float gain = run.chain.singleband_compressor().envelope_gain;
    run.rows[kSinglebandRow].a = run.rows[kSinglebandRow + 1].a = gain;
  }
}

void ChainMeterRows::declipper_rows(MeterRowsRun& run) {
  DeclipperWrapper& declipper = run.chain.declipper_wrapper();
  for (int c = 0; c < 2; ++c) {
    run.rows[kDeclipperPeakRow + c].a = declipper.input_peak[c] * kDeclipperPeakScale;
    run.rows[kDeclipperPeakRow + c].b = declipper.output_peak[c] * kDeclipperPeakScale;
  }
  declipper.meter_restart = 1;
}

void ChainMeterRows::fm_hiss_rows(MeterRowsRun& run) {
  const FmHissFilter& hiss = run.chain.fm_hiss_filter();
  run.rows[kFmHissRow].a = hiss.input_magnitude > 0.0f ? hiss.removed_magnitude / hiss.input_magnitude : 0.0f;
}

void CarriedMeterRows::take_rows(LevelHistory::Entry* rows, int count) {
  if (rows_ == nullptr) return;
  std::copy(rows_->rows, rows_->rows + std::clamp(count, 0, OutputStage::kHistoryCount), rows);
}

void CarriedMeterRows::take_current_values(LevelHistory* histories, int count) {
  if (rows_ == nullptr || !rows_->medians_taken) return;
  if (count < ChainMeterRows::kMb3Row + 2 * MultibandDynamics::kBands) return;
  for (int b = 0; b < MultibandDynamics::kBands; ++b) {
    for (int c = 0; c < 2; ++c) {
      histories[ChainMeterRows::kMb3Row + 2 * b + c].set_current_value(rows_->medians[b][c]);
    }
  }
}

}  // namespace orvalis
