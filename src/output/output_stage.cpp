/*
 * Finishes a block once the three sets are filled. A stereo multiplex is first brought to full
 * range in sets A and B; then the monitor rings, the spectrum meter, the BS412 limiter, the power
 * meter and the level meters take their samples. The doubling has to come first because those
 * readers expect set A at its final scale. On a history tick the meters are condensed into one
 * entry per history, last of all, so that the entries include this block.
 */
#include "output/output_stage.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "output/bs412_limiter.h"
#include "records/level_history.h"
#include "output/level_meters.h"
#include "output/monitor_ring.h"
#include "output/spectral_window_meter.h"
#include "output/output_combiner.h"
#include "output/output_power_meter.h"
#include "output/peak_magnitude.h"

namespace orvalis {

namespace {

constexpr int kOutputPeakRows = 4;
constexpr float kAbsent = -1.0f;

}  // namespace

OutputStage::OutputStage(LevelHistory* histories, LevelMeters* meters, OutputPowerMeter* power_meter)
    : histories_(histories), meters_(meters), power_meter_(power_meter) {
  const std::size_t set_floats = static_cast<std::size_t>(kMaxChannels) * kSetStride;
  sets_ = make_aligned_array<float>(3 * set_floats);
  set_a_ = sets_.get();
  set_b_ = set_a_ + set_floats;
  set_c_ = set_b_ + set_floats;
}

void OutputStage::restart_monitor_peaks() { monitor_values_to_refresh_ = MonitorRing::kPeakReads; }

bool OutputStage::count_history(int n, int divisor) {
  // The division rounds down: n = 512 with a divisor of 4 adds 128, so 16 such blocks end a tick.
  // Holding the divisor to at least 1 keeps a 0 from being divided by.
  history_counter += std::clamp(n, 0, kSetStride) / std::max(divisor, 1);
  if (history_counter < kHistoryTickSamples) return false;
  history_counter = 0;
  return true;
}

void OutputStage::process_block(int n, int count, int channels, bool history_tick) {
  n = std::clamp(n, 0, kSetStride);
  count = std::clamp(count, 0, kSetStride);
  channels = std::clamp(channels, 1, kMaxChannels);

  if (stereo_composite_on) double_composite(count, channels);

  const int metered = std::min(channels, 2);
  for (int c = 0; c < metered; ++c) {
    if (monitors.monitor_copy[c]) monitors.monitor_copy[c]->write(monitor_output(c), n);
    if (monitors.output_wave[c]) monitors.output_wave[c]->write_interpolated(main_output(c), n);
  }
  if (monitors.output_mono) monitors.output_mono->write_interpolated(main_output(0), n);
  // The countdown follows the first output ring alone. While that ring is absent a pending
  // countdown stands still, and the peak rows stay absent with it.
  if (monitors.output_wave[0] != nullptr) monitor_values_to_refresh_ = std::max(monitor_values_to_refresh_ - n, 0);

  if (spectral_meter_on && spectral_meter) {
    const float* multiplex = main_output(0);
    for (int i = 0; i < n; ++i) spectral_meter->measure_block(multiplex[i]);
  }

  // Without FM processing the field is overwritten here, so BS412 power is taken from both
  // channels; with it the engine's value stands.
  if (!fm_processing_on) stereo_measurement_on = bs412_on;
  if (bs412_on && bs412) {
    const float* left = main_output(0);
    if (stereo_measurement_on) {
      const float* right = main_output(channels >= 2 ? 1 : 0);
      for (int i = 0; i < n; ++i) bs412->accumulate_output_power(left[i], right[i]);
    } else {
      for (int i = 0; i < n; ++i) bs412->accumulate_output_power_mono(left[i]);
    }
  }

  if (power_meter_) {
    if (power_meter_on) {
      power_meter_->add_block(main_output(0), n);
    } else {
      // Resetting on each block while the meter is off means that switching it on starts an empty
      // minute instead of continuing old chunks.
      power_meter_->reset();
    }
  }

  update_level_meters(n, channels);

  if (history_tick) write_histories();
}

void OutputStage::double_composite(int count, int channels) {
  // The stereo multiplex is built at half range in channel 0; doubling brings it
  // to full range and both channels carry the same multiplex.
  for (float* set : {set_a_, set_b_}) {
    // A sample of 8000 in channel 0 becomes 16000 in both channels. What channel 1 held is lost,
    // and channels from 2 up are left alone.
    float* ch0 = set;
    float* ch1 = set + kSetStride;
    for (int i = 0; i < count; ++i) ch0[i] *= 2.0f;
    if (channels >= 2) std::copy(ch0, ch0 + count, ch1);
  }
}

void OutputStage::update_level_meters(int n, int channels) {
  if (!meters_) return;
  const int metered = std::min(channels, 2);
  for (int c = 0; c < metered; ++c) {
    const float* in = monitor_output(c);
    const float* out = main_output(c);
    // The stored level is the starting maximum, so it can only rise from block to block until its
    // reader resets it. The input side is measured on set C.
    meters_->input_level[c] = peak_magnitude(in, n, meters_->input_level[c]);
    meters_->output_level[c] = peak_magnitude(out, n, meters_->output_level[c]);
  }
}

void OutputStage::write_histories() {
  if (!histories_) return;
  const float interval = LevelHistory::interval_for_rate(output_rate);
  LevelHistory::Entry rows[kHistoryCount];
  for (LevelHistory::Entry& row : rows) row = {kAbsent, kAbsent, kAbsent};
  // The chain's rows are taken first, so rows 119 to 124 written below replace whatever it put
  // there.
  if (stage_meters) stage_meters->take_rows(rows, kHistoryCount);

  MonitorRing* const peak_sources[kOutputPeakRows] = {monitors.output_wave[0], monitors.output_wave[1],
                                                      monitors.monitor_copy[0], monitors.monitor_copy[1]};
  const auto rate_ratio = static_cast<float>(std::max(history_divisor, 1));
  for (int i = 0; i < kOutputPeakRows && monitor_values_to_refresh_ == 0; ++i) {
    if (!peak_sources[i]) continue;
    const float peak = peak_sources[i]->recent_peak(kHistoryTickSamples, rate_ratio);
    const float level = std::clamp(peak, -32768.0f, 32767.0f) / 32768.0f;
    rows[kFirstOutputPeakRow + i] = {level, level, kAbsent};
  }
  if (power_meter_ && power_meter_on && power_meter_->filled > 0) {
    // The output power of the last minute as an RMS level, and that level
    // against the target the BS412 limiter holds.
    const auto rms = static_cast<float>(std::sqrt(power_meter_->mean_power()));
    const float target = bs412 ? bs412->reference_level : 0.0f;
    // An RMS of 16384 is entered as 0.5; against a target of 8192 the third value is 2.0. A
    // missing or zero target leaves that value absent instead of dividing by it.
    rows[kMpxPowerRow] = {rms / 32768.0f, kAbsent, target > 0.0f ? rms / target : kAbsent};
  }
  if (combiner) {
    // The largest detector value and the deepest gain since the last entry.
    rows[kCombinerRow] = {combiner->peak_maximum / 32767.0f, kAbsent, 1.0f - combiner->gain_minimum};
    // Restarting at 0 and 1 makes each entry cover one tick: a deepest gain of 0.75 is entered as
    // 0.25, and a tick without gain reduction as 0.
    combiner->peak_maximum = 0.0f;
    combiner->gain_minimum = 1.0f;
  }
  // Absent rows are appended too, so the histories advance together by the same interval.
  for (int row = 0; row < kHistoryCount; ++row) {
    histories_[row].append(rows[row].a, rows[row].b, rows[row].c, interval);
  }
  if (stage_meters) stage_meters->take_current_values(histories_, kHistoryCount);
}

}  // namespace orvalis
